// The Wi-Fi task on the whole unit: indoor_app in namespace 1 under the
// simulator, whose radio plays the access points and whose network-service
// daemon plays wpa_supplicant; udp_peer in namespace 2 reads the unit's
// parameters over UDP 25008 and sends it echo requests. Judged on the
// unit's output (informs, the task's lines, the hooks), the daemon's
// requests, the saved-networks file, the screen and the wire.
#include "../base/io_files.h"
#include "../ui/ui_res.h"
#include "chrony_server.h"
#include "netns.h"
#include "sim_expect.h"

#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <sstream>
#include <sys/stat.h>

namespace {

using namespace std::chrono_literals;

const char* kUnit = "198.18.0.1";
const char* kServer = "198.18.0.2";  // chronyd and udp_peer, namespace 2
const std::string kSaved = "/mnt/nand1-2/wifi_ssid.txt";

std::string saved_file(const std::vector<std::pair<std::string, std::string>>& slots)
{
    std::string s = "[WIFI CONFIG]\n";
    for (size_t i = 0; i < 3; i++)
        s += "[SSID]=" + (i < slots.size() ? slots[i].first : "") + "[PWD]=" + (i < slots.size() ? slots[i].second : "") +
             "[END]\n";
    return s;
}

struct Wifi_Unit {
    ut::Temp_Root root;
    std::unique_ptr<ut::Netns_Group> net;
    std::unique_ptr<ut::Child> sim, peer, param;
    ut::Chrony_Server chronyd;
    ut::Sim_Control ctl{root};
    int id = 0;

