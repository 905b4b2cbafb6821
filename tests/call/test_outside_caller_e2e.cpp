// The outside SIP caller through indoor_app on the simulated board, with the
// simulator's SIP agent: the answer and the access codes by DTMF, the
// phone-app call it opens, counted wrong codes and the lock-out, digits for
// a running call, and that no code or digit shows in any output.
#include "base/store/io_param.h"
#include "base/store/io_server.h"
#include "call/sip_config.h"
#include "sim_expect.h"
#include "tests/base/io_files.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>

namespace {

using namespace std::chrono_literals;

constexpr const char* kMonCode = "7391";
constexpr const char* kCallCode = "8264";

struct Outside_Caller : ::testing::Test {
    ut::Temp_Root root;
    std::map<std::string, std::string> env = {{"UNIT_ROOT", root.dir()}, {"UNIT_TIME_SCALE", "20"}};
    std::unique_ptr<ut::Child> sim;
    ut::Sim_Control ctl{root};
    std::unique_ptr<ut::Child> unit;
    std::string call_code = kCallCode;

    void start(const std::string& params = "")
    {
        root.write(SIP_CONFIG_FILE, std::string("[server]\t= sip.example\r\n[account]\t= 1001\r\n[password]\t= pw\r\n"
                                                "[serverIp]\t= 198.18.0.9\r\n[monCode]\t= ") +
                                        kMonCode + "\r\n[callCode]\t= " + call_code + "\r\n");
        root.write(IO_DATA_TABLE_FILE, params.empty() ? io_test::default_text() : params);
        io_test::install_default(root);
        sim = ut::start_sim(root, {}, env);
        ASSERT_NE(sim, nullptr);
        ASSERT_TRUE(ctl.connect());
        ut::realtime(sim->pid());
        unit = std::make_unique<ut::Child>(std::vector<std::string>{ut::build_path("base/indoor_app")}, env);
        ASSERT_GE(sim->wait_line("connected to the unit's /tmp/server_socket", 30s), 0);
        ASSERT_GE(unit->wait_line("camera list loaded", 30s), 0);
        ASSERT_GE(unit->wait_line("clock: ", 30s), 0);
        cmd("sip-on heartbeat none");
    }
    void TearDown() override
    {
        if (!unit) return;
        // Neither code shows anywhere: not in the unit's output, not in the agent's log.
        const std::regex code(std::string("(^|[^0-9])(") + kMonCode + "|" + call_code + ")([^0-9]|$)");
        for (const std::string& l : unit->lines()) EXPECT_FALSE(std::regex_search(l, code)) << l;
        std::string log = root.read("/sim/sim.log");
        EXPECT_FALSE(std::regex_search(log, code));
        EXPECT_EQ(log.find("dtmf "), log.find("dtmf (the digit not logged)"));
    }

