/*
 * Runs the thread that sends other tasks' commands on the wired bus and hands received frames to
 * the handler for their format. Callers pack a command into a record, push it on the transmit
 * queue and signal the stack task, whose loop empties the queues and follows each started
 * transmission to its end before taking the next record. Callers that want a result wait on their
 * own sync queue, and some then read the shared aiTrsFlag. The task's sync queue mixes queue
 * announcements with ends of transmission, so a wait for one kind keeps announcements in
 * stack.pending for the loop.
 */
#include "base/mcu/mcu_uart.h"
#include "base/bus/obj_APCIService.h"
#include "base/bus/obj_AiLayer.h"
#include "base/bus/obj_CmdDispatch.h"
#include "base/bus/obj_L2Layer.h"
#include "base/bus/stack_ai.h"
#include "base/hw/talk.h"
#include "platform/plat_time.h"

#include <cstdio>
#include <cstring>


Vdp_Common_Queue vdp_StackAI_trs_queue;
Vdp_Common_Queue vdp_StackAI_rcv_queue;
Vdp_Common_Queue vdp_StackAI_sync_queue;
Os_Timer TimerMute;
Stack_Hooks stack_hooks;

namespace {

constexpr uint32_t kQueueSize = 500;
constexpr uint8_t kStartAddress = 0x84;
constexpr int kMuteTicks = 20;
constexpr int kRetryMs = 200;
constexpr int kRequestWaitMs = 5000;
constexpr int kFastLinkWaitMs = 1000;
constexpr uint8_t kCmdFastLink = 254;
constexpr uint8_t kCmdGroupRead = 0, kCmdGroupResponse = 16, kCmdGroupWrite = 32;
constexpr uint8_t kCmdPropertyRead = 245, kCmdPropertyResponse = 246, kCmdPropertyWrite = 247;
constexpr uint8_t kEventWake = 0x80;  // lets the thread see its run flag
constexpr uint8_t kQueueEvents = STACK_EVENT_RCV_QUEUE | STACK_EVENT_TRS_QUEUE;
// Room for the longest records: 10 + 84 = 94 bytes on the transmit queue, 2 + 90 = 92 on the
// receive queue.
constexpr int kRecordMax = 128;

// pending has no lock, so just the stack thread may touch it while the task runs. timer_made
// outlives a stop of the task, so a second start reuses the timer.
struct Stack_State {
    uint8_t pending = 0;     // queue events taken by a wait for another event (stack thread only)
    bool timer_made = false;
};
Stack_State stack;

bool on_stack_thread() { return OS_GetTaskID() == &task_StackAI; }

bool queue_empty(Vdp_Common_Queue* q)
{
    pthread_mutex_lock(&q->head.mutex);
    bool empty = q->head.count == 0;
    pthread_mutex_unlock(&q->head.mutex);
    return empty;
}

// Copies the oldest record out and releases it. Its length, 0 when none.
int take_record(Vdp_Common_Queue* q, uint8_t* out)
{
    if (q->buffer == nullptr || queue_empty(q)) return 0;
    uint8_t* p = nullptr;
    int len = pop_vdp_common_queue(q, &p, 1);
    if (len < 1) return 0;
    // Gives -1 rather than 0: the callers stop at 0, and one oversized record must not leave the
    // rest of the queue unserved.
    if (len > kRecordMax) {
        printf("vdp_StackAI_task: record of %d bytes dropped\n", len);
        purge_vdp_common_queue(q);
        return -1;
    }
    memcpy(out, p, static_cast<size_t>(len));
    purge_vdp_common_queue(q);
    return len;
}

// One event byte off the stack's own sync queue within ms (0: no limit): the
// byte, 0 on time-out, -1 for an entry that is no event (a late reply to a
// request made on this thread, such as a parameter read).
int take_event(int ms)
{
    uint8_t* p = nullptr;
    int len = pop_vdp_common_queue(&vdp_StackAI_sync_queue, &p, ms);
    if (len < 1) return 0;
    int ev = len == 1 ? p[0] : -1;
    purge_vdp_common_queue(&vdp_StackAI_sync_queue);
    return ev;
}

uint32_t get_u32le(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

// One Ai_Cmd_Record: sent, then followed to the end of its transmission.
void send_record(const uint8_t* r, int len)
{
    // r[9] is a count taken from the record itself, checked against len so that the data handed on
    // lies inside the record. With 3 data bytes the record needs 13.
    if (len < AI_CMD_RECORD_HEAD || AI_CMD_RECORD_HEAD + r[9] > len) {
        printf("TrsQueueProcess: record of %d bytes dropped\n", len);
        return;
    }
    const uint8_t kind = r[0];
    if (kind < AI_KIND_BROADCAST || kind > AI_KIND_UNICAST_EVENT) return;
    const uint32_t task_id = get_u32le(r + 1);
    Vdp_Common_Task* requester = task_id != 0 ? GetTaskAccordingMsgID(static_cast<int>(task_id)) : nullptr;
    const uint16_t target = static_cast<uint16_t>(r[5] | r[6] << 8);
    const uint8_t cmd = r[8], n = r[9];
    const uint8_t* data = r + AI_CMD_RECORD_HEAD;
    // In the new format the kind does not choose between broadcast and unicast. A result of 0
    // means a busy link and gets one more try after 200 ms; other values except 1 drop the command
    // at once. Nothing here signals the requester on a drop, so a waiting caller runs into its own
    // time-out.
    if (r[7] != 0) {
        int ok = StackNewCommandOutputProcess(target, cmd, n, data);
        if (ok == 0) {
            plat_sleep_ms(kRetryMs);
            ok = StackNewCommandOutputProcess(target, cmd, n, data);
        }
        if (ok != 1) {
            if (ok == 0) printf("TrsQueueProcess: command %d to 0x%03X dropped, the bus stays busy\n", cmd, target);
            return;
        }
        SetWaitRequester(requester);
    } else {
        const uint8_t send_kind = kind <= AI_KIND_BROADCAST_EVENT ? AI_SEND_BROADCAST : AI_SEND_UNICAST;
        // Old frames have one-byte addresses: a target of 0x123 would go to 0x23.
        const uint8_t to = static_cast<uint8_t>(target);
        int ok = SendOneOldCommand(send_kind, to, cmd, data, n);
        if (ok == 0) {
            plat_sleep_ms(kRetryMs);
            ok = SendOneOldCommand(send_kind, to, cmd, data, n);
        }
        if (ok != 1) {
            printf("TrsQueueProcess: command %d to 0x%02X dropped, the bus stays busy\n", cmd, to);
            return;
        }
        SetWaitResponse(kind, requester, to, cmd, data, n);
    }
    CheckTrsStatusAndWaitingForTrsResult();
}

void TimerMuteCallBack() { SPK_MuteOff(); }

void* vdp_StackAI_task(void* arg)
{
    auto* task = static_cast<Vdp_Common_Task*>(arg);
    while (task->running.load() == 1) {
        uint8_t ev = stack.pending & (kQueueEvents | kEventWake);
        // Cleared before the work, because waits inside the queue processing add new bits to
        // pending, which a later clear would lose.
        stack.pending = static_cast<uint8_t>(stack.pending & ~ev);
        if (ev == 0) {
            int got = take_event(0);
            ev = got > 0 ? static_cast<uint8_t>(got & (kQueueEvents | kEventWake)) : 0;
        }
        if (task->running.load() != 1) break;
        if (ev & STACK_EVENT_RCV_QUEUE) RcvQueueProcess();
        if (ev & STACK_EVENT_TRS_QUEUE) {
            SPK_MuteOn();
            TrsQueueProcess();
            if (stack.timer_made) OS_RetriggerTimer(&TimerMute);
        }
    }
    return nullptr;
}

// Queues a command and, when it was queued, waits for the stack's event.
// The event (1 or 2), 0 when none came, -1 when not queued.
int push_and_wait(uint8_t kind, uint16_t address, uint8_t command, uint8_t new_format, uint8_t n,
                  const uint8_t* data, int ms)
{
    if (AI_PushOneCmdIntoQueue(kind, address, command, new_format, n, data) != 0) return -1;
    return OS_WaitSingleEventTimed(STACK_EVENT_IN_TIME | STACK_EVENT_LATE, ms);
}

int property_request(uint8_t command, int index, int length, int flags, int address, const uint8_t* value,
                     bool with_value)
{
    if (index < 0 || index > 0xFFFF || length < 0 || length > 0xFF || flags < 0 || flags > 0xFF || address < 0 ||
        address > 0xFFF) {
        printf("property %d: length %d, flags %d or address %d out of range\n", index, length, flags, address);
        return 1;
    }
    if (with_value && (length > API_PROPERTY_VALUE_MAX || (length > 0 && value == nullptr))) {
        printf("property %d: a value of %d bytes does not fit one bus frame (at most %d)\n", index, length,
               API_PROPERTY_VALUE_MAX);
        return 1;
    }
    // Example: index 0x1234, length 2 and flags 0 give 12 34 02 00 and the two value bytes, n = 6.
    // The head of 4 and the longest value of 10 together fill the 14 bytes a new-format frame
    // carries.
    uint8_t data[4 + API_PROPERTY_VALUE_MAX] = {static_cast<uint8_t>(index >> 8), static_cast<uint8_t>(index),
                                                static_cast<uint8_t>(length), static_cast<uint8_t>(flags)};
    uint8_t n = 4;
    if (with_value && length > 0) {
        memcpy(data + 4, value, static_cast<size_t>(length));
        n = static_cast<uint8_t>(4 + length);
    }
    // Either event counts as success here, the late one too; -1 (not queued) and 0 (no event) both
    // give 1.
    return push_and_wait(AI_KIND_UNICAST, static_cast<uint16_t>(address), command, 1, n, data, kRequestWaitMs) > 0
               ? 0
               : 1;
}

// A group value to the bus. 0 when its transmission ended in time and the
// link layer did not report it failed; 1 when it was not queued, was dropped
// by a busy link, ended late or failed.
int group_request(uint16_t address, uint8_t command, uint8_t n, const uint8_t* data)
{
    if (push_and_wait(AI_KIND_UNICAST, address, command, 1, n, data, kRequestWaitMs) != STACK_EVENT_IN_TIME)
        return 1;
    // Taken before the event was posted; the next transmission's outcome
    // replaces it only once that one ended too.
    return aiTrsFlag.load() == AI_TRS_FAILED ? 1 : 0;
}

}  // namespace

int StackAI_WaitEvent(uint8_t event, int ms)
{
    // An earlier wait may have taken the event already. Only queue and wake bits are kept in
    // pending, so an end of transmission is never found here.
    if (stack.pending & event) {
        stack.pending = static_cast<uint8_t>(stack.pending & ~event);
        return event;
    }
    // A fixed deadline, so unrelated events do not lengthen the wait: with 1000 ms asked and a
    // queue announcement after 300, the next take gets 700.
    const int64_t end = plat_mono_ms() + ms;
    for (;;) {
        const int64_t left = end - plat_mono_ms();
        // Must return before take_event is called, where 0 would mean a wait without limit.
        if (left <= 0) return 0;
        const int ev = take_event(static_cast<int>(left));
        if (ev == 0) return 0;
        if (ev < 0) continue;
        // Queue announcements are kept for later; a stray end of
        // transmission belongs to no one.
        stack.pending = static_cast<uint8_t>(stack.pending | (ev & ~event & (kQueueEvents | kEventWake)));
        if (ev & event) return event;
        // The wake bit was stored in pending just above, so the task loop finds it there and
        // checks running instead of blocking again.
        if (ev & kEventWake) return 0;  // the task is asked to stop
    }
}

void StackAI_TakeStaleEvents()
{
    if (!on_stack_thread()) return;
    while (!queue_empty(&vdp_StackAI_sync_queue)) {
        const int ev = take_event(1);
        if (ev <= 0) continue;
        stack.pending = static_cast<uint8_t>(stack.pending | (ev & (kQueueEvents | kEventWake)));
    }
}

// Sets both bits without looking at the queues: a bit for an empty queue costs one pass that finds
// no record. Call it on the stack thread, since pending has no lock.
void StackAI_ServeQueuesAgain() { stack.pending = static_cast<uint8_t>(stack.pending | kQueueEvents); }

void RcvQueueProcess()
{
    uint8_t r[kRecordMax];
    for (;;) {
        const int len = take_record(&vdp_StackAI_rcv_queue, r);
        if (len == 0) break;
        // Two head bytes and five frame bytes are the least that makes ai[4] readable. The length
        // test also skips the -1 of an oversized record.
        if (len < 7 || r[0] != 4 || r[1] != 1) continue;
        const uint8_t* ai = r + 2;
        const uint8_t c = ai[4];
        // Example: 0x90 & 0xCF is 0x80, so long; 0x53 has bit 6 set, so short. An old frame holds
        // its L here, at most 58 + 1 = 59 (0x3B), which passes neither test.
        if (l2_is_long(c)) StackAPCILongDataInputProcess(ai, len - 2);
        else if (l2_is_short(c)) StackAPCIInputProcess(ai, len - 2);
        else StackOldCommandInputProcess(ai, len - 2);
        // Waited for before the next record is taken, so that an answer to that one does not meet
        // a busy link.
        if (aiStatus.load() == 1) AI_WaitTrsEnd();  // a receipt or an answer went out
    }
}

void TrsQueueProcess()
{
    uint8_t r[kRecordMax];
    for (;;) {
        const int len = take_record(&vdp_StackAI_trs_queue, r);
        if (len == 0) break;
        if (len > 0) send_record(r, len);
    }
}

int qel_TaskInit_StackAI()
{
    init_vdp_common_queue(&vdp_StackAI_trs_queue, kQueueSize, nullptr, &task_StackAI);
    init_vdp_common_queue(&vdp_StackAI_rcv_queue, kQueueSize, nullptr, &task_StackAI);
    init_vdp_common_queue(&vdp_StackAI_sync_queue, kQueueSize, nullptr, &task_StackAI);
    plat_sleep_ms(100);
    // The mute timer exists before the thread can take its first command.
    if (!stack.timer_made) {
        stack.timer_made = OS_CreateTimer(&TimerMute, TimerMuteCallBack, kMuteTicks) > 0;
        if (!stack.timer_made) printf("qel_TaskInit_StackAI: no timer left for the speaker mute\n");
    }
    // Reset before the thread exists, because afterwards the field belongs to it.
    stack.pending = 0;
    init_vdp_common_task(&task_StackAI, TASK_ID_STACK_AI, vdp_StackAI_task, nullptr, &vdp_StackAI_sync_queue);
    // Frames can be reported from here on, so the queues and the task must already exist.
    L2_Initial(kStartAddress, 0, L2NotifyCallbackRcvProcess, L2NotifyCallbackTrsEchoProcess);
    api_uart_send_pack(UART_TYPE_BUS_STACK_START, nullptr, 0);
    printf("wired-bus stack started, bus address 0x%02X\n", kStartAddress);
    fflush(stdout);
    return 0;
}

// Detaches the link layer first but keeps the bus address: L2_Initial sets myAddr, so it is given
// the current value back.
int exit_vdp_StackAI_task()
{
    // No frame may reach the queues once they go.
    L2_Initial(myAddr.load(), 0, nullptr, nullptr);
    // Cleared before the wake event is posted; in the other order the thread could wake, still
    // read 1 and block again in take_event(0). The queues go last, since the loop reads them until
    // the task has ended.
    task_StackAI.running.store(0);
    OS_SignalEvent(kEventWake, &task_StackAI);
    exit_vdp_common_task(&task_StackAI);
    exit_vdp_common_queue(&vdp_StackAI_trs_queue);
    exit_vdp_common_queue(&vdp_StackAI_rcv_queue);
    exit_vdp_common_queue(&vdp_StackAI_sync_queue);
    return 0;
}

int AI_PushOneCmdIntoQueue(uint8_t kind, uint16_t address, uint8_t command, uint8_t new_format, uint8_t n,
                           const uint8_t* data)
{
    const int limit = new_format ? L2_NEW_DATA_MAX : L2_OLD_DATA_MAX;
    if (n > AI_CMD_DATA_MAX || n > limit || (n > 0 && data == nullptr)) {
        printf("AI_PushOneCmdIntoQueue: command %d with %d data bytes refused (at most %d)\n", command, n, limit);
        return -1;
    }
    uint8_t r[AI_CMD_RECORD_HEAD + AI_CMD_DATA_MAX];
    // The record carries the task's id, not a pointer; send_record looks the task up when the
    // command's turn comes. A caller that is no task leaves 0 and has no requester there.
    const Vdp_Common_Task* t = OS_GetTaskID();
    const uint32_t id = t != nullptr ? static_cast<uint32_t>(t->task_id) : 0;
    r[0] = kind;
    r[1] = static_cast<uint8_t>(id);
    r[2] = static_cast<uint8_t>(id >> 8);
    r[3] = static_cast<uint8_t>(id >> 16);
    r[4] = static_cast<uint8_t>(id >> 24);
    r[5] = static_cast<uint8_t>(address);
    r[6] = static_cast<uint8_t>(address >> 8);
    r[7] = new_format;
    r[8] = command;
    r[9] = n;
    if (n > 0) memcpy(r + AI_CMD_RECORD_HEAD, data, n);
    const int result = push_vdp_common_queue(&vdp_StackAI_trs_queue, r, AI_CMD_RECORD_HEAD + n);
    // Signalled after the push, so the thread finds the record when it wakes. A failed push
    // announces nothing.
    if (result == 0) OS_SignalEvent(STACK_EVENT_TRS_QUEUE, &task_StackAI);
    return result;
}

int AI_BoardCastWithoutEventAck(uint16_t address, uint8_t command, uint8_t n, const uint8_t* data)
{
    AI_PushOneCmdIntoQueue(AI_KIND_BROADCAST, address, command, 0, n, data);
    return 1;
}

int AI_BoardCastWithEventAck(uint16_t address, uint8_t command, uint8_t n, const uint8_t* data)
{
    push_and_wait(AI_KIND_BROADCAST_EVENT, address, command, 0, n, data, kRequestWaitMs);
    return 1;
}

int AI_AppointWithoutEventAck(uint16_t address, uint8_t command, uint8_t n, const uint8_t* data)
{
    AI_PushOneCmdIntoQueue(AI_KIND_UNICAST, address, command, 0, n, data);
    return 1;
}

int AI_AppointWithEventAck(uint16_t address, uint8_t command, uint8_t n, const uint8_t* data)
{
    push_and_wait(AI_KIND_UNICAST_EVENT, address, command, 0, n, data, kRequestWaitMs);
    return 1;
}

int AI_AppointFastLinkWithEventAck(uint16_t address)
{
    // Takes off an event left by an earlier request that had timed out; it would otherwise end the
    // wait below too early and pair this call with an older outcome.
    OS_WaitSingleEventTimed(STACK_EVENT_IN_TIME | STACK_EVENT_LATE, 1);
    // Without the stack's event the last outcome is an older command's.
    if (push_and_wait(AI_KIND_UNICAST_EVENT, address, kCmdFastLink, 1, 0, nullptr, kFastLinkWaitMs) <= 0) return 0;
    // Sent is not enough: AI_TRS_CONFIRMED gives 1 and every other outcome 0.
    return aiTrsFlag.load() == AI_TRS_CONFIRMED ? 1 : 0;
}

int API_GroupValue_Read(uint16_t address)
{
    return group_request(address, kCmdGroupRead, 0, nullptr);
}

int API_GroupValue_Response(uint16_t address, uint8_t n, const uint8_t* data)
{
    // More than 14 data bytes are refused at queueing, which comes back as 1 without a wait.
    return group_request(address, kCmdGroupResponse, n, data);
}

int API_GroupValue_Write(uint16_t address, uint8_t n, const uint8_t* data)
{
    return group_request(address, kCmdGroupWrite, n, data);
}

int API_PropertyValue_Read(int index, int length, int flags, int address)
{
    return property_request(kCmdPropertyRead, index, length, flags, address, nullptr, false);
}

int API_PropertyValue_Write(int index, int length, int flags, int address, const uint8_t* value)
{
    return property_request(kCmdPropertyWrite, index, length, flags, address, value, true);
}

int API_PropertyValue_Response(int index, int length, int flags, int address, const uint8_t* value)
{
    return property_request(kCmdPropertyResponse, index, length, flags, address, value, true);
}
