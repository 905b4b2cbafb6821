// Door calls diverted to the user's SIP account, as the simulator's SIP
// agent and bus see them: indoor_app on its simulated board in a network
// namespace of its own (so the Wi-Fi stand-in reports a connection), its
// account registered by the agent. The divert's lines are read back from the
// business log the unit writes. Unit time runs 5 times faster (10 in the
// divert tests, whose 40 s budget is only waited out).
#include "base/store/io_param.h"
#include "call/sip_config.h"
#include "tests/call/ip_units.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <regex>
#include <sstream>

namespace {

using namespace std::chrono_literals;
using ip_units::Unit;

constexpr const char* kLog = "/mnt/nand1-2/business.log";
constexpr const char* kPassword = "s3cret";
constexpr int kAudioSwitch = 27;
const std::string kSettings = std::string("[server]\t= sip.example\r\n[account]\t= 1001\r\n[password]\t= ") +
                              kPassword + "\r\n[divert]\t= 2001\r\n[serverIp]\t= 198.18.0.9\r\n";

std::string inform(int code) { return "[post] API_add_Inform_to_VideoMenu_queue " + std::to_string(code); }

// One packet the agent received: its time (unit ms) and text.
struct Sent {
    int64_t ms;
    std::string text;
};

class Divert : public ::testing::Test {
protected:
    // Unit 1, the master, with its SIP settings, the parameters given and a
    // business log left by earlier runs; then IP slaves registered with it.
    void bring_up(const std::map<int, std::string>& params, int slaves = 0, const char* scale = "5",
                  const std::string& log = "", bool registered = true)
    {
        net = std::make_unique<ut::Netns_Group>(1 + slaves);
        ASSERT_TRUE(net->ok()) << net->error();
        for (int i = 0; i <= slaves; i++) {
            unit.push_back(std::make_unique<Unit>());
            Unit& u = *unit.back();
            u.n = i + 1;
            u.role = i == 0 ? 0 : 4;
            u.wifi = i == 0;  // the master diverts over its Wi-Fi link
            ip_units::prepare(*net, u, scale);
            if (i == 0) {
                u.root->write(SIP_CONFIG_FILE, kSettings);
                std::string table = u.root->read(IO_DATA_TABLE_FILE);
                for (const auto& [index, value] : params) table = io_test::with_value(table, index, value);
                u.root->write(IO_DATA_TABLE_FILE, table);
                if (!log.empty()) u.root->write(kLog, log);
            }
            ip_units::start(*net, u);
        }
        for (int i = 1; i <= slaves; i++) {
            master().cmd(std::string("reg-add-slave ") + fork_units::kSerial[i + 1] + " " + std::to_string(i + 1) +
                         " 198.18.0." + std::to_string(i + 1));
            ASSERT_GE(unit[i]->app->wait_line(std::string("registration: master ") + fork_units::kSerial[1] +
                                                  " (198.18.0.1) adopted",
                                              20s),
                      0);
        }
        if (registered) {
            const size_t from = master().mark();
            master().cmd("sip-reg ok");
            ASSERT_TRUE(master().says(inform(17), from));
        }
    }
    Unit& master() { return *unit[0]; }
    Unit& slave(int i) { return *unit[static_cast<size_t>(i)]; }

