// Health supervision in the test process: the daily reboot check on a
// virtual clock, the thread heartbeat's answer, the manual registration
// countdown on the heartbeat's own timer, the restarts as the MCU line and
// the command log see them, and the IP heartbeat's reboot count.
#include "base/mcu/mcu_uart.h"
#include "base/runtime/os_timer.h"
#include "base/store/io_param.h"
#include "base/supervise/device_identity.h"
#include "base/supervise/health.h"
#include "io_server_harness.h"
#include "pages/call/call_scene_page.h"
#include "platform/plat_time.h"
#include "platform/unit_root.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Passed to the code under test as its reboot action, so a reboot becomes a count and the process
// lives on.
std::atomic<int> reboots{0};
std::atomic<int> screen_on{0};
void count_reboot() { reboots++; }
int fake_menu_on() { return screen_on.load(); }

// Day d (0 today) at hh:mm local.
time_t at(int day, int hour, int minute) { return ut::local_time_today(hour, minute) + day * 86400; }

// The clock time is the one set before the fifteen calls of a check; day counts from today, so a
// case can span several nights.
struct Check {
    int day, hour, minute;
    bool reboot;  // the 15th call of the check reboots
};

struct Reboot_Case {
    const char* name;
    int start_hour, start_minute;
    int id187;               // ID_187_AUTO_REBOOT
    int64_t uptime_shift_s;  // uptime before the checks
    int no_disturb;          // Set_NoDisturbSetting
    int screen;              // GetMenuOnState's answer
    std::vector<Check> checks;
};

// GoogleTest finds this by its name and prints the case's name in place of the raw bytes of the
// struct.
void PrintTo(const Reboot_Case& c, std::ostream* os) { *os << c.name; }

struct DailyReboot : ::testing::TestWithParam<Reboot_Case> {
    ut::Temp_Root root;
};

TEST_P(DailyReboot, OnlyAtTheFifteenthMinuteInsideTheWindow)
{
    const Reboot_Case& c = GetParam();
    // The case's value for the parameter is in the table file before the I/O server is started.
    root.write(IO_DATA_TABLE_FILE,
               io_test::with_value(io_test::default_text(), ID_187_AUTO_REBOOT, std::to_string(c.id187)));
    io_test::install_default(root);
    ASSERT_TRUE(io_test::start_io_server());
    health_hooks.menu_on = fake_menu_on;
    screen_on = c.screen;
    if (c.no_disturb != 0) Set_NoDisturbSetting(c.no_disturb);
    plat_set_uptime_shift_s(c.uptime_shift_s);

    // The clock must be set before the init, because the start time decides whether the first
    // night is skipped: a start at 03:02 skips it, one at 12:00 does not.
    ASSERT_EQ(plat_set_wall_time(at(0, c.start_hour, c.start_minute)), 0);
    auto_reboot_init(count_reboot);
    for (const Check& k : c.checks) {
        // The clock is set once per check and not moved between the calls, so it is the number of
        // calls that brings the check, on the fifteenth.
        ASSERT_EQ(plat_set_wall_time(at(k.day, k.hour, k.minute)), 0);
        for (int minute = 1; minute < 15; minute++) {
            auto_reboot_polling();
            ASSERT_EQ(reboots.load(), 0) << "minute " << minute << " is no check";
        }
        int result = auto_reboot_polling();
        // The count is compared exactly, so a second reboot within one check would fail too.
        EXPECT_EQ(reboots.load(), k.reboot ? 1 : 0)
            << "day " << k.day << " " << k.hour << ":" << k.minute;
        // A screen in use keeps the unit up and says so.
        EXPECT_EQ(result, !k.reboot && c.screen != 0 && k.hour == 3 && k.minute <= 20 ? 1 : 0);
        // Cleared so that the next check in the list again starts from zero.
        reboots = 0;
    }
}

