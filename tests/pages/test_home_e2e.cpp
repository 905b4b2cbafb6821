// The home page of indoor_app on the simulated board, as a person sees it and
// as the bus hears it: a tap shows it with its items, the shortcut slots of
// the parameter file, the unlock key's hold, the light, the slots' calls and
// the status bar's missed-call item.
#include "../base/io_files.h"
#include "../ui/screen_unit.h"
#include "../ui/ui_res.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

using namespace std::chrono_literals;

struct Manifest_Item {
    int code = 0, x1 = 0, y1 = 0, x2 = 0, y2 = 0, text = 0, text_x = 0, text_y = 0;
};

// Page 1's items as the generator wrote them.
std::map<int, Manifest_Item> home_items()
{
    std::istringstream in(ui_test::read_host_file(ui_test::res_build_path("manifest/manifest.txt")));
    std::map<int, Manifest_Item> items;
    std::string line;
    int page = -1;
    while (std::getline(in, line)) {
        std::istringstream w(line);
        std::string kind, k;
        w >> kind;
        if (kind == "page") w >> page;
        if (kind != "item" || page != 1) continue;
        Manifest_Item it;
        w >> it.code >> k >> k >> k >> it.x1 >> it.y1 >> it.x2 >> it.y2 >> k >> it.text >> k >> k >> it.text_x >>
            it.text_y;
        items[it.code] = it;
    }
    return items;
}

struct Home_Unit : ui_test::Screen_Unit {
    // role: parameter 164; slots: parameters 168..171; master: an IP
    // slave's registered master, as its registration stored it.
    explicit Home_Unit(int role, const std::array<int, 4>& slots = {0, 0, 0, 0}, const std::string& master = "")
    {
        prepare();
        std::string table = io_test::with_value(io_test::default_text(), ID_164_MASTER_SLAVE_SET, std::to_string(role));
        for (int i = 0; i < 4; i++) table = io_test::with_value(table, 168 + i, std::to_string(slots[i]));
        root.write(IO_DATA_TABLE_FILE, table);
        if (!master.empty())
            root.write("/mnt/nand1-2/slave_register_table.csv",
                       "[TABLE_KEY_NAME]\r\nkey=,MFG_SN,NODE_ID,TYPE,NAME,IP_ADDR\r\nmax=,40,40,40,40,40\r\n"
                       "[TABLE_KEY_VALUE]\r\nvalue=,000000000009,9,IndoorUnit,Master," +
                           master + "\r\n");
        start({{"UNIT_TIME_SCALE", "4"}, {"UNIT_TRACE", "1"}}, true);
    }
    ut::Screen shot(const std::string& name)
    {
        const std::string path = root.dir() + "/" + name;
        cmd("screen " + path);
        ut::Screen s = ut::Screen::png(path);
        EXPECT_TRUE(s.ok()) << s.error();
        return s;
    }
    // A touch, waited for until the screen has taken its release.
    void tap(int x, int y)
    {
        const size_t from = app->line_count();
        cmd("touch " + std::to_string(x) + " " + std::to_string(y));
        int at = app->wait_line("menu-input-done", 20s, from);
        ASSERT_GE(at, 0) << "the press";
        ASSERT_GE(app->wait_line("menu-input-done", 20s, static_cast<size_t>(at) + 1), 0) << "the release";
    }
    // A tap on the idle screen (its press does not beep).
    void wake()
    {
        cmd("touch 400 300");
        ASSERT_TRUE(ut::wait_until([&] { return lit(); }, 20s)) << app->output();
    }
    bool bus_has(const std::string& args, const std::string& part)
    {
        return ut::wait_until([&] { return cmd("bus-frames " + args).find(part) != std::string::npos; }, 20s);
    }
};

// Every pixel of the image that is not transparent is on screen at (x, y).
::testing::AssertionResult shows(const ut::Screen& s, int x, int y, const std::string& png)
{
    const ut::Screen img = ut::Screen::png(ui_test::res_build_path("manifest/" + png));
    if (!img.ok()) return ::testing::AssertionFailure() << png << ": " << img.error();
    for (int j = 0; j < img.height(); j++)
        for (int i = 0; i < img.width(); i++) {
            const uint16_t want = img.pixel(i, j);
            if (want != 0 && s.pixel(x + i, y + j) != want)
                return ::testing::AssertionFailure() << png << ": (" << x + i << ", " << y + j << ") is "
                                                     << s.pixel(x + i, y + j) << ", the image has " << want;
        }
    return ::testing::AssertionSuccess();
}

