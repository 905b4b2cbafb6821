// The door call scene: a door station calling over the wired bus, diverted, or forwarded by the
// master, with its display steps, call rule, ring, answer, unlock, hang-up and call record.
#include "call/call_scene1.h"

#include "base/hw/ext_ring.h"
#include "base/store/io_param.h"
#include "base/store/io_server.h"
#include "base/hw/led.h"
#include "base/hw/power.h"
#include "base/hw/ring.h"
#include "base/bus/stack_ai.h"
#include "base/hw/talk.h"
#include "call/call_leg.h"
#include "call/linphone_if.h"
#include "call/unicast_call.h"
#include "media/audio/audio_volume.h"
#include "media/record/memo.h"
#include "net/udp/addr_convert.h"
#include "net/proxy/media_trans.h"
#include "call/sip_config.h"
#include "platform/plat_time.h"
#include "ui/video_menu.h"

#include <cstdio>
#include <cstring>

// Runs calls placed by a door station, in two forms: straight from the bus, with the station on
// the bus callee leg and forks or a SIP divert on the IP caller leg, or forwarded by the master on
// the IP callee leg. The state handlers turn each message into leg inputs, a new run.state and a
// display step, mostly through the Call_Scene_Legs tables. Legs, helpers and display steps all
// read CallServer_Run, so call_type, flags, call_rule and divert_active must be right before a
// step that depends on them. Several display steps sleep on the call server's thread, so their
// place in a sequence matters.
Call_Record call_record_temp;
// Cleared when a diverted call is taken back or restarted.
// KwCallScene1_MenuDisplay_DivertToLocalAck opens a new record when it finds 0 here.
int call_record_flag = 0;

