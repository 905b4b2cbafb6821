// A number typed on page 3 of an IP slave, through its master: two
// indoor_app units on simulated boards of their own in network namespaces
// (unit i at 198.18.0.i), the master with room 2 (indoor2) on its bus. The
// slave's user opens page 3, chooses "Input numbers" and types 2: the
// intercom goes to the master's address with call type 7 and the master
// rings room 2 on its bus.
#include "tests/call/ip_units.h"
#include "unit_on_screen.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using namespace std::chrono_literals;

using fork_units::kSerial;
using ip_units::Unit;

constexpr uint16_t kHomeBar = 0x2104;

TEST(Slave_Number, ANumberTypedOnPageThreeOfASlaveRingsThatRoomThroughTheMaster)
{
    UT_REQUIRE_NETNS();
    ut::Netns_Group net(2);
    ASSERT_TRUE(net.ok()) << net.error();
    Unit m, s;
    m.n = 1;
    m.role = 0;
    s.n = 2;
    s.role = 4;
    for (Unit* u : {&m, &s}) {
        ASSERT_NO_FATAL_FAILURE(ip_units::prepare(net, *u, "5"));
        // The slave's screen task says when it has handled an input.
        if (u == &s) u->env["UNIT_TRACE"] = "1";
        ASSERT_NO_FATAL_FAILURE(ip_units::start(net, *u));
    }
    m.cmd(std::string("reg-add-slave ") + kSerial[2] + " 2 198.18.0.2");
    ASSERT_TRUE(s.says(std::string("registration: master ") + kSerial[1] + " (198.18.0.1) adopted", 0)) << s.app->output();

    // The slave's user: the home page, page 3, "Input numbers" (row 3).
    const size_t woke = s.mark();
    s.cmd("touch 400 300");
    ASSERT_TRUE(ut::wait_until([&] { return ut::Screen::shared_file(*s.root).pixel(700, 475) == kHomeBar; }, 20s))
        << "the home page";
    // The wake's press and release handled by the screen task before page 3
    // opens: a late one would land on its row 3.
    ASSERT_GE(ut::wait_touch_taken(*s.app, woke, 20s), 0) << s.app->output();
    const size_t opened = s.mark();
    s.cmd("page-open 3");
    // Touched once it is shown (its items take touches from then on).
    ASSERT_TRUE(s.says("menu: page 3 shown", opened)) << s.app->output();
    const std::map<int, page_e2e::Rect> page3 = page_e2e::manifest_items(3);
    size_t ss = s.mark();
    const page_e2e::Rect row3 = page3.at(10);
    s.cmd("touch " + std::to_string(row3.cx()) + " " + std::to_string(row3.cy()));
    ASSERT_TRUE(s.says("keypad: purpose 12 on the numeric keyboard, at most 8 characters", ss)) << s.app->output();

    ss = s.mark();
    s.cmd("keypad 2");
    // The master takes the slave's invite and rings room 2 on its bus.
    ASSERT_TRUE(m.wait_bus("unit 152", 1)) << m.app->output();
    EXPECT_NE(m.cmd("bus-frames unit 152").find("> 0x88(indoor2) cmd 152"), std::string::npos)
        << m.cmd("bus-frames unit 152");
    EXPECT_TRUE(s.says("[post] API_add_Inform_to_VideoMenu_queue 43", ss)) << "the slave's calling page";
    m.cmd("bus-ring-back indoor2");
    EXPECT_TRUE(s.says("[post] API_add_Inform_to_VideoMenu_queue 45", ss)) << s.app->output();
    s.cmd("call-hang-up");
    EXPECT_TRUE(m.wait_bus("unit 154", 1)) << "the master hangs up on room 2";
}

}  // namespace
