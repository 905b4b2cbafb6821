// Call scene 2: an intercom call from another room, on the bus (call type 3;
// a master forks it to its slaves) or forwarded over IP by the master (4).
#include "call/call_scene_im.h"

#include "base/hw/ext_ring.h"
#include "base/hw/led.h"
#include "base/hw/power.h"
#include "base/hw/ring.h"
#include "base/hw/talk.h"
#include "call/call_leg.h"
#include "call/call_scene1.h"
#include "call/unicast_call.h"
#include "net/udp/addr_convert.h"
#include "platform/plat_time.h"
#include "ui/video_menu.h"

namespace {

// Milliseconds between stopping the ring and the answer steps when this unit takes a bus call.
constexpr int kWaitAfterLocalAnswer = 400;
// Milliseconds a bus call waits, after the screen and the external ring have started, before the
// unit's own ring plays.
constexpr int kWaitBeforeRing = 1000;
// Milliseconds a bus call waits, after talk and talk power go off, before the rings are stopped.
constexpr int kWaitBeforeRingStop = 1000;

// The same object the other scenes use, so a field left over from an earlier call stays until
// begin_call or a setter overwrites it.
Call_Server_Run& run = CallServer_Run;

constexpr auto inform = ImScene_Inform;
constexpr auto led = ImScene_Led;

// Call type 3: the calling room on the bus callee, the forks on the IP caller.
constexpr auto bus_callee = ImScene_BusCallee<LEG_CALL_INTERCOM>;
constexpr auto ip_caller = ImScene_IpCaller<LEG_CALL_INTERCOM>;

// Call type 4: the master on the IP callee.
constexpr auto ip_callee = ImScene_IpCallee<LEG_CALL_INTERCOM>;

// Declared ahead because the tables below hold the addresses of these functions, while their
// bodies need the tables.
void release_bus_call();
void release_ip_call();

// The shared CallScene_ steps work on such a table: callee leg, caller leg, the display steps for
// answer and end, and the release used for a stale call.
constexpr Call_Scene_Legs kBusCall = {bus_callee, ip_caller, KwCallScene2_MenuDisplay_ToAck,
                                      KwCallScene2_MenuDisplay_ToWait, release_bus_call};
// A call forwarded by the master is not forked further from here, so there is no caller leg.
constexpr Call_Scene_Legs kIpCall = {ip_callee, nullptr, KwCallScene2_MenuDisplay_ToAck,
                                     KwCallScene2_MenuDisplay_ToWait, release_ip_call};

// A stale call that an invite ends: the legs are released without a word.
void release_bus_call() { CallScene_EndWith(kBusCall, LEG_IN_CALLEE_TO_WAIT, LEG_IN_CALLER_BYE); }
// There is no caller leg in this table, so the caller input is 0.
void release_ip_call() { CallScene_EndWith(kIpCall, LEG_IN_FORCE_CLOSE, 0); }

// Fills the shared call state for both kinds of invite. The target is not set here;
// invite_from_master sets it itself.
void begin_call(const Call_Server_Msg* msg)
{
    run.state = CS_STATE_INVITE;
    run.call_type = msg->call_type;
    // Assigned, not or-ed in, so an unlock flag from the previous call does not survive. The
    // local-call flag says that this unit still takes part in the call; the display and unlock
    // steps test it.
    run.flags = CS_FLAG_LOCAL_CALL;
    CallServer_SetSource(msg->source);
    CallScene_RestartClock();
}

// Takes the call from Wait straight to Ring within one message. Legs left over are closed first,
// even if the call rule then refuses the invite.
void invite_from_bus(const Call_Server_Msg* msg)
{
    // A leg that is not idle still belongs to an earlier call and is closed before it gets the new
    // invite.
    if (Get_WqBeCalled_State() != 0) bus_callee(LEG_IN_FORCE_CLOSE, nullptr);
    if (Get_IpCaller_State() != 0) ip_caller(LEG_IN_FORCE_CLOSE, nullptr);
    Load_CallRule_Para();
    const bool master = CallScene_IsMaster();
    // Only the master refuses by rule; any other unit goes on and rings.
    if (master && run.call_rule == CALL_RULE_REFUSE) {
        CallScene_AnswerInvite(msg, CALL_SCENE_REFUSED);
        return;
    }
    // An intercom call is never diverted.
    run.call_rule = CALL_RULE_NORMAL;
    begin_call(msg);
    bus_callee(LEG_IN_INVITE, &run.source);
    // The fork to the slaves exists only on a master. Elsewhere the bus callee is the one leg
    // invited.
    if (master) ip_caller(LEG_IN_INVITE, nullptr);
    // Set before the display step, which sleeps, so that the next message is handled as one for a
    // ringing call.
    run.state = CS_STATE_RING;
    // Answered before the display step, so that the inviter does not wait through its one-second
    // pause.
    CallScene_AnswerInvite(msg, CALL_SCENE_ACCEPTED);
    KwCallScene2_MenuDisplay_ToRing();
}

// Like the bus invite, but an IP slave applies its own call rule, and a refusal comes before any
// leg or call state is touched.
void invite_from_master(const Call_Server_Msg* msg)
{
    Load_CallRule_Para();
    // Diverting at once also counts as a refusal here, because this scene has no divert of its
    // own.
    if (run.call_rule == CALL_RULE_REFUSE || run.call_rule == CALL_RULE_DIVERT_AT_ONCE) {
        CallScene_AnswerInvite(msg, CALL_SCENE_REFUSED);
        return;
    }
    if (Get_IpBeCalled_State() != 0) ip_callee(LEG_IN_FORCE_CLOSE, nullptr);
    begin_call(msg);
    // This unit is the call's target: the TALK it answers with names its
    // class, so the master takes the answer for a unit's, not a phone's.
    Global_Addr own;
    GetLocal_IpGlobalAddr(&own);
    CallServer_SetTarget(own);
    ip_callee(LEG_IN_INVITE, &run.source);
    run.state = CS_STATE_RING;
    CallScene_AnswerInvite(msg, CALL_SCENE_ACCEPTED);
    KwCallScene2_MenuDisplay_ToRing();
}

// Notes in the flags that the unlock came from this unit, then lets the message type pick which of
// the two unlock inputs the bus callee gets.
void unlock_here(uint8_t type)
{
    run.flags |= CS_FLAG_LOCAL_UNLOCK;
    bus_callee(CallScene_UnlockInput(type), nullptr);
}

// Messages while the call rings. CallScene_BusCallClosed looks first; if it returns true the
// message is used up and nothing below may run.
void ring_from_bus(const Call_Server_Msg* msg)
{
    const uint8_t type = msg->type;
    if (CallScene_BusCallClosed(kBusCall, type)) return;
    switch (type) {
    case CS_MSG_INVITE: CallScene_InviteWhileRinging(kBusCall, msg); break;
    // On a timeout the master ends the call towards the calling room with a bye, while any other
    // unit only drops its own callee leg to Wait. The caller leg gets a bye in both cases.
    case CS_MSG_RING_TIMEOUT:
        CallScene_TargetBye(kBusCall, msg->source, CallScene_IsMaster() ? LEG_IN_CALLEE_BYE : LEG_IN_CALLEE_TO_WAIT,
                            LEG_IN_CALLER_BYE);
        break;
    // The ring is stopped before the pause so that it does not sound on through the 400 ms. The
    // answer display step stops it once more, along with the external ring.
    case CS_MSG_LOCAL_ACK:
        API_RingStop();
        plat_sleep_ms(kWaitAfterLocalAnswer);
        CallScene_AnsweredHere(kBusCall);
        break;
    case CS_MSG_REMOTE_ACK: CallScene_AnsweredThere(kBusCall, msg->source); break;
    // Another unit took the call, so the callee leg goes to Wait without a bye, which would be
    // meant for the calling room.
    case CS_MSG_OTHER_ACK: CallScene_EndWith(kBusCall, LEG_IN_CALLEE_TO_WAIT, LEG_IN_CALLER_BYE); break;
    case CS_MSG_LOCAL_BYE: CallScene_TargetBye(kBusCall, msg->source, LEG_IN_CALLEE_BYE, LEG_IN_CALLER_BYE); break;
    case CS_MSG_REMOTE_BYE:
        // A source matching this unit's own address counts as the calling side hanging up: the
        // callee leg just goes to Wait. Otherwise a target hung up, and the calling room must get
        // a bye. A bye from a SIP phone matches neither branch, and the call rings on.
        if (CallScene_FromThisUnit(msg->source)) {
            run.state = CS_STATE_SOURCE_BYE;
            CallScene_EndWith(kBusCall, LEG_IN_CALLEE_TO_WAIT, LEG_IN_CALLER_BYE);
        } else if (!CallScene_IsSipPhone(msg->source)) {
            run.state = CS_STATE_TARGET_BYE;
            CallScene_EndWith(kBusCall, LEG_IN_CALLEE_BYE, LEG_IN_CALLER_BYE);
        }
        break;
    case CS_MSG_LOCAL_UNLOCK1:
    case CS_MSG_LOCAL_UNLOCK2: unlock_here(type); break;
    case CS_MSG_REMOTE_UNLOCK1:
    case CS_MSG_REMOTE_UNLOCK2: CallScene_UnlockThere(kBusCall, msg); break;
    default: break;
    }
}

// Messages once the call is answered, here or on another unit; the local-call flag tells the two
// apart.
void ack_from_bus(const Call_Server_Msg* msg)
{
    const uint8_t type = msg->type;
    if (CallScene_BusCallClosed(kBusCall, type)) return;
    switch (type) {
    case CS_MSG_INVITE: CallScene_InviteInCall(kBusCall, msg); break;
    case CS_MSG_LOCAL_BYE:
        run.state = CS_STATE_TARGET_BYE;
        bus_callee(LEG_IN_CALLEE_BYE, nullptr);
        // With the flag clear, the talk runs on a forked unit, so the caller leg must be ended
        // too. With it set, the caller leg gets no input here.
        if ((run.flags & CS_FLAG_LOCAL_CALL) == 0) ip_caller(LEG_IN_CALLER_TO_WAIT, &msg->source);
        CallScene_EndCall(kBusCall);
        break;
    case CS_MSG_REMOTE_BYE:
        // As while ringing, the source decides who hung up. The side that did so is only set to
        // Wait, and the opposite side gets the bye.
        if (CallScene_FromThisUnit(msg->source)) {
            run.state = CS_STATE_SOURCE_BYE;
            bus_callee(LEG_IN_CALLEE_TO_WAIT, nullptr);
            ip_caller(LEG_IN_CALLER_BYE, nullptr);
        } else {
            run.state = CS_STATE_TARGET_BYE;
            bus_callee(LEG_IN_CALLEE_BYE, nullptr);
            ip_caller(LEG_IN_CALLER_TO_WAIT, &msg->source);
        }
        CallScene_EndCall(kBusCall);
        break;
    case CS_MSG_LOCAL_UNLOCK1:
    case CS_MSG_LOCAL_UNLOCK2:
        // While ringing this unit may always unlock; once answered it may do so only if the call
        // is its own.
        if ((run.flags & CS_FLAG_LOCAL_CALL) != 0) unlock_here(type);
        break;
    case CS_MSG_REMOTE_UNLOCK1:
    case CS_MSG_REMOTE_UNLOCK2: CallScene_UnlockThere(kBusCall, msg); break;
    default: break;
    }
}

}  // namespace

