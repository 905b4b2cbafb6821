// Call legs: the four leg tasks (IP and bus, caller and callee), their shared record and state
// machine, the time limits counted by the one-second timer step, and the callback tables by call type.
#include "call/call_leg.h"

#include "base/store/io_param.h"
#include "base/store/io_server.h"
#include "call/sip_divert.h"
#include "call/sip_test_state.h"
#include "ui/page_framework.h"

#include <cstdio>
#include <cstring>

// Runs the four call ends, each with its own record, thread, pair of queues and one-second timer.
// A post puts a message on a leg's queue; the leg's thread unpacks it and feeds it to the callee
// or caller machine, which picks the next state, restarts the count and runs the callback row for
// the call type. The timer side works on a record only through its atomics and its timer, and
// reports a reached limit by posting to that same queue. Each thread has to install its tables,
// hooks and timer before it enters its message loop.
Call_Leg_Callee_Obj WqBeCalled_Obj;
Call_Leg_Caller_Obj WqCaller_Obj;
Call_Leg_Callee_Obj IpBeCalled_Obj;
Call_Leg_Caller_Obj IpCaller_Obj;

namespace {

constexpr int kTimerPeriod = OS_TICKS_PER_SECOND;  // 1 s

// Each leg has two queues: inputs posted to the leg go on the first, the second is handed to the
// task as its sync queue. They are file-level because the posting functions at the end push to
// them directly.
Vdp_Common_Queue wqbecalled_mesg_queue, wqbecalled_sync_queue;
Vdp_Common_Queue wqcaller_mesg_queue, wqcaller_sync_queue;
Vdp_Common_Queue ipbecalled_mesg_queue, ipbecalled_sync_queue;
Vdp_Common_Queue ipcaller_mesg_queue, ipcaller_sync_queue;

// The legs' display hooks do nothing.
void no_display() {}

// Runs the callback that a table holds for one call type. A null table, a key without a row and a
// row without a callback all mean that the step has no action; the caller's state change stands
// regardless.
void run_row(const Call_Leg_Callback_Row* table, int row_count, uint32_t key, const Call_Server_Msg* msg)
{
    if (table == nullptr) return;
    int i = Get_BeCalled_ByType_CallbackID(table, row_count, key);
    if (i >= 0 && table[i].callback != nullptr) table[i].callback(msg);
}

// Builds a zeroed message and pushes it whole, so a null source or target arrives as an all-zero
// address. The sender is worked out from the calling thread, hence it names whoever posts, not the
// leg that receives.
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

// Turns queue bytes into a message. A short one is refused because the copy would read past its
// end; of a longer one just the leading struct is used. The copy also spares the machines any
// assumption about how the byte buffer is aligned.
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

// Common tail of entering a state. The count restarts before the row runs, so a callback that ends
// the leg has the last word: its stop of the timer is not undone afterwards. The row is picked by
// the message's call type, so whoever posts must pass the right one.
void restart_and_run(Call_Leg_Obj* leg, const Call_Leg_Callback_Row* table, Call_Leg_Hook display,
                     const Call_Server_Msg* msg)
{
    Call_Leg_Restart_Count(leg);
    run_row(table, leg->row_count, msg->call_type, msg);
    display();
}

// A new call: the leg takes its parties and limits.
void begin_call(Call_Leg_Obj* leg, uint8_t state, const Call_Leg_Callback_Row* table, Call_Leg_Hook display,
                const Call_Server_Msg* msg)
{
    // The call type has to be stored before config() runs, because the config functions take no
    // argument and read it from their leg's global record.
    leg->call_type = msg->call_type;
    leg->source = msg->source;
    leg->target = msg->target_addr;
    leg->state = state;
    // Limits are set before the count restarts, so the first tick counted from the restart is
    // measured against the new call's limits.
    leg->config();
    restart_and_run(leg, table, display, msg);
}

// Moves a call already under way to its next state. Unlike begin_call it keeps the stored parties,
// call type and limits.
void to_state(Call_Leg_Obj* leg, uint8_t state, const Call_Leg_Callback_Row* table, Call_Leg_Hook display,
              const Call_Server_Msg* msg)
{
    leg->state = state;
    restart_and_run(leg, table, display, msg);
}

// Resets the leg without running any callback or hook, which lets force_close and to_waiting
// choose their own row afterwards.
void back_to_waiting(Call_Leg_Obj* leg)
{
    leg->seconds = 0;
    leg->state = 0;
    OS_StopTimer(&leg->timer);
}

// Normal end of a call. The leg is already in Waiting with its timer stopped when the row runs, so
// a callback that asks for the state sees an idle leg.
void to_waiting(Call_Leg_Obj* leg, const Call_Server_Msg* msg)
{
    back_to_waiting(leg);
    run_row(leg->tables.to_waiting, leg->row_count, msg->call_type, msg);
    leg->display_to_wait();
}

// Uses the leg's stored call type because the timer posts with call type 0, which would otherwise
// select the LEG_CALL_MAIN row. The state is left alone here: ending the leg is up to the
// callback. The caller's two-second tick comes this way too, told apart by sub-type 1.
void timeout(Call_Leg_Obj* leg, const Call_Server_Msg* msg)
{
    run_row(leg->tables.to_timeout, leg->row_count, leg->call_type, msg);
    leg->display_to_wait();
}

// Works from any state. The row is chosen by the stored call type, so the sender need not know
// what kind of call is running. A leg already in Waiting runs no row, which makes a repeated force
// close harmless to the callbacks.
void force_close(Call_Leg_Obj* leg, const Call_Server_Msg* msg)
{
    if (leg->state != 0) {
        back_to_waiting(leg);
        run_row(leg->tables.to_force_close, leg->row_count, leg->call_type, msg);
    }
    leg->display_to_wait();
}

// Leaves state, count and timer as they are; whether an error ends the call is decided by the
// callback.
void run_error(Call_Leg_Obj* leg, const Call_Server_Msg* msg)
{
    run_row(leg->tables.to_error, leg->row_count, msg->call_type, msg);
}

// An unlock is an action during a call, not a step of it: the time limit goes on counting from
// where it was.
void run_unlock(Call_Leg_Obj* leg, const Call_Server_Msg* msg)
{
    run_row(leg->tables.to_unlock, leg->row_count, msg->call_type, msg);
}

// The once-a-second step of either kind of leg: a time-out is posted when
// the count reaches the state's limit (limit_of, 0 for none); else
// each_second (may be null) runs and the count goes on.
void tick(Call_Leg_Obj* leg, uint32_t (*limit_of)(const Call_Leg_Obj*, uint8_t),
          void (*each_second)(Call_Leg_Obj*, uint8_t state, uint16_t s))
{
    // One read-modify-write: a reset by the leg's thread lands before or
    // after it, never inside.
    const uint16_t s = static_cast<uint16_t>(leg->seconds.fetch_add(1) + 1);
    // The state is read once, so the limit and the each_second step judge the same state even if
    // the leg's thread changes it meanwhile.
    const uint8_t state = leg->state;
    // With a ring limit of 40 the ticks count 1, 2 and so on to 39 and go on; the fortieth gives s
    // = 40 and takes this branch.
    if (s >= limit_of(leg, state)) {
        uint16_t counted = s;
        // A reset since the increment belongs to a new state: its count goes on.
        if (leg->seconds.load() != s) {
            OS_RetriggerTimer(&leg->timer);
            return;
        }
        // The timer stopped when it expired; stopping it after the post would
        // cancel a restart the leg's thread may already have made for it.
        if (post_to(leg->task.load()->msg_queue, LEG_IN_TIMEOUT, 0, 0, nullptr, nullptr) != 0) {
            // Posted again a second later, unless the leg reset the count.
            leg->seconds.compare_exchange_strong(counted, static_cast<uint16_t>(s - 1));
            OS_RetriggerTimer(&leg->timer);
        }
        // After a successful post the timer stays expired. It runs again once the leg's thread
        // restarts the count for a new state.
        return;
    }
    // Not reached on the tick that meets the limit, so a time-out and a two-second tick are never
    // posted for the same second.
    if (each_second != nullptr) each_second(leg, state, s);
    AutoPowerOffReset();
    OS_RetriggerTimer(&leg->timer);
}

// Limit in seconds for the callee's current state, as set when the call began.
uint32_t callee_limit(const Call_Leg_Obj* leg, uint8_t state)
{
    switch (state) {
    case CALLEE_RINGING: return leg->ring_limit;
    case CALLEE_ACK: return leg->ack_limit;
    case CALLEE_BYE: return leg->bye_limit;
    // Waiting has no limit of its own. A late tick there meets 0 at once, posts a time-out that
    // the machine ignores in Waiting, and leaves the timer unstarted, so the ticking dies out by
    // itself.
    default: return 0;
    }
}

// Same as callee_limit with the extra Invite state. The cast holds because this function is passed
// to tick only by Caller_Timer_Callback, whose argument is a caller record.
uint32_t caller_limit(const Call_Leg_Obj* leg, uint8_t state)
{
    switch (state) {
    case CALLER_INVITE: return static_cast<const Call_Leg_Caller_Obj*>(leg)->invite_limit;
    case CALLER_RINGING: return leg->ring_limit;
    case CALLER_ACK: return leg->ack_limit;
    case CALLER_BYE: return leg->bye_limit;
    default: return 0;
    }
}

// A ringing or talking caller leg also hears every second second.
void caller_two_second_tick(Call_Leg_Obj* leg, uint8_t state, uint16_t s)
{
    // Posts at s = 2, 4, 6 and so on. With a limit of 40 the last one is at 38, since 40 is the
    // time-out. The result is not checked: on a full queue that one tick is dropped and the next
    // comes two seconds later.
    if ((state == CALLER_RINGING || state == CALLER_ACK) && s % 2 == 0)
        post_to(leg->task.load()->msg_queue, LEG_IN_TIMEOUT, 1, 0, nullptr, nullptr);
}

// ---- callee steps ----

void BeCalled_To_Ringing(Call_Leg_Callee_Obj* leg, const Call_Server_Msg* msg)
{
    printf("-------------BeCalled_To_Ringing-------------------\n");
    begin_call(leg, CALLEE_RINGING, leg->tables.to_ringing, leg->display_to_ring, msg);
}

// Differs from the caller's error step by also running the waiting display hook; the state still
// does not change here.
void BeCalled_Error(Call_Leg_Callee_Obj* leg, const Call_Server_Msg* msg)
{
    run_error(leg, msg);
    leg->display_to_wait();
}

// ---- caller steps ----

int Caller_Redial(Call_Leg_Caller_Obj* leg, const Call_Server_Msg* msg)
{
    // The bus caller is set up without a redial table, so the input has no effect there. Where a
    // table exists, the row runs in the current state and the count is not restarted.
    if (leg->to_redial == nullptr) return 1;
    run_row(leg->to_redial, leg->row_count, msg->call_type, msg);
    return 0;
}

// ---- limits, set on entering Ringing (callee) or Invite (caller) ----

void set_limits(Call_Leg_Obj* leg, uint16_t ring, uint16_t ack, uint8_t bye)
{
    leg->ring_limit = ring;
    leg->ack_limit = ack;
    leg->bye_limit = bye;
}

// The invite limit belongs to callers alone; the cast picks the base overload for the other three,
// without it the call would resolve to this function again.
void set_limits(Call_Leg_Caller_Obj* leg, uint8_t invite, uint16_t ring, uint16_t ack, uint8_t bye)
{
    leg->invite_limit = invite;
    set_limits(static_cast<Call_Leg_Obj*>(leg), ring, ack, bye);
}

// Limits are in seconds: ring, talk, bye. Under the divert-after-ring rule a main call rings for
// the stored divert time, for example 25 when the first byte read is 25, and for 40 when the read
// fails. An intercom call then rings 30 instead of 40.
void WqBeCalled_Config_Data_Init()
{
    bool divert_after_ring = CallServer_Run.call_rule == CALL_RULE_DIVERT_AFTER_RING;
    switch (WqBeCalled_Obj.call_type) {
    case LEG_CALL_MAIN: {
        // The divert time is the ring limit only under that rule: read it then.
        uint8_t divert_time[64] = {};
        if (divert_after_ring && API_Event_IoServer_InnerRead_All(ID_176_DivertTime, divert_time) != 0)
            divert_time[0] = 40;
        set_limits(&WqBeCalled_Obj, divert_after_ring ? divert_time[0] : 40, 90, 5);
        break;
    }
    case LEG_CALL_INTERCOM: set_limits(&WqBeCalled_Obj, divert_after_ring ? 30 : 40, 90, 5); break;
    case LEG_CALL_INNER: set_limits(&WqBeCalled_Obj, 40, 90, 5); break;
    default: break;
    }
}

// The order is invite, ring, talk, bye. An intercom call gives up after 5 seconds without an
// answer to its invite, while an inner call waits 90.
void WqCaller_Config_Data_Init()
{
    switch (WqCaller_Obj.call_type) {
    case LEG_CALL_INTERCOM: set_limits(&WqCaller_Obj, 5, 40, 90, 5); break;
    case LEG_CALL_INNER: set_limits(&WqCaller_Obj, 90, 90, 90, 5); break;
    default: break;
    }
}

// The four call types 0 to 3 share one set of limits; a higher type leaves the previous limits in
// place.
void IpBeCalled_Config_Data_Init()
{
    if (IpBeCalled_Obj.call_type <= LEG_CALL_LINPHONE) set_limits(&IpBeCalled_Obj, 40, 90, 5);
}

// An intercom call that comes in from the bus gets 90 seconds for both invite and ring, other
// intercom calls 5 and 40. A plain transfer may talk for 180 seconds, twice as long as the rest.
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
        // The invite limit is held in one byte, so the retry time has to fit in 0 to 255.
        set_limits(&IpCaller_Obj, static_cast<uint8_t>(SipTestRetryTime), 30, 90, 5);
        break;
    case LEG_CALL_TRANSFER_WITH_LOCAL: set_limits(&IpCaller_Obj, 8, 90, 90, 5); break;
    default: break;
    }
}

