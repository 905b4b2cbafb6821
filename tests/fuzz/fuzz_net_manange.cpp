// Task 100's handler of peer messages on arbitrary bytes (what a peer
// gateway may send over UDP), and the reading of ping's output. The task's
// rings are set up without its thread; the waits inside the handlers run at
// the fastest unit time, and no peer or MCU answers them.
#include "gateway_bridge/vdp_controller.h"
#include "gateway_bridge/vdp_net_manange.h"
#include "gateway_bridge/vdp_net_manange_ip_list.h"
#include "gateway_bridge/vdp_net_manange_process.h"
#include "gateway_bridge/vdp_udp_manage.h"

#include "base/util/util_net.h"
#include "platform/hook.h"
#include "platform/post_trace.h"
#include "platform/unit_root.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    if (freopen("/dev/null", "w", stdout) == nullptr) abort();
    hook_set_quiet(true);
    post_trace_set_quiet(true);
    setenv("UNIT_TIME_SCALE", "1000", 1);
    plat_set_root("/tmp/fuzz_net_manange-root");  // nothing is written there
    util_net_set_interface("eth0");
    Bridge_Task* t = &task_net_manange;
    if (init_vdp_common_queue(&vdp_net_manange_uart_queue, nullptr, nullptr, t) != 0 ||
        init_vdp_common_queue(&vdp_net_manange_udp_queue, nullptr, nullptr, t) != 0 ||
        init_vdp_common_queue(&vdp_net_manange_inner_queue, nullptr, nullptr, t) != 0 ||
        vdp_task_setup(t, BRIDGE_TASK_NET_MANAGE, &vdp_net_manange_inner_queue, &vdp_net_manange_uart_queue,
                       &vdp_net_manange_udp_queue, "fuzz.c") != 0)
        abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > BRIDGE_UDP_PAYLOAD_MAX) size = BRIDGE_UDP_PAYLOAD_MAX;
    uint8_t message[BRIDGE_MSG_MAX];
    memcpy(message, data, size);
    // An update may run, so that answers are taken too.
    if (size > 0 && data[0] == 0xff) ipg_list_start_update(100, 0, "192.168.0.1", "02:00:00:00:00:01");
    vdp_net_manange_udp_data_process(message, static_cast<int>(size));
    if (ipg_list.count > IPG_LIST_NODES) abort();
    for (Bridge_Queue* q : {&vdp_net_manange_uart_queue, &vdp_net_manange_udp_queue, &vdp_net_manange_inner_queue})
        while (pop_vdp_common_queue(q, 1) != 0) {
        }

    const int grade = NetworkQualityGrade(std::string_view(reinterpret_cast<const char*>(data), size));
    if (grade < 0 || grade > 3) abort();
    std::string text(reinterpret_cast<const char*>(data), size);
    for (int kind = 0; kind < 4; kind++) AssertParam(kind, text.c_str());
    uint32_t ip = 0;
    char unpadded[NET_IP_STR_SIZE];
    if (net_manange_parse_ip(text.c_str(), &ip, unpadded) && (strlen(unpadded) > 15 || AssertParam(1, unpadded) != 1))
        abort();
    return 0;
}
