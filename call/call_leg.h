// Call legs: one end of a call as this unit sees it. Four leg tasks (112 IP
// caller, 113 IP callee, 114 bus caller, 115 bus callee), each running one of
// two generic state machines whose entry actions are rows of constant
// callback tables keyed by the leg call type.
#pragma once

#include "base/runtime/os_timer.h"
#include "base/runtime/vdp_task.h"
#include "call/call_server.h"

#include <atomic>
#include <cstdint>

enum Leg_Call_Type : uint8_t {
    LEG_CALL_MAIN = 0,          // a door-station call
    LEG_CALL_INTERCOM = 1,
    LEG_CALL_INNER = 2,
    LEG_CALL_TRANSFER = 3,      // SIP divert; on the IP callee: LinPhoneCall
    LEG_CALL_LINPHONE = 3,
    LEG_CALL_TRANSFER_TEST = 4,
    LEG_CALL_TRANSFER_WITH_LOCAL = 5,
};

// Byte [2] of a Call_Server_Msg posted to a leg. Inputs 4 and 5 mean
// different things to callers and callees.
enum Call_Leg_Input : uint8_t {
    LEG_IN_INVITE = 1,          // caller: start calling; callee: start ringing (again)
    LEG_IN_RINGING = 2,         // caller: the peer rings
    LEG_IN_ACK = 3,             // the peer answered / answered here; in Bye: bye acknowledged
    LEG_IN_CALLER_BYE = 4,      // caller: hang up
    LEG_IN_CALLEE_TO_WAIT = 4,  // callee: end without sending a bye
    LEG_IN_CALLER_TO_WAIT = 5,  // caller: end without sending a bye
    LEG_IN_CALLEE_BYE = 5,      // callee: hang up
    LEG_IN_ERROR = 7,
    LEG_IN_REDIAL = 8,
    LEG_IN_UNLOCK1 = 9,
    LEG_IN_UNLOCK2 = 10,
    LEG_IN_TIMEOUT = 11,        // sub-type 0 time-out, 1 the caller's 2-s tick
    LEG_IN_FORCE_CLOSE = 13,
};

enum Callee_State : uint8_t { CALLEE_WAITING = 0, CALLEE_RINGING = 1, CALLEE_ACK = 2, CALLEE_BYE = 3 };
enum Caller_State : uint8_t {
    CALLER_WAITING = 0,
    CALLER_INVITE = 1,
    CALLER_RINGING = 2,
    CALLER_ACK = 3,
    CALLER_BYE = 4,
};

using Call_Leg_Callback = void (*)(const Call_Server_Msg* msg);
using Call_Leg_Hook = void (*)();

struct Call_Leg_Callback_Row {
    uint32_t call_type;
    Call_Leg_Callback callback;
};

// The entry actions of a leg's steps, each a table of row_count rows keyed by
// the leg call type.
struct Call_Leg_Tables {
    const Call_Leg_Callback_Row* to_ringing;
    const Call_Leg_Callback_Row* to_ack;
    const Call_Leg_Callback_Row* to_bye;
    const Call_Leg_Callback_Row* to_waiting;
    const Call_Leg_Callback_Row* to_timeout;
    const Call_Leg_Callback_Row* to_force_close;
    const Call_Leg_Callback_Row* to_error;
    const Call_Leg_Callback_Row* to_unlock;
};

// What callee and caller legs share. Records never leave the process. The
// leg's thread changes them; the timer thread reads the state and the limits
// and counts the seconds, the call server reads the state, so those two are
// atomics and a reset of the count is never lost to a tick.
struct Call_Leg_Obj {
    std::atomic<uint8_t> state;
    uint8_t call_type;
    Global_Addr source;
    Global_Addr target;
    std::atomic<uint16_t> seconds;
    // Set by the leg's thread as a call begins, read by the timer thread.
    std::atomic<uint16_t> ring_limit;
    std::atomic<uint16_t> ack_limit;
    std::atomic<uint8_t> bye_limit;
    Os_Timer timer;
    std::atomic<Vdp_Common_Task*> task;  // set once the leg's thread runs
    uint8_t row_count;
    Call_Leg_Tables tables;
    Call_Leg_Hook config;
    Call_Leg_Hook display_to_ring, display_to_ack, display_to_bye, display_to_wait;
};

