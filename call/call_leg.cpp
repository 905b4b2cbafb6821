#include "call/call_leg.h"

#include "base/store/io_param.h"
#include "base/store/io_server.h"
#include "call/sip_divert.h"
#include "pages/sip_tools.h"
#include "ui/page_framework.h"

#include <cstdio>
#include <cstring>

Call_Leg_Callee_Obj WqBeCalled_Obj;
Call_Leg_Caller_Obj WqCaller_Obj;
Call_Leg_Callee_Obj IpBeCalled_Obj;
Call_Leg_Caller_Obj IpCaller_Obj;

namespace {

constexpr int kTimerPeriod = OS_TICKS_PER_SECOND;  // 1 s

Vdp_Common_Queue wqbecalled_mesg_queue, wqbecalled_sync_queue;
Vdp_Common_Queue wqcaller_mesg_queue, wqcaller_sync_queue;
Vdp_Common_Queue ipbecalled_mesg_queue, ipbecalled_sync_queue;
Vdp_Common_Queue ipcaller_mesg_queue, ipcaller_sync_queue;

// The legs' display hooks do nothing.
void no_display() {}

void run_row(const Call_Leg_Callback_Row* table, int row_count, uint32_t key, const Call_Server_Msg* msg)
{
    if (table == nullptr) return;
    int i = Get_BeCalled_ByType_CallbackID(table, row_count, key);
    if (i >= 0 && table[i].callback != nullptr) table[i].callback(msg);
}

int post_to(Vdp_Common_Queue* q, uint8_t input, uint8_t sub_type, uint8_t leg_call_type,
            const Global_Addr* source, const Global_Addr* target)
{
    Call_Server_Msg m{};
    m.target = TASK_ID_CALL_SERVER;
    m.sender = static_cast<uint8_t>(GetMsgIDAccordingPid(pthread_self()));
    m.type = input;
    m.sub_type = sub_type;
    m.call_type = leg_call_type;
    if (source != nullptr) m.source = *source;
    if (target != nullptr) m.target_addr = *target;
    return push_vdp_common_queue(q, &m, sizeof m) == 0 ? 0 : -1;
}

bool unpack(const uint8_t* message, int length, Call_Server_Msg* msg)
{
    if (length < static_cast<int>(sizeof(Call_Server_Msg))) {
        printf("call leg: message of %d bytes dropped\n", length);
        return false;
    }
    memcpy(msg, message, sizeof *msg);
    return true;
}

// ---- steps both kinds of leg take alike ----

static_assert(CALLEE_WAITING == 0 && CALLER_WAITING == 0, "Waiting is state 0 of both kinds of leg");

template <class Leg>
void restart_and_run(Leg* leg, const Call_Leg_Callback_Row* table, Call_Leg_Hook display, const Call_Server_Msg* msg)
{
    leg->seconds = 0;
    OS_RetriggerTimer(&leg->timer);
    run_row(table, leg->row_count, msg->call_type, msg);
    display();
}

// A new call: the leg takes its parties and limits.
template <class Leg>
void begin_call(Leg* leg, uint8_t state, const Call_Leg_Callback_Row* table, Call_Leg_Hook display,
                const Call_Server_Msg* msg)
{
    leg->call_type = msg->call_type;
    leg->source = msg->source;
    leg->target = msg->target_addr;
    leg->state = state;
    leg->config();
    restart_and_run(leg, table, display, msg);
}

template <class Leg>
void to_state(Leg* leg, uint8_t state, const Call_Leg_Callback_Row* table, Call_Leg_Hook display,
              const Call_Server_Msg* msg)
{
    leg->state = state;
    restart_and_run(leg, table, display, msg);
}

template <class Leg>
void back_to_waiting(Leg* leg)
{
    leg->seconds = 0;
    leg->state = 0;
    OS_StopTimer(&leg->timer);
}

template <class Leg>
void to_waiting(Leg* leg, const Call_Server_Msg* msg)
{
    back_to_waiting(leg);
    run_row(leg->to_waiting, leg->row_count, msg->call_type, msg);
    leg->display_to_wait();
}

template <class Leg>
void timeout(Leg* leg, const Call_Server_Msg* msg)
{
    run_row(leg->to_timeout, leg->row_count, leg->call_type, msg);
    leg->display_to_wait();
}

template <class Leg>
void force_close(Leg* leg, const Call_Server_Msg* msg)
{
    if (leg->state != 0) {
        back_to_waiting(leg);
        run_row(leg->to_force_close, leg->row_count, leg->call_type, msg);
    }
    leg->display_to_wait();
}

// ---- callee steps ----

void BeCalled_To_Ringing(Call_Leg_Callee_Obj* leg, const Call_Server_Msg* msg)
{
    printf("-------------BeCalled_To_Ringing-------------------\n");
    begin_call(leg, CALLEE_RINGING, leg->to_ringing, leg->display_to_ring, msg);
}

void BeCalled_To_State(Call_Leg_Callee_Obj* leg, uint8_t state, const Call_Leg_Callback_Row* table,
                       Call_Leg_Hook display, const Call_Server_Msg* msg)
{
    to_state(leg, state, table, display, msg);
}

void BeCalled_To_Waiting(Call_Leg_Callee_Obj* leg, const Call_Server_Msg* msg) { to_waiting(leg, msg); }
void BeCalled_Timeout(Call_Leg_Callee_Obj* leg, const Call_Server_Msg* msg) { timeout(leg, msg); }
void BeCalled_ForceClose(Call_Leg_Callee_Obj* leg, const Call_Server_Msg* msg) { force_close(leg, msg); }

void BeCalled_Error(Call_Leg_Callee_Obj* leg, const Call_Server_Msg* msg)
{
    run_row(leg->to_error, leg->row_count, msg->call_type, msg);
    leg->display_to_wait();
}

void BeCalled_Unlock(Call_Leg_Callee_Obj* leg, const Call_Server_Msg* msg)
{
    run_row(leg->to_unlock, leg->row_count, msg->call_type, msg);
}

// ---- caller steps ----

void Caller_To_Invite(Call_Leg_Caller_Obj* leg, const Call_Server_Msg* msg)
{
    begin_call(leg, CALLER_INVITE, leg->to_invite, leg->display_to_invite, msg);
}

void Caller_To_State(Call_Leg_Caller_Obj* leg, uint8_t state, const Call_Leg_Callback_Row* table,
                     Call_Leg_Hook display, const Call_Server_Msg* msg)
{
    to_state(leg, state, table, display, msg);
}

void Caller_To_Waiting(Call_Leg_Caller_Obj* leg, const Call_Server_Msg* msg) { to_waiting(leg, msg); }
void Caller_Timeout(Call_Leg_Caller_Obj* leg, const Call_Server_Msg* msg) { timeout(leg, msg); }
void Caller_ForceClose(Call_Leg_Caller_Obj* leg, const Call_Server_Msg* msg) { force_close(leg, msg); }

int Caller_Redial(Call_Leg_Caller_Obj* leg, const Call_Server_Msg* msg)
{
    if (leg->to_redial == nullptr) return 1;
    run_row(leg->to_redial, leg->row_count, msg->call_type, msg);
    return 0;
}

// ---- limits, set on entering Ringing (callee) or Invite (caller) ----

void set_limits(Call_Leg_Callee_Obj* leg, uint16_t ring, uint16_t ack, uint8_t bye)
{
    leg->ring_limit = ring;
    leg->ack_limit = ack;
    leg->bye_limit = bye;
}

void set_limits(Call_Leg_Caller_Obj* leg, uint8_t invite, uint16_t ring, uint16_t ack, uint8_t bye)
{
    leg->invite_limit = invite;
    leg->ring_limit = ring;
    leg->ack_limit = ack;
    leg->bye_limit = bye;
}

void WqBeCalled_Config_Data_Init()
{
    uint8_t divert_time[64] = {};
    if (API_Event_IoServer_InnerRead_All(ID_176_DivertTime, divert_time) != 0) divert_time[0] = 40;
    bool divert_after_ring = CallServer_Run.call_rule == CALL_RULE_DIVERT_AFTER_RING;
    switch (WqBeCalled_Obj.call_type) {
    case LEG_CALL_MAIN: set_limits(&WqBeCalled_Obj, divert_after_ring ? divert_time[0] : 40, 90, 5); break;
    case LEG_CALL_INTERCOM: set_limits(&WqBeCalled_Obj, divert_after_ring ? 30 : 40, 90, 5); break;
    case LEG_CALL_INNER: set_limits(&WqBeCalled_Obj, 40, 90, 5); break;
    default: break;
    }
}

void WqCaller_Config_Data_Init()
{
    switch (WqCaller_Obj.call_type) {
    case LEG_CALL_INTERCOM: set_limits(&WqCaller_Obj, 5, 40, 90, 5); break;
    case LEG_CALL_INNER: set_limits(&WqCaller_Obj, 90, 90, 90, 5); break;
    default: break;
    }
}

void IpBeCalled_Config_Data_Init()
{
    if (IpBeCalled_Obj.call_type <= LEG_CALL_LINPHONE) set_limits(&IpBeCalled_Obj, 40, 90, 5);
}

void IpCaller_Config_Data_Init()
{
    bool intercom_in = CallServer_Run.call_type == CALL_TYPE_INTERCOM_IN_BUS;
    switch (IpCaller_Obj.call_type) {
    case LEG_CALL_MAIN: set_limits(&IpCaller_Obj, 90, 90, 90, 5); break;
    case LEG_CALL_INTERCOM:
        set_limits(&IpCaller_Obj, intercom_in ? 90 : 5, intercom_in ? 90 : 40, 90, 5);
        break;
    case LEG_CALL_INNER: set_limits(&IpCaller_Obj, 40, 90, 90, 5); break;
    case LEG_CALL_TRANSFER: set_limits(&IpCaller_Obj, 8, 30, 180, 5); break;
    case LEG_CALL_TRANSFER_TEST:
        set_limits(&IpCaller_Obj, static_cast<uint8_t>(SipTestRetryTime), 30, 90, 5);
        break;
    case LEG_CALL_TRANSFER_WITH_LOCAL: set_limits(&IpCaller_Obj, 8, 90, 90, 5); break;
    default: break;
    }
}

// ---- timers ----

void WqBeCalled_Timer_Callback() { BeCalled_Timer_Callback(&WqBeCalled_Obj); }
void WqCaller_Timer_Callback() { Caller_Timer_Callback(&WqCaller_Obj); }
void IpBeCalled_Timer_Callback() { BeCalled_Timer_Callback(&IpBeCalled_Obj); }
void IpCaller_Timer_Callback() { Caller_Timer_Callback(&IpCaller_Obj); }

// ---- set-up and threads ----

void init_callee(Call_Leg_Callee_Obj* leg, Vdp_Common_Task* task, uint8_t rows,
                 const Call_Leg_Callback_Row* const tables[8], Call_Leg_Hook config,
                 Os_Timer_Callback timer_cb)
{
    leg->state = CALLEE_WAITING;
    leg->task = task;
    leg->row_count = rows;
    leg->to_ringing = tables[0];
    leg->to_ack = tables[1];
    leg->to_bye = tables[2];
    leg->to_waiting = tables[3];
    leg->to_timeout = tables[4];
    leg->to_force_close = tables[5];
    leg->to_error = tables[6];
    leg->to_unlock = tables[7];
    leg->config = config;
    leg->display_to_ring = leg->display_to_ack = leg->display_to_bye = leg->display_to_wait = no_display;
    OS_CreateTimer(&leg->timer, timer_cb, kTimerPeriod);
}

void init_caller(Call_Leg_Caller_Obj* leg, Vdp_Common_Task* task, uint8_t rows,
                 const Call_Leg_Callback_Row* const tables[10], Call_Leg_Hook config,
                 Os_Timer_Callback timer_cb)
{
    leg->state = CALLER_WAITING;
    leg->task = task;
    leg->row_count = rows;
    leg->to_invite = tables[0];
    leg->to_ringing = tables[1];
    leg->to_ack = tables[2];
    leg->to_bye = tables[3];
    leg->to_waiting = tables[4];
    leg->to_unlock = tables[5];
    leg->to_error = tables[6];
    leg->to_timeout = tables[7];
    leg->to_force_close = tables[8];
    leg->to_redial = tables[9];
    leg->config = config;
    leg->display_to_invite = leg->display_to_ring = leg->display_to_ack = leg->display_to_bye =
        leg->display_to_wait = no_display;
    OS_CreateTimer(&leg->timer, timer_cb, kTimerPeriod);
}

void WqBeCalled_Obj_Init()
{
    const Call_Leg_Callback_Row* const t[8] = {
        TABLE_CALLTYPE_WQBECALLED_TORINGING_CALLBACK,  TABLE_CALLTYPE_WQBECALLED_TOACK_CALLBACK,
        TABLE_CALLTYPE_WQBECALLED_TOBYE_CALLBACK,      TABLE_CALLTYPE_WQBECALLED_TOWAITING_CALLBACK,
        TABLE_CALLTYPE_WQBECALLED_TOTIMEOUT_CALLBACK,  TABLE_CALLTYPE_WQBECALLED_TOFORCECLOSE_CALLBACK,
        TABLE_CALLTYPE_WQBECALLED_TOERROR_CALLBACK,    TABLE_CALLTYPE_WQBECALLED_TOUNLOCK_CALLBACK};
    init_callee(&WqBeCalled_Obj, &task_wqbecalled, 3, t, WqBeCalled_Config_Data_Init, WqBeCalled_Timer_Callback);
}

void WqCaller_Obj_Init()
{
    const Call_Leg_Callback_Row* const t[10] = {
        TABLE_CALLTYPE_WQCALLER_TOINVITE_CALLBACK,  TABLE_CALLTYPE_WQCALLER_TORINGING_CALLBACK,
        TABLE_CALLTYPE_WQCALLER_TOACK_CALLBACK,     TABLE_CALLTYPE_WQCALLER_TOBYE_CALLBACK,
        TABLE_CALLTYPE_WQCALLER_TOWAITING_CALLBACK, TABLE_CALLTYPE_WQCALLER_TOUNLOCK_CALLBACK,
        TABLE_CALLTYPE_WQCALLER_TOERROR_CALLBACK,   TABLE_CALLTYPE_WQCALLER_TOTIMEOUT_CALLBACK,
        TABLE_CALLTYPE_WQCALLER_TOFORCECLOSE_CALLBACK, nullptr};
    init_caller(&WqCaller_Obj, &task_wqcaller, 2, t, WqCaller_Config_Data_Init, WqCaller_Timer_Callback);
}

void IpBeCalled_Obj_Init()
{
    const Call_Leg_Callback_Row* const t[8] = {
        TABLE_CALLTYPE_IPBECALLED_TORINGING_CALLBACK,  TABLE_CALLTYPE_IPBECALLED_TOACK_CALLBACK,
        TABLE_CALLTYPE_IPBECALLED_TOBYE_CALLBACK,      TABLE_CALLTYPE_IPBECALLED_TOWAITING_CALLBACK,
        TABLE_CALLTYPE_IPBECALLED_TOTIMEOUT_CALLBACK,  TABLE_CALLTYPE_IPBECALLED_TOFORCECLOSE_CALLBACK,
        TABLE_CALLTYPE_IPBECALLED_TOERROR_CALLBACK,    TABLE_CALLTYPE_IPBECALLED_TOUNLOCK_CALLBACK};
    init_callee(&IpBeCalled_Obj, &task_ipbecalled, 4, t, IpBeCalled_Config_Data_Init, IpBeCalled_Timer_Callback);
}

void IpCaller_Obj_Init()
{
    const Call_Leg_Callback_Row* const t[10] = {
        TABLE_CALLTYPE_IPCALLER_TOINVITE_CALLBACK,  TABLE_CALLTYPE_IPCALLER_TORINGING_CALLBACK,
        TABLE_CALLTYPE_IPCALLER_TOACK_CALLBACK,     TABLE_CALLTYPE_IPCALLER_TOBYE_CALLBACK,
        TABLE_CALLTYPE_IPCALLER_TOWAITING_CALLBACK, TABLE_CALLTYPE_IPCALLER_TOUNLOCK_CALLBACK,
        TABLE_CALLTYPE_IPCALLER_TOERROR_CALLBACK,   TABLE_CALLTYPE_IPCALLER_TOTIMEOUT_CALLBACK,
        TABLE_CALLTYPE_IPCALLER_TOFORCECLOSE_CALLBACK, TABLE_CALLTYPE_IPCALLER_TOREDAIL};
    init_caller(&IpCaller_Obj, &task_ipcaller, 6, t, IpCaller_Config_Data_Init, IpCaller_Timer_Callback);
}

void wqbecalled_mesg_data_process(uint8_t* message, int length)
{
    Call_Server_Msg m;
    if (unpack(message, length, &m)) qel_TaskProcessEvent_BeCalled(&WqBeCalled_Obj, &m);
}

void wqcaller_mesg_data_process(uint8_t* message, int length)
{
    Call_Server_Msg m;
    if (unpack(message, length, &m)) qel_TaskProcessEvent_Caller(&WqCaller_Obj, &m);
}

void ipbecalled_mesg_data_process(uint8_t* message, int length)
{
    Call_Server_Msg m;
    if (unpack(message, length, &m)) qel_TaskProcessEvent_BeCalled(&IpBeCalled_Obj, &m);
}

void ipcaller_mesg_data_process(uint8_t* message, int length)
{
    Call_Server_Msg m;
    if (unpack(message, length, &m)) qel_TaskProcessEvent_Caller(&IpCaller_Obj, &m);
}

void* vdp_wqbecalled_task(void* arg)
{
    WqBeCalled_Obj_Init();
    vdp_common_task_loop(static_cast<Vdp_Common_Task*>(arg));
    return nullptr;
}

void* vdp_wqcaller_task(void* arg)
{
    WqCaller_Obj_Init();
    vdp_common_task_loop(static_cast<Vdp_Common_Task*>(arg));
    return nullptr;
}

void* vdp_ipbecalled_task(void* arg)
{
    IpBeCalled_Obj_Init();
    vdp_common_task_loop(static_cast<Vdp_Common_Task*>(arg));
    return nullptr;
}

void* vdp_ipcaller_task(void* arg)
{
    IpCaller_Obj_Init();
    Divert_Stat_Init();
    vdp_common_task_loop(static_cast<Vdp_Common_Task*>(arg));
    return nullptr;
}

void start_leg(Vdp_Common_Task* task, int id, Vdp_Task_Thread thread, Vdp_Common_Queue* mq,
               Vdp_Common_Queue* sq, Vdp_Msg_Handler handler)
{
    init_vdp_common_queue(mq, 1000, handler, task);
    init_vdp_common_queue(sq, 100, nullptr, task);
    init_vdp_common_task(task, id, thread, mq, sq);
}

void leg_respones(uint8_t requester, uint8_t type, uint8_t result)
{
    Vdp_Common_Task* task = GetTaskAccordingMsgID(requester);
    if (task == nullptr) return;
    const uint8_t reply[5] = {requester, TASK_ID_CALL_SERVER, static_cast<uint8_t>(type | 0x80), 0, result};
    push_vdp_common_queue(task->sync_queue, reply, sizeof reply);
}

}  // namespace

