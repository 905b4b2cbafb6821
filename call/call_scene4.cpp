// Call scene 4: on the master, an IP slave's intercom call relayed to a room
// on the bus (call type 6: the bus caller, and the IP callee towards the
// slave once the room rings); on any unit, an intercom call out over IP
// (call type 7, the IP caller; an IP slave calls a room through its master).
#include "call/call_scene_im.h"

#include "base/hw/beep.h"
#include "base/hw/led.h"
#include "base/hw/ring.h"
#include "base/hw/talk.h"
#include "call/call_leg.h"
#include "call/call_scene1.h"
#include "net/udp/addr_convert.h"
#include "net/registry/device_register.h"
#include "ui/video_menu.h"

namespace {

// The bus kind checked before a call of type 7 starts.
constexpr int kBusKindIntercom = 13;
constexpr uint8_t kRingbackScene = 2;

Call_Server_Run& run = CallServer_Run;

constexpr auto inform = ImScene_Inform;
constexpr auto led = ImScene_Led;
constexpr auto bus_caller = ImScene_BusCaller<LEG_CALL_INTERCOM>;
constexpr auto ip_callee = ImScene_IpCallee<LEG_CALL_INTERCOM>;
constexpr auto ip_caller = ImScene_IpCaller<LEG_CALL_INTERCOM>;

// Ends either call type. It touches no leg, so the caller must have given each leg its input
// first.
void end_call()
{
    run.state = CS_STATE_WAIT;
    KwCallScene4_MenuDisplay_ToWait();
}

// Declared ahead because the table below stores its address.
void release_relay();

// Call type 6: the slave on the IP callee, the room on the bus caller.
constexpr Call_Scene_Legs kRelay = {ip_callee, bus_caller, KwCallScene4_MenuDisplay_ToAck,
                                    KwCallScene4_MenuDisplay_ToWait, release_relay};

// ---- call type 6: the slave (source) to a room on the bus (target) ----

// A stale relayed call that an invite ends: both sides are closed.
void release_relay()
{
    ip_callee(LEG_IN_FORCE_CLOSE, nullptr);
    bus_caller(LEG_IN_FORCE_CLOSE, nullptr);
    end_call();
}

// Unlike call type 7, a repeated invite here is answered as accepted, whether or not the running
// call was old enough to be closed.
void relay_invite_in_call(const Call_Server_Msg* msg)
{
    if (CallScene_SecondsSinceStart() > CALL_SCENE_STALE_CALL_SECONDS) release_relay();
    CallScene_AnswerInvite(msg, CALL_SCENE_ACCEPTED);
}

// Up to here only the bus caller has been invited. The IP callee stays idle until the room reacts,
// and that decides which legs each case must touch.
void relay_invite(const Call_Server_Msg* msg)
{
    switch (msg->type) {
    case CS_MSG_INVITE: relay_invite_in_call(msg); break;
    case CS_MSG_RINGING:
        // The slave hears its ringback only once the room rings.
        run.state = CS_STATE_RING;
        CallScene_RestartClock();
        // The invite to the IP callee comes only now, with the slave as its source.
        ip_callee(LEG_IN_INVITE, &run.source);
        bus_caller(LEG_IN_RINGING, &run.target);
        KwCallScene4_MenuDisplay_ToRing();
        break;
    // The IP callee was never invited in this state, so only the bus side is put to Wait.
    case CS_MSG_BUSY:
        bus_caller(LEG_IN_CALLER_TO_WAIT, &run.target);
        end_call();
        break;
    // The room answered without a ringing message. The IP callee then gets invite and answer back
    // to back, in this order, because it has not seen the call yet.
    case CS_MSG_REMOTE_ACK:
        run.state = CS_STATE_ACK;
        CallScene_RestartClock();
        ip_callee(LEG_IN_INVITE, &run.source);
        ip_callee(LEG_IN_ACK, nullptr);
        bus_caller(LEG_IN_ACK, &run.target);
        KwCallScene4_MenuDisplay_ToAck();
        break;
    case CS_MSG_REMOTE_BYE:
    case CS_MSG_FORCE_CLOSE:
        ip_callee(LEG_IN_CALLEE_BYE, nullptr);
        bus_caller(LEG_IN_CALLER_BYE, nullptr);
        end_call();
        break;
    // The bus route is already gone, so that leg is closed by force, while the slave can still be
    // sent a bye.
    case CS_MSG_ROUTE_RELEASED:
        bus_caller(LEG_IN_FORCE_CLOSE, nullptr);
        ip_callee(LEG_IN_CALLEE_BYE, nullptr);
        end_call();
        break;
    case CS_MSG_MASTER_ROUTE_RELEASED:
        bus_caller(LEG_IN_FORCE_CLOSE, nullptr);
        end_call();
        break;
    default: break;
    }
}

// Serves Ring and Ack. The shared relay handler sees the message first and returns true if it
// ended the call, so nothing below may then run.
void relay_in_call(const Call_Server_Msg* msg, bool ringing)
{
    if (CallScene_RelayEnded(kRelay, msg)) return;
    switch (msg->type) {
    case CS_MSG_INVITE: relay_invite_in_call(msg); break;
    case CS_MSG_REMOTE_ACK:
        // An answer counts only while ringing; a repeated one during the talk would otherwise
        // restart the clock and change the target.
        if (!ringing) break;
        run.state = CS_STATE_ACK;
        run.flags = 0;
        // From here on the target is whoever answered, which need not be the address first called.
        CallServer_SetTarget(msg->source);
        CallScene_RestartClock();
        ip_callee(LEG_IN_ACK, nullptr);
        bus_caller(LEG_IN_ACK, &msg->source);
        KwCallScene4_MenuDisplay_ToAck();
        break;
    default: break;
    }
}

// ---- call type 7: this unit (source) to another over IP (target) ----

void ip_out(const Call_Server_Msg* msg, uint8_t state)
{
    // One switch serves three states. The state argument names the handler that was entered, and
    // the cases use it to drop messages that come too late.
    switch (msg->type) {
    case CS_MSG_INVITE: CallScene_RefuseInvite(msg); break;
    case CS_MSG_RINGING:
        // Ringing counts only once; a repeat would start a second record and reset the clock.
        if (state != CS_STATE_INVITE) break;
        run.state = CS_STATE_RING;
        CallScene_RestartClock();
        ip_caller(LEG_IN_RINGING, &run.target);
        KwCallScene4_MenuDisplay_ToRing();
        break;
    case CS_MSG_BUSY:
        // Busy after the target has rung is ignored and does not break the call.
        if (state != CS_STATE_INVITE) break;
        ip_caller(LEG_IN_CALLER_TO_WAIT, &run.target);
        run.state = CS_STATE_WAIT;
        API_Beep(BEEP_DI3);
        KwCallScene4_MenuDisplay_ToInviteFail(1);
        break;
    case CS_MSG_REMOTE_ACK:
        // Accepted from Invite and from Ring alike, since the target may answer without ringing
        // first.
        if (state == CS_STATE_ACK) break;
        run.state = CS_STATE_ACK;
        CallScene_RestartClock();
        ip_caller(LEG_IN_ACK, &run.target);
        KwCallScene4_MenuDisplay_ToAck();
        break;
    case CS_MSG_LOCAL_BYE:
    case CS_MSG_FORCE_CLOSE:
        ip_caller(LEG_IN_CALLER_BYE, nullptr);
        end_call();
        break;
    // The target has already hung up, so the leg goes to Wait instead of sending a bye.
    case CS_MSG_REMOTE_BYE:
        ip_caller(LEG_IN_CALLER_TO_WAIT, &run.target);
        end_call();
        break;
    case CS_MSG_ROUTE_RELEASED:
        // The bus route of another call says nothing about a call over IP
        // once it rings.
        if (state != CS_STATE_INVITE) break;
        ip_caller(LEG_IN_FORCE_CLOSE, nullptr);
        end_call();
        break;
    // Unlike the case above, this closes the call in every state, also during the talk.
    case CS_MSG_MASTER_ROUTE_RELEASED:
        ip_caller(LEG_IN_FORCE_CLOSE, nullptr);
        end_call();
        break;
    default: break;
    }
}

}  // namespace

