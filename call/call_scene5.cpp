// Call scene 5: an inner call from this unit to the other units of its room
// (call type 8: the bus caller to the room's bus address, and on a master or
// an IP slave the IP caller), and on the master an inner call from an IP
// unit relayed to the room on the bus (call type 9: the IP callee, and on a
// master the bus caller). Its rows serve scene 7 too (call/call_scene7.cpp),
// with that scene's display steps and without the bus checks.
#include "call/call_scene_inner.h"

#include "base/hw/beep.h"
#include "base/hw/ext_ring.h"
#include "base/hw/led.h"
#include "base/hw/power.h"
#include "base/hw/ring.h"
#include "base/hw/talk.h"
#include "base/store/io_param.h"
#include "call/call_leg.h"
#include "call/call_scene1.h"
#include "call/unicast_call.h"
#include "net/udp/addr_convert.h"
#include "ui/video_menu.h"

namespace {

// The bus kind checked before an inner call; the intercom scenes use another one.
constexpr int kBusKindInner = 14;
constexpr uint8_t kRingbackScene = 2;
// The two values of the master/slave parameter that bring in the IP caller. A unit with any other
// value calls on the bus alone.
constexpr uint8_t kRoleMaster = 0;
constexpr uint8_t kRoleIpSlave = 4;

Call_Server_Run& run = CallServer_Run;

constexpr auto inform = ImScene_Inform;
constexpr auto led = ImScene_Led;
constexpr auto bus_caller = ImScene_BusCaller<LEG_CALL_INNER>;
constexpr auto ip_caller = ImScene_IpCaller<LEG_CALL_INNER>;
constexpr auto ip_callee = ImScene_IpCallee<LEG_CALL_INNER>;

// Needed ahead of the table that stores its address; the body in turn needs the finished table.
void release_relay5();
// The display steps and the release the shared rows call back. The final true turns on the bus
// checks.
constexpr Inner_Call_Scene kScene5 = {KwCallScene5_MenuDisplay_ToInvite, KwCallScene5_MenuDisplay_ToRing,
                                      KwCallScene5_MenuDisplay_ToAck,    KwCallScene5_MenuDisplay_ToWait,
                                      release_relay5,                    true};

// Sets the state first, then runs the end display of whichever scene owns the call. The legs must
// already have had their inputs.
void end_call(const Inner_Call_Scene& s)
{
    run.state = CS_STATE_WAIT;
    s.to_wait();
}

// A repeated invite while an outgoing call runs: refused, and a call older
// than 5 s is closed.
void refuse_invite(const Inner_Call_Scene& s, const Call_Server_Msg* msg)
{
    // With bus checks the shared refusal does the whole job. Without them the beep, the age check
    // and the answer are done here, and the bus is not looked at.
    if (s.bus_checks) {
        CallScene_RefuseInvite(msg);
        return;
    }
    API_Beep(BEEP_DI3);
    if (CallScene_SecondsSinceStart() > CALL_SCENE_STALE_CALL_SECONDS)
        API_CallServer_Common(CS_MSG_FORCE_CLOSE, run.call_type, nullptr, nullptr);
    CallScene_AnswerInvite(msg, CALL_SCENE_REFUSED);
}

// ---- call type 8 ----

void inner_out_answered(const Inner_Call_Scene& s, const Call_Server_Msg* msg)
{
    // Several units may have been ringing on two legs. The leg the answer came from gets the
    // answer, the other a bye, so that the units on it stop ringing.
    run.state = CS_STATE_ACK;
    CallScene_RestartClock();
    // Must come before the legs and the display: both read the run target to learn who answered,
    // and until now it held the address that was called.
    CallServer_SetTarget(msg->source);
    if (CallScene_FromThisUnit(msg->source)) {
        // A unit of the room answered on the bus.
        bus_caller(LEG_IN_ACK, &run.target);
        ip_caller(LEG_IN_CALLER_BYE, nullptr);
    } else {
        ip_caller(LEG_IN_ACK, &run.target);
        bus_caller(LEG_IN_CALLER_BYE, nullptr);
    }
    s.to_ack();
}

void inner_out(const Inner_Call_Scene& s, const Call_Server_Msg* msg, uint8_t state)
{
    // A repeated invite is refused in every state, so it is dealt with before the state is looked
    // at.
    switch (msg->type) {
    case CS_MSG_INVITE: refuse_invite(s, msg); return;
    default: break;
    }
    // Once ringing (never reached: the call goes from Invite to Ack) only
    // an invite counts.
    if (state == CS_STATE_RING) return;
    switch (msg->type) {
    case CS_MSG_BUSY:
        // Busy ends the call only before an answer; during the talk it is ignored.
        if (state != CS_STATE_INVITE) break;
        ip_caller(LEG_IN_CALLER_TO_WAIT, &run.target);
        bus_caller(LEG_IN_CALLER_TO_WAIT, &run.target);
        run.state = CS_STATE_WAIT;
        API_Beep(BEEP_DI3);
        s.to_wait();
        break;
    // Both kinds of answer mean the same to an outgoing call. Only the first one counts, because
    // it moves the state to Ack.
    case CS_MSG_REMOTE_ACK:
    case CS_MSG_OTHER_ACK:
        if (state == CS_STATE_INVITE) inner_out_answered(s, msg);
        break;
    case CS_MSG_REMOTE_BYE:
        // The hang-up came from the room's bus, so that leg just goes to Wait and only the IP side
        // still needs a bye. A bye from elsewhere is handled like a local one, with a bye on both
        // legs.
        if (CallScene_FromThisUnit(msg->source)) {
            bus_caller(LEG_IN_CALLER_TO_WAIT, &run.target);
            ip_caller(LEG_IN_CALLER_BYE, nullptr);
            end_call(s);
            break;
        }
        [[fallthrough]];
    case CS_MSG_LOCAL_BYE:
    case CS_MSG_FORCE_CLOSE:
        ip_caller(LEG_IN_CALLER_BYE, nullptr);
        bus_caller(LEG_IN_CALLER_BYE, nullptr);
        end_call(s);
        break;
    // Only the bus leg has lost its route; the IP leg can still send its bye.
    case CS_MSG_ROUTE_RELEASED:
        bus_caller(LEG_IN_FORCE_CLOSE, nullptr);
        ip_caller(LEG_IN_CALLER_BYE, nullptr);
        end_call(s);
        break;
    // Here both legs are closed by force, with no bye to either side.
    case CS_MSG_MASTER_ROUTE_RELEASED:
        ip_caller(LEG_IN_FORCE_CLOSE, nullptr);
        bus_caller(LEG_IN_FORCE_CLOSE, nullptr);
        end_call(s);
        break;
    default: break;
    }
}

// ---- call type 9 ----

void inner_relay(const Inner_Call_Scene& s, const Call_Server_Msg* msg, bool ringing)
{
    // Call type 9: the IP unit on the IP callee, the room on the bus caller.
    const Call_Scene_Legs relay = {ip_callee, bus_caller, s.to_ack, s.to_wait, s.release_relay};
    // The table is built for each message because the display steps depend on the scene. If the
    // shared handler ended the call, nothing more may be done with this message.
    if (CallScene_RelayEnded(relay, msg)) return;
    switch (msg->type) {
    case CS_MSG_INVITE:
        // Goes through the scene's own release, so that scene 7 ends with its own display. The
        // invite is answered as accepted either way.
        if (CallScene_SecondsSinceStart() > CALL_SCENE_STALE_CALL_SECONDS) s.release_relay();
        CallScene_AnswerInvite(msg, CALL_SCENE_ACCEPTED);
        break;
    // This unit takes the call: the IP unit gets the answer, and the room's bus a bye, so that the
    // other units stop ringing.
    case CS_MSG_LOCAL_ACK:
        if (!ringing) break;
        run.flags = CS_FLAG_LOCAL_CALL;
        run.state = CS_STATE_ACK;
        CallScene_RestartClock();
        ip_callee(LEG_IN_ACK, nullptr);
        bus_caller(LEG_IN_CALLER_BYE, nullptr);
        s.to_ack();
        break;
    case CS_MSG_OTHER_ACK:
        if (!ringing) break;
        run.state = CS_STATE_ACK;
        // Another unit of the room answered. Clearing the local-call flag makes the to-Ack display
        // close the screen here instead of turning on talk.
        run.flags = 0;
        CallScene_RestartClock();
        CallServer_SetTarget(msg->source);
        ip_callee(LEG_IN_ACK, nullptr);
        // Needs the run target set just before, so that the answer goes to the unit that picked
        // up.
        bus_caller(LEG_IN_ACK, &run.target);
        s.to_ack();
        break;
    // Accepted while ringing and while talking. The target-bye state lasts only while the legs
    // take their inputs; end_call then sets Wait.
    case CS_MSG_LOCAL_BYE:
        run.state = CS_STATE_TARGET_BYE;
        CallServer_SetTarget(msg->source);
        ip_callee(LEG_IN_CALLEE_BYE, nullptr);
        bus_caller(LEG_IN_CALLER_BYE, nullptr);
        end_call(s);
        break;
    default: break;
    }
}

// Starts the call of type 8. The role decides the legs: role 0 invites both, role 4 only the IP
// caller, and any other role, say 1, only the bus caller.
void invite_out(const Inner_Call_Scene& s, const Call_Server_Msg* msg)
{
    const uint8_t role = CallScene_ReadParam(ID_164_MASTER_SLAVE_SET);
    if (s.bus_checks && CallScene_BusBusy(kBusKindInner)) {
        API_Beep(BEEP_DI3);
        // Scene 5's own step can be called directly, because a scene without bus checks never gets
        // here.
        KwCallScene5_MenuDisplay_ToInviteFail(0);
        CallScene_AnswerInvite(msg, CALL_SCENE_REFUSED);
        return;
    }
    // Both legs are cleaned up whatever the role is, since the state of an earlier call may still
    // be held.
    if (Get_IpCaller_State() != 0) ip_caller(LEG_IN_FORCE_CLOSE, nullptr);
    if (Get_WqCaller_State() != 0) bus_caller(LEG_IN_FORCE_CLOSE, nullptr);
    run.state = CS_STATE_INVITE;
    run.call_type = msg->call_type;
    run.flags = CS_FLAG_LOCAL_CALL;
    // The source field of the invite holds the address to call; this unit's own address becomes
    // the call's source below.
    CallServer_SetTarget(msg->source);
    Global_Addr own;
    GetLocal_IpGlobalAddr(&own);
    CallServer_SetSource(own);
    CallScene_RestartClock();
    if (role == kRoleMaster || role == kRoleIpSlave) ip_caller(LEG_IN_INVITE, &run.target);
    if (role != kRoleIpSlave) bus_caller(LEG_IN_INVITE, &run.target);
    s.to_invite();
    CallScene_AnswerInvite(msg, CALL_SCENE_ACCEPTED);
}

// Accepts an inner call from an IP unit. This unit rings itself, hence the local-call flag, and a
// master also calls the room on the bus.
void invite_relay(const Inner_Call_Scene& s, const Call_Server_Msg* msg)
{
    Load_CallRule_Para();
    // The rule has just been loaded into the call state. Refusing here leaves legs, source and
    // clock as they were.
    if (run.call_rule == CALL_RULE_REFUSE) {
        CallScene_AnswerInvite(msg, CALL_SCENE_REFUSED);
        return;
    }
    if (Get_IpBeCalled_State() != 0) ip_callee(LEG_IN_FORCE_CLOSE, nullptr);
    run.state = CS_STATE_INVITE;
    run.call_type = msg->call_type;
    run.flags = CS_FLAG_LOCAL_CALL;
    CallServer_SetSource(msg->source);
    CallScene_RestartClock();
    ip_callee(LEG_IN_INVITE, &run.source);
    // The bus address is taken from the message, because the run target is set only when a unit of
    // the room answers.
    if (CallScene_IsMaster()) bus_caller(LEG_IN_INVITE, &msg->target_addr);
    // The call passes through Invite within this one message, so the Invite row never sees call
    // type 9.
    run.state = CS_STATE_RING;
    CallScene_AnswerInvite(msg, CALL_SCENE_ACCEPTED);
    s.to_ring();
}

// The release slot takes no arguments, so this binds the shared release to scene 5.
void release_relay5() { InnerCall_ReleaseRelay(kScene5); }

}  // namespace