TEST(HomeE2E, ATapShowsTheHomePageWithItsItemsAndTheSlotsOfTheParameterFile)
{
    Home_Unit u(0, {0x300, 0x400, 0, 0});
    ASSERT_TRUE(u.ready());
    ASSERT_NO_FATAL_FAILURE(u.wake());
    const ut::Screen s = u.shot("home.png");
    const std::map<int, Manifest_Item> items = home_items();
    for (int code = 1; code <= 6; code++) {
        SCOPED_TRACE(code);
        ASSERT_EQ(items.count(code), 1u);
        const Manifest_Item& it = items.at(code);
        char png[32];
        snprintf(png, sizeof png, "icon-%03d.png", code);
        EXPECT_TRUE(shows(s, it.x1, it.y1, png));
        EXPECT_EQ(it.text, code);
        EXPECT_TRUE(s.has_ink(it.text_x, it.text_y, it.x2 - it.x1, 40, 0xFFFF)) << "its text, white";
    }
    // Slot 1 an inner call, slot 2 the guard, slot 3 empty.
    EXPECT_TRUE(shows(s, 160, 91 - 45, "spri-131.png"));
    EXPECT_TRUE(shows(s, 160, 175 - 45, "spri-131.png"));
    EXPECT_TRUE(s.all(160, 259 - 45, 40, 40, s.pixel(150, 259 - 45)));
    // Their names in white ("Inner call" and "Guard station": tests/pages/test_home_page.cpp), none for slot 3.
    EXPECT_TRUE(s.has_ink(30, 91, 168, 40, 0xFFFF));
    EXPECT_TRUE(s.has_ink(30, 175, 168, 40, 0xFFFF));
    EXPECT_FALSE(s.has_ink(30, 259, 168, 40, 0xFFFF));
    // No missed calls: item 221 changes nothing on screen.
    ASSERT_NO_FATAL_FAILURE(u.tap(355, 440));
    const ut::Screen after = u.shot("after-221.png");
    EXPECT_TRUE(after.equals(0, 0, 800, 480, [&] {
        std::vector<uint16_t> px;
        for (int y = 0; y < 480; y++)
            for (int x = 0; x < 800; x++) px.push_back(s.pixel(x, y));
        return px;
    }()));
}

TEST(HomeE2E, TheUnlockKeysHoldAsksDoorOneForItsPictureAndTheLightToggles)
{
    Home_Unit u(0);
    ASSERT_TRUE(u.ready());
    ASSERT_NO_FATAL_FAILURE(u.wake());
    const int before = u.beeps();
    u.cmd("key 2 hold");
    EXPECT_TRUE(u.bus_has("unit 140", "> 0x34(door1)")) << u.cmd("bus-frames unit");
    EXPECT_TRUE(u.heard(before, 2)) << "beep pattern 1: two short\n" << u.cmd("beeper");

    const std::map<int, Manifest_Item> items = home_items();
    const Manifest_Item& light = items.at(4);
    ASSERT_NO_FATAL_FAILURE(u.tap((light.x1 + light.x2) / 2, (light.y1 + light.y2) / 2));
    ASSERT_TRUE(u.bus_has("unit", "> 0x009 cmd 32 group-write [group] [first] data 01 00 00")) << u.cmd("bus-frames unit");
    // The light reports on (object 10); a touch after the unit took the
    // report puts it out (until then a touch writes {1, 0, 0} again).
    ASSERT_TRUE(ut::wait_until([&] { return u.cmd("bus-go light").find("10: 01") != std::string::npos; }, 20s))
        << u.cmd("bus-go light");
    ASSERT_TRUE(ut::wait_until([&] {
        u.tap((light.x1 + light.x2) / 2, (light.y1 + light.y2) / 2);
        return u.cmd("bus-frames unit").find("> 0x009 cmd 32 group-write [group] [first] data 00 00 00") != std::string::npos;
    }, 20s)) << u.cmd("bus-frames unit");
}

TEST(HomeE2E, SlotTwoCallsTheGuardOnTheBusOrThroughTheMasterAndWithoutOneIsRefused)
{
    {
        Home_Unit u(0, {0x300, 0x400, 0, 0});
        ASSERT_TRUE(u.ready());
        ASSERT_NO_FATAL_FAILURE(u.wake());
        ASSERT_NO_FATAL_FAILURE(u.tap(100, 160));  // slot 2: the guard, intercom call type 5 on the bus
        EXPECT_TRUE(u.bus_has("unit 152", "> 0x3C")) << u.cmd("bus-frames unit");
        EXPECT_GE(u.app->wait_line("task 114 type", 20s), 0) << "the bus caller leg places it";
        // The call server took it as an intercom call going out: inform 43 opens the calling page.
        EXPECT_GE(u.app->wait_line("[post] API_add_Inform_to_VideoMenu_queue 43", 20s), 0) << u.app->output();
    }
    {
        // An IP slave: type 7 to the guard at its master's address, which the IP caller leg places.
        Home_Unit u(4, {0x300, 0x400, 0, 0}, "198.18.0.9");
        ASSERT_TRUE(u.ready());
        ASSERT_NO_FATAL_FAILURE(u.wake());
        const size_t from = u.app->line_count();
        ASSERT_NO_FATAL_FAILURE(u.tap(100, 160));
        EXPECT_GE(u.app->wait_line("task 112 type", 20s, from), 0) << u.app->output();
        EXPECT_LT(u.app->wait_line("task 114 type", 0ms, from), 0) << "nothing on the bus";
        EXPECT_EQ(u.cmd("bus-frames unit 152").find("0x3C"), std::string::npos);
    }
    Home_Unit u(4, {0x300, 0x400, 0, 0});
    ASSERT_TRUE(u.ready());
    ASSERT_NO_FATAL_FAILURE(u.wake());
    const int before = u.beeps();
    ASSERT_NO_FATAL_FAILURE(u.tap(100, 160));
    // Beep pattern 2, three short (the press's one short may be cut by it).
    EXPECT_TRUE(ut::wait_until([&] { return u.beeps() >= before + 3; }, 20s)) << u.cmd("beeper");
    EXPECT_EQ(u.cmd("bus-frames unit 152").find("0x3C"), std::string::npos);
}

}  // namespace