int Get_BeCalled_ByType_CallbackID(const Call_Leg_Callback_Row* table, int row_count, uint32_t key)
{
    for (int i = 0; i < row_count; i++)
        if (table[i].call_type == key) return i;
    return -1;
}

int Get_Caller_ByType_CallbackID(const Call_Leg_Callback_Row* table, int row_count, uint32_t key)
{
    return Get_BeCalled_ByType_CallbackID(table, row_count, key);
}

void qel_TaskProcessEvent_BeCalled(Call_Leg_Callee_Obj* leg, const Call_Server_Msg* msg)
{
    const uint8_t in = msg->type;
    switch (leg->state) {
    case CALLEE_WAITING:  // BeCalled_Waiting_Process
        if (in == LEG_IN_INVITE) BeCalled_To_Ringing(leg, msg);
        else if (in == LEG_IN_ERROR) BeCalled_Error(leg, msg);
        else if (in == LEG_IN_FORCE_CLOSE) BeCalled_ForceClose(leg, msg);
        break;
    case CALLEE_RINGING:  // BeCalled_Ringing_Process
    case CALLEE_ACK:      // BeCalled_Ack_Process
        if (in == LEG_IN_INVITE && leg->state == CALLEE_RINGING) BeCalled_To_Ringing(leg, msg);
        else if (in == LEG_IN_ACK) BeCalled_To_State(leg, CALLEE_ACK, leg->to_ack, leg->display_to_ack, msg);
        else if (in == LEG_IN_CALLEE_TO_WAIT) BeCalled_To_Waiting(leg, msg);
        else if (in == LEG_IN_CALLEE_BYE) BeCalled_To_State(leg, CALLEE_BYE, leg->to_bye, leg->display_to_bye, msg);
        else if (in == LEG_IN_ERROR) BeCalled_Error(leg, msg);
        else if (in == LEG_IN_UNLOCK1 || in == LEG_IN_UNLOCK2) BeCalled_Unlock(leg, msg);
        else if (in == LEG_IN_TIMEOUT) BeCalled_Timeout(leg, msg);
        else if (in == LEG_IN_FORCE_CLOSE) BeCalled_ForceClose(leg, msg);
        break;
    case CALLEE_BYE:  // BeCalled_Bye_Process
        if (in == LEG_IN_ACK || in == LEG_IN_CALLEE_TO_WAIT) BeCalled_To_Waiting(leg, msg);
        else if (in == LEG_IN_ERROR) BeCalled_Error(leg, msg);
        else if (in == LEG_IN_TIMEOUT) BeCalled_Timeout(leg, msg);
        else if (in == LEG_IN_FORCE_CLOSE) BeCalled_ForceClose(leg, msg);
        break;
    default: break;
    }
}

