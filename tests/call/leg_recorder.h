// Recording rows for the legs: a test that looks at the legs' machines, or
// at what a scene asks of its legs, installs them in place of the real rows;
// each row reports itself as a hook call
// ("Callback_BeCalled_ToAck_MainCall input=3 sub=0 call_type=0 src=10/1 dst=0/0";
// the bus legs' rows, install_bus, as "Callback_WqCaller_ToInvite_InnerCall ...").
#pragma once

#include "base/runtime/os_timer.h"
#include "call/call_leg.h"
#include "platform/hook.h"
#include "test_support.h"

namespace leg_rec {

constexpr const char* kCalleeSteps[] = {"Ringing", "Ack", "Bye", "Waiting", "Timeout", "ForceClose", "Error", "Unlock"};
constexpr const char* kCallerSteps[] = {"Ringing", "Ack",    "Bye",    "Waiting", "Timeout",
                                        "ForceClose", "Error", "Unlock", "Invite", "Redial"};
constexpr const char* kCalleeTypes[] = {"MainCall", "IntercomCall", "InnerCall", "LinPhoneCall"};
constexpr const char* kCallerTypes[] = {"MainCall", "IntercomCall", "InnerCall",
                                        "Transfer", "TransferTest", "TransferWithLocal"};

template <bool Caller, int Step, int Type, bool Bus = false>
void row(const Call_Server_Msg* m)
{
    char name[80];
    snprintf(name, sizeof name, "Callback_%s%s_To%s_%s", Bus ? "Wq" : "", Caller ? "Caller" : "BeCalled",
             Caller ? kCallerSteps[Step] : kCalleeSteps[Step], Caller ? kCallerTypes[Type] : kCalleeTypes[Type]);
    hook_call(name, "input=%d sub=%d call_type=%d src=%d/%d dst=%d/%d", m->type, m->sub_type, m->call_type,
              m->source.dev_class, m->source.number, m->target_addr.dev_class, m->target_addr.number);
}

#define LEG_REC_CALLEE(s, b) \
    {{0, row<false, s, 0, b>}, {1, row<false, s, 1, b>}, {2, row<false, s, 2, b>}, {3, row<false, s, 3, b>}}
#define LEG_REC_CALLER(s, b)                                                                                \
    {{0, row<true, s, 0, b>}, {1, row<true, s, 1, b>}, {2, row<true, s, 2, b>},                             \
     {3, row<true, s, 3, b>}, {4, row<true, s, 4, b>}, {5, row<true, s, 5, b>}}
#define LEG_REC_CALLEES(b)                                                                                  \
    {LEG_REC_CALLEE(0, b), LEG_REC_CALLEE(1, b), LEG_REC_CALLEE(2, b), LEG_REC_CALLEE(3, b),                \
     LEG_REC_CALLEE(4, b), LEG_REC_CALLEE(5, b), LEG_REC_CALLEE(6, b), LEG_REC_CALLEE(7, b)}
#define LEG_REC_CALLERS(b)                                                                                  \
    {LEG_REC_CALLER(0, b), LEG_REC_CALLER(1, b), LEG_REC_CALLER(2, b), LEG_REC_CALLER(3, b),                \
     LEG_REC_CALLER(4, b), LEG_REC_CALLER(5, b), LEG_REC_CALLER(6, b), LEG_REC_CALLER(7, b),                \
     LEG_REC_CALLER(8, b), LEG_REC_CALLER(9, b)}

inline const Call_Leg_Callback_Row kCallee[8][4] = LEG_REC_CALLEES(false);
inline const Call_Leg_Callback_Row kCaller[10][6] = LEG_REC_CALLERS(false);
inline const Call_Leg_Callback_Row kBusCallee[8][4] = LEG_REC_CALLEES(true);
inline const Call_Leg_Callback_Row kBusCaller[10][6] = LEG_REC_CALLERS(true);
#undef LEG_REC_CALLEE
#undef LEG_REC_CALLER
#undef LEG_REC_CALLEES
#undef LEG_REC_CALLERS

inline Call_Leg_Tables tables(const Call_Leg_Callback_Row (*t)[6])
{
    return {t[0], t[1], t[2], t[3], t[4], t[5], t[6], t[7]};
}

inline Call_Leg_Tables tables(const Call_Leg_Callback_Row (*t)[4])
{
    return {t[0], t[1], t[2], t[3], t[4], t[5], t[6], t[7]};
}

// Call after init_vdp_callserver_task with the timer count taken before it:
// waits until the four legs made their timers (their records are set up
// then) and puts the recording rows into the two IP legs.
inline bool install(int timers_before)
{
    using namespace std::chrono_literals;
    if (!ut::wait_until([&] { return os_timer_count() >= timers_before + 4; }, 10s)) return false;
    IpBeCalled_Obj.tables = tables(kCallee);
    IpCaller_Obj.tables = tables(kCaller);
    IpCaller_Obj.to_invite = kCaller[8];
    IpCaller_Obj.to_redial = kCaller[9];
    return true;
}

// As install, for the two bus legs as well.
inline bool install_bus(int timers_before)
{
    if (!install(timers_before)) return false;
    // The recording rows cover every leg call type, the bus legs' own only two or three.
    WqBeCalled_Obj.row_count = 4;
    WqBeCalled_Obj.tables = tables(kBusCallee);
    WqCaller_Obj.row_count = 6;
    WqCaller_Obj.tables = tables(kBusCaller);
    WqCaller_Obj.to_invite = kBusCaller[8];
    WqCaller_Obj.to_redial = kBusCaller[9];
    return true;
}

}  // namespace leg_rec
