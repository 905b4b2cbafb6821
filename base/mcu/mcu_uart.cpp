/*
 * Turns the serial byte stream from the MCU into checked packets and acts on them, and frames the
 * packets that go the other way. Received bytes pass through a ring pool into an accumulator; a
 * complete frame is verified and then dispatched by its type, which updates shared state or calls
 * a hook. Init_vdp_uart prepares this receive state before it opens the port. Outgoing packets are
 * framed in one place and handed to the serial task. Dispatch and its hooks run on the serial
 * thread, while the link layer collects bus frames and send results by polling.
 */
#include "base/mcu/mcu_uart.h"

#include "base/mcu/hal_input.h"
#include "base/store/io_server.h"
#include "platform/plat_time.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

Serial_Task_Info ttyS0_sti;

// 0 means nothing new, 1 a frame waiting in rcvData, 2 a receive error. Polling sets it back to 0.
std::atomic<uint8_t> phComRcvFlag{0};
// Holds rcvByteCnt valid bytes while the flag is 1. Both are accessed under bus_lock, and a new
// frame overwrites one not yet polled.
uint8_t rcvData[MCU_BUS_FRAME_MAX];
uint8_t rcvByteCnt = 0;
// 0 means no result yet. The MCU's result 0 is stored as 1, 10 as 4 and any other value as 3.
std::atomic<uint8_t> phComTrsFlag{0};
std::atomic<uint8_t> stateError{0};
std::atomic<uint8_t> STM8_CODE_VERSION{0};
// Bit 7 is set, the room is in bits 2 to 6 and the sub-unit in bits 0 and 1. The starting value
// 0x84 is room 1, sub-unit 0.
std::atomic<uint8_t> myAddr{0x84};
Mcu_Hooks mcu_hooks;

Os_Timer timerRcvReset;
Mcu_Uart_Rcv_Stats mcu_uart_rcv_stats;

