// indoor_app on the simulated board: legacy commands from bus devices
// through the MCU, the link layer and the stack task to the control task, and
// the stack's own answers back on the bus.
#include "test_support.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

TEST(BusEndToEnd, DoorCallIsReceiptedAndPostedAndPresenceQueryAnswered)
{
    ut::Temp_Root root;
    std::map<std::string, std::string> env = {{"UNIT_ROOT", root.dir()}, {"UNIT_TIME_SCALE", "20"}};
    auto sim = ut::start_sim(root, {}, env);
    ASSERT_NE(sim, nullptr);
    ut::Sim_Control ctl(root);
    ASSERT_TRUE(ctl.connect());
    ut::Child unit({ut::build_path("base/indoor_app")}, env);
    ASSERT_GE(sim->wait_line("unit -> bus stack start", 20s), 0);
    ASSERT_GE(unit.wait_line("camera list loaded", 20s), 0) << "the control task takes messages";

    bool ok = false;
    ctl.cmd("bus-call door2", &ok);
    ASSERT_TRUE(ok);
    // The door call rings: the page opens with door station 2's name.
    EXPECT_GE(unit.wait_line("[post] API_add_Inform_with_data_to_VideoMenu_queue 42 len=5 data=04 44 53 2D 32", 10s),
              0);
    EXPECT_GE(sim->wait_line("unit -> bus (mode 0x00): old 0x84(unit) > 0x35(door2) cmd 131 sub-receipt", 10s), 0);

    // No no-disturb and no call scene stored: the unit is present.
    ctl.cmd("bus-send indoor2 unit presence-query", &ok);
    EXPECT_GE(sim->wait_line("old 0x84(unit) > 0x88(indoor2) cmd 240 presence-answer", 10s), 0);
}

}  // namespace
