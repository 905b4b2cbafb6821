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
#include "media/audio_volume.h"
#include "media/memo.h"
#include "net/addr_convert.h"
#include "net/media_trans.h"
#include "pages/sip_config.h"
#include "platform/plat_time.h"
#include "ui/video_menu.h"

#include <cstdio>
#include <cstring>

Call_Record call_record_temp;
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

// Seconds during which a repeated invite of the same door station only
// re-rings the bus leg; after it an invite ends or re-rings the call.
constexpr int64_t kRepeatInviteSeconds = 6;
// Seconds after which an invite in Ack (or Ring of a forwarded call) ends it.
constexpr int64_t kStaleCallSeconds = 5;

constexpr uint8_t kBusCmdAppoint = 87;
constexpr uint8_t kDoorStationBase = 52;

constexpr uint8_t kAccepted = 0;
constexpr uint8_t kRefused = 1;

Call_Server_Run& run = CallServer_Run;

// ---- parameters ----

uint8_t read_param(int index)
{
    uint8_t value[IO_VALUE_MAX] = {};
    return API_Event_IoServer_InnerRead_All(index, value) == 0 ? value[0] : 0;
}

bool is_master() { return read_param(ID_164_MASTER_SLAVE_SET) == 0; }

// Auto mute A: read while a divert may carry the call.
uint8_t auto_mute_while_diverting()
{
    if (run.divert_active == 0 && run.divert_with_local == 0) return 0;
    return read_param(ID_188_DIVERT_AUTO_MUTE);
}

// ---- small helpers ----

int64_t now() { return static_cast<int64_t>(plat_time()); }
int64_t seconds_since_start() { return now() - static_cast<int64_t>(run.start_time); }
void restart_clock() { run.start_time = static_cast<uint32_t>(now()); }

void answer_invite(const Call_Server_Msg* msg, uint8_t result)
{
    CallServer_Business_Respones(msg->sender, msg->type, result);
}

bool same_station(const Global_Addr& a, const Global_Addr& b)
{
    return a.dev_class == b.dev_class && a.number == b.number;
}

bool from_this_unit(const Global_Addr& a)
{
    Global_Addr own;
    GetLocal_IpGlobalAddr(&own);
    return memcmp(a.ip, own.ip, sizeof a.ip) == 0;
}

bool is_sip_phone(const Global_Addr& a) { return a.dev_class == DEV_CLASS_SIP_PHONE; }

// The fork type of the IP caller's inputs.
uint8_t fork_type()
{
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
    API_IpCaller_Common(input, leg_call_type, &run.source, target);
}

// The IP callee (call type 2).
void ip_callee(uint8_t input, const Global_Addr* source = nullptr)
{
    API_IpBeCalled_Common(input, LEG_CALL_MAIN, source, nullptr);
}

void led(int request) { API_LedControl(request, 0, 0); }

void inform(uint8_t code) { API_add_Inform_to_VideoMenu_queue(code); }

uint8_t unlock_inform(uint8_t type)
{
    return type == CS_MSG_LOCAL_UNLOCK1 ? INFORM_DOOR_UNLOCKED_1 : INFORM_DOOR_UNLOCKED_2;
}

uint8_t unlock_input(uint8_t type)
{
    return (type == CS_MSG_LOCAL_UNLOCK1 || type == CS_MSG_REMOTE_UNLOCK1) ? LEG_IN_UNLOCK1 : LEG_IN_UNLOCK2;
}

void copy_text(char* to, size_t size, const char* from)
{
    snprintf(to, size, "%s", from != nullptr ? from : "");
}

// ---- the call record ----

void new_call_record()
{
    Call_Record& r = call_record_temp;
    memset(&r, 0, sizeof r);
    r.event_type = 0;
    r.sub_type = 1;
    r.property = CALL_RECORD_MISSED;
    r.target_id = run.source.dev_class * 32 + run.source.number;
    r.target_node = Global_Addr_Node(run.source);
    copy_text(r.name, sizeof r.name, "---");
    copy_text(r.input, sizeof r.input, "---");
    copy_text(r.relation, sizeof r.relation, "-");
    call_record_flag = 1;
}