// ---- timers ----

void WqBeCalled_Timer_Callback() { BeCalled_Timer_Callback(&WqBeCalled_Obj); }
// The timer callback type takes no argument, so each leg needs its own small function to name its
// record.
void WqCaller_Timer_Callback() { Caller_Timer_Callback(&WqCaller_Obj); }
void IpBeCalled_Timer_Callback() { BeCalled_Timer_Callback(&IpBeCalled_Obj); }
void IpCaller_Timer_Callback() { Caller_Timer_Callback(&IpCaller_Obj); }

// ---- set-up and threads ----

// How each leg starts: its record, task, table rows, tables and hooks.
struct Leg_Setup {
    Call_Leg_Obj* leg;
    Vdp_Common_Task* task;
    // Bounds every search in the leg's tables, the caller's invite and redial tables included, so
    // it must equal the length with which those tables are declared.
    uint8_t rows;
    Call_Leg_Tables tables;
    Call_Leg_Hook config;
    Os_Timer_Callback timer;
};

// The eight tables of a leg, by the name of its table family.
#define LEG_TABLES(leg)                                                                            \
    {TABLE_CALLTYPE_##leg##_TORINGING_CALLBACK,   TABLE_CALLTYPE_##leg##_TOACK_CALLBACK,        \
     TABLE_CALLTYPE_##leg##_TOBYE_CALLBACK,       TABLE_CALLTYPE_##leg##_TOWAITING_CALLBACK,    \
     TABLE_CALLTYPE_##leg##_TOTIMEOUT_CALLBACK,   TABLE_CALLTYPE_##leg##_TOFORCECLOSE_CALLBACK, \
     TABLE_CALLTYPE_##leg##_TOERROR_CALLBACK,     TABLE_CALLTYPE_##leg##_TOUNLOCK_CALLBACK}

// Three rows, the length of this family's tables. Adding a call type means growing all eight
// tables and this number together.
const Leg_Setup kWqBeCalled = {&WqBeCalled_Obj, &task_wqbecalled, 3, LEG_TABLES(WQBECALLED),
                               WqBeCalled_Config_Data_Init, WqBeCalled_Timer_Callback};

const Leg_Setup kWqCaller = {&WqCaller_Obj, &task_wqcaller, 2, LEG_TABLES(WQCALLER),
                             WqCaller_Config_Data_Init, WqCaller_Timer_Callback};

const Leg_Setup kIpBeCalled = {&IpBeCalled_Obj, &task_ipbecalled, 4, LEG_TABLES(IPBECALLED),
                               IpBeCalled_Config_Data_Init, IpBeCalled_Timer_Callback};

// Six rows here also bound the two tables that init_caller installs for this leg.
const Leg_Setup kIpCaller = {&IpCaller_Obj, &task_ipcaller, 6, LEG_TABLES(IPCALLER),
                             IpCaller_Config_Data_Init, IpCaller_Timer_Callback};

#undef LEG_TABLES

// The one Obj_Init of every leg (a caller also gets its invite and redial
// tables, init_caller).
void Obj_Init(const Leg_Setup& setup)
{
    Call_Leg_Obj* leg = setup.leg;
    leg->state = 0;
    leg->task = setup.task;
    leg->row_count = setup.rows;
    leg->tables = setup.tables;
    leg->config = setup.config;
    leg->display_to_ring = leg->display_to_ack = leg->display_to_bye = leg->display_to_wait = no_display;
    OS_CreateTimer(&leg->timer, setup.timer, kTimerPeriod);
}

// Sets the fields that exist only in a caller record. It has to run before the message loop, since
// the first invite uses both to_invite and its display hook.
void init_caller(Call_Leg_Caller_Obj* leg, const Call_Leg_Callback_Row* to_invite,
                 const Call_Leg_Callback_Row* to_redial)
{
    leg->to_invite = to_invite;
    leg->to_redial = to_redial;
    leg->display_to_invite = no_display;
}

// Runs on the leg's thread for each queued message. The message lives on the stack, so callbacks
// that need it later must copy it.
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

// Set-up happens inside the leg's own thread and before the loop. Inputs posted earlier wait in
// the queue and are handled once the tables and hooks are in place.
void* vdp_wqbecalled_task(void* arg)
{
    Obj_Init(kWqBeCalled);
    vdp_common_task_loop(static_cast<Vdp_Common_Task*>(arg));
    return nullptr;
}

void* vdp_wqcaller_task(void* arg)
{
    init_caller(&WqCaller_Obj, TABLE_CALLTYPE_WQCALLER_TOINVITE_CALLBACK, nullptr);
    Obj_Init(kWqCaller);
    vdp_common_task_loop(static_cast<Vdp_Common_Task*>(arg));
    return nullptr;
}

void* vdp_ipbecalled_task(void* arg)
{
    Obj_Init(kIpBeCalled);
    vdp_common_task_loop(static_cast<Vdp_Common_Task*>(arg));
    return nullptr;
}

void* vdp_ipcaller_task(void* arg)
{
    // This leg is the one that gets a redial table.
    init_caller(&IpCaller_Obj, TABLE_CALLTYPE_IPCALLER_TOINVITE_CALLBACK, TABLE_CALLTYPE_IPCALLER_TOREDAIL);
    Obj_Init(kIpCaller);
    Divert_Stat_Init();
    vdp_common_task_loop(static_cast<Vdp_Common_Task*>(arg));
    return nullptr;
}

// Both queues are initialised before the task that is handed them. The sync queue gets no handler.
void start_leg(Vdp_Common_Task* task, int id, Vdp_Task_Thread thread, Vdp_Common_Queue* mq,
               Vdp_Common_Queue* sq, Vdp_Msg_Handler handler)
{
    init_vdp_common_queue(mq, 1000, handler, task);
    init_vdp_common_queue(sq, 100, nullptr, task);
    init_vdp_common_task(task, id, thread, mq, sq);
}

// Answers a requester on its sync queue. The reply names the requester first, then the call server
// as sender, and sets the top bit of the type, so a request of type 0x03 is answered as 0x83. An
// unknown requester gets no reply, without any error.
void leg_respones(uint8_t requester, uint8_t type, uint8_t result)
{
    Vdp_Common_Task* task = GetTaskAccordingMsgID(requester);
    if (task == nullptr) return;
    const uint8_t reply[5] = {requester, TASK_ID_CALL_SERVER, static_cast<uint8_t>(type | 0x80), 0, result};
    push_vdp_common_queue(task->sync_queue, reply, sizeof reply);
}

}  // namespace

