// Intercom and inner calls over IP: a master with indoor2 (room 2) on its
// bus and an IP slave registered with it, each a real indoor_app on a
// simulated board of its own in a network namespace (unit i at 198.18.0.i);
// udp_peer plays another IP unit. Unit time runs 5 times faster (the 5 s
// invite limit passes in a second).
#include "tests/call/ip_units.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using namespace std::chrono_literals;

using fork_units::kSerial;

const std::string kInform = "[post] API_add_Inform_to_VideoMenu_queue ";
const std::string kInformData = "[post] API_add_Inform_with_data_to_VideoMenu_queue ";

std::string talk_with(int n)
{
    return "talk audio: on with 198.18.0." + std::to_string(n) + ", local port 25003, remote port 25003";
}

using ip_units::Unit;

class Ip_Calls : public ::testing::Test {
protected:
    // Unit 1 the master, unit 2 its IP slave (registered and adopted), unit 3 free for a peer.
    void SetUp() override
    {
        UT_REQUIRE_NETNS();
        net = std::make_unique<ut::Netns_Group>(3);
        ASSERT_TRUE(net->ok()) << net->error();
        for (int n = 1; n <= 2; n++) {
            auto u = std::make_unique<Unit>();
            u->n = n;
            u->role = n == 1 ? 0 : 4;
            ASSERT_NO_FATAL_FAILURE(ip_units::prepare(*net, *u, "5"));
            ASSERT_NO_FATAL_FAILURE(ip_units::start(*net, *u));
            unit.push_back(std::move(u));
        }
        master().cmd(std::string("reg-add-slave ") + kSerial[2] + " 2 198.18.0.2");
        ASSERT_GE(slave().app->wait_line(std::string("registration: master ") + kSerial[1] + " (198.18.0.1) adopted",
                                         20s),
                  0)
            << slave().app->output();
    }
    Unit& master() { return *unit[0]; }
    Unit& slave() { return *unit[1]; }

    std::unique_ptr<ut::Netns_Group> net;
    std::vector<std::unique_ptr<Unit>> unit;
};

TEST_F(Ip_Calls, BusIntercomToTheMasterForksToItsSlave)
{
    Unit& m = master();
    Unit& s = slave();
    // Room 2 calls the master: both ring, the slave as an intercom call
    // forwarded over IP (call type 4).
    size_t ms = m.mark(), ss = s.mark();
    m.cmd("bus-call indoor2");
    ASSERT_TRUE(m.says(kInform + "49", ms)) << m.app->output();
    ASSERT_TRUE(s.says(kInform + "49", ss)) << s.app->output();
    EXPECT_TRUE(s.says("ip call link: status 2", ss));

    // The slave answers: 153 on the master's bus, talk between the units.
    s.cmd("call-answer");
    EXPECT_TRUE(m.wait_bus("unit 153", 1));
    EXPECT_TRUE(s.says(talk_with(1), ss));
    EXPECT_TRUE(m.says(talk_with(2), ms));
    EXPECT_TRUE(s.says(kInform + "47", ss));
    EXPECT_TRUE(m.says(kInform + "50", ms)) << "the master's page closes";

    // Room 2 hangs up: both end.
    ms = m.mark();
    ss = s.mark();
    m.cmd("bus-hang-up indoor2");
    EXPECT_TRUE(s.says(kInform + "50", ss)) << s.app->output();
    EXPECT_TRUE(s.says("ip call link: status 0", ss));

    // Again, answered on the master: the slave gets a BYE and stops ringing.
    ms = m.mark();
    ss = s.mark();
    m.cmd("bus-call indoor2");
    ASSERT_TRUE(s.says(kInform + "49", ss));
    m.cmd("call-answer");
    EXPECT_TRUE(m.wait_bus("unit 153", 2));
    EXPECT_TRUE(m.says(kInform + "47", ms));
    EXPECT_TRUE(s.says(kInform + "50", ss)) << s.app->output();
    m.cmd("call-hang-up");
    EXPECT_TRUE(m.says(kInform + "50", ms));
}

