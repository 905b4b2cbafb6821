// Call scene 9: the SIP divert test (call type 13), placed by the SIP test page. The only leg is the
// IP caller with the TransferTest rows, which call the user's SIP account as a diverted door call
// would, while door station 1's video is open here; the end refreshes the SIP test page.
#include "call/call_scene.h"

#include "base/hw/ext_ring.h"
#include "base/hw/led.h"
#include "base/hw/power.h"
#include "base/hw/ring.h"
#include "call/call_leg.h"
#include "call/local_monitor.h"
#include "platform/plat_time.h"
#include "ui/video_menu.h"

void KwCallScene9_MenuDisplay_ToInvite();
void KwCallScene9_MenuDisplay_ToTransfer();
void KwCallScene9_MenuDisplay_ToRing();
void KwCallScene9_MenuDisplay_ToAck();
void KwCallScene9_MenuDisplay_ToWait();
void KwCallScene9_MenuDisplay_ToBye();

namespace {

constexpr uint16_t kDoorStation1 = 52;
constexpr int kWaitBeforePower = 1000;

Call_Server_Run& run = CallServer_Run;

void inform(uint8_t code) { API_add_Inform_to_VideoMenu_queue(code); }
void led(int request) { API_LedControl(request, 0, 0); }

void ip_caller(uint8_t input, const Global_Addr* target = nullptr)
{
    API_IpCaller_Common(input, LEG_CALL_TRANSFER_TEST, &run.source, target);
}

// The unlocks also reach the bus callee, as on a door call.
void bus_callee(uint8_t input) { API_WqBeCalled_Common(input, LEG_CALL_MAIN, nullptr, nullptr); }

void end_call();
constexpr Call_Scene_Legs kTestCall = {ip_caller, nullptr, KwCallScene9_MenuDisplay_ToAck,
                                       KwCallScene9_MenuDisplay_ToWait, end_call};

void end_call() { CallScene_EndCall(kTestCall); }

// Both the message and the running call are the divert test's.
bool ours(const Call_Server_Msg* msg)
{
    return msg->call_type == CALL_TYPE_SIP_DIVERT_TEST && run.call_type == CALL_TYPE_SIP_DIVERT_TEST;
}

void leg_and_end(uint8_t input)
{
    ip_caller(input);
    end_call();
}

// The SIP side (or the divert) hung up or the ring ran out.
void target_bye(const Call_Server_Msg* msg)
{
    run.state = CS_STATE_TARGET_BYE;
    CallServer_SetTarget(msg->source);
    leg_and_end(LEG_IN_CALLER_BYE);
}

void remote_bye()
{
    run.state = CS_STATE_TARGET_BYE;
    leg_and_end(LEG_IN_CALLER_BYE);
}

void answered(const Call_Server_Msg* msg)
{
    run.state = CS_STATE_ACK;
    run.flags = 0;
    CallServer_SetTarget(msg->source);
    CallScene_RestartClock();
    ip_caller(LEG_IN_ACK, &run.target);
    KwCallScene9_MenuDisplay_ToAck();
}

void unlock_here(uint8_t type)
{
    run.flags |= CS_FLAG_LOCAL_UNLOCK;
    bus_callee(CallScene_UnlockInput(type));
    inform(CallScene_UnlockInform(type));
}

void unlock_there(const Call_Server_Msg* msg)
{
    run.flags &= ~CS_FLAG_LOCAL_UNLOCK;
    bus_callee(CallScene_UnlockInput(msg->type));
    ip_caller(CallScene_UnlockInput(msg->type), &msg->source);
}

// The unlocks, alike in every state: true when the message was one.
bool unlock(const Call_Server_Msg* msg)
{
    switch (msg->type) {
    case CS_MSG_LOCAL_UNLOCK1:
    case CS_MSG_LOCAL_UNLOCK2: unlock_here(msg->type); return true;
    case CS_MSG_REMOTE_UNLOCK1:
    case CS_MSG_REMOTE_UNLOCK2: unlock_there(msg); return true;
    default: return false;
    }
}

}  // namespace

// The test is placed whatever call ran before it: only the invite's call type counts here.
void KwCallScene9_Wait_Process(const Call_Server_Msg* msg)
{
    if (msg->type != CS_MSG_INVITE || msg->call_type != CALL_TYPE_SIP_DIVERT_TEST) return;
    if (Get_IpCaller_State() != 0) ip_caller(LEG_IN_FORCE_CLOSE);
    run.state = CS_STATE_INVITE;
    run.call_type = msg->call_type;
    run.flags = CS_FLAG_LOCAL_CALL;
    CallServer_SetSource(msg->source);
    CallScene_RestartClock();
    ip_caller(LEG_IN_INVITE);
    run.state = CS_STATE_TRANSFER;
    run.divert_active = 1;
    KwCallScene9_MenuDisplay_ToTransfer();
    CallScene_AnswerInvite(msg, CALL_SCENE_ACCEPTED);
}