    std::string log() { return master().root->read(kLog); }
    // The log holds a divert line " S_Tran T<divert>^<event>" (event as written, blanks as underscores).
    bool logged(int divert, const std::string& event)
    {
        char head[32];
        snprintf(head, sizeof head, " S_Tran T%04d^", divert);
        return ut::wait_until([&] { return log().find(head + event) != std::string::npos; }, 20s);
    }
    int count_logged(const std::string& part)
    {
        const std::string l = log();
        int n = 0;
        for (size_t at = l.find(part); at != std::string::npos; at = l.find(part, at + 1)) n++;
        return n;
    }
    // The packets of that code the agent received, oldest first.
    std::vector<Sent> sent(int code)
    {
        std::vector<Sent> out;
        std::istringstream in(master().cmd("sip-sent " + std::to_string(code)));
        for (std::string line; std::getline(in, line);) {
            if (line.empty()) continue;
            const size_t colon = line.find(" : ");
            out.push_back({atoll(line.c_str()), colon == std::string::npos ? "" : line.substr(colon + 3)});
        }
        return out;
    }
    // The codes of every packet the agent received, in the order it took them.
    std::vector<int> sent_order()
    {
        std::vector<int> out;
        std::istringstream in(master().cmd("sip-sent"));
        for (std::string line; std::getline(in, line);) {
            const size_t at = line.find(" code ");
            if (at != std::string::npos) out.push_back(atoi(line.c_str() + at + 6));
        }
        return out;
    }
    // Where the last packet of that code stands in the agent's list (-1: none).
    int last_of(const std::vector<int>& order, int code)
    {
        int at = -1;
        for (size_t i = 0; i < order.size(); i++)
            if (order[i] == code) at = static_cast<int>(i);
        return at;
    }
    bool wait_sent(int code, size_t n)
    {
        return ut::wait_until([&] { return sent(code).size() >= n; }, 30s);
    }
    int64_t now() { return atoll(master().cmd("now").c_str()); }
    // Simulator time of the last frame the unit put on the bus with that command (-1: none).
    int64_t bus_time(int command)
    {
        std::istringstream in(master().cmd("bus-frames unit " + std::to_string(command)));
        int64_t t = -1;
        for (std::string line; std::getline(in, line);)
            if (!line.empty()) t = atoll(line.c_str());
        return t;
    }
    std::string leds()
    {
        const std::string r = master().cmd("mcu-leds");
        return r.substr(0, r.find('\n'));
    }
    bool wait_leds(const std::string& part)
    {
        return ut::wait_until([&] { return leds().find(part) != std::string::npos; }, 20s);
    }
    // LED 6 (a divert): blue flashing fast, not the ringing's 750 ms.
    bool wait_divert_leds()
    {
        return ut::wait_until(
            [&] {
                std::smatch m;
                const std::string l = leds();
                return std::regex_search(l, m, std::regex("^shown: blue flashing lit ([0-9]+) ")) &&
                       atoi(m[1].str().c_str()) < 500;
            },
            20s);
    }
    // The unit's answer to divert-stat.
    std::string stat()
    {
        const size_t from = master().mark();
        master().cmd("divert-stat");
        const int at = master().app->wait_line("page input: divert-stat: ", 20s, from);
        return at < 0 ? "" : master().app->lines()[static_cast<size_t>(at)];
    }
    // A door call that goes to the divert at once: the agent is asked to call the divert account.
    void diverted_call(size_t invites_before)
    {
        master().cmd("bus-call door1");
        ASSERT_TRUE(wait_sent(2, invites_before + 1));
        EXPECT_EQ(sent(2).back().text, "call 2001");
    }

