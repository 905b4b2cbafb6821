// The network-service link against the simulator's daemon (wifi part): the
// unit's client runs in this process; what the daemon received
// (netsvc-sent), what each call returns and when, and the lines printed are
// judged. Also the clock offset's arithmetic and the udhcpc and ps
// handling with the board's canned words.
#include "net/time/sntp_client.h"
#include "net/wifi/wifi_shell.h"
#include "net/wifi/wpa_supplicant.h"
#include "platform/plat_time.h"
#include "stdout_capture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Unit time runs this many times faster than the host's: at 20, a 10 s wait of the unit lasts 500
// ms here.
constexpr int kScale = 20;

// The order of the fields matters: sim is started from root and ctl is bound to it, so root must
// come first. On the way out the destructor's body stops the client while the simulator still
// runs, then the fields go in reverse and root goes last.
struct Daemon {
    int scale;
    ut::Temp_Root root;
    std::unique_ptr<ut::Child> sim;
    ut::Sim_Control ctl{root};
    explicit Daemon(int time_scale = kScale)
        : scale(time_scale), sim(ut::start_sim(root, {}, {{"UNIT_TIME_SCALE", std::to_string(time_scale)}}))
    {
        // The simulator got the scale in its own environment; the client runs in this process and
        // needs the same one, set before init_sntp_client starts it. The 1 replaces what an
        // earlier test left.
        setenv("UNIT_TIME_SCALE", std::to_string(scale).c_str(), 1);
        // These are EXPECTs because an ASSERT returns from its function, which a constructor does
        // not allow. After a failure here the later steps and the test's body still run.
        EXPECT_NE(sim, nullptr);
        EXPECT_TRUE(ctl.connect());
        EXPECT_EQ(init_sntp_client(), 0);
        // The client's start does not mean the link is up. Without this wait a test's first
        // request could go out before the daemon has the connection.
        EXPECT_TRUE(ut::wait_until([&] { return cmd("netsvc").find("unit connected") != std::string::npos; }, 10s));
    }
    ~Daemon() { deinit_sntp_client(); }
    // A command the simulator refuses fails the test here, yet its reply is still returned, so
    // callers need no check of their own.
    std::string cmd(const std::string& line)
    {
        bool ok = false;
        std::string r = ctl.cmd(line, &ok);
        EXPECT_TRUE(ok) << line << ": " << r;
        return r;
    }
    // The requests the daemon got from number from on (1 the first).
    std::vector<std::string> sent(size_t from = 1)
    {
        std::vector<std::string> lines;
        std::string all = cmd("netsvc-sent");
        // The search starts at the first newline, so the reply's first line is skipped as a
        // heading. With "head\nA\nB", at is 4 and end 6, which gives "A"; then end is npos, which
        // gives "B" and ends the loop.
        size_t at = all.find('\n');
        while (at != std::string::npos) {
            size_t end = all.find('\n', at + 1);
            const std::string line = all.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
            if (!line.empty()) lines.push_back(line);
            at = end;
        }
        // The clamp makes a from beyond the last request give an empty list instead of an iterator
        // past the end.
        return std::vector<std::string>(lines.begin() + static_cast<long>(std::min(from - 1, lines.size())), lines.end());
    }
};

// Unit milliseconds a call took.
template <typename F>
int64_t unit_ms(F f)
{
    const int64_t start = plat_mono_ms();
    f();
    return plat_mono_ms() - start;
}