// ---- the rows ----

void InnerCall_ReleaseRelay(const Inner_Call_Scene& s)
{
    // Both legs are closed without a bye, then the scene's end display runs.
    ip_callee(LEG_IN_FORCE_CLOSE, nullptr);
    bus_caller(LEG_IN_FORCE_CLOSE, nullptr);
    end_call(s);
}

void InnerCall_Wait(const Inner_Call_Scene& s, const Call_Server_Msg* msg)
{
    if (msg->type != CS_MSG_INVITE) return;
    if (msg->call_type == CALL_TYPE_INNER_OUT) invite_out(s, msg);
    else if (msg->call_type == CALL_TYPE_INNER_RELAY_BUS) invite_relay(s, msg);
}

void InnerCall_Invite(const Inner_Call_Scene& s, const Call_Server_Msg* msg)
{
    // Only the outgoing call stays in Invite until someone answers.
    if (msg->call_type == CALL_TYPE_INNER_OUT) inner_out(s, msg, CS_STATE_INVITE);
}

void InnerCall_Ring(const Inner_Call_Scene& s, const Call_Server_Msg* msg)
{
    // For the relayed call, true says that an answer is still awaited; the Ack row passes false,
    // which makes further answers have no effect.
    if (msg->call_type == CALL_TYPE_INNER_OUT) inner_out(s, msg, CS_STATE_RING);
    else if (msg->call_type == CALL_TYPE_INNER_RELAY_BUS) inner_relay(s, msg, true);
}

