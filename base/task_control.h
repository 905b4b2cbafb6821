// The control task (id 10): runs the start-up loads of several subsystems,
// then routes messages: its own go to the command handler, any other is
// forwarded unchanged to the routable task it names.
#pragma once

#include "base/vdp_task.h"

#include <cstdint>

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
// (net/survey_dispatch.h).
