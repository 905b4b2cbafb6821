// The generic callee and caller machines of the call legs: which step each
// input runs in each state, the per-state limits and the leg timers, ticked
// directly.
#include "base/store/io_param.h"
#include "platform/post_trace.h"
#include "base/runtime/os_timer.h"
#include "call/call_leg.h"
#include "tests/base/io_server_harness.h"
#include "tests/call/leg_recorder.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

std::mutex lock;
std::vector<std::string> rows;  // row callbacks run (the IP legs' recording rows), in order
std::vector<std::string> scenes;  // messages the call server handed to its scenes
void observe(const char* name, const char* args)
{
    std::lock_guard<std::mutex> g(lock);
    if (std::string(name).rfind("Callback_", 0) == 0) rows.push_back(std::string(name) + " " + args);
    if (std::string(name).rfind("KwCallScene", 0) == 0 || std::string(name) == "API_add_Inform_to_VideoMenu_queue")
        scenes.push_back(std::string(name) + " " + args);
}

bool wait_scene(const std::string& part)
{
    return ut::wait_until(
        [&] {
            std::lock_guard<std::mutex> g(lock);
            for (auto& s : scenes)
                if (s.find(part) != std::string::npos) return true;
            return false;
        },
        10s);
}

std::vector<std::string> take_rows()
{
    std::lock_guard<std::mutex> g(lock);
    auto r = rows;
    rows.clear();
    return r;
}

enum Leg { BUS_CALLEE, BUS_CALLER, IP_CALLEE, IP_CALLER };

Vdp_Common_Task* task_of(Leg l)
{
    switch (l) {
    case BUS_CALLEE: return &task_wqbecalled;
    case BUS_CALLER: return &task_wqcaller;
    case IP_CALLEE: return &task_ipbecalled;
    default: return &task_ipcaller;
    }
}

uint8_t state_of(Leg l)
{
    switch (l) {
    case BUS_CALLEE: return WqBeCalled_Obj.state;
    case BUS_CALLER: return WqCaller_Obj.state;
    case IP_CALLEE: return IpBeCalled_Obj.state;
    default: return IpCaller_Obj.state;
    }
}

void settle(Leg l)
{
    ASSERT_TRUE(ut::wait_until([&] { return task_of(l)->msg_queue->head.count == 0; }, 10s));
}

void post(Leg l, uint8_t input, uint8_t call_type, uint8_t number = 1)
{
    Global_Addr src{};
    src.dev_class = DEV_CLASS_DOOR_STATION;
    src.number = number;
    int r = -1;
    switch (l) {
    case BUS_CALLEE: r = API_WqBeCalled_Common(input, call_type, &src, nullptr); break;
    case BUS_CALLER: r = API_WqCaller_Common(input, call_type, &src, nullptr); break;
    case IP_CALLEE: r = API_IpBeCalled_Common(input, call_type, &src, nullptr); break;
    case IP_CALLER: r = API_IpCaller_Common(input, call_type, &src, nullptr); break;
    }
    ASSERT_EQ(r, 0);
    settle(l);
}

void seconds(int n, Leg settle_leg)
{
    for (int i = 0; i < n * OS_TICKS_PER_SECOND; i++) {
        signal_func();
        if ((i + 1) % OS_TICKS_PER_SECOND == 0) settle(settle_leg);
    }
}

struct Legs : ::testing::Test {
    ut::Temp_Root root;
    void SetUp() override
    {
        io_test::install_default(root);
        io_test::start_server();
        hook_set_observer([](const char* n, const char* a) {
            io_test::Hooks::observe(n, a);
            observe(n, a);
        });
        post_trace_set_observer([](const char* n, const char* a) { observe(n, a); });
        const int timers = os_timer_count();
        init_vdp_callserver_task();  // the server and its four legs
        // Each leg creates its timer on its own thread; the IP legs then
        // run recording rows, so that only the machine is looked at.
        ASSERT_TRUE(leg_rec::install(timers));
        take_rows();
    }
    // The legs run on; what they report after the case is nobody's.
    void TearDown() override {
        hook_set_observer(nullptr);
        post_trace_set_observer(nullptr);
    }
};

struct Step {
    Leg leg;
    uint8_t input;
    uint8_t call_type;
    uint8_t state_after;
    const char* row;  // "" when no row runs
};

