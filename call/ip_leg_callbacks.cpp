// Rows of the two IP legs for door-call forks, intercom and inner calls, and the phone app's
// call: their state changes become unicast call commands, talk and the SIP agent's calls.
#include "base/bus/unit_sr.h"
#include "base/util/util_net.h"
#include "call/call_leg.h"
#include "call/call_leg_callbacks.h"
#include "call/linphone_if.h"
#include "call/local_monitor.h"
#include "media/audio/talk_audio.h"
#include "call/unicast_call.h"
#include "media/audio/audio_volume.h"
#include "media/video/video_cs.h"
#include "net/registry/ip_directory.h"
#include "media/audio/system_setting.h"
#include "platform/plat_time.h"

#include <cstdio>

namespace {

// Carries out what a leg's change of state means outside the leg: unicast commands to other units,
// SIP agent calls, talk audio and video. The callbacks are split by leg, transition and call type;
// the IP callee's door, intercom and inner rows share one set of helpers, while the caller's rows
// differ. They work on the two leg objects, with callee.source and caller.target as the peers, and
// report time-outs and refusals to the call server by message. Helpers that answer a slave need
// caller.target set beforehand.
constexpr uint16_t kTalkPort = 25003;
constexpr uint8_t kVideoKindCall = 32;
constexpr uint16_t kVideoLease = 150;
constexpr int kRouteInner = 14;
constexpr int kWaitAfterPhoneInvite = 10;
constexpr int kWaitBeforePhoneAnswer = 1000;

// References to the leg objects themselves, not copies: a row that assigns caller.target changes
// the leg for the rows that follow.
Call_Leg_Callee_Obj& callee = IpBeCalled_Obj;
Call_Leg_Caller_Obj& caller = IpCaller_Obj;

// Uses the running call's type so that the message reaches that call's scene; a type 8 call, for
// instance, is handled by scene 5. Both addresses arrive as zeros.
void tell_server(uint8_t type) { API_CallServer_Common(type, CallServer_Run.call_type, nullptr, nullptr); }

void talk_on(const Global_Addr& peer) { API_talk_on_by_unicast(Global_Addr_Ip(peer), kTalkPort, kTalkPort); }

// Separates an intercom call forked to many units from one with a single known target. Invite,
// ack, bye and redial all ask it, so the call type must stay the same while the leg runs.
bool intercom_from_bus() { return CallServer_Run.call_type.load() == CALL_TYPE_INTERCOM_IN_BUS; }

// ---- fork lists ----

struct Forks {
    Global_Addr slave[FORK_LIST_MAX];
    int slaves;
    Global_Addr phone[FORK_LIST_MAX];
    int phones;
};

// Returns copies, so the loops that send and sleep do not walk the registry's own lists. Each call
// takes a new snapshot, and a unit registered between invite and bye appears only in the later
// one.
Forks forks()
{
    Forks f{};
    f.slaves = Register_KwIm_List_Copy(f.slave, FORK_LIST_MAX);
    f.phones = Register_LocalPhone_List_Copy(f.phone, FORK_LIST_MAX);
    return f;
}

// Rebuilds the lists and rings every slave, 100 ms apart, then the first
// phone through the SIP agent.
void invite_forks(bool set_quantiser)
{
    IpCaller_Invite_Slaves();
    // Read after the slaves were invited, because that step rebuilds the lists and the phone must
    // come from the new ones.
    const Forks f = forks();
    // With no phone registered there is no SIP call, and so no quantiser to set either.
    if (f.phones == 0) return;
    char ip[NET_IP_STR_SIZE];
    // Four bytes for "sip:" and the rest for the address text with its NUL.
    char target[4 + NET_IP_STR_SIZE];
    ConvertIpInt2IpStr(Global_Addr_Ip(f.phone[0]), ip);
    snprintf(target, sizeof target, "sip:%s", ip);
    API_linphonec_Invite(target);
    // Intercom calls stop here; a door call goes on to set the video quantiser for the SIP call
    // just invited, after a 10 ms pause.
    if (!set_quantiser) return;
    plat_sleep_ms(kWaitAfterPhoneInvite);
    API_linphonec_Set_VdQuant(static_cast<uint32_t>(divertresolution_type.load()));
}

// Without skip, every registered slave gets the bye.
void bye_slaves(const Global_Addr* skip = nullptr) { IpCaller_Bye_Slaves(skip); }

void redial_slaves()
{
    const Forks f = forks();
    for (int i = 0; i < f.slaves; i++) Send_QelUnicastCmd_SourceRedailReq(&f.slave[i]);
}

void slave_answered() { IpCaller_Slave_Answered(caller.target); }

// The slaves are released before the phone is answered, so they are not kept ringing through the
// one-second wait. A door call passes wait, which also loads the two phone volumes after the
// answer; intercom answers at once and loads none.
void phone_answered(bool wait)
{
    bye_slaves();
    if (wait) plat_sleep_ms(kWaitBeforePhoneAnswer);
    API_linphonec_Answer();
    if (wait) {
        LoadLinPhoneAudioCaptureVol();
        LoadLinPhoneAudioPlaybackVol();
    }
}

// A caller's time-out: sub-type 0 (not the 2-s tick), leg not waiting.
bool caller_timed_out(const Call_Server_Msg* msg)
{
    return msg->sub_type == 0 && caller.state != CALLER_WAITING;
}

// ---- callee ----

void callee_ringing(const Call_Server_Msg*)
{
    // The ring command goes out first and does not depend on the video: if no resource is found
    // below, the call still rings, without a picture.
    Send_RingCmd_QelUnicast(&callee.source);
    API_talk_off();
    // Packs class and number into one logical address: class 1, number 5 gives 1 * 32 + 5 = 37.
    const uint16_t logical = static_cast<uint16_t>(callee.source.dev_class * 32 + callee.source.number);
    uint16_t resource = 0;
    if (DevLogicAddrTrs2VresId(logical, &resource) == 0) {
        uint32_t ip = 0;
        uint16_t served = 0;
        // The returned address and served resource are not needed here; they only satisfy the
        // call.
        open_monitor_client_remote(0, Global_Addr_Node(callee.source), kVideoKindCall, resource, kVideoLease, &ip,
                                   &served);
    }
}

void callee_ack(const Call_Server_Msg*)
{
    Send_TalkCmd_QelUnicast(&callee.source);
    talk_on(callee.source);
}

void callee_waiting(const Call_Server_Msg*)
{
    // Acknowledges the end to the caller and stops the media but does not end the leg object,
    // unlike the bye row.
    Send_AckCmd_QelUnicast(&callee.source);
    close_monitor_client();
    API_talk_off();
}

void callee_bye(const Call_Server_Msg*)
{
    Send_ByeCmd_QelUnicast(&callee.source);
    close_monitor_client();
    API_talk_off();
    Call_Leg_End(&callee);
}

void callee_timeout(const Call_Server_Msg* msg)
{
    // Two cases are left out: the periodic tick, which has a non-zero sub-type, and a leg already
    // in Waiting, whose call is being wound up.
    if (msg->sub_type != 0 || callee.state == CALLEE_WAITING) return;
    Send_ByeCmd_QelUnicast(&callee.source);
    // The call server does not learn of a leg's time-out by itself, so it is told to close the
    // call. This and the bye go out before the leg ends, while callee.source still belongs to this
    // call.
    tell_server(CS_MSG_FORCE_CLOSE);
    Call_Leg_End(&callee);
    Set_IPCallLink_Status(0);
    close_monitor_client();
    API_talk_off();
}

void callee_unlock(const Call_Server_Msg* msg)
{
    // The last argument picks the lock: 0 for the first, 1 for the second. Other input types send
    // nothing.
    if (msg->type == LEG_IN_UNLOCK1) Send_UnlockCmd_QelUnicast(&callee.source, 0);
    else if (msg->type == LEG_IN_UNLOCK2) Send_UnlockCmd_QelUnicast(&callee.source, 1);
}

void callee_force_close(const Call_Server_Msg*)
{
    // Local clean-up only: the caller gets no command, whereas bye and time-out do send one.
    Call_Leg_End(&callee);
    close_monitor_client();
    API_talk_off();
}

}  // namespace