namespace {

// Waits of the display steps and the branches, in unit milliseconds.
constexpr int kWaitBeforeRingInform = 1500;
constexpr int kWaitBeforeRingTune = 1500;
constexpr int kWaitBeforeClip = 2000;
constexpr int kWaitAfterLocalAnswer = 400;
constexpr int kWaitBeforeUnlock = 400;
constexpr int kWaitBeforeTalk = 1000;
constexpr int kWaitBeforeTransfer = 2000;
constexpr int kWaitAfterAppoint = 200;
constexpr int kWaitDivertBack = 1000;
constexpr int kWaitVideoAgain = 1000;
constexpr int kWaitBeforeRingInformAgain = 1200;

constexpr uint8_t kBusCmdAppoint = 87;
constexpr uint8_t kDoorStationBase = 52;

Call_Server_Run& run = CallServer_Run;

// ---- parameters ----

// Auto mute A: read while a divert may carry the call.
uint8_t auto_mute_while_diverting()
{
    // With neither kind of divert the parameter is not read and the result is 0, so the mute
    // branches of Ring and Ack stay out of purely local calls.
    if (run.divert_active == 0 && run.divert_with_local == 0) return 0;
    return CallScene_ReadParam(ID_188_DIVERT_AUTO_MUTE);
}

// ---- small helpers ----

// The fork type of the IP caller's inputs.
uint8_t fork_type()
{
    // An active divert wins over divert_with_local. The type follows the current flags, so a
    // sequence that changes divert_active must send its last input to the old forks first, or that
    // input goes out under the wrong type.
    if (run.divert_active != 0) return LEG_CALL_TRANSFER;
    if (run.divert_with_local == 1) return LEG_CALL_TRANSFER_WITH_LOCAL;
    return LEG_CALL_MAIN;
}

// The bus callee (door station side of call type 1).
void bus_leg(uint8_t input, const Global_Addr* source = nullptr)
{
    API_WqBeCalled_Common(input, LEG_CALL_MAIN, source, nullptr);
}

// The IP caller (forks and divert of call type 1).
void ip_caller(uint8_t input, uint8_t leg_call_type, const Global_Addr* target = nullptr)
{
    // The caller's address is taken from run.source on each input, so CallServer_SetSource must
    // have run before the first invite to this leg.
    API_IpCaller_Common(input, leg_call_type, &run.source, target);
}

// The IP callee (call type 2).
void ip_callee(uint8_t input, const Global_Addr* source = nullptr)
{
    API_IpBeCalled_Common(input, LEG_CALL_MAIN, source, nullptr);
}

// The forks of a call type 1 call (IP caller, fork type) and its divert (IP
// caller, divert type).
void forks(uint8_t input, const Global_Addr* target) { ip_caller(input, fork_type(), target); }
// Fixed to the divert type whatever the flags say, unlike forks(). The Transfer state uses it,
// where the IP caller leg carries the SIP divert.
void divert(uint8_t input, const Global_Addr* target) { ip_caller(input, LEG_CALL_TRANSFER, target); }

// Declared ahead because the leg tables below point to it, while its body needs those tables.
void end_call_for_invite();

// Call type 1: the door station on the bus leg, the forks (or the divert) on
// the IP caller; call type 2: the master on the IP callee.
constexpr Call_Scene_Legs kBusCall = {bus_leg, forks, KwCallScene1_MenuDisplay_ToAck,
                                      KwCallScene1_MenuDisplay_ToWait, end_call_for_invite};
constexpr Call_Scene_Legs kDivertedCall = {bus_leg, divert, KwCallScene1_MenuDisplay_ToAck,
                                           KwCallScene1_MenuDisplay_ToWait, end_call_for_invite};
// There is no target leg here, so the target input passed along with this table is a plain 0.
constexpr Call_Scene_Legs kMasterCall = {ip_callee, nullptr, KwCallScene1_MenuDisplay_ToAck,
                                         KwCallScene1_MenuDisplay_ToWait, end_call_for_invite};

void led(int request) { API_LedControl(request, 0, 0); }

void inform(uint8_t code) { API_add_Inform_to_VideoMenu_queue(code); }

void new_call_record()
{
    // The target id joins class and number: dev_class 2 with number 5 gives 2 * 32 + 5 = 69. Ids
    // stay distinct as long as number is below 32.
    CallScene_NewRecord(1, run.source, run.source.dev_class * 32 + run.source.number);
}

int partner_name(char* name, size_t size) { return CallScene_PartnerName(run.source, name, size); }

void name_inform() { CallScene_NameInform(INFORM_DOOR_CALL_NAME, run.source); }

// A clip of the visitor; its file name belongs to the record.
void start_clip()
{
    // When recording does not start, relation keeps its old value, which DivertToLocalAck later
    // compares with "-" to decide whether a clip is still wanted. The record must exist before
    // this call, since the file name, cut to 40 characters, is written into it.
    if (memo_video_record_start("BeCalled") != 0) return;
    char name[100];
    memo_video_record_filename(name, sizeof name);
    snprintf(call_record_temp.relation, sizeof call_record_temp.relation, "%.40s", name);
}

void register_pending_record() { CallScene_RegisterPendingRecord(); }

// ---- effects ----

void start_snapshot_push()
{
    sipCfg cfg;
    GetSipConfig(&cfg);
    API_QelMediaTrans_StartJpgPush(0, cfg.serverIp, cfg.account, cfg.password, cfg.divert);
    memset(cfg.password, 0, sizeof cfg.password);
    memset(cfg.div_pwd, 0, sizeof cfg.div_pwd);
}

void ring_again()
{
    // A ring that is already playing is left alone, and the forks are not redialled either.
    if (RingGetState() == 1) return;
    API_RingPlay(static_cast<uint8_t>(Get_CallRingScene_ByAddr(&run.source)));
    API_ExtRingCtrl(EXT_RING_START);
    ip_caller(LEG_IN_REDIAL, fork_type());
}

// An invite that ends the call releases the legs without a word to the
// caller, so none is left ringing or talking on its own.
void end_call_for_invite()
{
    // The running call's own type picks the table, as this function gets no argument. A diverted
    // call needs no table of its own: forks() resolves to the divert type while divert_active is
    // set.
    if (run.call_type == CALL_TYPE_DS_IP) CallScene_EndWith(kMasterCall, LEG_IN_FORCE_CLOSE, 0);
    else CallScene_EndWith(kBusCall, LEG_IN_CALLEE_TO_WAIT, LEG_IN_CALLER_BYE);
}

// Accepted invite: the call begins.
void begin_call(const Call_Server_Msg* msg)
{
    run.state = CS_STATE_INVITE;
    run.call_type = msg->call_type;
    // A plain assignment, so flags of the previous call, such as CS_FLAG_LOCAL_UNLOCK, are gone.
    // CS_FLAG_LOCAL_CALL stands until the call is handed to another party, and ToAck opens the
    // local talk path only while it is set.
    run.flags = CS_FLAG_LOCAL_CALL;
    CallServer_SetSource(msg->source);
    CallScene_RestartClock();
}

// Answered on the SIP side (message 20, A = 1).
void sip_side_answer(const Call_Server_Msg* msg, bool set_divert)
{
    CallScene_AnsweredThere(kBusCall, msg->source);
    LoadLinPhoneAudioCaptureVol();
    LoadLinPhoneAudioPlaybackVol();
    // Set after the answer, so that the forks are still addressed by the type they were invited
    // with. From Ack and Transfer the divert is already active and the caller passes false.
    if (set_divert) run.divert_active = 1;
}

// Take a diverted call back here (message 19); in Ack the call passes
// through Wait for a second first.
void take_divert_back(bool via_wait)
{
    if (run.divert_active == 0) return;
    // Must come before divert_active is cleared below: fork_type() still yields the divert type
    // here, which is the leg to hang up.
    ip_caller(LEG_IN_CALLER_BYE, fork_type());
    call_record_flag = 0;
    if (via_wait) {
        run.state = CS_STATE_WAIT;
        plat_sleep_ms(kWaitDivertBack);
    }
    // Flags, rule and divert_active are reset before the display step, because it ends in ToAck,
    // which would otherwise take the diverted branch and leave this unit's talk path closed.
    run.flags = CS_FLAG_LOCAL_CALL;
    run.call_rule = CALL_RULE_NORMAL;
    run.divert_active = 0;
    run.state = CS_STATE_INVITE;
    CallScene_RestartClock();
    bus_leg(LEG_IN_ACK);
    run.state = CS_STATE_ACK;
    KwCallScene1_MenuDisplay_DivertToLocalAck();
}

// ---- Wait ----

void wait_invite_from_bus(const Call_Server_Msg* msg, bool master)
{
    // Legs left over from an earlier call are closed first, so the new invite starts on idle ones.
    if (Get_WqBeCalled_State() != 0) bus_leg(LEG_IN_FORCE_CLOSE);
    if (Get_IpCaller_State() != 0) ip_caller(LEG_IN_FORCE_CLOSE, LEG_CALL_MAIN);
    Load_CallRule_Para();
    // Both divert rules need the SIP side. Unless its state is 1 they fall back to a normal call
    // for this invite; the rule is loaded again on the next one.
    if (Get_SipSer_State() != 1 &&
        (run.call_rule == CALL_RULE_DIVERT_AT_ONCE || run.call_rule == CALL_RULE_DIVERT_AFTER_RING))
        run.call_rule = CALL_RULE_NORMAL;

    // Only the master refuses or diverts. A slave with the same rule goes on and rings.
    if (master && run.call_rule == CALL_RULE_REFUSE) {
        CallScene_AnswerInvite(msg, CALL_SCENE_REFUSED);
        return;
    }
    begin_call(msg);
    bus_leg(LEG_IN_INVITE, &run.source);
    if (master && run.call_rule == CALL_RULE_DIVERT_AT_ONCE) {
        if (run.divert_with_local == 0) {
            ip_caller(LEG_IN_INVITE, LEG_CALL_TRANSFER);
            run.state = CS_STATE_TRANSFER;
            run.divert_active = 1;
            KwCallScene1_MenuDisplay_ToTransfer();
            CallScene_AnswerInvite(msg, CALL_SCENE_ACCEPTED);
        } else {
            ip_caller(LEG_IN_INVITE, LEG_CALL_TRANSFER_WITH_LOCAL);
            run.state = CS_STATE_RING;
            // Answered before the display step, because ToRing sleeps for 5000 ms in all on this
            // path and the caller would wait that long for its answer. ToTransfer above does not
            // sleep under this rule, so there the order is free.
            CallScene_AnswerInvite(msg, CALL_SCENE_ACCEPTED);
            KwCallScene1_MenuDisplay_ToRing();
        }
        return;
    }
    // Only the master forks the call to others; a slave just rings itself.
    if (master) ip_caller(LEG_IN_INVITE, LEG_CALL_MAIN);
    run.state = CS_STATE_RING;
    CallScene_AnswerInvite(msg, CALL_SCENE_ACCEPTED);
    KwCallScene1_MenuDisplay_ToRing();
}

void wait_invite_from_master(const Call_Server_Msg* msg)
{
    Load_CallRule_Para();
    // A divert after ringing is not refused: the unit rings for the master as usual, and the
    // divert itself is handled only for calls straight from the bus.
    if (run.call_rule == CALL_RULE_REFUSE || run.call_rule == CALL_RULE_DIVERT_AT_ONCE) {
        CallScene_AnswerInvite(msg, CALL_SCENE_REFUSED);
        return;
    }
    if (Get_IpBeCalled_State() != 0) ip_callee(LEG_IN_FORCE_CLOSE);
    begin_call(msg);
    Global_Addr own;
    GetLocal_IpGlobalAddr(&own);
    CallServer_SetTarget(own);
    ip_callee(LEG_IN_INVITE, &run.source);
    run.state = CS_STATE_RING;
    // Showing the ring before answering costs no delay here, since ToRing returns without sleeping
    // for a call from the master.
    KwCallScene1_MenuDisplay_ToRing();
    CallScene_AnswerInvite(msg, CALL_SCENE_ACCEPTED);
}

// ---- Ring, call type 1 ----

// Nobody answered in time: a slave gives up; a master that diverts after
// ringing hands the call to the SIP account, else it gives up too.
void ring_timed_out(const Call_Server_Msg* msg)
{
    if (!CallScene_IsMaster()) {
        // The slave puts its bus leg to Wait, the input that leaves the caller untold, whereas the
        // master below sends a real hang-up.
        CallScene_TargetBye(kBusCall, msg->source, LEG_IN_CALLEE_TO_WAIT, LEG_IN_CALLER_BYE);
    } else if (run.call_rule == CALL_RULE_DIVERT_AFTER_RING && run.divert_active == 0) {
        CallScene_RestartClock();
        // The local forks are hung up while divert_active is still 0, so the input carries their
        // type. The sleep below separates this hang-up from the new invite, as both use the IP
        // caller leg.
        ip_caller(LEG_IN_CALLER_BYE, fork_type());
        run.flags = 0;
        KwCallScene1_MenuDisplay_ToTransfer();
        printf("#############cancel local call %d\n", static_cast<int>(CallScene_Now()));
        plat_sleep_ms(kWaitBeforeTransfer);
        printf("$$$$$$$$$$$$$$$$$$$$$$$$start transfer %d\n", static_cast<int>(CallScene_Now()));
        ip_caller(LEG_IN_INVITE, LEG_CALL_TRANSFER);
        run.state = CS_STATE_TRANSFER;
        run.divert_active = 1;
        // The bus address is the base plus the station's number, so number 3 gives 52 + 3 = 55.
        // The bus leg is then answered 200 ms later, while the SIP side may still be ringing.
        AI_PushOneCmdIntoQueue(AI_KIND_UNICAST, static_cast<uint16_t>(kDoorStationBase + WqBeCalled_Obj.source.number),
                               kBusCmdAppoint, 1, 0, nullptr);
        plat_sleep_ms(kWaitAfterAppoint);
        bus_leg(LEG_IN_ACK);
    } else {
        CallScene_TargetBye(kBusCall, msg->source, LEG_IN_CALLEE_BYE, LEG_IN_CALLER_BYE);
    }
}

// Answered on a fork or on the SIP side. With auto mute a SIP answer talks
// on the SIP side only and this unit keeps the door station's video.
void ring_answered_elsewhere(const Call_Server_Msg* msg, uint8_t mute)
{
    if (run.divert_active != 0) {
        if (mute != 0) {
            run.state = CS_STATE_ACK;
            API_PowerRequst(POWER_KIND_VIDEO, 1);
            forks(LEG_IN_ACK, &run.target);
        } else {
            CallScene_AnsweredThere(kBusCall, msg->source);
        }
        return;
    }
    const bool sip = CallScene_IsSipPhone(msg->source);
    // divert_active is 0 at this point, so mute can be non-zero only when divert_with_local is
    // set, that is when SIP and this unit were called together.
    if (sip && mute != 0) {
        run.state = CS_STATE_ACK;
        run.flags = 0;
        CallServer_SetTarget(msg->source);
        CallScene_RestartClock();
        forks(LEG_IN_ACK, &run.target);
        inform(INFORM_DOOR_CALL_DIVERTED);
        API_VideoTurnOff_KeepPower();
        plat_sleep_ms(kWaitBeforeTalk);
        API_PowerRequst(POWER_KIND_VIDEO, 1);
    } else {
        CallScene_AnsweredThere(kBusCall, msg->source);
    }
    // Set last: the acknowledgement above must still go out with the type the forks were invited
    // with. Later messages then treat the call as diverted, which lets it be taken back.
    if (sip) run.divert_active = 1;
}

// A hang-up by a fork, or by this unit's own IP side.
void ring_hung_up_elsewhere(const Call_Server_Msg* msg)
{
    if (CallScene_FromThisUnit(msg->source)) {
        run.state = CS_STATE_SOURCE_BYE;
        // A hang-up on the SIP phone matches neither branch while no divert is active, so this
        // unit and the other forks go on ringing.
        CallScene_EndWith(kBusCall, LEG_IN_CALLEE_TO_WAIT, LEG_IN_CALLER_BYE);
    } else if (!CallScene_IsSipPhone(msg->source) || run.divert_active != 0) {
        run.state = CS_STATE_TARGET_BYE;
        CallScene_EndWith(kBusCall, LEG_IN_CALLEE_BYE, LEG_IN_CALLER_BYE);
    }
}

// The route released, the master's route released and a forced close end a
// call type 1 call alike in every state (a forced close with these inputs).
// False for any other message.
bool end_released(const Call_Scene_Legs& legs, uint8_t type, uint8_t close_source, uint8_t close_target)
{
    switch (type) {
    // The two releases mirror each other: the first forces the source leg closed and hangs up the
    // target, the second hangs up the source and forces the target closed.
    case CS_MSG_ROUTE_RELEASED: CallScene_EndWith(legs, LEG_IN_FORCE_CLOSE, LEG_IN_CALLER_BYE); return true;
    case CS_MSG_MASTER_ROUTE_RELEASED: CallScene_EndWith(legs, LEG_IN_CALLEE_BYE, LEG_IN_FORCE_CLOSE); return true;
    case CS_MSG_FORCE_CLOSE: CallScene_EndWith(legs, close_source, close_target); return true;
    default: return false;
    }
}

void ring_from_bus(const Call_Server_Msg* msg)
{
    const uint8_t type = msg->type;
    // Read before the switch, since the branches below may change divert_active, on which the
    // result depends.
    const uint8_t mute = auto_mute_while_diverting();
    if (end_released(kBusCall, type, LEG_IN_CALLEE_BYE, LEG_IN_CALLER_BYE)) return;
    switch (type) {
    case CS_MSG_INVITE: CallScene_InviteWhileRinging(kBusCall, msg); break;
    case CS_MSG_RINGING:
        CallScene_RestartClock();
        forks(LEG_IN_RINGING, nullptr);
        break;
    case CS_MSG_RING_TIMEOUT: ring_timed_out(msg); break;
    case CS_MSG_LOCAL_ACK:
        // The ring is silenced first and given 400 ms before the talk path opens.
        API_RingStop();
        plat_sleep_ms(kWaitAfterLocalAnswer);
        CallScene_AnsweredHere(kBusCall);
        break;
    case CS_MSG_REMOTE_ACK: ring_answered_elsewhere(msg, mute); break;
    case CS_MSG_OTHER_ACK: CallScene_EndWith(kBusCall, LEG_IN_CALLEE_TO_WAIT, LEG_IN_CALLER_BYE); break;
    case CS_MSG_LOCAL_BYE: CallScene_TargetBye(kBusCall, msg->source, LEG_IN_CALLEE_BYE, LEG_IN_CALLER_BYE); break;
    case CS_MSG_REMOTE_BYE: ring_hung_up_elsewhere(msg); break;
    case CS_MSG_LOCAL_UNLOCK1:
    case CS_MSG_LOCAL_UNLOCK2:
        // Ringing: the ring stops and the door opens a moment later.
        API_RingStop();
        run.flags |= CS_FLAG_LOCAL_UNLOCK;
        inform(CallScene_UnlockInform(type));
        plat_sleep_ms(kWaitBeforeUnlock);
        bus_leg(CallScene_UnlockInput(type));
        break;
    case CS_MSG_REMOTE_UNLOCK1:
    case CS_MSG_REMOTE_UNLOCK2: CallScene_UnlockThere(kBusCall, msg); break;
    case CS_MSG_RING_AGAIN: ring_again(); break;
    case CS_MSG_TAKE_BACK: take_divert_back(false); break;
    case CS_MSG_SIP_ACK:
        // The second step of a muted SIP answer: until this message arrives the call has been
        // acknowledged without AnsweredThere, and only now do both legs talk.
        if (mute == 1) sip_side_answer(msg, true);
        break;
    default: break;
    }
}

// ---- Ack ----

void ack_from_bus(const Call_Server_Msg* msg)
{
    const uint8_t type = msg->type;
    const uint8_t mute = auto_mute_while_diverting();
    if (end_released(kBusCall, type, LEG_IN_CALLEE_BYE, LEG_IN_CALLER_BYE)) return;
    switch (type) {
    case CS_MSG_INVITE: CallScene_InviteInCall(kBusCall, msg); break;
    case CS_MSG_LOCAL_BYE:
        run.state = CS_STATE_TARGET_BYE;
        bus_leg(LEG_IN_CALLEE_BYE);
        // With CS_FLAG_LOCAL_CALL set the call was answered here and the forks were released at
        // that moment, so there is no one left to tell.
        if ((run.flags & CS_FLAG_LOCAL_CALL) == 0) forks(LEG_IN_CALLER_TO_WAIT, &msg->source);
        CallScene_EndCall(kBusCall);
        break;
    case CS_MSG_REMOTE_BYE:
        if (CallScene_FromThisUnit(msg->source)) {
            run.state = CS_STATE_SOURCE_BYE;
            bus_leg(LEG_IN_CALLEE_TO_WAIT);
            forks(LEG_IN_CALLER_BYE, nullptr);
        } else {
            run.state = CS_STATE_TARGET_BYE;
            bus_leg(LEG_IN_CALLEE_BYE);
            // The address names the party that hung up. That is why the legs are driven one by one
            // here: CallScene_EndWith passes none.
            forks(LEG_IN_CALLER_TO_WAIT, &msg->source);
        }
        CallScene_EndCall(kBusCall);
        break;
    case CS_MSG_LOCAL_UNLOCK1:
    case CS_MSG_LOCAL_UNLOCK2: CallScene_UnlockHere(kBusCall, type); break;
    case CS_MSG_REMOTE_UNLOCK1:
    case CS_MSG_REMOTE_UNLOCK2: CallScene_UnlockThere(kBusCall, msg); break;
    case CS_MSG_RING_AGAIN:
        if (run.divert_active != 0) {
            forks(LEG_IN_REDIAL, nullptr);
            // Back to Transfer to wait for the SIP side's answer again. The fresh clock makes the
            // age of the call count from this redial.
            run.state = CS_STATE_TRANSFER;
            CallScene_RestartClock();
        }
        break;
    case CS_MSG_TAKE_BACK: take_divert_back(true); break;
    case CS_MSG_SIP_ACK:
        if (mute == 1 && run.divert_active != 0) sip_side_answer(msg, false);
        break;
    default: break;
    }
}

}  // namespace

