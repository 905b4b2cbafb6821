// The wired-bus stack above the link layer on arbitrary bus traffic: frames
// the MCU forwards (their checksums made good, so that they pass the link
// layer and reach the stack) and receive-queue records that need not agree
// with their own counts. The stack's receive loop runs them through the
// legacy filter (receipts, presence, the name-list entries into the name
// list), the new-format service (group objects, remote menu, properties) and
// on to the control task, whose dispatch then runs every posted command
// (the session routing among them). Nothing is sent: the MCU link has no
// serial ring, so a receipt or an answer is refused as on a busy bus.
// Input: this unit's bus address, then chunks, each after a byte whose low
// 6 bits + 1 give its length; bit 6 makes it a raw receive record, bit 7
// lets the routing's self-clear count a second.
#include "fuzz_temp_root.h"

#include "app/survey_dispatch.h"
#include "base/bus/obj_AiLayer.h"
#include "base/bus/obj_L2Layer.h"
#include "base/bus/stack_ai.h"
#include "base/bus/unit_sr.h"
#include "base/bus/wq_old_cmd.h"
#include "base/mcu/mcu_uart.h"
#include "base/runtime/task_control.h"
#include "base/store/qel_table.h"
#include "base/util/util_net.h"
#include "net/registry/namelist.h"
#include "platform/hook.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

bool queue_empty(Vdp_Common_Queue* q)
{
    pthread_mutex_lock(&q->head.mutex);
    const bool empty = q->head.count == 0;
    pthread_mutex_unlock(&q->head.mutex);
    return empty;
}

// The events the stack posted itself: nobody waits for them here.
void drain_events()
{
    while (!queue_empty(&vdp_StackAI_sync_queue)) {
        uint8_t* p = nullptr;
        if (pop_vdp_common_queue(&vdp_StackAI_sync_queue, &p, 1) <= 0) break;
        purge_vdp_common_queue(&vdp_StackAI_sync_queue);
    }
}

// What the stack posted to the control task, run through its dispatch.
void serve_control()
{
    while (!queue_empty(&vdp_controller_mesg_queue)) {
        uint8_t* p = nullptr;
        const int n = pop_vdp_common_queue(&vdp_controller_mesg_queue, &p, 1);
        if (n <= 0) break;
        uint8_t message[256];
        if (n > static_cast<int>(sizeof message)) abort();  // the stack posts 26-byte messages
        memcpy(message, p, static_cast<size_t>(n));
        purge_vdp_common_queue(&vdp_controller_mesg_queue);
        Wq_Old_Cmd wq{};
        if (message[1] == TASK_ID_STACK_AI && wq_old_cmd_decode(message, n, &wq) == 0 &&
            wq.length > WQ_OLD_CMD_DATA_MAX)
            abort();
        survey_sys_message_processing(message, n);
    }
}

void check_state()
{
    const SR_State_Record sr = SR_State();
    if (sr.taken > 1 || sr.talking > 1) abort();
    std::lock_guard<std::mutex> g(nameListLock);
    if (nameListTable != nullptr && nameListTable->record_count > NAMELIST_MAX_ENTRIES) abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    hook_set_quiet(true);
    fuzz_root::make("fuzz_bus_stack");
    plat_mkdirs("/mnt/nand1-2");
    util_net_set_interface("lo");
    if (freopen("/dev/null", "w", stdout) == nullptr) return 0;
    // The stack's queues without its thread: the fuzzer runs the receive loop.
    init_vdp_common_queue(&vdp_StackAI_trs_queue, 500, nullptr, &task_StackAI);
    init_vdp_common_queue(&vdp_StackAI_rcv_queue, 500, nullptr, &task_StackAI);
    init_vdp_common_queue(&vdp_StackAI_sync_queue, 500, nullptr, &task_StackAI);
    task_StackAI.sync_queue = &vdp_StackAI_sync_queue;
    // The control task's queue; its dispatch is run by the fuzzer too.
    init_vdp_common_queue(&vdp_controller_mesg_queue, 4000, nullptr, &task_control);
    task_control.running.store(1);
    qel_ObjectInit_SR();
    NamelistUpdate_Initial();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    L2_Initial(data[0], 0, L2NotifyCallbackRcvProcess, L2NotifyCallbackTrsEchoProcess);
    size_t at = 1;
    uint8_t packet[1 + MCU_BUS_FRAME_MAX];
    while (at < size) {
        const uint8_t control = data[at++];
        size_t n = (control & 0x3f) + 1u;
        if (n > size - at) n = size - at;
        if (n == 0) break;
        if (control & 0x40) {
            // A record as the receive queue holds it, whatever its counts say.
            uint8_t record[2 + AI_FRAME_MAX];
            if (n > AI_FRAME_MAX) n = AI_FRAME_MAX;
            record[0] = 4;
            record[1] = 1;
            memcpy(record + 2, data + at, n);
            push_vdp_common_queue(&vdp_StackAI_rcv_queue, record, static_cast<int>(n + 2));
        } else {
            if (n > MCU_BUS_FRAME_MAX) n = MCU_BUS_FRAME_MAX;
            packet[0] = UART_TYPE_BUS_FRAME;
            memcpy(packet + 1, data + at, n);
            if (n >= 4) {
                // The sum over the frame's own count (room for any count:
                // the link layer refuses a count the bytes do not fill).
                uint8_t counted[256 + 8] = {};
                memcpy(counted, data + at, n);
                packet[1 + 3] = l2_frame_checksum(counted, static_cast<int>(n));
            }
            api_uart_recv_callback(packet, static_cast<int>(n + 1));
        }
        at += n;
        RcvQueueProcess();
        if (control & 0x80) Overtime_Clear_SR();
        drain_events();
        serve_control();
        check_state();
    }
    return 0;
}