// The partner's name into the record; 0 when there is one.
int partner_name(char* name, size_t size)
{
    if (Get_CallPartnerName_ByAddr(&run.source, name, size) != 0) return -1;
    copy_text(call_record_temp.name, sizeof call_record_temp.name, name);
    return 0;
}

void name_inform()
{
    char name[INFORM_DATA_MAX] = {};
    if (partner_name(name, sizeof name) != 0) return;
    uint8_t data[1 + sizeof name];
    size_t n = strnlen(name, sizeof name - 1);
    data[0] = static_cast<uint8_t>(n);
    memcpy(data + 1, name, n);
    API_add_Inform_with_data_to_VideoMenu_queue(INFORM_DOOR_CALL_NAME, data, static_cast<int>(n + 1));
}

// A clip of the visitor; its file name belongs to the record.
void start_clip()
{
    if (memo_video_record_start("BeCalled") != 0) return;
    char name[100];
    memo_video_record_filename(name, sizeof name);
    snprintf(call_record_temp.relation, sizeof call_record_temp.relation, "%.40s", name);
}

void register_pending_record()
{
    if (call_record_flag != 1) return;
    call_record_flag = 0;
    api_register_one_call_record(&call_record_temp);
}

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
    if (RingGetState() == 1) return;
    API_RingPlay(static_cast<uint8_t>(Get_CallRingScene_ByAddr(&run.source)));
    API_ExtRingCtrl(EXT_RING_START);
    ip_caller(LEG_IN_REDIAL, fork_type());
}

// End the call: state Wait and the to-Wait step.
void end_call()
{
    run.state = CS_STATE_WAIT;
    KwCallScene1_MenuDisplay_ToWait();
}

// Close both legs of a type 1 call with these inputs and end it.
void end_with(uint8_t bus_input, uint8_t ip_input, uint8_t leg_call_type)
{
    bus_leg(bus_input);
    ip_caller(ip_input, leg_call_type);
    end_call();
}

// Unlock here once the call is past ringing: no ring to stop, no wait.
void unlock_talking(uint8_t type)
{
    run.flags |= CS_FLAG_LOCAL_UNLOCK;
    bus_leg(unlock_input(type));
    inform(unlock_inform(type));
}

// Unlock by a fork: the door station and the other forks hear of it.
void unlock_remotely(const Call_Server_Msg* msg, uint8_t leg_call_type)
{
    run.flags &= ~CS_FLAG_LOCAL_UNLOCK;
    bus_leg(unlock_input(msg->type));
    ip_caller(unlock_input(msg->type), leg_call_type, &msg->source);
}

// An invite that ends the call releases the legs without a word to the
// caller, so none is left ringing or talking on its own.
void end_call_for_invite()
{
    if (run.call_type == CALL_TYPE_DS_IP) {
        ip_callee(LEG_IN_FORCE_CLOSE);
    } else {
        bus_leg(LEG_IN_CALLEE_TO_WAIT);
        ip_caller(LEG_IN_CALLER_BYE, fork_type());
    }
    end_call();
}

// Accepted invite: the call begins.
void begin_call(const Call_Server_Msg* msg)
{
    run.state = CS_STATE_INVITE;
    run.call_type = msg->call_type;
    run.flags = CS_FLAG_LOCAL_CALL;
    run.source = msg->source;
    restart_clock();
}

