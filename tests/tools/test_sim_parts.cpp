// The simulator plays one device at a time: the indoor unit's parts, or with
// --gateway the gateway's, which want the same serial port.
#include "test_support.h"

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

}  // namespace