// The window includes both ends: 03:00 and 03:20 reboot, 02:59 and 03:21 do not. An uptime of
// 604800 s, seven days, reboots inside the window even with the flag off, but still not at 03:21.
INSTANTIATE_TEST_SUITE_P(
    Health, DailyReboot,
    ::testing::Values(
        Reboot_Case{"FlagSetScreenOff", 12, 0, 1, 0, 0, 0, {{1, 3, 5, true}, {2, 3, 0, true}, {2, 3, 20, true}}},
        Reboot_Case{"ScreenOn", 12, 0, 1, 0, 0, 1, {{1, 3, 5, false}}},
        Reboot_Case{"OutsideTheWindow", 12, 0, 1, 0, 0, 0, {{1, 3, 21, false}, {1, 2, 59, false}, {1, 4, 5, false}}},
        // No-disturb: nothing, and the power-on skip is spent.
        Reboot_Case{"NoDisturb", 3, 2, 1, 0, 2, 0, {{0, 3, 17, false}, {1, 3, 5, false}}},
        // Started inside the window: that night is skipped, the next taken.
        Reboot_Case{"StartedAt0302", 3, 2, 1, 0, 0, 0, {{0, 3, 17, false}, {1, 3, 2, true}}},
        Reboot_Case{"StartedAt0250", 2, 50, 1, 0, 0, 0, {{0, 3, 5, false}, {1, 3, 5, true}}},
        // Started at 03:08, its first check falls after the window: the
        // skip does not carry over to the next night.
        Reboot_Case{"StartedAt0308", 3, 8, 1, 0, 0, 0, {{0, 3, 23, false}, {1, 3, 8, true}}},
        Reboot_Case{"StartedAt0311", 3, 11, 1, 0, 0, 0, {{1, 3, 11, true}}},
        Reboot_Case{"FlagOff", 12, 0, 0, 0, 0, 0, {{1, 3, 5, false}}},
        Reboot_Case{"WeekOfUptimeFlagOff", 12, 0, 0, 604800, 0, 0, {{1, 3, 5, true}, {1, 3, 21, false}}}),
    [](const ::testing::TestParamInfo<Reboot_Case>& i) { return std::string(i.param.name); });

TEST(DailyRebootSetting, TheSetterKeepsTheFlagAndWritesTheParameter)
{
    ut::Temp_Root root;
    io_test::install_default(root);
    ASSERT_TRUE(io_test::start_io_server());
    io_test::Client_Task page;  // the installer page's thread
    EXPECT_EQ(page.run([] { return auto_reboot_everyday_enable(0); }), 0);
    EXPECT_EQ(page.number(ID_187_AUTO_REBOOT), 0);
    EXPECT_EQ(auto_reboot_everyday_is_enable(), 0);
    // The parameter is written past the setter here, so the check below shows that the getter
    // follows the stored value.
    ASSERT_EQ(page.write_number(ID_187_AUTO_REBOOT, 1), 0);
    EXPECT_EQ(auto_reboot_everyday_is_enable(), 1);
}

// The SIP link may answer before the ask returns: the answer still counts.
std::atomic<int> beats{0};
void count_beat() { beats++; }

TEST(ThreadHeartbeat, AnAnswerCountsOnceEvenBeforeTheAskReturns)
{
    ut::Temp_Root root;
    // The reply arrives from inside the ask itself, so it counts only if the callback is already
    // in place when this hook runs.
    health_hooks.apply_heartbeat = [] {
        RecvThreadHeartbeatReply(THREAD_HEARTBEAT_SIP_LINK);
        return 0;
    };
    SendAllThreadHeartbeatApply(count_beat);
    EXPECT_EQ(beats.load(), 1);
    RecvThreadHeartbeatReply(THREAD_HEARTBEAT_SIP_LINK);  // a second answer finds nothing to finish
    EXPECT_EQ(beats.load(), 1);

    health_hooks.apply_heartbeat = [] { return 0; };
    SendAllThreadHeartbeatApply(count_beat);
    // A wrong bit must leave the ask pending, or the right reply after it would find nothing to
    // finish.
    RecvThreadHeartbeatReply(2);  // not the bit expected
    EXPECT_EQ(beats.load(), 1);
    RecvThreadHeartbeatReply(THREAD_HEARTBEAT_SIP_LINK);
    EXPECT_EQ(beats.load(), 2);
}

std::atomic<int> informs_76{0};

TEST(ManualRegister, TwentyFiveSecondsOfTheTimerGiveOneInform76)
{
    ut::Temp_Root root;
    health_hooks.inform = [](uint8_t code) {
        if (code == INFORM_MANUAL_REGISTER_TIMEOUT) informs_76++;
        return 0;
    };
    // The hooks are shared by the whole process, so one left by an earlier test is removed before
    // the timer runs.
    health_hooks.apply_heartbeat = nullptr;
    ASSERT_EQ(Stm8HeartBeatServiceInit(), 0);
    // Calling the tick handler by hand makes a second pass without waiting, so the countdown can
    // be checked to the exact second.
    auto seconds = [](int n) {
        for (int i = 0; i < n * OS_TICKS_PER_SECOND; i++) signal_func();
    };
    manual_register_enable();
    // After 24 of the 25 seconds the count is 1 and nothing is sent; the next second sends the
    // inform, and ten more show that it does not repeat.
    seconds(24);
    EXPECT_EQ(informs_76.load(), 0);
    EXPECT_EQ(get_manual_register_count(), 1);
    seconds(1);
    EXPECT_EQ(informs_76.load(), 1);
    seconds(10);
    EXPECT_EQ(informs_76.load(), 1);
    EXPECT_EQ(get_manual_register_count(), 0);
    // Disabled before its end: no inform.
    manual_register_enable();
    seconds(5);
    manual_register_disable();
    // Thirty seconds exceed a full countdown, so an unchanged total shows that disabling cancelled
    // it.
    seconds(30);
    EXPECT_EQ(informs_76.load(), 1);
}

