// The call scene page of indoor_app on the simulated board: the mode marked
// from the parameter file, a no-disturb period chosen over "Divert call
// always" (the divert choice stays in the file, the red LED, the home page's
// status bar, the bus's presence query left unanswered) and normal use
// restoring every one of them; the SIP test item, offered only while the SIP
// account is registered over a connected Wi-Fi.
#include "unit_on_screen.h"

#include "base/store/io_param.h"
#include "netns.h"
#include "tests/base/io_files.h"

#include <cstdlib>

namespace {

using namespace page_e2e;

constexpr int kMarkX = 245, kBarSpriteX = 167, kBarSpriteY = 419;

int row_y(int r) { return 105 + 65 * r; }

// Every pixel of the image that is not transparent is on screen at (x, y).
bool shows(const ut::Screen& s, int x, int y, const std::string& png)
{
    const ut::Screen img = ut::Screen::png(ui_test::res_build_path("manifest/" + png));
    if (!img.ok() || !s.ok()) return false;
    for (int j = 0; j < img.height(); j++)
        for (int i = 0; i < img.width(); i++)
            if (img.pixel(i, j) != 0 && s.pixel(x + i, y + j) != img.pixel(i, j)) return false;
    return true;
}

// The row marked, and no other.
bool marked_only(const ut::Screen& s, int row)
{
    for (int r = 0; r < 5; r++)
        if (shows(s, kMarkX, row_y(r), "spri-084.png") != (r == row)) return false;
    return true;
}

// The board's network script for unit 1 of the namespace: wlan0 at its address.
std::string fork_script(const ut::Netns_Group& net)
{
    return "/sbin/ifconfig wlan0 " + net.address_text(1) + " up #ip\n";
}

struct Call_Scene_E2E : Unit_On_Screen {
    std::string leds;
    bool leds_show(const std::string& shown)
    {
        return ut::wait_until([&] { return (leds = cmd("mcu-leds")).rfind("shown: " + shown + "\n", 0) == 0; }, 20s);
    }
    // Parameter 165 as the file holds it ("4" as written here, "0x00" as the unit saves it).
    long file_165() { return strtol(io_test::value_in(root.read(IO_DATA_TABLE_FILE), 165).c_str(), nullptr, 0); }
    bool saved_165(long value)
    {
        return ut::wait_until([&] { return file_165() == value; }, 30s);
    }
};

TEST_F(Call_Scene_E2E, NoDisturbKeepsTheDivertChoiceAndNormalUseClearsEveryTraceOfIt)
{
    ASSERT_NO_FATAL_FAILURE(start_unit({{ID_165_CallScene_SET, "4"}}, 4));
    const std::map<int, Rect> home = manifest_items(1), page5 = manifest_items(5);
    ASSERT_EQ(page5.count(7), 1u);
    cmd("touch 400 300");
    ASSERT_TRUE(ut::wait_until([&] { return lit(); }, 20s));
    ASSERT_TRUE(wait_screen([&](const ut::Screen& s) { return shows(s, kBarSpriteX, kBarSpriteY, "spri-092.png"); }))
        << "home shows the divert mode of parameter 165";

    // The page marks the mode of the parameter file.
    tap(home.at(5));
    ASSERT_TRUE(wait_screen([&](const ut::Screen& s) { return marked_only(s, 4); })) << app->output();
    const ut::Screen rows = screen();
    for (int r = 0; r < 5; r++) EXPECT_TRUE(rows.has_ink(273, row_y(r), 497, 40, 0x5ACB)) << "row " << r << "'s text";
    EXPECT_NE(app->output().find("menu_display_cache_pop ok"), std::string::npos) << "the rows come from the cache";

    // "NoDisturb 8H": back home with the no-disturb sprite, the red LED lit.
    tap(page5.at(8));
    EXPECT_TRUE(wait_screen([&](const ut::Screen& s) { return shows(s, kBarSpriteX, kBarSpriteY, "spri-091.png"); }))
        << app->output();
    EXPECT_TRUE(leds_show("red lit")) << leds;
    cmd("bus-send indoor2 unit 114");

    tap(home.at(5));
    ASSERT_TRUE(wait_screen([&](const ut::Screen& s) { return marked_only(s, 1); })) << "the no-disturb mode";
    EXPECT_EQ(file_165(), 4) << "the divert choice stays";

    // "Normal use": 0 saved, green lit, the bar's mode sprites gone, 114 answered again.
    tap(page5.at(7));
    EXPECT_TRUE(saved_165(0)) << root.read(IO_DATA_TABLE_FILE);
    EXPECT_TRUE(leds_show("green lit")) << leds;
    EXPECT_TRUE(wait_screen([&](const ut::Screen& s) {
        return !shows(s, kBarSpriteX, kBarSpriteY, "spri-091.png") && !shows(s, kBarSpriteX, kBarSpriteY, "spri-092.png");
    })) << "normal use shows no mode sprite";
    cmd("bus-send indoor2 unit 114");
    EXPECT_TRUE(wait_bus("unit 240", 1)) << cmd("bus-frames unit");
    EXPECT_EQ(bus_count("unit 240"), 1) << "the query during no-disturb went unanswered\n" << cmd("bus-frames unit");
}

// In a namespace of its own, joined to the open network "Home": unregistered,
// no "SIP test" beside item 340 and a touch there does nothing; registered,
// the text is drawn and a touch places the SIP test; informs 73 and 71 draw
// and clear "In testing".
TEST_F(Call_Scene_E2E, SipTestItemOnlyWhileTheAccountIsRegistered)
{
    UT_REQUIRE_NETNS();
    ut::Netns_Group net(1);
    ASSERT_TRUE(net.ok()) << net.error();
    wrap_argv = [&](const std::vector<std::string>& argv) { return net.exec_argv(1, argv); };
    before_app = {"ap-add Home open level 70"};
    ASSERT_NO_FATAL_FAILURE(start_unit({{ID_152_WIFI_SWITCH, "1"}}, 4,
                                       {{"/mnt/nand1-1/route.sh", fork_script(net)},
                                        {"/mnt/nand1-2/wifi_ssid.txt",
                                         "[WIFI CONFIG]\n[SSID]=Home[PWD]=[END]\n[SSID]=[PWD]=[END]\n[SSID]=[PWD]=[END]\n"}}));
    ASSERT_GE(app->wait_line("link up: \"Home\"", 60s), 0) << app->output();
    const std::map<int, Rect> home = manifest_items(1), page5 = manifest_items(5);
    ASSERT_EQ(page5.count(340), 1u);
    const Rect item = page5.at(340);
    // "SIP test" at the item's place + (60, 18), in the rows' colour.
    const auto sip_text = [&](const ut::Screen& s) { return s.has_ink(item.x1 + 60, item.y1 + 18, 150, 40, 0x5ACB); };
    cmd("touch 400 300");
    ASSERT_TRUE(ut::wait_until([&] { return lit(); }, 20s));

    // Unregistered: the rows, no text; the touch does nothing (the back item's
    // answer, home again, comes after it).
    tap(home.at(5));
    ASSERT_TRUE(wait_screen([&](const ut::Screen& s) { return marked_only(s, 0); })) << app->output();
    EXPECT_FALSE(sip_text(screen()));
    tap(item);
    tap(page5.at(200));
    ASSERT_TRUE(wait_screen([&](const ut::Screen& s) { return !marked_only(s, 0); }));
    EXPECT_EQ(app->output().find("sip test: test call"), std::string::npos);

    // Registered: the text beside the item, and the touch starts the test.
    size_t from = app->line_count();
    cmd("sip-reg ok");
    ASSERT_GE(app->wait_line("[post] API_add_Inform_to_VideoMenu_queue 17", 20s, from), 0);
    tap(home.at(5));
    ASSERT_TRUE(wait_screen([&](const ut::Screen& s) { return marked_only(s, 0) && sip_text(s); })) << app->output();
    from = app->line_count();
    tap(item);
    // One test call, with the test's settings at their defaults.
    EXPECT_GE(app->wait_line("sip test: test call (retry 12 s, video quality 1)", 20s, from), 0);
    // The test's progress: "In testing" at (273, 430) in red, cleared again.
    const auto testing = [](const ut::Screen& s) { return s.has_ink(273, 430, 150, 40, 0xF000); };
    cmd("inform 73");
    EXPECT_TRUE(wait_screen(testing));
    cmd("inform 71");
    EXPECT_TRUE(wait_screen([&](const ut::Screen& s) { return !testing(s); }));
}

}  // namespace
