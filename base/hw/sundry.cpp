// Sundry task (id 2): takes the requests of the small hardware and applies them in order.
#include "base/hw/sundry.h"

#include "base/hw/beep.h"
#include "base/hw/ext_ring.h"
#include "base/hw/led.h"
#include "base/hw/power.h"
#include "base/hw/relay.h"
#include "base/hw/ring.h"
#include "base/hw/rtc.h"
#include "base/hw/talk.h"

#include <cstdio>
#include <cstring>

Vdp_Common_Queue vdp_sundry_mesg_queue;
Vdp_Common_Queue vdp_sundry_sync_queue;

namespace {

constexpr int kClockMsgLen = 18;

// Thread entry: the argument must be the Vdp_Common_Task itself, and the thread lives as long as
// the common loop runs.
void* vdp_sundry_task(void* arg)
{
    vdp_common_task_loop(static_cast<Vdp_Common_Task*>(arg));
    return nullptr;
}

// The bytes each type needs: the head and its command and arguments.
int min_length(uint8_t type)
{
    // Guards the handler's reads of a[0], a[1] and a[2]. A relay message needs 4 + 2 = 6 bytes,
    // for example, because both its command and its time are read. The -1 marks a type without a
    // handler, which is dropped silently, unlike a short message, which is reported.
    switch (type) {
    case SUNDRY_MSG_BEEP: return SUNDRY_MSG_HEAD_LEN + 1;
    case SUNDRY_MSG_LED: return SUNDRY_MSG_HEAD_LEN + 1;
    case SUNDRY_MSG_POWER: return SUNDRY_POWER_MSG_LEN;
    case SUNDRY_MSG_RING: return SUNDRY_MSG_HEAD_LEN + 2;
    case SUNDRY_MSG_TALK: return SUNDRY_MSG_HEAD_LEN + 1;
    case SUNDRY_MSG_RELAY: return SUNDRY_MSG_HEAD_LEN + 2;
    case SUNDRY_MSG_CLOCK: return kClockMsgLen;
    default: return -1;
    }
}

}  // namespace

void vdp_sundry_mesg_data_process(uint8_t* msg, int length)
{
    // The type sits at byte 2, so nothing may be read before a whole head is known to be there.
    if (length < SUNDRY_MSG_HEAD_LEN) return;
    const uint8_t type = msg[2];
    const int need = min_length(type);
    if (need < 0) return;  // other types are ignored
    if (length < need) {
        printf("sundry: type %d message of %d bytes dropped\n", type, length);
        return;
    }
    const uint8_t* a = msg + SUNDRY_MSG_HEAD_LEN;
    switch (type) {
    case SUNDRY_MSG_BEEP: qel_TaskProcessEvent_Beep(msg, length); break;
    case SUNDRY_MSG_LED: qel_TaskProcessEvent_Led(msg, length); break;
    // a[0] only repeats the type and is skipped; PowerOption checks the range of kind itself.
    case SUNDRY_MSG_POWER: PowerOption(a[1], a[2]); break;
    case SUNDRY_MSG_RING:
        // Command 6 shares the ring type but goes to the external ringer; task_Ring gets the whole
        // message, head included, because it may carry more than two argument bytes.
        if (a[0] == RING_CMD_EXT_RING) ExtRingCtrl(a[1]);
        else task_Ring(msg, length);
        break;
    case SUNDRY_MSG_TALK:
        if (a[0] == 1) EnterTalkingState();
        else if (a[0] == 0) ExitTalkingState();
        break;
    case SUNDRY_MSG_RELAY: RelayMsgProcess(a[0], a[1]); break;
    case SUNDRY_MSG_CLOCK: qel_TaskProcessEvent_Rtc(msg, length); break;
    default: break;
    }
}

int API_add_message_to_sundry_queue(uint8_t type, const uint8_t* args, int count)
{
    // A null args is accepted only with count 0, which posts a bare head. The upper bound keeps
    // the copy inside the 18-byte buffer.
    if (count < 0 || count > SUNDRY_MSG_ARGS_MAX || (count > 0 && args == nullptr)) return -1;
    uint8_t m[SUNDRY_MSG_HEAD_LEN + SUNDRY_MSG_ARGS_MAX] = {TASK_ID_SUNDRY, SOURCE_ID_NONE, type, 0};
    if (count > 0) memcpy(m + SUNDRY_MSG_HEAD_LEN, args, static_cast<size_t>(count));
    // Only the used part is posted: three power arguments give 4 + 3 = 7 bytes, exactly the length
    // the handler requires for that type.
    return push_vdp_common_queue(&vdp_sundry_mesg_queue, m, SUNDRY_MSG_HEAD_LEN + count);
}

int qel_TaskInit_sundry()
{
    // Both queues are set up before the task that is handed them, and the task before the hardware
    // modules, so a module that posts during its own start finds the queue ready. The sync queue
    // has no handler.
    init_vdp_common_queue(&vdp_sundry_mesg_queue, SUNDRY_MSG_QUEUE_SIZE, vdp_sundry_mesg_data_process,
                          &task_sundry);
    init_vdp_common_queue(&vdp_sundry_sync_queue, SUNDRY_SYNC_QUEUE_SIZE, nullptr, &task_sundry);
    init_vdp_common_task(&task_sundry, TASK_ID_SUNDRY, vdp_sundry_task, &vdp_sundry_mesg_queue,
                         &vdp_sundry_sync_queue);
    qel_TaskInit_Beep();
    qel_TaskInit_Ring();
    qel_TaskInit_ExtRing();
    qel_TaskInit_Rtc();
    qel_TaskInit_Power();
    qel_TaskInit_Led();
    qel_TaskInit_Relay();
    TalkStateInit();
    return 0;
}

int exit_vdp_sundry_task()
{
    // The thread waits for a message without limit: an ignored one wakes it.
    task_sundry.running.store(0);
    // Type 0xFF has no minimum length, so the handler drops it without output. It must follow the
    // cleared running flag: a thread woken earlier could find the flag still set and wait again.
    const uint8_t wake[SUNDRY_MSG_HEAD_LEN] = {TASK_ID_SUNDRY, SOURCE_ID_NONE, 0xFF, 0};
    push_vdp_common_queue(&vdp_sundry_mesg_queue, wake, SUNDRY_MSG_HEAD_LEN);
    // The task is ended before its queues are released, since its loop takes messages from them.
    exit_vdp_common_task(&task_sundry);
    exit_vdp_common_queue(&vdp_sundry_mesg_queue);
    exit_vdp_common_queue(&vdp_sundry_sync_queue);
    return 0;
}
