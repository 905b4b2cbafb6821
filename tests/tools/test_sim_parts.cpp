// The simulator plays one device at a time: the indoor unit's parts, or with
// --gateway the gateway's, which want the same serial port.
#include "test_support.h"

#include "platform/plat_time.h"

#include <gtest/gtest.h>

namespace {

TEST(SimParts, TheGatewayPartsRunOnlyWithGateway)
{
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> expect;
        bool board_device;
    } cases[] = {
        {{}, {"on   board", "on   mcu", "off  gw-mcu"}, true},
        {{"--gateway"}, {"off  board", "off  mcu", "on   gw-mcu"}, false},
        {{"--gateway", "--without", "gw-mcu"}, {"off  board", "off  mcu", "off  gw-mcu"}, false},
    };
    for (auto& c : cases) {
        ut::Temp_Root root;
        auto sim = ut::start_sim(root, c.args);
        ASSERT_NE(sim, nullptr);
        ut::Sim_Control ctl(root);
        ASSERT_TRUE(ctl.connect());
        std::string parts = ctl.cmd("parts");
        for (auto& e : c.expect) EXPECT_NE(parts.find(e), std::string::npos) << e << " in\n" << parts;
        EXPECT_EQ(root.exists("/dev/touch_key"), c.board_device);
    }
}

// A stamped watcher gets each log line led by the monotonic clock in
// microseconds, the clock of the unit's trace marks.
TEST(SimParts, WatchStampedLeadsEachLineWithTheClock)
{
    ut::Temp_Root root;
    auto sim = ut::start_sim(root);
    ASSERT_NE(sim, nullptr);
    ut::Sim_Control ctl(root), watcher(root);
    ASSERT_TRUE(ctl.connect());
    ASSERT_TRUE(watcher.connect());
    bool ok = true;
    watcher.cmd("watch sometimes", &ok);
    EXPECT_FALSE(ok) << "an unknown watch mode is refused";
    watcher.cmd("watch stamped", &ok);
    ASSERT_TRUE(ok);
    const long long before = plat_mono_us();
    ctl.cmd("bus-call door1", &ok);
    ASSERT_TRUE(ok);
    // The log lines reach the watcher ahead of its next reply.
    std::string seen = watcher.cmd("parts");
    size_t at = seen.find("door1 -> bus");
    ASSERT_NE(at, std::string::npos) << seen;
    size_t line = seen.rfind('\n', at);
    line = line == std::string::npos ? 0 : line + 1;
    ASSERT_EQ(seen[line], '@') << seen.substr(line, at - line);
    const long long stamp = std::stoll(seen.substr(line + 1));
    EXPECT_GE(stamp, before);
    EXPECT_LE(stamp, plat_mono_us());
}

}  // namespace