// Answered on the SIP side (message 20, A = 1).
void sip_side_answer(const Call_Server_Msg* msg, bool set_divert)
{
    run.state = CS_STATE_ACK;
    run.flags = 0;
    run.target = msg->source;
    restart_clock();
    bus_leg(LEG_IN_ACK);
    ip_caller(LEG_IN_ACK, fork_type(), &run.target);
    KwCallScene1_MenuDisplay_ToAck();
    LoadLinPhoneAudioCaptureVol();
    LoadLinPhoneAudioPlaybackVol();
    if (set_divert) run.divert_active = 1;
}

// Take a diverted call back here (message 19); in Ack the call passes
// through Wait for a second first.
void take_divert_back(bool via_wait)
{
    if (run.divert_active == 0) return;
    ip_caller(LEG_IN_CALLER_BYE, fork_type());
    call_record_flag = 0;
    if (via_wait) {
        run.state = CS_STATE_WAIT;
        plat_sleep_ms(kWaitDivertBack);
    }
    run.flags = CS_FLAG_LOCAL_CALL;
    run.call_rule = CALL_RULE_NORMAL;
    run.divert_active = 0;
    run.state = CS_STATE_INVITE;
    restart_clock();
    bus_leg(LEG_IN_ACK);
    run.state = CS_STATE_ACK;
    KwCallScene1_MenuDisplay_DivertToLocalAck();
}

// ---- Wait ----

void wait_invite_from_bus(const Call_Server_Msg* msg, bool master)
{
    if (Get_WqBeCalled_State() != 0) bus_leg(LEG_IN_FORCE_CLOSE);
    if (Get_IpCaller_State() != 0) ip_caller(LEG_IN_FORCE_CLOSE, LEG_CALL_MAIN);
    Load_CallRule_Para();
    if (Get_SipSer_State() != 1 &&
        (run.call_rule == CALL_RULE_DIVERT_AT_ONCE || run.call_rule == CALL_RULE_DIVERT_AFTER_RING))
        run.call_rule = CALL_RULE_NORMAL;

    if (master && run.call_rule == CALL_RULE_REFUSE) {
        answer_invite(msg, kRefused);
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
            answer_invite(msg, kAccepted);
        } else {
            ip_caller(LEG_IN_INVITE, LEG_CALL_TRANSFER_WITH_LOCAL);
            run.state = CS_STATE_RING;
            answer_invite(msg, kAccepted);
            KwCallScene1_MenuDisplay_ToRing();
        }
        return;
    }
    if (master) ip_caller(LEG_IN_INVITE, LEG_CALL_MAIN);
    run.state = CS_STATE_RING;
    answer_invite(msg, kAccepted);
    KwCallScene1_MenuDisplay_ToRing();
}

void wait_invite_from_master(const Call_Server_Msg* msg)
{
    Load_CallRule_Para();
    if (run.call_rule == CALL_RULE_REFUSE || run.call_rule == CALL_RULE_DIVERT_AT_ONCE) {
        answer_invite(msg, kRefused);
        return;
    }
    if (Get_IpBeCalled_State() != 0) ip_callee(LEG_IN_FORCE_CLOSE);
    begin_call(msg);
    GetLocal_IpGlobalAddr(&run.target);
    ip_callee(LEG_IN_INVITE, &run.source);
    run.state = CS_STATE_RING;
    KwCallScene1_MenuDisplay_ToRing();
    answer_invite(msg, kAccepted);
}

// ---- Ring, call type 1 ----

