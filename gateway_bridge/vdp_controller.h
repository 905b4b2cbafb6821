// The task model of gateway_bridge: message rings, task records, the
// controller that routes what the MCU and UDP links deliver, and the
// request/reply wait.
//
// Every message of the program is a Bridge_Msg_Head message: byte 0 target
// task id, byte 1 source task id, byte 2 command (a reply carries the
// command OR 0x80), byte 3 a flag (0 in most messages), the body from byte 4.
//
// Each task owns three rings, one per origin: uart (from the MCU link), udp
// (from peer gateways) and inner (from other tasks). A task thread takes at
// most one message from each ring per round and waits up to 600 ms on its
// wake semaphore between rounds.
//
// What callers may rely on:
// - A ring holds 32 messages of 1..252 bytes, copied in by value; a push to a
//   full ring is refused and the messages already there stay.
// - Each ring has one consumer (its owner's thread, or its worker); any
//   thread may push.
// - A slot given by a look (pop with remove 0) stays put until that consumer
//   removes it.
// - WaitForBusinessACK takes only the reply it waits for: other messages that
//   arrive during the wait stay in the ring, in order, for the task's handler.
#pragma once

#include <cstdint>

#include <atomic>
#include <pthread.h>
#include <semaphore.h>

constexpr int BRIDGE_QUEUE_SLOTS = 32;
constexpr int BRIDGE_MSG_MAX = 252;   // bytes of one message (one slot)

// Bridge_Msg_Head: byte offsets and the reply bit.
constexpr int BRIDGE_HEAD_TARGET = 0;
constexpr int BRIDGE_HEAD_SOURCE = 1;
constexpr int BRIDGE_HEAD_CMD = 2;
constexpr int BRIDGE_HEAD_FLAG = 3;
constexpr int BRIDGE_HEAD_SIZE = 4;   // the body starts here
constexpr uint8_t BRIDGE_REPLY = 0x80;

struct Bridge_Msg_Head {
    uint8_t target;
    uint8_t source;
    uint8_t cmd;
    uint8_t flag;
};

// Task ids. 102..105 belong to no task; 1 is the MCU link's acknowledge.
enum Bridge_Task_Id : uint8_t {
    BRIDGE_TASK_CONTROLLER = 0,
    BRIDGE_TASK_NET_MANAGE = 100,
    BRIDGE_TASK_IO_SERVER = 101,
    BRIDGE_TASK_CALL_SURVEY = 106,
    BRIDGE_TASK_DEFAULT = 107,
    BRIDGE_TASK_NAMELIST = 108,
    BRIDGE_TASK_LOGFILE = 109,
};

struct Bridge_Slot {
    int32_t length;
    uint8_t data[BRIDGE_MSG_MAX];
    uint32_t from;                    // the sending peer's IPv4 (network order); 0 from the MCU or a task
};

struct Bridge_Task;
struct Bridge_Queue;

// A ring's message handler, on the consumer's thread. The bytes belong to
// the handler until it returns (it may change them in place).
using Bridge_Handler = void (*)(uint8_t* data, int length);
// A ring's worker thread; its argument is the ring.
using Bridge_Worker = void* (*)(void* queue);

struct Bridge_Queue {
    int32_t write_slot = 0;
    int32_t read_slot = 0;
    uint8_t full = 0;
    pthread_mutex_t lock;
    sem_t sem;                        // posted once per push
    std::atomic<int32_t> run{0};      // 1 while the worker runs
    pthread_t thread{};
    Bridge_Task* owner = nullptr;
    Bridge_Handler handler = nullptr;
    Bridge_Slot slots[BRIDGE_QUEUE_SLOTS];
    // Bookkeeping of this process.
    std::atomic<bool> ready{false};   // mutex and semaphore set up
    bool has_worker = false;
    int32_t held_slot = -1;           // the slot the owner's handler works on (under lock)
};

struct Bridge_Task {
    int32_t task_id = 0;
    int32_t unused = 0;
    Bridge_Queue* inner = nullptr;
    Bridge_Queue* uart = nullptr;
    Bridge_Queue* udp = nullptr;
    sem_t wake;                       // posted whenever a message is routed to the task
    std::atomic<int32_t> run{0};      // 1 while its thread runs
    pthread_t thread{};
    // Bookkeeping of this process.
    const char* file = "";            // the module's name in the loop's lines, e.g. "vdp_default_manange.c"
    std::atomic<bool> ready{false};   // wake semaphore set up
};

// The task records of the program.
extern Bridge_Task task_control;           // 0, the controller (main thread)
extern Bridge_Task task_net_manange;       // 100
extern Bridge_Task task_io_server;         // 101
extern Bridge_Task task_call_survey;       // 106
extern Bridge_Task task_default_manage;    // 107
extern Bridge_Task task_namelist_manange;  // 108
extern Bridge_Task task_logfile;           // 109