// ---- state handlers ----

void KwCallScene2_Wait_Process(const Call_Server_Msg* msg)
{
    // An idle unit reacts to nothing but an invite; late messages of an ended call fall through
    // here.
    if (msg->type != CS_MSG_INVITE) return;
    if (msg->call_type == CALL_TYPE_INTERCOM_IN_BUS) invite_from_bus(msg);
    else if (msg->call_type == CALL_TYPE_INTERCOM_IN_IP) invite_from_master(msg);
}

// Empty because both invite paths have moved the state on to Ring before they return.
void KwCallScene2_Invite_Process(const Call_Server_Msg*) {}
void KwCallScene2_SourceBye_Process(const Call_Server_Msg*) {}
void KwCallScene2_TargetBye_Process(const Call_Server_Msg*) {}
// An accepted intercom call has call rule 0, so it is never diverted.
void KwCallScene2_Transfer_Process(const Call_Server_Msg*) {}

void KwCallScene2_Ring_Process(const Call_Server_Msg* msg)
{
    // The call type in the message picks the path, not the one stored in the call state. For call
    // type 4 the last argument tells the shared handler whether the call still rings.
    if (msg->call_type == CALL_TYPE_INTERCOM_IN_BUS) ring_from_bus(msg);
    else if (msg->call_type == CALL_TYPE_INTERCOM_IN_IP) CallScene_CalleeCall(kIpCall, msg, true);
}