void ring_from_bus(const Call_Server_Msg* msg)
{
    const uint8_t type = msg->type;
    const uint8_t mute = auto_mute_while_diverting();
    switch (type) {
    case CS_MSG_INVITE:
        if (seconds_since_start() < kRepeatInviteSeconds) {
            if (same_station(msg->source, run.source)) bus_leg(LEG_IN_INVITE, &msg->source);
        } else if (same_station(msg->source, run.source)) {
            ring_again();
        } else {
            end_call_for_invite();
        }
        answer_invite(msg, kAccepted);
        break;
    case CS_MSG_RINGING:
        restart_clock();
        ip_caller(LEG_IN_RINGING, fork_type());
        break;
    case CS_MSG_RING_TIMEOUT:
        if (!is_master()) {
            run.state = CS_STATE_TARGET_BYE;
            run.target = msg->source;
            end_with(LEG_IN_CALLEE_TO_WAIT, LEG_IN_CALLER_BYE, fork_type());
        } else if (run.call_rule == CALL_RULE_DIVERT_AFTER_RING && run.divert_active == 0) {
            restart_clock();
            ip_caller(LEG_IN_CALLER_BYE, fork_type());
            run.flags = 0;
            KwCallScene1_MenuDisplay_ToTransfer();
            printf("#############cancel local call %d\n", static_cast<int>(now()));
            plat_sleep_ms(kWaitBeforeTransfer);
            printf("$$$$$$$$$$$$$$$$$$$$$$$$start transfer %d\n", static_cast<int>(now()));
            ip_caller(LEG_IN_INVITE, LEG_CALL_TRANSFER);
            run.state = CS_STATE_TRANSFER;
            run.divert_active = 1;
            AI_PushOneCmdIntoQueue(AI_KIND_UNICAST, static_cast<uint16_t>(kDoorStationBase + WqBeCalled_Obj.source.number),
                                   kBusCmdAppoint, 1, 0, nullptr);
            plat_sleep_ms(kWaitAfterAppoint);
            bus_leg(LEG_IN_ACK);
        } else {
            run.state = CS_STATE_TARGET_BYE;
            run.target = msg->source;
            end_with(LEG_IN_CALLEE_BYE, LEG_IN_CALLER_BYE, fork_type());
        }
        break;
    case CS_MSG_LOCAL_ACK:
        API_RingStop();
        plat_sleep_ms(kWaitAfterLocalAnswer);
        run.flags = CS_FLAG_LOCAL_CALL;
        run.state = CS_STATE_ACK;
        restart_clock();
        bus_leg(LEG_IN_ACK);
        ip_caller(LEG_IN_CALLER_BYE, fork_type());
        KwCallScene1_MenuDisplay_ToAck();
        break;
    case CS_MSG_REMOTE_ACK:
        if (run.divert_active != 0) {
            run.state = CS_STATE_ACK;
            if (mute != 0) {
                API_PowerRequst(POWER_KIND_VIDEO, 1);
                ip_caller(LEG_IN_ACK, fork_type(), &run.target);
            } else {
                run.flags = 0;
                run.target = msg->source;
                restart_clock();
                bus_leg(LEG_IN_ACK);
                ip_caller(LEG_IN_ACK, fork_type(), &run.target);
                KwCallScene1_MenuDisplay_ToAck();
            }
            break;
        }
        run.state = CS_STATE_ACK;
        run.flags = 0;
        run.target = msg->source;
        restart_clock();
        if (is_sip_phone(msg->source)) {
            if (mute != 0) {
                ip_caller(LEG_IN_ACK, fork_type(), &run.target);
                inform(INFORM_DOOR_CALL_DIVERTED);
                API_VideoTurnOff_KeepPower();
                plat_sleep_ms(kWaitBeforeTalk);
                API_PowerRequst(POWER_KIND_VIDEO, 1);
            } else {
                bus_leg(LEG_IN_ACK);
                ip_caller(LEG_IN_ACK, fork_type(), &run.target);
                KwCallScene1_MenuDisplay_ToAck();
            }
            run.divert_active = 1;
        } else {
            bus_leg(LEG_IN_ACK);
            ip_caller(LEG_IN_ACK, fork_type(), &run.target);
            KwCallScene1_MenuDisplay_ToAck();
        }
        break;
    case CS_MSG_OTHER_ACK:
        end_with(LEG_IN_CALLEE_TO_WAIT, LEG_IN_CALLER_BYE, fork_type());
        break;
    case CS_MSG_LOCAL_BYE:
        run.state = CS_STATE_TARGET_BYE;
        run.target = msg->source;
        end_with(LEG_IN_CALLEE_BYE, LEG_IN_CALLER_BYE, fork_type());
        break;
    case CS_MSG_REMOTE_BYE:
        if (from_this_unit(msg->source)) {
            run.state = CS_STATE_SOURCE_BYE;
            end_with(LEG_IN_CALLEE_TO_WAIT, LEG_IN_CALLER_BYE, fork_type());
        } else if (!is_sip_phone(msg->source) || run.divert_active != 0) {
            run.state = CS_STATE_TARGET_BYE;
            end_with(LEG_IN_CALLEE_BYE, LEG_IN_CALLER_BYE, fork_type());
        }
        break;
    case CS_MSG_ROUTE_RELEASED:
        end_with(LEG_IN_FORCE_CLOSE, LEG_IN_CALLER_BYE, fork_type());
        break;
    case CS_MSG_MASTER_ROUTE_RELEASED:
        end_with(LEG_IN_CALLEE_BYE, LEG_IN_FORCE_CLOSE, fork_type());
        break;
    case CS_MSG_FORCE_CLOSE:
        end_with(LEG_IN_CALLEE_BYE, LEG_IN_CALLER_BYE, fork_type());
        break;
    case CS_MSG_LOCAL_UNLOCK1:
    case CS_MSG_LOCAL_UNLOCK2:
        API_RingStop();
        run.flags |= CS_FLAG_LOCAL_UNLOCK;
        inform(unlock_inform(type));
        plat_sleep_ms(kWaitBeforeUnlock);
        bus_leg(unlock_input(type));
        break;
    case CS_MSG_REMOTE_UNLOCK1:
    case CS_MSG_REMOTE_UNLOCK2:
        unlock_remotely(msg, fork_type());
        break;
    case CS_MSG_RING_AGAIN:
        ring_again();
        break;
    case CS_MSG_TAKE_BACK:
        take_divert_back(false);
        break;
    case CS_MSG_SIP_ACK:
        if (mute == 1) sip_side_answer(msg, true);
        break;
    default:
        break;
    }
}

