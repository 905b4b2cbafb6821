// The session routing of the wired bus: the priorities of the bus resource,
// what taking and freeing it tell, its self-clear after 600 s, and the route
// commands it broadcasts through the stack on the simulated bus.
#include "base/store/io_server.h"
#include "base/hw/led.h"
#include "base/runtime/os_timer.h"
#include "base/hw/sundry.h"
#include "base/bus/unit_sr.h"
#include "net/registry/device_register.h"
#include "io_files.h"
#include "stack_on_bus.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace bus_test;

// The link-state broadcasts and the outside caller's clearing since the
// last look, in order.
std::vector<std::string> take_calls()
{
    std::lock_guard<std::mutex> g(calls_lock);
    std::vector<std::string> out;
    for (auto& c : calls)
        if (c.rfind("SendCmd_LinkState_Broadcast", 0) == 0 || c.rfind("linphone_becalled", 0) == 0)
            out.push_back(c);
    calls.clear();
    return out;
}

// The LED requests posted to the sundry task (its queue without its thread)
// since the last look.
std::vector<int> take_leds()
{
    std::vector<int> out;
    uint8_t* m = nullptr;
    int n;
    while ((n = pop_vdp_common_queue(&vdp_sundry_mesg_queue, &m, 1)) > 0) {
        if (n > SUNDRY_MSG_HEAD_LEN && m[2] == SUNDRY_MSG_LED) out.push_back(m[SUNDRY_MSG_HEAD_LEN]);
        purge_vdp_common_queue(&vdp_sundry_mesg_queue);
    }
    return out;
}

// The link state the master multicasts (0x9108), in the form of the call.
int link_state_sent(uint32_t, uint16_t command, const uint8_t* p, int length)
{
    if (command != DEVREG_CMD_LINK_STATE || length != DEVREG_LINK_STATE_SIZE) return 0;
    char text[80];
    snprintf(text, sizeof text, "SendCmd_LinkState_Broadcast %d,0x%02X,%d,%d,%d", p[0], p[1] | p[2] << 8, p[3], p[4],
             p[5]);
    std::lock_guard<std::mutex> g(calls_lock);
    calls.push_back(text);
    return 0;
}

// The parameters loaded in this process (reads from the test's thread are
// served here), with the unit's master/slave setting.
struct Router : ::testing::Test {
    ut::Temp_Root root;
    void load(const char* role)
    {
        io_test::install_default(root);
        root.write(IO_DATA_TABLE_FILE, io_test::with_value(io_test::default_text(), ID_164_MASTER_SLAVE_SET, role));
        ASSERT_EQ(load_io_data_table(), 0);
    }
    void SetUp() override
    {
        hook_set_quiet(true);
        hook_set_observer(record);
        devreg_set_send(link_state_sent);
        init_vdp_common_queue(&vdp_sundry_mesg_queue, SUNDRY_MSG_QUEUE_SIZE, nullptr, &task_sundry);
        load("0x00");
        qel_ObjectInit_SR();
        take_calls();
        take_leds();
    }
    void TearDown() override
    {
        hook_set_observer(nullptr);
        devreg_set_send(nullptr);
    }
    // Seconds of the 25 ms timer ticks, driven here.
    static void run_ticks(int n)
    {
        for (int i = 0; i < n; i++) signal_func();
    }
};