TEST(NetService, RequestsCarryTheirFieldsAndTheLinkStatusFollowsTheJoin)
{
    Daemon d;
    ut::Stdout_Capture out;
    d.cmd("ap-add Home wpa2 password s3cret-pass level 70 mac 02:11:22:33:44:55");
    d.cmd("ap-add Guest open");
    // The wrappers send a start once until a stop.
    EXPECT_EQ(start_wpa_supplicant_server("wlan0"), 0);
    // The second start also returns 0 but sends nothing; the count of starts at the end of the
    // test relies on that.
    EXPECT_EQ(start_wpa_supplicant_server("wlan0"), 0);
    EXPECT_EQ(wpaSupplicantServerState, 1);
    EXPECT_EQ(SetSupplicantConfig("Home", "s3cret-pass"), 0);
    EXPECT_EQ(change_wpa_supplicant_configure(), 0);
    WiFi_Ap_Entry entry{};
    // The join goes on while the query is under way, so either of the two in-between states, 1 or
    // 2, is right here. Later 0 is joined, 3 a refused password and 4 not connected.
    const int searching = WifiStatusQuery("wlan0", &entry);
    EXPECT_TRUE(searching == 1 || searching == 2) << searching;
    int status = -1;
    // The assignment inside the condition keeps the last status for the failure message, and entry
    // holds what the last query filled in for the checks below.
    EXPECT_TRUE(ut::wait_until([&] { return (status = WifiStatusQuery("wlan0", &entry)) == 0; }, 10s)) << status;
    // Exactly 17 characters are compared, so this check does not need a NUL after the address.
    EXPECT_EQ(std::string(entry.mac, 17), "02:11:22:33:44:55");
    EXPECT_STREQ(entry.ssid, "Home");
    EXPECT_STREQ(entry.security, "WPA2");
    // The daemon wrote the lease the joined network gives.
    EXPECT_NE(d.root.read("/sim/canned/udhcpc").find("adding dns"), std::string::npos);
    EXPECT_EQ(SupplicantConnect("wlan0"), 0);
    EXPECT_EQ(SupplicantDisconnect(), 0);
    EXPECT_EQ(WifiStatusQuery("wlan0", nullptr), 4);
    // A wrong password: key exchange, then refused.
    EXPECT_EQ(SetSupplicantConfig("Home", "wrong"), 0);
    EXPECT_TRUE(ut::wait_until([&] { return WifiStatusQuery("wlan0", nullptr) == 3; }, 10s));
    EXPECT_EQ(wifi_if_Udhcpc("wlan0"), 0);
    EXPECT_EQ(wifi_if_UdhcpcClose(), 0);
    EXPECT_EQ(stop_wpa_supplicant_server(), 0);
    EXPECT_EQ(stop_wpa_supplicant_server(), 0);
    EXPECT_EQ(wpaSupplicantServerState, 0);
    EXPECT_EQ(WifiStatusQuery("wlan0", nullptr), 4);

    const auto sent = d.sent();
    // Only the first four requests have a fixed place. The daemon lists a password by its length
    // alone: the 11 characters are those of the one set above.
    const std::vector<std::string> want = {
        "class 3 sub 1 ifname \"wlan0\" ssid \"\" password <0 chars>",
        "class 3 sub 3 ifname \"\" ssid \"Home\" password <11 chars>",
        "class 3 sub 4 ifname \"\" ssid \"\" password <0 chars>",
        "class 3 sub 6 ifname \"wlan0\" ssid \"\" password <0 chars>",
    };
    // An ASSERT, since the loop below would index past the end of a shorter list.
    ASSERT_GE(sent.size(), want.size());
    for (size_t i = 0; i < want.size(); i++) EXPECT_EQ(sent[i], want[i]);
    // How many status queries the two waits sent depends on timing, so the remaining requests are
    // looked for anywhere in the list, not at an index.
    bool stop = false, udhcpc = false, close = false, connect = false, disconnect = false;
    for (const auto& l : sent) {
        stop |= l == "class 3 sub 2 ifname \"\" ssid \"\" password <0 chars>";
        udhcpc |= l == "class 2 sub 1 ifname \"wlan0\" ssid \"\" password <0 chars>";
        close |= l == "class 2 sub 0 ifname \"\" ssid \"\" password <0 chars>";
        connect |= l == "class 3 sub 5 ifname \"wlan0\" ssid \"\" password <0 chars>";
        disconnect |= l == "class 3 sub 7 ifname \"\" ssid \"\" password <0 chars>";
    }
    EXPECT_TRUE(stop && udhcpc && close && connect && disconnect);
    size_t starts = 0, stops = 0;
    for (const auto& l : sent) {
        // rfind with position 0 matches only at the start of the line, and the space after the
        // number keeps sub 1 from matching a longer number.
        starts += l.rfind("class 3 sub 1 ", 0) == 0;
        stops += l.rfind("class 3 sub 2 ", 0) == 0;
    }
    EXPECT_EQ(starts, 1u);
    EXPECT_EQ(stops, 1u);
    // No line anywhere shows a password.
    for (const std::string& where : {out.text(), d.root.read("/sim/sim.log"), d.cmd("netsvc")})
        EXPECT_EQ(where.find("s3cret"), std::string::npos);
}