// ---- state handlers ----

void KwCallScene1_Wait_Process(const Call_Server_Msg* msg)
{
    const bool master = CallScene_IsMaster();
    if (msg->type != CS_MSG_INVITE) return;
    // The message's type is used, not run.call_type, which still belongs to the previous call
    // until begin_call sets it.
    if (msg->call_type == CALL_TYPE_DS_BUS) wait_invite_from_bus(msg, master);
    else if (msg->call_type == CALL_TYPE_DS_IP) wait_invite_from_master(msg);
}

// These three states are entered and left within a single handler run, so no message has to be
// handled in them.
void KwCallScene1_Invite_Process(const Call_Server_Msg*) {}
void KwCallScene1_SourceBye_Process(const Call_Server_Msg*) {}
void KwCallScene1_TargetBye_Process(const Call_Server_Msg*) {}

void KwCallScene1_Ring_Process(const Call_Server_Msg* msg)
{
    if (msg->call_type == CALL_TYPE_DS_BUS) ring_from_bus(msg);
    else if (msg->call_type == CALL_TYPE_DS_IP) CallScene_CalleeCall(kMasterCall, msg, true);
}

void KwCallScene1_Ack_Process(const Call_Server_Msg* msg)
{
    if (msg->call_type == CALL_TYPE_DS_BUS) ack_from_bus(msg);
    else if (msg->call_type == CALL_TYPE_DS_IP) CallScene_CalleeCall(kMasterCall, msg, false);
}

