// Network-management task (id 100): the MCU's network requests (the address
// from the DIP switch, the network quality, the gateway list, a peer's
// online state, an address conflict), the same kinds of requests from peer
// gateways over UDP, the link check the call relay runs before relaying a
// call, and the network script kept in line with the parameters.
//
// Net_Manage_Msg: Bridge_Msg_Head messages; IPv4 addresses are 4 bytes in
// network order; a reply carries the command OR 0x80 and goes to the
// request's source task.
//
//   MCU -> 100                       100 -> MCU
//   0   [4] DIP number               0x80 (22) [4] 0 done, 1 failed, 2 disabled
//   1   quality                      0x81 (5)  [4] grade 0..3
//   101 list update                  0xE5 (9)  [4..7] own IPv4, [8] 1 started, 0 one runs
//   102 [5] first, [6] count         0xE6 (7 + 35 n) [3] as asked, [4] size, [5] first, [6] n, nodes
//   103 [4..7] peer                  0xE7 (9)  [4..7] peer, [8] 1 online, 0 not
//   104 [4..7] address               0xE8 (9)  [4..7] address, [8] 1 conflict, 0 none
//   notices from 100: 80 reset finished {100, 100, 80, 0, 1} (answered 0xD0);
//   103 online lamp {100, 100, 103, 0, peer that asked, 0} (answered 0xE7).
//
//   peer -> 100 (UDP)                100 -> peer
//   100 link check (18): [4..7] checked gateway, [8..11] requester, [12..13]
//       device id, [14..15] a second value (both little-endian), [16] call
//       type, [17] 0             -> 0xE4 (18): [0] requesting task, [4..7]
//       requester, [8..11] own IPv4, [12..13] the request's 14..15, [14..15]
//       its 12..13, [16] call type, [17] result of the device check
//   101 list update (9): [4..7] requester, [8] 1
//                                -> 0xE5 (42): [4..7] requester, [8..23] own
//                                   IPv4 text, [24..41] own MAC text
//   103 online check (9): [4..7] requester, [8] 0  -> 0xE7 (9): [4..7] own IPv4, [8] 1
//   104 address check (9): [4..7] address -> 0xE8 (9): [4..7] own IPv4, [8] 1,
//       when the address is the own one
//
// A peer's request that names a requester other than the datagram's sender
// is dropped (a reply goes only where the request came from), and a reply
// counts only from the peer asked.
#pragma once

#include "gateway_bridge/vdp_controller.h"

#include <cstdint>

constexpr uint8_t NET_MANAGE_DIP_SET = 0;
constexpr uint8_t NET_MANAGE_QUALITY = 1;
constexpr uint8_t NET_MANAGE_RESET_OK = 80;
constexpr uint8_t NET_MANAGE_LINK = 100;
constexpr uint8_t NET_MANAGE_LIST_UPDATE = 101;
constexpr uint8_t NET_MANAGE_LIST_READ = 102;
constexpr uint8_t NET_MANAGE_ONLINE = 103;
constexpr uint8_t NET_MANAGE_CONFLICT = 104;

constexpr int NET_MANAGE_DIP_REPLY_SIZE = 22;
constexpr int NET_MANAGE_LINK_SIZE = 18;
constexpr int NET_MANAGE_LIST_ANSWER_SIZE = 42;
constexpr int NET_MANAGE_CHECK_SIZE = 9;        // 103, 104 and their replies
constexpr int NET_MANAGE_PEER_WAIT_MS = 4000;   // each of the two waits for a peer
constexpr int NET_MANAGE_MCU_WAIT_MS = 5000;    // each of the two waits for the MCU

extern Bridge_Queue vdp_net_manange_uart_queue;
extern Bridge_Queue vdp_net_manange_udp_queue;
extern Bridge_Queue vdp_net_manange_inner_queue;

// Starts task 100. Its thread waits 30 ms, brings the script in line with
// parameter 20 (IoParaSetNetWork), tells the MCU the reset is over
// (ipg_reset_ok_notify), then runs the task loop. 0 or -1.
int init_vdp_net_manage_task();
// Stops it (signal handling): the thread ends after the wait it is in. 0.
int exit_vdp_net_manage_task();

// The rings' handlers, on task 100's thread (the fuzz target drives them).
void vdp_net_manange_uart_data_process(uint8_t* data, int length);
void vdp_net_manange_udp_data_process(uint8_t* data, int length);

// The reset notice to the MCU, up to twice, each time 5 s for 0xD0. 1 when
// answered, else 0.
int ipg_reset_ok_notify();
// The online lamp notice for the peer that asked, as the reset notice
// (0xE7 answers it). 1 or 0.
int ipg_online_lamp_notify(uint32_t peer);

// The link check to the peer for the requesting task: up to two times the
// 18-byte request and 4 s on that task's udp ring for the peer's 0xE4.
// 0 when the peer's result is 1, 2 for another result, 1 when no answer came.
int API_net_manange_Udp_Link_Request(int task, uint8_t call_type, uint32_t peer_ip, uint16_t value,
                                     uint16_t device_id);

// Present for the MCU's side; nothing calls them. The first four return 0.
int API_net_manange_Uart_Dip_Set_IP_Request();
int API_net_manange_Uart_IPG_List_Read_Request();
int API_net_manange_Uart_IPG_Repeat_Request();
int API_net_manange_Uart_Net_Test_Request();
// Queues a list update request on the own uart ring. 0 or -1.
int API_net_manange_Uart_IPG_List_Update_Request();
// Queues a 22-byte DIP request on the own inner ring and waits twice 5 s on
// the requester's inner ring for a reply that the inner handler never
// gives. The wait's result (-1).
int API_net_manange_Inner_Dip_Set_IP(int requester, int dip);