void qel_TaskProcessEvent_Caller(Call_Leg_Caller_Obj* leg, const Call_Server_Msg* msg)
{
    const uint8_t in = msg->type;
    const uint8_t st = leg->state;
    if (st > CALLER_BYE) return;
    if (st == CALLER_WAITING) {  // Caller_Waiting_Process
        if (in == LEG_IN_INVITE) Caller_To_Invite(leg, msg);
        else if (in == LEG_IN_ERROR) run_row(leg->to_error, leg->row_count, msg->call_type, msg);
        else if (in == LEG_IN_FORCE_CLOSE) Caller_ForceClose(leg, msg);
        return;
    }
    if (st == CALLER_BYE) {  // Caller_Bye_Process
        if (in == LEG_IN_ACK || in == LEG_IN_CALLER_TO_WAIT) Caller_To_Waiting(leg, msg);
        else if (in == LEG_IN_ERROR) run_row(leg->to_error, leg->row_count, msg->call_type, msg);
        else if (in == LEG_IN_TIMEOUT) Caller_Timeout(leg, msg);
        else if (in == LEG_IN_FORCE_CLOSE) Caller_ForceClose(leg, msg);
        return;
    }
    // Invite, Ringing, Ack (Caller_Invite_Process, Caller_Ringing_Process, Caller_Ack_Process)
    switch (in) {
    case LEG_IN_RINGING:
        if (st == CALLER_INVITE || st == CALLER_ACK)
            Caller_To_State(leg, CALLER_RINGING, leg->to_ringing, leg->display_to_ring, msg);
        break;
    case LEG_IN_ACK:
        if (st == CALLER_INVITE || st == CALLER_RINGING)
            Caller_To_State(leg, CALLER_ACK, leg->to_ack, leg->display_to_ack, msg);
        break;
    case LEG_IN_CALLER_BYE: Caller_To_State(leg, CALLER_BYE, leg->to_bye, leg->display_to_bye, msg); break;
    case LEG_IN_CALLER_TO_WAIT: Caller_To_Waiting(leg, msg); break;
    case LEG_IN_ERROR: run_row(leg->to_error, leg->row_count, msg->call_type, msg); break;
    case LEG_IN_REDIAL:
        if (st == CALLER_INVITE || st == CALLER_ACK) Caller_Redial(leg, msg);
        break;
    case LEG_IN_UNLOCK1:
    case LEG_IN_UNLOCK2:
        if (st == CALLER_RINGING || st == CALLER_ACK) run_row(leg->to_unlock, leg->row_count, msg->call_type, msg);
        break;
    case LEG_IN_TIMEOUT: Caller_Timeout(leg, msg); break;
    case LEG_IN_FORCE_CLOSE: Caller_ForceClose(leg, msg); break;
    default: break;
    }
}