// ---- Restarts, on the MCU's line and in the command log ----

struct Mcu_Frame {
    uint8_t type;
    std::vector<uint8_t> payload;
};

// Frames to the MCU: STX LEN TYPE payload SUM ETX.
std::vector<Mcu_Frame> frames_in(const std::vector<uint8_t>& bytes)
{
    std::vector<Mcu_Frame> out;
    size_t i = 0;
    while (i + 4 <= bytes.size()) {
        // Bytes before a start mark are skipped one at a time, so the parser finds its place again
        // after stray data.
        if (bytes[i] != 0x02) {
            i++;
            continue;
        }
        size_t len = bytes[i + 1];
        // The last frame is not complete yet. The caller parses its whole buffer again after the
        // next read, so nothing is lost by stopping here.
        if (i + len + 4 > bytes.size()) break;
        // LEN counts the type and the payload, so the payload has LEN - 1 bytes and the frame LEN
        // + 4. For 02 02 06 03 09 03 that is type 6, payload {3} and a step of 6. SUM and ETX are
        // not checked.
        out.push_back({bytes[i + 2], std::vector<uint8_t>(bytes.begin() + long(i) + 3, bytes.begin() + long(i + len) + 2)});
        i += len + 4;
    }
    return out;
}

struct Restart_Case {
    const char* name;
    void (*restart)();
    std::vector<uint8_t> types;  // to the MCU, in order
    // Whether a reboot command must appear in the command log; false means that it must be absent.
    bool reboot_runs;
};

void PrintTo(const Restart_Case& c, std::ostream* os) { *os << c.name; }

struct Restarts : ::testing::TestWithParam<Restart_Case> {};
std::atomic<int> clock_saves{0};

TEST_P(Restarts, TellTheMcuTheTimeFirst)
{
    const Restart_Case& c = GetParam();
    ut::Temp_Root root;
    ut::Pty mcu(root, "/dev/ttyS0");
    ASSERT_TRUE(mcu.ok());
    const time_t clock = at(0, 12, 34);
    ASSERT_EQ(plat_set_wall_time(clock), 0);
    health_hooks.save_clock = [] {
        clock_saves++;
        return 1;
    };
    Init_vdp_uart();

    // The restart runs on its own thread so that this one can read the line meanwhile and see what
    // had happened when the first frame came.
    std::thread run(c.restart);
    std::vector<uint8_t> bytes;
    std::vector<Mcu_Frame> got;
    bool reboot_before_time = false;
    ut::wait_until(
        [&] {
            auto more = mcu.read(64, 20ms);
            bytes.insert(bytes.end(), more.begin(), more.end());
            got = frames_in(bytes);
            if (got.empty()) return false;
            // Looked at while just the first frame is in: a command log that exists by then means
            // the reboot did not wait for the time.
            if (got.size() == 1) reboot_before_time = root.exists("/sim/commands.log");
            return got.size() >= c.types.size();
        },
        10s);
    // Joined before the assertions, because a failed one returns at once and destroying a joinable
    // thread ends the process.
    run.join();
    ASSERT_EQ(got.size(), c.types.size());
    for (size_t i = 0; i < got.size(); i++) EXPECT_EQ(got[i].type, c.types[i]) << i;
    ASSERT_EQ(got[0].payload.size(), 4u);
    // The time is sent low byte first; the top byte is cast before its shift to keep it out of the
    // sign bit.
    const uint32_t sent = got[0].payload[0] | got[0].payload[1] << 8 | got[0].payload[2] << 16 |
                          static_cast<uint32_t>(got[0].payload[3]) << 24;
    EXPECT_GE(sent, static_cast<uint32_t>(clock));
    // The clock runs on after it is set, hence a minute of room above the start value.
    EXPECT_LT(sent, static_cast<uint32_t>(clock) + 60);
    // The counter is not reset between cases, so a value of 1 requires each case to run in its own
    // process.
    EXPECT_EQ(clock_saves.load(), 1) << "the clock is saved to its file";
    EXPECT_FALSE(reboot_before_time);
    // The log need not exist when no command was run, and that counts as an empty one.
    const std::string log = root.exists("/sim/commands.log") ? root.read("/sim/commands.log") : "";
    EXPECT_EQ(log.find(" reboot") != std::string::npos, c.reboot_runs) << log;
}

