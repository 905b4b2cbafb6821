// Call scene 3: an intercom call from this unit to another room on the bus
// (call type 5), on the bus caller leg.
#include "call/call_scene_im.h"

#include "base/hw/beep.h"
#include "base/hw/led.h"
#include "base/hw/ring.h"
#include "base/hw/talk.h"
#include "call/call_leg.h"
#include "call/call_scene1.h"
#include "ui/video_menu.h"

namespace {

// The kind handed to CallScene_BusBusy, both before a new call and when an invite arrives during
// one.
constexpr int kBusKindIntercom = 13;
// The ring scene this unit plays to its own user while the called room rings.
constexpr uint8_t kRingbackScene = 2;

Call_Server_Run& run = CallServer_Run;

constexpr auto inform = ImScene_Inform;
constexpr auto led = ImScene_Led;
constexpr auto bus_caller = ImScene_BusCaller<LEG_CALL_INTERCOM>;

// Common end of an outgoing call. The leg gets its input first, while the call state still
// describes the call; then the state goes to Wait and the display follows.
void end_with(uint8_t input, const Global_Addr* target = nullptr)
{
    bus_caller(input, target);
    run.state = CS_STATE_WAIT;
    KwCallScene3_MenuDisplay_ToWait();
}

// An invite once the target rings or talks: refused; a held bus says so
// with a beep, else a stale call is closed.
void invite_in_call(const Call_Server_Msg* msg)
{
    if (CallScene_BusBusy(kBusKindIntercom)) {
        API_Beep(BEEP_DI3);
        KwCallScene3_MenuDisplay_ToInviteFail(0);
    } else {
        // The call is not closed in place but through a force-close message, which common() turns
        // into a bye to the target. A call exactly as old as the limit is kept.
        if (CallScene_SecondsSinceStart() > CALL_SCENE_STALE_CALL_SECONDS)
            API_CallServer_Common(CS_MSG_FORCE_CLOSE, run.call_type, nullptr, nullptr);
        KwCallScene3_MenuDisplay_ToInviteFail(1);
    }
    CallScene_AnswerInvite(msg, CALL_SCENE_REFUSED);
}

// Reached from Invite as well as Ring, since a target may answer without a ringing message having
// come first.
void answered()
{
    run.state = CS_STATE_ACK;
    CallScene_RestartClock();
    bus_caller(LEG_IN_ACK, &run.target);
    KwCallScene3_MenuDisplay_ToAck();
}

// What Invite, Ring and Ack take alike; false for any other message.
bool common(const Call_Server_Msg* msg)
{
    // The leg input follows from who is still listening: a bye if this side ends the call, only
    // Wait if the target has already hung up, and a forced close if the route itself is gone.
    switch (msg->type) {
    case CS_MSG_LOCAL_BYE:
    case CS_MSG_FORCE_CLOSE: end_with(LEG_IN_CALLER_BYE); return true;
    case CS_MSG_REMOTE_BYE: end_with(LEG_IN_CALLER_TO_WAIT, &run.target); return true;
    case CS_MSG_ROUTE_RELEASED:
    case CS_MSG_MASTER_ROUTE_RELEASED: end_with(LEG_IN_FORCE_CLOSE); return true;
    default: return false;
    }
}

}  // namespace

// ---- state handlers ----

void KwCallScene3_Wait_Process(const Call_Server_Msg* msg)
{
    if (msg->type != CS_MSG_INVITE || msg->call_type != CALL_TYPE_INTERCOM_OUT_BUS) return;
    // Checked before any field of the call state is written, so a refused call leaves nothing to
    // undo.
    if (CallScene_BusBusy(kBusKindIntercom)) {
        API_Beep(BEEP_DI3);
        KwCallScene3_MenuDisplay_ToInviteFail(0);
        CallScene_AnswerInvite(msg, CALL_SCENE_REFUSED);
        return;
    }
    if (Get_WqCaller_State() != 0) bus_caller(LEG_IN_FORCE_CLOSE, nullptr);
    run.state = CS_STATE_INVITE;
    run.call_type = msg->call_type;
    run.flags = CS_FLAG_LOCAL_CALL;
    // For an outgoing call the source field of the invite carries the room to be called, not the
    // caller.
    CallServer_SetTarget(msg->source);
    CallScene_RestartClock();
    bus_caller(LEG_IN_INVITE, &run.target);
    KwCallScene3_MenuDisplay_ToInvite();
    CallScene_AnswerInvite(msg, CALL_SCENE_ACCEPTED);
}

