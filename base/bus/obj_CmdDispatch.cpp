/*
 * Handles legacy commands after they are sent and when they are received. A sent command is
 * recorded in WaitResponse; CheckTrsStatusAndWaitingForTrsResult then waits for its end and
 * resends it while no receipt has come. Received commands pass the address rules, are answered
 * where needed and are posted with API_Survey_MsgOldCommand. The two halves meet in WaitResponse,
 * where a received receipt clears the flag the resend step tests. It has no lock, so its users
 * must stay on one thread.
 */
#include "base/bus/obj_CmdDispatch.h"

#include "base/store/io_server.h"
#include "base/bus/obj_AiLayer.h"
#include "base/bus/obj_L2Layer.h"
#include "base/bus/obj_OneDeviceCheck.h"
#include "base/bus/stack_ai.h"
#include "base/bus/wq_old_cmd.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

namespace {

constexpr std::array<uint8_t, 10> WAIT_RECEIPT_CMD_TAB = {128, 129, 130, 133, 134, 135, 136, 137, 141, 152};
constexpr std::array<uint8_t, 6> SEND_SUB_RECEIPT_CMD_TAB = {112, 125, 120, 168, 169, 170};

constexpr int kReceiptRepeats = 2;
constexpr int kReceiptWaitMs = 1000;
constexpr uint8_t kCmdSubReceipt = 131;
constexpr uint8_t kCmdPresenceAnswer = 240;
constexpr int kParamValueMax = 64;
constexpr uint8_t kGuardUnit = 60;

// The receipt wait, with the command it resends: the link layer's frame may
// have carried a receipt of our own meanwhile.
struct Wait_Response {
    Vdp_Common_Task* requester = nullptr;
    uint8_t flag = 0;
    uint8_t repeats = 0;
    uint8_t broadcast = 0;
    uint8_t target = 0;
    uint8_t command = 0;
    uint8_t n = 0;
    uint8_t data[L2_OLD_DATA_MAX] = {};
};
Wait_Response WaitResponse;

bool in(const uint8_t* begin, const uint8_t* end, uint8_t c) { return std::find(begin, end, c) != end; }

// The unit answers a presence query unless the user asked not to be disturbed.
bool call_scene_allows_answer()
{
    // A nonzero answer from the hook decides without the stored parameter. If the hook is missing
    // or gives 0, the parameter is read; a failed read leaves v at 0, so the query is answered.
    int v = stack_hooks.no_disturb != nullptr ? stack_hooks.no_disturb() : 0;
    if (v == 0) {
        uint8_t value[kParamValueMax] = {};
        if (API_Event_IoServer_InnerRead_All(ID_165_CallScene_SET, value) == 0) v = value[0];
        // The read waits on the stack's own sync queue and may take its events.
        StackAI_ServeQueuesAgain();
    }
    return v != 1 && v != 2;
}

void common_handling(uint8_t src, uint8_t dst, uint8_t cmd, int n, const uint8_t* data)
{
    // The receipt needs an exact address match; a command let through for another sub-unit is
    // posted without one.
    if (IsSendSubReceiptCmd(cmd) && dst == myAddr.load())
        SendOneOldCommand(AI_SEND_UNICAST, src, kCmdSubReceipt, nullptr, 0);
    API_Survey_MsgOldCommand(src, dst, cmd, n, n > 0 ? data : nullptr);
}

}  // namespace

bool IsWaitReceiptCmd(uint8_t c) { return in(WAIT_RECEIPT_CMD_TAB.begin(), WAIT_RECEIPT_CMD_TAB.end(), c); }

bool IsSendSubReceiptCmd(uint8_t c)
{
    return in(SEND_SUB_RECEIPT_CMD_TAB.begin(), SEND_SUB_RECEIPT_CMD_TAB.end(), c);
}

void SetWaitResponse(uint8_t kind, Vdp_Common_Task* requester, uint8_t target, uint8_t command,
                     const uint8_t* data, uint8_t n)
{
    WaitResponse.requester =
        (kind == AI_KIND_BROADCAST_EVENT || kind == AI_KIND_UNICAST_EVENT) ? requester : nullptr;
    WaitResponse.flag = 0;
    WaitResponse.repeats = 0;
    // The flag is already 0 here, so leaving early also cancels the receipt wait of an earlier
    // command.
    if (!IsWaitReceiptCmd(command) || n > L2_OLD_DATA_MAX) return;
    WaitResponse.flag = 1;
    WaitResponse.repeats = kReceiptRepeats;
    WaitResponse.broadcast = (kind == AI_KIND_BROADCAST || kind == AI_KIND_BROADCAST_EVENT) ? 1 : 0;
    WaitResponse.target = target;
    WaitResponse.command = command;
    WaitResponse.n = n;
    if (n > 0 && data != nullptr) memcpy(WaitResponse.data, data, n);
}

