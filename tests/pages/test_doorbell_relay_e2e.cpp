// The doorbell relayed between units: indoor_app masters and slaves on
// simulated boards of their own in network namespaces (unit i at
// 198.18.0.i), udp_peer playing a second slave. The master's doorbell key
// sends 0xE031 {0} to every registered slave; the real slave, idle, rings
// and shows the doorbell page.
#include "tests/call/ip_units.h"
#include "unit_on_screen.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

using fork_units::kSerial;
using ip_units::Unit;

TEST(Doorbell_Relay, TheMastersDoorbellReachesEachRegisteredSlaveAndAnIdleSlaveRings)
{
    UT_REQUIRE_NETNS();
    ut::Netns_Group net(3);
    ASSERT_TRUE(net.ok()) << net.error();
    Unit m, s;
    m.n = 1;
    m.role = 0;
    s.n = 2;
    s.role = 4;
    for (Unit* u : {&m, &s}) {
        ASSERT_NO_FATAL_FAILURE(ip_units::prepare(net, *u, "4"));
        ASSERT_NO_FATAL_FAILURE(ip_units::start(net, *u));
    }
    const std::string peer_path = ut::build_path("tools/udp_peer/udp_peer");
    ut::Child peer(net.exec_argv(3, {peer_path, "--iface", "wlan0"}), m.env);
    ASSERT_GE(peer.wait_line("ready port=", 10s), 0) << peer.output();
    m.cmd(std::string("reg-add-slave ") + kSerial[2] + " 2 198.18.0.2");
    ASSERT_TRUE(s.says(std::string("registration: master ") + kSerial[1] + " (198.18.0.1) adopted", 0)) << s.app->output();
    const size_t added = m.mark();
    m.cmd(std::string("reg-add-slave ") + kSerial[3] + " 3 198.18.0.3");
    // (The command reaches the unit through the simulator: the key must come after it.)
    ASSERT_TRUE(m.says(std::string("page input: reg-add-slave ") + kSerial[3] + " 3 198.18.0.3: 0", added))
        << m.app->output();

    const size_t mm = m.mark(), sm = s.mark(), pm = peer.line_count();
    m.cmd("mcu-key 1");
    ASSERT_TRUE(m.says("doorbell: relayed to 2 of 2 slave units", mm)) << m.app->output();
    ASSERT_GE(peer.wait_line("rx from=198.18.0.1 cmd=0xe031", 20s, pm), 0) << peer.output();
    EXPECT_NE(peer.output().find("data=00"), std::string::npos) << peer.output();
    EXPECT_TRUE(s.says("[doorbell] Api_DoorBell_RemoteTouch ip=198.18.0.1", sm)) << s.app->output();
    EXPECT_TRUE(s.says("menu: page 48 shown", sm)) << s.app->output();

    // The slave's own doorbell key does nothing.
    const size_t sm2 = s.mark();
    s.cmd("mcu-key 1");
    EXPECT_TRUE(s.says("doorbell: key ignored (a slave unit)", sm2)) << s.app->output();
}

}  // namespace
