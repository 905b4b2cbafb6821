// Door calls forked over IP: a master with the door stations on its bus and
// IP slaves registered with it, each a real indoor_app on a simulated board
// of its own in a network namespace (unit i at 198.18.0.i); the master's sip
// part plays a registered phone, udp_peer plays strangers. Unit time runs 10
// times faster (the 40 s ring limit passes in 4 s), and 3 times in the tests
// that talk: the 90 s talk limit must not end a call before its hang-up on a
// slow host (9 s at 10 times, under ThreadSanitizer beside other tests).
#include "tests/call/ip_units.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <memory>

namespace {

using namespace std::chrono_literals;

using fork_units::kSerial;
constexpr int kExtRinger = 34;

const std::string kRinging = "[post] API_add_Inform_to_VideoMenu_queue 28";
const std::string kEnded = "[post] API_add_Inform_to_VideoMenu_queue 29";

using ip_units::Unit;

class Fork : public ::testing::Test {
protected:
    // Unit 1 the master, then the IP slaves, registered and adopted; peers after them.
    void bring_up(int slaves, int peers = 0, const char* scale = "10")
    {
        net = std::make_unique<ut::Netns_Group>(1 + slaves + peers);
        ASSERT_TRUE(net->ok()) << net->error();
        for (int i = 0; i <= slaves; i++) {
            unit.push_back(std::make_unique<Unit>());
            unit.back()->n = i + 1;
            unit.back()->role = i == 0 ? 0 : 4;
            ip_units::prepare(*net, *unit.back(), scale);
            ip_units::start(*net, *unit.back());
        }
        for (int i = 1; i <= slaves; i++) {
            master().cmd(std::string("reg-add-slave ") + kSerial[i + 1] + " " + std::to_string(i + 1) +
                         " 198.18.0." + std::to_string(i + 1));
            ASSERT_GE(unit[i]->app->wait_line(std::string("registration: master ") + kSerial[1] +
                                                  " (198.18.0.1) adopted",
                                              20s),
                      0)
                << unit[i]->app->output();
        }
    }
    Unit& master() { return *unit[0]; }
    Unit& slave(int i = 1) { return *unit[static_cast<size_t>(i)]; }

    // Door station 1 calls the master's bus; both ring. Returns the slaves' marks.
    std::vector<size_t> door_call()
    {
        std::vector<size_t> marks;
        for (auto& u : unit) marks.push_back(u->mark());
        master().cmd("bus-call door1");
        for (size_t i = 0; i < unit.size(); i++) {
            EXPECT_TRUE(unit[i]->says(kRinging, marks[i])) << i << unit[i]->app->output();
        }
        return marks;
    }

    std::unique_ptr<ut::Netns_Group> net;
    std::vector<std::unique_ptr<Unit>> unit;
};

std::string upper(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(toupper(c)); });
    return s;
}

TEST_F(Fork, DoorCallAnsweredUnlockedAndHungUpOnTheSlave)
{
    UT_REQUIRE_NETNS();
    bring_up(1, 1, "3");
    Unit& m = master();
    Unit& s = slave();

    // Both ring; the slave as a call forwarded by its master (type 2), with
    // its external ringer and the link record a peer can ask for.
    auto marks = door_call();
    EXPECT_TRUE(s.says("ip call link: status 2", marks[1]));
    EXPECT_TRUE(ut::wait_until([&] { return s.cmd("history " + std::to_string(kExtRinger)).find(" 1\n") !=
                                             std::string::npos; },
                               20s));
    ut::Child peer(net->exec_argv(3, {ut::build_path("tools/udp_peer/udp_peer"), "--iface", "wlan0"}));
    ASSERT_GE(peer.wait_line("ready port=25000", 10s), 0) << peer.output();
    peer.write_stdin("req 198.18.0.2 0x1001 00\n");
    const int rsp = peer.wait_line("rsp id=1 cmd=0x1081 len=", 20s);
    ASSERT_GE(rsp, 0) << peer.output();
    // Status 2, then the caller: the master (node 1, 198.18.0.1), door station 1.
    EXPECT_NE(upper(peer.lines()[static_cast<size_t>(rsp)]).find("DATA=020100C61200010A00"), std::string::npos)
        << peer.lines()[static_cast<size_t>(rsp)];

    // Answered on the slave: 128 from the master to the door station, the
    // master's page closes, talk between the two units on port 25003.
    size_t ms = m.mark(), ss = s.mark();
    s.cmd("call-answer");
    EXPECT_TRUE(m.wait_bus("unit 128", 1));
    EXPECT_TRUE(m.says(kEnded, ms));
    EXPECT_TRUE(m.says("talk audio: on with 198.18.0.2, local port 25003, remote port 25003", ms));
    EXPECT_TRUE(s.says("talk audio: on with 198.18.0.1, local port 25003, remote port 25003", ss));
    EXPECT_TRUE(s.says("[post] API_add_Inform_to_VideoMenu_queue 30", ss));
    EXPECT_EQ(m.count("no acknowledge", ms), 0) << "the master's ACK reached the slave";

    // Unlock on the slave opens the door on the master's bus.
    s.cmd("call-unlock");
    EXPECT_TRUE(m.wait_bus("unit 129", 1));

    // Hang-up on the slave: BYE to the master, 130 to the door station.
    EXPECT_EQ(s.count(kEnded, ss), 0) << "the call ended before the hang-up";
    ms = m.mark();
    ss = s.mark();
    s.cmd("call-hang-up");
    EXPECT_TRUE(s.says(kEnded, ss));
    EXPECT_TRUE(m.wait_bus("unit 130", 1));
    EXPECT_TRUE(m.says("api_talk_turn_off", ms));
    EXPECT_TRUE(s.says("ip call link: status 0", ss));
}