void KwCallScene1_Transfer_Process(const Call_Server_Msg* msg)
{
    if (msg->call_type != CALL_TYPE_DS_BUS) return;
    // Read directly, without the divert check of auto_mute_while_diverting(), since in this state
    // the call is already with the divert.
    const uint8_t mute = CallScene_ReadParam(ID_188_DIVERT_AUTO_MUTE);
    const uint8_t type = msg->type;
    if (end_released(kDivertedCall, type, LEG_IN_FORCE_CLOSE, LEG_IN_FORCE_CLOSE)) return;
    switch (type) {
    case CS_MSG_INVITE: CallScene_InviteInCall(kDivertedCall, msg); break;
    case CS_MSG_RINGING:
        // The call moves to Ring with divert_active still 1, so ToRing shows no local ring and
        // only starts the snapshots, and later messages go to ring_from_bus.
        run.state = CS_STATE_RING;
        run.flags = 0;
        CallScene_RestartClock();
        divert(LEG_IN_RINGING, nullptr);
        KwCallScene1_MenuDisplay_ToRing();
        break;
    case CS_MSG_BUSY:
        if (run.call_rule == CALL_RULE_DIVERT_AT_ONCE) {
            // The SIP side cannot take it: ring here and on the forks instead.
            bus_leg(LEG_IN_CALLEE_TO_WAIT);
            divert(LEG_IN_CALLER_BYE, nullptr);
            // Done before CallScene_EndCall, whose to-Wait step registers a pending record; ToRing
            // below opens a new one for the restarted call.
            call_record_flag = 0;
            CallScene_EndCall(kDivertedCall);
            plat_sleep_ms(kWaitDivertBack);
            run.call_rule = CALL_RULE_NORMAL;
            run.divert_active = 0;
            run.state = CS_STATE_INVITE;
            run.flags = CS_FLAG_LOCAL_CALL;
            CallScene_RestartClock();
            // The call restarts without a new message, so this relies on run.source surviving
            // CallScene_EndCall. Rule and divert_active are reset above so that ToRing takes its
            // local branch.
            bus_leg(LEG_IN_INVITE, &run.source);
            ip_caller(LEG_IN_INVITE, LEG_CALL_MAIN);
            run.state = CS_STATE_RING;
            KwCallScene1_MenuDisplay_ToRing();
        } else {
            // Under the other rules this unit has already rung before diverting, so a busy SIP
            // side ends the call.
            CallScene_EndWith(kDivertedCall, LEG_IN_CALLEE_BYE, LEG_IN_CALLER_BYE);
        }
        break;
    case CS_MSG_RING_TIMEOUT:
        CallScene_TargetBye(kDivertedCall, msg->source, LEG_IN_CALLEE_BYE, LEG_IN_CALLER_BYE);
        break;
    case CS_MSG_REMOTE_ACK:
        if (!CallScene_IsSipPhone(msg->source)) break;
        if (mute == 0) {
            CallScene_AnsweredThere(kDivertedCall, msg->source);
        } else {
            // With auto mute only the divert leg is acknowledged and the video powered. The bus
            // talk path waits for CS_MSG_SIP_ACK, which ack_from_bus then handles.
            run.state = CS_STATE_ACK;
            API_PowerRequst(POWER_KIND_VIDEO, 1);
            divert(LEG_IN_ACK, &run.target);
        }
        break;
    case CS_MSG_REMOTE_BYE:
        run.state = CS_STATE_TARGET_BYE;
        CallScene_EndWith(kDivertedCall, LEG_IN_CALLEE_BYE, LEG_IN_CALLER_BYE);
        break;
    case CS_MSG_LOCAL_UNLOCK1:
    case CS_MSG_LOCAL_UNLOCK2: CallScene_UnlockHere(kDivertedCall, type); break;
    case CS_MSG_REMOTE_UNLOCK1:
    case CS_MSG_REMOTE_UNLOCK2: CallScene_UnlockThere(kDivertedCall, msg); break;
    case CS_MSG_TAKE_BACK: take_divert_back(false); break;
    case CS_MSG_SIP_ACK:
        if (mute == 1 && run.divert_active != 0) sip_side_answer(msg, false);
        break;
    default: break;
    }
}

