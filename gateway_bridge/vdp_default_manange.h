// Placeholder task 107: three rings whose handlers do nothing, served by a
// thread of its own.
#pragma once

#include "gateway_bridge/vdp_controller.h"

extern Bridge_Queue vdp_default_manange_uart_queue;
extern Bridge_Queue vdp_default_manange_udp_queue;
extern Bridge_Queue vdp_default_manange_inner_queue;

// Sets up task 107 and starts its thread. 0, or -1 (the run flag then 0).
int init_vdp_default_manage_task();
// Stops the thread. 0 or -1.
int exit_vdp_default_manage_task();
