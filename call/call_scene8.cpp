// Call scene 8: the phone app's call to this unit (call type 12), placed by
// the outside SIP caller after its call code. The only leg is the IP callee
// with the LinPhoneCall rows, which drive the SIP agent and the bus route. It
// beeps instead of ringing and is taken whatever the no-disturb setting.
#include "call/call_scene.h"

#include "base/hw/beep.h"
#include "base/hw/ext_ring.h"
#include "base/hw/led.h"
#include "base/hw/power.h"
#include "base/hw/ring.h"
#include "base/hw/talk.h"
#include "call/call_leg.h"
#include "call/call_record.h"
#include "call/call_scene1.h"
#include "call/local_monitor.h"
#include "call/unicast_call.h"
#include "media/audio/audio_volume.h"
#include "ui/video_menu.h"

#include <cstdio>

// Declared here because the table below takes the address of two of these steps and the handlers
// call them ahead of their definitions.
void KwCallScene8_MenuDisplay_ToRing();
void KwCallScene8_MenuDisplay_ToAck();
void KwCallScene8_MenuDisplay_ToWait();
void KwCallScene8_MenuDisplay_ToBye();

namespace {

// Goes through the same API_Beep call that starts the tone, and is sent both on answer and at the
// end of the call.
constexpr int kBeepStop = 255;
constexpr int kBeepPhoneCall = 10;

Call_Server_Run& run = CallServer_Run;

void inform(uint8_t code) { API_add_Inform_to_VideoMenu_queue(code); }
void led(int request) { API_LedControl(request, 0, 0); }

void ip_callee(uint8_t input, const Global_Addr* source)
{
    // Every leg input of this scene passes through here, which ties it to the LinPhoneCall rows.
    // The source is given with the invite only; later inputs pass null.
    API_IpBeCalled_Common(input, LEG_CALL_LINPHONE, source, nullptr);
}

// With no second leg, the second input given alongside this table is 0. The last slot, where scene
// 6 puts its release function, stays empty.
constexpr Call_Scene_Legs kPhoneCall = {ip_callee, nullptr, KwCallScene8_MenuDisplay_ToAck,
                                        KwCallScene8_MenuDisplay_ToWait, nullptr};

void ring_again()
{
    // A ring that is already playing is left alone, so repeated requests do not restart the tone.
    if (RingGetState() == 1) return;
    API_RingPlay(static_cast<uint8_t>(Get_CallRingScene_ByAddr(&run.source)));
    API_ExtRingCtrl(EXT_RING_START);
}

// An invite during the call: the same phone re-rings, any other ends a call
// that is more than 5 s old. Answered 0.
void invite_again(const Call_Server_Msg* msg, bool ringing)
{
    // The clock restarts on the invite and again on the answer, so during talk it counts from the
    // answer. With the limit at 5, an invite at 3 s or at exactly 5 s is merely answered. At 8 s
    // the same phone re-rings if the call is still ringing; once in talk, even that phone's invite
    // ends the call.
    if (CallScene_SecondsSinceStart() > CALL_SCENE_STALE_CALL_SECONDS) {
        if (ringing && CallScene_SameStation(msg->source, run.source)) ring_again();
        else CallScene_EndCall(kPhoneCall);
    }
    CallScene_AnswerInvite(msg, CALL_SCENE_ACCEPTED);
}

// The messages Ring and Ack take alike.
bool common(const Call_Server_Msg* msg)
{
    // True tells the handler that the message is used up. Invites are left out because their
    // handling depends on whether the call is still ringing.
    switch (msg->type) {
    case CS_MSG_LOCAL_BYE: CallScene_TargetBye(kPhoneCall, msg->source, LEG_IN_CALLEE_BYE, 0); return true;
    case CS_MSG_FORCE_CLOSE: CallScene_EndWith(kPhoneCall, LEG_IN_CALLEE_BYE, 0); return true;
    case CS_MSG_REMOTE_BYE:
        // The phone placed the call, so its hang-up is the source's bye, and the leg goes back to
        // waiting instead of getting a bye input as it does for a local hang-up.
        run.state = CS_STATE_SOURCE_BYE;
        CallScene_EndWith(kPhoneCall, LEG_IN_CALLEE_TO_WAIT, 0);
        return true;
    case CS_MSG_ROUTE_RELEASED: CallScene_EndWith(kPhoneCall, LEG_IN_FORCE_CLOSE, 0); return true;
    default: return false;
    }
}

}  // namespace

