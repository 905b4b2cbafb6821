// Stand-ins for the functions of this folder whose modules are not built
// yet: each reports its call as a hook and does nothing else. A module that
// lands removes its stand-ins from here.
#include "call/call_record.h"
#include "call/linphone_if.h"
#include "call/local_monitor.h"

#include "call/call_leg.h"
#include "call/call_scene.h"
#include "platform/hook.h"

Mon_Run_Record Mon_Run{};

int qel_TaskInit_LocalMonitor()
{
    hook_call("qel_TaskInit_LocalMonitor"); return 0;
}

int init_linphone_if_service()
{
    hook_call("init_linphone_if_service"); return 0;
}

int init_vdp_wqbecalled_task()
{
    hook_call("init_vdp_wqbecalled_task");
    return 0;
}

int init_vdp_wqcaller_task()
{
    hook_call("init_vdp_wqcaller_task");
    return 0;
}

int init_vdp_ipbecalled_task()
{
    hook_call("init_vdp_ipbecalled_task");
    return 0;
}

int init_vdp_ipcaller_task()
{
    hook_call("init_vdp_ipcaller_task");
    return 0;
}

namespace {

void scene_hook(const char* name, const Call_Server_Msg* m)
{
    hook_call(name, "type=%d call_type=%d sender=%d src=%d/%d dst=%d/%d", m->type, m->call_type, m->sender,
              m->source.dev_class, m->source.number, m->target_addr.dev_class, m->target_addr.number);
}

}  // namespace

