// The steps every call scene takes alike; the scenes (call/call_scene<n>.cpp)
// keep only what is their own.
#include "call/call_scene.h"

#include "base/store/io_param.h"
#include "base/store/io_server.h"
#include "base/bus/unit_sr.h"
#include "base/hw/beep.h"
#include "base/hw/ext_ring.h"
#include "base/hw/led.h"
#include "base/hw/power.h"
#include "base/hw/ring.h"
#include "base/hw/talk.h"
#include "call/call_leg.h"
#include "call/call_scene1.h"
#include "net/udp/addr_convert.h"
#include "platform/plat_time.h"
#include "ui/video_menu.h"

#include <cstring>

namespace {

// This is a reference, so each write below to state, flags or start_time lands directly in the
// shared CallServer_Run.
Call_Server_Run& run = CallServer_Run;

void inform(uint8_t code) { API_add_Inform_to_VideoMenu_queue(code); }

}  // namespace

uint8_t CallScene_ReadParam(int index) { return CallServer_ReadByteParam(index); }

// Zero means master; any other value of the parameter counts as not master.
bool CallScene_IsMaster() { return CallScene_ReadParam(ID_164_MASTER_SLAVE_SET) == 0; }

int64_t CallScene_Now() { return static_cast<int64_t>(plat_time()); }
// Signed 64-bit arithmetic gives a small negative result if the clock is set back: start 1000 and
// now 990 give -10, not a huge unsigned age.
int64_t CallScene_SecondsSinceStart() { return CallScene_Now() - static_cast<int64_t>(run.start_time); }
void CallScene_RestartClock() { run.start_time = static_cast<uint32_t>(CallScene_Now()); }

// The reply goes to msg->sender and repeats the message type, while the legs are handed
// msg->source.
void CallScene_AnswerInvite(const Call_Server_Msg* msg, uint8_t result)
{
    CallServer_Business_Respones(msg->sender, msg->type, result);
}

// The ip is left out, so one station reached at two ip addresses still counts as the same.
bool CallScene_SameStation(const Global_Addr& a, const Global_Addr& b)
{
    return a.dev_class == b.dev_class && a.number == b.number;
}

// Only the ip is compared here; device class and number play no part.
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

// The state is back to waiting before the display hook runs, so the hook already sees
// CS_STATE_WAIT.
void CallScene_EndCall(const Call_Scene_Legs& legs)
{
    run.state = CS_STATE_WAIT;
    legs.display_to_wait();
}

// The source leg hears first, then the target leg if the scene has one. With a null target,
// target_input is ignored.
void CallScene_EndWith(const Call_Scene_Legs& legs, uint8_t source_input, uint8_t target_input)
{
    legs.source(source_input, nullptr);
    if (legs.target != nullptr) legs.target(target_input, nullptr);
    CallScene_EndCall(legs);
}

// CS_STATE_TARGET_BYE holds only while the legs take their inputs, since CallScene_EndWith
// finishes in CS_STATE_WAIT. The target is set first so that it names who hung up by the time the
// legs run.
void CallScene_TargetBye(const Call_Scene_Legs& legs, const Global_Addr& by, uint8_t source_input,
                         uint8_t target_input)
{
    run.state = CS_STATE_TARGET_BYE;
    CallServer_SetTarget(by);
    CallScene_EndWith(legs, source_input, target_input);
}

void CallScene_AnsweredHere(const Call_Scene_Legs& legs)
{
    // Plain assignment, not |=, so an unlock flag left from the ringing phase is dropped too.
    run.flags = CS_FLAG_LOCAL_CALL;
    run.state = CS_STATE_ACK;
    CallScene_RestartClock();
    legs.source(LEG_IN_ACK, nullptr);
    // The call was taken here, so the target leg is told the caller is gone and stops.
    if (legs.target != nullptr) legs.target(LEG_IN_CALLER_BYE, nullptr);
    legs.display_to_ack();
}

// The counterpart of CallScene_AnsweredHere: no local flag stays set, and the target leg is
// acknowledged, not closed. CallServer_SetTarget must come before that leg is handed &run.target.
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
    // Only this bit changes, so CS_FLAG_LOCAL_CALL survives an unlock during a call answered here.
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
    // Only a call older than the limit is released first; at exactly the limit it is kept. The
    // invite is accepted in both cases.
    if (CallScene_SecondsSinceStart() > CALL_SCENE_STALE_CALL_SECONDS) legs.release_for_invite();
    CallScene_AnswerInvite(msg, CALL_SCENE_ACCEPTED);
}