struct Call_Leg_Callee_Obj : Call_Leg_Obj {};

struct Call_Leg_Caller_Obj : Call_Leg_Obj {
    std::atomic<uint8_t> invite_limit;
    const Call_Leg_Callback_Row* to_invite;
    const Call_Leg_Callback_Row* to_redial;  // none on the bus caller
    Call_Leg_Hook display_to_invite;
};

extern Call_Leg_Callee_Obj WqBeCalled_Obj;
extern Call_Leg_Caller_Obj WqCaller_Obj;
extern Call_Leg_Callee_Obj IpBeCalled_Obj;
extern Call_Leg_Caller_Obj IpCaller_Obj;

// Post an input to a leg (target byte 111, sender the calling task). 0, or
// -1 when the leg's queue is full. Nobody waits for an answer.
int API_WqBeCalled_Common(uint8_t input, uint8_t leg_call_type, const Global_Addr* source,
                          const Global_Addr* target);
int API_WqCaller_Common(uint8_t input, uint8_t leg_call_type, const Global_Addr* source,
                        const Global_Addr* target);
int API_IpBeCalled_Common(uint8_t input, uint8_t leg_call_type, const Global_Addr* source,
                          const Global_Addr* target);
int API_IpCaller_Common(uint8_t input, uint8_t leg_call_type, const Global_Addr* source,
                        const Global_Addr* target);

// 1 when the leg is not in Waiting, else 0.
int Get_WqBeCalled_State();
int Get_WqCaller_State();
int Get_IpBeCalled_State();
int Get_IpCaller_State();

void WqBeCalled_Respones(uint8_t requester, uint8_t type, uint8_t result);
void WqCaller_Respones(uint8_t requester, uint8_t type, uint8_t result);
void IpBeCalled_Respones(uint8_t requester, uint8_t type, uint8_t result);
void IpCaller_Respones(uint8_t requester, uint8_t type, uint8_t result);

int init_vdp_wqbecalled_task();
int init_vdp_wqcaller_task();
int init_vdp_ipbecalled_task();
int init_vdp_ipcaller_task();
void exit_wqbecalled_task();
void exit_wqcaller_task();
void exit_ipbecalled_task();
void exit_ipcaller_task();

// The generic machines (each leg's handler calls one with its record).
void qel_TaskProcessEvent_BeCalled(Call_Leg_Callee_Obj* leg, const Call_Server_Msg* msg);
void qel_TaskProcessEvent_Caller(Call_Leg_Caller_Obj* leg, const Call_Server_Msg* msg);
// The generic once-a-second timer steps (run by each leg's timer callback).
void BeCalled_Timer_Callback(Call_Leg_Callee_Obj* leg);
void Caller_Timer_Callback(Call_Leg_Caller_Obj* leg);

// Index of the first row whose key equals key among the first row_count
// rows; -1 when there is none.
int Get_BeCalled_ByType_CallbackID(const Call_Leg_Callback_Row* table, int row_count, uint32_t key);
int Get_Caller_ByType_CallbackID(const Call_Leg_Callback_Row* table, int row_count, uint32_t key);

// Ends a leg where its callbacks say so: seconds 0, timer stopped, Waiting.
void Call_Leg_End(Call_Leg_Obj* leg);
// Starts the leg's count of seconds afresh (the timer restarted).
void Call_Leg_Restart_Count(Call_Leg_Obj* leg);