TEST(NetService, TooLongTextsAreNotSent)
{
    Daemon d;
    // The lengths sit on both sides of the limits: 33 and 74 characters are refused, 32 and 73 go
    // through.
    const std::string ssid33(33, 's'), password74(74, 'p');
    EXPECT_EQ(SetSupplicantConfig(ssid33.c_str(), "x"), -1);
    EXPECT_EQ(SetSupplicantConfig("Home", password74.c_str()), -1);
    const std::string ssid32(32, 's'), password73(73, 'p');
    EXPECT_EQ(SetSupplicantConfig(ssid32.c_str(), password73.c_str()), 0);
    const auto sent = d.sent();
    // One request for three calls shows that the two refused ones failed before anything reached
    // the daemon.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], "class 3 sub 3 ifname \"\" ssid \"" + ssid32 + "\" password <73 chars>");
}

TEST(NetService, SilentDaemonGivesMinusOneAfterEachWait)
{
    // Each wait may end at most 2 s of the unit's late: at x5 that leaves a
    // loaded host 400 ms (at x20 a ThreadSanitizer run beside fifteen others
    // once took 139 ms more than its 100).
    Daemon d(5);
    d.cmd("netsvc-on silent");
    // Lambdas without captures convert to plain function pointers, so calls with different
    // arguments fit one table. They use the wifi_if_ functions directly, not the wrappers that
    // send a start only once. The waits are in unit time and add up to 41 s, about 8 s of the
    // host's at x5.
    const struct {
        const char* what;
        int (*call)();
        int64_t wait_ms;
    } calls[] = {
        {"start", [] { return wifi_if_start_wpa_supplicant_server("wlan0"); }, 10000},
        {"stop", [] { return wifi_if_stop_wpa_supplicant_server(); }, 3000},
        {"config", [] { return wifi_if_SetSupplicantConfig("Home", "pw"); }, 10000},
        {"status", [] { return wifi_if_WifiStatusQuery("wlan0", nullptr); }, 10000},
        {"udhcpc", [] { return wifi_if_Udhcpc("wlan0"); }, 3000},
        {"sntp", [] { return sync_time_from_sntp_server(0x0200a8c0, 8); }, 5000},
    };
    for (const auto& c : calls) {
        SCOPED_TRACE(c.what);
        int r = 0;
        const int64_t took = unit_ms([&] { r = c.call(); });
        EXPECT_EQ(r, -1);
        // A wait may seem up to 50 ms short in unit time, which is 10 ms of the host's at x5.
        EXPECT_GE(took, c.wait_ms - 50);
        EXPECT_LT(took, c.wait_ms + 2000);
    }
}

TEST(NetService, LateReplyNeverAnswersTheNextRequest)
{
    Daemon d;
    d.cmd("ap-add Home open");
    EXPECT_EQ(wifi_if_start_wpa_supplicant_server("wlan0"), 0);
    // The status's answer comes after its wait; the next request (another
    // sub-command) must take its own answer, not the late one.
    d.cmd("netsvc-on late 12000");
    EXPECT_EQ(wifi_if_WifiStatusQuery("wlan0", nullptr), -1);
    // The status gave up after 10 s and its answer is due at 12 s. This request goes out at about
    // 10 s and is answered at about 13 s, so the late answer arrives while this one is waiting,
    // which is the case to be tested.
    d.cmd("netsvc-on late 3000");
    // The capture must begin before the request, because the line about the dropped reply is
    // printed while the request waits.
    ut::Stdout_Capture out;
    EXPECT_EQ(wifi_if_SetSupplicantConfig("Home", ""), 0);
    EXPECT_TRUE(ut::wait_until([&] { return out.text().find("network service: a reply to no request now waiting dropped") != std::string::npos; }, 5s));
}