// ringing lets an answer through only once: after the call is taken, further acknowledgements fall
// through without effect. Byes, releases and unlocks are handled in both phases.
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
        // A bye carrying this unit's own ip is passed on as the callee hanging up; one from
        // elsewhere just returns the source leg to waiting.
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

// Within the repeat period the ringing call is kept, and only the same station's invite is passed
// to the source leg. From the limit on, the same station may restart the bell, while another
// station displaces the call. Every path ends in an accepted answer.
void CallScene_InviteWhileRinging(const Call_Scene_Legs& legs, const Call_Server_Msg* msg)
{
    const bool same = CallScene_SameStation(msg->source, run.source);
    if (CallScene_SecondsSinceStart() < CALL_SCENE_REPEAT_INVITE_SECONDS) {
        if (same) legs.source(LEG_IN_INVITE, &msg->source);
    } else if (same) {
        // If the ring state is already 1, neither the bell nor the target leg is started again.
        if (RingGetState() != 1) {
            API_RingPlay(static_cast<uint8_t>(Get_CallRingScene_ByAddr(&run.source)));
            API_ExtRingCtrl(EXT_RING_START);
            if (legs.target != nullptr) legs.target(LEG_IN_REDIAL, nullptr);
        }
    } else {
        legs.release_for_invite();
    }
    CallScene_AnswerInvite(msg, CALL_SCENE_ACCEPTED);
}

namespace {

// Copies at most size - 1 characters and terminates the result: a 30-character name into size 21
// keeps 20. Null gives an empty text, and size 0 writes nothing.
void copy_text(char* to, size_t size, const char* from)
{
    if (size == 0) return;
    const size_t n = from != nullptr ? strnlen(from, size - 1) : 0;
    if (n > 0) memcpy(to, from, n);
    to[n] = '\0';
}

}  // namespace

// Prepares the record without storing it; CallScene_RegisterPendingRecord does that later. An
// incoming call (sub_type 1) starts out as missed, and time stays empty because registering stamps
// it. A record still pending is overwritten.
void CallScene_NewRecord(int sub_type, const Global_Addr& party, int target_id)
{
    Call_Record& r = call_record_temp;
    memset(&r, 0, sizeof r);
    r.event_type = 0;
    r.sub_type = sub_type;
    r.property = sub_type == 1 ? CALL_RECORD_MISSED : 0;
    r.target_id = target_id;
    r.target_node = Global_Addr_Node(party);
    copy_text(r.name, sizeof r.name, "---");
    copy_text(r.input, sizeof r.input, "---");
    copy_text(r.relation, sizeof r.relation, "-");
    call_record_flag = 1;
}

// The caller's text keeps the name as looked up, while the pending record gets at most 20
// characters. On failure the record's name is left as it was.
int CallScene_PartnerName(const Global_Addr& party, char* text, size_t size)
{
    if (Get_CallPartnerName_ByAddr(&party, text, size) != 0) return -1;
    // Cut to what a row holds, so a long name never costs the call its record.
    copy_text(call_record_temp.name, CALL_RECORD_NAME_MAX + 1, text);
    return 0;
}

// The data is a length byte and then the name without a terminator: "Bob" is sent as 3, B, o, b,
// four bytes in all. The name has at most INFORM_DATA_MAX - 1 characters, so the total stays
// within INFORM_DATA_MAX. Without a name, no inform is sent.
void CallScene_NameInform(uint8_t code, const Global_Addr& party)
{
    char name[INFORM_DATA_MAX] = {};
    if (CallScene_PartnerName(party, name, sizeof name) != 0) return;
    uint8_t data[1 + sizeof name];
    const size_t n = strnlen(name, sizeof name - 1);
    data[0] = static_cast<uint8_t>(n);
    memcpy(data + 1, name, n);
    API_add_Inform_with_data_to_VideoMenu_queue(code, data, static_cast<int>(n + 1));
}