// ---- Ring, call type 2 ----

void ring_from_master(const Call_Server_Msg* msg)
{
    const uint8_t type = msg->type;
    switch (type) {
    case CS_MSG_INVITE:
        if (seconds_since_start() > kStaleCallSeconds) end_call_for_invite();
        answer_invite(msg, kAccepted);
        break;
    case CS_MSG_LOCAL_ACK:
        run.flags = CS_FLAG_LOCAL_CALL;
        run.state = CS_STATE_ACK;
        restart_clock();
        ip_callee(LEG_IN_ACK);
        KwCallScene1_MenuDisplay_ToAck();
        break;
    case CS_MSG_REMOTE_ACK:
        run.state = CS_STATE_ACK;
        run.flags = 0;
        run.target = msg->source;
        restart_clock();
        ip_callee(LEG_IN_ACK);
        KwCallScene1_MenuDisplay_ToAck();
        break;
    case CS_MSG_LOCAL_BYE:
        run.state = CS_STATE_TARGET_BYE;
        run.target = msg->source;
        ip_callee(LEG_IN_CALLEE_BYE);
        end_call();
        break;
    case CS_MSG_REMOTE_BYE:
        ip_callee(from_this_unit(msg->source) ? LEG_IN_CALLEE_BYE : LEG_IN_CALLEE_TO_WAIT);
        end_call();
        break;
    case CS_MSG_ROUTE_RELEASED:
    case CS_MSG_MASTER_ROUTE_RELEASED:
    case CS_MSG_FORCE_CLOSE:
        ip_callee(LEG_IN_FORCE_CLOSE);
        end_call();
        break;
    case CS_MSG_LOCAL_UNLOCK1:
    case CS_MSG_LOCAL_UNLOCK2:
        run.flags |= CS_FLAG_LOCAL_UNLOCK;
        ip_callee(unlock_input(type));
        inform(unlock_inform(type));
        break;
    case CS_MSG_REMOTE_UNLOCK1:
    case CS_MSG_REMOTE_UNLOCK2:
        run.flags &= ~CS_FLAG_LOCAL_UNLOCK;
        ip_callee(unlock_input(type));
        break;
    default:
        break;
    }
}