void run_steps(const std::vector<Step>& steps)
{
    for (const auto& s : steps) {
        post(s.leg, s.input, s.call_type);
        auto got = take_rows();
        std::string what = "leg " + std::to_string(s.leg) + " input " + std::to_string(s.input);
        EXPECT_EQ(state_of(s.leg), s.state_after) << what;
        if (s.row[0] == '\0') {
            EXPECT_TRUE(got.empty()) << what << ": " << (got.empty() ? "" : got[0]);
        } else {
            ASSERT_EQ(got.size(), 1u) << what;
            EXPECT_EQ(got[0].substr(0, got[0].find(' ')), s.row) << what;
        }
    }
}

TEST_F(Legs, CalleeMachine)
{
    run_steps({
        {IP_CALLEE, 3, 0, CALLEE_WAITING, ""},  // Waiting takes only 1, 7, 13
        {IP_CALLEE, 13, 0, CALLEE_WAITING, ""},  // force close in Waiting runs nothing
        {IP_CALLEE, 1, 0, CALLEE_RINGING, "Callback_BeCalled_ToRinging_MainCall"},
        {IP_CALLEE, 9, 0, CALLEE_RINGING, "Callback_BeCalled_ToUnlock_MainCall"},
        {IP_CALLEE, 11, 0, CALLEE_RINGING, "Callback_BeCalled_ToTimeout_MainCall"},
        {IP_CALLEE, 3, 0, CALLEE_ACK, "Callback_BeCalled_ToAck_MainCall"},
        {IP_CALLEE, 3, 0, CALLEE_ACK, "Callback_BeCalled_ToAck_MainCall"},  // again
        {IP_CALLEE, 1, 0, CALLEE_ACK, ""},
        {IP_CALLEE, 5, 0, CALLEE_BYE, "Callback_BeCalled_ToBye_MainCall"},
        {IP_CALLEE, 9, 0, CALLEE_BYE, ""},
        {IP_CALLEE, 4, 0, CALLEE_WAITING, "Callback_BeCalled_ToWaiting_MainCall"},
        {IP_CALLEE, 1, 3, CALLEE_RINGING, "Callback_BeCalled_ToRinging_LinPhoneCall"},
        {IP_CALLEE, 4, 3, CALLEE_WAITING, "Callback_BeCalled_ToWaiting_LinPhoneCall"},
        {IP_CALLEE, 1, 2, CALLEE_RINGING, "Callback_BeCalled_ToRinging_InnerCall"},
        {IP_CALLEE, 7, 2, CALLEE_RINGING, "Callback_BeCalled_ToError_InnerCall"},
        {IP_CALLEE, 13, 2, CALLEE_WAITING, "Callback_BeCalled_ToForceClose_InnerCall"},
        {IP_CALLEE, 1, 9, CALLEE_RINGING, ""},  // a call type without a row
        {IP_CALLEE, 4, 9, CALLEE_WAITING, ""},
    });
}

TEST_F(Legs, CallerMachine)
{
    run_steps({
        {IP_CALLER, 2, 0, CALLER_WAITING, ""},
        {IP_CALLER, 1, 1, CALLER_INVITE, "Callback_Caller_ToInvite_IntercomCall"},
        {IP_CALLER, 9, 1, CALLER_INVITE, ""},  // no unlock while inviting
        {IP_CALLER, 8, 1, CALLER_INVITE, "Callback_Caller_ToRedial_IntercomCall"},
        {IP_CALLER, 2, 1, CALLER_RINGING, "Callback_Caller_ToRinging_IntercomCall"},
        {IP_CALLER, 2, 1, CALLER_RINGING, ""},
        {IP_CALLER, 8, 1, CALLER_RINGING, ""},  // redial ignored while ringing
        {IP_CALLER, 10, 1, CALLER_RINGING, "Callback_Caller_ToUnlock_IntercomCall"},
        {IP_CALLER, 3, 1, CALLER_ACK, "Callback_Caller_ToAck_IntercomCall"},
        {IP_CALLER, 3, 1, CALLER_ACK, ""},
        {IP_CALLER, 2, 1, CALLER_RINGING, "Callback_Caller_ToRinging_IntercomCall"},  // back to ringing
        {IP_CALLER, 4, 1, CALLER_BYE, "Callback_Caller_ToBye_IntercomCall"},
        {IP_CALLER, 4, 1, CALLER_BYE, ""},
        {IP_CALLER, 5, 1, CALLER_WAITING, "Callback_Caller_ToWaiting_IntercomCall"},
        {IP_CALLER, 1, 5, CALLER_INVITE, "Callback_Caller_ToInvite_TransferWithLocal"},
        {IP_CALLER, 5, 5, CALLER_WAITING, "Callback_Caller_ToWaiting_TransferWithLocal"},
        // The bus caller's rows are real (their bus frames are tested with the bus).
        {BUS_CALLER, 1, 1, CALLER_INVITE, ""},
        {BUS_CALLER, 8, 1, CALLER_INVITE, ""},  // the bus caller has no redial rows
        {BUS_CALLER, 13, 1, CALLER_WAITING, ""},
        {BUS_CALLER, 1, 0, CALLER_INVITE, ""},  // no MainCall row on the bus caller
        {BUS_CALLER, 5, 0, CALLER_WAITING, ""},
    });
}

