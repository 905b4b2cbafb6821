// indoor_app on its simulated board for the pages' end-to-end tests: the
// prepared root, the unit started, touches at the page definitions' items
// (from the generator's manifest), and the screen and its OSD plane read.
#pragma once

#include "base/store/io_param.h"
#include "platform/fb_shm.h"
#include "sim_expect.h"
#include "tests/base/io_files.h"
#include "tests/ui/ui_res.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace page_e2e {

using namespace std::chrono_literals;

// Looks at the OSD plane from before a step until what it looks for shows:
// a sprite the unit shows for a moment (half a second of its time is a
// tenth of one at a scale of 5) is still seen when the step's own round trip
// (a touch through the simulator) takes longer than that on a loaded host.
// The look must be cheap (a block of the plane); it runs every 2 ms on a
// thread of its own until it holds, the watch is waited on, or it ends.
class Osd_Watch {
public:
    explicit Osd_Watch(std::function<bool()> look) : look_(std::move(look))
    {
        thread_ = std::thread([this] {
            bool held = false;
            while (!stop_.load() && !(held = look_())) std::this_thread::sleep_for(2ms);
            seen_.set_value(held);
        });
    }
    Osd_Watch(const Osd_Watch&) = delete;
    Osd_Watch& operator=(const Osd_Watch&) = delete;
    ~Osd_Watch()
    {
        stop_ = true;
        thread_.join();
    }
    // Whether it was seen since the watch began, within the limit (as
    // ut::patient stretches it).
    bool seen(std::chrono::milliseconds limit = 20s)
    {
        const bool in_time = done_.wait_for(ut::patient(limit)) == std::future_status::ready;
        stop_ = true;
        return in_time && done_.get();
    }

private:
    std::function<bool()> look_;
    std::promise<bool> seen_;
    std::future<bool> done_ = seen_.get_future();
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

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

// How wide the ink of colour c is in a band: from its first column holding
// some to its last; 0 for none.
int ink_width(const ut::Screen& s, int x, int y, int w, int h, uint16_t c)
{
    int first = -1, last = -1;
    for (int i = x; i < x + w; i++)
        if (s.has_ink(i, y, 1, h, c)) {
            if (first < 0) first = i;
            last = i;
        }
    return first < 0 ? 0 : last - first + 1;
}

struct Unit_On_Screen : ::testing::Test {
    ut::Temp_Root root;
    std::unique_ptr<ut::Child> sim, app;
    ut::Sim_Control ctl{root};
    // Set before start_unit to run the unit elsewhere (a network namespace's
    // `ip netns exec` prefix put before its argument vector).
    std::function<std::vector<std::string>(const std::vector<std::string>&)> wrap_argv;
    // Set before start_unit: more of the unit's environment (a fault point, say).
    std::map<std::string, std::string> extra_env;
    std::map<std::string, std::string> unit_env;
    // Set before start_unit: simulator commands run before the unit starts.
    std::vector<std::string> before_app;
    // Set before start_unit: the simulator's own options (`--netns NAME`, say).
    std::vector<std::string> sim_args;

    // The unit with parameters changed from the factory values and files of
    // its own (unit path, content), its time running scale times faster.
    void start_unit(const std::map<int, std::string>& parameters, int scale,
                    const std::map<std::string, std::string>& files = {})
    {
        ut::Child prepare({"/bin/sh", ut::source_path("scripts/prepare-root.sh"), root.dir(), ut::build_path("")});
        ASSERT_EQ(prepare.wait_exit(60s), 0) << prepare.output();
        std::string table = io_test::default_text();
        for (const auto& [index, value] : parameters) table = io_test::with_value(table, index, value);
        root.write(IO_DATA_TABLE_FILE, table);
        for (const auto& [path, content] : files) root.write(path, content);
        const std::map<std::string, std::string> env = {{"UNIT_ROOT", root.dir()}, {"UNIT_TIME_SCALE", std::to_string(scale)}};
        sim = ut::start_sim(root, sim_args, env);
        ASSERT_NE(sim, nullptr);
        ut::realtime(sim->pid());
        unit_env = env;
        unit_env.insert(extra_env.begin(), extra_env.end());
        ASSERT_TRUE(ctl.connect());
        for (const auto& c : before_app) cmd(c);
        ASSERT_NO_FATAL_FAILURE(start_app());
    }
    // The unit again (after it ended or was killed) on the same simulator.
    void start_app()
    {
        const std::vector<std::string> argv = {ut::build_path("base/indoor_app")};
        app.reset();
        app = std::make_unique<ut::Child>(wrap_argv ? wrap_argv(argv) : argv, unit_env);
        ASSERT_GE(app->wait_line("osd init ok", 60s), 0) << app->output();
        ASSERT_GE(app->wait_line("kind=7 data=1", 60s), 0) << app->output();
        ASSERT_GE(app->wait_line("clock: ", 60s), 0) << "the control task takes messages";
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
    // The beeps the beeper has sounded so far.
    int beeps()
    {
        std::istringstream in(cmd("beeper"));
        long long ms;
        std::string state, lasted;
        int on = 0;
        while (in >> ms >> state >> lasted) on += state == "on";
        return on;
    }
    // A generated sprite on the OSD plane at (x, y): every inked pixel of its
    // PNG there, read at once (a sprite may show for half a unit second; its
    // PNG is read once).
    bool osd_sprite(int sprite, int x, int y) { return shows_art(art(sprite), x, y); }
    // The same look for an Osd_Watch to run on its thread: the PNG is read
    // here, before the watch starts.
    std::function<bool()> sprite_look(int sprite, int x, int y)
    {
        const ut::Screen& a = art(sprite);
        return [this, &a, x, y] { return shows_art(a, x, y); };
    }

private:
    const ut::Screen& art(int sprite)
    {
        auto it = sprite_art_.find(sprite);
        if (it == sprite_art_.end()) {
            char name[40];
            snprintf(name, sizeof name, "manifest/spri-%03d.png", sprite);
            it = sprite_art_.emplace(sprite, ut::Screen::png(ui_test::res_build_path(name))).first;
        }
        return it->second;
    }
    // Whether the OSD plane holds every opaque pixel of the art at (x, y).
    bool shows_art(const ut::Screen& a, int x, int y)
    {
        if (!a.ok()) return false;
        const std::vector<uint16_t> block = osd_block(x, y, a.width(), a.height());
        for (int j = 0; j < a.height(); j++)
            for (int i = 0; i < a.width(); i++) {
                const uint16_t want = a.pixel(i, j);
                if (want != 0 && block[static_cast<size_t>(j * a.width() + i)] != want) return false;
            }
        return true;
    }
    std::map<int, ut::Screen> sprite_art_;
};

}  // namespace page_e2e