void CallScene_RegisterPendingRecord()
{
    if (call_record_flag != 1) return;
    // Cleared before storing, so one prepared record is registered at most once, even when storing
    // it fails.
    call_record_flag = 0;
    api_register_one_call_record(&call_record_temp);
}

void CallScene_HardwareOff(uint8_t inform_code)
{
    API_LedControl(LED_REQ_CALL_IDLE, 0, 0);
    API_TalkOff();
    API_PowerRequst(POWER_KIND_TALK, 0);
    API_PowerRequst(POWER_KIND_VIDEO, 0);
    API_RingStop();
    API_ExtRingCtrl(EXT_RING_STOP);
    inform(inform_code);
    API_VideoTurnOff();
}

void CallScene_InviteFail(int32_t value)
{
    API_LedControl(LED_REQ_CALL_IDLE, 0, 0);
    const uint32_t v = static_cast<uint32_t>(value);
    // Low byte first: 0x01020304 is sent as 04 03 02 01. Going through unsigned keeps the shifts
    // free of sign bits.
    const uint8_t data[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                             static_cast<uint8_t>(v >> 24)};
    API_add_Inform_with_data_to_VideoMenu_queue(INFORM_CALL_INVITE_FAILED, data, sizeof data);
}

bool CallScene_BusBusy(int kind) { return API_SR_Request(kind) == 2; }

// The running call is left alone unless it is older than the stale limit, when a force close is
// requested for it. The new invite is refused either way.
void CallScene_RefuseInvite(const Call_Server_Msg* msg)
{
    API_Beep(BEEP_DI3);
    CallScene_InviteFail(0);
    if (CallScene_SecondsSinceStart() > CALL_SCENE_STALE_CALL_SECONDS)
        API_CallServer_Common(CS_MSG_FORCE_CLOSE, run.call_type, nullptr, nullptr);
    CallScene_AnswerInvite(msg, CALL_SCENE_REFUSED);
}

// True means the call was ended here; false leaves the message to the caller. The scene must have
// a target leg, because the bye case calls it without a null check.
bool CallScene_RelayEnded(const Call_Scene_Legs& legs, const Call_Server_Msg* msg)
{
    switch (msg->type) {
    case CS_MSG_REMOTE_BYE:
        if (CallScene_FromThisUnit(msg->source)) {
            // The unit on the bus hung up.
            legs.source(LEG_IN_CALLEE_BYE, nullptr);
            legs.target(LEG_IN_CALLER_TO_WAIT, &msg->source);
        } else {
            legs.source(LEG_IN_CALLEE_TO_WAIT, nullptr);
            legs.target(LEG_IN_CALLER_BYE, nullptr);
        }
        CallScene_EndCall(legs);
        return true;
    case CS_MSG_ROUTE_RELEASED: CallScene_EndWith(legs, LEG_IN_CALLEE_BYE, LEG_IN_FORCE_CLOSE); return true;
    case CS_MSG_MASTER_ROUTE_RELEASED: CallScene_EndWith(legs, LEG_IN_FORCE_CLOSE, LEG_IN_CALLER_BYE); return true;
    case CS_MSG_FORCE_CLOSE: CallScene_EndWith(legs, LEG_IN_CALLEE_BYE, LEG_IN_CALLER_BYE); return true;
    default: return false;
    }
}

// Mirrors CallScene_RelayEnded for the two releases: here CS_MSG_ROUTE_RELEASED force-closes the
// source leg and CS_MSG_MASTER_ROUTE_RELEASED the target leg. A remote bye is not handled and
// returns false.
bool CallScene_BusCallClosed(const Call_Scene_Legs& legs, uint8_t type)
{
    switch (type) {
    case CS_MSG_ROUTE_RELEASED: CallScene_EndWith(legs, LEG_IN_FORCE_CLOSE, LEG_IN_CALLER_BYE); return true;
    case CS_MSG_MASTER_ROUTE_RELEASED: CallScene_EndWith(legs, LEG_IN_CALLEE_BYE, LEG_IN_FORCE_CLOSE); return true;
    case CS_MSG_FORCE_CLOSE: CallScene_EndWith(legs, LEG_IN_CALLEE_BYE, LEG_IN_CALLER_BYE); return true;
    default: return false;
    }
}
