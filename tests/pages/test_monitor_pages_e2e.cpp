// The monitor pages of indoor_app on the simulated board with the monitor
// task behind them: key 1 on the idle screen watches door station 1, the
// view's buttons talk, unlock and stop, a silent door station fails, and
// the monitor list starts the station of the touched row. Judged on the
// screen, the OSD plane, the beeper and the bus. Unit time runs twice as
// fast (real time where the connecting sprite is watched): the door
// stations' link test waits 1 s for its receipt, which a loaded host must
// still meet, and the monitor's limit is set to 60 s. A quad-split unit on
// the bus shows its four door stations in one picture, and a touch on a
// quadrant watches that station.
#include "base/store/io_param.h"
#include "camera_band.h"
#include "platform/fb_shm.h"
#include "sim_expect.h"
#include "unit_on_screen.h"
#include "tests/base/io_files.h"
#include "tests/ui/ui_res.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <sstream>

namespace {

using namespace std::chrono_literals;

// Colours of the generated art (tools/make_ui_res).
constexpr uint16_t kGreen = 0x2E86, kBand = 0x2128, kHomeBar = 0x2104, kGrey = 0x6B4D, kWhite = 0xFFFF;

using page_e2e::Rect;
using page_e2e::manifest_items;
using page_e2e::same_page;

struct MonitorPages : page_e2e::Unit_On_Screen {
    std::map<int, Rect> page28 = manifest_items(28), page2 = manifest_items(2), view31 = manifest_items(31);
    void start(const std::map<int, std::string>& parameters = {}, int scale = 2) { start_unit(parameters, scale); }
    int beeps()
    {
        std::istringstream in(cmd("beeper"));
        long long ms;
        std::string state, lasted;
        int on = 0;
        while (in >> ms >> state >> lasted) on += state == "on";
        return on;
    }
    // A generated sprite shown on the OSD plane at (x, y): every inked pixel of its PNG there.
    bool osd_shows(int x, int y, int n)
    {
        char name[40];
        snprintf(name, sizeof name, "manifest/spri-%03d.png", n);
        const ut::Screen art = ut::Screen::png(ui_test::res_build_path(name));
        if (!art.ok()) return false;
        const std::vector<uint16_t> block = osd_block(x, y, art.width(), art.height());
        for (int j = 0; j < art.height(); j++)
            for (int i = 0; i < art.width(); i++) {
                const uint16_t want = art.pixel(i, j);
                if (want != 0 && block[static_cast<size_t>(j * art.width() + i)] != want) return false;
            }
        return true;
    }
    bool wait_sprite(int x, int y, int n, bool shown, std::chrono::milliseconds limit = 20s)
    {
        return ut::wait_until([&] { return osd_shows(x, y, n) == shown; }, limit);
    }
    bool viewing() { return screen().pixel(790, 470) == kBand; }  // page 28's button bar
    // The fish-eye camera's control object as the camera keeps it.
    std::string fish_eye_control()
    {
        std::istringstream in(cmd("bus-go fisheye"));
        std::string line;
        while (std::getline(in, line))
            if (line.rfind("  42:", 0) == 0) return line.substr(6);
        return "";
    }
    bool wait_fish_eye(const std::string& value)
    {
        return ut::wait_until([&] { return fish_eye_control() == value; }, 20s);
    }
    // The home page lit by a touch, then the monitor list.
    void open_list()
    {
        cmd("touch 400 300");
        ASSERT_TRUE(ut::wait_until([&] { return lit(); }, 20s));
        ASSERT_TRUE(wait_screen([](const ut::Screen& s) { return s.pixel(700, 475) == kHomeBar; })) << "the home page";
        const ut::Screen home = screen();
        cmd("page-open 2");
        ASSERT_TRUE(wait_screen([&](const ut::Screen& s) { return !same_page(s, home); })) << "the monitor list";
    }
    std::string camera_source()
    {
        std::string r = cmd("camera");
        const size_t at = r.find("source: ");
        return at == std::string::npos ? "" : r.substr(at + 8, r.find('\n', at) - at - 8);
    }
};

TEST_F(MonitorPages, KeyOneWatchesDoorOneTalksUnlocksAndStops)
{
    // In real time: door station 1's video comes a second after the request,
    // long enough to see the connecting sprite on a loaded host.
    start({{ID_52_MONITOR_TIME_LIMIT, "60"}}, 1);
    ASSERT_FALSE(lit());
    cmd("key 1");
    EXPECT_TRUE(wait_sprite(230, 193, 114, true)) << "the connecting sprite at (230, 193)";
    ASSERT_TRUE(ut::wait_until([&] { return lit() && viewing(); }, 20s)) << "page 28's button bar";
    ASSERT_TRUE(wait_bus("unit 134", 1)) << "door station 1 asked for its video";
    EXPECT_TRUE(ut::wait_until([&] { return camera_source().rfind("door1", 0) == 0; }, 20s)) << cmd("camera");
    EXPECT_TRUE(wait_sprite(230, 193, 114, false)) << "the connecting sprite removed once the video is on";
    EXPECT_EQ(osd_pixel(320, 300), 0) << "the page is transparent over the video";
    const std::vector<uint16_t> counter = osd_block(10, 8, 90, 30);
    EXPECT_TRUE(ut::wait_until([&] { return osd_block(10, 8, 90, 30) != counter; }, 20s)) << "the counter runs";

    tap(page28.at(211));
    ASSERT_TRUE(wait_bus("unit 128", 1)) << "talking to door station 1";
    EXPECT_TRUE(wait_screen([](const ut::Screen& s) { return s.has_ink(280, 8, 24, 24, kGreen); }))
        << "the talk sprite at (280, 8)";

    tap(page28.at(209));
    ASSERT_TRUE(wait_bus("unit 129", 1)) << "unlocked";
    EXPECT_NE(cmd("bus-frames unit 129").find("door1"), std::string::npos) << cmd("bus-frames unit 129");
    EXPECT_TRUE(wait_sprite(305, 8, 54, true)) << "the unlock sprite at (305, 8)";
    EXPECT_TRUE(wait_sprite(305, 8, 54, false)) << "and gone a second later";

    tap(page28.at(212));
    ASSERT_TRUE(wait_bus("unit 135", 1)) << "the video released";
    EXPECT_TRUE(ut::wait_until([&] { return !lit(); }, 20s)) << "back to the idle screen once the monitor stopped";
    EXPECT_EQ(bus_count("unit 130"), 0);
}

// A monitor watched from the home page and ended by its hang-up item puts
// the home page back as it was after start: the camera's last picture does
// not show through it.
TEST_F(MonitorPages, TheHomePageAfterAMonitorIsTheHomePageAfterStart)
{
    start({{ID_52_MONITOR_TIME_LIMIT, "60"}});
    // Below the status bar, whose clock moves on.
    auto home_part = [](const ut::Screen& s) {
        std::vector<uint16_t> v;
        for (int y = 64; y < 480; y++)
            for (int x = 0; x < 800; x++) v.push_back(s.pixel(x, y));
        return v;
    };
    // The home page is drawn as the idle screen already: a tap lights it.
    cmd("touch 400 300");
    ASSERT_TRUE(ut::wait_until([&] { return lit(); }, 20s)) << "a tap wakes the home page";
    const std::vector<uint16_t> home = home_part(screen());
    cmd("key 1");
    ASSERT_TRUE(ut::wait_until([&] { return viewing(); }, 20s)) << "page 28 over door station 1's picture";
    ASSERT_TRUE(ut::wait_until([&] { return camera_source().rfind("door1", 0) == 0; }, 20s)) << cmd("camera");
    ASSERT_TRUE(ut::wait_until([&] { return screen().pixel(320, 300) != 0; }, 20s)) << "the picture shows";
    tap(page28.at(212));
    ASSERT_TRUE(wait_bus("unit 135", 1)) << "the video released";
    ASSERT_TRUE(ut::wait_until([&] { return cmd("camera").find("capture closed") != std::string::npos; }, 20s));
    std::vector<uint16_t> after;
    EXPECT_TRUE(ut::wait_until([&] { return lit() && (after = home_part(screen())) == home; }, 10s))
        << "the home page as after start; " << [&] {
               size_t differ = 0;
               for (size_t i = 0; i < after.size() && i < home.size(); i++) differ += after[i] != home[i];
               return std::to_string(differ) + " pixels differ";
           }();
}

TEST_F(MonitorPages, ASilentDoorStationShowsTheFailureAndBeeps)
{
    start({{ID_52_MONITOR_TIME_LIMIT, "60"}});
    cmd("bus-answer door1 off");
    cmd("bus-answer door2 off");
    cmd("touch 400 300");
    ASSERT_TRUE(ut::wait_until([&] { return lit(); }, 20s));
    ASSERT_TRUE(wait_screen([](const ut::Screen& s) { return s.pixel(700, 475) == kHomeBar; })) << "the home page";
    const ut::Screen home = screen();
    cmd("page-open 2");
    ASSERT_TRUE(wait_screen([&](const ut::Screen& s) { return !same_page(s, home); })) << "the monitor list";
    const ut::Screen list = screen();
    const int before = beeps();
    tap(page2.at(8));  // the second row: door station 2
    ASSERT_TRUE(wait_bus("unit 133", 1)) << "door station 2 link-tested";
    EXPECT_TRUE(wait_sprite(230, 193, 112, true, 30s)) << "the no-answer sprite at (230, 193)";
    EXPECT_TRUE(ut::wait_until([&] { return beeps() >= before + 3; }, 30s)) << "beep pattern 2: three short";
    EXPECT_TRUE(wait_screen([&](const ut::Screen& s) { return same_page(s, list); }, 30s)) << "back on the list";
    EXPECT_EQ(bus_count("unit 136"), 0);
}

TEST_F(MonitorPages, ARowOfTheListWatchesItsStation)
{
    start({{ID_52_MONITOR_TIME_LIMIT, "60"}});
    cmd("touch 400 300");
    ASSERT_TRUE(ut::wait_until([&] { return lit(); }, 20s));
    ASSERT_TRUE(wait_screen([](const ut::Screen& s) { return s.pixel(700, 475) == kHomeBar; })) << "the home page";
    const ut::Screen home = screen();
    cmd("page-open 2");
    ASSERT_TRUE(wait_screen([&](const ut::Screen& s) { return !same_page(s, home); })) << "the monitor list";
    const ut::Screen list = screen();
    tap(page2.at(9));  // the third row: door station 3
    ASSERT_TRUE(ut::wait_until([&] { return viewing(); }, 20s)) << "page 28";
    EXPECT_TRUE(ut::wait_until([&] { return camera_source().rfind("door3", 0) == 0; }, 30s)) << cmd("camera");
    EXPECT_EQ(bus_count("unit 134"), 0) << "door station 1 not asked";
    tap(page28.at(212));
    ASSERT_TRUE(wait_bus("unit 135", 1));
    EXPECT_TRUE(wait_screen([&](const ut::Screen& s) { return same_page(s, list); })) << "back on the list";
}

// Rename mode: the touched row's name goes to the text keypad, the typed
// name is saved in the video-resource file and the list shows it; a name
// that would break the file's row is refused and the file stays.
TEST_F(MonitorPages, RenameModeSavesTheTypedNameOfARow)
{
    start();
    ASSERT_NO_FATAL_FAILURE(open_list());
    const ut::Screen watch = screen();
    tap(page2.at(256));
    ASSERT_TRUE(wait_screen([&](const ut::Screen& s) { return !same_page(s, watch); })) << "the edit title";
    const ut::Screen edit = screen();
    size_t from = app->line_count();
    tap(page2.at(7));  // row 0: door station 1
    ASSERT_GE(app->wait_line("keypad: purpose 18 on the", 20s, from), 0) << app->output();
    EXPECT_EQ(bus_count("unit 133"), 0) << "no monitor in rename mode";
    cmd("keypad Porch");
    const std::string file = "/mnt/nand1-2/rid1014_VideoResource.csv";
    ASSERT_TRUE(ut::wait_until([&] { return root.read(file).find("value=,1,Porch,1") != std::string::npos; },
                               20s))
        << root.read(file);
    EXPECT_NE(root.read(file).find("value=,2,Door station 2,1"), std::string::npos) << "the other rows kept";
    // Back on the edit list: row 0 (273, 105) shows another text, row 1 (273, 170) the same.
    auto rows_equal = [](const ut::Screen& a, const ut::Screen& b, int y) {
        for (int j = y; j < y + 40; j++)
            for (int i = 273; i < 800; i++)
                if (a.pixel(i, j) != b.pixel(i, j)) return false;
        return true;
    };
    EXPECT_TRUE(wait_screen([&](const ut::Screen& s) {
        return same_page(s, edit) && !rows_equal(s, edit, 105) && rows_equal(s, edit, 170);
    })) << "back on the list, row 0 redrawn with the new name";

    from = app->line_count();
    const std::string before = root.read(file);
    tap(page2.at(8));
    ASSERT_GE(app->wait_line("keypad: purpose 18 on the", 20s, from), 0);
    cmd("keypad a,b");
    EXPECT_TRUE(ut::wait_until([&] { return beeps() >= 3; }, 20s)) << "refused: beep pattern 2";
    EXPECT_EQ(root.read(file), before);
}

// The fish-eye door station in view on page 28: its report gives mode 10
// and the whole-picture marks, talk enlarges to parameter 172's mode, the
// view's items choose a ninth and the whole picture again.
TEST_F(MonitorPages, AFishEyeDoorIsSteeredFromTheMonitorView)
{
    start({{ID_52_MONITOR_TIME_LIMIT, "60"}, {ID_172_FISH_EYE_CONTROL, "5"}});
    cmd("key 1");
    ASSERT_TRUE(ut::wait_until([&] { return lit() && viewing(); }, 20s)) << "page 28";
    ASSERT_TRUE(ut::wait_until([&] { return camera_source().rfind("door1", 0) == 0; }, 30s)) << cmd("camera");
    cmd("bus-go-write fisheye 41 00 34");
    ASSERT_TRUE(wait_fish_eye("00 84 00 34 0A")) << cmd("bus-go fisheye");
    EXPECT_TRUE(wait_screen([](const ut::Screen& s) {
        return s.pixel(2 + 7, 426 + 2 + 7) == kGreen && s.has_ink(30, 225, 40, 40, kWhite);
    })) << "mode 0: the whole grid lit, the side marks shown";

    tap(page28.at(211));
    ASSERT_TRUE(wait_bus("unit 128", 1)) << "talking";
    ASSERT_TRUE(wait_fish_eye("00 84 00 34 05")) << cmd("bus-go fisheye");

    tap(view31.at(241));
    ASSERT_TRUE(wait_fish_eye("00 84 00 34 09")) << cmd("bus-go fisheye");
    EXPECT_TRUE(wait_screen([](const ut::Screen& s) {
        return s.pixel(2 + 37, 426 + 32 + 7) == kGreen && s.pixel(2 + 7, 426 + 2 + 7) == kGrey;
    })) << "mode 9: its ninth lit";
    tap(view31.at(241));
    ASSERT_TRUE(wait_fish_eye("00 84 00 34 00")) << cmd("bus-go fisheye");
    tap(page28.at(212));
    ASSERT_TRUE(wait_bus("unit 135", 1)) << "the video released";
}

// A quad-split unit (21) on the bus: watched from the list, its picture is
// four door stations, cut by a black cross, each named on the picture by the
// bus and by the page at its quadrant's bottom left; a touch on a quadrant of
// the view watches that station alone, a touch on its picture goes back to
// the four.
TEST_F(MonitorPages, AQuadSplitUnitShowsItsFourStationsAndATouchWatchesOne)
{
    before_app = {"bus-add quad 21 quad1"};
    start_unit({{ID_52_MONITOR_TIME_LIMIT, "60"}}, 2,
               {{"/mnt/nand1-2/rid1014_VideoResource.csv",
                 "[TABLE_KEY_NAME]\r\nkey=,LOCAL_VRES_ID,NAME,ENABLE\r\nmax=,20,20,1\r\n[TABLE_KEY_VALUE]\r\n"
                 "value=,1,Door station 1,1\r\nvalue=,2,Door station 2,1\r\nvalue=,3,Door station 3,1\r\n"
                 "value=,4,Door station 4,1\r\nvalue=,21,Quad split,1\r\n"}});
    ASSERT_NO_FATAL_FAILURE(open_list());
    // On the screen the picture fills the 640 x 494 view: camera rows scale by 494 / 480.
    auto at = [](const ut::Screen& s, int x, int camera_y) { return s.pixel(x, camera_y * 494 / 480); };
    auto dark = [](uint16_t p) { return (p >> 11) < 3 && ((p >> 5) & 0x3F) < 6 && (p & 0x1F) < 3; };
    auto cross = [&](const ut::Screen& s) {
        for (int y : {60, 150, 330, 380})
            if (!dark(at(s, 319, y))) return false;
        for (int x : {240, 400, 620})
            if (!dark(at(s, x, 239))) return false;
        return true;
    };
    // The bus's names of the quadrants: white letters at each quadrant's top right.
    auto quadrants_named = [&](const ut::Screen& s) {
        for (int q = 0; q < 4; q++)
            if (!s.has_ink(320 * (q % 2) + 200, (240 * (q / 2) + 56) * 494 / 480, 108, 38, kWhite)) return false;
        return true;
    };
    // The page's names on the OSD plane: at (100, 10) the unit's own, then one a quadrant.
    const Rect names[4] = {{8, 220, 307, 259}, {328, 220, 627, 259}, {8, 460, 307, 479}, {328, 460, 627, 479}};
    auto inked = [&](const Rect& r) {
        const std::vector<uint16_t> b = osd_block(r.x1, r.y1, r.x2 - r.x1 + 1, r.y2 - r.y1 + 1);
        return std::count(b.begin(), b.end(), kWhite) > 0;
    };
    auto page_names = [&] {
        for (const Rect& r : names)
            if (!inked(r)) return false;
        return inked({100, 10, 399, 49});
    };

    tap(page2.at(11));  // row 4: the quad-split unit
    ASSERT_TRUE(ut::wait_until([&] { return viewing(); }, 20s)) << "page 28";
    ASSERT_TRUE(ut::wait_until([&] { return camera_source().rfind("quad1", 0) == 0; }, 20s)) << cmd("camera");
    EXPECT_NE(cmd("camera").find("quadrants: door1 (0x34), door2 (0x35), door3 (0x36), door4 (0x37)"),
              std::string::npos)
        << cmd("camera");
    EXPECT_TRUE(wait_screen([&](const ut::Screen& s) { return cross(s) && quadrants_named(s); }))
        << "the picture in four";
    EXPECT_TRUE(ut::wait_until(page_names, 20s)) << "each quadrant named by the page";

    const size_t from = app->line_count();
    tap(page28.at(233));  // the view's regions over the picture
    ASSERT_GE(app->wait_line("menu: page 28 view 31 shown", 20s, from), 0) << app->output();
    const std::vector<uint16_t> quad_name = osd_block(100, 10, 300, 40);
    tap(view31.at(243));  // the top right quadrant: door station 2
    ASSERT_TRUE(ut::wait_until([&] { return camera_source().rfind("door2", 0) == 0; }, 20s)) << cmd("camera");
    EXPECT_TRUE(wait_bus("unit 136", 1)) << "door station 2 asked for its video";
    ASSERT_TRUE(ut::wait_until([&] { return osd_block(100, 10, 300, 40) != quad_name; }, 20s))
        << "the station's name at (100, 10)";
    EXPECT_TRUE(wait_sprite(230, 193, 114, false)) << "connected";
    EXPECT_TRUE(wait_screen([&](const ut::Screen& s) { return !cross(s) && camera_band::on_screen(s).address == 53; }))
        << "door station 2 alone";
    for (const Rect& r : names) EXPECT_FALSE(inked(r)) << "the quadrants' names cleared";

    tap(view31.at(250));  // anywhere on its picture: the four again
    ASSERT_TRUE(ut::wait_until([&] { return camera_source().rfind("quad1", 0) == 0; }, 20s)) << cmd("camera");
    EXPECT_TRUE(wait_screen([&](const ut::Screen& s) { return cross(s) && quadrants_named(s); }));
    EXPECT_TRUE(ut::wait_until(page_names, 20s)) << "the quadrants named again";
    EXPECT_GE(bus_count("quad1 group-write"), 4) << "a video state and a report each time: " << cmd("bus-frames quad1");

    tap(page28.at(212));
    EXPECT_TRUE(ut::wait_until([&] { return camera_source() == "idle (0x00)"; }, 20s)) << cmd("camera");
}

}  // namespace