// ---- steps the IP caller's rows share ----

int IpCaller_Invite_Slaves()
{
    // Refreshes the registry lists first, so the copy taken next holds the current slaves.
    DevRegInfo_Trs2_GlobalAddr(0);
    const Forks f = forks();
    for (int i = 0; i < f.slaves; i++) {
        // No pause before the first, so three slaves take two pauses, 200 ms in all, on the
        // calling thread.
        if (i > 0) plat_sleep_ms(FORK_INVITE_SPACING_MS);
        Send_InviteCmd_QelUnicast2(&f.slave[i]);
    }
    // The number of slaves invited, 0 when none are registered.
    return f.slaves;
}

int IpCaller_Bye_Slaves(const Global_Addr* skip)
{
    const Forks f = forks();
    for (int i = 0; i < f.slaves; i++) {
        // Matched by IP address alone; class and number do not count.
        if (skip != nullptr && Global_Addr_Ip(f.slave[i]) == Global_Addr_Ip(*skip)) continue;
        Send_ByeCmd_QelUnicast2(&f.slave[i]);
    }
    // Counts the whole list, including a slave that was skipped.
    return f.slaves;
}

// An IP indoor unit answered a fork: the others are told at once.
void IpCaller_Slave_Answered(const Global_Addr& answerer)
{
    // The phone was invited along with the slaves, so its SIP call is dropped before talk starts
    // with the answering unit.
    API_linphonec_Close();
    Send_AckCmd_QelUnicast(&answerer);
    talk_on(answerer);
    // The answerer is in the slave list too; without the skip it would get a bye right after its
    // ack.
    IpCaller_Bye_Slaves(&answerer);
}

