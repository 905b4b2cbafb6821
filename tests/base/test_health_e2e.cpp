// Health supervision through indoor_app on the simulated board: the MCU's
// heartbeat while the SIP agent answers, the global reset once the agent
// link's receive thread hangs, and the daily reboot in the small hours, all
// as the simulated MCU sees them.
#include "base/mcu/mcu_uart.h"
#include "sim_expect.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

namespace {

using namespace std::chrono_literals;

// A unit minute is two seconds. The timer thread's minutes stretch when the
// loaded host delays its ticks (the clocks do not), so the bounds on minutes
// below are wide.
constexpr const char* kScale = "30";

struct Sent {
    long long ms;
    int type;
    std::vector<uint8_t> payload;
};

struct Health_Road : ::testing::Test {
    ut::Temp_Root root;
    std::map<std::string, std::string> env = {{"UNIT_ROOT", root.dir()}, {"UNIT_TIME_SCALE", kScale}};
    std::unique_ptr<ut::Child> sim;
    ut::Sim_Control ctl{root};
    std::unique_ptr<ut::Child> unit;

    // The unit's clock at start (local hh:mm today), the simulator, then the unit.
    void start(int hour, int minute, const char* scale = kScale)
    {
        env["UNIT_TIME_SCALE"] = scale;
        ut::set_unit_clock(root, ut::local_time_today(hour, minute));
        sim = ut::start_sim(root, {}, env);
        ASSERT_NE(sim, nullptr);
        ASSERT_TRUE(ctl.connect());
        unit = std::make_unique<ut::Child>(std::vector<std::string>{ut::build_path("base/indoor_app")}, env);
    }
    std::string cmd(const std::string& line) { return ut::sim_ok(ctl, line); }
    // A number after "<field>: " in the mcu-heartbeat view.
    long long heartbeat_field(const std::string& field)
    {
        std::string view = cmd("mcu-heartbeat");
        size_t at = view.find(field + ": ");
        return at == std::string::npos ? -1 : atoll(view.c_str() + at + field.size() + 2);
    }
    // Every frame of these types the MCU got, oldest first.
    std::vector<Sent> sent(std::initializer_list<int> types)
    {
        std::vector<Sent> out;
        std::istringstream in(cmd("mcu-sent"));
        std::string line;
        while (std::getline(in, line)) {
            Sent s{};
            if (sscanf(line.c_str(), " %lld ms type %d", &s.ms, &s.type) != 2) continue;
            bool wanted = false;
            for (int t : types) wanted |= t == s.type;
            if (!wanted) continue;
            size_t colon = line.find(": ");
            if (colon != std::string::npos) {
                std::istringstream hex(line.substr(colon + 2));
                unsigned b;
                while (hex >> std::hex >> b) s.payload.push_back(static_cast<uint8_t>(b));
            }
            out.push_back(s);
        }
        return out;
    }
};

TEST_F(Health_Road, AnsweredHeartbeatsFeedTheMcuOnceAMinuteAndNoResetComes)
{
    start(12, 0);
    // The start's pair and ten minutes of beats.
    ASSERT_TRUE(ut::wait_until([&] { return heartbeat_field("heartbeats") >= 22; }, 120s)) << cmd("mcu-heartbeat");
    EXPECT_EQ(heartbeat_field("global resets"), 0);
    auto beats = sent({UART_TYPE_HEARTBEAT_A, UART_TYPE_HEARTBEAT_B, UART_TYPE_GLOBAL_RESET});
    ASSERT_GE(beats.size(), 22u);
    EXPECT_EQ(beats[0].type, UART_TYPE_HEARTBEAT_A) << "12 then 25 at start";
    EXPECT_EQ(beats[1].type, UART_TYPE_HEARTBEAT_B);
    for (size_t i = 2; i + 1 < 22; i += 2) {
        EXPECT_EQ(beats[i].type, UART_TYPE_HEARTBEAT_B) << "each beat is 25 then 12, at " << i;
        EXPECT_EQ(beats[i + 1].type, UART_TYPE_HEARTBEAT_A) << i;
        if (i >= 4) {
            // A beat the loaded host delays brings the next one nearer: the
            // timer keeps its minute, so the gaps vary and their mean does not.
            long long gap = beats[i].ms - beats[i - 2].ms;
            EXPECT_GE(gap, 20000) << "no beat soon after the last, at " << i;
            EXPECT_LE(gap, 180000) << i;
        }
    }
    const long long mean = (beats[20].ms - beats[2].ms) / 9;
    EXPECT_GE(mean, 50000) << "once a unit minute";
    EXPECT_LE(mean, 90000);
    EXPECT_NE(unit->output().find("RecvThreadHeartbeatReply Finish!!!!!!!!!!!!!"), std::string::npos);
}

TEST_F(Health_Road, AHungAgentLinkStopsTheBeatAndTheMcuIsAskedForAReset)
{
    env["UNIT_STALL_POINT"] = "linphonec_heartbeat_reply";
    start(12, 0);
    ASSERT_TRUE(ut::wait_until([&] { return heartbeat_field("global resets") >= 1; }, 60s)) << cmd("mcu-heartbeat");
    auto frames = sent({UART_TYPE_HEARTBEAT_A, UART_TYPE_HEARTBEAT_B, UART_TYPE_LOCAL_TIME_UPDATE,
                        UART_TYPE_GLOBAL_RESET});
    // Only the start's pair ever left: the beats stopped with the link.
    ASSERT_GE(frames.size(), 4u);
    EXPECT_EQ(frames[0].type, UART_TYPE_HEARTBEAT_A);
    EXPECT_EQ(frames[1].type, UART_TYPE_HEARTBEAT_B);
    EXPECT_EQ(heartbeat_field("heartbeats"), 2);
    // Then the time, and the reset 500 ms later, in the fourth minute without an answer.
    EXPECT_EQ(frames[2].type, UART_TYPE_LOCAL_TIME_UPDATE);
    EXPECT_EQ(frames[3].type, UART_TYPE_GLOBAL_RESET);
    // The simulator stamps a frame when it reads it: at 30 times unit time a
    // loaded host's few ms of delay on the first are a few hundred unit ms.
    EXPECT_GE(frames[3].ms - frames[2].ms, 100);
    EXPECT_LE(frames[3].ms - frames[2].ms, 5000);
    const long long since_start = frames[3].ms - frames[1].ms;
    EXPECT_GE(since_start, 3 * 60000) << "not before the fourth minute";
    EXPECT_LE(since_start, 12 * 60000);
    EXPECT_GE(sim->wait_line("unit -> global reset: the board would restart", 10s), 0);
    // The host is untouched: nothing rebooted, the unit runs on.
    EXPECT_FALSE(root.exists("/sim/commands.log") &&
                 root.read("/sim/commands.log").find(" reboot") != std::string::npos);
    EXPECT_TRUE(unit->running());
}

TEST_F(Health_Road, StartedAt0240TheDailyRebootComesAtTheCheckInsideTheWindow)
{
    // ID_187_AUTO_REBOOT is 1 from the factory; the screen is off.
    const time_t started = ut::local_time_today(2, 40);
    start(2, 40, "60");
    ASSERT_TRUE(ut::wait_until([&] { return heartbeat_field("global resets") >= 1; }, 240s)) << cmd("mcu-heartbeat");
    auto frames = sent({UART_TYPE_LOCAL_TIME_UPDATE, UART_TYPE_GLOBAL_RESET});
    ASSERT_GE(frames.size(), 2u);
    ASSERT_EQ(frames[0].type, UART_TYPE_LOCAL_TIME_UPDATE) << "no reset before the time";
    ASSERT_EQ(frames[0].payload.size(), 4u);
    EXPECT_EQ(frames[1].type, UART_TYPE_GLOBAL_RESET);
    const time_t told = static_cast<time_t>(frames[0].payload[0] | frames[0].payload[1] << 8 |
                                            frames[0].payload[2] << 16 |
                                            static_cast<uint32_t>(frames[0].payload[3]) << 24);
    struct tm tm;
    ASSERT_NE(localtime_r(&told, &tm), nullptr);
    EXPECT_EQ(tm.tm_hour, 3);
    EXPECT_LE(tm.tm_min, 20);

    // Each check prints the seconds the unit has run, so its local time is
    // 02:40 and those seconds (the host's load stretches the timer's
    // minutes, never the clock). The checks before 03:00 pass; the first
    // one after it reboots.
    std::vector<long> events;  // a check's seconds, or -1 for the reboot after it
    for (auto& l : unit->lines()) {
        size_t at = l.find("auto_reboot_polling: system tick is ");
        if (at != std::string::npos) events.push_back(atol(l.c_str() + at + 36));
        else if (l.find("auto_reboot_polling: the daily reboot") != std::string::npos) events.push_back(-1);
    }
    int checks = 0, rebooted_at = -1;
    for (size_t i = 0; i < events.size() && rebooted_at < 0; i++) {
        if (events[i] < 0) continue;
        checks++;
        const time_t when = started + events[i];
        struct tm w;
        ASSERT_NE(localtime_r(&when, &w), nullptr);
        const bool reboots = i + 1 < events.size() && events[i + 1] < 0;
        EXPECT_EQ(reboots, w.tm_hour == 3) << "check " << checks << " at " << w.tm_hour << ":" << w.tm_min;
        if (reboots) rebooted_at = checks;
    }
    EXPECT_GE(rebooted_at, 1);
    // Normally the 02:55 check passed first; a host loaded enough to
    // stretch those 15 minutes past 03:00 makes the first check the one.
    if (checks < 2) printf("note: the first check already fell inside the window\n");
}

}  // namespace
