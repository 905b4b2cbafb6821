// Network-management task (id 100): the MCU's and the peers' network
// requests, the gateway list and the network script.
#pragma once

// Starts task 100.
int init_vdp_net_manage_task();
// Stops it (signal handling).
int exit_vdp_net_manage_task();

#include <cstdint>

// The link check of a call's device check (task 106, on its own thread):
// sends the 18-byte request 100 {100, task, 100, 0, peer IPv4, own IPv4,
// device id, value, call type, 0} to peer_ip and waits, up to two times 4 s,
// on the udp ring of task for 0xE4. 0 when the peer's result is 1, 2 for
// another result, 1 when no answer came.
int API_net_manange_Udp_Link_Request(int task, int call_type, uint32_t peer_ip, int value, int device_id);
