#include "base/bus/obj_L2Layer.h"

#include "base/mcu/mcu_uart.h"
#include "base/bus/stack_ai.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace {

// The access-time entries of the repeat record; nothing times the bus by them.
constexpr std::array<uint16_t, 10> MAC_ACCESS_TYPE_TAB = {80, 4, 20, 30, 40, 50, 60, 70, 16, 20};
constexpr int kAccessUnicast = 3;
constexpr int kAccessBroadcast = 4;

struct L2_Frame_Buf {
    L2_Notifier notifier = nullptr;
    uint8_t pack_len = 0;
    uint8_t frame[L2_FRAME_MAX] = {};
};

struct L2_Repeat {
    uint8_t enable = 0;
    uint8_t left = 0;
    uint16_t access_time = 0;
};

struct L2_State {
    // Guards everything below. The serial thread runs the event service while
    // the stack task starts writes; the notifiers run outside the lock.
    std::mutex lock;
    L2_Frame_Buf trs;          // l2TrsFrameBuf
    L2_Frame_Buf rcv;          // l2RcvFrameBuf
    uint8_t status = 0;        // l2Status: 1 while a transmission is under way
    uint8_t trs_state = 0;     // l2Trs
    uint8_t rcv_state = 0;     // l2Rcv: 2 while a frame is being delivered
    uint8_t trs_outcome = 0;   // l2ComTrsFlag
    uint8_t rcv_status = 0;    // l2ComRcvFlag
    uint8_t error = 0;         // l2Error
    uint8_t cmd_type = 0;      // cmdType
    uint8_t send_mode = 0;     // F_L2_SEND_NEW_CMD
    uint8_t mac_type = 0;      // l2MacType
    L2_Repeat repeat;          // l2ReTrs
};
L2_State l2;

void set_repeat(uint8_t enable, uint8_t left, int entry)
{
    l2.repeat.enable = enable;
    l2.repeat.left = left;
    l2.repeat.access_time = MAC_ACCESS_TYPE_TAB[static_cast<size_t>(entry)];
}

uint8_t old_sum(const uint8_t* f, int n_with_control)
{
    uint8_t s = static_cast<uint8_t>(f[0] + f[1] + f[2]);
    for (int i = 4; i < n_with_control; i++) s = static_cast<uint8_t>(s + f[i]);
    return s;
}

uint8_t new_sum(const uint8_t* f, int length)
{
    uint8_t x = static_cast<uint8_t>(f[0] ^ f[1] ^ f[2]);
    for (int i = 4; i < length; i++) x = static_cast<uint8_t>(x ^ f[i]);
    return static_cast<uint8_t>(~x);
}

// The frame length a frame's own count names, or -1 when the count is
// impossible (an old control of 1 to 4, a short count of 0).
int counted_length(const uint8_t* f, int arrived)
{
    if (arrived < 4) return -1;
    if (arrived == 4) return 4;
    const uint8_t c = f[4];
    if (l2_is_long(c)) return arrived < 7 ? -1 : 7 + (f[6] & 0x7F);
    if (l2_is_short(c)) return (c & 0x0F) == 0 ? -1 : 5 + (c & 0x0F);
    if (c == 0) return 4;      // no data: the control byte is taken as 0
    if (c < 5) return -1;
    return c;
}

uint8_t type_of(const uint8_t* f, int length)
{
    if (length <= 4) return L2_CMD_OLD;
    if (l2_is_long(f[4])) return L2_CMD_NEW_LONG;
    if (l2_is_short(f[4])) return L2_CMD_NEW_SHORT;
    return L2_CMD_OLD;
}

void store_checksum(L2_Frame_Buf& b) { b.frame[3] = l2_frame_checksum(b.frame, b.pack_len); }

bool for_this_unit(const uint8_t* f, int length, uint8_t type, uint8_t me)
{
    const uint8_t control = length > 4 ? f[4] : 0;
    const uint8_t src = f[0], dst = f[1], cmd = f[2];
    return (control & 0xC0) == 0xC0 ||                      // a new-format group address
           type == L2_CMD_NEW_LONG ||
           dst == me ||
           (dst & 0xFC) == (me & 0xFC) ||                   // a sub-unit of this room
           (src & 0xFC) == (me & 0xFC) ||                   // sent by a unit of this room
           dst == L2_ADDR_ALL ||
           (cmd >= 64 && cmd <= 111) ||
           ((dst & 0x40) == (me & 0x40) && cmd >= 123 && cmd <= 126);
}

