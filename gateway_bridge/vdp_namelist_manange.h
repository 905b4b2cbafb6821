// Name-list task (id 108): resolves a call target name to the peer gateway's
// IPv4 address and the device id behind it (vdp_namelist_manange_process.h),
// for requesters that ask with an inner request and wait on their own inner
// ring.
//
// Bridge_Namelist_Msg (42 bytes, on the inner rings): [0] 108 (reply: the
// requester); [1] the requester (reply: 108); [2] 1 (reply 0x81); [3..14]
// not used; [15..36] the name, a zero-terminated text (21 characters at
// most); the reply adds [37] the device id and [38..41] the IPv4 address in
// network order (0: not resolved).
#pragma once

#include "gateway_bridge/vdp_controller.h"

#include <cstdint>

constexpr int BRIDGE_NAMELIST_MSG_SIZE = 42;
constexpr int BRIDGE_NAMELIST_NAME = 15;
constexpr int BRIDGE_NAMELIST_NAME_SIZE = 22;   // 21 characters and the zero
constexpr int BRIDGE_NAMELIST_DEVID = 37;
constexpr int BRIDGE_NAMELIST_IP = 38;
constexpr uint8_t BRIDGE_NAMELIST_GET = 1;
constexpr int BRIDGE_NAMELIST_WAIT_MS = 5000;

extern Bridge_Queue vdp_namelist_manange_uart_queue;
extern Bridge_Queue vdp_namelist_manange_udp_queue;
extern Bridge_Queue vdp_namelist_manange_inner_queue;

// Starts task 108 (it keeps running after SIGTERM or SIGINT). 0 or -1.
int init_vdp_namelist_manage_task();
// Stops it (nothing in the program calls it). 0 or -1.
int exit_vdp_namelist_manage_task();

// The inner ring's handler: answers command 1 with the lookup of the name;
// other commands and short messages get no answer.
void vdp_namelist_manange_inner_data_process(uint8_t* data, int length);
// The reply {requester, 108, 0x81, ..., device id, address} on the
// requester's inner ring. 0, or -1 when that task has none or refused it.
int API_inner_Get_ip_devid_from_name_Reply(int requester, uint8_t* message);
// Asks task 108 for name (its first 21 characters) from the task requester:
// up to two tries, each a request and a wait of 5 s on the requester's
// inner ring for 0x81. On an answer *ip (network order) and *device_id are
// set. 1 answered; 0 at once when the requester is not a task with an inner
// ring; -1 without an answer.
int API_inner_Get_ip_devid_from_name_Request(int requester, const char* name, uint32_t* ip, uint8_t* device_id);