// ---- state handlers ----

void KwCallScene4_Wait_Process(const Call_Server_Msg* msg)
{
    if (msg->type != CS_MSG_INVITE) return;
    // The relay uses two legs, and both must be idle before the new call starts, so leftovers are
    // closed one by one.
    if (msg->call_type == CALL_TYPE_INTERCOM_RELAY_BUS) {
        if (Get_IpBeCalled_State() != 0) ip_callee(LEG_IN_FORCE_CLOSE, nullptr);
        if (Get_WqCaller_State() != 0) bus_caller(LEG_IN_FORCE_CLOSE, nullptr);
        run.state = CS_STATE_INVITE;
        run.call_type = msg->call_type;
        // The flags stay clear because the talk is between the slave and the room; this unit only
        // passes it on.
        run.flags = 0;
        CallServer_SetSource(msg->source);
        // A relayed invite carries both ends: the slave as source and the room in its own target
        // field. In a call of type 7 the source field holds the called unit instead.
        CallServer_SetTarget(msg->target_addr);
        CallScene_RestartClock();
        bus_caller(LEG_IN_INVITE, &run.target);
        KwCallScene4_MenuDisplay_ToInvite();
        CallScene_AnswerInvite(msg, CALL_SCENE_ACCEPTED);
        return;
    }
    if (msg->call_type != CALL_TYPE_INTERCOM_OUT_IP) return;
    // The bus is checked although the call goes out over IP. The relay above has no such check.
    if (CallScene_BusBusy(kBusKindIntercom)) {
        API_Beep(BEEP_DI3);
        KwCallScene4_MenuDisplay_ToInviteFail(0);
        CallScene_AnswerInvite(msg, CALL_SCENE_REFUSED);
        return;
    }
    if (Get_IpCaller_State() != 0) ip_caller(LEG_IN_FORCE_CLOSE, nullptr);
    run.state = CS_STATE_INVITE;
    run.call_type = msg->call_type;
    run.flags = CS_FLAG_LOCAL_CALL;
    CallServer_SetTarget(msg->source);
    Global_Addr own;
    // This unit is the source of its own call, so its own IP address is looked up and stored as
    // such before the leg is invited.
    GetLocal_IpGlobalAddr(&own);
    CallServer_SetSource(own);
    CallScene_RestartClock();
    ip_caller(LEG_IN_INVITE, &run.target);
    KwCallScene4_MenuDisplay_ToInvite();
    CallScene_AnswerInvite(msg, CALL_SCENE_ACCEPTED);
}