TEST(NetService, TwoThreadsTakeTurns)
{
    Daemon d;
    d.cmd("ap-add Home open");
    // The delay keeps the first request open for 20 ms of the host's time, long enough for the
    // other thread to want its turn.
    d.cmd("netsvc-on late 400");
    int a = -2, b = -2;
    std::thread t1([&] { a = wifi_if_start_wpa_supplicant_server("wlan0"); });
    std::thread t2([&] { b = wifi_if_SetSupplicantConfig("Home", ""); });
    t1.join();
    t2.join();
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 0);
    // Each request went out only after the other's answer: the daemon saw
    // them one at a time, both answered.
    const std::string log = d.root.read("/sim/sim.log");
    const size_t first_got = log.find("daemon got class 3");
    const size_t first_answer = log.find("daemon answered class 3");
    const size_t second_got = log.find("daemon got class 3", first_got + 1);
    ASSERT_NE(second_got, std::string::npos);
    // Either thread may go first, so only the order of the lines counts. A missing answer gives
    // npos, the largest value, and fails here too.
    EXPECT_LT(first_answer, second_got);
}

TEST(NetService, NoDaemonGivesMinusOne)
{
    // A root with no simulator started on it: the client's init still succeeds, and it is the
    // request that waits out its 10 s and fails.
    ut::Temp_Root root;
    setenv("UNIT_TIME_SCALE", std::to_string(kScale).c_str(), 1);
    ASSERT_EQ(init_sntp_client(), 0);
    int r = 0;
    const int64_t took = unit_ms([&] { r = wifi_if_SupplicantDisconnect(); });
    EXPECT_EQ(r, -1);
    EXPECT_GE(took, 10000 - 50);
    deinit_sntp_client();
}

// Timestamps as NTP seconds (32.32).
constexpr uint64_t ntp(uint32_t seconds, uint32_t fraction = 0) { return static_cast<uint64_t>(seconds) << 32 | fraction; }

TEST(NetService, OffsetArithmetic)
{
    // Differences are taken modulo the era, so a wrap does no harm: from era_end - 10 to 5 is 11 +
    // 5 = 16 s, and from 20 back to era_end - 9 is -30 s.
    const uint32_t era_end = 0xFFFFFFFFu;  // 2036-02-07 06:28:15, the last second of NTP era 0
    // t1 and t4 are the unit's send and receive times, t2 and t3 the server's. The offset is ((t2
    // - t1) + (t3 - t4)) / 2, positive when the unit is behind. For the 2 s round trip that is
    // (101 + 99) / 2 = 100 s. A fraction of 0x80000000 is half a second.
    const struct {
        const char* what;
        uint64_t t1, t2, t3, t4;
        int64_t offset_us;
    } cases[] = {
        {"in step", ntp(3900000000u), ntp(3900000000u), ntp(3900000000u), ntp(3900000000u), 0},
        {"the unit 3 days behind", ntp(3900000000u), ntp(3900259200u), ntp(3900259200u), ntp(3900000000u),
         259200000000},
        {"the unit 3 days ahead", ntp(3900259200u), ntp(3900000000u), ntp(3900000000u), ntp(3900259200u),
         -259200000000},
        {"a round trip of 2 s is halved out", ntp(1000), ntp(1101), ntp(1101), ntp(1002), 100000000},
        {"an odd second truncates toward zero", ntp(1000), ntp(1000), ntp(1001), ntp(1000), 500000},
        {"fractions count", ntp(1000), ntp(1000, 0x80000000u), ntp(1000, 0x80000000u), ntp(1000), 500000},
        {"the server past 2036, the unit before", ntp(era_end - 10), ntp(5), ntp(5), ntp(era_end - 10), 16000000},
        {"both past 2036, the unit behind", ntp(100), ntp(400), ntp(400), ntp(100), 300000000},
        {"the unit past 2036, the server before", ntp(20), ntp(era_end - 9), ntp(era_end - 9), ntp(20), -30000000},
    };
    for (const auto& c : cases) EXPECT_EQ(sntp_offset_us(c.t1, c.t2, c.t3, c.t4), c.offset_us) << c.what;
}

