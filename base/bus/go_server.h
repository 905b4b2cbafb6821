// Group-object server task (id 14).
//
// Maps the unit's fixed set of communication objects (cob ids) to group
// addresses of the wired bus (every object's group address is its cob id).
// Local modules read or write an object through it; the server sends the
// matching new-format group command through the stack. Values written or
// answered on the bus come back from the stack, and the server runs the
// object's callback.
//
// Go_Server_Msg, the record on the server's message queue (no task head),
// told apart by its first byte:
//   local request (24 bytes): 0 type (4 read, 5 write), 1 cob id, 2 length
//     (at most 14), 3..16 data, 17..19 zero, 20..23 the requesting task's id
//     (u32 LE, 0 when the caller is no task)
//   bus indication (22 bytes): 0 type (1 read from the bus, 2 written from
//     the bus, 3 updated by a response), 1 zero, 2-3 group address (u16 LE),
//     4-5 source address (u16 LE), 6 length (at most 14), 7..20 data, 21 zero
#pragma once

#include <atomic>
#include <cstdint>

struct Vdp_Common_Task;

// What the object callbacks tell the layers above (the video sources, the
// monitor, the screen). app/hooks.cpp fills them before main; an empty hook
// is skipped (and the video client none waits).
struct Go_Server_Hooks {
    uint8_t (*video_state)(uint8_t state);         // the video state byte the bus reported
    Vdp_Common_Task* (*video_client_waiting)();    // the task a video request waits in, or none
    void (*quad_split)(const uint8_t* ids);        // the quad-split picture's four sources
    int (*fish_eye)(const uint8_t* message);       // the two bytes of a fish-eye report
    int (*inform_with_data)(uint8_t code, const uint8_t* data, int length);  // an event for the page on screen
};
extern Go_Server_Hooks go_server_hooks;

constexpr int GO_DATA_MAX = 14;
constexpr int GO_LOCAL_MSG_LEN = 24;
constexpr int GO_BUS_MSG_LEN = 22;

enum Go_Msg_Type : uint8_t {
    GO_BE_READ = 1,
    GO_BE_WRITTEN = 2,
    GO_BE_UPDATED = 3,
    GO_READ = 4,
    GO_WRITE = 5,
};

// The server's answer to a local request, an event byte on the requester's
// sync queue.
constexpr uint8_t GO_ANSWER_FAILED = 1;
constexpr uint8_t GO_ANSWER_OK = 2;

// Flag bits of an object.
constexpr uint8_t GO_FLAG_ENABLED = 0x01;
constexpr uint8_t GO_FLAG_LOCAL_WRITE = 0x02;
constexpr uint8_t GO_FLAG_BUS_UPDATE = 0x04;
constexpr uint8_t GO_FLAG_BUS_WRITE = 0x08;
constexpr uint8_t GO_FLAG_BUS_READ = 0x10;

// Creates the queues (message 500 bytes, sync 200) and starts the task. 0.
int qel_TaskInit_go_server();
// Stops the task and releases its queues (nothing in the unit calls it). 0.
int exit_vdp_Go_server_task();
// The handler of one Go_Server_Msg (the task's thread).
void vdp_go_server_mesg_data_process(uint8_t* message, int length);

// Reads (type 4) or writes (type 5) an object over the bus and waits up to
// 5 s for the server's answer; from a task thread. 0 when the bus took the
// request, 1 when not: another type, a write of more than 14 bytes (refused
// at once), an object the unit does not have or may not write, a wrong
// length, a send that failed, no answer in time.
int API_GoServer_NormalCommon(uint8_t type, uint8_t cob_id, uint8_t length, const uint8_t* data);

// Group-object traffic from the wired bus (the stack calls it): type 1 read
// from the bus, 2 written from the bus, 3 updated by a response; 12-bit group
// and source addresses; at most 14 data bytes. The queue's result, 1 refused.
int API_GoServer_StackCommon(uint8_t type, uint16_t group_address, uint16_t source, uint8_t length,
                             const uint8_t* data);

// What the objects' callbacks keep.
//
// The light the home page switches, as the bus last reported it: 1 on, 0 off.
extern std::atomic<uint8_t> gLightState;
// The last memo report for this unit: new and total memos.
extern std::atomic<int> video_client_mem_new;
extern std::atomic<int> video_client_mem_total;
// The count of new memos.
int HaveNewMemo();
// Video state 0, memo total -1, new memos 0 (nothing in the unit calls it).
void GoServer_Data_Init();
