// The screen of indoor_app on the simulated board, as a person sees and
// hears it: taps, keys and the DIP switch wake it, open and close pages;
// the display power, the MCU's menu packet (18) and the beeper tell.
#include "screen_unit.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

using namespace std::chrono_literals;

struct Unit_On_Sim : ui_test::Screen_Unit {
    explicit Unit_On_Sim(const std::string& time_scale = "4")
    {
        prepare();
        start({{"UNIT_TIME_SCALE", time_scale}});
    }
    // The menu packets the unit sent, their payloads in order.
    std::vector<std::string> menu_packets()
    {
        std::vector<std::string> out;
        std::istringstream in(cmd("mcu-sent menu"));
        std::string line;
        while (std::getline(in, line)) {
            const size_t at = line.find("type 18 menu: ");
            if (at != std::string::npos) out.push_back(line.substr(at + 14));
        }
        return out;
    }
};

TEST(ScreenE2E, TapWakesPageOneAndOnlyAKeyReleaseActs)
{
    Unit_On_Sim u;
    ASSERT_TRUE(u.ready());
    EXPECT_FALSE(u.lit()) << "the idle screen is dark";
    u.cmd("touch 400 300");
    ASSERT_TRUE(ut::wait_until([&] { return u.lit(); }, 20s)) << u.app->output();
    EXPECT_EQ(u.menu_packets(), std::vector<std::string>{"01"});
    const std::string shot = u.root.dir() + "/page1.png";
    u.cmd("screen " + shot);
    ut::Screen s = ut::Screen::png(shot);
    ASSERT_TRUE(s.ok()) << s.error();
    EXPECT_TRUE(s.has_ink(250, 184, 170, 40, 0xFFFF)) << "the home page: its first item's text in white";

    // A press beeps once and changes nothing; the release closes.
    const int before = u.beeps();
    u.cmd("key 3 press");
    ASSERT_TRUE(u.heard(before, 1)) << u.cmd("beeper");
    EXPECT_TRUE(u.lit());
    EXPECT_EQ(u.menu_packets().size(), 1u);
    u.cmd("key 3 release");
    ASSERT_TRUE(ut::wait_until([&] { return !u.lit(); }, 20s));
    EXPECT_EQ(u.menu_packets(), (std::vector<std::string>{"01", "00"}));
    EXPECT_EQ(u.beeps(), before + 1) << "a release does not beep";
}

TEST(ScreenE2E, WithTheBusTakenATapIsRefused)
{
    Unit_On_Sim u;
    ASSERT_TRUE(u.ready());
    u.cmd("bus-send indoor2 unit route-taken");
    ASSERT_TRUE(ut::wait_until([&] { return u.cmd("mcu-leds").find("red lit") != std::string::npos; }, 20s))
        << u.cmd("mcu-leds");
    const int before = u.beeps();
    u.cmd("touch 400 300");
    ASSERT_TRUE(u.heard(before, 3)) << "beep pattern 2: three short\n" << u.cmd("beeper");
    EXPECT_FALSE(u.lit());
    EXPECT_TRUE(u.menu_packets().empty());
}

TEST(ScreenE2E, SecondDipReportOpensTheInstallerTabAndTheMcuKeyRingsTheDoorbell)
{
    Unit_On_Sim u;
    ASSERT_TRUE(u.ready());
    u.cmd("dip 3");
    ASSERT_GE(u.app->wait_line("kind=5 data=3", 20s), 0);
    u.cmd("mcu-key 1");
    ASSERT_GE(u.app->wait_line("[hook] Api_DoorBell_LocalTouch", 20s), 0) << u.app->output();
    EXPECT_FALSE(u.lit()) << "the first DIP report only arms the switch";
    EXPECT_TRUE(u.menu_packets().empty());
    // The MCU link keeps its own first report to itself; its second is the screen's second.
    u.cmd("mcu-dip 1");
    u.cmd("mcu-dip 2");
    ASSERT_TRUE(ut::wait_until([&] { return u.lit(); }, 20s)) << u.app->output();
    EXPECT_GE(u.app->wait_line("[hook] MENU_011_Settings_Init 11", 10s), 0) << u.app->output();
    EXPECT_GE(u.app->wait_line("[hook] EnterSettingMenu tab=8 push=1", 10s), 0);
    EXPECT_EQ(u.menu_packets(), std::vector<std::string>{"01"});
}

TEST(ScreenE2E, SixtySecondsWithoutInputCloseThePage)
{
    Unit_On_Sim u("20");
    ASSERT_TRUE(u.ready());
    u.cmd("touch 400 300");
    ASSERT_TRUE(ut::wait_until([&] { return u.lit(); }, 20s));
    const auto lit_at = std::chrono::steady_clock::now();
    ASSERT_TRUE(ut::wait_until([&] { return !u.lit(); }, 60s));
    // 60 unit seconds are 3 s at scale 20: not much sooner.
    EXPECT_GE(std::chrono::steady_clock::now() - lit_at, 2500ms);
    EXPECT_EQ(u.menu_packets(), (std::vector<std::string>{"01", "00"}));
}

}  // namespace