// Searches by key because a row's position need not equal its call type: in a table keyed 1 and 2,
// key 2 is found at index 1. If a key occurred twice, the later row would never be used.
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

// Callee machine. An input that has no branch in the current state is dropped, so late or repeated
// messages do no damage. A second invite while ringing starts the ringing afresh with the new
// parties; once answered, it is ignored.
void qel_TaskProcessEvent_BeCalled(Call_Leg_Callee_Obj* leg, const Call_Server_Msg* msg)
{
    const uint8_t in = msg->type;
    switch (leg->state) {
    case CALLEE_WAITING:  // BeCalled_Waiting_Process
        if (in == LEG_IN_INVITE) BeCalled_To_Ringing(leg, msg);
        else if (in == LEG_IN_ERROR) BeCalled_Error(leg, msg);
        else if (in == LEG_IN_FORCE_CLOSE) force_close(leg, msg);
        break;
    case CALLEE_RINGING:  // BeCalled_Ringing_Process
    case CALLEE_ACK:      // BeCalled_Ack_Process
        if (in == LEG_IN_INVITE && leg->state == CALLEE_RINGING) BeCalled_To_Ringing(leg, msg);
        else if (in == LEG_IN_ACK) to_state(leg, CALLEE_ACK, leg->tables.to_ack, leg->display_to_ack, msg);
        else if (in == LEG_IN_CALLEE_TO_WAIT) to_waiting(leg, msg);
        else if (in == LEG_IN_CALLEE_BYE) to_state(leg, CALLEE_BYE, leg->tables.to_bye, leg->display_to_bye, msg);
        else if (in == LEG_IN_ERROR) BeCalled_Error(leg, msg);
        else if (in == LEG_IN_UNLOCK1 || in == LEG_IN_UNLOCK2) run_unlock(leg, msg);
        else if (in == LEG_IN_TIMEOUT) timeout(leg, msg);
        else if (in == LEG_IN_FORCE_CLOSE) force_close(leg, msg);
        break;
    case CALLEE_BYE:  // BeCalled_Bye_Process
        // After hanging up, an ack means that the bye was acknowledged, so it ends the leg instead
        // of answering. A second hang-up is ignored and cannot extend the bye limit.
        if (in == LEG_IN_ACK || in == LEG_IN_CALLEE_TO_WAIT) to_waiting(leg, msg);
        else if (in == LEG_IN_ERROR) BeCalled_Error(leg, msg);
        else if (in == LEG_IN_TIMEOUT) timeout(leg, msg);
        else if (in == LEG_IN_FORCE_CLOSE) force_close(leg, msg);
        break;
    default: break;
    }
}