// The hardware restart leaves the reset to the MCU and logs no reboot, the soft one runs the
// reboot command, and the MCU's own notice is answered with the time alone.
INSTANTIATE_TEST_SUITE_P(
    Health, Restarts,
    ::testing::Values(Restart_Case{"Hardware", HardwareRestar, {UART_TYPE_LOCAL_TIME_UPDATE, UART_TYPE_GLOBAL_RESET}, false},
                      Restart_Case{"Soft", SoftRestar, {UART_TYPE_LOCAL_TIME_UPDATE}, true},
                      Restart_Case{"McuResetNotice", ReceiveRestarNotify, {UART_TYPE_LOCAL_TIME_UPDATE}, false}),
    [](const ::testing::TestParamInfo<Restart_Case>& i) { return std::string(i.param.name); });

// ---- IP heartbeat ----

TEST(IpHeartbeat, TheRebootCountGoesIntoItsFileAndBack)
{
    ut::Temp_Root root;
    EXPECT_EQ(ReadHeartBeatRebootTimes(), 0) << "no file";
    ASSERT_EQ(WriteHeartBeatRebootTimes(2), 0);
    EXPECT_EQ(root.read(HEARTBEAT_SERVICE_DATA_FILE), "#HeartBeatRebootTimes = 2\r\n");
    EXPECT_EQ(ReadHeartBeatRebootTimes(), 2);
    // A file without a readable count gives 0, the same as no file.
    root.write(HEARTBEAT_SERVICE_DATA_FILE, "garbage\n");
    EXPECT_EQ(ReadHeartBeatRebootTimes(), 0);
    // A folder in the file's place: it cannot be written, and says so.
    ASSERT_EQ(unlink(root.host(HEARTBEAT_SERVICE_DATA_FILE).c_str()), 0);
    ASSERT_EQ(plat_mkdirs(HEARTBEAT_SERVICE_DATA_FILE), 0);
    EXPECT_EQ(WriteHeartBeatRebootTimes(1), -1);
}

std::vector<std::vector<uint8_t>> heartbeats_sent;

TEST(IpHeartbeat, UnansweredItRebootsThreeTimesInARowThenWaits)
{
    ut::Temp_Root root;
    health_hooks.search_send = [](uint32_t ip, uint16_t command, const void* payload, int length) {
        EXPECT_EQ(ip, htonl(0xEC060601));  // 236.6.6.1
        EXPECT_EQ(command, SWITCH_IP_HEARTBEAT);
        auto* p = static_cast<const uint8_t*>(payload);
        heartbeats_sent.emplace_back(p, p + length);
        return 0;
    };
    // The node id sets both the delay and the payload: 0x0105 is 261 seconds, and is sent high
    // byte first as 01 05.
    sysVerInfo.node_id = 0x0105;
    ASSERT_EQ(IPHeartBeatServiceInit(), 0);
    auto seconds = [](int n) {
        for (int i = 0; i < n * OS_TICKS_PER_SECOND; i++) signal_func();
    };
    auto reboots_logged = [&] {
        // The braces make this a size_t like the other return, since a lambda's deduced return
        // types must agree.
        if (!root.exists("/sim/commands.log")) return size_t{0};
        std::string log = root.read("/sim/commands.log");
        size_t n = 0;
        for (size_t at = log.find(" reboot"); at != std::string::npos; at = log.find(" reboot", at + 1)) n++;
        return n;
    };
    const int cycle = 0x0105 + 240;  // the node id's seconds, then 240 s for an answer
    // A round lasts 501 s: nothing new is sent up to second 260, the heartbeat goes out at 261,
    // and the 240 s without an answer end in a reboot. That reboot is just a line in the log here,
    // so the rounds follow on in one process. The fourth still sends its heartbeat, but count and
    // log stay at 3.
    for (int round = 1; round <= 4; round++) {
        seconds(0x0105 - 1);
        EXPECT_EQ(heartbeats_sent.size(), size_t(round - 1));
        seconds(1);
        ASSERT_EQ(heartbeats_sent.size(), size_t(round));
        EXPECT_EQ(heartbeats_sent.back(), (std::vector<uint8_t>{0x01, 0x05}));
        seconds(cycle - 0x0105);
        EXPECT_EQ(reboots_logged(), size_t(round <= 3 ? round : 3)) << "round " << round;
        EXPECT_EQ(ReadHeartBeatRebootTimes(), round <= 3 ? round : 3);
    }
    // An answer clears the count.
    ReceiveHeartBeat();
    EXPECT_EQ(ReadHeartBeatRebootTimes(), 0);
}

}  // namespace
