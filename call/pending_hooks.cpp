// Stand-ins for the functions of this folder whose modules are not built
// yet: each reports its call as a hook and does nothing else. A module that
// lands removes its stand-ins from here.
#include "call/linphone_if.h"
#include "call/local_monitor.h"
#include "call/unicast_call.h"

#include "call/call_leg_callbacks.h"
#include "call/sip_divert.h"
#include "call/call_scene.h"
#include "platform/hook.h"

#include <arpa/inet.h>
#include <atomic>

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

void leg_row_hook(const char* name, const Call_Server_Msg* m)
{
    hook_call(name, "input=%d sub=%d call_type=%d src=%d/%d dst=%d/%d", m->type, m->sub_type, m->call_type,
              m->source.dev_class, m->source.number, m->target_addr.dev_class, m->target_addr.number);
}

}  // namespace

void Divert_Stat_Init() { hook_call("Divert_Stat_Init"); }
int32_t divert_log_index = 0;
void Set_Divert_Video_Flag() { hook_call("Set_Divert_Video_Flag"); }
void recv_one_sip_rsp() { hook_call("recv_one_sip_rsp"); }

void Callback_Caller_ToInvite_Transfer(const Call_Server_Msg* m) { leg_row_hook("Callback_Caller_ToInvite_Transfer", m); }
void Callback_Caller_ToInvite_TransferTest(const Call_Server_Msg* m) { leg_row_hook("Callback_Caller_ToInvite_TransferTest", m); }
void Callback_Caller_ToInvite_TransferWithLocal(const Call_Server_Msg* m) { leg_row_hook("Callback_Caller_ToInvite_TransferWithLocal", m); }
void Callback_Caller_ToRinging_Transfer(const Call_Server_Msg* m) { leg_row_hook("Callback_Caller_ToRinging_Transfer", m); }
void Callback_Caller_ToRinging_TransferTest(const Call_Server_Msg* m) { leg_row_hook("Callback_Caller_ToRinging_TransferTest", m); }
void Callback_Caller_ToRinging_TransferWithLocal(const Call_Server_Msg* m) { leg_row_hook("Callback_Caller_ToRinging_TransferWithLocal", m); }
void Callback_Caller_ToAck_Transfer(const Call_Server_Msg* m) { leg_row_hook("Callback_Caller_ToAck_Transfer", m); }
void Callback_Caller_ToAck_TransferTest(const Call_Server_Msg* m) { leg_row_hook("Callback_Caller_ToAck_TransferTest", m); }
void Callback_Caller_ToAck_TransferWithLocal(const Call_Server_Msg* m) { leg_row_hook("Callback_Caller_ToAck_TransferWithLocal", m); }
void Callback_Caller_ToBye_Transfer(const Call_Server_Msg* m) { leg_row_hook("Callback_Caller_ToBye_Transfer", m); }
void Callback_Caller_ToBye_TransferTest(const Call_Server_Msg* m) { leg_row_hook("Callback_Caller_ToBye_TransferTest", m); }
void Callback_Caller_ToBye_TransferWithLocal(const Call_Server_Msg* m) { leg_row_hook("Callback_Caller_ToBye_TransferWithLocal", m); }
void Callback_Caller_ToWaiting_Transfer(const Call_Server_Msg* m) { leg_row_hook("Callback_Caller_ToWaiting_Transfer", m); }
void Callback_Caller_ToWaiting_TransferTest(const Call_Server_Msg* m) { leg_row_hook("Callback_Caller_ToWaiting_TransferTest", m); }
void Callback_Caller_ToWaiting_TransferWithLocal(const Call_Server_Msg* m) { leg_row_hook("Callback_Caller_ToWaiting_TransferWithLocal", m); }
void Callback_Caller_ToUnlock_Transfer(const Call_Server_Msg* m) { leg_row_hook("Callback_Caller_ToUnlock_Transfer", m); }
void Callback_Caller_ToUnlock_TransferTest(const Call_Server_Msg* m) { leg_row_hook("Callback_Caller_ToUnlock_TransferTest", m); }
void Callback_Caller_ToUnlock_TransferWithLocal(const Call_Server_Msg* m) { leg_row_hook("Callback_Caller_ToUnlock_TransferWithLocal", m); }
void Callback_Caller_ToError_Transfer(const Call_Server_Msg* m) { leg_row_hook("Callback_Caller_ToError_Transfer", m); }
void Callback_Caller_ToError_TransferTest(const Call_Server_Msg* m) { leg_row_hook("Callback_Caller_ToError_TransferTest", m); }
void Callback_Caller_ToError_TransferWithLocal(const Call_Server_Msg* m) { leg_row_hook("Callback_Caller_ToError_TransferWithLocal", m); }
void Callback_Caller_ToTimeout_Transfer(const Call_Server_Msg* m) { leg_row_hook("Callback_Caller_ToTimeout_Transfer", m); }
void Callback_Caller_ToTimeout_TransferTest(const Call_Server_Msg* m) { leg_row_hook("Callback_Caller_ToTimeout_TransferTest", m); }
void Callback_Caller_ToTimeout_TransferWithLocal(const Call_Server_Msg* m) { leg_row_hook("Callback_Caller_ToTimeout_TransferWithLocal", m); }
void Callback_Caller_ToForceClose_Transfer(const Call_Server_Msg* m) { leg_row_hook("Callback_Caller_ToForceClose_Transfer", m); }
void Callback_Caller_ToForceClose_TransferTest(const Call_Server_Msg* m) { leg_row_hook("Callback_Caller_ToForceClose_TransferTest", m); }
void Callback_Caller_ToForceClose_TransferWithLocal(const Call_Server_Msg* m) { leg_row_hook("Callback_Caller_ToForceClose_TransferWithLocal", m); }
void Callback_Caller_ToRedial_Transfer(const Call_Server_Msg* m) { leg_row_hook("Callback_Caller_ToRedial_Transfer", m); }
void Callback_Caller_ToRedial_TransferTest(const Call_Server_Msg* m) { leg_row_hook("Callback_Caller_ToRedial_TransferTest", m); }
void Callback_Caller_ToRedial_TransferWithLocal(const Call_Server_Msg* m) { leg_row_hook("Callback_Caller_ToRedial_TransferWithLocal", m); }