TEST(NetService, UdhcpcReadsTheClientsWords)
{
    ut::Temp_Root root;
    ut::Stdout_Capture out;
    root.write("/sim/canned/udhcpc",
               "udhcpc (v1.20.2) started\nSending discover...\nLease of 192.168.1.9 obtained\nadding dns 192.168.1.1\n");
    EXPECT_EQ(Udhcpc("wlan0"), 0);
    root.write("/sim/canned/udhcpc", "Sending discover...\nSending discover...\nSending discover...\n");
    EXPECT_EQ(Udhcpc("wlan0"), -1);
    // Five discovers: the client is ended through ps and kill.
    root.write("/sim/canned/udhcpc", std::string(6, 'x') + "\n" + [] {
        std::string s;
        for (int i = 0; i < 6; i++) s += "Sending discover...\n";
        return s;
    }());
    // The grep line also contains the client's name, so finding the words is not enough to choose
    // the process to end.
    root.write("/sim/canned/ps", "  PID USER       VSZ STAT COMMAND\n  742 root      1488 S    udhcpc -i wlan0 -R\n"
                                 "  743 root      1200 S    grep udhcpc -i\n");
    EXPECT_EQ(Udhcpc("wlan0"), -1);
    EXPECT_NE(out.text().find("send_discover_cnt = 5---- "), std::string::npos);
    // The space before and the newline after make this match the whole command, not a longer
    // number that begins with 742.
    EXPECT_NE(root.read("/sim/commands.log").find(" kill 742\n"), std::string::npos);
    EXPECT_EQ(Udhcpc("-x"), -1);  // no interface name: nothing runs
    EXPECT_EQ(root.read("/sim/commands.log").find("-x"), std::string::npos);
}

TEST(NetService, UdhcpcThatStaysInTheForegroundIsEnded)
{
    ut::Temp_Root root;
    // At x50 the client's 600 s would take 12 s of the host's time, and the limit of 200 s below
    // is 4 s.
    setenv("UNIT_TIME_SCALE", "50", 1);
    // The client says nothing conclusive and keeps running.
    root.write("/sim/canned/udhcpc", "udhcpc (v1.20.2) started\n");
    root.write("/sim/canned/udhcpc.delay", "600000");
    int r = 0;
    const int64_t took = unit_ms([&] { r = Udhcpc("wlan0"); });
    EXPECT_EQ(r, -1);
    EXPECT_LT(took, 200000);  // the client would have run 600 s
}

TEST(NetService, UdhcpcCloseKillsOnlyParsedClients)
{
    ut::Temp_Root root;
    // kill_status is the exit status the canned kill gives, and killed lists the processes that
    // must be named. A line whose first word is not a plain number leads to no kill and is no
    // error; a kill that fails turns the result into -1.
    const struct {
        const char* what;
        const char* ps;
        const char* kill_status;
        int result;
        std::vector<std::string> killed;
    } cases[] = {
        {"none running", "  PID USER       VSZ STAT COMMAND\n    1 root      1488 S    init\n", "0", 0, {}},
        {"two clients, grep left alone",
         "  PID USER       VSZ STAT COMMAND\n  742 root 1488 S    udhcpc -i wlan0 -R\n"
         "  800 root 1488 S    udhcpc -i wlan0 -R\n  801 root 1200 S    grep udhcpc -i\n",
         "0", 0, {"742", "800"}},
        {"a line whose first word is no number", "  PID USER\n x742 root 1 S udhcpc -i wlan0\n;1 root udhcpc -i\n", "0", 0,
         {}},
        {"a kill that fails", "  742 root 1488 S    udhcpc -i wlan0 -R\n", "1", -1, {"742"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        root.write("/sim/canned/ps", c.ps);
        root.write("/sim/canned/kill.status", c.kill_status);
        // The log is emptied for each case, or the kills of the case before would be counted
        // again.
        root.write("/sim/commands.log", "");
        EXPECT_EQ(UdhcpcClose(), c.result);
        const std::string log = root.read("/sim/commands.log");
        size_t kills = 0;
        for (size_t at = log.find(" kill "); at != std::string::npos; at = log.find(" kill ", at + 1)) kills++;
        // The exact count together with the search for each number rules out an extra kill, such
        // as one for the grep line.
        EXPECT_EQ(kills, c.killed.size()) << log;
        for (const auto& pid : c.killed) EXPECT_NE(log.find(" kill " + pid + "\n"), std::string::npos) << log;
    }
}

}  // namespace