// ---- display steps ----

void KwCallScene1_MenuDisplay_ToInvite() {}

void KwCallScene1_MenuDisplay_ToRing()
{
    if (run.call_type == CALL_TYPE_DS_IP) {
        Set_IPCallLink_Status(2);
        Set_IPCallLink_Data(1, &run.source);
        API_RingPlay(static_cast<uint8_t>(Get_CallRingScene_ByAddr(&run.source)));
        API_ExtRingCtrl(EXT_RING_START);
        inform(INFORM_DOOR_CALL_RINGING);
        // The record comes before the name inform, which copies the caller's name into it.
        new_call_record();
        name_inform();
        return;
    }
    // The call is with the SIP side: no tune, no LED and no new record here, only snapshots for
    // the phone.
    if (run.divert_active != 0) {
        API_VideoTurnOff_KeepPower();
        start_snapshot_push();
        return;
    }
    led(LED_REQ_CALL_RINGING);
    API_VideoTurnOn();
    API_PowerRequst(POWER_KIND_VIDEO, 1);
    // The sleeps add up: inform and external ringer at 1500 ms, tune at 3000 ms, clip at 5000 ms
    // after the video is switched on. The clip must follow new_call_record(), as its file name
    // goes into that record.
    plat_sleep_ms(kWaitBeforeRingInform);
    inform(INFORM_DOOR_CALL_RINGING);
    API_ExtRingCtrl(EXT_RING_START);
    new_call_record();
    name_inform();
    plat_sleep_ms(kWaitBeforeRingTune);
    API_RingPlay(static_cast<uint8_t>(Get_CallRingScene_ByAddr(&run.source)));
    plat_sleep_ms(kWaitBeforeClip);
    start_clip();
    if (run.call_rule == CALL_RULE_DIVERT_AT_ONCE && run.divert_with_local == 1) start_snapshot_push();
}