void BeCalled_Timer_Callback(Call_Leg_Callee_Obj* leg)
{
    uint16_t s = static_cast<uint16_t>(leg->seconds + 1);
    leg->seconds = s;
    uint32_t limit;
    switch (leg->state) {
    case CALLEE_RINGING: limit = leg->ring_limit; break;
    case CALLEE_ACK: limit = leg->ack_limit; break;
    case CALLEE_BYE: limit = leg->bye_limit; break;
    default: limit = 0; break;
    }
    if (s >= limit) {
        // The timer stopped when it expired; stopping it after the post would
        // cancel a restart the leg's thread may already have made for it.
        if (post_to(leg->task->msg_queue, LEG_IN_TIMEOUT, 0, 0, nullptr, nullptr) != 0) {
            leg->seconds = static_cast<uint16_t>(leg->seconds - 1);  // posted again a second later
            OS_RetriggerTimer(&leg->timer);
        }
        return;
    }
    AutoPowerOffReset();
    OS_RetriggerTimer(&leg->timer);
}

void Caller_Timer_Callback(Call_Leg_Caller_Obj* leg)
{
    uint16_t s = static_cast<uint16_t>(leg->seconds + 1);
    leg->seconds = s;
    uint32_t limit;
    switch (leg->state) {
    case CALLER_INVITE: limit = leg->invite_limit; break;
    case CALLER_RINGING: limit = leg->ring_limit; break;
    case CALLER_ACK: limit = leg->ack_limit; break;
    case CALLER_BYE: limit = leg->bye_limit; break;
    default: limit = 0; break;
    }
    if (s >= limit) {
        // The timer stopped when it expired; stopping it after the post would
        // cancel a restart the leg's thread may already have made for it.
        if (post_to(leg->task->msg_queue, LEG_IN_TIMEOUT, 0, 0, nullptr, nullptr) != 0) {
            leg->seconds = static_cast<uint16_t>(leg->seconds - 1);
            OS_RetriggerTimer(&leg->timer);
        }
        return;
    }
    if ((leg->state == CALLER_RINGING || leg->state == CALLER_ACK) && s % 2 == 0)
        post_to(leg->task->msg_queue, LEG_IN_TIMEOUT, 1, 0, nullptr, nullptr);  // the 2-s tick
    AutoPowerOffReset();
    OS_RetriggerTimer(&leg->timer);
}