void InnerCall_Ack(const Inner_Call_Scene& s, const Call_Server_Msg* msg)
{
    if (msg->call_type == CALL_TYPE_INNER_OUT) inner_out(s, msg, CS_STATE_ACK);
    else if (msg->call_type == CALL_TYPE_INNER_RELAY_BUS) inner_relay(s, msg, false);
}

// ---- state handlers ----

void KwCallScene5_Wait_Process(const Call_Server_Msg* msg) { InnerCall_Wait(kScene5, msg); }
void KwCallScene5_Invite_Process(const Call_Server_Msg* msg) { InnerCall_Invite(kScene5, msg); }
void KwCallScene5_Ring_Process(const Call_Server_Msg* msg) { InnerCall_Ring(kScene5, msg); }
void KwCallScene5_Ack_Process(const Call_Server_Msg* msg) { InnerCall_Ack(kScene5, msg); }
void KwCallScene5_SourceBye_Process(const Call_Server_Msg*) {}
void KwCallScene5_TargetBye_Process(const Call_Server_Msg*) {}
void KwCallScene5_Transfer_Process(const Call_Server_Msg*) {}

// ---- display steps ----

void KwCallScene5_MenuDisplay_ToInvite()
{
    led(LED_REQ_CALL_RINGING);
    // The ringback starts with the invite, as an outgoing inner call goes from Invite to Ack
    // without a ringing step.
    API_RingPlay(kRingbackScene);
    inform(INFORM_INNER_CALLING);
    // The record is also made here for that reason. Class 1 with number 4 is stored as 1 * 32 + 4
    // = 36.
    CallScene_NewRecord(0, run.target, run.target.dev_class * 32 + run.target.number);
    CallScene_NameInform(INFORM_INNER_CALL_NAME, run.source);
}

