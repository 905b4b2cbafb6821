// "Time update" of the internet time page on the whole unit: indoor_app in
// namespace 1 under the simulator, whose network-service daemon asks a real
// SNTP server (chronyd -x, which never touches a clock) in namespace 2. The
// page is reached from the home page's clock, the server typed on the
// keypad. One unit walks the cases in turn: Wi-Fi off, the clock set, an
// answer from another server, a host name. Judged on what the daemon was
// asked, the unit's clock, the clock file, the hardware clock's write and
// the beeper.
#include "chrony_server.h"
#include "netns.h"
#include "unit_on_screen.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using namespace std::chrono_literals;
using page_e2e::Rect;

const char* kServer = "198.18.0.2";
constexpr int kHome = 1, kDateTime = 29, kPage = 65, kPicker = 12, kKeypad = 19;
constexpr int kHomeClock = 219, kInternetTimeRow = 11, kServerRow = 7, kUpdateRow = 10, kFreeEntry = 7;
constexpr int kHighlight = 180;

struct Internet_Time_E2e : page_e2e::Unit_On_Screen {
    std::unique_ptr<ut::Netns_Group> net;
    ut::Chrony_Server chronyd;

    Internet_Time_E2e() { extra_env = {{"UNIT_TRACE", "1"}}; }
    size_t mark() { return app->line_count(); }
    bool says(const std::string& text, size_t from, std::chrono::milliseconds t = 30s)
    {
        return app->wait_line(text, t, from) >= 0;
    }
    // A touch at an item, and the unit done with its press and its release.
    void press(int page, int item)
    {
        const std::map<int, Rect> items = page_e2e::manifest_items(page);
        ASSERT_EQ(items.count(item), 1u) << "page " << page << " item " << item;
        const size_t from = mark();
        tap(items.at(item));
        ASSERT_GE(ut::wait_touch_taken(*app, from, 20s), 0) << "the touch's press and release";
    }
    void to_page(int page, int item, int next)
    {
        const size_t from = mark();
        ASSERT_NO_FATAL_FAILURE(press(page, item));
        ASSERT_TRUE(says("menu: page " + std::to_string(next) + " ", from)) << "page " << next;
    }
    // The server typed over the picker's free entry, back on the page.
    void type_server(const std::string& server)
    {
        ASSERT_NO_FATAL_FAILURE(to_page(kPage, kServerRow, kPicker));
        ASSERT_NO_FATAL_FAILURE(to_page(kPicker, kFreeEntry, kKeypad));
        ASSERT_NO_FATAL_FAILURE(press(kKeypad, kHighlight));  // typing replaces the text shown
        const size_t from = mark();
        cmd("keypad " + server);
        ASSERT_TRUE(says("menu: page 65 ", from));
        ASSERT_TRUE(ut::wait_until(
            [&] { return io_test::value_in(root.read(IO_DATA_TABLE_FILE), ID_186_TIME_SERVER) == server; }, 20s))
            << "stored (parameter 186)";
    }
    // The beeper's sounding spans (ms), oldest first.
    std::vector<long> beeps()
    {
        std::vector<long> out;
        std::istringstream in(cmd("beeper"));
        for (std::string line; std::getline(in, line);) {
            long at = 0, lasted = 0;
            char what[8] = {};
            if (sscanf(line.c_str(), "%ld %7s %ld", &at, what, &lasted) == 3 && strcmp(what, "on") == 0)
                out.push_back(lasted);
        }
        return out;
    }
    // "Time update" touched: the page's line, then the beeps after the
    // touch's click (one long: the clock set; three short: refused).
    std::vector<long> update(const std::string& line)
    {
        const size_t before = beeps().size(), from = mark();
        press(kPage, kUpdateRow);
        EXPECT_TRUE(says(line, from)) << line;
        std::vector<long> heard;
        ut::wait_until(
            [&] {
                const std::vector<long> all = beeps();
                heard.assign(all.begin() + static_cast<long>(std::min(all.size(), before + 1)), all.end());
                return heard.size() >= 3 || (heard.size() == 1 && heard[0] >= 300);
            },
            20s);
        return heard;
    }
    size_t asked()
    {
        std::istringstream in(cmd("netsvc-sent"));
        size_t n = 0;
        for (std::string l; std::getline(in, l);) n += l.find("class 1 ") != std::string::npos;
        return n;
    }
    double unit_clock_off() const { return std::strtod(root.read("/var/unit_clock").c_str(), nullptr) / 1e6; }
};