void Call_Leg_End(Call_Leg_Callee_Obj* leg)
{
    leg->seconds = 0;
    OS_StopTimer(&leg->timer);
    leg->state = CALLEE_WAITING;
}

void Call_Leg_End(Call_Leg_Caller_Obj* leg)
{
    leg->seconds = 0;
    OS_StopTimer(&leg->timer);
    leg->state = CALLER_WAITING;
}

int API_WqBeCalled_Common(uint8_t input, uint8_t t, const Global_Addr* s, const Global_Addr* d)
{
    return post_to(&wqbecalled_mesg_queue, input, 0, t, s, d);
}
int API_WqCaller_Common(uint8_t input, uint8_t t, const Global_Addr* s, const Global_Addr* d)
{
    return post_to(&wqcaller_mesg_queue, input, 0, t, s, d);
}
int API_IpBeCalled_Common(uint8_t input, uint8_t t, const Global_Addr* s, const Global_Addr* d)
{
    return post_to(&ipbecalled_mesg_queue, input, 0, t, s, d);
}
int API_IpCaller_Common(uint8_t input, uint8_t t, const Global_Addr* s, const Global_Addr* d)
{
    return post_to(&ipcaller_mesg_queue, input, 0, t, s, d);
}

int Get_WqBeCalled_State() { return WqBeCalled_Obj.state != CALLEE_WAITING ? 1 : 0; }
int Get_WqCaller_State() { return WqCaller_Obj.state != CALLER_WAITING ? 1 : 0; }
int Get_IpBeCalled_State() { return IpBeCalled_Obj.state != CALLEE_WAITING ? 1 : 0; }
int Get_IpCaller_State() { return IpCaller_Obj.state != CALLER_WAITING ? 1 : 0; }