TEST_F(Router, RequestsFollowThePriorityOfTheRouteThatHoldsTheBus)
{
    struct Case {
        int holder;     // routing type holding the bus, -1 free
        int call_type;
        int result;
    };
    const Case cases[] = {
        {-1, 1, 0},   {-1, 14, 0},
        {5, 1, 2},    {5, 10, 2},   {5, 99, 2},                  // a door call (priority 3) holds it
        {1, 10, 1},   {1, 1, 1},    {1, 14, 2},   {1, 11, 2},    // routing type 1 (priority 1)
        {2, 1, 1},    {2, 12, 2},   {2, 13, 2},
        {0, 14, 1},   // a route command without a routing type of its own (81)
    };
    for (const auto& c : cases) {
        if (c.holder < 0) SR_ClearState_DeLocate();
        else SR_SetState_Locate(c.holder, 0x34);
        EXPECT_EQ(API_SR_Request(c.call_type), c.result) << "holder " << c.holder << ", call type " << c.call_type;
    }
    // Route commands from other units name the first routing type with that create command.
    const int commands[][2] = {{85, 5}, {91, 1}, {89, 2}, {87, 4}, {81, 0}, {86, 0}};
    for (const auto& c : commands) EXPECT_EQ(API_Take_SrType_FromComd(c[0]), c[1]) << c[0];
}

TEST_F(Router, TakingAndFreeingTellTheLedsAndOnAMasterItsSlaves)
{
    struct Case {
        const char* role;
        bool master;
    };
    for (const Case& c : {Case{"0x00", true}, Case{"0x02", false}, Case{"0x04", false}}) {
        load(c.role);
        take_calls();
        take_leds();
        SR_SetState_Locate(5, 0x34);
        SR_SetState_Talking();
        SR_State_Record s = SR_State();
        EXPECT_EQ(s.taken, 1);
        EXPECT_EQ(s.address, 0x34);
        EXPECT_EQ(s.type, 5);
        EXPECT_EQ(s.talking, 1);
        SR_ClearState_DeLocate();
        s = SR_State();
        EXPECT_EQ(s.taken, 0);
        EXPECT_EQ(s.talking, 0);
        // (Taking the bus also sends a waiting outside SIP caller away: none waits here.)
        std::vector<std::string> expected;
        if (c.master)
            expected = {"SendCmd_LinkState_Broadcast 1,0x34,5,0,0", "SendCmd_LinkState_Broadcast 0,0x34,5,0,0"};
        EXPECT_EQ(take_calls(), expected) << "role " << c.role;
        EXPECT_EQ(take_leds(), (std::vector<int>{LED_REQ_BUS_BUSY_ON, LED_REQ_BUS_BUSY_OFF})) << "role " << c.role;
    }
}

TEST_F(Router, ARouteNeverClosedIsFreed600SecondsAfterItWasTaken)
{
    constexpr int kSecond = OS_TICKS_PER_SECOND;
    SR_SetState_Locate(5, 0x34);
    run_ticks(599 * kSecond + kSecond - 1);
    EXPECT_EQ(SR_State().taken, 1);
    take_calls();
    EXPECT_EQ(take_leds(), std::vector<int>{LED_REQ_BUS_BUSY_ON});
    run_ticks(1);
    EXPECT_EQ(SR_State().taken, 0);
    EXPECT_EQ(take_calls(), std::vector<std::string>{"SendCmd_LinkState_Broadcast 0,0x34,5,0,0"});
    EXPECT_EQ(take_leds(), std::vector<int>{LED_REQ_BUS_BUSY_OFF});
    run_ticks(700 * kSecond);
    EXPECT_TRUE(take_calls().empty()) << "the timer stopped";
    EXPECT_TRUE(take_leds().empty());

    // Taken again meanwhile: the 600 s count from the last take.
    SR_SetState_Locate(1, 0x88);
    run_ticks(300 * kSecond);
    SR_SetState_Locate(2, 0x90);
    run_ticks(599 * kSecond);
    EXPECT_EQ(SR_State().taken, 1);
    EXPECT_EQ(SR_State().address, 0x90);
    run_ticks(kSecond);
    EXPECT_EQ(SR_State().taken, 0);

    // Freed before: nothing more happens.
    SR_SetState_Locate(5, 0x35);
    run_ticks(100 * kSecond);
    SR_ClearState_DeLocate();
    take_calls();
    take_leds();
    run_ticks(600 * kSecond);
    EXPECT_TRUE(take_calls().empty());
    EXPECT_TRUE(take_leds().empty());
}

