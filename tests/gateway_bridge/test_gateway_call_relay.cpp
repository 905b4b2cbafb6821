// A call relayed between two gateways: each gateway_bridge in a network
// namespace of its own with eth0, its own root, name lists and simulated
// MCU; a stranger (udp_peer --bridge) in a third namespace on the same hub.
// What counts is what the MCUs receive (the simulators' decoded call lines)
// and what goes on the wire.
#include "netns.h"
#include "sim_expect.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <memory>
#include <string>

namespace {

using namespace std::chrono_literals;

constexpr auto kWait = 30s;
constexpr const char* kEeprom = "/mnt/nand1-2/eeprom.vdr";
constexpr const char* kData = "/mnt/nand1-1/data.dat";
constexpr const char* kIp = "/mnt/nand1-1/ip.dat";

struct Gateway {
    int n = 0;
    std::unique_ptr<ut::Temp_Root> root;
    std::unique_ptr<ut::Child> sim;
    std::unique_ptr<ut::Sim_Control> ctl;
    std::unique_ptr<ut::Child> gw;
    std::map<std::string, std::string> env;
};

// A call message as an MCU or a peer sends it, in mode 6.
std::string call_hex(uint8_t cmd, const std::string& target_ip, int target_dev, const std::string& source_ip,
                     int source_dev)
{
    std::vector<uint8_t> m(49, 0);
    m[0] = m[1] = 106;
    m[2] = cmd;
    m[4] = 1;
    m[5] = 6;
    auto put = [&](size_t at, const std::string& ip, int dev) {
        unsigned a, b, c, d;
        sscanf(ip.c_str(), "%u.%u.%u.%u", &a, &b, &c, &d);
        m[at] = static_cast<uint8_t>(a);
        m[at + 1] = static_cast<uint8_t>(b);
        m[at + 2] = static_cast<uint8_t>(c);
        m[at + 3] = static_cast<uint8_t>(d);
        m[at + 4] = static_cast<uint8_t>(dev);
        m[at + 5] = static_cast<uint8_t>(dev >> 8);
    };
    put(6, target_ip, target_dev);
    put(27, source_ip, source_dev);
    static const char* d = "0123456789abcdef";
    std::string s;
    for (uint8_t v : m) {
        s += d[v >> 4];
        s += d[v & 15];
    }
    return s;
}

struct Call_Relay : ::testing::Test {
    std::unique_ptr<ut::Netns_Group> net;
    Gateway g[3];  // 1 and 2 used
    std::unique_ptr<ut::Child> stranger;