// Caller machine. Waiting and Bye are handled first because they accept few inputs; the three
// active states share the switch and narrow it by state where needed. Inputs 4 and 5 have the
// opposite meaning to the callee's.
void qel_TaskProcessEvent_Caller(Call_Leg_Caller_Obj* leg, const Call_Server_Msg* msg)
{
    const uint8_t in = msg->type;
    const uint8_t st = leg->state;
    if (st > CALLER_BYE) return;
    if (st == CALLER_WAITING) {  // Caller_Waiting_Process
        if (in == LEG_IN_INVITE) begin_call(leg, CALLER_INVITE, leg->to_invite, leg->display_to_invite, msg);
        else if (in == LEG_IN_ERROR) run_error(leg, msg);
        else if (in == LEG_IN_FORCE_CLOSE) force_close(leg, msg);
        return;
    }
    if (st == CALLER_BYE) {  // Caller_Bye_Process
        if (in == LEG_IN_ACK || in == LEG_IN_CALLER_TO_WAIT) to_waiting(leg, msg);
        else if (in == LEG_IN_ERROR) run_error(leg, msg);
        else if (in == LEG_IN_TIMEOUT) timeout(leg, msg);
        else if (in == LEG_IN_FORCE_CLOSE) force_close(leg, msg);
        return;
    }
    // Invite, Ringing, Ack (Caller_Invite_Process, Caller_Ringing_Process, Caller_Ack_Process)
    switch (in) {
    case LEG_IN_RINGING:
        // A repeated ringing message while already ringing is ignored, so it cannot restart the
        // ring limit. A talking leg may go back to ringing.
        if (st == CALLER_INVITE || st == CALLER_ACK)
            to_state(leg, CALLER_RINGING, leg->tables.to_ringing, leg->display_to_ring, msg);
        break;
    case LEG_IN_ACK:
        // A repeated ack while talking does not restart the talk limit, unlike on the callee.
        if (st == CALLER_INVITE || st == CALLER_RINGING)
            to_state(leg, CALLER_ACK, leg->tables.to_ack, leg->display_to_ack, msg);
        break;
    case LEG_IN_CALLER_BYE: to_state(leg, CALLER_BYE, leg->tables.to_bye, leg->display_to_bye, msg); break;
    case LEG_IN_CALLER_TO_WAIT: to_waiting(leg, msg); break;
    case LEG_IN_ERROR: run_error(leg, msg); break;
    case LEG_IN_REDIAL:
        // Ringing is left out: a redial then is dropped.
        if (st == CALLER_INVITE || st == CALLER_ACK) Caller_Redial(leg, msg);
        break;
    case LEG_IN_UNLOCK1:
    case LEG_IN_UNLOCK2:
        // In Invite an unlock is dropped; the leg must at least have reached Ringing.
        if (st == CALLER_RINGING || st == CALLER_ACK) run_unlock(leg, msg);
        break;
    case LEG_IN_TIMEOUT: timeout(leg, msg); break;
    case LEG_IN_FORCE_CLOSE: force_close(leg, msg); break;
    default: break;
    }
}