TEST_F(Fork, EveryOtherEndOfAForkedCallEndsBothUnits)
{
    UT_REQUIRE_NETNS();
    bring_up(1);
    Unit& m = master();
    Unit& s = slave();

    // The door station hangs up while both ring.
    auto marks = door_call();
    m.cmd("bus-hang-up door1");
    EXPECT_TRUE(m.says(kEnded, marks[0]));
    EXPECT_TRUE(s.says(kEnded, marks[1]));

    // The master answers: the slave gets a BYE and stops ringing.
    marks = door_call();
    m.cmd("call-answer");
    EXPECT_TRUE(m.says("[post] API_add_Inform_to_VideoMenu_queue 30", marks[0]));
    EXPECT_TRUE(s.says(kEnded, marks[1]));
    EXPECT_TRUE(m.says("Send_ByeCmd_QelUnicast2 =================ip========", marks[0]));
    m.cmd("call-hang-up");
    EXPECT_TRUE(m.says(kEnded, marks[0]));
    EXPECT_TRUE(m.wait_bus("unit 130", 1));

    // Nobody answers: after the ring limit both end and store a missed call.
    marks = door_call();
    EXPECT_TRUE(m.says(kEnded, marks[0], 30s));
    EXPECT_TRUE(s.says(kEnded, marks[1], 30s));
    EXPECT_TRUE(m.says("call record: row ", marks[0]));
    EXPECT_TRUE(m.says("\"00,01,01,", marks[0]));
    EXPECT_TRUE(s.says("\"00,01,01,", marks[1]));
}

TEST_F(Fork, TwoSlavesAndAPhone)
{
    UT_REQUIRE_NETNS();
    bring_up(2, 0, "3");
    Unit& m = master();
    Unit& s2 = slave(1);
    Unit& s3 = slave(2);
    m.cmd("reg-add-phone 198.18.0.9");
    ASSERT_TRUE(m.says("page input: reg-add-phone 198.18.0.9: 0", 0)) << m.app->output();

    // Both slaves and the phone ring; the second slave answers: it gets the
    // ACK and talk, the other slave a BYE at once, the phone's call ends.
    auto marks = door_call();
    EXPECT_GE(m.sim->wait_line("unit -> sip call sip:198.18.0.9", 20s), 0) << m.sim->output();
    size_t sim_mark = m.sim->line_count();
    s2.cmd("call-answer");
    EXPECT_TRUE(s2.says("talk audio: on with 198.18.0.1, local port 25003, remote port 25003", marks[1]));
    EXPECT_TRUE(m.says("talk audio: on with 198.18.0.2, local port 25003, remote port 25003", marks[0]));
    EXPECT_TRUE(s3.says(kEnded, marks[2]));
    EXPECT_GE(m.sim->wait_line("unit -> sip terminate", 20s, sim_mark), 0) << m.sim->output();
    EXPECT_EQ(s2.count(kEnded, marks[1]), 0) << "the answering slave talks on";
    // Hung up: the master's own page closed at the answer, so its hang-up on the bus says the call ended.
    const size_t before_hang_up = s2.mark();
    s2.cmd("call-hang-up");
    EXPECT_TRUE(m.wait_bus("unit 130", 1));
    EXPECT_TRUE(s2.says(kEnded, before_hang_up));

    // The phone answers: both slaves get a BYE, the agent the answer a second later.
    marks = door_call();
    sim_mark = m.sim->line_count();
    m.cmd("sip-answer");
    EXPECT_TRUE(s2.says(kEnded, marks[1]));
    EXPECT_TRUE(s3.says(kEnded, marks[2]));
    EXPECT_GE(m.sim->wait_line("unit -> sip answer", 20s, sim_mark), 0) << m.sim->output();
}

TEST_F(Fork, StrangersCannotRingASlaveAsItsMaster)
{
    UT_REQUIRE_NETNS();
    bring_up(1, 1);
    Unit& s = slave();
    ut::Child peer(net->exec_argv(3, {ut::build_path("tools/udp_peer/udp_peer"), "--iface", "wlan0"}));
    ASSERT_GE(peer.wait_line("ready port=25000", 10s), 0) << peer.output();

    // A door call (class 10) and a bus intercom (class 0) from a host that is
    // not the adopted master: refused, nothing rings.
    size_t ss = s.mark();
    peer.write_stdin("send 198.18.0.2 0x1003 000a00001e00\n");
    EXPECT_TRUE(s.says("unicast invite (caller class 10) from 198.18.0.3 refused: not this unit's adopted master",
                       ss));
    peer.write_stdin("send 198.18.0.2 0x1003 000001001e00\n");
    EXPECT_TRUE(s.says("unicast invite (caller class 0) from 198.18.0.3 refused", ss));
    // Data short of a command's 6 bytes.
    peer.write_stdin("send 198.18.0.2 0x1003 000a00\n");
    EXPECT_TRUE(s.says("unicast call command 0x1003 from 198.18.0.3 with 3 data bytes (under 6) dropped", ss));
    EXPECT_EQ(s.count(kRinging, ss), 0);
}

}  // namespace