    void SetUp() override
    {
        UT_REQUIRE_NETNS();
        net = std::make_unique<ut::Netns_Group>(units(), "gwc", "eth0,eth0,wlan0");
        ASSERT_TRUE(net->ok()) << net->error();
        for (int i = 1; i <= 2; i++) {
            Gateway& x = g[i];
            x.n = i;
            x.root = std::make_unique<ut::Temp_Root>();
            x.env = {{"UNIT_ROOT", x.root->dir()}, {"HOME", x.root->dir() + "/"}, {"UNIT_TIME_SCALE", "4"}};
            x.root->write(kEeprom, "0x808001=0x4446\n0x808016=" + net->address_text(i) + "\n");
            // Gateway 1 reaches "101" behind gateway 2 (device 5); gateway 2 reaches "201" behind gateway 1.
            x.root->write(kData, i == 1 ? "[Door1][101][8][2][5]\n" : "[Door2][201][9][2][7]\n");
            x.root->write(kIp, i == 1 ? "[8][198.18.0.2]\n" : "[9][198.18.0.1]\n");
            x.sim = ut::start_sim(*x.root, {"--gateway"}, x.env);
            ASSERT_NE(x.sim, nullptr);
            x.ctl = std::make_unique<ut::Sim_Control>(*x.root);
            ASSERT_TRUE(x.ctl->connect());
            start_gateway(x);
        }
        stranger = std::make_unique<ut::Child>(
            net->exec_argv(3, {ut::build_path("tools/udp_peer/udp_peer"), "--bridge", "--stay"}));
        ASSERT_GE(stranger->wait_line("ready port=25050", kWait), 0) << stranger->output();
        for (int i = 1; i <= 2; i++)
            ASSERT_GE(g[i].gw->wait_line("wait_cmdin_data_task_thread starting", kWait), 0) << g[i].gw->output();
    }
    virtual int units() { return 3; }
    void start_gateway(Gateway& x)
    {
        x.gw = std::make_unique<ut::Child>(net->exec_argv(x.n, {ut::build_path("gateway_bridge/gateway_bridge")}),
                                           x.env);
        ASSERT_GE(x.gw->wait_line("vdp_call_survey_task starting", kWait), 0) << x.gw->output();
    }
    void mcu(int i, const std::string& command) { ut::sim_ok(*g[i].ctl, command); }
    // The MCU of gateway i got a call message whose decoded line holds text
    // (after the from-th line of its simulator): its line index.
    int mcu_got(int i, const std::string& text, size_t from = 0)
    {
        int at = g[i].sim->wait_line("gateway -> mcu " + text, kWait, from);
        EXPECT_GE(at, 0) << "gateway " << i << "'s MCU never got: " << text << "\n" << g[i].sim->output();
        return at;
    }
    bool gw_said(int i, const std::string& text, size_t from = 0)
    {
        bool ok = g[i].gw->wait_line(text, kWait, from) >= 0;
        EXPECT_TRUE(ok) << "gateway " << i << " never said: " << text << "\n" << g[i].gw->output();
        return ok;
    }
    size_t count(ut::Child& c, const std::string& text)
    {
        size_t n = 0;
        for (auto& l : c.lines())
            if (l.find(text) != std::string::npos) n++;
        return n;
    }
    // Gateway 1's MCU calls "101" and gateway 2's MCU gets the invite.
    void call_101()
    {
        mcu(1, "gw-invite 101");
        mcu_got(2, "invite (cmd 1) to 106 from 106 flag 0 type 1 mode 6 target 198.18.0.2:5 source 198.18.0.1:0");
        gw_said(1, "caller send udp cmd! to 198.18.0.2 device 5");
        gw_said(2, "becalled send uart invite cmd from 198.18.0.1");
    }
};

// An indoor unit on the same hub, for the test that shows the two kinds of
// traffic beside each other.
struct Call_Relay_With_Indoor_Unit : Call_Relay {
    std::unique_ptr<ut::Temp_Root> unit_root;
    std::unique_ptr<ut::Child> unit_sim;
    std::unique_ptr<ut::Child> unit;
    int units() override { return 4; }
    void SetUp() override
    {
        Call_Relay::SetUp();
        if (HasFatalFailure() || IsSkipped()) return;
        unit_root = std::make_unique<ut::Temp_Root>();
        ut::Child prepare(
            {"/bin/sh", ut::source_path("scripts/prepare-root.sh"), unit_root->dir(), ut::build_path("")});
        ASSERT_EQ(prepare.wait_exit(20s), 0) << prepare.output();
        std::map<std::string, std::string> env = {{"UNIT_ROOT", unit_root->dir()}, {"UNIT_TIME_SCALE", "4"}};
        unit_sim = ut::start_sim(*unit_root, {}, env);
        ASSERT_NE(unit_sim, nullptr);
        unit = std::make_unique<ut::Child>(net->exec_argv(4, {ut::build_path("base/indoor_app")}), env);
    }
};

TEST_F(Call_Relay_With_Indoor_Unit, ACallByNameIsRelayedBothWaysAndEndsOnBothSides)
{
    call_101();

    // Ring and talk from either MCU reach the other one, target and source
    // as the answering MCU set them.
    const struct {
        int from;
        const char* command;
        const char* arrives;
    } relays[] = {
        {2, "ring", "ring (cmd 2) to 106 from 106 flag 0 type 1 mode 6 target 198.18.0.1:0 source 198.18.0.2:5"},
        {1, "ring", "ring (cmd 2) to 106 from 106 flag 0 type 1 mode 6 target 198.18.0.2:5 source 198.18.0.1:0"},
        {2, "talk", "talk (cmd 4) to 106 from 106 flag 0 type 1 mode 6 target 198.18.0.1:0 source 198.18.0.2:5"},
        {1, "talk", "talk (cmd 4) to 106 from 106 flag 0 type 1 mode 6 target 198.18.0.2:5 source 198.18.0.1:0"},
    };
    for (const auto& r : relays) {
        SCOPED_TRACE(std::to_string(r.from) + " " + r.command);
        const int to = 3 - r.from;
        const size_t before = g[to].sim->line_count();
        mcu(r.from, std::string("gw-call ") + r.command);
        mcu_got(to, r.arrives, before);
    }
    EXPECT_GE(count(*g[1].gw, "caller uart recv talk cmd"), 1u);
    EXPECT_GE(count(*g[2].gw, "becalled uart recv ring cmd"), 1u);

    // A second invite during the call: busy, to the own MCU, swapped.
    mcu(1, "gw-invite 101");
    mcu_got(1, "notify (cmd 11) to 106 from 106 flag 0 type 1 mode 0 target \"\" source \"101\" result 1");

    // Any other command goes unchanged to the address at 6..9.
    mcu(1, "gw-call 7");
    mcu_got(2, "command (cmd 7) to 106 from 106 flag 0 type 1 mode 6 target 198.18.0.2:5 source 198.18.0.1:0");
    gw_said(2, "vdp receieved then send to uart = 7");

    // A ring from a stranger claiming to be gateway 2, and short messages
    // from a peer and from the MCU, are dropped.
    const size_t rings = count(*g[1].sim, "gateway -> mcu ring");
    stranger->write_stdin("send 198.18.0.1 " + call_hex(2, "198.18.0.1", 0, "198.18.0.2", 5) + "\n");
    gw_said(1, "ring from 198.18.0.3 dropped: the call's peer is 198.18.0.2");
    stranger->write_stdin("send 198.18.0.1 6a6a0200\n");
    gw_said(1, "peer message of 4 bytes (a call message has 49): dropped");
    mcu(1, "gw-send 6a 6a 02 00");
    gw_said(1, "MCU message of 5 bytes (a call message has 49): dropped");  // with its sum
    EXPECT_EQ(count(*g[1].sim, "gateway -> mcu ring"), rings);

    // Gateway 2's MCU closes: both calls end.
    size_t before = g[1].sim->line_count();
    mcu(2, "gw-call close");
    mcu_got(1, "close (cmd 6) to 106 from 106 flag 0 type 1 mode 6 target 198.18.0.1:0 source 198.18.0.2:5", before);
    gw_said(2, "udp send close cmd!");
    gw_said(1, "caller udp recv close cmd");
    // Now idle: a close from gateway 1's MCU is not sent.
    mcu(1, "gw-call close");
    gw_said(1, "no call: close not sent");
    // A ring from gateway 2 now belongs to no call.
    mcu(2, "gw-call ring");
    gw_said(1, "ring from 198.18.0.2 dropped: no call");

    // An unknown name: notify result 2.
    mcu(1, "gw-invite 999");
    mcu_got(1, "notify (cmd 11) to 106 from 106 flag 0 type 1 mode 0 target \"\" source \"999\" result 2");
    EXPECT_EQ(count(*g[2].sim, "gateway -> mcu close"), 0u) << "gateway 2 got nothing of the idle close";
    EXPECT_EQ(count(*g[2].sim, "gateway -> mcu invite"), 1u);
    EXPECT_TRUE(unit->running()) << unit->output();
}

TEST_F(Call_Relay, DeviceChecksGiveTheirResults)
{
    // Not mode 6: bad parameters, at once.
    mcu(1, "gw-check 101");
    mcu_got(1, "device-check-reply (cmd 228) to 106 from 106 flag 0 type 1 mode 0 target \"101\" source \"\" result 3");

    // An address where nothing answers the link check: two tries, then 1.
    const auto t0 = std::chrono::steady_clock::now();
    mcu(1, "gw-check 198.18.0.3:4 9");
    mcu_got(1, "device-check-reply (cmd 228) to 106 from 106 flag 0 type 9 mode 6 target 198.18.0.3:4");
    const auto waited = std::chrono::steady_clock::now() - t0;
    EXPECT_GE(count(*g[1].sim, "result 1"), 1u) << g[1].sim->output();
    EXPECT_EQ(count(*stranger, "rx-bridge from=198.18.0.1 port="), 2u) << stranger->output();
    // The link check: to task 100 from 106, the checked address, the own one.
    EXPECT_GE(stranger->wait_line("payload=646a6400c6120003c6120001", 0ms), 0) << stranger->output();
    // Two waits of 4 s of unit time (1 s each at scale 4).
    EXPECT_GE(waited, 1800ms);

    // Gateway 2, whose MCU answers the device check: linked (0). That takes
    // gateway 2's network-management task.
    if (g[2].gw->wait_line("[hook] init_vdp_net_manage_task", 0ms) >= 0)
        GTEST_SKIP() << "gateway 2 has no network-management task to answer the link check";
    mcu(1, "gw-check 198.18.0.2:5");
    mcu_got(2, "device-check (cmd 100)");
    mcu_got(1, "device-check-reply (cmd 228) to 106 from 106 flag 0 type 1 mode 6 target 198.18.0.2:5 source "
               "0.0.0.0:0 result 0");
}

TEST_F(Call_Relay, ARingThatComesDuringADeviceCheckReachesTheMcuAfterIt)
{
    call_101();
    mcu(2, "gw-call ring");
    mcu_got(1, "ring (cmd 2)");
    // Gateway 1's task 106 waits for a link check nobody answers (2 x 4 s)...
    const size_t from = g[1].gw->line_count();
    const size_t sim_from = g[1].sim->line_count();
    mcu(1, "gw-check 198.18.0.3:4");
    ASSERT_TRUE(gw_said(1, "caller request remote device check start", from));
    // ... and meanwhile gateway 2's MCU rings again.
    mcu(2, "gw-call ring");
    ASSERT_TRUE(gw_said(1, "dispatch [106] udp data", from));
    const int check = mcu_got(1, "device-check-reply (cmd 228)", sim_from);
    const int ring = mcu_got(1, "ring (cmd 2)", sim_from);
    EXPECT_GT(ring, check) << "the ring is handled once the check is over\n" << g[1].sim->output();
    // The ring reached task 106's ring while the check waited.
    const int arrived = g[1].gw->wait_line("dispatch [106] udp data", 0ms, from);
    // (The gateway's own line may be read after the MCU's reply it precedes.)
    const int answered = g[1].gw->wait_line("reply to caller device check result: 1", 20s, from);
    EXPECT_LT(arrived, answered);
}

TEST_F(Call_Relay, AfterARestartTheListsAndParametersStandAndANewCallGoesThrough)
{
    call_101();
    mcu(2, "gw-call ring");
    mcu_got(1, "ring (cmd 2)");
    // Gateway 1's MCU closes this time: both calls end.
    mcu(1, "gw-call close");
    mcu_got(2, "close (cmd 6) to 106 from 106 flag 0 type 1 mode 6 target 198.18.0.2:5 source 198.18.0.1:0");
    gw_said(2, "becalled udp recv close cmd");
    mcu(2, "gw-call close");
    gw_said(2, "no call: close not sent");

    std::string files[3][3];
    for (int i = 1; i <= 2; i++) {
        files[i][0] = g[i].root->read(kEeprom);
        files[i][1] = g[i].root->read(kData);
        files[i][2] = g[i].root->read(kIp);
        g[i].gw->signal(SIGKILL);
        g[i].gw->wait_exit(kWait);
    }
    for (int i = 1; i <= 2; i++) {
        const size_t from = g[i].sim->line_count();
        start_gateway(g[i]);
        ASSERT_GE(g[i].gw->wait_line("wait_cmdin_data_task_thread starting", kWait), 0);
        // The gateway reads its MCU's messages once it has told the MCU it
        // started and acknowledged the answer: an invite before that is lost.
        const int answer = g[i].sim->wait_line("mcu -> gateway reset notice answer", kWait, from);
        ASSERT_GE(answer, 0) << g[i].sim->output();
        ASSERT_GE(g[i].sim->wait_line("gateway -> ack", kWait, static_cast<size_t>(answer) + 1), 0);
        EXPECT_EQ(g[i].root->read(kEeprom), files[i][0]);
        EXPECT_EQ(g[i].root->read(kData), files[i][1]);
        EXPECT_EQ(g[i].root->read(kIp), files[i][2]);
    }
    // This time gateway 2 calls "201", behind gateway 1.
    const size_t before = g[1].sim->line_count();
    mcu(2, "gw-invite 201 3");
    mcu_got(1, "invite (cmd 1) to 106 from 106 flag 0 type 3 mode 6 target 198.18.0.1:7 source 198.18.0.2:0", before);
    mcu(1, "gw-call ring");
    mcu_got(2, "ring (cmd 2) to 106 from 106 flag 0 type 3 mode 6 target 198.18.0.2:0 source 198.18.0.1:7");
}

}  // namespace