// No per-second step for callees: between restarts they hear from the timer only at the limit.
void BeCalled_Timer_Callback(Call_Leg_Callee_Obj* leg) { tick(leg, callee_limit, nullptr); }

void Caller_Timer_Callback(Call_Leg_Caller_Obj* leg) { tick(leg, caller_limit, caller_two_second_tick); }

// Runs no row and no display hook, so a callback can end its own leg without setting off further
// callbacks.
void Call_Leg_End(Call_Leg_Obj* leg)
{
    leg->seconds = 0;
    OS_StopTimer(&leg->timer);
    leg->state = 0;
}

// A tick that has already counted notices the zero and restarts the timer instead of posting a
// time-out for the old state.
void Call_Leg_Restart_Count(Call_Leg_Obj* leg)
{
    leg->seconds = 0;
    OS_RetriggerTimer(&leg->timer);
}

// The leg call type goes into the message as given and later selects the callback row. The return
// value tells only whether the message was queued, not whether the leg's state accepts it.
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

// Reads the atomic state without a lock. Inputs still in the queue are not reflected, so a leg
// just sent an invite may still read as 0.
int Get_WqBeCalled_State() { return WqBeCalled_Obj.state != CALLEE_WAITING ? 1 : 0; }
int Get_WqCaller_State() { return WqCaller_Obj.state != CALLER_WAITING ? 1 : 0; }
int Get_IpBeCalled_State() { return IpBeCalled_Obj.state != CALLEE_WAITING ? 1 : 0; }
int Get_IpCaller_State() { return IpCaller_Obj.state != CALLER_WAITING ? 1 : 0; }

void WqBeCalled_Respones(uint8_t r, uint8_t type, uint8_t result) { leg_respones(r, type, result); }
void WqCaller_Respones(uint8_t r, uint8_t type, uint8_t result) { leg_respones(r, type, result); }
void IpBeCalled_Respones(uint8_t r, uint8_t type, uint8_t result) { leg_respones(r, type, result); }
void IpCaller_Respones(uint8_t r, uint8_t type, uint8_t result) { leg_respones(r, type, result); }

// Returns 0 in every case, as do the other three; the results of the set-up calls are not passed
// on.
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