void KwCallScene8_Wait_Process(const Call_Server_Msg* msg)
{
    if (msg->type != CS_MSG_INVITE || msg->call_type != CALL_TYPE_SIP_APP) return;
    // A leg left over from an earlier call is closed before it is given the new invite.
    if (Get_IpBeCalled_State() != 0) ip_callee(LEG_IN_FORCE_CLOSE, nullptr);
    run.state = CS_STATE_INVITE;
    run.call_type = msg->call_type;
    run.flags = CS_FLAG_LOCAL_CALL;
    // Has to precede the leg's invite and the ring step, which both read run.source.
    CallServer_SetSource(msg->source);
    CallScene_RestartClock();
    ip_callee(LEG_IN_INVITE, &run.source);
    run.state = CS_STATE_RING;
    KwCallScene8_MenuDisplay_ToRing();
    CallScene_AnswerInvite(msg, CALL_SCENE_ACCEPTED);
}

void KwCallScene8_Ring_Process(const Call_Server_Msg* msg)
{
    if (common(msg)) return;
    switch (msg->type) {
    case CS_MSG_INVITE: invite_again(msg, true); break;
    // An unanswered ring ends just as a local hang-up does.
    case CS_MSG_RING_TIMEOUT: CallScene_TargetBye(kPhoneCall, msg->source, LEG_IN_CALLEE_BYE, 0); break;
    case CS_MSG_LOCAL_ACK:
        run.flags = CS_FLAG_LOCAL_CALL;
        run.state = CS_STATE_ACK;
        // From here the clock measures talk time, which invite_again compares with its limit.
        CallScene_RestartClock();
        // The leg is told of the answer before the display step opens the talk path.
        ip_callee(LEG_IN_ACK, nullptr);
        KwCallScene8_MenuDisplay_ToAck();
        break;
    case CS_MSG_RING_AGAIN: ring_again(); break;
    default: break;
    }
}

void KwCallScene8_Ack_Process(const Call_Server_Msg* msg)
{
    if (common(msg)) return;
    // Other messages, such as a late ring timeout or a second answer, are ignored during talk.
    if (msg->type == CS_MSG_INVITE) invite_again(msg, false);
}

// The Wait handler passes through the invite state and leaves it before returning, so no message
// needs handling there.
void KwCallScene8_Invite_Process(const Call_Server_Msg*) {}
void KwCallScene8_SourceBye_Process(const Call_Server_Msg*) {}
void KwCallScene8_TargetBye_Process(const Call_Server_Msg*) {}
void KwCallScene8_Transfer_Process(const Call_Server_Msg*) {}

void KwCallScene8_MenuDisplay_ToRing()
{
    api_spk_volume_set(0);
    led(LED_REQ_CALL_RINGING);
    Set_IPCallLink_Status(2);
    Set_IPCallLink_Data(1, &run.source);
    API_ExtRingCtrl(EXT_RING_START);
    API_Beep(kBeepPhoneCall);
    inform(INFORM_INNER_RINGING);
    CallScene_NewRecord(1, run.source, run.source.dev_class * 32 + run.source.number);
    // Written after the record is opened, with a fixed text in place of a looked-up name; snprintf
    // keeps it within the field and terminated.
    snprintf(call_record_temp.name, sizeof call_record_temp.name, "phone");
    CallScene_NameInform(INFORM_INNER_CALL_NAME, run.source);
}

void KwCallScene8_MenuDisplay_ToAck()
{
    // Both volumes are loaded before API_TalkOn, so the talk path opens with the levels for a
    // phone call.
    LoadLinPhoneAudioCaptureVol();
    LoadLinPhoneAudioPlaybackVol();
    led(LED_REQ_CALL_TALKING);
    API_Beep(kBeepStop);
    API_ExtRingCtrl(EXT_RING_STOP);
    API_TalkOn();
    API_PowerRequst(1, 2);
    inform(INFORM_INNER_TALKING);
    // Reached only when the call is answered here; an unanswered call keeps the property it had.
    call_record_temp.property = 0;
}

void KwCallScene8_MenuDisplay_ToWait()
{
    led(LED_REQ_CALL_IDLE);
    // Takes back the status 2 set when ringing began.
    Set_IPCallLink_Status(0);
    API_TalkOff();
    API_Beep(kBeepStop);
    API_ExtRingCtrl(EXT_RING_STOP);
    inform(INFORM_INNER_IN_ENDED);
    linphone_mon_lasttime_update();
    // Filed at the end of the call, after an answer has had its chance to clear the property.
    CallScene_RegisterPendingRecord();
}

void KwCallScene8_MenuDisplay_ToBye() { KwCallScene8_MenuDisplay_ToWait(); }