TEST_F(Legs, SecondInviteToARingingCalleeRestartsTheRingLimit)
{
    post(IP_CALLEE, 1, 1, 1);  // intercom: ring limit 40
    seconds(30, IP_CALLEE);
    EXPECT_EQ(IpBeCalled_Obj.seconds, 30);
    take_rows();
    post(IP_CALLEE, 1, 1, 3);
    EXPECT_EQ(IpBeCalled_Obj.seconds, 0);
    EXPECT_EQ(IpBeCalled_Obj.source.number, 3);
    auto r = take_rows();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_NE(r[0].find("Callback_BeCalled_ToRinging_IntercomCall"), std::string::npos);
    EXPECT_NE(r[0].find("src=10/3"), std::string::npos);
    seconds(39, IP_CALLEE);
    EXPECT_TRUE(take_rows().empty());
    seconds(1, IP_CALLEE);
    r = take_rows();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0], "Callback_BeCalled_ToTimeout_IntercomCall input=11 sub=0 call_type=0 src=0/0 dst=0/0");
    // The timer stopped after posting the time-out: no further posts.
    seconds(3, IP_CALLEE);
    EXPECT_TRUE(take_rows().empty());
}

TEST_F(Legs, CallerTicksEveryTwoSecondsAndOnlyTimesOutAtTheLimit)
{
    post(IP_CALLER, 1, 1);  // intercom out: invite limit 5, no ticks while inviting
    take_rows();
    seconds(4, IP_CALLER);
    EXPECT_TRUE(take_rows().empty());
    seconds(1, IP_CALLER);
    auto r = take_rows();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_NE(r[0].find("ToTimeout_IntercomCall input=11 sub=0"), std::string::npos);

    post(IP_CALLER, 2, 1);  // Ringing, limit 40, seconds from zero
    take_rows();
    seconds(40, IP_CALLER);
    r = take_rows();
    ASSERT_EQ(r.size(), 20u);
    for (size_t i = 0; i < 19; i++) EXPECT_NE(r[i].find("sub=1"), std::string::npos) << i;
    EXPECT_NE(r[19].find("sub=0"), std::string::npos);  // second 40: the time-out alone
}

TEST_F(Legs, CallerInAckBackToRingingCountsTheRingLimitAgain)
{
    post(IP_CALLER, 1, 2);  // inner call: ring 90, ack 90
    post(IP_CALLER, 2, 2);
    post(IP_CALLER, 3, 2);
    seconds(7, IP_CALLER);
    EXPECT_EQ(IpCaller_Obj.seconds, 7);
    post(IP_CALLER, 2, 2);
    EXPECT_EQ(IpCaller_Obj.state, CALLER_RINGING);
    EXPECT_EQ(IpCaller_Obj.seconds, 0);
    EXPECT_EQ(IpCaller_Obj.ring_limit, 90);
}

