// UDP link to the peer gateways on eth0 (port 25050).
#pragma once

// Starts the manage thread, which starts the receive and outgoing threads.
int init_vdp_udp_manage_task();
// Stops all three (signal handling).
int close_vdp_udp_manage_task();
