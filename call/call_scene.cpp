// The steps every call scene takes alike; the scenes (call/call_scene<n>.cpp)
// keep only what is their own.
#include "call/call_scene.h"

#include "base/store/io_param.h"
#include "base/store/io_server.h"
#include "call/call_leg.h"
#include "net/addr_convert.h"
#include "platform/plat_time.h"
#include "ui/video_menu.h"

#include <cstring>

namespace {

Call_Server_Run& run = CallServer_Run;

void inform(uint8_t code) { API_add_Inform_to_VideoMenu_queue(code); }

}  // namespace

uint8_t CallScene_ReadParam(int index) { return CallServer_ReadByteParam(index); }

bool CallScene_IsMaster() { return CallScene_ReadParam(ID_164_MASTER_SLAVE_SET) == 0; }

int64_t CallScene_Now() { return static_cast<int64_t>(plat_time()); }
int64_t CallScene_SecondsSinceStart() { return CallScene_Now() - static_cast<int64_t>(run.start_time); }
void CallScene_RestartClock() { run.start_time = static_cast<uint32_t>(CallScene_Now()); }

void CallScene_AnswerInvite(const Call_Server_Msg* msg, uint8_t result)
{
    CallServer_Business_Respones(msg->sender, msg->type, result);
}

bool CallScene_SameStation(const Global_Addr& a, const Global_Addr& b)
{
    return a.dev_class == b.dev_class && a.number == b.number;
}

bool CallScene_FromThisUnit(const Global_Addr& a)
{
    Global_Addr own;
    GetLocal_IpGlobalAddr(&own);
    return memcmp(a.ip, own.ip, sizeof a.ip) == 0;
}

bool CallScene_IsSipPhone(const Global_Addr& a) { return a.dev_class == DEV_CLASS_SIP_PHONE; }

uint8_t CallScene_UnlockInform(uint8_t type)
{
    return type == CS_MSG_LOCAL_UNLOCK1 ? INFORM_DOOR_UNLOCKED_1 : INFORM_DOOR_UNLOCKED_2;
}

uint8_t CallScene_UnlockInput(uint8_t type)
{
    return (type == CS_MSG_LOCAL_UNLOCK1 || type == CS_MSG_REMOTE_UNLOCK1) ? LEG_IN_UNLOCK1 : LEG_IN_UNLOCK2;
}

void CallScene_EndCall(const Call_Scene_Legs& legs)
{
    run.state = CS_STATE_WAIT;
    legs.display_to_wait();
}

void CallScene_EndWith(const Call_Scene_Legs& legs, uint8_t source_input, uint8_t target_input)
{
    legs.source(source_input, nullptr);
    if (legs.target != nullptr) legs.target(target_input, nullptr);
    CallScene_EndCall(legs);
}

void CallScene_TargetBye(const Call_Scene_Legs& legs, const Global_Addr& by, uint8_t source_input,
                         uint8_t target_input)
{
    run.state = CS_STATE_TARGET_BYE;
    CallServer_SetTarget(by);
    CallScene_EndWith(legs, source_input, target_input);
}

void CallScene_AnsweredHere(const Call_Scene_Legs& legs)
{
    run.flags = CS_FLAG_LOCAL_CALL;
    run.state = CS_STATE_ACK;
    CallScene_RestartClock();
    legs.source(LEG_IN_ACK, nullptr);
    if (legs.target != nullptr) legs.target(LEG_IN_CALLER_BYE, nullptr);
    legs.display_to_ack();
}

void CallScene_AnsweredThere(const Call_Scene_Legs& legs, const Global_Addr& by)
{
    run.state = CS_STATE_ACK;
    run.flags = 0;
    CallServer_SetTarget(by);
    CallScene_RestartClock();
    legs.source(LEG_IN_ACK, nullptr);
    if (legs.target != nullptr) legs.target(LEG_IN_ACK, &run.target);
    legs.display_to_ack();
}

void CallScene_UnlockHere(const Call_Scene_Legs& legs, uint8_t type)
{
    run.flags |= CS_FLAG_LOCAL_UNLOCK;
    legs.source(CallScene_UnlockInput(type), nullptr);
    inform(CallScene_UnlockInform(type));
}

void CallScene_UnlockThere(const Call_Scene_Legs& legs, const Call_Server_Msg* msg)
{
    run.flags &= ~CS_FLAG_LOCAL_UNLOCK;
    legs.source(CallScene_UnlockInput(msg->type), nullptr);
    if (legs.target != nullptr) legs.target(CallScene_UnlockInput(msg->type), &msg->source);
}

void CallScene_InviteInCall(const Call_Scene_Legs& legs, const Call_Server_Msg* msg)
{
    if (CallScene_SecondsSinceStart() > CALL_SCENE_STALE_CALL_SECONDS) legs.release_for_invite();
    CallScene_AnswerInvite(msg, CALL_SCENE_ACCEPTED);
}

void CallScene_CalleeCall(const Call_Scene_Legs& legs, const Call_Server_Msg* msg, bool ringing)
{
    const uint8_t type = msg->type;
    switch (type) {
    case CS_MSG_INVITE: CallScene_InviteInCall(legs, msg); break;
    case CS_MSG_LOCAL_ACK:
        if (ringing) CallScene_AnsweredHere(legs);
        break;
    case CS_MSG_REMOTE_ACK:
        if (ringing) CallScene_AnsweredThere(legs, msg->source);
        break;
    case CS_MSG_LOCAL_BYE: CallScene_TargetBye(legs, msg->source, LEG_IN_CALLEE_BYE, 0); break;
    case CS_MSG_REMOTE_BYE:
        CallScene_EndWith(legs, CallScene_FromThisUnit(msg->source) ? LEG_IN_CALLEE_BYE : LEG_IN_CALLEE_TO_WAIT, 0);
        break;
    case CS_MSG_ROUTE_RELEASED:
        // Ringing, the leg has nobody to say bye to yet.
        CallScene_EndWith(legs, ringing ? LEG_IN_FORCE_CLOSE : LEG_IN_CALLEE_BYE, 0);
        break;
    case CS_MSG_MASTER_ROUTE_RELEASED:
    case CS_MSG_FORCE_CLOSE: CallScene_EndWith(legs, LEG_IN_FORCE_CLOSE, 0); break;
    case CS_MSG_LOCAL_UNLOCK1:
    case CS_MSG_LOCAL_UNLOCK2: CallScene_UnlockHere(legs, type); break;
    case CS_MSG_REMOTE_UNLOCK1:
    case CS_MSG_REMOTE_UNLOCK2: CallScene_UnlockThere(legs, msg); break;
    default: break;
    }
}