// ---- IP callee: a call from another IP unit ----

void Callback_BeCalled_ToRinging_MainCall(const Call_Server_Msg* m) { callee_ringing(m); }
void Callback_BeCalled_ToRinging_IntercomCall(const Call_Server_Msg* m) { callee_ringing(m); }
void Callback_BeCalled_ToRinging_InnerCall(const Call_Server_Msg* m) { callee_ringing(m); }
void Callback_BeCalled_ToAck_MainCall(const Call_Server_Msg* m) { callee_ack(m); }
void Callback_BeCalled_ToAck_IntercomCall(const Call_Server_Msg* m) { callee_ack(m); }
void Callback_BeCalled_ToAck_InnerCall(const Call_Server_Msg* m) { callee_ack(m); }
void Callback_BeCalled_ToWaiting_MainCall(const Call_Server_Msg* m) { callee_waiting(m); }
void Callback_BeCalled_ToWaiting_IntercomCall(const Call_Server_Msg* m) { callee_waiting(m); }
void Callback_BeCalled_ToWaiting_InnerCall(const Call_Server_Msg* m) { callee_waiting(m); }
void Callback_BeCalled_ToBye_MainCall(const Call_Server_Msg* m) { callee_bye(m); }
void Callback_BeCalled_ToBye_IntercomCall(const Call_Server_Msg* m) { callee_bye(m); }
void Callback_BeCalled_ToBye_InnerCall(const Call_Server_Msg* m) { callee_bye(m); }
void Callback_BeCalled_ToTimeout_MainCall(const Call_Server_Msg* m) { callee_timeout(m); }
void Callback_BeCalled_ToTimeout_IntercomCall(const Call_Server_Msg* m) { callee_timeout(m); }
void Callback_BeCalled_ToTimeout_InnerCall(const Call_Server_Msg* m) { callee_timeout(m); }
void Callback_BeCalled_ToUnlock_MainCall(const Call_Server_Msg* m) { callee_unlock(m); }
void Callback_BeCalled_ToUnlock_IntercomCall(const Call_Server_Msg* m) { callee_unlock(m); }
void Callback_BeCalled_ToUnlock_InnerCall(const Call_Server_Msg* m) { callee_unlock(m); }
void Callback_BeCalled_ToForceClose_MainCall(const Call_Server_Msg* m) { callee_force_close(m); }
void Callback_BeCalled_ToForceClose_IntercomCall(const Call_Server_Msg* m) { callee_force_close(m); }
void Callback_BeCalled_ToForceClose_InnerCall(const Call_Server_Msg* m) { callee_force_close(m); }
void Callback_BeCalled_ToError_MainCall(const Call_Server_Msg*) {}
void Callback_BeCalled_ToError_IntercomCall(const Call_Server_Msg*) {}
void Callback_BeCalled_ToError_InnerCall(const Call_Server_Msg*) {}

// ---- IP callee: the phone app's call through the SIP agent ----

void Callback_BeCalled_ToRinging_LinPhoneCall(const Call_Server_Msg*)
{
    // Result 2 means the route is refused: the call server hears busy, the SIP call is closed and
    // no route is made. Result 1 means another route must be taken down first. In the remaining
    // case the route is created directly.
    const int r = API_SR_Request(kRouteInner);
    if (r == 2) {
        tell_server(CS_MSG_BUSY);
        API_linphonec_Close();
        return;
    }
    if (r == 1) SR_Routing_Deprived();
    SR_Routing_Create(kRouteInner);
}

void Callback_BeCalled_ToAck_LinPhoneCall(const Call_Server_Msg*)
{
    // Volumes are loaded after the answer. Capture uses the general setting here, while
    // phone_answered loads the phone's own.
    API_linphonec_Answer();
    LoadAudioCaptureVol();
    LoadLinPhoneAudioPlaybackVol();
}

