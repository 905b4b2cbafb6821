// The control task (id 10): runs the start-up loads of several subsystems,
// then routes messages: its own go to the command handler, any other is
// forwarded unchanged to the routable task it names.
#pragma once

#include "base/runtime/vdp_task.h"

#include <cstdint>

// What the control task hands to the layers above: the start-up loads it
// runs on its own thread before its first message (they reach every
// subsystem: app/startup_loads.h) and the handler of its own messages
// (survey_sys_message_processing, app/survey_dispatch.h). app/hooks.cpp
// fills them before main; an empty hook is skipped.
struct Task_Control_Hooks {
    void (*startup_loads)();
    void (*own_message)(uint8_t* message, int length);
};
extern Task_Control_Hooks task_control_hooks;

extern Vdp_Common_Queue vdp_controller_mesg_queue;
extern Vdp_Common_Queue vdp_controller_sync_queue;

void qel_TaskInit_survey();
void qel_TaskExit_survey();

// Posts a complete message (the sender filled its head). -1 while the
// control task is not running, otherwise the push result.
int API_add_message_to_suvey_queue(const void* message, int length);
// Posts {10, 10, type, sub_type}.
int API_one_message_to_suvey_queue(uint8_t type, uint8_t sub_type);

// The control queue's handler (routing).
void survey_mesg_data_process(uint8_t* message, int length);

// Its own messages go to the command handler, survey_sys_message_processing
// (app/survey_dispatch.h).