namespace {

constexpr int kParamValueMax = 64;
constexpr uint8_t kBusFrameHead = 7;       // heads every bus frame sent to the MCU

// Equal positions mean empty, so one slot stays free and the pool holds at most MCU_BYTE_POOL_SIZE
// - 1 bytes.
struct Byte_Pool {
    uint8_t bytes[MCU_BYTE_POOL_SIZE];
    int write = 0;
    int read = 0;
};

// The frame being accumulated: a count and the bytes so far.
struct Rcv_Packet {
    // Counts up to a whole padded frame in eight bits, so MCU_RX_FRAME_MAX must not exceed 255.
    uint8_t count = 0;
    uint8_t bytes[MCU_RX_FRAME_MAX];
};

struct Rcv_State {
    Byte_Pool pool;         // serial thread only
    Rcv_Packet packet;      // serial thread only
    int dip_reports = 0;    // type-6 packets seen (serial thread only)
    bool timer_made = false;
    // The bus frame and receive flag change together: the link layer may
    // poll from the timer thread while the serial thread stores a frame.
    std::mutex bus_lock;
};
Rcv_State rcv;

void say(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void say(const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vprintf(fmt, ap);
    va_end(ap);
    fflush(stdout);
}

// Expiry of the receive-reset timer, on the timer thread. The timer has
// stopped itself; the serial thread sees that when it takes the next byte
// and drops the partial frame there, so the accumulator is never touched
// from this thread.
void RcvResetTimerCallBack() {}

void post_input(uint8_t target, uint8_t kind, uint8_t data, uint8_t status)
{
    Hal_Event ev{kind, data, status, 0, 0, 0};
    uint8_t msg[HAL_INPUT_MSG_SIZE];
    hal_input_msg_build(target, ev, true, msg);
    if (mcu_hooks.input_to_screen != nullptr) mcu_hooks.input_to_screen(msg, HAL_INPUT_MSG_SIZE);
}

// True means the packet was counted and logged as refused, and the caller must return before it
// touches the payload. The count excludes the type byte.
bool refuse_short(uint8_t type, int have, int need)
{
    if (have >= need) return false;
    mcu_uart_rcv_stats.refused++;
    say("mcu_uart: packet type %d with %d payload bytes refused (needs %d)\n", type, have, need);
    return true;
}

// The sum covers the type and payload but not STX or LEN. With LEN 2, type 17 and payload 1, the
// sum 18 must stand at byte 4, and bytes 5 to 7 of the 8 padded bytes must be ETX.
void check_frame(int padded)
{
    const uint8_t* f = rcv.packet.bytes;
    int len = f[1];
    uint8_t sum = 0;
    for (int i = 2; i < len + 2; i++) sum = static_cast<uint8_t>(sum + f[i]);
    if (sum != f[len + 2]) {
        mcu_uart_rcv_stats.bad_sum++;
        say("mcu_uart: frame type %d dropped: sum 0x%02X, expected 0x%02X\n", f[2], f[len + 2], sum);
        return;
    }
    for (int i = len + 3; i < padded; i++) {
        if (f[i] != MCU_ETX) {
            mcu_uart_rcv_stats.bad_padding++;
            say("mcu_uart: frame type %d dropped: byte %d is 0x%02X, not ETX\n", f[2], i, f[i]);
            return;
        }
    }
    mcu_uart_rcv_stats.frames++;
    // The packet starts at the type byte and points into the accumulator, so it is valid only
    // until the callback returns.
    api_uart_recv_callback(f + 2, len);
}

// Clears the caller's count, so that a run of stray bytes is logged once.
void report_skipped(uint32_t& skipped)
{
    if (skipped == 0) return;
    say("mcu_uart: %u bytes before STX skipped\n", skipped);
    skipped = 0;
}

}  // namespace

void mcu_uart_rcv_init()
{
    rcv.pool.write = 0;
    rcv.pool.read = 0;
    rcv.packet.count = 0;
    rcv.dip_reports = 0;
    // The timer outlives a second initialisation; creating it again would take another one from
    // the system.
    if (!rcv.timer_made) {
        rcv.timer_made = OS_CreateTimer(&timerRcvReset, RcvResetTimerCallBack, MCU_RCV_RESET_TICKS) > 0;
        if (!rcv.timer_made) say("mcu_uart: no timer left for the receive reset\n");
    }
}

int Init_vdp_uart()
{
    // The receive state and its timer exist before the first byte can arrive.
    mcu_uart_rcv_init();
    // A port that fails to open shows in the log alone; the return value is 0 in both cases.
    if (start_serial_task(&ttyS0_sti, "/dev/ttyS0", 115200, 8, 'N', 1, ttyS0_rcv_handle) == 0)
        say("--------------------------ttyS0 open  Success!\n");
    else
        say("----------------------------start_serial_task failure!\n");
    return 0;
}

int close_vdp_uart() { return stop_serial_task(&ttyS0_sti); }

int vdp_uart_send_data(const uint8_t* frame, int length)
{
    return push_serial_data(&ttyS0_sti, frame, length) != nullptr ? 0 : -1;
}

int api_uart_send_pack(uint8_t type, const uint8_t* payload, int length)
{
    // A null payload is accepted only with length 0, as for the bus acknowledgement.
    if (length < 0 || length > MCU_TX_PAYLOAD_MAX || (length > 0 && payload == nullptr)) {
        say("mcu_uart: packet type %d with %d payload bytes not sent\n", type, length);
        return -1;
    }
    uint8_t frame[MCU_TX_PAYLOAD_MAX + 5];
    frame[0] = MCU_STX;
    // LEN counts the type byte as well as the payload. Type 17 with payload 1 goes out as STX, 2,
    // 17, 1, 18, ETX.
    frame[1] = static_cast<uint8_t>(length + 1);
    frame[2] = type;
    uint8_t sum = type;
    for (int i = 0; i < length; i++) {
        frame[3 + i] = payload[i];
        sum = static_cast<uint8_t>(sum + payload[i]);
    }
    frame[3 + length] = sum;
    frame[4 + length] = MCU_ETX;
    return vdp_uart_send_data(frame, length + 5);
}

int Ph_DataWrite(const uint8_t* frame, int length, uint8_t new_format)
{
    // Two bytes are kept back for the head and the format byte, which travel in front of the bus
    // frame.
    if (frame == nullptr || length < 0 || length > MCU_TX_PAYLOAD_MAX - 2) {
        say("mcu_uart: bus frame of %d bytes not sent\n", length);
        return -1;
    }
    uint8_t payload[MCU_TX_PAYLOAD_MAX];
    payload[0] = kBusFrameHead;
    payload[1] = new_format;
    memcpy(payload + 2, frame, static_cast<size_t>(length));
    // A frame the ring dropped never gets a send result: the link layer
    // must know, or it would wait for one for ever.
    return api_uart_send_pack(UART_TYPE_BUS_FRAME_SEND, payload, length + 2);
}

// Copies out a waiting frame and returns its length. With flag 0 or 2 it returns 0 and leaves the
// buffer alone. The buffer needs room for MCU_BUS_FRAME_MAX bytes.
int Ph_PollingReadResult(uint8_t* buffer, uint8_t* flag)
{
    std::lock_guard<std::mutex> g(rcv.bus_lock);
    uint8_t state = phComRcvFlag.load();
    int n = 0;
    if (state == 1) {
        n = rcvByteCnt;
        memcpy(buffer, rcvData, static_cast<size_t>(n));
    }
    *flag = state;
    // Cleared under the same lock as the copy; otherwise a frame stored between the two steps
    // would lose its flag and go unseen.
    phComRcvFlag.store(0);
    return n;
}

// Reading and clearing are one exchange, so a result is handed out once and one that arrives
// meanwhile is not wiped.
int Ph_PollingWriteResult(uint8_t* result)
{
    *result = phComTrsFlag.exchange(0) == 4 ? 4 : 1;
    return 1;
}

int Ph_AckWrite() { return api_uart_send_pack(UART_TYPE_BUS_ACK, nullptr, 0); }

// Reverses the order of the low five bits and ignores the rest: 0x10 becomes room 1, and 0x03
// becomes 24.
uint8_t mcu_dip_room(uint8_t dip_bits)
{
    uint8_t room = 0;
    for (int i = 0; i < 5; i++)
        if (dip_bits & (1u << i)) room = static_cast<uint8_t>(room | (1u << (4 - i)));
    return room;
}

uint8_t mcu_dip_address(uint8_t dip_bits, uint8_t sub_unit)
{
    // A larger sub-unit would spill into the room bits. Bits 0x10 with sub-unit 2 give 0x86; with
    // sub-unit 5 they give 0x84.
    if (sub_unit > 3) sub_unit = 0;
    return static_cast<uint8_t>(0x80 | mcu_dip_room(dip_bits) << 2 | sub_unit);
}

void Dip_Report_Stm8()
{
    // Takes the room back out of the address, so 0x84 reports 1. It is read once, so both packets
    // carry the same room. The caller is held for 200 ms.
    const uint8_t room[1] = {static_cast<uint8_t>((myAddr.load() >> 2) & 0x1f)};
    api_uart_send_pack(UART_TYPE_DIP_REPORT, room, 1);
    plat_sleep_ms(200);
    api_uart_send_pack(UART_TYPE_DIP_REPORT, room, 1);
}

void api_notify_global_reset() { api_uart_send_pack(UART_TYPE_GLOBAL_RESET, nullptr, 0); }

void wifi_power_control(uint8_t on)
{
    const uint8_t p[1] = {on};
    api_uart_send_pack(UART_TYPE_WIFI_POWER, p, 1);
}

void PushIntoBufferPool(uint8_t byte)
{
    Byte_Pool& p = rcv.pool;
    p.bytes[p.write] = byte;
    p.write = GetBufferNextPos(p.write);
    if (p.write == p.read) p.read = GetBufferNextPos(p.read);  // full: the oldest byte goes
}

int PollOutBufferPool(uint8_t* byte)
{
    Byte_Pool& p = rcv.pool;
    // On an empty pool the caller's byte is left untouched, and the 0 ends the drain loop.
    if (p.read == p.write) return 0;
    *byte = p.bytes[p.read];
    p.read = GetBufferNextPos(p.read);
    return 1;
}

int GetBufferNextPos(int index) { return index + 1 >= MCU_BYTE_POOL_SIZE ? 0 : index + 1; }

int GetBufferLastPos(int index) { return index <= 0 ? MCU_BYTE_POOL_SIZE - 1 : index - 1; }

int GetBufferLength()
{
    const Byte_Pool& p = rcv.pool;
    // Once the write position has wrapped, the pool size is added: write 2 and read three slots
    // before the end make 5 bytes.
    return p.write >= p.read ? p.write - p.read : p.write + MCU_BYTE_POOL_SIZE - p.read;
}

namespace {

// One byte from the pool into the accumulator; a complete frame is checked
// and dispatched here.
void take_byte(uint8_t b, uint32_t& skipped)
{
    Rcv_Packet& pk = rcv.packet;
    // Restarting the timer and learning whether it ran out since the last
    // byte is one step, so an expiry belongs to exactly one gap.
    if (OS_RetriggerTimerWasStopped(&timerRcvReset) && pk.count > 0) {
        // Counts only silence inside a frame. A timer that ran out with an empty accumulator is
        // the normal gap between frames.
        mcu_uart_rcv_stats.cut_off++;
        say("mcu_uart: frame cut off by silence, %d bytes dropped\n", pk.count);
        pk.count = 0;
    }
    // Outside a frame everything up to the next STX is discarded, which is how reception finds its
    // place again after a dropped frame.
    if (pk.count == 0 && b != MCU_STX) {
        mcu_uart_rcv_stats.skipped++;
        skipped++;
        return;
    }
    report_skipped(skipped);
    pk.bytes[pk.count++] = b;
    // The length is not known until the second byte is in.
    if (pk.count < 2) return;
    int len = pk.bytes[1];
    // STX, LEN, sum and ETX add four bytes, and the total is rounded up to a multiple of four: LEN
    // 2 makes 6, padded to 8, while LEN 4 makes exactly 8.
    int padded = (len + 4 + 3) & ~3;
    // LEN 0 would leave no type byte, and a frame above the maximum would run past the
    // accumulator. The rest of such a frame is then searched for an STX.
    if (len == 0 || padded > MCU_RX_FRAME_MAX) {
        mcu_uart_rcv_stats.too_long++;
        say("mcu_uart: frame with LEN %d dropped\n", len);
        pk.count = 0;
        return;
    }
    if (pk.count < padded) return;
    check_frame(padded);
    // Reset after the check, whether the frame passed or not, because the dispatched packet still
    // lies in these bytes.
    pk.count = 0;
}

}  // namespace

void ttyS0_rcv_handle(const uint8_t* bytes, int length)
{
    // The whole block enters the pool before any of it is parsed, so of a block larger than the
    // pool holds just the newest bytes remain.
    for (int i = 0; i < length; i++) PushIntoBufferPool(bytes[i]);
    uint32_t skipped = 0;
    uint8_t b;
    while (PollOutBufferPool(&b)) {
        take_byte(b, skipped);
        mcu_uart_rcv_stats.bytes++;  // counted once fully handled
    }
    report_skipped(skipped);
}

// Runs on the serial thread together with the hooks it calls, so a slow hook holds up reception.
void api_uart_recv_callback(const uint8_t* packet, int length)
{
    if (packet == nullptr || length < 1) return;
    const uint8_t type = packet[0];
    const uint8_t* data = packet + 1;
    const int n = length - 1;
    switch (type) {
    case UART_TYPE_BUS_FRAME:
        if (refuse_short(type, n, 1)) return;
        if (n > MCU_BUS_FRAME_MAX) {
            mcu_uart_rcv_stats.refused++;
            say("mcu_uart: bus frame of %d bytes refused (at most %d)\n", n, MCU_BUS_FRAME_MAX);
            return;
        }
        {
            std::lock_guard<std::mutex> g(rcv.bus_lock);
            memcpy(rcvData, data, static_cast<size_t>(n));
            rcvByteCnt = static_cast<uint8_t>(n);
            phComRcvFlag.store(1);
            stateError.store(0);
        }
        // Called after the lock is released: a hook that polls for the frame takes bus_lock itself
        // and would otherwise deadlock.
        if (mcu_hooks.bus_event != nullptr) mcu_hooks.bus_event();
        break;
    case UART_TYPE_BUS_SEND_RESULT:
        if (refuse_short(type, n, 1)) return;
        // Stored before the hook runs, so the link layer finds the result when it is woken.
        phComTrsFlag.store(data[0] == 0 ? 1 : data[0] == 10 ? 4 : 3);
        if (mcu_hooks.bus_event != nullptr) mcu_hooks.bus_event();
        break;
    case UART_TYPE_DIP:
        if (refuse_short(type, n, 1)) return;
        // This packet type carries no sub-unit, so the address gets sub-unit 0.
        myAddr.store(mcu_dip_address(data[0], 0));
        // The MCU reports the switch once at start; only later reports are changes.
        if (rcv.dip_reports++ > 0) post_input(11, HAL_KIND_DIP, myAddr.load(), 0);
        break;
    case UART_TYPE_KEY:
    case UART_TYPE_KEY2:
        if (refuse_short(type, n, 1)) return;
        post_input(10, HAL_KIND_MCU_KEY, data[0], 0);
        break;
    case UART_TYPE_DIP_SUB_UNIT: {
        if (refuse_short(type, n, 1)) return;
        uint8_t value[kParamValueMax] = {};
        int r = API_Event_IoServer_InnerRead_All(ID_164_MASTER_SLAVE_SET, value);
        if (r != 0) {
            say("mcu_uart: sub-unit setting not read (%d), taken as 0\n", r);
            // A failed read may have left something in the buffer. With 0 the room from the switch
            // still takes effect.
            value[0] = 0;
        }
        myAddr.store(mcu_dip_address(data[0], value[0]));
        break;
    }
    case UART_TYPE_BUS_RCV_ERROR:
        {
            std::lock_guard<std::mutex> g(rcv.bus_lock);
            // Replaces the flag of a frame not yet polled, so the next poll reports the error and
            // returns no bytes.
            phComRcvFlag.store(2);
        }
        if (mcu_hooks.bus_event != nullptr) mcu_hooks.bus_event();
        break;
    case UART_TYPE_TOUCH_KEY: {
        if (refuse_short(type, n, 2)) return;
        // The status comes first and the key second. Status 0 becomes 1 and 1 becomes 4, as for
        // touch keys from the board device.
        uint8_t status = data[0];
        if (status == 0) status = 1;
        else if (status == 1) status = 4;
        say(" Touchkey: keyData=%d,keyStatus=%d\n", data[1], status);
        post_input(10, HAL_KIND_TOUCH_KEY, data[1], status);
        break;
    }
    case UART_TYPE_RESET_NOTICE:
        if (mcu_hooks.mcu_restarted != nullptr) mcu_hooks.mcu_restarted();
        say("-----KW126 will Reset in 2 seconds---------\r\n");
        break;
    case UART_TYPE_MCU_VERSION:
        if (refuse_short(type, n, 1)) return;
        // Stored first, so that the hook can read the new version.
        STM8_CODE_VERSION.store(data[0]);
        if (mcu_hooks.mcu_version != nullptr) mcu_hooks.mcu_version();
        break;
    case UART_TYPE_LOCAL_TIME_UPDATE: {
        if (refuse_short(type, n, 4)) return;
        say("-----UART_TYPE_LOCAL_TIME_UPDATE---------\n");
        // Low byte first: 0x10, 0x27, 0, 0 gives 10000. Each byte is widened before its shift,
        // since a top byte of 0x80 or more would overflow a signed int.
        uint32_t t = static_cast<uint32_t>(data[0]) | static_cast<uint32_t>(data[1]) << 8 |
                     static_cast<uint32_t>(data[2]) << 16 | static_cast<uint32_t>(data[3]) << 24;
        if (mcu_hooks.mcu_time != nullptr) mcu_hooks.mcu_time(static_cast<int32_t>(t));
        break;
    }
    default:
        break;  // not a packet the unit takes
    }
}
