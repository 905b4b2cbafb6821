// The SNTP update on the whole unit: indoor_app runs in namespace 1 under
// the simulator, whose network-service daemon queries a real SNTP server
// (chronyd -x, which never touches a clock) in namespace 2 from the unit's
// namespace. The unit's clock starts 3 days off; what is judged is the
// page's result, the unit's wall clock, the time the MCU is sent (packet
// 28), the clock file and the hardware clock's write.
#include "chrony_server.h"
#include "netns.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using namespace std::chrono_literals;

const char* kServer = "198.18.0.2";

struct Sntp_Unit {
    ut::Temp_Root root;
    std::unique_ptr<ut::Netns_Group> net;
    std::unique_ptr<ut::Child> sim;
    ut::Chrony_Server chronyd;
    ut::Sim_Control ctl{root};

    bool begin()
    {
        net = std::make_unique<ut::Netns_Group>(2);
        if (!net->ok()) return false;
        ut::set_unit_clock(root, time(nullptr) - 3 * 86400);
        std::vector<std::string> run = {"--netns", net->name(1), "--without", "camera", "--command", "mcu-clock silent",
                                        "--run"};
        for (const auto& a : net->exec_argv(1, {ut::build_path("base/indoor_app")})) run.push_back(a);
        sim = ut::start_sim(root, run, {{"UNIT_ROOT", root.dir()}, {"UNIT_TIME_SCALE", "1"}});
        return sim != nullptr && ctl.connect() && unit_says("clock: ", 0, 60s);
    }
    bool start_chronyd() { return chronyd.start(*net, 2, kServer); }
    std::string unit_log() const { return root.exists("/sim/unit.log") ? root.read("/sim/unit.log") : ""; }
    bool unit_says(const std::string& text, size_t from, std::chrono::milliseconds t = 20s) const
    {
        return ut::wait_until([&] { return unit_log().find(text, from) != std::string::npos; }, t);
    }
    // The page's update and its result (-2: none came).
    int sntp(int zone = 8)
    {
        const size_t from = unit_log().size();
        bool ok = false;
        ctl.cmd("sntp " + std::string(kServer) + " " + std::to_string(zone), &ok);
        if (!ok) return -2;
        const std::string key = "page input: sntp " + std::string(kServer) + " " + std::to_string(zone) + ": ";
        if (!unit_says(key, from)) return -2;
        const std::string log = unit_log();
        return atoi(log.c_str() + log.find(key, from) + key.size());
    }
    // The unit's wall clock minus the host's, in seconds.
    double unit_clock_off() const
    {
        return std::strtod(root.read("/var/unit_clock").c_str(), nullptr) / 1e6;
    }
};

TEST(SntpE2e, SetsTheClockFromARealServer)
{
    UT_REQUIRE_NETNS();
    if (!ut::Chrony_Server::installed()) GTEST_SKIP() << "chronyd is not installed (scripts/install-deps.sh)";
    Sntp_Unit u;
    ASSERT_TRUE(u.begin());

    // No server yet: no answer in 5 s.
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(u.sntp(), -1);
    EXPECT_GE(std::chrono::steady_clock::now() - before, 4900ms);
    EXPECT_NEAR(u.unit_clock_off(), -3 * 86400, 5);

    ASSERT_TRUE(u.start_chronyd());
    const size_t from = u.root.read("/sim/sim.log").size();
    EXPECT_EQ(u.sntp(), 0);
    EXPECT_NEAR(u.unit_clock_off(), 0, 1.0);
    // The MCU is sent the new time, the clock file and the hardware clock written.
    EXPECT_TRUE(ut::wait_until([&] { return u.root.read("/sim/sim.log").find("unit -> local time set", from) != std::string::npos; }, 5s));
    const std::string sim_log = u.root.read("/sim/sim.log");
    const size_t at = sim_log.find("unit -> local time set ", from);
    ASSERT_NE(at, std::string::npos);
    const long long mcu_time = atoll(sim_log.c_str() + at + strlen("unit -> local time set "));
    EXPECT_NEAR(static_cast<double>(mcu_time), static_cast<double>(time(nullptr)), 2);
    EXPECT_NE(u.root.read("/sim/commands.log").find(" hwclock -w\n"), std::string::npos);
    EXPECT_NE(u.root.read("/mnt/nand1-2/timeTemp.txt").find("update falg=1"), std::string::npos);
    EXPECT_NE(u.unit_log().find("from 198.18.0.2 get sync time: "), std::string::npos);

    // An answer that names another server: 1, the clock left.
    bool ok = false;
    u.ctl.cmd("netsvc-on sntp-from 198.18.0.99", &ok);
    EXPECT_EQ(u.sntp(), 1);
    u.ctl.cmd("netsvc-on sntp-from asked", &ok);

    // A late answer (7 s) to a request that timed out comes while the next
    // request waits for its own (2.5 s late): it must not set the clock.
    u.ctl.cmd("netsvc-on late 7000", &ok);
    EXPECT_EQ(u.sntp(), -1);
    u.ctl.cmd("netsvc-on late 2500", &ok);
    const size_t log_from = u.unit_log().size();
    EXPECT_EQ(u.sntp(), 0);
    EXPECT_NE(u.unit_log().find("network service: an SNTP answer to no request now waiting dropped", log_from),
              std::string::npos);
    // Its own answer's 2.5 s on the way back count half (-1.25 s); the stale
    // one, 7 s after its request left, would have set the clock 3.5 s back.
    EXPECT_NEAR(u.unit_clock_off(), -1.25, 0.6) << u.unit_log() << u.root.read("/sim/sim.log");
}

}  // namespace
