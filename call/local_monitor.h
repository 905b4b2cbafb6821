// Monitor task (id 116).
#pragma once

#include "net/udp_cmd_msg.h"

#include <cstdint>

// The one monitor of the unit; changed on the monitor task's thread, its
// elapsed count also on the timer thread; read by other parts.
struct Mon_Run_Record {
    uint8_t state;       // 0 idle, 2 local, 3 watched by a remote unit, 4 phone-app monitor, 5 switching camera
    uint8_t talk;        // 1 while talk is on
    uint16_t address;    // the monitored source
    uint16_t elapsed;    // seconds
    uint8_t role;        // ID_164_MASTER_SLAVE_SET at a local start
    uint32_t peer;       // IPv4: the master, or the remote viewer
    uint16_t limit;      // seconds
};
extern Mon_Run_Record Mon_Run;

int qel_TaskInit_LocalMonitor();

enum Monitor_Msg_Type : uint8_t {
    MON_MSG_START = 1,
    MON_MSG_TALK = 2,
    MON_MSG_UNLOCK1 = 4,
    MON_MSG_UNLOCK2 = 5,
    MON_MSG_STOP = 6,            // by the user
    MON_MSG_TIME_LIMIT = 8,
    MON_MSG_FORCE_STOP = 9,
    MON_MSG_SWITCH = 11,
    MON_MSG_REMOTE_VIEW = 13,
    MON_MSG_PHONE_APP = 14,
    MON_MSG_FISH_EYE = 15,
};

// Posts a Monitor_Msg to task 116. Types 1, 6, 11 and 13 from the control
// task wait up to 4 s for the answer (0 accepted, 1 refused); see the module.
int API_LocalMonitor_Common(uint8_t type, uint16_t address, uint8_t value, uint32_t ip);
int monitor_video_client_beoff();
// The one remote video client: opened towards ip (0: the address of
// node_id) for a subscription kind (64 monitor, 32 an incoming IP call),
// a resource and a lease in seconds; the serving address and resource come
// back. 0 open, -1 already open, 1 the link request failed, 2 refused
// (busy), 3 the video client did not start.
int open_monitor_client_remote(uint32_t ip, uint16_t node_id, uint8_t kind, uint16_t resource, uint16_t lease,
                               uint32_t* out_ip, uint16_t* out_resource);
// Video client off, talk off, the client record cleared.
void close_monitor_client();
// Notes the time of the SIP monitor's end (the 3-s block between monitors).
void linphone_mon_lasttime_update();
// The serving side of the monitor-link request 0x1001 {52, kind, resource}.
int recv_ip_mon_link_req(const Udp_Cmd_Msg* request);
// The master's side of the IP monitor commands 0xE021..0xE027.
int ip_mon_command_process(const Udp_Cmd_Msg* message);

// Group-object reports from the bus (run on the group-object server's thread).
// The quad-split picture's four source addresses, sent on to a remote viewer.
void SendQswResIdToSlave(const uint8_t* ids);
// The two bytes of a fish-eye report; byte 1 is the reporting door station.
int API_FishEye_PhoneMonitor_Process(const uint8_t* message);

// Called by the camera capture before it takes the camera: ends a SIP
// monitor viewer first.
void video_block_for_linphone_mon();
