// Placeholder task 107: three rings whose handlers do nothing.
#include "gateway_bridge/vdp_default_manange.h"

#include "gateway_bridge/bridge_trace.h"

// Keeps task 107 addressable while its handlers ignore whatever reaches them. Start-up prepares
// the three rings with their handlers, ties them to task_default_manage and only then starts the
// thread; the exit function stops that same thread.
Bridge_Queue vdp_default_manange_uart_queue;
Bridge_Queue vdp_default_manange_udp_queue;
Bridge_Queue vdp_default_manange_inner_queue;

namespace {

void vdp_default_manange_uart_data_process(uint8_t*, int) {}
void vdp_default_manange_udp_data_process(uint8_t*, int) {}
void vdp_default_manange_inner_data_process(uint8_t*, int) {}

}  // namespace

int init_vdp_default_manage_task()
{
    Bridge_Task* t = &task_default_manage;
    // The chain stops at the first ring that fails, so the later rings are then not set up and no
    // thread is started.
    if (init_vdp_common_queue(&vdp_default_manange_uart_queue, nullptr, vdp_default_manange_uart_data_process, t) !=
            0 ||
        init_vdp_common_queue(&vdp_default_manange_udp_queue, nullptr, vdp_default_manange_udp_data_process, t) !=
            0 ||
        init_vdp_common_queue(&vdp_default_manange_inner_queue, nullptr, vdp_default_manange_inner_data_process,
                              t) != 0)
        return -1;
    // The inner ring comes first in this call, ahead of uart and udp, unlike the order of the
    // set-up above. Swapping the arguments would still compile, because all three have the same
    // type.
    if (vdp_task_setup(t, BRIDGE_TASK_DEFAULT, &vdp_default_manange_inner_queue, &vdp_default_manange_uart_queue,
                       &vdp_default_manange_udp_queue, "vdp_default_manange.c") != 0)
        return -1;
    if (vdp_task_start_thread(t) != 0) return -1;
    bridge_say("[D]-[vdp_default_manange.c]-[%04d]-vdp_net_manange_task starting............\n", __LINE__);
    return 0;
}

int exit_vdp_default_manage_task() { return vdp_task_stop_thread(&task_default_manage); }