// ---- Ack ----

void ack_from_bus(const Call_Server_Msg* msg)
{
    const uint8_t type = msg->type;
    const uint8_t mute = auto_mute_while_diverting();
    switch (type) {
    case CS_MSG_INVITE:
        if (seconds_since_start() > kStaleCallSeconds) end_call_for_invite();
        answer_invite(msg, kAccepted);
        break;
    case CS_MSG_LOCAL_BYE:
        run.state = CS_STATE_TARGET_BYE;
        bus_leg(LEG_IN_CALLEE_BYE);
        if ((run.flags & CS_FLAG_LOCAL_CALL) == 0) ip_caller(LEG_IN_CALLER_TO_WAIT, fork_type(), &msg->source);
        end_call();
        break;
    case CS_MSG_REMOTE_BYE:
        if (from_this_unit(msg->source)) {
            run.state = CS_STATE_SOURCE_BYE;
            bus_leg(LEG_IN_CALLEE_TO_WAIT);
            ip_caller(LEG_IN_CALLER_BYE, fork_type());
        } else {
            run.state = CS_STATE_TARGET_BYE;
            bus_leg(LEG_IN_CALLEE_BYE);
            ip_caller(LEG_IN_CALLER_TO_WAIT, fork_type(), &msg->source);
        }
        end_call();
        break;
    case CS_MSG_ROUTE_RELEASED:
        end_with(LEG_IN_FORCE_CLOSE, LEG_IN_CALLER_BYE, fork_type());
        break;
    case CS_MSG_MASTER_ROUTE_RELEASED:
        end_with(LEG_IN_CALLEE_BYE, LEG_IN_FORCE_CLOSE, fork_type());
        break;
    case CS_MSG_FORCE_CLOSE:
        end_with(LEG_IN_CALLEE_BYE, LEG_IN_CALLER_BYE, fork_type());
        break;
    case CS_MSG_LOCAL_UNLOCK1:
    case CS_MSG_LOCAL_UNLOCK2:
        unlock_talking(type);
        break;
    case CS_MSG_REMOTE_UNLOCK1:
    case CS_MSG_REMOTE_UNLOCK2:
        unlock_remotely(msg, fork_type());
        break;
    case CS_MSG_RING_AGAIN:
        if (run.divert_active != 0) {
            ip_caller(LEG_IN_REDIAL, fork_type());
            run.state = CS_STATE_TRANSFER;
            restart_clock();
        }
        break;
    case CS_MSG_TAKE_BACK:
        take_divert_back(true);
        break;
    case CS_MSG_SIP_ACK:
        if (mute == 1 && run.divert_active != 0) sip_side_answer(msg, false);
        break;
    default:
        break;
    }
}