// Unpacks a checked frame into out; returns the Ai_Frame's length.
int unpack(const uint8_t* f, int length, uint8_t type, uint8_t* out)
{
    out[0] = f[0];
    out[1] = f[1];
    out[3] = f[2];
    if (type == L2_CMD_NEW_LONG) {
        const int n = f[6] & 0x7F;
        out[2] = f[5];
        out[4] = f[4];
        out[5] = f[6];
        memcpy(out + 6, f + 7, static_cast<size_t>(n));
        return 6 + n;
    }
    if (type == L2_CMD_NEW_SHORT) {
        const int n = (f[4] & 0x0F) - 1;
        out[2] = f[5];
        out[4] = static_cast<uint8_t>((f[4] & 0xF0) | n);
        memcpy(out + 5, f + 6, static_cast<size_t>(n));
        return 5 + n;
    }
    out[2] = 0;
    if (length == 4) {
        out[4] = 0;
        return 5;
    }
    const int n = f[4] - 5;
    out[4] = static_cast<uint8_t>(n + 1);
    out[5] = f[4];
    memcpy(out + 6, f + 5, static_cast<size_t>(n));
    return 6 + n;
}

// Hands the transmit frame to the MCU. False when the MCU link refused it.
bool hand_over(uint8_t mode) { return Ph_DataWrite(l2.trs.frame, l2.trs.pack_len, mode) == 0; }

// Ends the transmission; the caller calls the end notifier after the lock,
// so that the stack may start the next write at once.
void end_transmission(uint8_t outcome, uint8_t error)
{
    l2.trs_outcome = outcome;
    l2.error = error;
    l2.trs_state = L2_TRS_IDLE;
    l2.status = 0;
}

void notify(L2_Notifier n)
{
    if (n != nullptr) n();
}

int start_write(uint8_t trs_state, uint8_t mode, uint8_t repeat_enable, int access_entry)
{
    std::lock_guard<std::mutex> g(l2.lock);
    if (l2.status != 0) {
        l2.error = L2_ERR_BUSY;
        return 0;
    }
    if (l2.trs.pack_len < 4) {
        printf("L2_DataWrite: no frame built\n");
        return 0;
    }
    // Pending before the frame leaves: the MCU's result may come at once.
    l2.status = 1;
    l2.trs_state = trs_state;
    l2.error = L2_ERR_NONE;
    l2.send_mode = mode;
    set_repeat(repeat_enable, repeat_enable, access_entry);
    if (!hand_over(mode)) {
        printf("L2_DataWrite: the MCU link did not take the frame\n");
        l2.status = 0;
        l2.trs_state = L2_TRS_IDLE;
        l2.error = L2_ERR_TRS_FAILED;
        return 0;
    }
    if (l2.cmd_type != L2_CMD_OLD) {
        l2.trs.frame[4] = static_cast<uint8_t>(l2.trs.frame[4] & ~L2_CTL_FIRST_COPY);
        store_checksum(l2.trs);
    }
    return 1;
}

struct Notifiers {
    L2_Notifier frame = nullptr;
    L2_Notifier end = nullptr;
};

// Write path (l2.lock held): a transmission is under way.
Notifiers L2_LayerWrite()
{
    Notifiers call;
    uint8_t st = 0;
    int n = Ph_PollingReadResult(l2.rcv.frame, &st);
    if (st == 1) {
        // A frame that arrives while one is on its way ends that
        // transmission as failed; the frame itself is delivered.
        l2.rcv.pack_len = static_cast<uint8_t>(n);
        l2.rcv_status = L2_RCV_FRAME;
        call.frame = l2.rcv.notifier;
        end_transmission(L2_TRS_FAILED, L2_ERR_TRS_FAILED);
        call.end = l2.trs.notifier;
        return call;
    }
    uint8_t result = 1;
    switch (l2.trs_state) {
    case L2_TRS_UNICAST:
        Ph_PollingWriteResult(&result);
        end_transmission(result == 4 ? L2_TRS_CONFIRMED : L2_TRS_SENT, L2_ERR_NONE);
        call.end = l2.trs.notifier;
        break;
    case L2_TRS_BROADCAST_FIRST:
        Ph_PollingWriteResult(&result);
        if (result == 1 && l2.repeat.enable != 0 && l2.repeat.left > 0) {
            // The second copy only once the MCU reported the first as sent.
            l2.repeat.left--;
            if (hand_over(L2_MODE_OLD)) {
                l2.trs_state = L2_TRS_BROADCAST_SECOND;
                break;
            }
            printf("L2_LayerWrite: the MCU link did not take the second copy\n");
            end_transmission(L2_TRS_FAILED, L2_ERR_TRS_FAILED);
        } else if (result == 1) {
            end_transmission(L2_TRS_SENT, L2_ERR_NONE);
        } else {
            end_transmission(L2_TRS_FAILED, L2_ERR_TRS_FAILED);
        }
        call.end = l2.trs.notifier;
        break;
    case L2_TRS_BROADCAST_SECOND:
        Ph_PollingWriteResult(&result);
        if (result == 1) end_transmission(L2_TRS_SENT, L2_ERR_NONE);
        else end_transmission(L2_TRS_FAILED, L2_ERR_TRS_FAILED);
        call.end = l2.trs.notifier;
        break;
    default:
        break;
    }
    return call;
}

