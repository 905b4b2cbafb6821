// Stand-ins for the functions of this folder whose modules are not built
// yet: each reports its call as a hook and does nothing else. A module that
// lands removes its stand-ins from here.
#include "call/linphone_if.h"
#include "call/local_monitor.h"
#include "call/unicast_call.h"

#include "call/call_scene.h"
#include "platform/hook.h"

#include <arpa/inet.h>
#include <atomic>

void SendQswResIdToSlave(const uint8_t* ids)
{
    char hex[16];
    hook_call("SendQswResIdToSlave", "%s", hook_hex(hex, sizeof hex, ids, 4));
}


namespace {

void scene_hook(const char* name, const Call_Server_Msg* m)
{
    const uint8_t* si = m->source.ip;
    const uint8_t* ti = m->target_addr.ip;
    hook_call(name,
              "type=%d call_type=%d sender=%d src=%d/%d dst=%d/%d src_at=%u@%u.%u.%u.%u dst_at=%u@%u.%u.%u.%u",
              m->type, m->call_type, m->sender, m->source.dev_class, m->source.number, m->target_addr.dev_class,
              m->target_addr.number, Global_Addr_Node(m->source), si[0], si[1], si[2], si[3],
              Global_Addr_Node(m->target_addr), ti[0], ti[1], ti[2], ti[3]);
}

}  // namespace

void KwCallScene7_Wait_Process(const Call_Server_Msg* m) { scene_hook("KwCallScene7_Wait_Process", m); }
void KwCallScene7_Invite_Process(const Call_Server_Msg* m) { scene_hook("KwCallScene7_Invite_Process", m); }
void KwCallScene7_Ring_Process(const Call_Server_Msg* m) { scene_hook("KwCallScene7_Ring_Process", m); }
void KwCallScene7_Ack_Process(const Call_Server_Msg* m) { scene_hook("KwCallScene7_Ack_Process", m); }
void KwCallScene7_SourceBye_Process(const Call_Server_Msg* m) { scene_hook("KwCallScene7_SourceBye_Process", m); }
void KwCallScene7_TargetBye_Process(const Call_Server_Msg* m) { scene_hook("KwCallScene7_TargetBye_Process", m); }
void KwCallScene7_Transfer_Process(const Call_Server_Msg* m) { scene_hook("KwCallScene7_Transfer_Process", m); }

namespace {

void udp_hook(const char* name, const Udp_Cmd_Msg* m)
{
    char text[160];
    hook_call(name, "%s", udp_cmd_msg_describe(*m, text, sizeof text));
}

}  // namespace

int recv_ip_mon_link_req(const Udp_Cmd_Msg* request)
{
    udp_hook("recv_ip_mon_link_req", request);
    return 0;
}

int ip_mon_command_process(const Udp_Cmd_Msg* message)
{
    udp_hook("ip_mon_command_process", message);
    return 0;
}

int open_monitor_client_remote(uint32_t ip, uint16_t node_id, uint8_t kind, uint16_t resource, uint16_t lease,
                               uint32_t* out_ip, uint16_t* out_resource)
{
    hook_call("open_monitor_client_remote", "ip=0x%08x node=%u kind=%u resource=%u lease=%u", ntohl(ip), node_id,
              kind, resource, lease);
    if (out_ip != nullptr) *out_ip = 0;
    if (out_resource != nullptr) *out_resource = 0;
    return 3;
}

void close_monitor_client() { hook_call("close_monitor_client"); }

// An IP slave's monitor through its master: not linked, not opened.
int Monitor_Camera_Link_Remote(uint32_t master, uint16_t address)
{
    hook_call("Monitor_Camera_Link_Remote", "master=0x%08x address=%u", ntohl(master), address);
    return 0;
}
int Monitor_Camera_Open_Remote(uint32_t master, uint16_t address)
{
    hook_call("Monitor_Camera_Open_Remote", "master=0x%08x address=%u", ntohl(master), address);
    return 1;
}
int Monitor_NextCamera_Open_Remote(uint32_t master, uint16_t address)
{
    hook_call("Monitor_NextCamera_Open_Remote", "master=0x%08x address=%u", ntohl(master), address);
    return 1;
}
void Monitor_Camera_Close_Remote(uint32_t master, uint16_t address)
{
    hook_call("Monitor_Camera_Close_Remote", "master=0x%08x address=%u", ntohl(master), address);
}
void Monitor_Camera_Talk_Remote(uint32_t master, uint16_t address)
{
    hook_call("Monitor_Camera_Talk_Remote", "master=0x%08x address=%u", ntohl(master), address);
}
void Monitor_Camera_Unlock_Remote(uint32_t master, uint16_t address)
{
    hook_call("Monitor_Camera_Unlock_Remote", "master=0x%08x address=%u", ntohl(master), address);
}
void Monitor_Camera_Unlock2_Remote(uint32_t master, uint16_t address)
{
    hook_call("Monitor_Camera_Unlock2_Remote", "master=0x%08x address=%u", ntohl(master), address);
}