void Callback_BeCalled_ToWaiting_LinPhoneCall(const Call_Server_Msg*)
{
    // Gives back the bus route that the ringing row created; left open, it would go on occupying
    // the bus after the call.
    SR_Routing_Close(kRouteInner);
    API_talk_off();
    API_linphonec_Close();
}

void Callback_BeCalled_ToBye_LinPhoneCall(const Call_Server_Msg* m)
{
    // Bye does all that waiting does and then ends the leg, so a change to the waiting row also
    // changes this one.
    Callback_BeCalled_ToWaiting_LinPhoneCall(m);
    Call_Leg_End(&callee);
}

void Callback_BeCalled_ToTimeout_LinPhoneCall(const Call_Server_Msg* msg)
{
    // Same guard as callee_timeout: ticks and a leg in Waiting must not close the route or force
    // the call shut.
    if (msg->sub_type != 0 || callee.state == CALLEE_WAITING) return;
    SR_Routing_Close(kRouteInner);
    Send_ByeCmd_QelUnicast(&callee.source);
    tell_server(CS_MSG_FORCE_CLOSE);
    Call_Leg_End(&callee);
    Set_IPCallLink_Status(0);
    API_linphonec_Close();
    API_talk_off();
}

void Callback_BeCalled_ToForceClose_LinPhoneCall(const Call_Server_Msg*)
{
    Call_Leg_End(&callee);
    API_linphonec_Close();
    linphone_mon_lasttime_update();
}

void Callback_BeCalled_ToUnlock_LinPhoneCall(const Call_Server_Msg*) {}
void Callback_BeCalled_ToError_LinPhoneCall(const Call_Server_Msg*) {}

// ---- IP caller: a door call forked to the slaves and phones ----

void Callback_Caller_ToInvite_MainCall(const Call_Server_Msg*)
{
    CallTargetMask = 3;
    API_talk_off();
    invite_forks(true);
}

void Callback_Caller_ToAck_MainCall(const Call_Server_Msg* msg)
{
    // The invite went to several units, so the peer is unknown until the answer names it. It must
    // be stored before slave_answered, which reads caller.target.
    caller.target = msg->target_addr;
    // Anything that is not an IP indoor unit is treated as the phone and answered through the SIP
    // agent.
    if (caller.target.dev_class == DEV_CLASS_IP_IM) slave_answered();
    else phone_answered(true);
}

void Callback_Caller_ToWaiting_MainCall(const Call_Server_Msg*)
{
    // Stops talk, the SIP call and the video service but leaves the leg running and sends the
    // slaves nothing; the bye row does both.
    API_talk_off();
    API_linphonec_Close();
    api_video_s_service_turn_off();
}

void Callback_Caller_ToBye_MainCall(const Call_Server_Msg*)
{
    // Also reaches slaves that never answered, which stops any still ringing.
    bye_slaves();
    API_talk_off();
    Call_Leg_End(&caller);
    API_linphonec_Close();
    api_video_s_service_turn_off();
}

void Callback_Caller_ToTimeout_MainCall(const Call_Server_Msg* msg)
{
    // The bus callee reports the ring time-out: no message here.
    if (!caller_timed_out(msg)) return;
    Call_Leg_End(&caller);
    API_talk_off();
    Set_IPCallLink_Status(0);
    api_video_s_service_turn_off();
}

void Callback_Caller_ToRedial_MainCall(const Call_Server_Msg*) { redial_slaves(); }

void Callback_Caller_ToForceClose_MainCall(const Call_Server_Msg*)
{
    Call_Leg_End(&caller);
    API_talk_off();
    API_linphonec_Close();
    api_video_s_service_turn_off();
}

void Callback_Caller_ToRinging_MainCall(const Call_Server_Msg*) {}
void Callback_Caller_ToUnlock_MainCall(const Call_Server_Msg*) {}
void Callback_Caller_ToError_MainCall(const Call_Server_Msg*) {}

// ---- IP caller: intercom (forked when it came from the bus) ----

void Callback_Caller_ToInvite_IntercomCall(const Call_Server_Msg*)
{
    API_talk_off();
    // A call from the bus rings all slaves and the first phone; otherwise the one unit already in
    // caller.target is invited.
    if (intercom_from_bus()) invite_forks(false);
    else Send_InviteCmd_QelUnicast(&caller.target);
}

