// Monitor task (id 116): one monitor at a time of a door station or a bus
// camera, started from the unit's monitor page (local monitor; on an IP
// slave through its master), for a slave that watches through this master,
// or for the phone app over SIP; talk, unlock, camera switch and the time
// limit.
#pragma once

#include "base/runtime/vdp_task.h"
#include "call/ip_monitor.h"
#include "net/udp/udp_cmd_msg.h"

#include <atomic>
#include <cstdint>

// The one monitor of the unit; changed on the monitor task's thread, its
// elapsed count also on the timer thread; read by other parts.
struct Mon_Run_Record {
    std::atomic<uint8_t> state{0};       // 0 idle, 2 local, 3 watched by a remote unit, 4 phone-app monitor, 5 switching camera
    std::atomic<uint8_t> talk{0};        // 1 while talk is on
    std::atomic<uint16_t> address{0};    // the monitored source
    std::atomic<uint16_t> elapsed{0};    // seconds
    std::atomic<uint8_t> role{0};        // ID_164_MASTER_SLAVE_SET at a local start
    std::atomic<uint32_t> peer{0};       // IPv4: the master, or the remote viewer
    std::atomic<uint16_t> limit{0};      // seconds
};
extern Mon_Run_Record Mon_Run;

enum Mon_Run_State : uint8_t {
    MON_STATE_IDLE = 0,
    MON_STATE_LOCAL = 2,
    MON_STATE_REMOTE_VIEW = 3,
    MON_STATE_PHONE_APP = 4,
    MON_STATE_PHONE_SWITCH = 5,
};

enum Monitor_Msg_Type : uint8_t {
    MON_MSG_START = 1,
    MON_MSG_TALK = 2,
    MON_MSG_UNLOCK1 = 4,
    MON_MSG_UNLOCK2 = 5,
    MON_MSG_STOP = 6,            // by the user
    MON_MSG_7 = 7,               // taken by the post, handled by no state
    MON_MSG_TIME_LIMIT = 8,
    MON_MSG_FORCE_STOP = 9,
    MON_MSG_10 = 10,             // taken by the post, handled by no state
    MON_MSG_SWITCH = 11,
    MON_MSG_REMOTE_VIEW = 13,
    MON_MSG_PHONE_APP = 14,
    MON_MSG_FISH_EYE = 15,
};

// Monitor_Msg, the 12 bytes posted to task 116: target, sender, type, 0, 0,
// address (16-bit little-endian), value, IPv4 (the remote viewer, network
// order as held).
constexpr int MONITOR_MSG_LEN = 12;
struct Monitor_Msg {
    uint8_t target;
    uint8_t sender;
    uint8_t type;
    uint16_t address;
    uint8_t value;
    uint32_t ip;
};
void Monitor_Msg_Build(const Monitor_Msg& m, uint8_t out[MONITOR_MSG_LEN]);
// 0 and the message, or -1 for fewer than 12 bytes.
int Monitor_Msg_Parse(const uint8_t* data, int length, Monitor_Msg* out);

// Failure codes of inform 39 (4 bytes, little-endian).
enum Monitor_Failure : int32_t {
    MON_FAIL_RUNNING = 0,        // a monitor runs already
    MON_FAIL_BUS_BUSY = 1,
    MON_FAIL_NO_MASTER = 2,      // an IP slave with no master, or the master offline
    MON_FAIL_NO_ANSWER = 3,      // the source does not answer or its video does not open
    MON_FAIL_MASTER_REFUSED = 4,
    MON_FAIL_CLIENT = 5,         // the remote video client did not open
    MON_FAIL_SWITCH = 6,
};

constexpr uint8_t MON_SR_KIND = 11;          // the bus resource kind of a monitor
constexpr int MON_BLOCK_SECONDS = 3;         // between a local stop and the next start
constexpr int MON_PAGE = 28;                 // the monitor page

// The task's queues (a test may read the message queue without the task).
extern Vdp_Common_Queue vdp_localmon_mesg_queue;
extern Vdp_Common_Queue vdp_localmon_sync_queue;

// State 0, the task (queues 1,000 and 100 bytes) and its 1-s timer.
int qel_TaskInit_LocalMonitor();
void* vdp_localmon_task(void* task);
// The task's handler of one Monitor_Msg.
void qel_TaskProcessEvent_LocalMonitor(uint8_t* message, int length);

// Posts a Monitor_Msg to task 116. Types 1, 6, 7, 10, 11 and 13 first drop
// one stale answer of that type (1 ms). Post failed: 1 for types 1, 6 and
// 13, else 255. Posted: types other than 1, 6, 11 and 13 give 255; those
// four give, from the control task, the answer within 4 s (0 accepted, 1
// refused or none), from another task 0 at once, and from a thread that is
// no task (or has no sync queue) 1.
int API_LocalMonitor_Common(uint8_t type, uint16_t address, uint8_t value, uint32_t ip);
// Answers the control task only (requester 10): {10, 111, type | 0x80, 0, result}.
void LocalMonitor_Business_Respones(uint8_t requester, uint8_t type, uint8_t result);

// The monitor timer's callback (timer thread, once a second while a monitor runs).
void LocalMonitor_Timer_Stop();
// elapsed := 0.
void API_MonitorTimeReset();

// 1 when fewer than 3 s lie between now and the last local monitor's end.
int judge_local_mon_block();
void local_mon_lasttime_update();
// Notes the time of the SIP monitor's end (and while it is alive).
void linphone_mon_lasttime_update();

// Bus cameras. Open: VideoClient_Request(address, 64, 30), 0 video on.
int Monitor_Camera_Open(uint16_t address);
uint8_t Monitor_Camera_Close(uint16_t address);
// 1 for 52 and any address outside 53..55; else 1 only when the door
// station answers its link check.
int Monitor_Camera_Link(uint16_t address);
// Bus commands 128, 129 and 141 to a door station 52..55 (nothing otherwise).
void Monitor_Camera_Talk(uint16_t address);
void Monitor_Camera_Unlock(uint16_t address);
void Monitor_Camera_Unlock2(uint16_t address);

int monitor_video_client_beoff();
// Group-object report from the bus (run on the group-object server's thread):
// the two bytes of a fish-eye report: type 15 with byte 1 (the reporting
// door station) as address.
int API_FishEye_PhoneMonitor_Process(const uint8_t* message);

// Called by the camera capture before it takes the camera: ends a SIP
// monitor viewer first (and waits 3 s when one was alive within 2 s).
void video_block_for_linphone_mon();

// Stubs of the remote video client's other faces: 0, or -1 for the local open.
int is_monitor_client_busy();
int monitor_client_montocall();
int Monitor_WqUnlockReq_Deal();
int Monitor_WqUnlock2Req_Deal();
int Monitor_WqTalkReq_Deal();
int open_monitor_client_local();
void get_monitor_server_link_info();