void KwCallScene1_MenuDisplay_ToAck()
{
    if (run.call_type == CALL_TYPE_DS_IP) {
        API_RingStop();
        API_ExtRingCtrl(EXT_RING_STOP);
        API_TalkOn();
        inform(INFORM_DOOR_CALL_TALKING);
        // An incoming record starts out as missed; an answered call sets property to 0.
        call_record_temp.property = 0;
        return;
    }
    if (run.divert_active != 0) {
        API_QelMediaTrans_RecordSourceChange(1);
        plat_sleep_ms(kWaitBeforeTalk);
        API_PowerRequst(POWER_KIND_VIDEO, 1);
        API_PowerRequst(POWER_KIND_TALK, 2);  // talk path towards the bus
        call_record_temp.property = 0;
        return;
    }
    if (run.divert_with_local == 1) API_QelMediaTrans_RecordSourceChange(1);
    led(LED_REQ_CALL_TALKING);
    API_RingStop();
    API_ExtRingCtrl(EXT_RING_STOP);
    // The flag is tested before run.target, because the target tells who answered only when it was
    // not this unit.
    if ((run.flags & CS_FLAG_LOCAL_CALL) != 0) {
        inform(INFORM_DOOR_CALL_TALKING);
        plat_sleep_ms(kWaitBeforeTalk);
        API_TalkOn();
        call_record_temp.property = 0;
    } else if (!CallScene_IsSipPhone(run.target)) {
        // Another indoor unit took the call, so the display here closes although the call server
        // stays in Ack.
        inform(INFORM_DOOR_CALL_ENDED);
    } else {
        inform(INFORM_DOOR_CALL_DIVERTED);
        API_VideoTurnOff_KeepPower();
        plat_sleep_ms(kWaitBeforeTalk);
        API_PowerRequst(POWER_KIND_VIDEO, 1);
        API_PowerRequst(POWER_KIND_TALK, 2);
    }
}

