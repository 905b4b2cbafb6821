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
    EXPECT_FALSE(u.lit()) << "the first DIP report only arms the switch";
    EXPECT_TRUE(u.menu_packets().empty());
    // The MCU link keeps its own first report to itself; its second is the screen's second.
    u.cmd("mcu-dip 1");
    u.cmd("mcu-dip 2");
    ASSERT_TRUE(ut::wait_until([&] { return u.lit(); }, 20s)) << u.app->output();
    EXPECT_GE(u.app->wait_line("menu: page 11 view 8 shown", 10s), 0) << u.app->output();
    EXPECT_EQ(u.menu_packets(), std::vector<std::string>{"01"});
    // The MCU's doorbell key on this master: the doorbell's ring (scene 13)
    // and the external ringer (output 34); over the settings page the
    // doorbell's own page does not open.
    u.cmd("mcu-key 1");
    ASSERT_TRUE(ut::wait_until([&] { return (u.cmd("history 34") + "\n").find(" 1\n") != std::string::npos; }, 20s)) << u.app->output();
    EXPECT_LT(u.app->wait_line("menu: page 48 shown", 0ms), 0);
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

namespace {

// A door station's remote-menu text on the bus, as the person in front of
// the screen reads it: bitmap-font cells in their colours, clears, and only
// what fits the 64 bytes of one command. Column 2 (x 228) and the cell at
// (100, 74) lie clear of the idle page's own items and texts.
TEST(ScreenE2E, RemoteMenuTextFromADoorStation)
{
    Unit_On_Sim u;
    ASSERT_TRUE(u.ready());
    auto shown = [&] {
        const std::string shot = u.root.dir() + "/rm.png";
        u.cmd("screen --lcd-on " + shot);
        ut::Screen s = ut::Screen::png(shot);
        EXPECT_TRUE(s.ok()) << s.error();
        return s;
    };
    auto cell = [](int c, int r) { return std::pair<int, int>{100 + 64 * c, 30 + 44 * r}; };
    auto ink = [&](const ut::Screen& s, std::pair<int, int> at, uint16_t colour) {
        return s.has_ink(at.first, at.second, 16, 24, colour);
    };
    // "A" white at column 2 row 0, "L" white at 0/1, "B" in 0xFF00 at 2/1, "C" in 0xF000 at 2/2.
    u.cmd("bus-send-long door1 unit rm-text 02 41 00 08 4C 00 4A 42 00 92 43 00");
    ut::Screen s;
    ASSERT_TRUE(ut::wait_until([&] { return ink(s = shown(), cell(2, 2), 0xF000); }, 20s)) << u.app->output();
    EXPECT_TRUE(ink(s, cell(2, 0), 0xFFFF));
    EXPECT_TRUE(ink(s, cell(0, 1), 0xFFFF));
    EXPECT_TRUE(ink(s, cell(2, 1), 0xFF00));

    // 0xC9 with 0xFF: from (164, 74) to the right edge and down; "A" above
    // it and "L" left of it stay.
    u.cmd("bus-send-long door1 unit rm-text C9 FF 00");
    ASSERT_TRUE(ut::wait_until([&] { return !ink(s = shown(), cell(2, 1), 0xFF00); }, 20s));
    EXPECT_FALSE(ink(s, cell(2, 2), 0xF000));
    EXPECT_TRUE(ink(s, cell(2, 0), 0xFFFF));
    EXPECT_TRUE(ink(s, cell(0, 1), 0xFFFF));
    // The same clear at row 7 ends at the bottom of the screen; row 6 stays.
    u.cmd("bus-send-long door1 unit rm-text 3A 52 37 00 32 52 36 00");
    ASSERT_TRUE(ut::wait_until([&] { return ink(s = shown(), cell(2, 7), 0xFFFF); }, 20s));
    u.cmd("bus-send-long door1 unit rm-text FA FF 00");
    ASSERT_TRUE(ut::wait_until([&] { return !ink(s = shown(), cell(2, 7), 0xFFFF); }, 20s));
    EXPECT_TRUE(ink(s, cell(2, 6), 0xFFFF));
    EXPECT_TRUE(ink(s, cell(2, 0), 0xFFFF));

    // 84 bytes of entries: "D" and a long "E..." end within the first 64 and
    // are drawn; "F" (bytes 64-66) and "G" after it are not.
    std::string frame = "1A 44 00 1B";
    for (int i = 0; i < 59; i++) frame += " 45";
    frame += " 00 2A 46 00 12 47 00";
    for (int i = 70; i < 84; i++) frame += " 00";
    u.cmd("bus-send-long door1 unit rm-text " + frame);
    ASSERT_TRUE(ut::wait_until([&] { return ink(s = shown(), cell(2, 3), 0xFFFF); }, 20s));
    EXPECT_TRUE(ink(s, cell(9, 3), 0xFFFF)) << "the long text runs to the edge";
    EXPECT_FALSE(ink(s, cell(2, 5), 0xFFFF));
    EXPECT_FALSE(ink(s, cell(2, 2), 0xFFFF));
    EXPECT_GE(u.app->wait_line("remote menu: 84 bytes of text, only the first 64 are shown", 10s), 0);
}

}  // namespace