// Tables installed in the legs (call/call_leg.cpp).
extern const Call_Leg_Callback_Row TABLE_CALLTYPE_WQBECALLED_TORINGING_CALLBACK[3];
extern const Call_Leg_Callback_Row TABLE_CALLTYPE_WQBECALLED_TOACK_CALLBACK[3];
extern const Call_Leg_Callback_Row TABLE_CALLTYPE_WQBECALLED_TOBYE_CALLBACK[3];
extern const Call_Leg_Callback_Row TABLE_CALLTYPE_WQBECALLED_TOWAITING_CALLBACK[3];
extern const Call_Leg_Callback_Row TABLE_CALLTYPE_WQBECALLED_TOTIMEOUT_CALLBACK[3];
extern const Call_Leg_Callback_Row TABLE_CALLTYPE_WQBECALLED_TOFORCECLOSE_CALLBACK[3];
extern const Call_Leg_Callback_Row TABLE_CALLTYPE_WQBECALLED_TOERROR_CALLBACK[3];
extern const Call_Leg_Callback_Row TABLE_CALLTYPE_WQBECALLED_TOUNLOCK_CALLBACK[3];
extern const Call_Leg_Callback_Row TABLE_CALLTYPE_WQCALLER_TOINVITE_CALLBACK[2];
extern const Call_Leg_Callback_Row TABLE_CALLTYPE_WQCALLER_TORINGING_CALLBACK[2];
extern const Call_Leg_Callback_Row TABLE_CALLTYPE_WQCALLER_TOACK_CALLBACK[2];
extern const Call_Leg_Callback_Row TABLE_CALLTYPE_WQCALLER_TOBYE_CALLBACK[2];
extern const Call_Leg_Callback_Row TABLE_CALLTYPE_WQCALLER_TOWAITING_CALLBACK[2];
extern const Call_Leg_Callback_Row TABLE_CALLTYPE_WQCALLER_TOUNLOCK_CALLBACK[2];
extern const Call_Leg_Callback_Row TABLE_CALLTYPE_WQCALLER_TOERROR_CALLBACK[2];
extern const Call_Leg_Callback_Row TABLE_CALLTYPE_WQCALLER_TOTIMEOUT_CALLBACK[2];
extern const Call_Leg_Callback_Row TABLE_CALLTYPE_WQCALLER_TOFORCECLOSE_CALLBACK[2];
extern const Call_Leg_Callback_Row TABLE_CALLTYPE_IPBECALLED_TORINGING_CALLBACK[4];
extern const Call_Leg_Callback_Row TABLE_CALLTYPE_IPBECALLED_TOACK_CALLBACK[4];
extern const Call_Leg_Callback_Row TABLE_CALLTYPE_IPBECALLED_TOBYE_CALLBACK[4];
extern const Call_Leg_Callback_Row TABLE_CALLTYPE_IPBECALLED_TOWAITING_CALLBACK[4];
extern const Call_Leg_Callback_Row TABLE_CALLTYPE_IPBECALLED_TOTIMEOUT_CALLBACK[4];
extern const Call_Leg_Callback_Row TABLE_CALLTYPE_IPBECALLED_TOFORCECLOSE_CALLBACK[4];
extern const Call_Leg_Callback_Row TABLE_CALLTYPE_IPBECALLED_TOERROR_CALLBACK[4];
extern const Call_Leg_Callback_Row TABLE_CALLTYPE_IPBECALLED_TOUNLOCK_CALLBACK[4];
extern const Call_Leg_Callback_Row TABLE_CALLTYPE_IPCALLER_TOINVITE_CALLBACK[6];
extern const Call_Leg_Callback_Row TABLE_CALLTYPE_IPCALLER_TORINGING_CALLBACK[6];
extern const Call_Leg_Callback_Row TABLE_CALLTYPE_IPCALLER_TOACK_CALLBACK[6];
extern const Call_Leg_Callback_Row TABLE_CALLTYPE_IPCALLER_TOBYE_CALLBACK[6];
extern const Call_Leg_Callback_Row TABLE_CALLTYPE_IPCALLER_TOWAITING_CALLBACK[6];
extern const Call_Leg_Callback_Row TABLE_CALLTYPE_IPCALLER_TOUNLOCK_CALLBACK[6];
extern const Call_Leg_Callback_Row TABLE_CALLTYPE_IPCALLER_TOERROR_CALLBACK[6];
extern const Call_Leg_Callback_Row TABLE_CALLTYPE_IPCALLER_TOTIMEOUT_CALLBACK[6];
extern const Call_Leg_Callback_Row TABLE_CALLTYPE_IPCALLER_TOFORCECLOSE_CALLBACK[6];
extern const Call_Leg_Callback_Row TABLE_CALLTYPE_IPCALLER_TOREDAIL[6];
