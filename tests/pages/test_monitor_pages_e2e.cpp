// The monitor pages of indoor_app on the simulated board with the monitor
// task behind them: key 1 on the idle screen watches door station 1, the
// view's buttons talk, unlock and stop, a silent door station fails, and
// the monitor list starts the station of the touched row. Judged on the
// screen, the OSD plane, the beeper and the bus. Unit time runs twice as
// fast (real time where the connecting sprite is watched): the door
// stations' link test waits 1 s for its receipt, which a loaded host must
// still meet, and the monitor's limit is set to 60 s.
#include "base/store/io_param.h"
#include "platform/fb_shm.h"
#include "sim_expect.h"
#include "tests/base/io_files.h"
#include "tests/ui/ui_res.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <map>
#include <sstream>

namespace {

using namespace std::chrono_literals;

// Colours of the generated art (tools/make_ui_res).
constexpr uint16_t kGreen = 0x2E86, kBand = 0x2128, kHomeBar = 0x2104;

struct Rect {
    int x1 = 0, y1 = 0, x2 = -1, y2 = -1;
    int cx() const { return (x1 + x2) / 2; }
    int cy() const { return (y1 + y2) / 2; }
};

// The items of a page definition, by code, from the generator's manifest.
std::map<int, Rect> manifest_items(int page)
{
    std::istringstream in(ui_test::read_host_file(ui_test::res_build_path("manifest/manifest.txt")));
    std::map<int, Rect> items;
    std::string line;
    bool in_page = false;
    while (std::getline(in, line)) {
        if (line.rfind("page ", 0) == 0) in_page = line.rfind("page " + std::to_string(page) + " ", 0) == 0;
        int code = 0, tab = 0;
        Rect r;
        if (in_page && sscanf(line.c_str(), "item %d tab %d rect %d %d %d %d", &code, &tab, &r.x1, &r.y1, &r.x2,
                              &r.y2) == 6)
            items[code] = r;
    }
    return items;
}

// The same page: its title band and the screen's corners alike.
bool same_page(const ut::Screen& a, const ut::Screen& b)
{
    for (int y = 0; y < 64; y += 2)
        for (int x = 0; x < 800; x += 2)
            if (a.pixel(x, y) != b.pixel(x, y)) return false;
    return a.pixel(790, 470) == b.pixel(790, 470) && a.pixel(400, 300) == b.pixel(400, 300);
}

struct MonitorPages : ::testing::Test {
    ut::Temp_Root root;
    std::unique_ptr<ut::Child> sim, app;
    ut::Sim_Control ctl{root};
    std::map<int, Rect> page28 = manifest_items(28), page2 = manifest_items(2);

    // The unit with parameters changed from the factory values, its time
    // running scale times faster.
    void start(const std::map<int, std::string>& parameters = {}, int scale = 2)
    {
        ut::Child prepare({"/bin/sh", ut::source_path("scripts/prepare-root.sh"), root.dir(), ut::build_path("")});
        ASSERT_EQ(prepare.wait_exit(60s), 0) << prepare.output();
        std::string table = io_test::default_text();
        for (const auto& [index, value] : parameters) table = io_test::with_value(table, index, value);
        root.write(IO_DATA_TABLE_FILE, table);
        const std::map<std::string, std::string> env = {{"UNIT_ROOT", root.dir()}, {"UNIT_TIME_SCALE", std::to_string(scale)}};
        sim = ut::start_sim(root, {}, env);
        ASSERT_NE(sim, nullptr);
        ut::realtime(sim->pid());
        app = std::make_unique<ut::Child>(std::vector<std::string>{ut::build_path("base/indoor_app")}, env);
        ASSERT_TRUE(ctl.connect());
        ASSERT_GE(app->wait_line("osd init ok", 60s), 0) << app->output();
        ASSERT_GE(app->wait_line("kind=7 data=1", 60s), 0) << app->output();
        ASSERT_GE(app->wait_line("[hook] DateAndTimeInit", 60s), 0) << "the control task takes messages";
    }
    std::string cmd(const std::string& line) { return ut::sim_ok(ctl, line); }
    void tap(const Rect& r) { cmd("touch " + std::to_string(r.cx()) + " " + std::to_string(r.cy())); }
    bool lit() { return cmd("screen-info").find("display power: on") != std::string::npos; }
    ut::Screen screen() { return ut::Screen::shared_file(root); }
    bool wait_screen(const std::function<bool(const ut::Screen&)>& seen, std::chrono::milliseconds limit = 20s)
    {
        return ut::wait_until([&] { return seen(screen()); }, limit);
    }
    // A block of the OSD plane, read at once: a sprite shown for a short
    // while is seen however slow a whole screen is to compose.
    std::vector<uint16_t> osd_block(int x, int y, int w, int h)
    {
        std::vector<uint16_t> out(static_cast<size_t>(w * h), 0);
        const int fd = open(root.host(fb_shm::kUnitPath).c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return out;
        uint8_t word[4] = {};
        if (pread(fd, word, 4, static_cast<off_t>(4 * fb_shm::W_OSD_OFFSET)) == 4) {
            const uint32_t at = word[0] | word[1] << 8 | word[2] << 16 | static_cast<uint32_t>(word[3]) << 24;
            std::vector<uint8_t> row(static_cast<size_t>(2 * w));
            for (int r = 0; r < h; r++) {
                const off_t from = static_cast<off_t>(at + (static_cast<uint32_t>(y + r) * 800 + x) * 2);
                if (pread(fd, row.data(), row.size(), from) != static_cast<ssize_t>(row.size())) break;
                for (int c = 0; c < w; c++) out[static_cast<size_t>(r * w + c)] = static_cast<uint16_t>(row[2 * c] | row[2 * c + 1] << 8);
            }
        }
        close(fd);
        return out;
    }
    uint16_t osd_pixel(int x, int y) { return osd_block(x, y, 1, 1)[0]; }
    bool wait_osd(int x, int y, uint16_t c, bool shown)
    {
        return ut::wait_until([&] { return (osd_pixel(x, y) == c) == shown; }, 20s);
    }
    int bus_count(const std::string& args) { return atoi(cmd("bus-count " + args).c_str()); }
    bool wait_bus(const std::string& args, int n)
    {
        return ut::wait_until([&] { return bus_count(args) >= n; }, 20s);
    }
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

}  // namespace
