// gateway_bridge: the program of the bus system's IP-gateway device. It
// relays messages between its bus microcontroller and peer gateways.
#include "gateway_bridge/bridge_trace.h"
#include "gateway_bridge/vdp_IoServer.h"
#include "gateway_bridge/vdp_call_survey.h"
#include "gateway_bridge/vdp_controller.h"
#include "gateway_bridge/vdp_default_manange.h"
#include "gateway_bridge/vdp_linphonec_if.h"
#include "gateway_bridge/vdp_logfile.h"
#include "gateway_bridge/vdp_namelist_manange.h"
#include "gateway_bridge/vdp_net_manange.h"
#include "gateway_bridge/vdp_udp_manage.h"
#include "gateway_bridge/vdp_uart.h"

#include "base/util/util_net.h"
#include "platform/unit_root.h"

#include <csignal>
#include <cstring>
#include <mutex>
#include <pthread.h>

namespace {

// Held through start-up: a signal that comes meanwhile closes the links once
// they are up, never while they are being started.
std::mutex startup_lock;
sigset_t close_signals;

// SIGTERM and SIGINT: the links and two tasks stop; the controller and the
// other tasks go on, and so does the process.
void close_all_task(int signo)
{
    bridge_say("close_all_task: signal %d\n", signo);
    close_vdp_linphonec_if();
    close_vdp_uart();
    close_vdp_udp_manage_task();
    exit_vdp_net_manage_task();
    exit_vdp_logfile_task();
    bridge_say("close_all_task: links stopped, the tasks go on\n");
}

// Signals are taken here, on a thread of their own, so the closing runs in
// normal thread context (it joins threads and takes locks).
void* signal_thread(void*)
{
    for (;;) {
        int signo = 0;
        if (sigwait(&close_signals, &signo) != 0) continue;
        std::lock_guard<std::mutex> g(startup_lock);
        close_all_task(signo);
    }
    return nullptr;
}

}  // namespace

int main()
{
    plat_root_init();
    util_net_set_interface("eth0");

    // 1. SIGTERM and SIGINT go to the signal thread alone: block them before
    // any thread exists, so every thread inherits the mask.
    sigemptyset(&close_signals);
    sigaddset(&close_signals, SIGTERM);
    sigaddset(&close_signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &close_signals, nullptr);
    {
        std::lock_guard<std::mutex> g(startup_lock);
        pthread_t th;
        int e = pthread_create(&th, nullptr, signal_thread, nullptr);
        if (e != 0) bridge_say("gateway_bridge: no signal thread: %s\n", strerror(e));
        else pthread_detach(th);

        // 2. The business log's line count.
        InitialLogFileLines();
        // 3. Parameters, call relay, name lists.
        init_vdp_io_server_task();
        init_vdp_call_survey_task();
        init_vdp_namelist_manage_task();
        // 4. The controller.
        if (init_vdp_controller_task() != 0) {
            bridge_say("gateway_bridge: controller set-up failed\n");
            return 1;
        }
        // 5. The links and the remaining tasks.
        Init_vdp_uart();
        init_vdp_udp_manage_task();
        init_vdp_default_manage_task();
        init_vdp_net_manage_task();
        init_vdp_logfile_task();
    }
    // 6. The controller loop, for ever.
    vdp_controller_task();
    return 0;
}