void KwCallScene2_Ack_Process(const Call_Server_Msg* msg)
{
    if (msg->call_type == CALL_TYPE_INTERCOM_IN_BUS) ack_from_bus(msg);
    else if (msg->call_type == CALL_TYPE_INTERCOM_IN_IP) CallScene_CalleeCall(kIpCall, msg, false);
}

// ---- display steps ----

void KwCallScene2_MenuDisplay_ToRing()
{
    const int ring_scene = Get_CallRingScene_ByAddr(&run.source);
    // Over IP the ring starts at once, with neither the LED request nor the pause of a bus call.
    if (run.call_type == CALL_TYPE_INTERCOM_IN_IP) {
        Set_IPCallLink_Status(2);
        Set_IPCallLink_Data(1, &run.source);
        API_RingPlay(static_cast<uint8_t>(ring_scene));
        API_ExtRingCtrl(EXT_RING_START);
        inform(INFORM_IM_RINGING);
        // The first argument is 1 for an incoming call; the scenes that call out pass 0.
        CallScene_NewRecord(1, run.source, run.source.number);
        CallScene_NameInform(INFORM_IM_CALL_NAME, run.source);
        return;
    }
    led(LED_REQ_CALL_RINGING);
    inform(INFORM_IM_RINGING);
    API_ExtRingCtrl(EXT_RING_START);
    CallScene_NewRecord(1, run.source, run.source.number);
    CallScene_NameInform(INFORM_IM_CALL_NAME, run.source);
    // This sleeps on the call server's thread, so an answer or bye arriving meanwhile is handled
    // only after the ring has started.
    plat_sleep_ms(kWaitBeforeRing);
    API_RingPlay(static_cast<uint8_t>(ring_scene));
}