void KwCallScene5_MenuDisplay_ToRing()
{
    led(LED_REQ_CALL_RINGING);
    // Everything below is for the called side only.
    if (run.call_type != CALL_TYPE_INNER_RELAY_BUS) return;
    // Marks the IP link as in use and names the calling unit; the to-Wait step sets the status
    // back to 0.
    Set_IPCallLink_Status(2);
    Set_IPCallLink_Data(1, &run.source);
    // The tone depends on the calling unit's address, unlike the fixed ringback of an outgoing
    // call.
    API_RingPlay(static_cast<uint8_t>(Get_CallRingScene_ByAddr(&run.source)));
    API_ExtRingCtrl(EXT_RING_START);
    inform(INFORM_INNER_RINGING);
    CallScene_NewRecord(1, run.source, run.source.dev_class * 32 + run.source.number);
    CallScene_NameInform(INFORM_INNER_CALL_NAME, run.source);
}

void KwCallScene5_MenuDisplay_ToAck()
{
    led(LED_REQ_CALL_TALKING);
    // An outgoing call always talks here, so the local-call flag is not tested, and there is no
    // external ring to stop.
    if (run.call_type == CALL_TYPE_INNER_OUT) {
        API_RingStop();
        inform(INFORM_INNER_TALKING);
        API_TalkOn();
        // Answered by a unit over IP, not on the room's bus.
        if (!CallScene_FromThisUnit(run.target)) API_PowerRequst(POWER_KIND_TALK, 2);
        return;
    }
    // Another unit of the room has answered: the screen closes and talk stays off.
    if ((run.flags & CS_FLAG_LOCAL_CALL) == 0) {
        inform(INFORM_INNER_IN_ENDED);
        return;
    }
    API_RingStop();
    API_ExtRingCtrl(EXT_RING_STOP);
    API_TalkOn();
    inform(INFORM_INNER_TALKING);
    // Set only when this unit itself answered; the early return above skips it.
    call_record_temp.property = 0;
}

void KwCallScene5_MenuDisplay_ToWait()
{
    led(LED_REQ_CALL_IDLE);
    // The link status and the external ring are set only when a relayed call rings, so only that
    // type resets them.
    if (run.call_type == CALL_TYPE_INNER_RELAY_BUS) Set_IPCallLink_Status(0);
    API_TalkOff();
    API_RingStop();
    if (run.call_type == CALL_TYPE_INNER_RELAY_BUS) API_ExtRingCtrl(EXT_RING_STOP);
    inform(INFORM_INNER_OUT_ENDED);
    // Last, after talk and ring are off and the screen has been told of the end.
    CallScene_RegisterPendingRecord();
}

void KwCallScene5_MenuDisplay_ToBye() { KwCallScene5_MenuDisplay_ToWait(); }

// Flag 1 becomes code 2 and 0 stays 0; the bus check in invite_out passes 0.
void KwCallScene5_MenuDisplay_ToInviteFail(int flag) { CallScene_InviteFail(flag == 1 ? 2 : 0); }