// The controller's rings.
extern Bridge_Queue vdp_controller_uart_queue;
extern Bridge_Queue vdp_controller_udp_queue;
extern Bridge_Queue vdp_controller_inner_queue;

// Rings.

// An empty ring with its mutex and semaphore; with a worker, the run flag 1
// and a thread running worker(queue). 0, or -1 (printed and logged; the run
// flag then stays 0).
int init_vdp_common_queue(Bridge_Queue* queue, Bridge_Worker worker, Bridge_Handler handler, Bridge_Task* owner);
// Copies one message of 1..BRIDGE_MSG_MAX bytes into the ring and posts its
// semaphore. The slot used, or -1 when the ring is full (silently), not set
// up or the length is out of range (with a diagnostic).
int push_vdp_common_queue(Bridge_Queue* queue, const uint8_t* data, int length);
// The same for a message from a peer gateway: from is its sender's IPv4
// (network order), which the handler of the message sees through
// vdp_current_msg_from().
int push_vdp_common_queue_from(Bridge_Queue* queue, const uint8_t* data, int length, uint32_t from);
// 0 when the ring is empty. remove 0: 1, with the oldest slot in *slot (left
// in the ring). remove 1: takes the oldest message; 1 when the ring is empty
// now, 2 when more messages wait.
int pop_vdp_common_queue(Bridge_Queue* queue, int remove, Bridge_Slot** slot = nullptr);
// Stops and joins the ring's worker, if it has one. 0, or -1 when the join
// fails. The ring itself stays usable.
int exit_vdp_common_queue(Bridge_Queue* queue);

// Tasks.

// Sets up a task record: id, rings (any may be null; each ring's owner is
// set), wake semaphore, the name shown by its loop. The run flag is left
// alone. 0 or -1.
int vdp_task_setup(Bridge_Task* task, int32_t id, Bridge_Queue* inner, Bridge_Queue* uart, Bridge_Queue* udp,
                   const char* file);
// One round: for the uart, udp and inner ring in turn, the oldest message to
// the ring's handler, then up to 50 ms on that ring's semaphore; then up to
// 600 ms on the task's wake semaphore.
void vdp_task_round(Bridge_Task* task);
// Rounds while the task's run flag is set.
void vdp_task_loop(Bridge_Task* task);
// Sets the run flag and starts a thread running vdp_task_loop(task). 0, or
// -1 with "[E]-[<file>]-[%04d]-Create task thread Failure,%s\n" and the run
// flag 0.
int vdp_task_start_thread(Bridge_Task* task);
// Clears the run flag, wakes the thread and joins it. 0 or -1.
int vdp_task_stop_thread(Bridge_Task* task);
// Queues the message on one of the task's rings and posts the task's wake
// semaphore. The slot, or -1 when the ring is missing or refused it.
int vdp_task_push(Bridge_Task* task, Bridge_Queue* ring, const uint8_t* data, int length, uint32_t from = 0);
// The sender's IPv4 (network order) of the message the calling thread's ring
// handler works on: the peer gateway it came from, 0 for a message from the
// MCU or a task (and outside a handler).
uint32_t vdp_current_msg_from();

// The task record of ids 100, 101, 106, 107, 108, 109; nullptr for others.
Bridge_Task* GetTaskAccordingMsgID(int id);

// Routing handlers of the controller's rings: the message to the ring of the
// same origin of the task named by byte 0. Unknown targets are dropped; udp
// and inner messages go only to a running task, uart messages always.
void vdp_controller_uart_data_process(uint8_t* data, int length);
void vdp_controller_udp_data_process(uint8_t* data, int length);
void vdp_controller_inner_data_process(uint8_t* data, int length);

// Called by the MCU link (prints the bytes) and the UDP link: queue the
// message on the controller's ring and wake it. 0, or -1 when refused.
int API_controller_recv_uart_data(const uint8_t* data, int length);
// from: the sending peer's IPv4 (network order), carried with the message to
// the target task's ring.
int API_controller_recv_udp_manage_data(const uint8_t* data, int length, uint32_t from = 0);

// The controller: rings with the routing handlers, id 0, wake semaphore;
// its run flag is set. 0 or -1.
int init_vdp_controller_task();
// The controller loop, on the calling thread, while its run flag is set
// (the main thread runs it for ever).
void vdp_controller_task();
// Clears the controller's run flag. 0.
int exit_vdp_controller_task();

// Waits up to timeout_ms for the reply to command (byte 2 == command OR
// 0x80) on the ring and takes it: copies it into buffer (at most *length
// bytes; *length is then the bytes copied) and returns 1. -1 on time-out or
// a failed wait. Other messages, the one the ring's handler is working on
// included, stay in the ring for the handler. Call it on the ring's
// consumer thread.
int WaitForBusinessACK(Bridge_Queue* queue, uint8_t command, uint8_t* buffer, int* length, int timeout_ms);