void SetWaitRequester(Vdp_Common_Task* requester)
{
    WaitResponse.requester = requester;
    WaitResponse.flag = 0;
    WaitResponse.repeats = 0;
}

void ClearWaitResponse() { WaitResponse.flag = 0; }

int IsWaitingReceipt() { return WaitResponse.flag; }

void TrsResultResponseCallback(int in_time)
{
    if (WaitResponse.requester != nullptr) {
        OS_SignalEvent(in_time ? STACK_EVENT_IN_TIME : STACK_EVENT_LATE, WaitResponse.requester);
        WaitResponse.requester = nullptr;
    }
    if (WaitResponse.flag == 0 || WaitResponse.repeats == 0) return;
    // Any received frame ends this wait, not just a receipt. The queue is processed here so that a
    // receipt can clear the flag before it is tested again below.
    if (StackAI_WaitEvent(STACK_EVENT_RCV_QUEUE, kReceiptWaitMs) != 0) RcvQueueProcess();
    WaitResponse.repeats--;
    if (WaitResponse.flag == 0) return;
    const uint8_t kind = WaitResponse.broadcast ? AI_SEND_BROADCAST : AI_SEND_UNICAST;
    // A refused resend, for instance because a frame just processed made the unit send a receipt
    // itself, gives up the remaining repeats.
    if (SendOneOldCommand(kind, WaitResponse.target, WaitResponse.command, WaitResponse.data, WaitResponse.n) != 1)
        WaitResponse.flag = 0;
}

void CheckTrsStatusAndWaitingForTrsResult()
{
    // AI_WaitTrsEnd sets aiStatus to 0, so another round comes only when the callback started a
    // new transmission. Without a receipt, three copies and two waits take up to 3 x 600 + 2 x
    // 1000 = 3800 ms, plus the work on received frames.
    while (aiStatus.load() == 1) {
        int in_time = AI_WaitTrsEnd();
        TrsResultResponseCallback(in_time);
    }
}

void StackOldCommandInputProcess(const uint8_t* ai, int length)
{
    if (length < 5) return;
    const uint8_t src = ai[0], dst = ai[1], cmd = ai[3], L = ai[4];
    // L is the data count plus one, or 0 without data, and byte 5 repeats the frame's own count,
    // so data starts at byte 6: L = 4 means 3 data bytes and at least 9 bytes in all.
    const int n = L > 0 ? L - 1 : 0;
    if (L > 0 && 6 + n > length) return;
    const uint8_t* data = ai + 6;
    const uint8_t me = myAddr.load();
    switch (cmd) {
    case 64:  // name-list entry
        // No address test here: the link layer passes commands 64 to 111 for any destination. The
        // first data byte is taken as an ASCII digit, so 0x33 gives 3.
        if (n >= 5 && stack_hooks.namelist_entry != nullptr) stack_hooks.namelist_entry(data[0] - '0', n, data);
        return;
    case 93:
        if (stack_hooks.namelist_start != nullptr) stack_hooks.namelist_start();
        return;
    case 94:
        if (stack_hooks.namelist_end != nullptr) stack_hooks.namelist_end();
        return;
    case 114:  // presence query
        if (dst == me && call_scene_allows_answer())
            SendOneOldCommand(AI_SEND_ANSWER, src, kCmdPresenceAnswer, nullptr, 0);
        return;
    case 118:
    case 126:  // receipts
        if (dst != me) return;
        InstructionCheckResponse();
        ClearWaitResponse();
        API_Survey_MsgOldCommand(src, dst, cmd, 0, nullptr);
        return;
    case 112:
        // Only the low two bits count: with me = 0x36, destination 0x35 passes (1 against 2) and
        // 0x37 is dropped (3 against 2).
        if ((dst & 0x03) > (me & 0x03)) return;  // for a later sub-unit of the room
        break;
    case 113:
    case 116:
    case 120:
        if (dst != me) return;
        break;
    case 123:
        if (me == 0x80 || me == 0xC0) return;
        break;
    case 125:
        if (me != 0x80 && me != 0xC0) return;
        break;
    case 152:
        // Sent to unit 60, it is taken by that unit alone; otherwise it must come from another
        // room. With me = 0x34, source 0x35 is dropped (both mask to 0x34) and 0x38 passes.
        if (!((dst == kGuardUnit && me == kGuardUnit) || (dst != kGuardUnit && (src & 0xFC) != (me & 0xFC))))
            return;
        break;
    default:
        break;
    }
    common_handling(src, dst, cmd, n, data);
}