void ack_from_master(const Call_Server_Msg* msg)
{
    const uint8_t type = msg->type;
    switch (type) {
    case CS_MSG_INVITE:
        if (seconds_since_start() > kStaleCallSeconds) end_call_for_invite();
        answer_invite(msg, kAccepted);
        break;
    case CS_MSG_LOCAL_BYE:
        run.state = CS_STATE_TARGET_BYE;
        run.target = msg->source;
        ip_callee(LEG_IN_CALLEE_BYE);
        end_call();
        break;
    case CS_MSG_REMOTE_BYE:
        ip_callee(from_this_unit(msg->source) ? LEG_IN_CALLEE_BYE : LEG_IN_CALLEE_TO_WAIT);
        end_call();
        break;
    case CS_MSG_ROUTE_RELEASED:
        ip_callee(LEG_IN_CALLEE_BYE);
        end_call();
        break;
    case CS_MSG_MASTER_ROUTE_RELEASED:
    case CS_MSG_FORCE_CLOSE:
        ip_callee(LEG_IN_FORCE_CLOSE);
        end_call();
        break;
    case CS_MSG_LOCAL_UNLOCK1:
    case CS_MSG_LOCAL_UNLOCK2:
        run.flags |= CS_FLAG_LOCAL_UNLOCK;
        ip_callee(unlock_input(type));
        inform(unlock_inform(type));
        break;
    case CS_MSG_REMOTE_UNLOCK1:
    case CS_MSG_REMOTE_UNLOCK2:
        run.flags &= ~CS_FLAG_LOCAL_UNLOCK;
        ip_callee(unlock_input(type));
        break;
    default:
        break;
    }
}

}  // namespace

// ---- state handlers ----

void KwCallScene1_Wait_Process(const Call_Server_Msg* msg)
{
    const bool master = is_master();
    if (msg->type != CS_MSG_INVITE) return;
    if (msg->call_type == CALL_TYPE_DS_BUS) wait_invite_from_bus(msg, master);
    else if (msg->call_type == CALL_TYPE_DS_IP) wait_invite_from_master(msg);
}

void KwCallScene1_Invite_Process(const Call_Server_Msg*) {}
void KwCallScene1_SourceBye_Process(const Call_Server_Msg*) {}
void KwCallScene1_TargetBye_Process(const Call_Server_Msg*) {}

void KwCallScene1_Ring_Process(const Call_Server_Msg* msg)
{
    if (msg->call_type == CALL_TYPE_DS_BUS) ring_from_bus(msg);
    else if (msg->call_type == CALL_TYPE_DS_IP) ring_from_master(msg);
}

void KwCallScene1_Ack_Process(const Call_Server_Msg* msg)
{
    if (msg->call_type == CALL_TYPE_DS_BUS) ack_from_bus(msg);
    else if (msg->call_type == CALL_TYPE_DS_IP) ack_from_master(msg);
}

