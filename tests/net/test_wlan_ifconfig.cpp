// ifconfig on the Wi-Fi interface in a namespace of the unit's own: the
// unit's IfconfigWlanDown and IfconfigWlanUp in this process (namespace 1)
// take wlan0 down and up for real, judged by another unit's echo (udp_peer
// in namespace 2) getting an answer from udp_peer in namespace 1 or not.
#include "net/wifi/wifi_shell.h"
#include "netns.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

TEST(WlanIfconfig, DownSilencesTheUnitUpBringsItBack)
{
    UT_REQUIRE_NETNS();
    ut::Temp_Root root;
    ut::Netns_Group net(2);
    ASSERT_TRUE(net.ok()) << net.error();
    const std::string peer = ut::build_path("tools/udp_peer/udp_peer");
    ut::Child here(net.exec_argv(1, {peer, "--port", "25000", "--remote-port", "25000", "--to", net.address_text(2)}));
    ut::Child there(net.exec_argv(2, {peer, "--port", "25000", "--remote-port", "25000", "--to", net.address_text(1)}));
    ASSERT_GE(here.wait_line("ready port=25000", 10s), 0);
    ASSERT_GE(there.wait_line("ready port=25000", 10s), 0);
    auto echo_answered = [&](std::chrono::milliseconds wait) {
        const size_t from = there.line_count();
        there.write_stdin("echo " + net.address_text(1) + "\n");
        return there.wait_line("rx-echo-reply from=" + net.address_text(1), wait, from) >= 0;
    };
    ASSERT_TRUE(echo_answered(5s));
    ASSERT_TRUE(net.enter(1));
    EXPECT_EQ(IfconfigWlanDown("wlan0"), 0);
    EXPECT_FALSE(echo_answered(1500ms));
    EXPECT_EQ(IfconfigWlanUp("wlan0"), 0);
    EXPECT_TRUE(ut::wait_until([&] { return echo_answered(500ms); }, 10s));
    const std::string log = root.read("/sim/commands.log");
    EXPECT_NE(log.find(" ifconfig wlan0 down\n"), std::string::npos);
    EXPECT_NE(log.find(" ifconfig wlan0 up\n"), std::string::npos);
    // A name that is no interface never reaches a program.
    EXPECT_EQ(IfconfigWlanUp("wlan0;reboot"), -1);
    EXPECT_EQ(root.read("/sim/commands.log").find("reboot"), std::string::npos);
}

}  // namespace