bool refusal(const std::vector<long>& heard) { return heard.size() == 3 && heard[0] < 300; }

TEST_F(Internet_Time_E2e, TimeUpdateAsksTheTypedServerOnlyOverTheInternetAndSetsTheClock)
{
    UT_REQUIRE_NETNS();
    if (!ut::Chrony_Server::installed()) GTEST_SKIP() << "chronyd is not installed (scripts/install-deps.sh)";
    net = std::make_unique<ut::Netns_Group>(2);
    ASSERT_TRUE(net->ok()) << net->error();
    ASSERT_TRUE(chronyd.start(*net, 2, kServer));
    sim_args = {"--netns", net->name(1), "--without", "camera"};
    wrap_argv = [&](const std::vector<std::string>& argv) { return net->exec_argv(1, argv); };
    ut::set_unit_clock(root, time(nullptr) - 3 * 86400);
    // The SNTP exchange needs the host's pace: scale 1.
    ASSERT_NO_FATAL_FAILURE(start_unit(
        {{ID_152_WIFI_SWITCH, "0"}, {ID_174_TIME_AUTO_UPDATE, "0"}, {ID_173_TIME_ZONE, "20"}}, 1));
    cmd("touch 400 300");
    ASSERT_TRUE(ut::wait_until([&] { return lit(); }, 20s));
    ASSERT_NO_FATAL_FAILURE(to_page(kHome, kHomeClock, kDateTime));
    ASSERT_NO_FATAL_FAILURE(to_page(kDateTime, kInternetTimeRow, kPage));
    ASSERT_NO_FATAL_FAILURE(type_server(kServer));

    // Wi-Fi off: refused, nothing asked.
    EXPECT_TRUE(refusal(update("internet time: Wi-Fi does not reach the internet: no time update")));
    EXPECT_EQ(asked(), 0u);

    // On the internet: the server's time, in zone UTC+08:00 (zone 20).
    cmd("ap-add Net open level 85");
    size_t from = mark();
    cmd("wifi-open");
    cmd("wifi-connect Net");
    ASSERT_TRUE(says("wifi: internet reached", from, 60s));
    EXPECT_NEAR(unit_clock_off(), -3 * 86400, 5);
    const std::vector<long> set = update("internet time: time update from 198.18.0.2 zone 8: 0");
    ASSERT_EQ(set.size(), 1u) << "one long beep";
    EXPECT_EQ(asked(), 1u);
    EXPECT_NE(cmd("netsvc-sent").find("class 1 server 198.18.0.2 zone 8"), std::string::npos);
    EXPECT_NEAR(unit_clock_off(), 0, 1.0);
    EXPECT_NE(root.read("/mnt/nand1-2/timeTemp.txt").find("update falg=1"), std::string::npos);
    EXPECT_NE(root.read("/sim/commands.log").find(" hwclock -w\n"), std::string::npos);

    // An answer naming another server: refused.
    cmd("netsvc-on sntp-from 198.18.0.99");
    EXPECT_TRUE(refusal(update("internet time: time update from 198.18.0.2 zone 8: 1")));
    cmd("netsvc-on sntp-from asked");

    // A host name is no address the daemon takes: refused, nothing asked.
    ASSERT_NO_FATAL_FAILURE(type_server("ntp.example"));
    const size_t before = asked();
    EXPECT_TRUE(refusal(update("internet time: the time server \"ntp.example\" is no IPv4 address: no time update")));
    EXPECT_EQ(asked(), before);
}

}  // namespace