void KwCallScene7_Wait_Process(const Call_Server_Msg* m) { scene_hook("KwCallScene7_Wait_Process", m); }
void KwCallScene7_Invite_Process(const Call_Server_Msg* m) { scene_hook("KwCallScene7_Invite_Process", m); }
void KwCallScene7_Ring_Process(const Call_Server_Msg* m) { scene_hook("KwCallScene7_Ring_Process", m); }
void KwCallScene7_Ack_Process(const Call_Server_Msg* m) { scene_hook("KwCallScene7_Ack_Process", m); }
void KwCallScene7_SourceBye_Process(const Call_Server_Msg* m) { scene_hook("KwCallScene7_SourceBye_Process", m); }
void KwCallScene7_TargetBye_Process(const Call_Server_Msg* m) { scene_hook("KwCallScene7_TargetBye_Process", m); }
void KwCallScene7_Transfer_Process(const Call_Server_Msg* m) { scene_hook("KwCallScene7_Transfer_Process", m); }
void KwCallScene9_Wait_Process(const Call_Server_Msg* m) { scene_hook("KwCallScene9_Wait_Process", m); }
void KwCallScene9_Invite_Process(const Call_Server_Msg* m) { scene_hook("KwCallScene9_Invite_Process", m); }
void KwCallScene9_Ring_Process(const Call_Server_Msg* m) { scene_hook("KwCallScene9_Ring_Process", m); }
void KwCallScene9_Ack_Process(const Call_Server_Msg* m) { scene_hook("KwCallScene9_Ack_Process", m); }
void KwCallScene9_SourceBye_Process(const Call_Server_Msg* m) { scene_hook("KwCallScene9_SourceBye_Process", m); }
void KwCallScene9_TargetBye_Process(const Call_Server_Msg* m) { scene_hook("KwCallScene9_TargetBye_Process", m); }
void KwCallScene9_Transfer_Process(const Call_Server_Msg* m) { scene_hook("KwCallScene9_Transfer_Process", m); }
