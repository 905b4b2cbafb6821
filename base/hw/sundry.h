// Sundry task (id 2): the unit's small hardware. Every module posts its
// requests here and the task applies them one at a time on its own thread,
// so the beeper, LEDs, power rails, ring control, talk path, relay and clock
// are driven from one place.
//
// A message (Sundry_Msg) is a Task_Msg_Head {2, source, type, 0} followed by
// the command and its arguments, one byte each:
//   type 0 beep      {kind}
//   type 1 LED       {request, a, b}
//   type 2 power     {2, kind, value}            (7 bytes)
//   type 3 ring      {command, argument}         (command 6: external ringer)
//   type 4 talk      {1 on, 0 off}
//   type 5 relay     {command 0 open / 1 close, time}
//   type 6 clock     18 bytes, read by the clock module
#pragma once

#include "base/runtime/vdp_task.h"

#include <cstdint>

enum Sundry_Msg_Type : uint8_t {
    SUNDRY_MSG_BEEP = 0,
    SUNDRY_MSG_LED = 1,
    SUNDRY_MSG_POWER = 2,
    SUNDRY_MSG_RING = 3,
    SUNDRY_MSG_TALK = 4,
    SUNDRY_MSG_RELAY = 5,
    SUNDRY_MSG_CLOCK = 6,
};

constexpr int SUNDRY_MSG_HEAD_LEN = 4;       // the Task_Msg_Head
constexpr int SUNDRY_MSG_ARGS_MAX = 14;      // command and arguments
constexpr int SUNDRY_POWER_MSG_LEN = 7;
constexpr int SUNDRY_MSG_QUEUE_SIZE = 500;
constexpr int SUNDRY_SYNC_QUEUE_SIZE = 100;

// Ring-control command that belongs to the external ringer.
constexpr uint8_t RING_CMD_EXT_RING = 6;

extern Vdp_Common_Queue vdp_sundry_mesg_queue;
extern Vdp_Common_Queue vdp_sundry_sync_queue;

// Creates the queues, starts task 2 (thread vdp_sundry_task) and then starts
// the hardware modules in order: beeper, ring control and external ringer,
// clock, power, LEDs, relay, talk. 0.
int qel_TaskInit_sundry();
// Stops the task and frees its queues (nothing in the unit calls it). 0.
int exit_vdp_sundry_task();

// Posts {2, 0, type, 0, args...} (at most SUNDRY_MSG_ARGS_MAX bytes of
// arguments). 0 posted, 1 full or the task not started, -1 bad arguments.
int API_add_message_to_sundry_queue(uint8_t type, const uint8_t* args, int count);

// The queue's handler: one message, dispatched on its type; other types and
// messages too short for their type are dropped.
void vdp_sundry_mesg_data_process(uint8_t* message, int length);