void KwCallScene1_MenuDisplay_ToWait()
{
    if (run.call_type == CALL_TYPE_DS_IP) {
        Set_IPCallLink_Status(0);
        API_TalkOff();
        API_RingStop();
        API_ExtRingCtrl(EXT_RING_STOP);
        inform(INFORM_DOOR_CALL_ENDED);
    } else {
        CallScene_HardwareOff(INFORM_DOOR_CALL_ENDED);
        // Sent for each bus call, whether or not snapshots were started, so the display step need
        // not remember it.
        API_QelMediaTrans_StopJpgPush();
    }
    // Last on both paths, so the clip name, party name and answered mark gathered during the call
    // are already in the record.
    register_pending_record();
}

void KwCallScene1_MenuDisplay_ToBye() { KwCallScene1_MenuDisplay_ToWait(); }

void KwCallScene1_MenuDisplay_ToTransfer()
{
    led(LED_REQ_CALL_TRANSFER);
    inform(INFORM_DOOR_CALL_DIVERTED);
    if (run.call_rule == CALL_RULE_DIVERT_AT_ONCE) {
        API_RingStop();
        API_ExtRingCtrl(EXT_RING_STOP);
        // With an immediate divert ToRing has not run, so the record is opened here. A divert
        // after ringing keeps the one ToRing made.
        new_call_record();
        char name[INFORM_DATA_MAX];
        // Called for its effect on the record, into which it copies the party's name; the text
        // itself is not used.
        partner_name(name, sizeof name);
        return;
    }
    API_VideoTurnOff();
    API_RingStop();
    API_ExtRingCtrl(EXT_RING_STOP);
    API_TalkOff();
}

