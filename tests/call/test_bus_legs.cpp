// The rows of the bus legs on a real bus: the stack in this process, over the
// MCU link to the simulator's MCU and bus with its door stations; the leg
// timers run on the timer thread, unit time 10 times faster.
#include "base/mcu/mcu_uart.h"
#include "platform/post_trace.h"
#include "base/runtime/os_timer.h"
#include "base/bus/stack_ai.h"
#include "base/runtime/task_control.h"
#include "base/bus/unit_sr.h"
#include "call/call_leg.h"
#include "stdout_capture.h"
#include "tests/base/io_server_harness.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Ten times: the stack waits 600 unit ms for a frame's end on the bus, which
// a loaded host running this process under a sanitizer missed at twenty.
constexpr const char* kScale = "10";

std::mutex lock;
std::vector<std::string> calls;
void record(const char* name, const char* args)
{
    io_test::Hooks::observe(name, args);
    std::lock_guard<std::mutex> g(lock);
    calls.push_back(std::string(name) + " " + args);
}

int count_calls(const std::string& part)
{
    std::lock_guard<std::mutex> g(lock);
    int n = 0;
    for (auto& c : calls) n += c.find(part) != std::string::npos ? 1 : 0;
    return n;
}

struct Bus_Legs : ::testing::Test {
    // The legs' reports carry the current call type, here none: the call
    // server says it drops each, and no scene acts on them.
    std::unique_ptr<ut::Stdout_Capture> out = std::make_unique<ut::Stdout_Capture>();
    ut::Temp_Root root;
    std::unique_ptr<ut::Child> sim;
    ut::Sim_Control ctl{root};

    void SetUp() override
    {
        setenv("UNIT_TIME_SCALE", kScale, 1);
        io_test::install_default(root);
        hook_set_quiet(true);
        post_trace_set_quiet(true);
        sim = ut::start_sim(root, {}, {{"UNIT_TIME_SCALE", kScale}});
        ASSERT_NE(sim, nullptr);
        ut::realtime(sim->pid());  // the bus keeps its timing on a loaded host
        ASSERT_TRUE(ctl.connect());
        io_test::start_server();
        hook_set_observer(record);
        post_trace_set_observer(record);
        init_mul_timer();
        Init_vdp_uart();
        qel_TaskInit_survey();
        qel_TaskInit_StackAI();
        ASSERT_GE(sim->wait_line("unit -> bus stack start", 20s), 0);
        init_vdp_callserver_task();
        ASSERT_TRUE(ut::wait_until([] { return WqBeCalled_Obj.task != nullptr && WqCaller_Obj.task != nullptr; }, 10s));
        // The door and intercom scenes act on the legs' reports: their own
        // tests show how.
        CallServer_Run.state = CS_STATE_RING;
        CallServer_Run.call_type = CALL_TYPE_NONE;
    }
    // The messages of that type the call server took so far.
    int reports(int type)
    {
        const std::string text = out->text();
        const std::string mark = "call server: message " + std::to_string(type) + " of call type 0 reaches no scene";
        int n = 0;
        for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + 1)) n++;
        return n;
    }
    void TearDown() override
    {
        close_vdp_uart();
        hook_set_observer(nullptr);
        post_trace_set_observer(nullptr);
    }
    int bus_count(const std::string& args) { return atoi(ctl.cmd("bus-count " + args).c_str()); }
    bool wait_bus(const std::string& args, int n)
    {
        return ut::wait_until([&] { return bus_count(args) >= n; }, 20s);
    }
    // The frames the unit sent, as "cmd>dst" in order.
    std::vector<std::string> unit_frames()
    {
        std::vector<std::string> out;
        std::istringstream in(ctl.cmd("bus-frames unit"));
        std::string line;
        while (std::getline(in, line)) out.push_back(line);
        return out;
    }
    void callee(uint8_t input, uint8_t leg_call_type, uint8_t dev_class = DEV_CLASS_DOOR_STATION,
                uint8_t number = 0)
    {
        Global_Addr src{};
        src.dev_class = dev_class;
        src.number = number;
        ASSERT_EQ(API_WqBeCalled_Common(input, leg_call_type, &src, nullptr), 0);
    }
};

TEST_F(Bus_Legs, DoorCallThatRingsOutReportsEachRingLimitAndKeepsRinging)
{
    callee(LEG_IN_INVITE, LEG_CALL_MAIN, DEV_CLASS_DOOR_STATION, 1);
    ASSERT_TRUE(ut::wait_until([&] { return reports(CS_MSG_RING_TIMEOUT) >= 2; }, 30s))
        << "state " << int(WqBeCalled_Obj.state) << " seconds " << WqBeCalled_Obj.seconds << " limit "
        << WqBeCalled_Obj.ring_limit << " ticks " << count_calls("AutoPowerOffReset") << " timer running "
        << WqBeCalled_Obj.timer.running << " reports " << reports(CS_MSG_RING_TIMEOUT);
    EXPECT_EQ(WqBeCalled_Obj.state, CALLEE_RINGING);
    EXPECT_EQ(bus_count("unit 130"), 0);  // no hang-up: the scene decides
}