TEST_F(Legs, LimitsByLegAndCallType)
{
    struct Case {
        Leg leg;
        uint8_t call_type;
        uint8_t server_call_type;
        int invite, ring, ack, bye;  // invite -1 for callees
    };
    const Case cases[] = {
        {BUS_CALLEE, 0, CALL_TYPE_DS_BUS, -1, 40, 90, 5},     {BUS_CALLEE, 1, CALL_TYPE_INTERCOM_IN_BUS, -1, 40, 90, 5},
        {BUS_CALLEE, 2, CALL_TYPE_INNER_IN_BUS, -1, 40, 90, 5}, {IP_CALLEE, 3, CALL_TYPE_SIP_APP, -1, 40, 90, 5},
        {BUS_CALLER, 1, CALL_TYPE_INTERCOM_OUT_BUS, 5, 40, 90, 5}, {BUS_CALLER, 2, CALL_TYPE_INNER_OUT, 90, 90, 90, 5},
        {IP_CALLER, 0, CALL_TYPE_DS_BUS, 90, 90, 90, 5},       {IP_CALLER, 1, CALL_TYPE_INTERCOM_OUT_IP, 5, 40, 90, 5},
        {IP_CALLER, 1, CALL_TYPE_INTERCOM_IN_BUS, 90, 90, 90, 5}, {IP_CALLER, 2, CALL_TYPE_INNER_OUT, 40, 90, 90, 5},
        {IP_CALLER, 3, CALL_TYPE_DS_BUS, 8, 30, 180, 5},       {IP_CALLER, 4, CALL_TYPE_SIP_DIVERT_TEST, 12, 30, 90, 5},
        {IP_CALLER, 5, CALL_TYPE_DS_BUS, 8, 90, 90, 5},
    };
    for (const auto& c : cases) {
        CallServer_Run.call_type = c.server_call_type;
        CallServer_Run.call_rule = CALL_RULE_NORMAL;
        post(c.leg, 1, c.call_type);
        std::string what = "leg " + std::to_string(c.leg) + " type " + std::to_string(c.call_type);
        if (c.leg == BUS_CALLEE || c.leg == IP_CALLEE) {
            auto& o = c.leg == BUS_CALLEE ? WqBeCalled_Obj : IpBeCalled_Obj;
            EXPECT_EQ(o.ring_limit, c.ring) << what;
            EXPECT_EQ(o.ack_limit, c.ack) << what;
            EXPECT_EQ(o.bye_limit, c.bye) << what;
            post(c.leg, 4, c.call_type);
        } else {
            auto& o = c.leg == BUS_CALLER ? WqCaller_Obj : IpCaller_Obj;
            EXPECT_EQ(o.invite_limit, c.invite) << what;
            EXPECT_EQ(o.ring_limit, c.ring) << what;
            EXPECT_EQ(o.ack_limit, c.ack) << what;
            EXPECT_EQ(o.bye_limit, c.bye) << what;
            post(c.leg, 5, c.call_type);
        }
    }
}

TEST_F(Legs, DivertAfterRingUsesTheDivertTimeOnTheBusCallee)
{
    io_test::Client_Task client;
    ASSERT_EQ(client.write_number(ID_176_DivertTime, 0), 0);
    CallServer_Run.call_rule = CALL_RULE_DIVERT_AFTER_RING;
    // The report is watched on a divert test the test plays: its scene ends
    // on a ring time-out and refreshes the SIP test page (inform 71), and
    // leaves the bus callee alone.
    CallServer_Run.call_type = CALL_TYPE_SIP_DIVERT_TEST;
    CallServer_Run.state = CS_STATE_TRANSFER;
    post(BUS_CALLEE, 1, 0);
    EXPECT_EQ(WqBeCalled_Obj.ring_limit, 0);
    seconds(1, BUS_CALLEE);  // the limit counts as reached after one second
    // The ringing bus callee reports its ring time-out and keeps ringing.
    EXPECT_TRUE(wait_scene("API_add_Inform_to_VideoMenu_queue 71"));
    EXPECT_EQ(WqBeCalled_Obj.state, CALLEE_RINGING);

    post(BUS_CALLEE, 4, 0);
    ASSERT_EQ(client.write_number(ID_176_DivertTime, 25), 0);
    post(BUS_CALLEE, 1, 1);  // intercom under rule 3: 30 s
    EXPECT_EQ(WqBeCalled_Obj.ring_limit, 30);
    post(BUS_CALLEE, 4, 1);
    post(BUS_CALLEE, 1, 0);
    EXPECT_EQ(WqBeCalled_Obj.ring_limit, 25);
}

}  // namespace
