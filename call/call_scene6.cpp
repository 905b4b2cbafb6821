// Call scene 6: an inner call from another unit of this room, on the bus
// (call type 10: the bus callee, and on a master the IP caller towards its
// slaves) or over IP (call type 11, the IP callee).
#include "call/call_scene_im.h"

#include "base/hw/ext_ring.h"
#include "base/hw/led.h"
#include "base/hw/ring.h"
#include "base/hw/talk.h"
#include "call/call_leg.h"
#include "call/call_scene1.h"
#include "call/unicast_call.h"
#include "platform/plat_time.h"
#include "ui/video_menu.h"

#include <cstring>

namespace {

// Milliseconds. The sleep in the to-Ack step blocks the thread that runs the state handlers, so no
// other call message is handled until it is over.
constexpr int kWaitBeforeTalk = 1000;

Call_Server_Run& run = CallServer_Run;

constexpr auto inform = ImScene_Inform;
constexpr auto led = ImScene_Led;
constexpr auto bus_callee = ImScene_BusCallee<LEG_CALL_INNER>;
constexpr auto ip_caller = ImScene_IpCaller<LEG_CALL_INNER>;
constexpr auto ip_callee = ImScene_IpCallee<LEG_CALL_INNER>;

// Declared ahead because each table below holds the address of its release function, while that
// function in turn needs the finished table.
void release_bus_call();
void release_ip_call();

constexpr Call_Scene_Legs kBusCall = {bus_callee, ip_caller, KwCallScene6_MenuDisplay_ToAck,
                                      KwCallScene6_MenuDisplay_ToWait, release_bus_call};
// The IP caller forks bus calls only, so the second leg is null here, and the inputs given for it
// together with this table are 0.
constexpr Call_Scene_Legs kIpCall = {ip_callee, nullptr, KwCallScene6_MenuDisplay_ToAck,
                                     KwCallScene6_MenuDisplay_ToWait, release_ip_call};

void release_bus_call() { CallScene_EndWith(kBusCall, LEG_IN_CALLEE_TO_WAIT, LEG_IN_CALLER_BYE); }
void release_ip_call() { CallScene_EndWith(kIpCall, LEG_IN_FORCE_CLOSE, 0); }

// Only the ip bytes are compared: two addresses that differ in device class or number but share an
// ip count as the same unit.
bool same_ip(const Global_Addr& a, const Global_Addr& b) { return memcmp(a.ip, b.ip, sizeof a.ip) == 0; }

// Accepted invite: the call rings here.
bool begin_call(const Call_Server_Msg* msg)
{
    // The rule is loaded anew for each invite. A refusal is answered here and leaves the state,
    // type, flags and source of the run untouched, so the handler must return without answering
    // again. An accepted invite is answered later, by the Wait handler.
    Load_CallRule_Para();
    if (run.call_rule == CALL_RULE_REFUSE) {
        CallScene_AnswerInvite(msg, CALL_SCENE_REFUSED);
        return false;
    }
    // Legs still busy from an earlier call are closed before they get the new invite. A bus call
    // can use two legs, so both are checked; a call over IP uses just the IP callee.
    if (msg->call_type == CALL_TYPE_INNER_IN_BUS) {
        if (Get_WqBeCalled_State() != 0) bus_callee(LEG_IN_FORCE_CLOSE, nullptr);
        if (Get_IpCaller_State() != 0) ip_caller(LEG_IN_FORCE_CLOSE, nullptr);
    } else if (Get_IpBeCalled_State() != 0) {
        ip_callee(LEG_IN_FORCE_CLOSE, nullptr);
    }
    run.state = CS_STATE_INVITE;
    run.call_type = msg->call_type;
    // Assigned, not or-ed in, so no flag of the previous call survives. The flag stays set unless
    // another unit takes the call, and the to-Ack step relies on that to decide whether to open
    // the talk path.
    run.flags = CS_FLAG_LOCAL_CALL;
    // Must come before the legs and the ring step run, since both take the address of run.source.
    CallServer_SetSource(msg->source);
    CallScene_RestartClock();
    return true;
}

void ring_from_bus(const Call_Server_Msg* msg)
{
    // The shared check sees the message first; when it returns true the message is used up and the
    // switch must not act on it again.
    if (CallScene_BusCallClosed(kBusCall, msg->type)) return;
    switch (msg->type) {
    case CS_MSG_INVITE: CallScene_InviteWhileRinging(kBusCall, msg); break;
    case CS_MSG_LOCAL_ACK: CallScene_AnsweredHere(kBusCall); break;
    case CS_MSG_REMOTE_ACK: CallScene_AnsweredThere(kBusCall, msg->source); break;
    case CS_MSG_OTHER_ACK: CallScene_EndWith(kBusCall, LEG_IN_CALLEE_TO_WAIT, LEG_IN_CALLER_BYE); break;
    case CS_MSG_LOCAL_BYE: CallScene_TargetBye(kBusCall, msg->source, LEG_IN_CALLEE_BYE, LEG_IN_CALLER_BYE); break;
    case CS_MSG_REMOTE_BYE:
        // The address decides how the end is booked. From this unit's own address it is the
        // source's bye, and the callee leg just goes back to waiting; from any other address it is
        // a target's bye, and the callee leg gets a bye input too. The state is set before the
        // legs are driven.
        if (CallScene_FromThisUnit(msg->source)) {
            run.state = CS_STATE_SOURCE_BYE;
            CallScene_EndWith(kBusCall, LEG_IN_CALLEE_TO_WAIT, LEG_IN_CALLER_BYE);
        } else {
            run.state = CS_STATE_TARGET_BYE;
            CallScene_EndWith(kBusCall, LEG_IN_CALLEE_BYE, LEG_IN_CALLER_BYE);
        }
        break;
    default: break;
    }
}

void ack_from_bus(const Call_Server_Msg* msg)
{
    if (CallScene_BusCallClosed(kBusCall, msg->type)) return;
    switch (msg->type) {
    case CS_MSG_INVITE: CallScene_InviteInCall(kBusCall, msg); break;
    case CS_MSG_LOCAL_BYE:
        run.state = CS_STATE_TARGET_BYE;
        bus_callee(LEG_IN_CALLEE_BYE, nullptr);
        // The flag is clear when another unit took the call. Only then does the IP caller leg have
        // a talking party to let go, so it gets the address of the unit that hung up.
        // CallScene_EndWith takes inputs but no address, hence the legs are driven one by one
        // before the call is ended.
        if ((run.flags & CS_FLAG_LOCAL_CALL) == 0) ip_caller(LEG_IN_CALLER_TO_WAIT, &msg->source);
        CallScene_EndCall(kBusCall);
        break;
    case CS_MSG_REMOTE_BYE:
        if (CallScene_FromThisUnit(msg->source)) {
            run.state = CS_STATE_SOURCE_BYE;
            bus_callee(LEG_IN_CALLEE_TO_WAIT, nullptr);
            ip_caller(LEG_IN_CALLER_BYE, nullptr);
            CallScene_EndCall(kBusCall);
        } else if (same_ip(msg->source, run.target)) {
            run.state = CS_STATE_TARGET_BYE;
            bus_callee(LEG_IN_CALLEE_BYE, nullptr);
            ip_caller(LEG_IN_CALLER_TO_WAIT, &msg->source);
            CallScene_EndCall(kBusCall);
        }
        // A hang-up from any other unit is not this call's: the call and
        // its legs go on.
        break;
    default: break;
    }
}

void ip_call(const Call_Server_Msg* msg, bool ringing)
{
    // A forced close of a call over IP tells the caller.
    if (msg->type == CS_MSG_FORCE_CLOSE) CallScene_EndWith(kIpCall, LEG_IN_CALLEE_BYE, 0);
    else CallScene_CalleeCall(kIpCall, msg, ringing);
}

}  // namespace