    // The unit with these parameters, saved networks and simulator commands
    // (run before the unit starts), its time scale times faster.
    bool begin(int scale, const std::map<int, std::string>& params, const std::string& saved,
               const std::vector<std::string>& commands, bool screen = false)
    {
        if (net == nullptr) net = std::make_unique<ut::Netns_Group>(2);
        if (!net->ok()) return false;
        if (screen) {
            ut::Child prepare({"/bin/sh", ut::source_path("scripts/prepare-root.sh"), root.dir(), ut::build_path("")});
            if (prepare.wait_exit(60s) != 0) return false;
        }
        std::string table = io_test::default_text();
        for (const auto& [index, value] : params) table = io_test::with_value(table, index, value);
        if (!screen) io_test::install_default(root);
        root.write(IO_DATA_TABLE_FILE, table);
        if (!saved.empty()) root.write(kSaved, saved);
        std::vector<std::string> run = {"--netns", net->name(1), "--without", "camera"};
        for (const auto& c : commands) {
            run.push_back("--command");
            run.push_back(c);
        }
        run.push_back("--run");
        for (const auto& a : net->exec_argv(1, {ut::build_path("base/indoor_app")})) run.push_back(a);
        const std::map<std::string, std::string> env = {{"UNIT_ROOT", root.dir()},
                                                        {"UNIT_TIME_SCALE", std::to_string(scale)}};
        sim = ut::start_sim(root, run, env);
        if (sim == nullptr || !ctl.connect() || !says("clock: ", 0, 60s)) return false;
        peer = std::make_unique<ut::Child>(net->exec_argv(2, {ut::build_path("tools/udp_peer/udp_peer")}), env);
        param = std::make_unique<ut::Child>(
            net->exec_argv(2, {ut::build_path("tools/udp_peer/udp_peer"), "--port", "25008", "--remote-port", "25008"}),
            env);
        return peer->wait_line("ready port=25000", 10s) >= 0 && param->wait_line("ready port=25008", 10s) >= 0;
    }
    bool start_chronyd() { return chronyd.start(*net, 2, kServer); }
    std::string log() const { return root.exists("/sim/unit.log") ? root.read("/sim/unit.log") : ""; }
    size_t mark() const { return log().size(); }
    bool says(const std::string& text, size_t from, std::chrono::milliseconds t = 30s) const
    {
        return ut::wait_until([&] { return log().find(text, from) != std::string::npos; }, t);
    }
    size_t count(const std::string& text, size_t from = 0) const
    {
        const std::string l = log();
        size_t n = 0;
        for (size_t at = l.find(text, from); at != std::string::npos; at = l.find(text, at + 1)) n++;
        return n;
    }
    // The unit time (s) of the first line holding text after from (each
    // line of the unit's output starts with it: "[    18.811] ...").
    double when(const std::string& text, size_t from) const
    {
        const std::string l = log();
        const size_t at = l.find(text, from);
        if (at == std::string::npos) return -1;
        const size_t line = l.rfind('\n', at);
        return strtod(l.c_str() + (line == std::string::npos ? 0 : line + 1) + 1, nullptr);
    }
    // Parameter 152 as the parameter file holds it (saved after a change).
    long saved_switch() const
    {
        return strtol(io_test::value_in(root.read(IO_DATA_TABLE_FILE), ID_152_WIFI_SWITCH).c_str(), nullptr, 0);
    }
    std::string cmd(const std::string& line) { return ut::sim_ok(ctl, line); }
    // A page input to the unit and its answer line.
    std::string page(const std::string& line, const std::string& answer)
    {
        const size_t from = mark();
        cmd(line);
        return says(answer, from) ? answer : "no answer to " + line;
    }
    std::vector<std::string> daemon_got(const std::string& what)
    {
        std::vector<std::string> out;
        std::istringstream in(cmd("netsvc-sent"));
        for (std::string l; std::getline(in, l);)
            if (l.find(what) != std::string::npos) out.push_back(l);
        return out;
    }
    // Parameter index (one byte wide) read over UDP 25008, or -1.
    int read_param(int index)
    {
        char line[128];
        const int n = 63000 + ++id;
        snprintf(line, sizeof line, "req %s 0x1101 01ffff00%02x010700 id=%d\n", kUnit, index, n);
        const size_t from = param->line_count();
        param->write_stdin(line);
        // "rsp id=N ..." or "no-rsp id=N".
        const int at = param->wait_line("rsp id=" + std::to_string(n), 20s, from);
        if (at < 0) return -1;
        const std::string l = param->lines()[static_cast<size_t>(at)];
        if (l.rfind("rsp", 0) != 0) return -1;
        std::string data = l.substr(l.find("data=") + 5);
        data = data.substr(0, data.find_first_of(" \n"));
        return data.size() >= 2 ? std::stoi(data.substr(data.size() - 2), nullptr, 16) : -1;
    }
    // Whether the unit answers an echo request from namespace 2.
    bool echo_answered()
    {
        const size_t from = peer->line_count();
        peer->write_stdin(std::string("echo ") + kUnit + "\n");
        return peer->wait_line("rx-echo-reply from=" + std::string(kUnit), 3s, from) >= 0;
    }
    ut::Screen screen() { return ut::Screen::shared_file(root); }
    bool wake()
    {
        cmd("touch 400 300");
        return ut::wait_until([&] { return cmd("screen-info").find("display power: on") != std::string::npos; }, 20s);
    }
};

// Every pixel of the manifest's sprite that is not transparent at (x, y).
bool shows(const ut::Screen& s, int x, int y, int sprite)
{
    char name[32];
    snprintf(name, sizeof name, "manifest/spri-%03d.png", sprite);
    const ut::Screen img = ut::Screen::png(ui_test::res_build_path(name));
    if (!img.ok() || !s.ok()) return false;
    for (int j = 0; j < img.height(); j++)
        for (int i = 0; i < img.width(); i++)
            if (img.pixel(i, j) != 0 && s.pixel(x + i, y + j) != img.pixel(i, j)) return false;
    return true;
}

constexpr int kWifiX = 548, kBarY = 419;

// The informs of the unit's output, in order.
std::vector<int> informs(const std::string& log, size_t from = 0)
{
    std::vector<int> out;
    static const std::regex re("\\[screen\\] inform (\\d+)");
    for (auto it = std::sregex_iterator(log.begin() + static_cast<long>(from), log.end(), re);
         it != std::sregex_iterator(); ++it)
        out.push_back(std::stoi((*it)[1]));
    return out;
}

bool in_order(const std::vector<int>& seen, const std::vector<int>& want)
{
    size_t k = 0;
    for (int v : seen)
        if (k < want.size() && v == want[k]) k++;
    return k == want.size();
}

TEST(WifiE2e, StartJoinsTheSavedNetworkChecksTheInternetAndSetsTheClock)
{
    UT_REQUIRE_NETNS();
    if (!ut::Chrony_Server::installed()) GTEST_SKIP() << "chronyd is not installed (scripts/install-deps.sh)";
    Wifi_Unit u;
    // A real SNTP server in namespace 2 before the unit starts; the unit's
    // clock 3 days off, at the host's pace (scale 1) for SNTP.
    u.net = std::make_unique<ut::Netns_Group>(2);
    ASSERT_TRUE(u.net->ok());
    ASSERT_TRUE(u.start_chronyd());
    ut::set_unit_clock(u.root, time(nullptr) - 3 * 86400);
    ASSERT_TRUE(u.begin(1,
                        {{ID_152_WIFI_SWITCH, "1"}, {ID_174_TIME_AUTO_UPDATE, "1"}, {ID_173_TIME_ZONE, "20"},
                         {ID_186_TIME_SERVER, kServer}},
                        saved_file({{"Home", "secret12"}}),
                        {"ap-add Home wpa2 password secret12 level 85 mac 02:11:22:33:44:55"}, true))
        << u.log();
    ASSERT_TRUE(u.says("link up: \"Home\"", 0, 60s)) << u.log();
    ASSERT_TRUE(u.says("[screen] inform 5\n", 0));
    EXPECT_TRUE(in_order(informs(u.log()), {1, 4, 5})) << u.log();
    EXPECT_EQ(u.log().find("secret12"), std::string::npos) << "never the password";

    // The internet check: the recorded ping, then the auto-registration.
    EXPECT_NE(u.root.read("/sim/commands.log").find("ping -c 1 8.8.8.8"), std::string::npos);
    EXPECT_TRUE(u.says("wifi: internet reached: SIP auto-registration", 0));
    EXPECT_EQ(u.count("resource update check: "), 1u);
    // The status bar: the quality sprite (level 85, the internet reached) and "Home".
    ASSERT_TRUE(u.wake());
    EXPECT_TRUE(ut::wait_until([&] { return shows(u.screen(), kWifiX, kBarY, 97); }, 20s));
    EXPECT_TRUE(u.screen().has_ink(598, 434, 70, 40, 0xF000)) << "the SSID beside it";

    // The SNTP update: the clock follows chronyd, at most twice a connection
    // however often the link is checked.
    ASSERT_TRUE(ut::wait_until([&] { return !u.daemon_got("class 1 server 198.18.0.2 zone 8").empty(); }, 20s));
    EXPECT_TRUE(ut::wait_until(
        [&] { return std::fabs(std::strtod(u.root.read("/var/unit_clock").c_str(), nullptr) / 1e6) < 2; }, 20s))
        << "the unit's clock set from the server";
    for (int i = 0; i < 3; i++) {
        const size_t from = u.mark();
        u.cmd("wifi-connect Home secret12");
        ASSERT_TRUE(u.says("ssid \"Home\" had connected", from)) << u.log();
        ASSERT_TRUE(u.says("[screen] inform 5\n", from));
    }
    EXPECT_EQ(u.daemon_got("class 1 ").size(), 2u);
    EXPECT_EQ(u.count("wifi: internet reached: SIP auto-registration"), 4u) << "at every check";
    EXPECT_EQ(u.count("resource update check: "), 1u) << "once after start";
}

TEST(WifiE2e, ConnectFailuresGiveUpByTheStatusPatienceAndCallsAndTheRadioSwitch)
{
    UT_REQUIRE_NETNS();
    Wifi_Unit u;
    ASSERT_TRUE(u.begin(20, {{ID_152_WIFI_SWITCH, "1"}}, "", {"ap-add Home wpa2 password secret12 level 70"}))
        << u.log();
    ASSERT_TRUE(u.says("[screen] inform 3\n", 0)) << "on, nothing saved: disconnected";

    // A wrong password: status 3 twenty times, then the end.
    size_t from = u.mark();
    EXPECT_EQ(u.page("wifi-connect Home wrongpass", "page input: wifi-connect \"Home\" <9 chars>: 0"),
              "page input: wifi-connect \"Home\" <9 chars>: 0");
    ASSERT_TRUE(u.says("WiFiConnect failed...", from, 60s)) << u.log();
    EXPECT_EQ(u.count("WiFiConnect wapState = 3", from), 20u);
    EXPECT_EQ(u.log().find("wrongpass"), std::string::npos);
    EXPECT_EQ(u.cmd("netsvc-sent").find("wrongpass"), std::string::npos);

    // A flapping link keeps resetting the count: 120 passes.
    u.cmd("netsvc-on flap");
    from = u.mark();
    u.cmd("wifi-connect Home wrongpass");
    ASSERT_TRUE(u.says("WiFiConnect failed...", from, 60s)) << u.log();
    EXPECT_EQ(u.count("WiFiConnect wapState = ", from), 120u);
    EXPECT_GT(u.count("WiFiConnect wapState = 1", from), 10u);
    u.cmd("netsvc-on normal");

    // The right password joins.
    from = u.mark();
    u.cmd("wifi-connect Home secret12");
    ASSERT_TRUE(u.says("WiFiConnect ssid \"Home\": connected", from, 30s)) << u.log();
    EXPECT_TRUE(u.echo_answered());

    // During a call a connect is dropped and the supervisor stopped.
    u.cmd("wifi-disconnect");
    ASSERT_TRUE(u.says("[screen] inform 3\n", from));
    from = u.mark();
    u.cmd("bus-call door1");
    ASSERT_TRUE(u.says("[post] API_add_Inform_to_VideoMenu_queue 28", from)) << u.log();
    u.cmd("wifi-connect Home secret12");
    ASSERT_TRUE(u.says("connect dropped: a call runs", from)) << u.log();
    EXPECT_TRUE(ut::wait_until([&] { return u.cmd("netsvc").find("supervisor stopped") != std::string::npos; }, 10s));
    EXPECT_EQ(u.count("WiFiConnect ssid \"Home\": trying", from), 0u);
    u.cmd("call-hang-up");

    // The radio switched off from the page: 152 is 0 and wlan0 is gone.
    EXPECT_EQ(u.read_param(152), 1);
    from = u.mark();
    u.cmd("wifi-close");
    ASSERT_TRUE(u.says("[screen] inform 2\n", from)) << u.log();
    EXPECT_FALSE(u.echo_answered()) << u.log().substr(from);
    EXPECT_TRUE(ut::wait_until([&] { return u.saved_switch() == 0; }, 20s))
        << "the user's switch-off is kept: " << u.saved_switch() << "\n" << u.log().substr(from);
    from = u.mark();
    u.cmd("wifi-open");
    ASSERT_TRUE(u.says("[screen] inform 1\n", from)) << u.log();
    EXPECT_TRUE(u.echo_answered());
    EXPECT_EQ(u.read_param(152), 1);
}

TEST(WifiE2e, ALostNetworkIsNoticedByThePollAndTheSavedOnesAreTriedInTurn)
{
    UT_REQUIRE_NETNS();
    Wifi_Unit u;
    ASSERT_TRUE(u.begin(20, {{ID_152_WIFI_SWITCH, "1"}}, saved_file({{"Home", "secret12"}, {"Office", "office99"}}),
                        {"ap-add Home wpa2 password secret12 level 85", "ap-add Corner wpa1 level 50",
                         "ap-add Cafe open level 30"},
                        true))
        << u.log();
    ASSERT_TRUE(u.says("link up: \"Home\"", 0, 60s)) << u.log();
    // The next 60-s poll checks the internet again.
    ASSERT_TRUE(ut::wait_until([&] { return u.count("wifi: internet reached: SIP auto-registration") >= 2; }, 30s)) << u.log();
    EXPECT_EQ(u.count("resource update check: "), 1u);

    // A search while joined: the joined network first, even when the scan
    // missed it.
    u.cmd("ap-set Home scan missed");
    size_t from = u.mark();
    u.cmd("wifi-search");
    ASSERT_TRUE(u.says("[screen] inform 7\n", from));
    from = u.mark();
    u.cmd("wifi-state");
    ASSERT_TRUE(u.says("wifi-state scan 3:", from)) << u.log();
    const std::string state = u.log().substr(from);
    EXPECT_NE(state.find("wifi-state scan: 3 networks\n"), std::string::npos) << state;
    EXPECT_NE(state.find("wifi-state scan 1: ssid \"Home\""), std::string::npos) << state;
    EXPECT_NE(state.find("wifi-state scan 2: ssid \"Corner\""), std::string::npos) << state;
    EXPECT_NE(state.find("wifi-state saved 0: ssid \"Home\" password <8 chars>"), std::string::npos) << state;
    u.cmd("ap-set Home scan seen");
    from = u.mark();
    u.cmd("wifi-search");
    ASSERT_TRUE(u.says("[screen] inform 7\n", from));
    from = u.mark();
    u.cmd("wifi-state");
    ASSERT_TRUE(u.says("wifi-state scan 3:", from));
    EXPECT_NE(u.log().find("wifi-state scan 1: ssid \"Home\"", from), std::string::npos) << "moved to the front";
    EXPECT_EQ(u.log().find("wifi-state scan 4:", from), std::string::npos);

    // Home goes out of range: the poll notices, the screen shows it, and the
    // saved networks are tried in turn (Office not yet in range) until
    // Office joins.
    ASSERT_TRUE(u.wake());
    from = u.mark();
    u.cmd("ap-del Home");
    ASSERT_TRUE(u.says("[screen] inform 3\n", from, 30s)) << u.log();
    EXPECT_TRUE(ut::wait_until([&] { return shows(u.screen(), kWifiX, kBarY, 93); }, 20s));
    // Office, saved second, comes into range: a later turn joins it.
    u.cmd("ap-add Office wpa1 password office99 level 50");
    ASSERT_TRUE(u.says("WiFiConnect ssid \"Office\": connected", from, 60s)) << u.log();
    EXPECT_EQ(u.root.read(kSaved), saved_file({{"Office", "office99"}, {"Home", "secret12"}}));
    struct stat st {};
    stat(u.root.host(kSaved).c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(WifiE2e, WithNothingInRangeTheRadioGoesOffAndIsRetriedEveryQuarterHour)
{
    UT_REQUIRE_NETNS();
    Wifi_Unit u;
    // No network saved: the polls only keep the disconnected state.
    ASSERT_TRUE(u.begin(100, {{ID_152_WIFI_SWITCH, "1"}}, "", {"ap-add Home wpa2 password secret12"})) << u.log();
    ASSERT_TRUE(u.says("nothing joined in", 0, 60s)) << u.log();
    const double off = u.when("nothing joined in", 0);
    ASSERT_TRUE(u.says("[screen] inform 2\n", 0));
    EXPECT_FALSE(u.echo_answered()) << "wlan0 is down";
    ASSERT_TRUE(u.says("the radio's retry", 0, 60s)) << u.log();
    const double retry = u.when("the radio's retry", 0);
    const size_t from = u.log().find("the radio's retry");
    ASSERT_TRUE(u.says("nothing joined in", from, 30s)) << u.log();
    const double off2 = u.when("nothing joined in", from);
    // The seconds are counted by the timers' ticks, which may fall behind
    // the unit's clock on a busy machine: never early, and not far late. The
    // simulator stamps a line when it reads it, and at x100 a host busy for
    // a tenth of a second has stamped "off" ten seconds of the unit's late:
    // up to 30 s are allowed for it.
    EXPECT_GE(off, 1500);
    EXPECT_GE(retry - off, 870);
    EXPECT_LT(retry - off, 900 * 2);
    EXPECT_GE(off2 - retry, 90);
    EXPECT_LT(off2 - retry, 900) << "closed again long before the next retry";
    // The automatic switch-off leaves the user's switch on.
    EXPECT_TRUE(u.says("[screen] inform 1\n", from));
    EXPECT_TRUE(u.says("[screen] inform 2\n", u.log().find("nothing joined in", from)));
    EXPECT_EQ(u.saved_switch(), 1);
    EXPECT_TRUE(std::regex_search(u.log(), std::regex("\\[UDP\\]-\\[wifi\\.cpp\\]-\\[\\d{4}\\] nothing joined in")))
        << "the task's lines are tagged";
}

TEST(WifiE2e, AHostileSsidIsShownEscapedAndNeverSavedBroken)
{
    UT_REQUIRE_NETNS();
    Wifi_Unit u;
    // "a"[PWD]=\x01: quotes, the file's mark and a control byte.
    const std::string hex = "2261225b5057445d3d01";
    ASSERT_TRUE(u.begin(20, {{ID_152_WIFI_SWITCH, "1"}}, saved_file({{"Home", "secret12"}}),
                        {"ap-add hex:" + hex + " open level 40", "ap-add Home wpa2 password secret12"}))
        << u.log();
    ASSERT_TRUE(u.says("link up: \"Home\"", 0, 60s)) << u.log();
    size_t from = u.mark();
    u.cmd("wifi-connect hex:" + hex);
    const std::string shown = "\\x22a\\x22[PWD]=\\x01";
    ASSERT_TRUE(u.says("WiFiConnect ssid \"" + shown + "\": connected", from, 30s)) << u.log();
    from = u.mark();
    u.cmd("wifi-save hex:" + hex);
    ASSERT_TRUE(u.says("ssid \"" + shown + "\" not saved", from)) << u.log();
    EXPECT_EQ(u.root.read(kSaved), saved_file({{"Home", "secret12"}}));
    const std::string log = u.log();
    EXPECT_EQ(log.find("\x01"), std::string::npos) << "no raw control byte in the output";
    EXPECT_EQ(log.find("\"a\""), std::string::npos);
}

}  // namespace
