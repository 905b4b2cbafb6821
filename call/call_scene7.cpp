// Call scene 7: the earlier form of the inner-call scene 5, for call types 8
// and 9, which no call type selects (the call server maps both to scene 5),
// so it runs only when a caller dispatches to it directly. It takes scene
// 5's rows (call/call_scene_inner.h) with these differences: no bus check
// (a busy bus never refuses an invite) and no fail step, no LED request in
// any step, and only its own informs: 51 when the call goes out, 55 when it
// is answered here, 58 and then 50 when it ends (no name inform; the
// record still takes the party's name).
#include "call/call_scene_inner.h"

#include "base/hw/ext_ring.h"
#include "base/hw/ring.h"
#include "base/hw/talk.h"
#include "base/hw/power.h"
#include "call/call_scene1.h"
#include "call/unicast_call.h"
#include "ui/video_menu.h"

namespace {

constexpr uint8_t kRingbackScene = 2;

Call_Server_Run& run = CallServer_Run;

constexpr auto inform = ImScene_Inform;

// The party's name goes into the record, as in scene 5, but this scene
// shows no name inform.
void record_name(const Global_Addr& party)
{
    char name[64];
    CallScene_PartnerName(party, name, sizeof name);
}

void release_relay7();
constexpr Inner_Call_Scene kScene7 = {KwCallScene7_MenuDisplay_ToInvite, KwCallScene7_MenuDisplay_ToRing,
                                      KwCallScene7_MenuDisplay_ToAck,    KwCallScene7_MenuDisplay_ToWait,
                                      release_relay7,                    false};

void release_relay7() { InnerCall_ReleaseRelay(kScene7); }

}  // namespace

// ---- state handlers ----

void KwCallScene7_Wait_Process(const Call_Server_Msg* msg) { InnerCall_Wait(kScene7, msg); }
void KwCallScene7_Invite_Process(const Call_Server_Msg* msg) { InnerCall_Invite(kScene7, msg); }
void KwCallScene7_Ring_Process(const Call_Server_Msg* msg) { InnerCall_Ring(kScene7, msg); }
void KwCallScene7_Ack_Process(const Call_Server_Msg* msg) { InnerCall_Ack(kScene7, msg); }
void KwCallScene7_SourceBye_Process(const Call_Server_Msg*) {}
void KwCallScene7_TargetBye_Process(const Call_Server_Msg*) {}
void KwCallScene7_Transfer_Process(const Call_Server_Msg*) {}

// ---- display steps ----

void KwCallScene7_MenuDisplay_ToInvite()
{
    API_RingPlay(kRingbackScene);
    inform(INFORM_INNER_CALLING);
    CallScene_NewRecord(0, run.target, run.target.dev_class * 32 + run.target.number);
    record_name(run.source);
}

void KwCallScene7_MenuDisplay_ToRing()
{
    if (run.call_type != CALL_TYPE_INNER_RELAY_BUS) return;
    Set_IPCallLink_Status(2);
    Set_IPCallLink_Data(1, &run.source);
    API_RingPlay(static_cast<uint8_t>(Get_CallRingScene_ByAddr(&run.source)));
    API_ExtRingCtrl(EXT_RING_START);
    CallScene_NewRecord(1, run.source, run.source.dev_class * 32 + run.source.number);
    record_name(run.source);
}

void KwCallScene7_MenuDisplay_ToAck()
{
    if (run.call_type == CALL_TYPE_INNER_OUT) {
        API_RingStop();
        inform(INFORM_INNER_TALKING);
        API_TalkOn();
        // Answered by a unit over IP, not on the room's bus.
        if (!CallScene_FromThisUnit(run.target)) API_PowerRequst(POWER_KIND_TALK, 2);
        return;
    }
    // Answered by another unit of the room: nothing here.
    if ((run.flags & CS_FLAG_LOCAL_CALL) == 0) return;
    API_RingStop();
    API_ExtRingCtrl(EXT_RING_STOP);
    API_TalkOn();
    inform(INFORM_INNER_TALKING);
    call_record_temp.property = 0;
}

void KwCallScene7_MenuDisplay_ToWait()
{
    if (run.call_type == CALL_TYPE_INNER_RELAY_BUS) Set_IPCallLink_Status(0);
    API_TalkOff();
    API_RingStop();
    if (run.call_type == CALL_TYPE_INNER_RELAY_BUS) API_ExtRingCtrl(EXT_RING_STOP);
    inform(INFORM_INNER_IN_ENDED);
    inform(INFORM_IM_IN_ENDED);
    CallScene_RegisterPendingRecord();
}
