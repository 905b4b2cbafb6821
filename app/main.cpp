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

    GlobalResourceInit();
    Init_vdp_uart();
    init_all_timer();
    qel_TaskInit_io_server();
    init_video_cs_service();
    qel_TaskInit_sundry();
    qel_TaskInit_video_menu();
    qel_TaskInit_debug_sbu();
    qel_TaskInit_go_server();
    qel_TaskInit_StackAI();
    init_g9_ipc_instance();
    init_udp_io_server_instance();
    init_device_update_instance();
    init_vdp_callserver_task();
#ifndef UNIT_BOARD
    init_call_test_input();  // the call page's buttons from the simulator
#endif
    qel_TaskInit_LocalMonitor();
    init_sntp_client();
    init_linphone_if_service();
    qel_TaskInit_survey();
    qel_TaskInit_WiFi();
    plat_sleep_ms(5000);
    qel_TaskInit_Hal();
    Stm8HeartBeatServiceInit();
    qel_TaskInit_Ota_client_ifc();
    qel_TaskInit_QelMediaTrans();
    qel_Task_Hal_Join();
    return 0;
}
