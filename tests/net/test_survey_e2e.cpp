// indoor_app on the simulated board, in a network namespace of its own
// (unit 1, 198.18.0.1), with the test peer tools/udp_peer as unit 2: a door
// station's call from the bus and commands from the peer on the G9 channel
// reach the modules they are for, through the control task's dispatch.
#include "netns.h"
#include "test_support.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

TEST(SurveyEndToEnd, BusCallAndG9CommandsReachTheirReceivers)
{
    UT_REQUIRE_NETNS();
    ut::Netns_Group net(2);
    ASSERT_TRUE(net.ok()) << net.error();
    ut::Temp_Root root;
    std::map<std::string, std::string> env = {{"UNIT_ROOT", root.dir()}, {"UNIT_TIME_SCALE", "20"}};
    auto sim = ut::start_sim(root, {}, env);
    ASSERT_NE(sim, nullptr);
    ut::Sim_Control ctl(root);
    ASSERT_TRUE(ctl.connect());
    ut::Child unit(net.exec_argv(1, {ut::build_path("base/indoor_app")}), env);
    ASSERT_GE(sim->wait_line("unit -> bus stack start", 20s), 0) << unit.output();
    ASSERT_GE(unit.wait_line("camera list loaded", 20s), 0) << "the control task takes messages";

    // Door station 2 (bus address 53) calls: the call server rings a door
    // call from door station number 1 (the page gets its name).
    bool ok = false;
    ctl.cmd("bus-call door2", &ok);
    ASSERT_TRUE(ok);
    EXPECT_GE(unit.wait_line("[post] API_add_Inform_with_data_to_VideoMenu_queue 42 len=5 data=04 44 53 2D 32", 10s),
              0)
        << unit.output();

    ut::Child peer(net.exec_argv(2, {ut::build_path("tools/udp_peer/udp_peer")}), env);
    ASSERT_GE(peer.wait_line("ready port=25000", 10s), 0) << peer.output();

    // A reboot request for this unit's sub-address 1 from its own subnet:
    // the management module answers it (and the unit stays up).
    peer.write_stdin("send 198.18.0.1 0xE001 c6120001000100\n");
    EXPECT_GE(peer.wait_line("acked id=1", 10s), 0) << peer.output();
    EXPECT_GE(peer.wait_line("rx from=198.18.0.1 cmd=0xe081", 10s), 0) << peer.output();

    // A unicast invite: not the table's, the call analyser's, which hands
    // the call server an inner call from that unit (the server stops the SIP
    // test at every invite it takes).
    const size_t before = unit.line_count();
    peer.write_stdin("send 198.18.0.1 0x1003 001e01001e00\n");
    EXPECT_GE(peer.wait_line("acked id=2", 10s), 0) << peer.output();
    EXPECT_GE(unit.wait_line("[hook] stop_sip_autotest", 10s, before), 0) << unit.output();
}

}  // namespace