// Read path (l2.lock held): the layer is idle.
Notifiers L2_LayerRead()
{
    Notifiers call;
    uint8_t stale = 0;
    Ph_PollingWriteResult(&stale);
    printf("L2_LayerRead,l2Rcv=%d---\n", l2.rcv_state);
    uint8_t st = 0;
    int n = Ph_PollingReadResult(l2.rcv.frame, &st);
    l2.rcv.pack_len = static_cast<uint8_t>(n);
    printf("l2RcvFrameBuf.pack_len=%d,phTmpRcvCom=%d---\n", n, st);
    fflush(stdout);
    if (st != 1) return call;  // a receive error or nothing: ignored here
    l2.rcv_status = l2.rcv.frame[0] == L2_ADDR_LINK_27 ? L2_RCV_FROM_27 : L2_RCV_FRAME;
    l2.error = L2_ERR_NONE;
    l2.rcv_state = 2;
    call.frame = l2.rcv.notifier;
    return call;
}

}  // namespace

uint8_t l2_frame_checksum(const uint8_t* f, int length)
{
    if (type_of(f, length) == L2_CMD_OLD) {
        if (length <= 4 || f[4] < 5) return old_sum(f, 4);
        return old_sum(f, f[4]);
    }
    return new_sum(f, length);
}

void L2_Initial(uint8_t address, int, L2_Notifier frame_notifier, L2_Notifier end_notifier)
{
    std::lock_guard<std::mutex> g(l2.lock);
    l2.status = 0;
    l2.trs_state = L2_TRS_IDLE;
    l2.rcv_state = 0;
    l2.trs_outcome = L2_TRS_NONE;
    l2.rcv_status = L2_RCV_NONE;
    l2.error = L2_ERR_NONE;
    l2.cmd_type = L2_CMD_OLD;
    l2.send_mode = 0;
    l2.mac_type = 0;
    set_repeat(0, 0, 0);
    l2.trs.pack_len = 0;
    l2.rcv.pack_len = 0;
    l2.rcv.notifier = frame_notifier;
    l2.trs.notifier = end_notifier;
    myAddr.store(address);
}

int UpdateL2DataWrite(const uint8_t* p, int length)
{
    if (p == nullptr || length < 5) return 0;
    uint8_t f[L2_FRAME_MAX];
    int frame_len;
    uint8_t type;
    f[0] = p[0];
    f[1] = p[1];
    f[2] = p[3];
    if (l2_is_long(p[4])) {
        // Only received in practice; built the same way for completeness.
        if (length < 6) return 0;
        const int n = p[5] & 0x7F;
        if (n > L2_LONG_DATA_MAX || 6 + n > length) return 0;
        f[4] = p[4];
        f[5] = p[2];
        f[6] = p[5];
        memcpy(f + 7, p + 6, static_cast<size_t>(n));
        frame_len = 7 + n;
        type = L2_CMD_NEW_LONG;
    } else if (l2_is_short(p[4])) {
        const int n = p[4] & 0x0F;
        if (n > L2_NEW_DATA_MAX || 5 + n > length) return 0;
        f[4] = static_cast<uint8_t>(((p[4] | L2_CTL_FIRST_COPY) & 0xF0) | ((n + 1) & 0x0F));
        f[5] = p[2];
        memcpy(f + 6, p + 5, static_cast<size_t>(n));
        frame_len = 6 + n;
        type = L2_CMD_NEW_SHORT;
    } else {
        const int n = p[4];
        if (n > L2_OLD_DATA_MAX || 5 + n > length) return 0;
        if (n > 0) {
            f[4] = static_cast<uint8_t>(n + 5);
            memcpy(f + 5, p + 5, static_cast<size_t>(n));
            frame_len = n + 5;
        } else {
            frame_len = 4;
        }
        type = L2_CMD_OLD;
    }
    std::lock_guard<std::mutex> g(l2.lock);
    if (l2.status != 0) {
        // The frame on its way stays as it is (a broadcast's second copy
        // still has to leave).
        l2.error = L2_ERR_BUSY;
        return 0;
    }
    memcpy(l2.trs.frame, f, static_cast<size_t>(frame_len));
    l2.trs.pack_len = static_cast<uint8_t>(frame_len);
    l2.cmd_type = type;
    store_checksum(l2.trs);
    return 1;
}

