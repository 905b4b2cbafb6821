// The simulator's console as a newcomer meets it: what each command line
// answers, and the clear error for an unknown command, device, part or an
// argument out of its range (the console and the control socket run the
// same parser).
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

TEST(SimConsole, AnswersAndErrorsOfCommandLines)
{
    struct Case {
        const char* line;
        bool ok;
        const char* answer;  // part of the answer
    } cases[] = {
        {"frobnicate", false, "error: unknown command frobnicate (try help)"},
        {"touch 1", false, "error: usage: touch <x> <y> [press|release|hold|<status>]"},
        {"echo a marker # and a comment", true, ""},
        {"help", true,
         "call input  account call-answer call-divert-test call-guard call-hang-up call-inner call-intercom call-ip "
         "call-take-back call-test-stop call-unlock divert-log divert-stat divert-stat-clear"},
        {"help", true, "bus         bus bus-add bus-addresses"},
        {"help bus", true, "bus-call <device> [to]\n      the device calls"},
        {"help call-input", true, "call-unlock [1|2]"},
        {"help mcu-dip", true, "the unit moves to that room's bus address"},
        {"help nothing", false, "error: no part or command nothing (help lists them)"},
        // Every command help lists answers help <command>, the console's own too.
        {"help wait", true, "wait [seconds] <text...>\n      (console) run the next commands once"},
        {"help quit", true, "quit (or exit)\n      (console) stop the simulator"},
        {"help exit", true, "quit (or exit)"},
        {"help watch", true, "watch [stamped]"},
        // Inputs only where the board has them: the screen's size, its keys.
        {"touch 900 900", false, "error: touch 900 900 is off the screen: it is 800 x 480, x 0 to 799, y 0 to 479"},
        {"touch 800 10", false, "is off the screen"},
        {"touch -1 10", false, "is off the screen"},
        {"touch 799 479", false, "error: the unit has not opened the device"},  // on the screen: sent
        {"key 99", false, "error: no key 99 on the board: the keys are 1 talk, 2 unlock, 3 close, 4 OK, 5 up, 6 down, "
                          "7 back, 8 unlock 2, 240 screenshot"},
        {"key 240 hold", false, "error: the unit has not opened the device"},
        {"history 20", true, ""},
        {"history 999", false, "error: no output 999 (outputs are 0 to 255; board lists the named ones)"},
        {"history -1", false, "error: no output -1"},
        {"history twenty", false, "error: output must be a number, not twenty"},
        {"get 256", false, "error: no output 256"},
        {"get 20", true, "unset"},
        {"board", true, "G20 video power/relay      never written"},
        {"bus-call door9", false, "error: no device door9 on the bus (bus lists them)"},
        {"bus-call door1 999", false, "error: address 999 out of range (0 to 0xFF)"},
        {"bus-call door1 nowhere", false, "error: no device nowhere on the bus (an address is a number"},
        {"bus-answer ghost off", false, "error: no device ghost on the bus"},
        {"bus-remove ghost", false, "error: no device ghost on the bus"},
        {"bus-send ghost unit 112", false, "error: no device ghost"},
        {"mcu-dip 256", false, "error: bits must be 0 to 255, not 256"},
        {"log 0", false, "error: lines must be 1 to 2000, not 0"},
        {"follow maybe", false, "error: follow takes unit, sim, all or off, not maybe"},
        {"unit-log", false, "error: the simulator did not start the unit (--run)"},
        {"status", true, "bus: unit 0x84, door1 0x34, door2 0x35"},
        {"status", true, "outputs: display power never set, 12V power never set, video power/relay never set"},
        {"bus-addresses", true, "unit 0x84, door1 0x34, door2 0x35, door3 0x36, door4 0x37, guard 0x3C, indoor2 0x88"},
        // A device's own value keeps its size; the raw form sends another and keeps nothing.
        {"bus-go-write light 10 01 02", false, "error: group 10 of light holds 1 byte, not 2 (bus-go-write-raw"},
        {"bus-go-write fisheye 42 01", false, "error: group 42 of fisheye holds 5 bytes, not 1"},
        {"bus-go-write-raw light 10 01 02", true, ""},
        {"bus-go-write-raw fisheye 42 01", true, ""},
        {"bus-go light", true, "  10: 00\n"},
        {"bus-go fisheye", true, "  42: 00 00 00 00 00\n"},
        {"bus-go-write light 10 01", true, ""},
        {"bus-go light", true, "  10: 01\n"},
    };
    ut::Temp_Root root;
    auto sim = ut::start_sim(root);
    ASSERT_NE(sim, nullptr);
    ut::Sim_Control ctl(root);
    ASSERT_TRUE(ctl.connect());
    for (auto& c : cases) {
        bool ok = false;
        std::string r = ctl.cmd(c.line, &ok);
        EXPECT_EQ(ok, c.ok) << c.line << ": " << r;
        EXPECT_NE(r.find(c.answer), std::string::npos) << c.line << ": " << r;
    }
}