TEST_F(Ip_Calls, SlaveCallsARoomThroughItsMaster)
{
    Unit& m = master();
    Unit& s = slave();
    // Room 2 is slow to ring: the slave's ringback waits for it.
    m.cmd("bus-react indoor2 152 none");
    size_t ms = m.mark(), ss = s.mark();
    s.cmd("call-intercom 2");
    EXPECT_TRUE(s.says("page input: call-intercom 2: call type 7", ss));
    ASSERT_TRUE(m.wait_bus("unit 152", 1)) << m.app->output();
    EXPECT_NE(m.cmd("bus-frames unit 152").find("> 0x88(indoor2) cmd 152"), std::string::npos);
    EXPECT_TRUE(s.says(kInform + "43", ss));
    EXPECT_EQ(s.app->wait_line(kInform + "45", 0ms, ss), -1) << "no ringback before the room rings";
    m.cmd("bus-ring-back indoor2");
    EXPECT_TRUE(s.says(kInform + "45", ss)) << s.app->output();

    // Room 2 answers: TALK to the slave and talk between the units.
    m.cmd("bus-answer-call indoor2");
    EXPECT_TRUE(s.says(kInform + "47", ss)) << s.app->output();
    EXPECT_TRUE(s.says(talk_with(1), ss));
    EXPECT_TRUE(m.says(talk_with(2), ms));
    // The slave hangs up: the master frees the intercom route (90) and hangs
    // up on room 2 (154).
    s.cmd("call-hang-up");
    EXPECT_TRUE(m.wait_bus("unit 90", 1));
    EXPECT_TRUE(m.wait_bus("unit 154", 1)) << m.app->output();
    EXPECT_TRUE(s.says(kInform + "48", ss));

    // Room 2 silent: inform 60 with 3 while the master is online ... (an
    // attempt while the slave still sees the master's route held is refused
    // at once with 0: the next one is placed). The master's bus leg frees
    // the route it never took when the room stays silent; that release
    // must not end the slave's call unfailed.
    auto fails_with = [&s](const std::string& value) {
        for (int i = 0; i < 10; i++) {
            const size_t at = s.mark();
            s.cmd("call-intercom 2");
            const int line = s.app->wait_line(kInformData + "60 len=4 data=", 20s, at);
            if (line < 0) return false;
            if (s.app->lines()[static_cast<size_t>(line)].find(value) != std::string::npos) return true;
        }
        return false;
    };
    EXPECT_TRUE(fails_with("data=03 00 00 00")) << s.app->output();

    // ... and 1 once it is offline.
    ss = s.mark();
    m.app.reset();
    ASSERT_TRUE(s.says("registration: master at 198.18.0.1 silent for", ss, 60s)) << s.app->output();
    EXPECT_TRUE(fails_with("data=01 00 00 00")) << s.app->output();
}

TEST_F(Ip_Calls, CallsBetweenIpUnits)
{
    Unit& m = master();
    Unit& s = slave();
    // The slave calls the master as an IP unit (class 30): an inner call
    // relayed to the bus there (call type 9, 144 to its room), answered on
    // the master: talk both ways.
    size_t ms = m.mark(), ss = s.mark();
    s.cmd("call-ip 198.18.0.1");
    EXPECT_TRUE(s.says("page input: call-ip 198.18.0.1: call type 7", ss));
    ASSERT_TRUE(m.says(kInform + "57", ms)) << m.app->output();
    EXPECT_TRUE(m.wait_bus("unit 144", 1));
    EXPECT_TRUE(s.says(kInform + "45", ss)) << s.app->output();
    m.cmd("call-answer");
    EXPECT_TRUE(m.says(kInform + "55", ms));
    EXPECT_TRUE(s.says(kInform + "47", ss)) << s.app->output();
    EXPECT_TRUE(s.says(talk_with(1), ss));
    s.cmd("call-hang-up");
    EXPECT_TRUE(m.says(kInform + "56", ms)) << m.app->output();

    // The other way: the slave rings (no bus there) and answers.
    ms = m.mark();
    ss = s.mark();
    m.cmd("call-ip 198.18.0.2");
    ASSERT_TRUE(s.says(kInform + "57", ss)) << s.app->output();
    s.cmd("call-answer");
    EXPECT_TRUE(m.says(kInform + "47", ms)) << m.app->output();
    EXPECT_TRUE(m.says(talk_with(2), ms));
    // A bus route taken and freed on the master's bus (as the last call's
    // release, broadcast late, would arrive) says nothing about a call
    // between the two IP units: the slave keeps it.
    m.cmd("bus-route indoor2 hold");
    EXPECT_TRUE(s.says("registration: link state from 198.18.0.1: bus route taken", ss));
    m.cmd("bus-route indoor2 free");
    EXPECT_TRUE(s.says("registration: link state from 198.18.0.1: bus route released", ss));
    EXPECT_EQ(s.app->wait_line(kInform + "56", 3s, ss), -1) << s.app->output();
    m.cmd("call-hang-up");
    EXPECT_TRUE(s.says(kInform + "56", ss)) << s.app->output();

    // An inner call from another IP unit of the room (class 1): call type 11.
    ut::Child peer(net->exec_argv(3, {ut::build_path("tools/udp_peer/udp_peer"), "--iface", "wlan0"}));
    ASSERT_GE(peer.wait_line("ready port=25000", 10s), 0) << peer.output();
    ss = s.mark();
    peer.write_stdin("send 198.18.0.2 0x1003 000101001e00\n");
    EXPECT_TRUE(s.says(kInform + "57", ss)) << s.app->output();
    EXPECT_TRUE(s.says(kInformData + "54 len=10 data=09 49 6E 6E 65 72 43 61 6C 6C", ss));
}

}  // namespace
