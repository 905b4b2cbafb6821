// The media proxy link as the phone app's proxy sees it: indoor_app on its
// simulated board in namespace 1, a master with its SIP account registered,
// and tools/media_proxy in namespace 2 at the SIP settings' server address.
// The pictures the proxy puts back together are judged against the
// simulator's copy of each snapshot, by ffprobe and by the camera's band;
// the unlocks on the bus; the control answers on the proxy's lines.
#include "base/store/io_param.h"
#include "call/sip_config.h"
#include "tests/call/ip_units.h"
#include "camera_band.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <sys/stat.h>

namespace {

using namespace std::chrono_literals;
using ip_units::Unit;

constexpr const char* kPassword = "s3cret";
constexpr const char* kMonCode = "7391";
constexpr const char* kProxy = "198.18.0.2";
constexpr uint16_t kDoor1 = 52;

std::string slurp(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// A program's standard output (and its exit status in *status).
std::string run(const std::vector<std::string>& argv, int* status)
{
    ut::Child c(argv);
    *status = c.wait_exit(30s);
    std::string out;
    for (const auto& l : c.lines()) out += l + "\n";
    return out;
}

class Media_Proxy : public ::testing::Test {
protected:
    // The unit (parameters given) and the proxy (its faults given).
    void bring_up(const std::map<int, std::string>& params, const char* scale,
                  const std::vector<std::string>& proxy_args = {})
    {
        net = std::make_unique<ut::Netns_Group>(2);
        ASSERT_TRUE(net->ok()) << net->error();
        u.n = 1;
        u.wifi = true;  // a diverted call needs the unit on its network
        ip_units::prepare(*net, u, scale);
        u.root->write(SIP_CONFIG_FILE, std::string("[server]\t= sip.example\r\n[account]\t= 1001\r\n[password]\t= ") +
                                           kPassword + "\r\n[divert]\t= 2001\r\n[serverIp]\t= " + kProxy +
                                           "\r\n[monCode]\t= " + kMonCode + "\r\n[callCode]\t= 8264\r\n");
        std::string table = u.root->read(IO_DATA_TABLE_FILE);
        for (const auto& [index, value] : params) table = io_test::with_value(table, index, value);
        u.root->write(IO_DATA_TABLE_FILE, table);
        pictures = u.root->dir() + "/proxy";
        ASSERT_EQ(mkdir(pictures.c_str(), 0755), 0);
        std::vector<std::string> argv = {ut::build_path("tools/media_proxy/media_proxy"), "--dir", pictures};
        argv.insert(argv.end(), proxy_args.begin(), proxy_args.end());
        proxy = std::make_unique<ut::Child>(net->exec_argv(2, argv));
        ASSERT_GE(proxy->wait_line("media_proxy: listening on", 20s), 0) << proxy->output();
        ip_units::start(*net, u);
        // The media-push task starts last, 5 s into the start-up.
        ASSERT_TRUE(u.says("media push task started", 0, 40s));
        const size_t from = u.mark();
        u.cmd("sip-reg ok");
        ASSERT_TRUE(u.says("[post] API_add_Inform_to_VideoMenu_queue 17", from));
    }
    void TearDown() override
    {
        // The SIP password never reaches the proxy, nor shows on the unit.
        if (proxy) EXPECT_EQ(proxy->output().find(kPassword), std::string::npos);
        if (u.app) EXPECT_EQ(u.app->output().find(kPassword), std::string::npos);
        if (HasFailure() && proxy) {
            std::string media;
            for (const auto& l : u.app->lines())
                if (l.find("media") != std::string::npos || l.find("!!!") != std::string::npos ||
                    l.find("register to") != std::string::npos || l.find("send_onejpg") != std::string::npos)
                    media += l + "\n";
            u.root->write("/unit.out", u.app->output());
            ADD_FAILURE() << "the proxy:\n" << proxy->output() << "the unit's link lines:\n" << media;
        }
    }

    size_t pmark() { return proxy->line_count(); }
    bool proxy_says(const std::string& text, size_t from, std::chrono::milliseconds limit = 20s)
    {
        return proxy->wait_line(text, limit, from) >= 0;
    }
    int proxy_count(const std::string& text, size_t from = 0)
    {
        const auto lines = proxy->lines();
        int n = 0;
        for (size_t i = from; i < lines.size(); i++) n += lines[i].find(text) != std::string::npos;
        return n;
    }
    // The proxy's line that holds text (from a line on), "" when none.
    std::string proxy_line(const std::string& text, size_t from = 0)
    {
        const int at = proxy->wait_line(text, 0s, from);
        return at < 0 ? "" : proxy->lines()[static_cast<size_t>(at)];
    }
    void tell(const std::string& line) { proxy->write_stdin(line + "\n"); }
    int64_t now() { return atoll(u.cmd("now").c_str()); }
    bool wait_unit_ms(int64_t ms)
    {
        const int64_t until = now() + ms;
        return ut::wait_until([&] { return now() >= until; }, 60s);
    }
    int sip_count(int code) { return atoi(u.cmd("sip-count " + std::to_string(code)).c_str()); }
    // The unit-ms times of the packets of that code the agent received.
    std::vector<int64_t> sip_times(int code)
    {
        std::vector<int64_t> out;
        std::istringstream in(u.cmd("sip-sent " + std::to_string(code)));
        for (std::string line; std::getline(in, line);)
            if (!line.empty()) out.push_back(atoll(line.c_str()));
        return out;
    }
    std::string sip_text(int code)
    {
        std::istringstream in(u.cmd("sip-sent " + std::to_string(code)));
        std::string last;
        for (std::string line; std::getline(in, line);)
            if (!line.empty()) last = line.substr(line.find(" : ") + 3);
        return last;
    }
    // Picture n as the proxy put it back together: byte-equal to the
    // simulator's snapshot copy, a 640x480 JPEG to ffprobe, with door
    // station 1's address in its band.
    void judge_picture(int n, uint32_t address = kDoor1)
    {
        const std::string got = pictures + "/" + std::to_string(n) + ".jpg";
        const std::string line = proxy_line("picture " + std::to_string(n) + ": ");
        ASSERT_FALSE(line.empty());
        // The snapshot it came from: the proxy's pictures follow the agent's snapshots in order,
        // one picture per snapshot unless one was given up.
        const std::string bytes = slurp(got);
        bool same = false;
        for (int k = 1; k <= sip_count(96) && !same; k++)
            same = slurp(u.root->dir() + "/sim/snapshots/" + std::to_string(k) + ".jpg") == bytes;
        EXPECT_TRUE(same) << got << " is none of the simulator's snapshots";
        int status = -1;
        const std::string probe = run({"/usr/bin/ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                       "stream=codec_name,width,height", "-of", "csv=p=0", got},
                                      &status);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(probe, "mjpeg,640,480\n");
        const std::string raw = u.root->dir() + "/proxy/luma.raw";
        run({"/usr/bin/ffmpeg", "-nostdin", "-v", "error", "-y", "-i", got, "-f", "rawvideo", "-pix_fmt", "gray", raw},
            &status);
        ASSERT_EQ(status, 0);
        const std::string luma = slurp(raw);
        ASSERT_EQ(luma.size(), 640u * 480u);
        const auto band = camera_band::in_picture(reinterpret_cast<const uint8_t*>(luma.data()), 640, 480);
        EXPECT_TRUE(band.ok);
        EXPECT_EQ(band.address, address);
    }
    int bus(int command) { return u.bus_count("unit " + std::to_string(command)); }

    std::unique_ptr<ut::Netns_Group> net;
    Unit u;
    std::unique_ptr<ut::Child> proxy;
    std::string pictures;
};

// A door call diverted with the link on: the wake-up push, the register on
// its connection when the SIP side rings 10 s later, press-to-talk with the
// answer's port, a picture every 2 s once answered, the app's unlocks; then
// the proxy's faults: a close mid-picture (reconnect, register again), a
// refused register (the link ends). Unit time runs only twice as fast: the
// whole test must fit in the call's 90 s of talk.
TEST_F(Media_Proxy, DivertedCallPushesPicturesAndTakesUnlocks)
{
    UT_REQUIRE_NETNS();
    ASSERT_NO_FATAL_FAILURE(
        bring_up({{ID_165_CallScene_SET, "4"}, {ID_193_DIVERT_WITH_PTT_AND_JPG, "1"}}, "2", {"--audio-port", "7300"}));
    // The SIP side rings 7.5 s after the invite, the invite 2 s after the push.
    u.cmd("sip-on invite 1 ring 7500");
    size_t p = pmark();
    u.cmd("bus-call door1");
    ASSERT_TRUE(proxy_says("connection 1: push account1 '1001' account2 '' account3 '2001' -> result 0", p));
    EXPECT_EQ(sip_count(2), 0) << "the push comes before the divert's invite";
    ASSERT_TRUE(ut::wait_until([&] { return sip_count(2) >= 1; }, 20s));
    // Rung: the register on the push's open connection, never the password.
    ASSERT_TRUE(proxy_says("connection 1: register account1 '1001' account2 '' account3 '2001' -> result 0, audio "
                           "port 7300",
                           p, 30s));
    EXPECT_EQ(proxy_count("from ", p), 1) << "the start reused the push's connection";
    ASSERT_TRUE(ut::wait_until([&] { return sip_count(112) >= 1; }, 20s));
    EXPECT_EQ(sip_text(112), "press-to-talk start 198.18.0.2 7300");
    EXPECT_EQ(sip_count(96), 0) << "mode 0 takes no picture";

    // Answered: mode 1, a picture every 2 s.
    u.cmd("sip-answer");
    ASSERT_TRUE(proxy_says("picture 3: ", p, 30s));
    const auto shots = sip_times(96);
    ASSERT_GE(shots.size(), 3u);
    for (size_t i = 1; i < shots.size(); i++) {
        EXPECT_GE(shots[i] - shots[i - 1], 2000 - 150) << i;
        EXPECT_LE(shots[i] - shots[i - 1], 2000 + 1000) << i;
    }
    for (int n = 1; n <= 3; n++) ASSERT_NO_FATAL_FAILURE(judge_picture(n)) << n;
    // Every pack full but the last, which carries the index 0xFFFF.
    {
        const auto lines = proxy->lines();
        int packs = 0, full = 0, last = 0;
        for (size_t i = p; i < lines.size(); i++) {
            if (lines[i].find(": pack ") == std::string::npos) continue;
            packs++;
            full += lines[i].find(", 1188 bytes, index 0x") != std::string::npos;
            last += lines[i].find("index 0xFFFF") != std::string::npos;
        }
        EXPECT_GT(last, 0);
        EXPECT_EQ(full + last, packs);
    }

    // Unlock 1 from the app: door station 1 is unlocked on the bus, the answer is {1, 0}.
    p = pmark();
    tell("unlock 1");
    ASSERT_TRUE(proxy_says("control answer unlock lock 1, 0", p));
    ASSERT_TRUE(u.wait_bus("unit 129", 1));
    // Two within 2 s: two answers, no second unlock.
    p = pmark();
    ASSERT_TRUE(wait_unit_ms(2500));
    tell("unlock 1");
    tell("unlock 1");
    ASSERT_TRUE(ut::wait_until([&] { return proxy_count("control answer unlock lock 1, 0", p) >= 2; }, 20s));
    ASSERT_TRUE(u.wait_bus("unit 129", 2));
    ASSERT_TRUE(wait_unit_ms(1500));
    EXPECT_EQ(bus(129), 2) << "the second unlock within 2 s is refused";

    // The proxy closes the connection mid-picture: the unit connects and registers again.
    p = pmark();
    tell("fault close:2");
    ASSERT_TRUE(proxy_says("fault close", p, 30s));
    ASSERT_TRUE(proxy_says("connection 2: register account1 '1001' account2 '' account3 '2001' -> result 0", p));
    const std::string next = "picture " + std::to_string(proxy_count("picture ") + 1) + ": ";
    ASSERT_TRUE(proxy_says(next, p, 30s)) << "pictures go on on the new connection";

    // A refused register ends the link: no picture asked for after it.
    p = pmark();
    tell("fault register:1");
    tell("fault close:1");
    ASSERT_TRUE(proxy_says("connection 3: register account1 '1001' account2 '' account3 '2001' -> result 1", p, 30s));
    ASSERT_TRUE(proxy_says("connection 3 closed by the unit", p));
    const int snapshots = sip_count(96);
    ASSERT_TRUE(wait_unit_ms(5000));
    EXPECT_EQ(sip_count(96), snapshots);
    EXPECT_EQ(proxy_count(" from ", p), 1) << "no further connection";
    EXPECT_EQ(proxy_count("came: fault close", p), 1);
}

// With parameter 193 at 0 only the wake-up push is sent: its connection
// closes at once, and the start when the SIP side rings only stops.
TEST_F(Media_Proxy, LinkOffSendsOnlyTheWakeUpPush)
{
    UT_REQUIRE_NETNS();
    ASSERT_NO_FATAL_FAILURE(bring_up({{ID_165_CallScene_SET, "4"}, {ID_193_DIVERT_WITH_PTT_AND_JPG, "0"}}, "5"));
    u.cmd("sip-on invite 1 ring 500");
    const size_t from = u.mark();
    u.cmd("bus-call door1");
    ASSERT_TRUE(proxy_says("connection 1: push account1 '1001' account2 '' account3 '2001' -> result 0", 0));
    ASSERT_TRUE(proxy_says("connection 1 closed by the unit", 0));
    ASSERT_TRUE(u.says("media push: start (mode 0, server 198.18.0.2, account 1001)", from));
    u.cmd("sip-answer");
    ASSERT_TRUE(wait_unit_ms(6000));
    EXPECT_EQ(proxy_count(" from "), 1);
    EXPECT_EQ(proxy_count("register"), 0);
    EXPECT_EQ(sip_count(112), 0);
    EXPECT_EQ(sip_count(96), 0);
}

// An outside SIP caller answered (mode 1): a picture at once; the app's
// monitor code (a wrong one refused, one without '#' unanswered, the right
// one monitors door station 1), DTMF 9# talks, lock 2 in the monitor goes
// to the monitor; and after 600 s of pushing the link stops while the
// phone app's monitor (600 + 30 s) still runs.
TEST_F(Media_Proxy, OutsideCallerCodesAndTheTenMinuteStop)
{
    UT_REQUIRE_NETNS();
    ASSERT_NO_FATAL_FAILURE(bring_up({{ID_193_DIVERT_WITH_PTT_AND_JPG, "1"}, {ID_52_MONITOR_TIME_LIMIT, "600"}}, "10"));
    u.cmd("sip-on heartbeat none");
    size_t from = u.mark();
    u.cmd("sip-call-in");
    ASSERT_TRUE(u.says("outside SIP caller: state 1", from));
    ASSERT_TRUE(proxy_says("connection 1: register account1 '1001' account2 '' account3 '2001' -> result 0", 0));
    const int64_t started = now();
    ASSERT_TRUE(proxy_says("picture 1: ", 0)) << "mode 1 asks for a picture at once";
    ASSERT_NO_FATAL_FAILURE(judge_picture(1, 0));  // no door station's video on yet
    // From here on the agent has no picture to give: the link idles and
    // polls for control requests (the 3-s waits of a picture are 300 ms
    // here; the requests within a picture's waits are the diverted call's).
    u.cmd("sip-on snapshot no-call");

    size_t p = pmark();
    tell("monitor-code 1111#");
    ASSERT_TRUE(proxy_says("control answer monitor-code result 1", p));
    p = pmark();
    tell("monitor-code 7391");  // no '#': dropped, no answer
    tell(std::string("monitor-code ") + kMonCode + "#");
    ASSERT_TRUE(proxy_says("control answer monitor-code result 0", p));
    EXPECT_EQ(proxy_count("control answer", p), 1);
    ASSERT_TRUE(u.says("monitor: the phone app watches 52 for 630 s", from));
    // DTMF 9#: answered with the digit, the monitor's talk on (bus 128).
    p = pmark();
    tell("dtmf 9#");
    ASSERT_TRUE(proxy_says("control answer dtmf data 39 23 00 00", p));
    EXPECT_TRUE(u.wait_bus("unit 128", 1));
    // Lock 2 outside a call: the monitor unlocks door station 1's lock 2 (bus 141).
    p = pmark();
    tell("unlock 2");
    ASSERT_TRUE(proxy_says("control answer unlock lock 2, 0", p));
    EXPECT_TRUE(u.wait_bus("unit 141", 1));

    // 600 s after its start the link stops: connection closed, press-to-talk
    // off; the monitor goes on.
    p = pmark();
    from = u.mark();
    ASSERT_TRUE(proxy_says("closed by the unit", p, 120s));
    const int64_t stopped = now();
    // Both ends are taken when the test sees their lines, and the limit is
    // counted in whole seconds: at x10 a look a second late on a busy
    // host is ten seconds of the unit's.
    EXPECT_GE(stopped - started, 600000 - 10000);
    EXPECT_LE(stopped - started, 600000 + 20000);
    EXPECT_EQ(u.count("monitor: the phone app's monitor ended", from), 0);
    ASSERT_TRUE(ut::wait_until([&] { return sip_text(112).rfind("press-to-talk stop", 0) == 0; }, 20s));
    const int snapshots = sip_count(96);
    ASSERT_TRUE(wait_unit_ms(5000));
    EXPECT_EQ(sip_count(96), snapshots);
}

}  // namespace
