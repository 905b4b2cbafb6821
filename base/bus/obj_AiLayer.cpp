/*
 * Links the stack task to the link layer in both directions. A send is refused while another is
 * under way; otherwise the frame is stored with UpdateL2DataWrite and started, and aiStatus stays
 * 1 until AI_LayerTrsPolling collects the outcome. In the other direction the serial thread
 * unpacks a received frame into a record, queues it and wakes the stack task.
 */
#include "base/bus/obj_AiLayer.h"

#include "base/bus/obj_L2Layer.h"
#include "base/bus/stack_ai.h"

#include <cstdio>
#include <cstring>

std::atomic<uint8_t> aiStatus{0};
std::atomic<uint8_t> aiError{0};
std::atomic<uint8_t> aiTrsFlag{0};

namespace {

constexpr int kTrsEndWaitMs = 600;

// Hands a built frame to the link layer.
int start(uint8_t send_kind, uint8_t access_type, uint8_t mode)
{
    int ok = send_kind == AI_SEND_BROADCAST ? L2_BoardcastWrite() : L2_DataWrite(access_type, mode);
    if (ok != 1) {
        aiError = AI_ERR_REFUSED;
        return 0;
    }
    // The end notifier may already have run by now. It only posts an event and leaves aiStatus
    // alone, so this 1 cannot overwrite a later 0.
    aiStatus = 1;
    return 1;
}

bool refused_busy()
{
    if (aiStatus.load() != 1) return false;
    aiError = AI_ERR_REFUSED;
    return true;
}

}  // namespace

int SendOneOldCommand(uint8_t send_kind, uint8_t target, uint8_t command, const uint8_t* data, uint8_t n)
{
    if (refused_busy()) return 0;
    if (n > L2_OLD_DATA_MAX || (n > 0 && data == nullptr)) {
        // Counted in the control byte, which must stay below 0x40.
        printf("SendOneOldCommand: command %d with %d data bytes not sent (at most %d)\n", command, n,
               L2_OLD_DATA_MAX);
        aiError = AI_ERR_REFUSED;
        return 0;
    }
    uint8_t ai[5 + L2_OLD_DATA_MAX] = {myAddr.load(), target, 0, command, n};
    if (n > 0) memcpy(ai + 5, data, n);
    // Done before the start, because this transmission's own end event can come right after it and
    // must not be taken as stale.
    StackAI_TakeStaleEvents();
    if (UpdateL2DataWrite(ai, 5 + n) != 1) {
        aiError = AI_ERR_REFUSED;
        return 0;
    }
    const uint8_t access = send_kind == AI_SEND_ANSWER ? 8 : 0;
    return start(send_kind, access, L2_MODE_OLD);
}

int SendOneAiFrame(const uint8_t* ai, int length, uint8_t mode)
{
    if (refused_busy()) return 0;
    StackAI_TakeStaleEvents();
    if (UpdateL2DataWrite(ai, length) != 1) {
        aiError = AI_ERR_REFUSED;
        return 0;
    }
    // Group frames go this way too: the broadcast write would force the old mode and send a second
    // copy.
    return start(AI_SEND_UNICAST, 0, mode);
}

uint8_t AI_LayerTrsPolling()
{
    uint8_t outcome = L2_TRS_NONE;
    L2_PollingWriteResult(&outcome);
    uint8_t flag = AI_TRS_NONE;
    if (outcome == L2_TRS_SENT) flag = AI_TRS_SENT;
    else if (outcome == L2_TRS_CONFIRMED) flag = AI_TRS_CONFIRMED;
    else if (outcome == L2_TRS_FAILED) flag = AI_TRS_FAILED;
    aiTrsFlag = flag;
    // Cleared even when no outcome came, so a missed end does not block later sends here. If the
    // link layer is still busy, UpdateL2DataWrite refuses the next frame.
    aiStatus = 0;
    return flag;
}

// The result speaks only of time: a transmission that failed within the 600 ms also gives 1.
int AI_WaitTrsEnd()
{
    int in_time = StackAI_WaitEvent(STACK_EVENT_TRS_END, kTrsEndWaitMs) != 0 ? 1 : 0;
    AI_LayerTrsPolling();
    return in_time;
}

int AI_RcvRecordLength(const uint8_t* ai)
{
    const uint8_t c = ai[4];
    if (l2_is_long(c)) return 8 + (ai[5] & 0x7F);
    if (l2_is_short(c)) return 7 + (c & 0x0F);
    // In the old format c is the data count plus one, or 0 without data: three data bytes give c =
    // 4, a 9-byte Ai_Frame and an 11-byte record.
    return 7 + c;
}

void AI_LayerRcvService()
{
    uint8_t rec[2 + AI_FRAME_MAX] = {4, 1};
    uint8_t status = L2_RCV_NONE;
    int n = L2_DataRead(rec + 2, &status);
    if (status != L2_RCV_FRAME || n == 0) return;
    const int len = AI_RcvRecordLength(rec + 2);
    if (len != n + 2) {
        printf("AI_LayerRcvService: frame of %d bytes does not match its record (%d)\n", n, len);
        return;
    }
    if (push_vdp_common_queue(&vdp_StackAI_rcv_queue, rec, len) != 0) {
        printf("AI_LayerRcvService: receive queue full, frame cmd %d from 0x%02X lost\n", rec[5], rec[2]);
        return;
    }
    // Posted after the push, so that the task finds the record when it wakes.
    OS_SignalEvent(STACK_EVENT_RCV_QUEUE, &task_StackAI);
}

void L2NotifyCallbackRcvProcess() { AI_LayerRcvService(); }

void L2NotifyCallbackTrsEchoProcess() { OS_SignalEvent(STACK_EVENT_TRS_END, &task_StackAI); }