void KwCallScene1_MenuDisplay_DivertToLocalAck()
{
    inform(INFORM_DIVERT_ANSWERED_HERE);
    led(LED_REQ_CALL_IDLE);
    API_TalkOff();
    // Everything the divert had switched on is turned off first, then the video starts afresh a
    // second later. With the 1200 ms below and the 1000 ms in ToAck, talk opens about 3200 ms
    // after the call is taken back.
    API_PowerRequst(POWER_KIND_TALK, 0);
    API_PowerRequst(POWER_KIND_VIDEO, 0);
    API_RingStop();
    API_ExtRingCtrl(EXT_RING_STOP);
    API_VideoTurnOff();
    plat_sleep_ms(kWaitVideoAgain);
    API_VideoTurnOn();
    API_PowerRequst(POWER_KIND_VIDEO, 1);
    plat_sleep_ms(kWaitBeforeRingInformAgain);
    inform(INFORM_DOOR_CALL_RINGING);
    if (call_record_flag == 0) new_call_record();
    name_inform();
    // Only a record whose relation is still "-" gets a clip, so a file name already stored is not
    // overwritten.
    if (strcmp(call_record_temp.relation, "-") == 0) start_clip();
    // Relies on take_divert_back having set CS_FLAG_LOCAL_CALL and cleared divert_active, so that
    // the local branch runs and turns the talk path on.
    KwCallScene1_MenuDisplay_ToAck();
}