// A session from a pipe: a wait finds what came since the previous wait,
// however many other commands came between; waits one after another look
// from the same point; a number alone is no text to wait for. Figures
// carry their labels on the console.
TEST(SimConsole, PipedWaitsSeeWhatCameSinceThePreviousWait)
{
    using namespace std::chrono_literals;
    ut::Temp_Root root;
    ut::Child sim({ut::build_path("tools/unit_sim/unit_sim"), "--root", root.dir(), "--brief"},
                  {{"UNIT_ROOT", root.dir()}});
    sim.write_stdin("echo first-mark\nnow\nparts\nwait 10 first-mark\n"   // other commands between
                    "wait 5\n"                                              // refused
                    "echo second-mark\nwait 1 first-mark\n"               // it came before the previous wait
                    "wait 10 second-mark\n"                                 // the same point as the failed one
                    "history 20\nbeeper\nmcu-sent led\nquit\n");
    ASSERT_EQ(sim.wait_exit(60s), 0) << sim.output();
    const std::vector<std::string> want = {
        "> wait 10 first-mark", "ok",
        "> wait 5", "error: usage: wait [seconds] <text...>",
        "> wait 1 first-mark", "error: no line with \"first-mark\" came in time",
        "> wait 10 second-mark", "ok",
        "> history 20", "no writes yet",
        "> beeper", "no beep yet",
        "> mcu-sent led", "none yet",
    };
    const std::vector<std::string> lines = sim.lines();
    size_t at = 0;
    for (const auto& w : want) {
        while (at < lines.size() && lines[at].find(w) == std::string::npos) at++;
        ASSERT_LT(at, lines.size()) << "missing or out of order: " << w << "\n" << sim.output();
        at++;
    }
}

// Typed at a terminal, a wait says what it waits for and how long, and a
// line typed ends it: Enter alone cancels, a command runs at once.
TEST(SimConsole, AWaitTypedAtATerminalSaysSoAndAnyLineEndsIt)
{
    using namespace std::chrono_literals;
    ut::Temp_Root root;
    int master = -1;
    const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        setenv("UNIT_ROOT", root.dir().c_str(), 1);
        const std::string sim = ut::build_path("tools/unit_sim/unit_sim");
        execl(sim.c_str(), sim.c_str(), "--root", root.dir().c_str(), "--brief", static_cast<char*>(nullptr));
        _exit(127);
    }
    std::string seen;
    auto saw = [&](const std::string& text) {
        return ut::wait_until(
            [&] {
                char buf[4096];
                struct pollfd p = {master, POLLIN, 0};
                while (poll(&p, 1, 20) > 0) {
                    const ssize_t n = read(master, buf, sizeof buf);
                    if (n <= 0) break;
                    seen.append(buf, static_cast<size_t>(n));
                }
                return seen.find(text) != std::string::npos;
            },
            20s);
    };
    auto type = [&](const std::string& line) { ASSERT_EQ(write(master, line.data(), line.size()), static_cast<ssize_t>(line.size())); };
    // The control socket is served once the console is.
    ut::Sim_Control ctl(root);
    ASSERT_TRUE(ut::wait_until([&] { return ctl.connect(); }, 20s));
    type("wait 300 never-comes\n");
    EXPECT_TRUE(saw("waiting up to 300 s for a line with \"never-comes\" (Enter cancels)")) << seen;
    type("\n");
    EXPECT_TRUE(saw("error: wait for \"never-comes\" cancelled")) << seen;
    type("wait 300 still-never\n");
    EXPECT_TRUE(saw("for a line with \"still-never\"")) << seen;
    type("now\n");  // runs at once: its answer, a number, and ok
    EXPECT_TRUE(saw("error: wait for \"still-never\" cancelled")) << seen;
    const size_t cancelled = seen.find("still-never\" cancelled");
    EXPECT_TRUE(saw("ok")) << seen;
    EXPECT_NE(seen.find("ok", cancelled), std::string::npos) << "the typed command answered after the cancel\n" << seen;
    type("quit\n");
    int status = 0;
    EXPECT_TRUE(ut::wait_until([&] { return waitpid(pid, &status, WNOHANG) == pid; }, 20s));
    close(master);
}

