// indoor_app: brings the whole unit up in one fixed order, then parks the
// main thread on the board-input thread for the life of the process.
#include "app/call_test_input.h"
#include "base/supervise/debug_sbu.h"
#include "base/bus/go_server.h"
#include "base/mcu/hal_input.h"
#include "base/supervise/health.h"
#include "base/store/io_server.h"
#include "base/mcu/mcu_uart.h"
#include "base/bus/stack_ai.h"
#include "base/hw/sundry.h"
#include "base/runtime/task_control.h"
#include "net/resource/udp_io_server.h"
#include "call/call_server.h"
#include "call/linphone_if.h"
#include "call/local_monitor.h"
#include "media/video/video_cs.h"
#include "net/registry/device_search.h"
#include "net/udp/g9_ipc.h"
#include "net/proxy/media_trans.h"
#include "net/upgrade/ota_client_ifc.h"
#include "net/time/sntp_client.h"
#include "net/wifi/wifi.h"
#include "platform/plat_time.h"
#include "platform/unit_root.h"
#include "ui/page_framework.h"
#include "ui/video_menu.h"

#include <csignal>
#include <cstdio>

namespace {

// The start-up, in order: one row a module (a new module is one row here).
struct Start_Row {
    const char* name;
    void (*init)();
};

constexpr Start_Row kStartRows[] = {
    {"resources", [] { GlobalResourceInit(); }},
    {"mcu_uart", [] { Init_vdp_uart(); }},
    {"timers", [] { init_all_timer(); }},
    {"io_server", [] { qel_TaskInit_io_server(); }},
    {"video_cs", [] { init_video_cs_service(); }},
    {"sundry", [] { qel_TaskInit_sundry(); }},
    {"video_menu", [] { qel_TaskInit_video_menu(); }},
    {"debug_sbu", [] { qel_TaskInit_debug_sbu(); }},
    {"go_server", [] { qel_TaskInit_go_server(); }},
    {"stack_ai", [] { qel_TaskInit_StackAI(); }},
    {"g9_ipc", [] { init_g9_ipc_instance(); }},
    {"udp_io_server", [] { init_udp_io_server_instance(); }},
    {"device_update", [] { init_device_update_instance(); }},
    {"call_server", [] { init_vdp_callserver_task(); }},
#ifndef UNIT_BOARD
    {"call_test_input", [] { init_call_test_input(); }},  // the call page's buttons from the simulator
#endif
    {"local_monitor", [] { qel_TaskInit_LocalMonitor(); }},
    {"sntp_client", [] { init_sntp_client(); }},
    {"linphone_if", [] { init_linphone_if_service(); }},
    {"survey", [] { qel_TaskInit_survey(); }},
    {"wifi", [] { qel_TaskInit_WiFi(); }},
    {"settle", [] { plat_sleep_ms(5000); }},  // the tasks settle before the board input starts
    {"hal_input", [] { qel_TaskInit_Hal(); }},
    {"mcu_heartbeat", [] { Stm8HeartBeatServiceInit(); }},
    {"ota_client_ifc", [] { qel_TaskInit_Ota_client_ifc(); }},
    {"media_trans", [] { qel_TaskInit_QelMediaTrans(); }},
};

}  // namespace

int main()
{
    plat_root_init();
    // Line-buffered output: the log is read live on the console and by tests.
    setvbuf(stdout, nullptr, _IOLBF, 0);

    // Only the timer thread takes SIGALRM; every later thread inherits this mask.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGALRM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);

    for (const Start_Row& row : kStartRows) row.init();
    qel_Task_Hal_Join();
    return 0;
}