// The routes this unit creates, broadcast on the simulated bus. The
// parameter server runs: the requester task reads the role through it.
struct Router_On_Bus : Stack_On_Bus {
    void SetUp() override
    {
        Stack_On_Bus::SetUp();
        if (HasFatalFailure()) return;
        io_test::install_default(root);
        ASSERT_TRUE(io_test::start_io_server());
        qel_ObjectInit_SR();
    }
    // The unit's broadcasts of a command: both copies, to every unit.
    int broadcasts(int cmd)
    {
        const std::string frames = ctl.cmd("bus-frames unit " + std::to_string(cmd));
        const std::string line = "old 0x84(unit) > 0x38(all) cmd " + std::to_string(cmd);
        int n = 0;
        for (size_t at = frames.find(line); at != std::string::npos; at = frames.find(line, at + 1)) n++;
        return n;
    }
    // Both copies seen (the stack's event may come late on a loaded host).
    bool wait_broadcasts(int cmd)
    {
        return ut::wait_until([&] { return broadcasts(cmd) == 2; }, 20s);
    }
};

TEST_F(Router_On_Bus, CreateAndCloseBroadcastTheCommandsOfTheRoutingType)
{
    struct Case {
        int call_type;
        int type;
        int create;
        int close;
    };
    const Case cases[] = {{1, 5, 85, 86}, {9, 5, 85, 86}, {10, 2, 89, 90}, {11, 4, 87, 88},
                          {12, 3, 87, 88}, {13, 2, 89, 90}, {14, 1, 91, 92}};
    for (const auto& c : cases) {
        cmd_ok("bus-clear");
        EXPECT_EQ(requester.run([&] { return SR_Routing_Create(c.call_type); }), 0);
        EXPECT_TRUE(wait_broadcasts(c.create)) << c.call_type;
        SR_State_Record s = SR_State();
        EXPECT_EQ(s.taken, 1);
        EXPECT_EQ(s.address, 0x84);
        EXPECT_EQ(s.type, c.type);
        EXPECT_EQ(SR_Routing().holder, 1);
        EXPECT_EQ(SR_Routing().type, c.type);
        EXPECT_EQ(requester.run([&] { return SR_Routing_Close(c.call_type); }), 0);
        EXPECT_TRUE(wait_broadcasts(c.close)) << c.call_type;
        EXPECT_EQ(SR_State().taken, 0);
        EXPECT_EQ(SR_Routing().holder, 0);
    }

    // Talking, then taken away.
    cmd_ok("bus-clear");
    EXPECT_EQ(requester.run([] { return SR_Routing_Create(1) + SR_Routing_Talking(); }), 0);
    EXPECT_TRUE(wait_broadcasts(SR_CMD_TALKING));
    EXPECT_EQ(SR_State().talking, 1);
    EXPECT_EQ(requester.run([] { return SR_Routing_Deprived(); }), 0);
    EXPECT_TRUE(wait_broadcasts(SR_CMD_DEPRIVED));
    EXPECT_EQ(SR_State().taken, 0);
    EXPECT_EQ(SR_State().talking, 0);

    // A call type without a route sends nothing and changes nothing.
    cmd_ok("bus-clear");
    EXPECT_EQ(requester.run([] { return SR_Routing_Create(0); }), -1);
    EXPECT_EQ(requester.run([] { return SR_Routing_Close(15); }), -1);
    settle_output();
    EXPECT_EQ(bus_count("unit"), 1) << "only the marker";
    EXPECT_EQ(SR_State().taken, 0);

    // The route is recorded whatever became of its broadcast.
    cmd_ok("bus-result off");
    EXPECT_EQ(requester.run([] { return SR_Routing_Create(10); }), 0);
    EXPECT_EQ(SR_State().taken, 1);
    EXPECT_EQ(SR_State().type, 2);
}

}  // namespace