int L2_DataWrite(uint8_t access_type, uint8_t mode)
{
    int r = start_write(L2_TRS_UNICAST, mode, 0, kAccessUnicast);
    if (r == 1) {
        std::lock_guard<std::mutex> g(l2.lock);
        l2.mac_type = access_type;
    }
    return r;
}

int L2_BoardcastWrite()
{
    return start_write(L2_TRS_BROADCAST_FIRST, L2_MODE_OLD, 1, kAccessBroadcast);
}

int L2_PollingWriteResult(uint8_t* outcome)
{
    std::lock_guard<std::mutex> g(l2.lock);
    if (outcome != nullptr) *outcome = l2.trs_outcome;
    l2.trs_outcome = L2_TRS_NONE;
    return 1;
}

int L2_DataRead(uint8_t* buffer, uint8_t* status)
{
    std::lock_guard<std::mutex> g(l2.lock);
    const uint8_t st = l2.rcv_status;
    l2.rcv_status = L2_RCV_NONE;
    if (st != L2_RCV_FRAME) {
        if (status != nullptr) *status = st;
        return st == L2_RCV_FROM_27 ? 1 : 0;
    }
    const uint8_t* f = l2.rcv.frame;
    const int arrived = l2.rcv.pack_len;
    const int need = counted_length(f, arrived);
    if (need < 0 || need > arrived) {
        // The count comes from the frame itself: never trust it past the
        // bytes that came.
        printf("L2_DataRead: frame of %d bytes dropped, its count (control 0x%02X) does not fit\n", arrived,
               arrived > 4 ? f[4] : 0);
        l2.error = L2_ERR_COUNT;
        if (status != nullptr) *status = L2_RCV_BAD;
        return 0;
    }
    const uint8_t type = type_of(f, need);
    l2.cmd_type = type;
    const bool mine = for_this_unit(f, need, type, myAddr.load());
    const bool sum_ok = l2_frame_checksum(f, need) == f[3];
    if (!sum_ok) {
        l2.error = L2_ERR_CHECKSUM;
        if (status != nullptr) *status = L2_RCV_BAD;
        return 0;
    }
    if (!mine) {
        l2.error = L2_ERR_NONE;
        if (status != nullptr) *status = L2_RCV_NONE;
        return 0;
    }
    if (status != nullptr) *status = L2_RCV_FRAME;
    if (buffer == nullptr) return 0;
    return unpack(f, need, type, buffer);
}

void L2_LayerMonitorService()
{
    Notifiers call;
    bool reading;
    {
        std::lock_guard<std::mutex> g(l2.lock);
        reading = l2.status != 1;
        call = reading ? L2_LayerRead() : L2_LayerWrite();
    }
    // Outside the lock: the frame notifier unpacks with L2_DataRead and the
    // end notifier may let the stack start its next write at once.
    notify(call.frame);
    notify(call.end);
    if (reading && call.frame != nullptr) {
        std::lock_guard<std::mutex> g(l2.lock);
        l2.rcv_state = 0;
    }
}

uint8_t L2_GetMyAddress() { return myAddr.load(); }

void L2_SetCmdType(uint8_t type)
{
    std::lock_guard<std::mutex> g(l2.lock);
    l2.cmd_type = type;
}

int L2_IsNewCmdType()
{
    std::lock_guard<std::mutex> g(l2.lock);
    return l2.cmd_type != L2_CMD_OLD ? 1 : 0;
}

uint8_t L2_GetLastError()
{
    std::lock_guard<std::mutex> g(l2.lock);
    return l2.error;
}

uint8_t L2_GetSendMode()
{
    std::lock_guard<std::mutex> g(l2.lock);
    return l2.send_mode;
}

uint8_t L2_GetMacType()
{
    std::lock_guard<std::mutex> g(l2.lock);
    return l2.mac_type;
}

int L2_IsBusy()
{
    std::lock_guard<std::mutex> g(l2.lock);
    return l2.status;
}

uint8_t L2_GetTrsState()
{
    std::lock_guard<std::mutex> g(l2.lock);
    return l2.trs_state;
}