void Callback_Caller_ToAck_IntercomCall(const Call_Server_Msg* msg)
{
    // A direct call already knows its peer from the invite, so the address in the message is not
    // used.
    if (!intercom_from_bus()) {
        Send_AckCmd_QelUnicast(&caller.target);
        talk_on(caller.target);
        return;
    }
    caller.target = msg->target_addr;
    if (caller.target.dev_class == DEV_CLASS_IP_IM) slave_answered();
    else phone_answered(false);
}

void Callback_Caller_ToWaiting_IntercomCall(const Call_Server_Msg* msg)
{
    // Goes to the address in the message rather than caller.target, since with a fork the unit
    // that hung up need not be the stored target.
    Send_AckCmd_QelUnicast(&msg->target_addr);
    API_talk_off();
    API_linphonec_Close();
}

void Callback_Caller_ToBye_IntercomCall(const Call_Server_Msg*)
{
    if (intercom_from_bus()) {
        bye_slaves();
        Call_Leg_End(&caller);
        API_linphonec_Close();
    } else {
        Send_ByeCmd_QelUnicast(&caller.target);
        Call_Leg_End(&caller);
    }
    API_talk_off();
}

void Callback_Caller_ToTimeout_IntercomCall(const Call_Server_Msg* msg)
{
    if (!caller_timed_out(msg)) return;
    // Taken before the leg is ended, so that the choice below rests on the state in which the
    // time-out struck.
    const bool inviting = caller.state == CALLER_INVITE;
    Call_Leg_End(&caller);
    API_talk_off();
    Set_IPCallLink_Status(0);
    // An invite without any response is reported as busy, and no bye is sent. Once past inviting,
    // an outgoing IP call (type 7) sends a bye and forces the call closed. A call from the bus
    // (type 3) that times out while ringing takes neither branch and just ends the leg.
    if (inviting) {
        tell_server(CS_MSG_BUSY);
    } else if (CallServer_Run.call_type.load() == CALL_TYPE_INTERCOM_OUT_IP) {
        Send_ByeCmd_QelUnicast(&caller.target);
        tell_server(CS_MSG_FORCE_CLOSE);
    }
}

void Callback_Caller_ToRedial_IntercomCall(const Call_Server_Msg*)
{
    if (intercom_from_bus()) redial_slaves();
    else Send_QelUnicastCmd_SourceRedailReq(&caller.target);
}

void Callback_Caller_ToForceClose_IntercomCall(const Call_Server_Msg*)
{
    bye_slaves();
    Call_Leg_End(&caller);
    API_talk_off();
}

void Callback_Caller_ToRinging_IntercomCall(const Call_Server_Msg*) {}
void Callback_Caller_ToUnlock_IntercomCall(const Call_Server_Msg*) {}
void Callback_Caller_ToError_IntercomCall(const Call_Server_Msg*) {}

// ---- IP caller: inner call ----

void Callback_Caller_ToAck_InnerCall(const Call_Server_Msg* msg)
{
    // Stored first because the three steps below all use it: ack, talk and the skip in the bye to
    // the other slaves. No SIP call is closed here, unlike in slave_answered.
    caller.target = msg->target_addr;
    Send_AckCmd_QelUnicast(&caller.target);
    talk_on(caller.target);
    bye_slaves(&caller.target);
}

void Callback_Caller_ToWaiting_InnerCall(const Call_Server_Msg* msg)
{
    Send_AckCmd_QelUnicast(&msg->target_addr);
    API_talk_off();
}

void Callback_Caller_ToBye_InnerCall(const Call_Server_Msg*)
{
    // No command goes out from this row; it stops talk and ends the leg.
    API_talk_off();
    Call_Leg_End(&caller);
}

void Callback_Caller_ToTimeout_InnerCall(const Call_Server_Msg* msg)
{
    if (!caller_timed_out(msg)) return;
    Call_Leg_End(&caller);
    API_talk_off();
    Set_IPCallLink_Status(0);
    // Sent from any active state, even while still inviting, where an intercom call would report
    // busy instead.
    tell_server(CS_MSG_FORCE_CLOSE);
}

void Callback_Caller_ToForceClose_InnerCall(const Call_Server_Msg*)
{
    Call_Leg_End(&caller);
    API_talk_off();
}

// Puts nothing on the network: among the inner-call rows, the first commands to the slaves go out
// in the ack row.
void Callback_Caller_ToInvite_InnerCall(const Call_Server_Msg*) {}
void Callback_Caller_ToRinging_InnerCall(const Call_Server_Msg*) {}
void Callback_Caller_ToRedial_InnerCall(const Call_Server_Msg*) {}
void Callback_Caller_ToUnlock_InnerCall(const Call_Server_Msg*) {}
void Callback_Caller_ToError_InnerCall(const Call_Server_Msg*) {}