void KwCallScene4_Invite_Process(const Call_Server_Msg* msg)
{
    // Picks the path by the message's call type; a message of another type is dropped. Ring and
    // Ack do the same.
    if (msg->call_type == CALL_TYPE_INTERCOM_RELAY_BUS) relay_invite(msg);
    else if (msg->call_type == CALL_TYPE_INTERCOM_OUT_IP) ip_out(msg, CS_STATE_INVITE);
}

void KwCallScene4_Ring_Process(const Call_Server_Msg* msg)
{
    if (msg->call_type == CALL_TYPE_INTERCOM_RELAY_BUS) relay_in_call(msg, true);
    else if (msg->call_type == CALL_TYPE_INTERCOM_OUT_IP) ip_out(msg, CS_STATE_RING);
}

void KwCallScene4_Ack_Process(const Call_Server_Msg* msg)
{
    // The false says that the call no longer rings, so a further answer from the room is ignored.
    if (msg->call_type == CALL_TYPE_INTERCOM_RELAY_BUS) relay_in_call(msg, false);
    else if (msg->call_type == CALL_TYPE_INTERCOM_OUT_IP) ip_out(msg, CS_STATE_ACK);
}

void KwCallScene4_SourceBye_Process(const Call_Server_Msg*) {}
void KwCallScene4_TargetBye_Process(const Call_Server_Msg*) {}
void KwCallScene4_Transfer_Process(const Call_Server_Msg*) {}

// ---- display steps ----

void KwCallScene4_MenuDisplay_ToInvite()
{
    // While relaying, this unit plays no tone and shows no call of its own; the LED is the sign
    // that the bus is in use.
    if (run.call_type == CALL_TYPE_INTERCOM_RELAY_BUS) {
        led(LED_REQ_CALL_RINGING);
        inform(INFORM_IM_OUT_ENDED);
        return;
    }
    inform(INFORM_IM_CALLING);
    inform(INFORM_IM_CALLING_RINGBACK);
}

void KwCallScene4_MenuDisplay_ToRing()
{
    // No ringback and no record here, since the user of this unit is not part of the call.
    if (run.call_type == CALL_TYPE_INTERCOM_RELAY_BUS) {
        led(LED_REQ_CALL_RINGING);
        return;
    }
    API_RingPlay(kRingbackScene);
    inform(INFORM_IM_TARGET_RINGS);
    // Same number form as in scene 3: class 2 with number 7 is stored as 2 * 32 + 7 = 71.
    CallScene_NewRecord(0, run.target, run.target.dev_class * 32 + run.target.number);
    CallScene_NameInform(INFORM_IM_CALL_NAME, run.target);
}

void KwCallScene4_MenuDisplay_ToAck()
{
    if (run.call_type == CALL_TYPE_INTERCOM_RELAY_BUS) {
        led(LED_REQ_CALL_TALKING);
        return;
    }
    // Repeated for a call answered straight from Invite, which skipped the ringing step.
    inform(INFORM_IM_TARGET_RINGS);
    API_RingStop();
    API_TalkOn();
    inform(INFORM_IM_TALKING);
}

void KwCallScene4_MenuDisplay_ToWait()
{
    // The relay never turned on talk or ring, so only the LED has to be reset.
    if (run.call_type == CALL_TYPE_INTERCOM_RELAY_BUS) {
        led(LED_REQ_CALL_IDLE);
    } else {
        API_TalkOff();
        API_RingStop();
        inform(INFORM_IM_OUT_ENDED);
    }
    CallScene_RegisterPendingRecord();
}

void KwCallScene4_MenuDisplay_ToBye() { KwCallScene4_MenuDisplay_ToWait(); }

void KwCallScene4_MenuDisplay_ToInviteFail(int flag)
{
    int32_t value = 0;
    // With flag 1 the code tells whether the master could be reached: 3 if it is offline, 1 if it
    // is online but the call failed. With flag 0, a bus in use, the value stays 0.
    if (flag == 1) value = Api_KwSlave_GetMasterOnline() == 0 ? 3 : 1;
    CallScene_InviteFail(value);
}