void KwCallScene1_Transfer_Process(const Call_Server_Msg* msg)
{
    if (msg->call_type != CALL_TYPE_DS_BUS) return;
    const uint8_t mute = read_param(ID_188_DIVERT_AUTO_MUTE);
    const uint8_t type = msg->type;
    switch (type) {
    case CS_MSG_INVITE:
        if (seconds_since_start() > kStaleCallSeconds) end_call_for_invite();
        answer_invite(msg, kAccepted);
        break;
    case CS_MSG_RINGING:
        run.state = CS_STATE_RING;
        run.flags = 0;
        restart_clock();
        ip_caller(LEG_IN_RINGING, LEG_CALL_TRANSFER);
        KwCallScene1_MenuDisplay_ToRing();
        break;
    case CS_MSG_BUSY:
        if (run.call_rule == CALL_RULE_DIVERT_AT_ONCE) {
            // The SIP side cannot take it: ring here and on the forks instead.
            bus_leg(LEG_IN_CALLEE_TO_WAIT);
            ip_caller(LEG_IN_CALLER_BYE, LEG_CALL_TRANSFER);
            call_record_flag = 0;
            end_call();
            plat_sleep_ms(kWaitDivertBack);
            run.call_rule = CALL_RULE_NORMAL;
            run.divert_active = 0;
            run.state = CS_STATE_INVITE;
            run.flags = CS_FLAG_LOCAL_CALL;
            restart_clock();
            bus_leg(LEG_IN_INVITE, &run.source);
            ip_caller(LEG_IN_INVITE, LEG_CALL_MAIN);
            run.state = CS_STATE_RING;
            KwCallScene1_MenuDisplay_ToRing();
        } else {
            end_with(LEG_IN_CALLEE_BYE, LEG_IN_CALLER_BYE, LEG_CALL_TRANSFER);
        }
        break;
    case CS_MSG_RING_TIMEOUT:
        run.state = CS_STATE_TARGET_BYE;
        run.target = msg->source;
        end_with(LEG_IN_CALLEE_BYE, LEG_IN_CALLER_BYE, LEG_CALL_TRANSFER);
        break;
    case CS_MSG_REMOTE_ACK:
        if (!is_sip_phone(msg->source)) break;
        run.state = CS_STATE_ACK;
        if (mute == 0) {
            run.flags = 0;
            run.target = msg->source;
            restart_clock();
            bus_leg(LEG_IN_ACK);
            ip_caller(LEG_IN_ACK, LEG_CALL_TRANSFER, &run.target);
            KwCallScene1_MenuDisplay_ToAck();
        } else {
            API_PowerRequst(POWER_KIND_VIDEO, 1);
            ip_caller(LEG_IN_ACK, LEG_CALL_TRANSFER, &run.target);
        }
        break;
    case CS_MSG_REMOTE_BYE:
        run.state = CS_STATE_TARGET_BYE;
        end_with(LEG_IN_CALLEE_BYE, LEG_IN_CALLER_BYE, LEG_CALL_TRANSFER);
        break;
    case CS_MSG_ROUTE_RELEASED:
        end_with(LEG_IN_FORCE_CLOSE, LEG_IN_CALLER_BYE, LEG_CALL_TRANSFER);
        break;
    case CS_MSG_MASTER_ROUTE_RELEASED:
        end_with(LEG_IN_CALLEE_BYE, LEG_IN_FORCE_CLOSE, LEG_CALL_TRANSFER);
        break;
    case CS_MSG_FORCE_CLOSE:
        end_with(LEG_IN_FORCE_CLOSE, LEG_IN_FORCE_CLOSE, LEG_CALL_TRANSFER);
        break;
    case CS_MSG_LOCAL_UNLOCK1:
    case CS_MSG_LOCAL_UNLOCK2:
        unlock_talking(type);
        break;
    case CS_MSG_REMOTE_UNLOCK1:
    case CS_MSG_REMOTE_UNLOCK2:
        unlock_remotely(msg, LEG_CALL_TRANSFER);
        break;
    case CS_MSG_TAKE_BACK:
        take_divert_back(false);
        break;
    case CS_MSG_SIP_ACK:
        if (mute == 1 && run.divert_active != 0) sip_side_answer(msg, false);
        break;
    default:
        break;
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
        new_call_record();
        name_inform();
        return;
    }
    if (run.divert_active != 0) {
        API_VideoTurnOff_KeepPower();
        start_snapshot_push();
        return;
    }
    led(LED_REQ_CALL_RINGING);
    API_VideoTurnOn();
    API_PowerRequst(POWER_KIND_VIDEO, 1);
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
    if ((run.flags & CS_FLAG_LOCAL_CALL) != 0) {
        inform(INFORM_DOOR_CALL_TALKING);
        plat_sleep_ms(kWaitBeforeTalk);
        API_TalkOn();
        call_record_temp.property = 0;
    } else if (!is_sip_phone(run.target)) {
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
        led(LED_REQ_CALL_IDLE);
        API_TalkOff();
        API_PowerRequst(POWER_KIND_TALK, 0);
        API_PowerRequst(POWER_KIND_VIDEO, 0);
        API_RingStop();
        API_ExtRingCtrl(EXT_RING_STOP);
        inform(INFORM_DOOR_CALL_ENDED);
        API_VideoTurnOff();
        API_QelMediaTrans_StopJpgPush();
    }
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
        new_call_record();
        char name[INFORM_DATA_MAX];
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
    if (strcmp(call_record_temp.relation, "-") == 0) start_clip();
    KwCallScene1_MenuDisplay_ToAck();
}