TEST_F(Bus_Legs, DoorCallThatTalksOutHangsUpThenForceCloses)
{
    ctl.cmd("bus-clear");
    callee(LEG_IN_INVITE, LEG_CALL_MAIN, DEV_CLASS_DOOR_STATION, 1);
    callee(LEG_IN_ACK, LEG_CALL_MAIN);
    ASSERT_TRUE(wait_bus("unit 128", 1));  // the answer to door station 2
    ASSERT_TRUE(wait_bus("unit 130", 1));  // 90 s later
    ASSERT_TRUE(ut::wait_until([&] { return reports(CS_MSG_FORCE_CLOSE) >= 1; }, 20s));
    EXPECT_EQ(WqBeCalled_Obj.state, CALLEE_WAITING);
    std::string frames = ctl.cmd("bus-frames unit");
    EXPECT_NE(frames.find("0x35(door2)"), std::string::npos) << frames;  // door station 2, bus address 53
    EXPECT_EQ(reports(CS_MSG_RING_TIMEOUT), 0);
}

TEST_F(Bus_Legs, UnlockAndByeReachTheDoorStation)
{
    ctl.cmd("bus-clear");
    callee(LEG_IN_INVITE, LEG_CALL_MAIN, DEV_CLASS_DOOR_STATION, 0);
    callee(LEG_IN_UNLOCK2, LEG_CALL_MAIN);
    ASSERT_TRUE(wait_bus("unit 141", 1));
    callee(LEG_IN_UNLOCK1, LEG_CALL_MAIN);
    ASSERT_TRUE(wait_bus("unit 129", 1));
    EXPECT_EQ(bus_count("unit 130"), 0);
    callee(LEG_IN_CALLEE_BYE, LEG_CALL_MAIN);
    ASSERT_TRUE(wait_bus("unit 130", 1));
    EXPECT_EQ(WqBeCalled_Obj.state, CALLEE_WAITING);
    // Door station 1 (bus address 52) got them. (At this time scale a loaded host may
    // miss a receipt's second and resend; the resends are tested with the stack.)
    std::string got = ctl.cmd("bus-received door1");
    EXPECT_NE(got.find("141"), std::string::npos) << got;
    EXPECT_NE(got.find("129"), std::string::npos) << got;
    EXPECT_NE(got.find("130"), std::string::npos) << got;
}

TEST_F(Bus_Legs, InnerCallAtAnyLimitHangsUpAndReportsAtOnce)
{
    ctl.cmd("bus-clear");
    callee(LEG_IN_INVITE, LEG_CALL_INNER, 1, 5);  // bus address 0x80 | 5 << 2 | 1
    ASSERT_TRUE(wait_bus("unit 146", 1));        // 40 s of ringing
    ASSERT_TRUE(ut::wait_until([&] { return reports(CS_MSG_FORCE_CLOSE) >= 1; }, 20s));
    // The inner call's route (routing type 1) is closed before the hang-up:
    // command 92 to every unit.
    EXPECT_EQ(bus_count("unit 92"), 2);
    EXPECT_EQ(SR_State().taken, 0);
    EXPECT_EQ(reports(CS_MSG_RING_TIMEOUT), 0);  // no ring time-out report
    EXPECT_EQ(WqBeCalled_Obj.state, CALLEE_WAITING);
    std::string frames = ctl.cmd("bus-frames unit 146");
    EXPECT_NE(frames.find("0x95"), std::string::npos) << frames;
}

TEST_F(Bus_Legs, IntercomCallerInvitesAndHangsUp)
{
    ctl.cmd("bus-clear");
    CallServer_Run.call_type = CALL_TYPE_INTERCOM_OUT_BUS;
    Global_Addr target{};
    target.dev_class = 0;
    target.number = 7;  // bus address 0x9C
    ASSERT_EQ(API_WqCaller_Common(LEG_IN_INVITE, LEG_CALL_INTERCOM, nullptr, &target), 0);
    ASSERT_TRUE(wait_bus("unit 152", 1));
    EXPECT_EQ(bus_count("unit 80"), 0) << "the bus was free: no route taken away";
    // Ringing: the intercom route (call type 13, routing type 2) is taken by
    // this unit (its create command 89 broadcast), and freed at the hang-up.
    ASSERT_EQ(API_WqCaller_Common(LEG_IN_RINGING, LEG_CALL_INTERCOM, nullptr, nullptr), 0);
    ASSERT_TRUE(ut::wait_until([] { return SR_State().taken == 1; }, 10s));
    EXPECT_EQ(SR_State().type, 2);
    EXPECT_EQ(SR_State().address, myAddr.load());
    EXPECT_EQ(SR_Routing().holder, 1);
    ASSERT_EQ(API_WqCaller_Common(LEG_IN_CALLER_BYE, LEG_CALL_INTERCOM, nullptr, nullptr), 0);
    ASSERT_TRUE(wait_bus("unit 154", 1));
    EXPECT_TRUE(ut::wait_until([] { return SR_State().taken == 0; }, 10s));
    EXPECT_EQ(WqCaller_Obj.state, CALLER_WAITING);
    std::string frames = ctl.cmd("bus-frames unit 154");
    EXPECT_NE(frames.find("0x9C"), std::string::npos) << frames;
}

}  // namespace