void KwCallScene1_Wait_Process(const Call_Server_Msg* m) { scene_hook("KwCallScene1_Wait_Process", m); }
void KwCallScene1_Invite_Process(const Call_Server_Msg* m) { scene_hook("KwCallScene1_Invite_Process", m); }
void KwCallScene1_Ring_Process(const Call_Server_Msg* m) { scene_hook("KwCallScene1_Ring_Process", m); }
void KwCallScene1_Ack_Process(const Call_Server_Msg* m) { scene_hook("KwCallScene1_Ack_Process", m); }
void KwCallScene1_SourceBye_Process(const Call_Server_Msg* m) { scene_hook("KwCallScene1_SourceBye_Process", m); }
void KwCallScene1_TargetBye_Process(const Call_Server_Msg* m) { scene_hook("KwCallScene1_TargetBye_Process", m); }
void KwCallScene1_Transfer_Process(const Call_Server_Msg* m) { scene_hook("KwCallScene1_Transfer_Process", m); }
void KwCallScene2_Wait_Process(const Call_Server_Msg* m) { scene_hook("KwCallScene2_Wait_Process", m); }
void KwCallScene2_Invite_Process(const Call_Server_Msg* m) { scene_hook("KwCallScene2_Invite_Process", m); }
void KwCallScene2_Ring_Process(const Call_Server_Msg* m) { scene_hook("KwCallScene2_Ring_Process", m); }
void KwCallScene2_Ack_Process(const Call_Server_Msg* m) { scene_hook("KwCallScene2_Ack_Process", m); }
void KwCallScene2_SourceBye_Process(const Call_Server_Msg* m) { scene_hook("KwCallScene2_SourceBye_Process", m); }
void KwCallScene2_TargetBye_Process(const Call_Server_Msg* m) { scene_hook("KwCallScene2_TargetBye_Process", m); }
void KwCallScene2_Transfer_Process(const Call_Server_Msg* m) { scene_hook("KwCallScene2_Transfer_Process", m); }
void KwCallScene3_Wait_Process(const Call_Server_Msg* m) { scene_hook("KwCallScene3_Wait_Process", m); }
void KwCallScene3_Invite_Process(const Call_Server_Msg* m) { scene_hook("KwCallScene3_Invite_Process", m); }
void KwCallScene3_Ring_Process(const Call_Server_Msg* m) { scene_hook("KwCallScene3_Ring_Process", m); }
void KwCallScene3_Ack_Process(const Call_Server_Msg* m) { scene_hook("KwCallScene3_Ack_Process", m); }
void KwCallScene3_SourceBye_Process(const Call_Server_Msg* m) { scene_hook("KwCallScene3_SourceBye_Process", m); }
void KwCallScene3_TargetBye_Process(const Call_Server_Msg* m) { scene_hook("KwCallScene3_TargetBye_Process", m); }
void KwCallScene3_Transfer_Process(const Call_Server_Msg* m) { scene_hook("KwCallScene3_Transfer_Process", m); }
void KwCallScene4_Wait_Process(const Call_Server_Msg* m) { scene_hook("KwCallScene4_Wait_Process", m); }
void KwCallScene4_Invite_Process(const Call_Server_Msg* m) { scene_hook("KwCallScene4_Invite_Process", m); }
void KwCallScene4_Ring_Process(const Call_Server_Msg* m) { scene_hook("KwCallScene4_Ring_Process", m); }
void KwCallScene4_Ack_Process(const Call_Server_Msg* m) { scene_hook("KwCallScene4_Ack_Process", m); }
void KwCallScene4_SourceBye_Process(const Call_Server_Msg* m) { scene_hook("KwCallScene4_SourceBye_Process", m); }
void KwCallScene4_TargetBye_Process(const Call_Server_Msg* m) { scene_hook("KwCallScene4_TargetBye_Process", m); }
void KwCallScene4_Transfer_Process(const Call_Server_Msg* m) { scene_hook("KwCallScene4_Transfer_Process", m); }
void KwCallScene5_Wait_Process(const Call_Server_Msg* m) { scene_hook("KwCallScene5_Wait_Process", m); }
void KwCallScene5_Invite_Process(const Call_Server_Msg* m) { scene_hook("KwCallScene5_Invite_Process", m); }
void KwCallScene5_Ring_Process(const Call_Server_Msg* m) { scene_hook("KwCallScene5_Ring_Process", m); }
void KwCallScene5_Ack_Process(const Call_Server_Msg* m) { scene_hook("KwCallScene5_Ack_Process", m); }
void KwCallScene5_SourceBye_Process(const Call_Server_Msg* m) { scene_hook("KwCallScene5_SourceBye_Process", m); }
void KwCallScene5_TargetBye_Process(const Call_Server_Msg* m) { scene_hook("KwCallScene5_TargetBye_Process", m); }
void KwCallScene5_Transfer_Process(const Call_Server_Msg* m) { scene_hook("KwCallScene5_Transfer_Process", m); }
void KwCallScene6_Wait_Process(const Call_Server_Msg* m) { scene_hook("KwCallScene6_Wait_Process", m); }
void KwCallScene6_Invite_Process(const Call_Server_Msg* m) { scene_hook("KwCallScene6_Invite_Process", m); }
void KwCallScene6_Ring_Process(const Call_Server_Msg* m) { scene_hook("KwCallScene6_Ring_Process", m); }
void KwCallScene6_Ack_Process(const Call_Server_Msg* m) { scene_hook("KwCallScene6_Ack_Process", m); }
void KwCallScene6_SourceBye_Process(const Call_Server_Msg* m) { scene_hook("KwCallScene6_SourceBye_Process", m); }
void KwCallScene6_TargetBye_Process(const Call_Server_Msg* m) { scene_hook("KwCallScene6_TargetBye_Process", m); }
void KwCallScene6_Transfer_Process(const Call_Server_Msg* m) { scene_hook("KwCallScene6_Transfer_Process", m); }
void KwCallScene7_Wait_Process(const Call_Server_Msg* m) { scene_hook("KwCallScene7_Wait_Process", m); }
void KwCallScene7_Invite_Process(const Call_Server_Msg* m) { scene_hook("KwCallScene7_Invite_Process", m); }
void KwCallScene7_Ring_Process(const Call_Server_Msg* m) { scene_hook("KwCallScene7_Ring_Process", m); }
void KwCallScene7_Ack_Process(const Call_Server_Msg* m) { scene_hook("KwCallScene7_Ack_Process", m); }
void KwCallScene7_SourceBye_Process(const Call_Server_Msg* m) { scene_hook("KwCallScene7_SourceBye_Process", m); }
void KwCallScene7_TargetBye_Process(const Call_Server_Msg* m) { scene_hook("KwCallScene7_TargetBye_Process", m); }
void KwCallScene7_Transfer_Process(const Call_Server_Msg* m) { scene_hook("KwCallScene7_Transfer_Process", m); }
void KwCallScene8_Wait_Process(const Call_Server_Msg* m) { scene_hook("KwCallScene8_Wait_Process", m); }
void KwCallScene8_Invite_Process(const Call_Server_Msg* m) { scene_hook("KwCallScene8_Invite_Process", m); }
void KwCallScene8_Ring_Process(const Call_Server_Msg* m) { scene_hook("KwCallScene8_Ring_Process", m); }
void KwCallScene8_Ack_Process(const Call_Server_Msg* m) { scene_hook("KwCallScene8_Ack_Process", m); }
void KwCallScene8_SourceBye_Process(const Call_Server_Msg* m) { scene_hook("KwCallScene8_SourceBye_Process", m); }
void KwCallScene8_TargetBye_Process(const Call_Server_Msg* m) { scene_hook("KwCallScene8_TargetBye_Process", m); }
void KwCallScene8_Transfer_Process(const Call_Server_Msg* m) { scene_hook("KwCallScene8_Transfer_Process", m); }
void KwCallScene9_Wait_Process(const Call_Server_Msg* m) { scene_hook("KwCallScene9_Wait_Process", m); }
void KwCallScene9_Invite_Process(const Call_Server_Msg* m) { scene_hook("KwCallScene9_Invite_Process", m); }
void KwCallScene9_Ring_Process(const Call_Server_Msg* m) { scene_hook("KwCallScene9_Ring_Process", m); }
void KwCallScene9_Ack_Process(const Call_Server_Msg* m) { scene_hook("KwCallScene9_Ack_Process", m); }
void KwCallScene9_SourceBye_Process(const Call_Server_Msg* m) { scene_hook("KwCallScene9_SourceBye_Process", m); }
void KwCallScene9_TargetBye_Process(const Call_Server_Msg* m) { scene_hook("KwCallScene9_TargetBye_Process", m); }
void KwCallScene9_Transfer_Process(const Call_Server_Msg* m) { scene_hook("KwCallScene9_Transfer_Process", m); }

int api_load_call_record()
{
    hook_call("api_load_call_record"); return 0;
}