// A command that carries passwords shows them only as their lengths, on the
// console's echo and in the log, whether the unit takes it or not.
TEST(SimConsole, PasswordsShowOnlyAsTheirLength)
{
    using namespace std::chrono_literals;
    ut::Temp_Root root;
    // The test plays the unit's input socket: the unit gets the whole line.
    const std::string path = root.host("/tmp/call_test_input");
    int unit = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    ASSERT_LT(path.size(), sizeof addr.sun_path);
    memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(bind(unit, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ut::Child sim({ut::build_path("tools/unit_sim/unit_sim"), "--root", root.dir()}, {{"UNIT_ROOT", root.dir()}});
    ASSERT_GE(sim.wait_line("ready, root", 20s), 0) << sim.output();
    sim.write_stdin("account 3 198.18.0.2 1001 s3cretPw n3wS3cret\n");
    ASSERT_GE(sim.wait_line("> account 3 198.18.0.2 1001 <8 chars> <9 chars>", 10s), 0) << sim.output();
    ASSERT_GE(sim.wait_line("call page: account 3 198.18.0.2 1001 <8 chars> <9 chars>", 10s), 0) << sim.output();
    char got[256] = {};
    EXPECT_EQ(recv(unit, got, sizeof got - 1, 0), 44);
    EXPECT_STREQ(got, "account 3 198.18.0.2 1001 s3cretPw n3wS3cret");
    close(unit);
    sim.write_stdin("quit\n");
    sim.wait_exit(10s);
    for (const std::string& text : {sim.output(), root.read("/sim/sim.log")}) {
        EXPECT_EQ(text.find("s3cretPw"), std::string::npos) << text;
        EXPECT_EQ(text.find("n3wS3cret"), std::string::npos) << text;
    }
}

// The bus devices call the unit where the MCU's DIP report put it, and a
// frame to an address nobody has is reported as such.
TEST(SimConsole, BusDevicesFollowTheUnitsDipAddress)
{
    ut::Temp_Root root;
    auto sim = ut::start_sim(root);
    ASSERT_NE(sim, nullptr);
    ut::Sim_Control ctl(root);
    ASSERT_TRUE(ctl.connect());
    bool ok = false;
    EXPECT_EQ(ctl.cmd("mcu-dip 1", &ok), "room 16: the unit's bus address is now 0xC0\n");
    EXPECT_TRUE(ok);
    EXPECT_EQ(ctl.cmd("bus-addresses").substr(0, 10), "unit 0xC0,");
    EXPECT_EQ(ctl.cmd("bus-call door1", &ok), "");
    EXPECT_TRUE(ok);
    EXPECT_GE(sim->wait_line("door1 -> bus: old 0x34(door1) > 0xC0(unit) cmd 112 door-call", std::chrono::seconds(10)),
              0);
    EXPECT_EQ(ctl.cmd("bus-call door1 0x84", &ok), "sent, but nobody is at 0x84; the unit is at 0xC0\n");
    EXPECT_TRUE(ok);
    EXPECT_GE(sim->wait_line("(nobody is at 0x84; the unit is at 0xC0)", std::chrono::seconds(10)), 0);
    EXPECT_EQ(ctl.cmd("bus-call door1 indoor2"), "") << "a device is somebody";
    EXPECT_EQ(ctl.cmd("mcu-dip 6"), "room 12: the unit's bus address is now 0xB0\n");
}

}  // namespace
