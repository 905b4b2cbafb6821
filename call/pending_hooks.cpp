// Stand-ins for the functions of this folder whose modules are not built
// yet: each reports its call as a hook and does nothing else. A module that
// lands removes its stand-ins from here.
#include "call/call_scene.h"
#include "platform/hook.h"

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