    std::unique_ptr<ut::Netns_Group> net;
    std::vector<std::unique_ptr<Unit>> unit;
};

// Rule 2: the door call goes to the SIP account at once and is answered,
// unlocked and hung up there; a second is hung up here. Both end with their
// final line, and the statistics come back from the log after a restart.
TEST_F(Divert, AtOnceRingsAnswersOpensAndEndsWithItsFinalLine)
{
    UT_REQUIRE_NETNS();
    // The divert before these ended as number 9999: the next one is 0.
    bring_up({{ID_165_CallScene_SET, "4"}, {ID_181_DivertMicVolumeSet, "9"}, {ID_182_DivertSpeakVolumeSet, "1"}}, 0,
             "5", "0001 250101_08:00:00 S_Tran T9999^Result:T9999,Call(F,1)\n");
    Unit& m = master();
    // The SIP side rings a second after the invite.
    m.cmd("sip-on invite 1 ring 1000");
    size_t from = m.mark();
    ASSERT_NO_FATAL_FAILURE(diverted_call(0));
    // The diverted look: LED 6, inform 59; the phone app woken first, the
    // divert resolution after the invite; the first two lines.
    EXPECT_TRUE(wait_divert_leds()) << leds();
    EXPECT_TRUE(m.says(inform(59), from));
    EXPECT_TRUE(m.says("media push: wake-up push (server 198.18.0.9, accounts 1001, 2001)", from));
    ASSERT_TRUE(wait_sent(64, 1));
    // Both may fall in one unit millisecond: the agent's order tells.
    const std::vector<int> order = sent_order();
    EXPECT_GE(last_of(order, 2), 0);
    EXPECT_GT(last_of(order, 64), last_of(order, 2));
    EXPECT_TRUE(logged(0, "Start:2001"));
    EXPECT_TRUE(logged(0, "ssid:"));
    EXPECT_EQ(m.count(inform(28), from), 0) << "the unit does not ring";

    // The SIP side rings: the snapshot push starts.
    EXPECT_TRUE(logged(0, "Target_Ring"));
    EXPECT_TRUE(m.says("media push: start (mode 0, server 198.18.0.9, account 1001)", from));
    // It answers: the door station is answered on the bus, the SIP call 2 s
    // later, then the SIP volumes.
    const int64_t answered = now();
    m.cmd("sip-answer");
    EXPECT_TRUE(m.wait_bus("unit 128", 1));
    ASSERT_TRUE(wait_sent(3, 1));
    EXPECT_GE(sent(3)[0].ms - answered, 2000);
    EXPECT_TRUE(ut::wait_until(
        [&] {
            const std::string s = m.cmd("sound");
            return s.find("card 0 PCM playback volume 25 ") != std::string::npos &&
                   s.find("card 1 PCM capture volume 229 ") != std::string::npos;
        },
        20s));
    EXPECT_TRUE(logged(0, "Target_Answer"));
    // The agent reports the answered call again: the video is through.
    m.cmd("sip-answer");
    EXPECT_TRUE(logged(0, "Video_connected"));
    // 1# from the phone opens the door.
    m.cmd("sip-dtmf 1#");
    EXPECT_TRUE(m.wait_bus("unit 129", 1));
    // Hung up on the SIP side: the final line, the call ended here.
    from = m.mark();
    m.cmd("sip-hang-up");
    EXPECT_TRUE(logged(0, "Target_Cancel"));
    EXPECT_TRUE(logged(0, "Result:T0,Call(S,0),Talk(S,"));
    EXPECT_TRUE(m.says(inform(29), from));
    EXPECT_TRUE(m.wait_bus("unit 130", 1));

    // The second divert, answered there (without ringing) and hung up here.
    m.cmd("sip-on invite 2 answer 1000");
    ASSERT_NO_FATAL_FAILURE(diverted_call(1));
    EXPECT_TRUE(logged(1, "Start:2001"));
    EXPECT_TRUE(logged(1, "Target_Answer"));
    from = m.mark();
    m.cmd("call-hang-up");
    EXPECT_TRUE(logged(1, "Result:T1,Call(S,0),Talk(F,"));
    EXPECT_TRUE(m.says(inform(29), from));
    // Each SIP event is noted with the divert it belongs to.
    EXPECT_GE(count_logged("^Recv_SIP_cmd[10]"), 3);

    // The statistics: the three diverts the log holds, the same after a restart.
    const std::string counts = "3 diverts, 2 rung, 2 answered, 1 with video; rung 66.7% (66.7% at once), video 50.0% "
                               "(";
    ASSERT_TRUE(m.says(inform(29), from));
    EXPECT_NE(stat().find(counts), std::string::npos) << stat();
    m.app.reset();  // killed
    m.app = std::make_unique<ut::Child>(net->exec_argv(1, {ut::build_path("base/indoor_app")}), m.env);
    ASSERT_GE(m.app->wait_line("camera list loaded", 40s), 0);
    EXPECT_GE(m.app->wait_line("divert statistics: 3 diverts, 2 rung, 2 answered, 1 with video; divert number 1",
                               20s),
              0);
    EXPECT_NE(stat().find(counts), std::string::npos) << stat();
    // No password shows: neither on the unit's output nor in its log.
    EXPECT_EQ(m.app->output().find(kPassword), std::string::npos);
    EXPECT_EQ(log().find(kPassword), std::string::npos);
}

// With the divert's sound muted (parameter 188) the SIP side's answer talks
// there only: the door station is answered on the bus, and the SIP volumes
// loaded, once the phone answers on the SIP side (3#).
TEST_F(Divert, MutedUntilAnsweredOnTheSipSide)
{
    UT_REQUIRE_NETNS();
    bring_up({{ID_165_CallScene_SET, "4"}, {ID_188_DIVERT_AUTO_MUTE, "1"}, {ID_182_DivertSpeakVolumeSet, "1"}}, 0,
             "3");
    Unit& m = master();
    m.cmd("sip-on invite 1 answer 500");
    ASSERT_NO_FATAL_FAILURE(diverted_call(0));
    ASSERT_TRUE(logged(1, "Target_Answer"));
    ASSERT_TRUE(wait_sent(3, 1));
    const int64_t answered = now();
    ASSERT_TRUE(ut::wait_until([&] { return now() > answered + 3000; }, 20s));
    EXPECT_EQ(m.bus_count("unit 128"), 0);
    EXPECT_EQ(m.cmd("sound").find("card 0 PCM playback volume 25 "), std::string::npos);
    m.cmd("sip-dtmf 3#");
    EXPECT_TRUE(m.wait_bus("unit 128", 1));
    EXPECT_TRUE(ut::wait_until([&] { return m.cmd("sound").find("card 0 PCM playback volume 25 ") != std::string::npos; },
                               20s));
    m.cmd("sip-hang-up");
    EXPECT_TRUE(logged(1, "Result:T1,Call(S,0),Talk("));
}

// A divert the SIP side never rings: one re-invite after 8 s, then "Target
// Not found" 8 s later, and the call rings here and on the forks (a
// registered phone) instead.
TEST_F(Divert, NeverRingingReinvitesOnceThenRingsHere)
{
    UT_REQUIRE_NETNS();
    bring_up({{ID_165_CallScene_SET, "4"}});
    Unit& m = master();
    m.cmd("reg-add-phone 198.18.0.77");
    ASSERT_TRUE(m.says("page input: reg-add-phone 198.18.0.77: 0", 0));
    const size_t from = m.mark();
    // The divert's 8 s count from its start, the wake-up push's 2 s included.
    const int64_t t0 = now();
    ASSERT_NO_FATAL_FAILURE(diverted_call(0));
    ASSERT_TRUE(wait_sent(2, 2));
    const auto invites = sent(2);
    EXPECT_GE(invites[1].ms - t0, 8000);
    EXPECT_LE(invites[1].ms - t0, 8000 + 4000);
    EXPECT_TRUE(logged(1, "ReInvite_1"));
    // The fork of the call ringing here: the phone through the agent.
    ASSERT_TRUE(wait_sent(1, 1));
    const auto fork = sent(1);
    EXPECT_EQ(fork.back().text, "call sip:198.18.0.77");
    EXPECT_GE(fork.back().ms - invites[1].ms, 8000);
    EXPECT_TRUE(logged(1, "Target_Not_found"));
    EXPECT_TRUE(logged(1, "Result:T1,Call(F,1)"));
    EXPECT_TRUE(m.says(inform(28), from));
    EXPECT_TRUE(wait_leds("blue flashing")) << leds();
    EXPECT_EQ(sent(2).size(), 2u);
}

// Answered without video, the SIP media is answered again at 6, 12 and 18 s
// of talk, then no more; in a second divert the agent's second answer report
// marks the video connected and stops them.
TEST_F(Divert, ReanswersUntilTheVideoConnects)
{
    UT_REQUIRE_NETNS();
    bring_up({{ID_165_CallScene_SET, "4"}}, 0, "3");
    Unit& m = master();
    // The SIP side answers half a second after the invite; talk begins then.
    m.cmd("sip-on invite 1 answer 500");
    ASSERT_NO_FATAL_FAILURE(diverted_call(0));
    const int64_t reported = sent(2).back().ms + 500;
    ASSERT_TRUE(wait_sent(3, 4));
    const auto answers = sent(3);
    // (The agent's and the unit's clocks may differ by a few unit ms.)
    for (int k = 1; k <= 3; k++) {
        EXPECT_GE(answers[k].ms - reported, 6000 * k - 100) << k;
        EXPECT_LE(answers[k].ms - reported, 6000 * k + 4000) << k;
    }
    EXPECT_TRUE(logged(1, "ReAnswer3"));
    ASSERT_TRUE(ut::wait_until([&] { return now() > reported + 30000; }, 30s));
    EXPECT_EQ(sent(3).size(), 4u) << "no fourth re-answer";
    size_t from = m.mark();
    m.cmd("call-hang-up");
    EXPECT_TRUE(logged(1, "Result:T1,Call(S,0),Talk(F,3)"));
    ASSERT_TRUE(m.says(inform(29), from));

    // The second: the video connects after the first re-answer.
    m.cmd("sip-on invite 2 answer 500");
    ASSERT_NO_FATAL_FAILURE(diverted_call(1));
    ASSERT_TRUE(logged(2, "ReAnswer1"));
    m.cmd("sip-answer");
    ASSERT_TRUE(logged(2, "Video_connected"));
    const int64_t connected = now();
    const size_t before = sent(3).size();
    ASSERT_TRUE(ut::wait_until([&] { return now() > connected + 14000; }, 30s));
    // The log line comes a moment after the mark: a re-answer the 2-s tick had
    // under way then may still go out, the two left (at 12 and 18 s) may not.
    EXPECT_LE(sent(3).size(), before + 1) << "no re-answer once the video is through";
    m.cmd("call-hang-up");
    EXPECT_TRUE(logged(2, "Result:T2,Call(S,0),Talk(S,"));
}

// Rule 3: the call rings here for the divert time, then the door station is
// appointed (87), answered on the bus (128) and the call diverted; with the
// account unregistered it rings 40 s and ends missed.
struct Rule_Three_Case {
    const char* name;
    bool registered;
};
void PrintTo(const Rule_Three_Case& c, std::ostream* os) { *os << c.name; }
struct Divert_After_Ring : Divert, ::testing::WithParamInterface<Rule_Three_Case> {};

TEST_P(Divert_After_Ring, RingsTheDivertTimeThenDiverts)
{
    UT_REQUIRE_NETNS();
    const auto& c = GetParam();
    bring_up({{ID_165_CallScene_SET, "3"}, {ID_176_DivertTime, "10"}}, 0, "5", "", c.registered);
    Unit& m = master();
    const size_t from = m.mark();
    const int64_t t0 = now();
    m.cmd("bus-call door1");
    ASSERT_TRUE(m.says(inform(28), from));
    if (!c.registered) {
        ASSERT_TRUE(m.says(inform(29), from, 40s));
        EXPECT_GE(now() - t0, 40000);
        EXPECT_TRUE(m.says("call record: row 1 \"00,01,01,", from)) << "missed";
        EXPECT_EQ(m.bus_count("unit 87"), 0);
        EXPECT_EQ(sent(2).size(), 0u);
        return;
    }
    m.cmd("sip-on invite 1 answer 1000");
    ASSERT_TRUE(m.wait_bus("unit 87", 1));
    ASSERT_TRUE(m.wait_bus("unit 128", 1));
    ASSERT_TRUE(wait_sent(2, 1));
    EXPECT_EQ(sent(2)[0].text, "call 2001");
    EXPECT_GE(sent(2)[0].ms - t0, 10000 + 2000);
    EXPECT_GE(bus_time(87) - t0, 10000 + 2000);
    EXPECT_TRUE(m.says(inform(59), from));
    EXPECT_TRUE(logged(1, "Start:2001"));
    EXPECT_TRUE(logged(1, "Target_Answer"));
    m.cmd("sip-hang-up");
    EXPECT_TRUE(logged(1, "Result:T1,Call(S,0),Talk("));
}

INSTANTIATE_TEST_SUITE_P(Sip, Divert_After_Ring,
                         ::testing::Values(Rule_Three_Case{"Registered", true}, Rule_Three_Case{"Unregistered", false}),
                         [](const ::testing::TestParamInfo<Rule_Three_Case>& i) { return std::string(i.param.name); });

// Divert with local: the slaves ring too; the one that answers ends the SIP
// call, gets the ACK and talk, the other a bye.
TEST_F(Divert, WithLocalASlavesAnswerEndsTheSipCall)
{
    UT_REQUIRE_NETNS();
    bring_up({{ID_165_CallScene_SET, "4"}, {ID_189_DIVERT_WITH_LOCAL, "1"}}, 2, "3");
    Unit& m = master();
    std::vector<size_t> marks;
    for (auto& u : unit) marks.push_back(u->mark());
    ASSERT_NO_FATAL_FAILURE(diverted_call(0));
    for (size_t i = 0; i < unit.size(); i++) EXPECT_TRUE(unit[i]->says(inform(28), marks[i])) << i;
    EXPECT_TRUE(logged(1, "Start:2001"));

    const size_t ms = m.mark();
    const size_t terminates = sent(4).size();
    slave(1).cmd("call-answer");
    EXPECT_TRUE(wait_sent(4, terminates + 1)) << "the SIP call ended";
    EXPECT_TRUE(m.says("talk audio: on with 198.18.0.2, local port 25003, remote port 25003", ms));
    EXPECT_TRUE(slave(1).says("talk audio: on with 198.18.0.1, local port 25003, remote port 25003", marks[1]));
    EXPECT_TRUE(slave(2).says(inform(29), marks[2])) << "the other slave got its bye";
    EXPECT_TRUE(m.wait_bus("unit 128", 1));

    slave(1).cmd("call-hang-up");
    EXPECT_TRUE(m.says(inform(29), ms));
    // Not rung at the SIP side (F), with as many invites again as the log
    // shows: on a loaded host the slave's answer may come after the first
    // invite's limit.
    ASSERT_TRUE(logged(1, "Result:T1,Call(F,")) << log();
    EXPECT_TRUE(logged(1, "Result:T1,Call(F," + std::to_string(count_logged("S_Tran T0001^ReInvite_")) + ")"))
        << log();
}

// Taking a diverted call back from the divert page, in each state the divert
// can be in: inform 72, and the call talks here.
struct Take_Back_Case {
    const char* name;
    const char* agent;  // how the SIP side meets the invite
    const char* reached;  // the divert's line once there
};
void PrintTo(const Take_Back_Case& c, std::ostream* os) { *os << c.name; }
struct Take_Back : Divert, ::testing::WithParamInterface<Take_Back_Case> {};

TEST_P(Take_Back, TheCallTalksHere)
{
    UT_REQUIRE_NETNS();
    const auto& c = GetParam();
    bring_up({{ID_165_CallScene_SET, "4"}}, 0, "3");
    Unit& m = master();
    if (c.agent != nullptr) m.cmd(std::string("sip-on invite 1 ") + c.agent);
    ASSERT_NO_FATAL_FAILURE(diverted_call(0));
    ASSERT_TRUE(logged(1, c.reached));
    if (std::string(c.reached) == "Target_Answer") ASSERT_TRUE(wait_sent(3, 1));
    const size_t from = m.mark();
    const size_t terminates = sent(4).size();
    m.cmd("call-take-back");
    EXPECT_TRUE(m.says(inform(72), from));
    EXPECT_TRUE(m.says(inform(30), from));
    EXPECT_TRUE(m.wait_bus("unit 128", 1));
    EXPECT_TRUE(ut::wait_until([&] { return atoi(m.cmd("get " + std::to_string(kAudioSwitch)).c_str()) == 1; }, 20s));
    EXPECT_TRUE(wait_sent(4, terminates + 1)) << "the SIP call ended";
    EXPECT_TRUE(logged(1, "Source_Cancel"));
    EXPECT_TRUE(logged(1, "Result:T1,Call("));
    m.cmd("call-hang-up");
    EXPECT_TRUE(m.wait_bus("unit 130", 1));
}

INSTANTIATE_TEST_SUITE_P(Sip, Take_Back,
                         ::testing::Values(Take_Back_Case{"FromTransfer", nullptr, "ssid:"},
                                           Take_Back_Case{"FromRing", "ring 500", "Target_Ring"},
                                           Take_Back_Case{"FromAck", "answer 500", "Target_Answer"}),
                         [](const ::testing::TestParamInfo<Take_Back_Case>& i) { return std::string(i.param.name); });

// The SIP test page's divert test: door station 1's video opens, the test
// calls the account and invites again within 40 s in all for each retry
// time; its end closes the video and refreshes the page.
struct Retry_Case {
    int retry;
    size_t invites;
};
void PrintTo(const Retry_Case& c, std::ostream* os) { *os << c.retry << " s"; }
struct Divert_Test : Divert, ::testing::WithParamInterface<Retry_Case> {};

TEST_P(Divert_Test, InvitesWithinFortySeconds)
{
    UT_REQUIRE_NETNS();
    const auto& c = GetParam();
    // At x4: the 2 s of unit time allowed for the first invite's steps and the
    // 3 s after the last limit are 500 and 750 ms of the host's (200 and 300 ms
    // at x10 were too little on a loaded host).
    bring_up({}, 0, "4");
    Unit& m = master();
    const size_t from = m.mark();
    m.cmd("call-divert-test " + std::to_string(c.retry) + " 2");
    ASSERT_TRUE(m.wait_bus("unit 134", 1)) << "door station 1's video";
    EXPECT_TRUE(m.says(inform(73), from));
    ASSERT_TRUE(wait_sent(2, 1));
    const int64_t first = sent(2)[0].ms;
    // The test's video quality follows its invite.
    EXPECT_TRUE(ut::wait_until(
        [&] {
            for (const Sent& q : sent(64))
                if (q.ms >= first && q.text == "video-resolution 2") return true;
            return false;
        },
        20s));
    EXPECT_TRUE(m.says(inform(71), from, 60s));
    EXPECT_TRUE(m.wait_bus("unit 135", 1)) << "the video closed";
    EXPECT_TRUE(logged(1, "Target_Not_found"));
    EXPECT_TRUE(logged(1, "Result:T1,Call(F," + std::to_string(c.invites - 1) + ")"));
    const auto invites = sent(2);
    ASSERT_EQ(invites.size(), c.invites);
    // Each limit counts from the invite state's start, before the first
    // invite's steps (talk off, the log window, the request's time) send it;
    // on a loaded host those took over a second of unit time (110 ms of the
    // host's at x10), and the agent stamps an invite as it comes. Two seconds
    // still tell the retry times apart (3 s at the least).
    constexpr int64_t kFirstSteps = 2000;
    EXPECT_GE(invites[1].ms - invites[0].ms, c.retry * 1000 - kFirstSteps);
    // The invites' limits make 40 s in all; each re-invite comes after the
    // SIP call's end (200 ms) and 500 ms, and the last limit's end ends the
    // SIP call once more.
    // (The agent may take the last end after the unit's page and bus show
    // the test over.)
    std::vector<Sent> ends;
    ut::wait_until(
        [&] {
            ends = sent(4);
            return !ends.empty() && ends.back().ms - first >= 40000 - kFirstSteps;
        },
        20s);
    ASSERT_FALSE(ends.empty());
    const int64_t waits = static_cast<int64_t>(c.invites - 1) * 700 + 100;
    EXPECT_GE(ends.back().ms - first, 40000 - kFirstSteps);
    EXPECT_LE(ends.back().ms - first, 40000 + waits + 3000);
}

INSTANTIATE_TEST_SUITE_P(Sip, Divert_Test, ::testing::Values(Retry_Case{10, 3}, Retry_Case{13, 3}, Retry_Case{20, 2}),
                         [](const ::testing::TestParamInfo<Retry_Case>& i) {
                             return "Retry" + std::to_string(i.param.retry);
                         });

// The SIP log list starts after a statistics clear, newest first; the SIP
// server's delay is the time from the invite to its response.
TEST_F(Divert, TheSipLogAfterAClearAndTheServerDelay)
{
    UT_REQUIRE_NETNS();
    bring_up({{ID_165_CallScene_SET, "4"}}, 0, "3");
    Unit& m = master();
    ASSERT_NO_FATAL_FAILURE(diverted_call(0));
    m.cmd("sip-hang-up");  // closed before it rang: the final line
    ASSERT_TRUE(logged(1, "Result:T1,Call(F,0)"));
    m.cmd("divert-stat-clear");
    ASSERT_TRUE(logged(1, "StatClear"));
    EXPECT_NE(stat().find("0 diverts, 0 rung, 0 answered, 0 with video"), std::string::npos);
    size_t from = m.mark();
    m.cmd("divert-log");
    ASSERT_TRUE(m.says("page input: divert-log: 0 lines", from));

    // The next divert: the SIP server responds 3 s after the invite, the SIP side rings after it.
    m.cmd("sip-on invite 2 ring 6000");
    ASSERT_NO_FATAL_FAILURE(diverted_call(1));
    const int64_t invited = sent(2).back().ms;
    ASSERT_TRUE(ut::wait_until([&] { return now() >= invited + 3000; }, 20s));
    m.cmd("sip-packet 16 0 08");
    ASSERT_TRUE(logged(2, "Target_Ring"));
    const std::string s = stat();
    std::smatch got;
    ASSERT_TRUE(std::regex_search(s, got, std::regex("delay ([0-9.]+) s"))) << s;
    // Measured from the request, which the 2-s wake-up push comes before.
    const double delay = atof(got[1].str().c_str());
    EXPECT_GE(delay, 4.9) << s;
    EXPECT_LE(delay, 9.0) << s;

    from = m.mark();
    m.cmd("divert-log");
    const int head = m.app->wait_line("page input: divert-log: ", 20s, from);
    ASSERT_GE(head, 0);
    const int n = atoi(m.app->lines()[static_cast<size_t>(head)].c_str() +
                       m.app->lines()[static_cast<size_t>(head)].find("divert-log: ") + 12);
    // The start, its Wi-Fi, the notes of the SIP response and the ring, the ring.
    ASSERT_GE(n, 5);
    ASSERT_TRUE(m.says("page input: divert-log: " + std::to_string(n - 1) + " ", from));
    std::vector<std::string> listed;
    const auto lines = m.app->lines();
    for (size_t i = static_cast<size_t>(head) + 1; i < lines.size(); i++)
        if (lines[i].find("page input: divert-log: ") != std::string::npos) listed.push_back(lines[i]);
    ASSERT_EQ(listed.size(), static_cast<size_t>(n));
    // Newest first: the ring, ..., the start; every line dated, none the clear.
    EXPECT_NE(listed.front().find(" Target Ring"), std::string::npos) << listed.front();
    EXPECT_NE(listed.back().find(" Start:2001"), std::string::npos) << listed.back();
    const std::regex dated("page input: divert-log: [0-9]+ [0-9][0-9]/[0-9][0-9] [0-9][0-9]:[0-9][0-9]:[0-9][0-9] ");
    int response = 0;
    for (const auto& l : listed) {
        EXPECT_TRUE(std::regex_search(l, dated)) << l;
        EXPECT_EQ(l.find("StatClear"), std::string::npos) << l;
        response += l.find(" Recv SIP cmd[8]") != std::string::npos ? 1 : 0;
    }
    EXPECT_EQ(response, 1);
}

}  // namespace
