// Stand-ins for the functions of gateway_bridge whose modules are not built
// yet: each reports its call as a hook and does nothing else. A module that
// lands removes its stand-ins from here.
#include "gateway_bridge/vdp_controller.h"
#include "gateway_bridge/vdp_net_manange.h"
#include "gateway_bridge/vdp_udp_manage.h"

#include "base/util/util_net.h"
#include "platform/hook.h"

#include <cstring>

int init_vdp_net_manage_task()
{
    hook_call("init_vdp_net_manage_task"); return 0;
}

int exit_vdp_net_manage_task()
{
    hook_call("exit_vdp_net_manage_task"); return 0;
}

// Sends the link check and waits for its answer as the network-management
// task will, so that a call's device check holds task 106 as it will; no
// gateway answers it until that task exists.
int API_net_manange_Udp_Link_Request(int task, int call_type, uint32_t peer_ip, int value, int device_id)
{
    hook_call("API_net_manange_Udp_Link_Request", "%d %d %08x %d %d", task, call_type, peer_ip, value, device_id);
    Bridge_Task* t = GetTaskAccordingMsgID(task);
    if (t == nullptr || t->udp == nullptr) return 1;
    uint8_t m[18] = {BRIDGE_TASK_NET_MANAGE, static_cast<uint8_t>(task), 100, 0};
    const uint32_t own = GetLocalIp();
    memcpy(m + 4, &peer_ip, 4);
    memcpy(m + 8, &own, 4);
    m[12] = static_cast<uint8_t>(device_id);
    m[13] = static_cast<uint8_t>(device_id >> 8);
    m[14] = static_cast<uint8_t>(value);
    m[15] = static_cast<uint8_t>(value >> 8);
    m[16] = static_cast<uint8_t>(call_type);
    for (int i = 0; i < 2; i++) {
        vdp_udp_manage_send_cmd(peer_ip, m, sizeof m);
        uint8_t reply[BRIDGE_MSG_MAX];
        int got = sizeof reply;
        if (WaitForBusinessACK(t->udp, 100, reply, &got, 4000) == 1)
            return got >= 18 && reply[17] == 1 ? 0 : 2;
    }
    return 1;
}