// ---- state handlers ----

void KwCallScene6_Wait_Process(const Call_Server_Msg* msg)
{
    if (msg->type != CS_MSG_INVITE) return;
    if (msg->call_type == CALL_TYPE_INNER_IN_BUS) {
        // On false the refusal has already been sent, so nothing may follow.
        if (!begin_call(msg)) return;
        bus_callee(LEG_IN_INVITE, &run.source);
        // Only a master passes the call on to its slaves, so on other units the IP caller leg gets
        // no invite.
        if (CallScene_IsMaster()) ip_caller(LEG_IN_INVITE, nullptr);
    } else if (msg->call_type == CALL_TYPE_INNER_IN_IP) {
        if (!begin_call(msg)) return;
        ip_callee(LEG_IN_INVITE, &run.source);
    } else {
        return;
    }
    run.state = CS_STATE_RING;
    // Answered before the display step, so that starting the ring and writing the record do not
    // hold up the reply.
    CallScene_AnswerInvite(msg, CALL_SCENE_ACCEPTED);
    KwCallScene6_MenuDisplay_ToRing();
}

// The invite state lasts only within the Wait handler, which moves on to ringing before it
// returns, so there is no message to handle in it.
void KwCallScene6_Invite_Process(const Call_Server_Msg*) {}
void KwCallScene6_SourceBye_Process(const Call_Server_Msg*) {}
void KwCallScene6_TargetBye_Process(const Call_Server_Msg*) {}
void KwCallScene6_Transfer_Process(const Call_Server_Msg*) {}