void WqBeCalled_Respones(uint8_t r, uint8_t type, uint8_t result) { leg_respones(r, type, result); }
void WqCaller_Respones(uint8_t r, uint8_t type, uint8_t result) { leg_respones(r, type, result); }
void IpBeCalled_Respones(uint8_t r, uint8_t type, uint8_t result) { leg_respones(r, type, result); }
void IpCaller_Respones(uint8_t r, uint8_t type, uint8_t result) { leg_respones(r, type, result); }

int init_vdp_wqbecalled_task()
{
    start_leg(&task_wqbecalled, TASK_ID_BUS_CALLEE, vdp_wqbecalled_task, &wqbecalled_mesg_queue,
              &wqbecalled_sync_queue, wqbecalled_mesg_data_process);
    return 0;
}

int init_vdp_wqcaller_task()
{
    start_leg(&task_wqcaller, TASK_ID_BUS_CALLER, vdp_wqcaller_task, &wqcaller_mesg_queue, &wqcaller_sync_queue,
              wqcaller_mesg_data_process);
    return 0;
}

int init_vdp_ipbecalled_task()
{
    start_leg(&task_ipbecalled, TASK_ID_IP_CALLEE, vdp_ipbecalled_task, &ipbecalled_mesg_queue,
              &ipbecalled_sync_queue, ipbecalled_mesg_data_process);
    return 0;
}

int init_vdp_ipcaller_task()
{
    start_leg(&task_ipcaller, TASK_ID_IP_CALLER, vdp_ipcaller_task, &ipcaller_mesg_queue, &ipcaller_sync_queue,
              ipcaller_mesg_data_process);
    return 0;
}

void exit_wqbecalled_task() {}
void exit_wqcaller_task() {}
void exit_ipbecalled_task() {}
void exit_ipcaller_task() {}
