// Network-management task (id 100): the MCU's and the peers' network
// requests, the gateway list and the network script.
#pragma once

// Starts task 100.
int init_vdp_net_manage_task();
// Stops it (signal handling).
int exit_vdp_net_manage_task();