void KwCallScene6_Ring_Process(const Call_Server_Msg* msg)
{
    // Routed by the message's own call type, whereas the display steps go by run.call_type;
    // messages of other types are dropped.
    if (msg->call_type == CALL_TYPE_INNER_IN_BUS) ring_from_bus(msg);
    else if (msg->call_type == CALL_TYPE_INNER_IN_IP) ip_call(msg, true);
}

void KwCallScene6_Ack_Process(const Call_Server_Msg* msg)
{
    if (msg->call_type == CALL_TYPE_INNER_IN_BUS) ack_from_bus(msg);
    else if (msg->call_type == CALL_TYPE_INNER_IN_IP) ip_call(msg, false);
}

// ---- display steps ----

void KwCallScene6_MenuDisplay_ToRing()
{
    if (run.call_type == CALL_TYPE_INNER_IN_IP) {
        // Marks the IP link as in use and hands it the caller's address; the to-Wait step sets the
        // status back to 0.
        Set_IPCallLink_Status(2);
        Set_IPCallLink_Data(1, &run.source);
    } else {
        led(LED_REQ_CALL_RINGING);
        inform(INFORM_INNER_RINGING);
    }
    API_RingPlay(static_cast<uint8_t>(Get_CallRingScene_ByAddr(&run.source)));
    API_ExtRingCtrl(EXT_RING_START);
    if (run.call_type == CALL_TYPE_INNER_IN_IP) inform(INFORM_INNER_RINGING);
    // The 1 stands for an incoming call. The number packs class and unit together: class 2, unit 5
    // gives 2 * 32 + 5 = 69, which is unique as long as unit numbers stay below 32.
    CallScene_NewRecord(1, run.source, run.source.dev_class * 32 + run.source.number);
    CallScene_NameInform(INFORM_INNER_CALL_NAME, run.source);
}

void KwCallScene6_MenuDisplay_ToAck()
{
    if (run.call_type == CALL_TYPE_INNER_IN_IP) {
        API_RingStop();
        // The ring is stopped first, so the pause is silent, and the talk path opens only after
        // it.
        plat_sleep_ms(kWaitBeforeTalk);
    } else {
        led(LED_REQ_CALL_TALKING);
        API_RingStop();
        // Another unit answered: the ring is already stopped, the screen is told the call is over,
        // and returning here keeps this unit's talk path shut and the record's property as it was.
        if ((run.flags & CS_FLAG_LOCAL_CALL) == 0) {
            inform(INFORM_INNER_IN_ENDED);
            return;
        }
    }
    API_TalkOn();
    inform(INFORM_INNER_TALKING);
    call_record_temp.property = 0;
}

void KwCallScene6_MenuDisplay_ToWait()
{
    led(LED_REQ_CALL_IDLE);
    // Relies on run.call_type still being that of the call now ending.
    if (run.call_type == CALL_TYPE_INNER_IN_IP) Set_IPCallLink_Status(0);
    API_TalkOff();
    API_RingStop();
    inform(INFORM_INNER_IN_ENDED);
    // Comes last, so the record is filed with the property the to-Ack step may have cleared.
    CallScene_RegisterPendingRecord();
}

void KwCallScene6_MenuDisplay_ToBye()
{
    led(LED_REQ_CALL_IDLE);
    API_TalkOff();
    API_RingStop();
    inform(INFORM_IM_IN_ENDED);
    CallScene_RegisterPendingRecord();
}
