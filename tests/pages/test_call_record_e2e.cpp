// The call history of indoor_app on the simulated board, as a person sees
// it: a door call the visitor gave up on is stored missed (the red LED
// flashes, the home page counts it); the home page's missed-call item opens
// the missed tab, which lists it, marks it read in the table file, puts the
// LED back to green and leaves the home page without a count; the incoming
// tab lists it too, the outgoing tab nothing.
#include "../ui/screen_unit.h"
#include "../ui/ui_res.h"
#include "sim_expect.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

using namespace std::chrono_literals;

constexpr uint16_t kRowText = 0x5ACB, kCountText = 0xF000;

struct Rect {
    int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
};

Rect item(int page, int code)
{
    std::istringstream in(ui_test::read_host_file(ui_test::res_build_path("manifest/manifest.txt")));
    std::string line;
    bool in_page = false;
    while (std::getline(in, line)) {
        if (line.rfind("page ", 0) == 0) in_page = line.rfind("page " + std::to_string(page) + " ", 0) == 0;
        int c = 0, tab = 0;
        Rect r;
        if (in_page && sscanf(line.c_str(), "item %d tab %d rect %d %d %d %d", &c, &tab, &r.x1, &r.y1, &r.x2, &r.y2) == 6 &&
            c == code)
            return r;
    }
    ADD_FAILURE() << "page " << page << " has no item " << code;
    return {};
}

struct Record_Unit : ui_test::Screen_Unit, ::testing::Test {
    ut::Sim_Probe probe{ctl};
    void SetUp() override
    {
        prepare();
        start({{"UNIT_TIME_SCALE", "4"}, {"UNIT_TRACE", "1"}}, true);
        ASSERT_TRUE(ready());
        ASSERT_GE(app->wait_line("clock: ", 20s), 0);
    }
    // A touch at an item's centre, waited for until the screen took its release.
    void tap(int page, int code)
    {
        const Rect r = item(page, code);
        const size_t from = app->line_count();
        cmd("touch " + std::to_string((r.x1 + r.x2) / 2) + " " + std::to_string((r.y1 + r.y2) / 2));
        ASSERT_GE(ut::wait_touch_taken(*app, from, 20s), 0) << "the touch's press and release";
    }
    bool row_shown(int row)
    {
        return ut::Screen::shared_file(root).has_ink(273, 105 + 65 * row, 497, 40, kRowText);
    }
    bool count_shown() { return ut::Screen::shared_file(root).has_ink(345, 434, 76, 40, kCountText); }
};

TEST_F(Record_Unit, TheMissedTabListsTheCallMarksItReadAndTheLedAndCountGo)
{
    size_t from = app->line_count();
    cmd("bus-call door1");
    ASSERT_GE(app->wait_line("[post] API_add_Inform_to_VideoMenu_queue 28", 20s, from), 0) << app->output();
    cmd("bus-hang-up door1");
    ASSERT_GE(app->wait_line("call record: row 1 \"00,01,01,0140,", 20s, from), 0) << app->output();
    EXPECT_TRUE(probe.wait_leds("shown: red flashing")) << probe.leds();

    cmd("touch 400 300");
    ASSERT_TRUE(ut::wait_until([&] { return lit(); }, 20s));
    ASSERT_TRUE(ut::wait_until([&] { return count_shown(); }, 20s)) << "the home page counts the missed call";

    from = app->line_count();
    ASSERT_NO_FATAL_FAILURE(tap(1, 221));
    ASSERT_GE(app->wait_line("menu: page 4 view 23 shown", 20s, from), 0) << app->output();
    EXPECT_TRUE(ut::wait_until([&] { return row_shown(0); }, 20s)) << "the missed call listed";
    EXPECT_FALSE(row_shown(1));
    EXPECT_TRUE(probe.wait_leds("shown: green lit")) << probe.leds();
    EXPECT_TRUE(ut::wait_until([&] {
        return root.read("/mnt/nand1-2/call_record_table.csv").find("value=,00,01,41,0140,") != std::string::npos;
    }, 20s)) << root.read("/mnt/nand1-2/call_record_table.csv");

    // Each tab its own kind: the call came in, none went out.
    from = app->line_count();
    ASSERT_NO_FATAL_FAILURE(tap(4, 18));
    ASSERT_GE(app->wait_line("menu: page 4 view 23 shown", 20s, from), 0);
    EXPECT_TRUE(ut::wait_until([&] { return row_shown(0); }, 20s)) << "incoming";
    from = app->line_count();
    ASSERT_NO_FATAL_FAILURE(tap(4, 19));
    ASSERT_GE(app->wait_line("menu: page 4 view 23 shown", 20s, from), 0);
    EXPECT_TRUE(ut::wait_until([&] { return !row_shown(0); }, 20s)) << "outgoing: empty";

    from = app->line_count();
    ASSERT_NO_FATAL_FAILURE(tap(4, 200));
    ASSERT_GE(app->wait_line("menu: page 1 shown", 20s, from), 0) << app->output();
    EXPECT_TRUE(ut::wait_until([&] { return !count_shown(); }, 20s)) << "no count left on the home page";
}

}  // namespace