void KwCallScene9_Transfer_Process(const Call_Server_Msg* msg)
{
    if (!ours(msg) || unlock(msg)) return;
    switch (msg->type) {
    case CS_MSG_INVITE: CallScene_InviteInCall(kTestCall, msg); break;
    case CS_MSG_RINGING:
        run.state = CS_STATE_RING;
        run.flags = 0;
        CallScene_RestartClock();
        ip_caller(LEG_IN_RINGING);
        break;
    case CS_MSG_BUSY:
    case CS_MSG_ROUTE_RELEASED: leg_and_end(LEG_IN_CALLER_BYE); break;
    case CS_MSG_RING_TIMEOUT: target_bye(msg); break;
    case CS_MSG_REMOTE_ACK:
        // Only the SIP side takes the test before it rang.
        if (CallScene_IsSipPhone(msg->source)) answered(msg);
        break;
    case CS_MSG_REMOTE_BYE: remote_bye(); break;
    case CS_MSG_MASTER_ROUTE_RELEASED:
    case CS_MSG_FORCE_CLOSE: leg_and_end(LEG_IN_FORCE_CLOSE); break;
    default: break;
    }
}

void KwCallScene9_Ring_Process(const Call_Server_Msg* msg)
{
    if (!ours(msg) || unlock(msg)) return;
    switch (msg->type) {
    case CS_MSG_ROUTE_RELEASED:
    case CS_MSG_OTHER_ACK:
    case CS_MSG_FORCE_CLOSE: leg_and_end(LEG_IN_CALLER_BYE); break;
    case CS_MSG_RING_TIMEOUT:
    case CS_MSG_LOCAL_BYE: target_bye(msg); break;
    case CS_MSG_REMOTE_ACK: answered(msg); break;
    case CS_MSG_REMOTE_BYE: remote_bye(); break;
    case CS_MSG_MASTER_ROUTE_RELEASED:
        bus_callee(LEG_IN_CALLEE_BYE);
        leg_and_end(LEG_IN_FORCE_CLOSE);
        break;
    default: break;
    }
}

void KwCallScene9_Ack_Process(const Call_Server_Msg* msg)
{
    if (!ours(msg)) return;
    switch (msg->type) {
    case CS_MSG_LOCAL_UNLOCK1:
    case CS_MSG_LOCAL_UNLOCK2:
        if ((run.flags & CS_FLAG_LOCAL_CALL) != 0) unlock_here(msg->type);
        break;
    case CS_MSG_REMOTE_UNLOCK1:
    case CS_MSG_REMOTE_UNLOCK2: unlock_there(msg); break;
    case CS_MSG_LOCAL_BYE:
    case CS_MSG_REMOTE_BYE:
        run.state = CS_STATE_TARGET_BYE;
        ip_caller(LEG_IN_CALLER_TO_WAIT, &msg->source);
        end_call();
        break;
    case CS_MSG_ROUTE_RELEASED:
    case CS_MSG_FORCE_CLOSE: leg_and_end(LEG_IN_CALLER_BYE); break;
    case CS_MSG_MASTER_ROUTE_RELEASED: leg_and_end(LEG_IN_FORCE_CLOSE); break;
    case CS_MSG_RING_AGAIN:
        ip_caller(LEG_IN_REDIAL);
        run.state = CS_STATE_TRANSFER;
        CallScene_RestartClock();
        break;
    default: break;
    }
}

void KwCallScene9_Invite_Process(const Call_Server_Msg*) {}
void KwCallScene9_SourceBye_Process(const Call_Server_Msg*) {}
void KwCallScene9_TargetBye_Process(const Call_Server_Msg*) {}

void KwCallScene9_MenuDisplay_ToInvite() {}
void KwCallScene9_MenuDisplay_ToRing() {}

void KwCallScene9_MenuDisplay_ToTransfer()
{
    led(LED_REQ_CALL_TRANSFER);
    inform(INFORM_SIP_DIVERTING);
    API_RingStop();
    API_ExtRingCtrl(EXT_RING_STOP);
    Monitor_Camera_Open(kDoorStation1);
}

void KwCallScene9_MenuDisplay_ToAck()
{
    plat_sleep_ms(kWaitBeforePower);
    API_PowerRequst(POWER_KIND_VIDEO, 1);
    API_PowerRequst(POWER_KIND_TALK, 2);
}

void KwCallScene9_MenuDisplay_ToWait()
{
    CallScene_HardwareOff(INFORM_DIVERT_STATE);
    Monitor_Camera_Close(kDoorStation1);
}

void KwCallScene9_MenuDisplay_ToBye() { KwCallScene9_MenuDisplay_ToWait(); }
