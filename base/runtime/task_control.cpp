/*
 * Sets up one task with two queues and routes messages by their first byte, which names the
 * destination task. The thread runs the start-up hook before it enters the common task loop, and
 * survey_mesg_data_process handles what the message queue delivers. Posting works only while the
 * task's running flag is 1.
 */
#include "base/runtime/task_control.h"

Task_Control_Hooks task_control_hooks;
Vdp_Common_Queue vdp_controller_mesg_queue;
Vdp_Common_Queue vdp_controller_sync_queue;

namespace {

void* survey_mesg_task(void* arg)
{
    auto* task = static_cast<Vdp_Common_Task*>(arg);
    // Messages posted meanwhile wait in the ring.
    if (task_control_hooks.startup_loads != nullptr) task_control_hooks.startup_loads();
    vdp_common_task_loop(task);
    return nullptr;
}

}  // namespace

void survey_mesg_data_process(uint8_t* message, int length)
{
    if (length < 1) return;
    if (message[0] == TASK_ID_CONTROL) {
        if (task_control_hooks.own_message != nullptr) task_control_hooks.own_message(message, length);
        return;
    }
    // A message for an id with no routable task is dropped.
    Vdp_Common_Task* target = GetTaskAccordingMsgID(message[0]);
    if (target != nullptr) push_vdp_common_queue(target->msg_queue, message, length);
}

void qel_TaskInit_survey()
{
    init_vdp_common_queue(&vdp_controller_mesg_queue, 1000, survey_mesg_data_process, &task_control);
    init_vdp_common_queue(&vdp_controller_sync_queue, 100, nullptr, &task_control);
    init_vdp_common_task(&task_control, TASK_ID_CONTROL, survey_mesg_task, &vdp_controller_mesg_queue,
                         &vdp_controller_sync_queue);
}

void qel_TaskExit_survey()
{
    // Stop the thread before its rings go: wake it with one message.
    task_control.running.store(0);
    // Pushed straight to the queue, because API_add_message_to_suvey_queue refuses once running is
    // 0.
    uint8_t wake[4] = {0, 0, 0, 0};
    push_vdp_common_queue(&vdp_controller_mesg_queue, wake, sizeof wake);
    exit_vdp_common_task(&task_control);
    exit_vdp_common_queue(&vdp_controller_mesg_queue);
    exit_vdp_common_queue(&vdp_controller_sync_queue);
}

int API_add_message_to_suvey_queue(const void* message, int length)
{
    if (task_control.running.load() != 1) return -1;
    return push_vdp_common_queue(&vdp_controller_mesg_queue, message, length);
}

// The leading 10 makes the router pass it to own_message: type 3, sub_type 1 is posted as {10, 10,
// 3, 1}.
int API_one_message_to_suvey_queue(uint8_t type, uint8_t sub_type)
{
    uint8_t msg[4] = {TASK_ID_CONTROL, TASK_ID_CONTROL, type, sub_type};
    return API_add_message_to_suvey_queue(msg, sizeof msg);
}