    std::string cmd(const std::string& line) { return ut::sim_ok(ctl, line); }
    int sent(int code) { return atoi(cmd("sip-count " + std::to_string(code)).c_str()); }
    bool wait_sent(int code, int n) { return ut::wait_until([&] { return sent(code) >= n; }, 20s); }
    bool says(const std::string& text, size_t from) { return unit->wait_line(text, 20s, from) >= 0; }
    bool said(const std::string& text, size_t from)
    {
        auto all = unit->lines();
        for (size_t i = from; i < all.size(); i++)
            if (all[i].find(text) != std::string::npos) return true;
        return false;
    }
    size_t count_sim(const std::string& text, size_t from)
    {
        size_t n = 0;
        auto all = sim->lines();
        for (size_t i = from; i < all.size(); i++) n += all[i].find(text) != std::string::npos;
        return n;
    }
    int bus(int command) { return atoi(cmd("bus-count unit " + std::to_string(command)).c_str()); }
    std::string leds()
    {
        std::string r = cmd("mcu-leds");
        return r.substr(0, r.find('\n'));
    }
    bool wait_leds(const std::string& part)
    {
        return ut::wait_until([&] { return leds().find(part) != std::string::npos; }, 20s);
    }
    std::string inform(int code) { return "[post] API_add_Inform_to_VideoMenu_queue " + std::to_string(code); }
    // An outside call answered after its 2 s, waiting for its code.
    void call_in()
    {
        const int answers = sent(3);
        size_t from = unit->line_count();
        cmd("sip-call-in");
        ASSERT_TRUE(says("outside SIP caller: state 1", from));
        ASSERT_TRUE(wait_sent(3, answers + 1));
    }
    // Digits, each 100 ms apart, and waits until the '#' was taken.
    void dtmf(const std::string& digits, const std::string& then, size_t from)
    {
        cmd("sip-dtmf " + digits);
        ASSERT_TRUE(says(then, from)) << digits;
    }
};

TEST_F(Outside_Caller, CallCodeRingsThePhoneAppCallEvenWithNoDisturb)
{
    start(io_test::with_value(io_test::default_text(), ID_165_CallScene_SET, "1"));
    call_in();
    // Answered 2 s later, the snapshot push started without its password,
    // the divert video resolution sent.
    EXPECT_TRUE(wait_sent(64, 1));
    size_t from = unit->line_count();
    EXPECT_TRUE(says("media push: start (mode 1, server 198.18.0.9, account 1001)", 0));

    cmd(std::string("sip-dtmf ") + kCallCode + "#");
    ASSERT_TRUE(says("outside SIP caller: state 3", from));
    ASSERT_TRUE(says(inform(57), from));
    EXPECT_TRUE(says("[post] API_add_Inform_with_data_to_VideoMenu_queue 54 len=10 data=09 50 68 6F 6E 65 43 61 6C 6C",
                     from));
    EXPECT_TRUE(wait_leds("blue flashing")) << leds();
    EXPECT_TRUE(ut::wait_until([&] { return cmd("beeper").find(" on ") != std::string::npos; }, 20s));
    EXPECT_TRUE(ut::wait_until([&] { return cmd("get volume-spk").rfind("0", 0) == 0; }, 20s)) << cmd("get volume-spk");

    // Answered here: the agent answers the phone, the LEDs show talking.
    const int answers = sent(3);
    from = unit->line_count();
    cmd("call-answer");
    EXPECT_TRUE(wait_sent(3, answers + 1));
    EXPECT_TRUE(says(inform(55), from));
    EXPECT_TRUE(wait_leds("blue lit")) << leds();
    EXPECT_TRUE(ut::wait_until([&] { return cmd("get 27").rfind("1", 0) == 0; }, 20s)) << "the talk path";

    // The phone hangs up: the call ends, the outside caller is idle.
    from = unit->line_count();
    cmd("sip-hang-up");
    EXPECT_TRUE(says(inform(58), from));
    EXPECT_TRUE(says("outside SIP caller: state 0", from));
    EXPECT_TRUE(says("media push: stop", from));
    EXPECT_TRUE(wait_leds("green lit")) << leds();
}

// During the call "166#" asks the call server to ring again (message 18);
// a lone "6#" asks nothing. The call server's messages are its task's
// trace marks.
TEST_F(Outside_Caller, RingAgainTakesTwoSixesBeforeTheHash)
{
    env["UNIT_TRACE"] = "1";
    start();
    call_in();
    size_t from = unit->line_count();
    cmd(std::string("sip-dtmf ") + kCallCode + "#");
    ASSERT_TRUE(says("outside SIP caller: state 3", from));
    const int answers = sent(3);
    cmd("call-answer");
    ASSERT_TRUE(wait_sent(3, answers + 1));
    ASSERT_TRUE(says(inform(55), from));

    const std::string ring_again = "task 111 type 18";
    from = unit->line_count();
    cmd("sip-dtmf 6#166#");
    // The last '#' is the last event: once its message came, every digit
    // before it was handled (the agent's events are taken in order).
    ASSERT_TRUE(says(ring_again, from)) << "166# rings again";
    size_t n = 0;
    for (const std::string& l : unit->lines()) n += l.find(ring_again) != std::string::npos;
    EXPECT_EQ(n, 1u) << "the lone 6 asked nothing";
    EXPECT_TRUE(said("outside SIP caller: state 3", 0));
    EXPECT_FALSE(said("outside SIP caller: state 0", from)) << "the call goes on";
}

TEST_F(Outside_Caller, WrongCodesAreCountedEndTheCallAndLockOutsideCallsOut)
{
    env["UNIT_TIME_SCALE"] = "100";
    start();
    // Three wrong codes in one call: the first two leave it waiting, the third ends it.
    call_in();
    size_t from = unit->line_count();
    dtmf("1234#", "wrong access code (1 in this call, 1 since the last good one)", from);
    dtmf("73#", "wrong access code (2 in this call, 2 since the last good one)", from);
    EXPECT_EQ(sent(4), 0) << "still waiting for the code";
    EXPECT_FALSE(said("state 2", from));
    dtmf("82640#", "wrong access code (3 in this call, 3 since the last good one)", from);
    EXPECT_TRUE(says("3 wrong access codes in one call: call ended", from));
    EXPECT_TRUE(wait_sent(4, 1));
    EXPECT_TRUE(says("outside SIP caller: state 0", from));

    // Across calls: the tenth wrong code locks outside calls out.
    for (int i = 4; i <= 9; i++) {
        if (i == 4 || i == 7) call_in();
        from = unit->line_count();
        dtmf("5#", "wrong access code (" + std::to_string((i - 1) % 3 + 1) + " in this call, " + std::to_string(i) +
                       " since the last good one)", from);
    }
    call_in();
    from = unit->line_count();
    const int terminates = sent(4);
    dtmf("5#", "10 wrong access codes, outside calls refused for 600 s", from);
    EXPECT_TRUE(wait_sent(4, terminates + 1));
    EXPECT_TRUE(ut::wait_until(
        [&] { return root.read("/mnt/nand1-2/business.log").find(" S_Code outside_calls_locked_out_for_600_s\n") !=
                     std::string::npos; },
        20s));

    // Locked out: a call is sent away at once, never answered.
    const int answers = sent(3);
    from = unit->line_count();
    cmd("sip-call-in");
    EXPECT_TRUE(says("outside SIP caller: refused, outside calls are locked out", from));
    EXPECT_TRUE(wait_sent(4, terminates + 2));
    EXPECT_EQ(sent(3), answers);

    // Ten unit minutes later calls are taken again, and a good code opens the call.
    ASSERT_TRUE(ut::wait_until(
        [&] {
            size_t at = unit->line_count();
            cmd("sip-call-in");
            return unit->wait_line("outside SIP caller: state 1", 2s, at) >= 0;
        },
        60s));
    EXPECT_TRUE(said("the lock-out has ended", 0));
    ASSERT_TRUE(wait_sent(3, answers + 1));
    from = unit->line_count();
    dtmf(std::string(kCallCode) + "#", "outside SIP caller: state 3", from);
}

// The monitor code: door station 1 is watched for the caller; "1#", "2#"
// unlock, "9#" talks; the caller's hang-up ends the monitor.
TEST_F(Outside_Caller, MonitorCodeWatchesDoorStationsForTheCaller)
{
    start();
    ASSERT_TRUE(wait_leds("shown: green lit")) << leds();
    const std::string idle = leds();
    call_in();
    size_t from = unit->line_count();
    size_t at = sim->line_count();
    dtmf(std::string(kMonCode) + "#", "outside SIP caller: state 2", from);
    EXPECT_GE(sim->wait_line("> 0x34(door1) cmd 134", 20s, at), 0);
    EXPECT_TRUE(ut::wait_until([&] { return leds() != idle; }, 20s)) << leds();

    struct Digit {
        const char* digits;
        int command;
    };
    for (const Digit& d : {Digit{"1#", 129}, Digit{"2#", 141}, Digit{"9#", 128}}) {
        const int before = bus(d.command);
        cmd(std::string("sip-dtmf ") + d.digits);
        EXPECT_TRUE(ut::wait_until([&] { return bus(d.command) > before; }, 20s)) << d.digits;
        if (d.command == 141) {
            // "0#" steps on to door station 2: door station 1 released, then 2 opened.
            at = sim->line_count();
            cmd("sip-dtmf 0#");
            EXPECT_GE(sim->wait_line("> 0x34(door1) cmd 135", 20s, at), 0);
            EXPECT_GE(sim->wait_line("> 0x35(door2) cmd 136", 20s, at), 0);
        }
    }
    from = unit->line_count();
    at = sim->line_count();
    const int stops = bus(135);
    cmd("sip-hang-up");
    EXPECT_GE(sim->wait_line("> 0x35(door2) cmd 135", 20s, at), 0);
    EXPECT_TRUE(ut::wait_until([&] { return bus(135) > stops; }, 20s));
    EXPECT_TRUE(says("outside SIP caller: state 0", from));
    EXPECT_TRUE(says("media push: stop", from));
}

// A hang-up while the monitor switches to the next door station still ends
// the monitor once the switch is done.
TEST_F(Outside_Caller, HangUpWhileSwitchingEndsTheMonitor)
{
    start();
    call_in();
    size_t from = unit->line_count();
    size_t at = sim->line_count();
    dtmf(std::string(kMonCode) + "#", "outside SIP caller: state 2", from);
    ASSERT_GE(sim->wait_line("> 0x34(door1) cmd 134", 20s, at), 0);
    from = unit->line_count();
    at = sim->line_count();
    cmd("sip-dtmf 0#");
    ASSERT_GE(sim->wait_line("> 0x34(door1) cmd 135", 20s, at), 0);
    cmd("sip-hang-up");
    EXPECT_TRUE(says("outside SIP caller: state 0", from));
    EXPECT_GE(sim->wait_line("> 0x35(door2) cmd 136", 20s, at), 0);
    EXPECT_TRUE(says("monitor: the phone app's monitor ended", from));
    EXPECT_GE(sim->wait_line("> 0x35(door2) cmd 135", 20s, at), 0);
}

// "1#" from a caller who owes the code does not unlock a door call; once the
// phone answered the door call (its fork to the phone), "1#" unlocks lock 1,
// "31#" too (the last digit counts), "2#" lock 2, and a lone "6#" nothing.
TEST_F(Outside_Caller, DoorCallDigitsOnlyFromItsOwnSipPeer)
{
    start();
    size_t from = unit->line_count();
    cmd("bus-call door1");
    ASSERT_TRUE(says(inform(28), from));
    from = unit->line_count();
    cmd("sip-call-in");
    ASSERT_TRUE(says("outside SIP caller: state 1", from));
    ASSERT_TRUE(wait_sent(3, 1));
    // Three wrong codes, the first "1": no unlock, and the third sends the caller away.
    dtmf("1#", "wrong access code (1 in this call", from);
    dtmf("2#", "wrong access code (2 in this call", from);
    dtmf("3#", "3 wrong access codes in one call: call ended", from);
    ASSERT_TRUE(says("outside SIP caller: state 0", from));
    EXPECT_EQ(bus(129), 0);
    EXPECT_EQ(bus(141), 0);

    cmd("sip-answer");
    ASSERT_TRUE(ut::wait_until([&] { return bus(128) >= 1; }, 20s));
    cmd("sip-dtmf 1#");
    EXPECT_TRUE(ut::wait_until([&] { return bus(129) >= 1; }, 20s));
    cmd("sip-dtmf 31#");
    EXPECT_TRUE(ut::wait_until([&] { return bus(129) >= 2; }, 20s));
    cmd("sip-dtmf 2#");
    EXPECT_TRUE(ut::wait_until([&] { return bus(141) >= 1; }, 20s));
    // "6#" taken whole (the agent sent both and a marker after them came through) before the last "1#".
    const size_t before = sim->line_count();
    cmd("sip-dtmf 6#");
    ASSERT_TRUE(ut::wait_until([&] { return count_sim("dtmf (the digit not logged)", before) >= 2; }, 20s));
    from = unit->line_count();
    cmd("sip-packet 17 0 01");
    ASSERT_TRUE(says("a DTMF event that is no digit: ignored", from));
    EXPECT_EQ(bus(129), 2);
    cmd("sip-dtmf 1#");
    EXPECT_TRUE(ut::wait_until([&] { return bus(129) >= 3; }, 20s));
    EXPECT_EQ(bus(129), 3);
    EXPECT_EQ(bus(141), 1);
}

// A silent caller is sent away at the first heartbeat reply more than 30 s
// after its last digit, not before; digits 6 s before '#' are dropped.
TEST_F(Outside_Caller, CodeTimeOutAndStaleDigits)
{
    start();
    call_in();
    size_t from = unit->line_count();
    cmd(std::string("sip-dtmf ") + kCallCode + "# 6000");
    ASSERT_TRUE(says("digits older than 5 s before '#': dropped", from));
    EXPECT_FALSE(said("state 3", from));
    EXPECT_FALSE(said("wrong access code", from));

    cmd("sip-heartbeat-reply");
    const int terminates = sent(4);
    // Keep replying: the caller goes once its 30 s of silence have passed.
    ASSERT_TRUE(ut::wait_until(
        [&] {
            cmd("sip-heartbeat-reply");
            return said("no access code in 30 s: call ended", from);
        },
        30s));
    EXPECT_TRUE(wait_sent(4, terminates + 1));
    EXPECT_TRUE(says("outside SIP caller: state 0", from));
}

// The bus taken: a call is sent away unanswered, and a bus call that takes
// the bus sends away a caller still owing its code. A close within 3 s of a
// second answer is ignored. Eleven digits keep the last ten (a ten-digit code).
TEST_F(Outside_Caller, BusUseSecondInviteAndLongCodes)
{
    call_code = "0192837465";
    // Unit time as the host's: the ignored close must come within 3 s of unit
    // time after the second answer, on a loaded host too.
    env["UNIT_TIME_SCALE"] = "1";
    start();
    ASSERT_TRUE(wait_leds("shown: green lit")) << leds();
    const std::string idle = leds();
    auto route = [&](const char* what) {
        cmd(std::string("bus-route indoor2 ") + what);
        ASSERT_TRUE(ut::wait_until([&] { return (leds() == idle) == (what[0] == 'f'); }, 20s)) << what;
    };
    size_t from = unit->line_count();
    route("hold");
    cmd("sip-call-in");
    ASSERT_TRUE(says("outside SIP caller: refused, the bus is taken", from));
    EXPECT_TRUE(wait_sent(4, 1));
    EXPECT_EQ(sent(3), 0);
    route("free");

    call_in();
    // The second invite more than 3 s after the first answer (simulator time runs with the unit's).
    const int64_t answered = atoll(cmd("now").c_str());
    ASSERT_TRUE(ut::wait_until([&] { return atoll(cmd("now").c_str()) > answered + 3500; }, 20s));
    from = unit->line_count();
    const int answers = sent(3);
    // The close right behind the invite: the agent link takes it once the second answer went.
    cmd("sip-call-in");
    cmd("sip-hang-up");
    ASSERT_TRUE(wait_sent(3, answers + 1)) << "answered again";
    ASSERT_TRUE(says("outside SIP caller: closed right after an answer: ignored", from));
    EXPECT_FALSE(said("outside SIP caller: state 0", from));

    const int terminates = sent(4);
    cmd("bus-route indoor2 hold");
    ASSERT_TRUE(wait_sent(4, terminates + 1)) << "sent away by the bus call";
    EXPECT_TRUE(says("outside SIP caller: state 0", from));
    ASSERT_TRUE(ut::wait_until([&] { return leds() != idle; }, 20s)) << "the route held";
    route("free");

    call_in();
    from = unit->line_count();
    cmd("sip-dtmf 5" + call_code + "#");
    EXPECT_TRUE(says("outside SIP caller: state 3", from));
    EXPECT_FALSE(said("wrong access code", from));
}

}  // namespace