void KwCallScene2_MenuDisplay_ToAck()
{
    if (run.call_type == CALL_TYPE_INTERCOM_IN_BUS) {
        led(LED_REQ_CALL_TALKING);
        API_RingStop();
        API_ExtRingCtrl(EXT_RING_STOP);
        // Another unit answered: the rings are off and the screen closes, but talk must stay off
        // here and the record keeps its property.
        if ((run.flags & CS_FLAG_LOCAL_CALL) == 0) {
            inform(INFORM_IM_IN_ENDED);
            return;
        }
    } else {
        API_RingStop();
        API_ExtRingCtrl(EXT_RING_STOP);
    }
    API_TalkOn();
    inform(INFORM_IM_TALKING);
    // Reached only when this unit itself talks, so a call answered elsewhere does not get this
    // value.
    call_record_temp.property = 0;
}

void KwCallScene2_MenuDisplay_ToWait()
{
    // Each kind undoes what it set: the IP link status goes back to 0 from the 2 set at ring, and
    // the bus call turns off its LED and talk power.
    if (run.call_type == CALL_TYPE_INTERCOM_IN_IP) {
        Set_IPCallLink_Status(0);
        API_TalkOff();
    } else {
        led(LED_REQ_CALL_IDLE);
        API_TalkOff();
        API_PowerRequst(POWER_KIND_TALK, 0);
        plat_sleep_ms(kWaitBeforeRingStop);
    }
    API_RingStop();
    API_ExtRingCtrl(EXT_RING_STOP);
    inform(INFORM_IM_IN_ENDED);
    // Comes last, when the call's rings and talk are already off.
    CallScene_RegisterPendingRecord();
}

void KwCallScene2_MenuDisplay_ToBye() { KwCallScene2_MenuDisplay_ToWait(); }

void KwCallScene2_MenuDisplay_ToTransfer()
{
    led(LED_REQ_CALL_TRANSFER);
    inform(INFORM_DOOR_CALL_DIVERTED);
    API_RingStop();
    API_ExtRingCtrl(EXT_RING_STOP);
    API_TalkOff();
}
