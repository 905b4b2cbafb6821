// Wired-bus stack task (id 20), its queueing API and the unit's bus address.
//
// The only sender and receiver of bus commands: other tasks queue the
// commands they want sent as Ai_Cmd_Records, the link layer queues every
// frame it accepts. The task sends one command at a time, waits for the end
// of each transmission, resends a command that expects a receipt, answers
// some legacy commands itself and hands the rest on (obj_CmdDispatch,
// obj_APCIService). It has no message queue: event bytes on its sync queue
// announce its transmit (8) and receive (0x10) queues and the end of a
// transmission (4).
//
// Ai_Cmd_Record (10 + n bytes on the transmit queue):
//   0 kind: 1 broadcast, 2 broadcast with event, 3 unicast, 4 unicast with
//     event (any other is dropped)
//   1-4 the requesting task's id (u32 LE), 0 when the caller is no task
//   5-6 target address (u16 LE; 12-bit for the new format)
//   7 new-format flag, 8 command, 9 data length n, 10.. data
// Receive-queue records: {4, 1} and the Ai_Frame of the link layer.
#pragma once

#include "base/mcu/mcu_uart.h"
#include "base/runtime/os_timer.h"
#include "base/runtime/vdp_task.h"

#include <atomic>
#include <cstdint>

// This unit's wired-bus address, myAddr, is kept by the MCU link (base/mcu/mcu_uart.h).

constexpr int AI_CMD_RECORD_HEAD = 10;
constexpr int AI_CMD_DATA_MAX = 84;

enum Ai_Cmd_Kind : uint8_t {
    AI_KIND_BROADCAST = 1,
    AI_KIND_BROADCAST_EVENT = 2,
    AI_KIND_UNICAST = 3,
    AI_KIND_UNICAST_EVENT = 4,
};

// Event bytes on the stack task's sync queue.
constexpr uint8_t STACK_EVENT_TRS_END = 4;
constexpr uint8_t STACK_EVENT_TRS_QUEUE = 8;
constexpr uint8_t STACK_EVENT_RCV_QUEUE = 0x10;
// Event bytes the stack posts to a requester.
constexpr uint8_t STACK_EVENT_IN_TIME = 1;    // the transmission ended in time
constexpr uint8_t STACK_EVENT_LATE = 2;       // it did not (InstructionCheck: the receipt came)

extern Vdp_Common_Queue vdp_StackAI_trs_queue;
extern Vdp_Common_Queue vdp_StackAI_rcv_queue;
extern Vdp_Common_Queue vdp_StackAI_sync_queue;
// What the stack tells the layers above (the remote menu, the screen, the
// no-disturb setting, the name list). app/hooks.cpp fills them before main;
// an empty hook is skipped (no-disturb then reads as off).
struct Stack_Hooks {
    void (*rm_command)(uint8_t command, uint8_t n, const uint8_t* data);  // remote-menu command 65, 66 or 74
    uint8_t (*rm_display)(const uint8_t* data, int length);               // remote-menu text to show
    int (*no_disturb)();                                                  // 0 off, 1 for 8 hours, 2 always
    int (*namelist_start)();                                              // command 93
    int (*namelist_entry)(int entry_number, int length, const uint8_t* entry);  // command 64
    int (*namelist_end)();                                                // command 94
};
extern Stack_Hooks stack_hooks;

extern Os_Timer TimerMute;   // 20 ticks after the last transmission: speaker unmuted

// Creates the three queues, starts the task, initialises the link layer
// with address 0x84, tells the MCU the bus stack is up (packet 8) and
// creates the mute timer. 0.
int qel_TaskInit_StackAI();
// Stops the task and releases its queues. 0.
int exit_vdp_StackAI_task();

// Queues one command (from any thread) and posts event 8. 0 queued, 1 the
// queue is full, -1 refused: more data than the command's format carries
// (84 bytes, 58 in an old frame, 14 in a new one).
int AI_PushOneCmdIntoQueue(uint8_t kind, uint16_t address, uint8_t command, uint8_t new_format, uint8_t n,
                           const uint8_t* data);

// Old-format commands. The ...WithEventAck forms wait up to 5 s on the
// caller's sync queue for the end of the transmission. All return 1.
int AI_BoardCastWithoutEventAck(uint16_t address, uint8_t command, uint8_t n, const uint8_t* data);
int AI_BoardCastWithEventAck(uint16_t address, uint8_t command, uint8_t n, const uint8_t* data);
int AI_AppointWithoutEventAck(uint16_t address, uint8_t command, uint8_t n, const uint8_t* data);
int AI_AppointWithEventAck(uint16_t address, uint8_t command, uint8_t n, const uint8_t* data);
// Fast link (new-format 254 with acknowledge request): 1 when the MCU
// confirmed that the addressed unit acknowledged it within 1 s, else 0.
int AI_AppointFastLinkWithEventAck(uint16_t address);

// Group values on the bus (new format, to a 12-bit group address); each
// waits up to 5 s for the end of the transmission. 0 when it ended in time
// and was not reported failed; 1 when not (not queued, dropped by a busy
// link, late, failed).
int API_GroupValue_Read(uint16_t address);
int API_GroupValue_Response(uint16_t address, uint8_t n, const uint8_t* data);
int API_GroupValue_Write(uint16_t address, uint8_t n, const uint8_t* data);

// Properties of a bus device (new format, data {index high, index low,
// length, flags, value}); each waits up to 5 s. 0 when the transmission's
// end was reported, 1 when not. A value over 10 bytes does not fit one
// frame: refused, 1.
// Index 0..0xFFFF, flags 0..255, a 12-bit address; others are refused too.
constexpr int API_PROPERTY_VALUE_MAX = 10;
int API_PropertyValue_Read(int index, int length, int flags, int address);
int API_PropertyValue_Write(int index, int length, int flags, int address, const uint8_t* value);
int API_PropertyValue_Response(int index, int length, int flags, int address, const uint8_t* value);

// Within the stack (its task thread only).
//
// Waits up to ms for event on the stack's sync queue. An event of another
// kind taken meanwhile is kept and served afterwards, never lost. The event
// (non-zero) or 0 on time-out.
int StackAI_WaitEvent(uint8_t event, int ms);
// Takes the events already queued, keeping queue announcements: an end of
// transmission left from an earlier one must not end the next.
void StackAI_TakeStaleEvents();
// Serves both queues once more after a call that may have taken events off
// the sync queue (a synchronous request made on the stack's thread).
void StackAI_ServeQueuesAgain();
// Takes every record off the receive queue and handles it.
void RcvQueueProcess();
// Takes every record off the transmit queue and sends it.
void TrsQueueProcess();