// Waits for the target's first reaction: ringing, busy or a direct answer. The shared endings are
// tried first.
void KwCallScene3_Invite_Process(const Call_Server_Msg* msg)
{
    if (common(msg)) return;
    switch (msg->type) {
    case CS_MSG_INVITE: CallScene_RefuseInvite(msg); break;
    case CS_MSG_RINGING:
        run.state = CS_STATE_RING;
        CallScene_RestartClock();
        bus_caller(LEG_IN_RINGING, &run.target);
        KwCallScene3_MenuDisplay_ToRing();
        break;
    case CS_MSG_BUSY:
        // The target never took the invite, or the bus was not free.
        bus_caller(LEG_IN_CALLER_TO_WAIT, &run.target);
        // Does not go through end_with, because the failure display takes the place of the normal
        // end display.
        run.state = CS_STATE_WAIT;
        API_Beep(BEEP_DI3);
        KwCallScene3_MenuDisplay_ToInviteFail(1);
        break;
    case CS_MSG_REMOTE_ACK: answered(); break;
    default: break;
    }
}

// Only an answer moves the call on; a repeated ringing message is ignored, so neither the clock
// nor the record starts again.
void KwCallScene3_Ring_Process(const Call_Server_Msg* msg)
{
    if (common(msg)) return;
    if (msg->type == CS_MSG_INVITE) invite_in_call(msg);
    else if (msg->type == CS_MSG_REMOTE_ACK) answered();
}

// A second answer is ignored, so the clock keeps counting from the first one.
void KwCallScene3_Ack_Process(const Call_Server_Msg* msg)
{
    if (common(msg)) return;
    if (msg->type == CS_MSG_INVITE) invite_in_call(msg);
}

void KwCallScene3_SourceBye_Process(const Call_Server_Msg*) {}
void KwCallScene3_TargetBye_Process(const Call_Server_Msg*) {}
void KwCallScene3_Transfer_Process(const Call_Server_Msg*) {}

// ---- display steps ----

void KwCallScene3_MenuDisplay_ToInvite()
{
    // No tone is played from here; the ringback starts only in the to-Ring step, once the room
    // rings.
    led(LED_REQ_CALL_RINGING);
    inform(INFORM_IM_CALLING);
    inform(INFORM_IM_CALLING_RINGBACK);
}

void KwCallScene3_MenuDisplay_ToRing()
{
    led(LED_REQ_CALL_RINGING);
    API_RingPlay(kRingbackScene);
    inform(INFORM_IM_TARGET_RINGS);
    // The record number joins class and number: class 3 with number 5 gives 3 * 32 + 5 = 101.
    // Pairs stay distinct as long as the number is below 32.
    CallScene_NewRecord(0, run.target, run.target.dev_class * 32 + run.target.number);
    CallScene_NameInform(INFORM_IM_CALL_NAME, run.target);
}

void KwCallScene3_MenuDisplay_ToAck()
{
    led(LED_REQ_CALL_TALKING);
    // Sent again before the talk screen because an answer may come straight from Invite, where the
    // ringing step never ran.
    inform(INFORM_IM_TARGET_RINGS);
    API_RingStop();
    API_TalkOn();
    inform(INFORM_IM_TALKING);
}

void KwCallScene3_MenuDisplay_ToWait()
{
    led(LED_REQ_CALL_IDLE);
    API_TalkOff();
    API_RingStop();
    inform(INFORM_IM_OUT_ENDED);
    CallScene_RegisterPendingRecord();
}

void KwCallScene3_MenuDisplay_ToBye() { KwCallScene3_MenuDisplay_ToWait(); }

// Maps the flag to the shared step's code: 1, for a busy target or a repeated invite, becomes 2;
// 0, for a bus in use, stays 0.
void KwCallScene3_MenuDisplay_ToInviteFail(int flag) { CallScene_InviteFail(flag == 1 ? 2 : 0); }
