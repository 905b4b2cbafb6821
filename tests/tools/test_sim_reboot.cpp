// The simulator plays the unit's reboot: the unit's reboot stand-in tells
// it (unit-reboot); with --run the program is killed, what it left under
// <root>/tmp goes, and it starts again (boot 2); with --on-reboot record the
// reboot is only logged.
#include "platform/cmd_runner.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// The program played against: leaves a file of its own under /tmp, says
// which, and waits.
const std::string kProgram =
    "f=\"$UNIT_ROOT/tmp/unit_file.$$\"; echo x > \"$f\"; echo \"made $f\"; exec sleep 1000";

struct Rebooting_Sim {
    ut::Temp_Root root;
    std::unique_ptr<ut::Child> sim;
    ut::Sim_Control ctl{root};

    bool start(const std::vector<std::string>& options)
    {
        root.write("/tmp/sim_own", "made before the unit");
        std::vector<std::string> args = options;
        for (const char* a : {"--run", "/bin/sh", "-c"}) args.push_back(a);
        args.push_back(kProgram);
        sim = ut::start_sim(root, args, {{"UNIT_ROOT", root.dir()}});
        return sim != nullptr && ctl.connect() && sim->wait_line("unit: started, boot 1", 20s) >= 0;
    }
    // The unit file the program said it made, "" until it did.
    std::string unit_file(size_t nth)
    {
        std::string log = root.exists("/sim/unit.log") ? root.read("/sim/unit.log") : "";
        size_t at = 0;
        for (size_t i = 0; i <= nth; i++) {
            at = log.find("made ", at);
            if (at == std::string::npos) return "";
            if (i < nth) at += 5;
        }
        return log.substr(at + 5, log.find('\n', at) - at - 5);
    }
};

TEST(SimReboot, TheProgramIsKilledItsTmpFilesGoAndItStartsAgain)
{
    Rebooting_Sim s;
    ASSERT_TRUE(s.start({}));
    std::string first;
    ASSERT_TRUE(ut::wait_until([&] { return !(first = s.unit_file(0)).empty(); }, 20s));
    bool ok = false;
    EXPECT_EQ(s.ctl.cmd("unit-reboot", &ok), "rebooting\n");
    EXPECT_TRUE(ok);
    ASSERT_GE(s.sim->wait_line("event unit: rebooting", 20s), 0);
    ASSERT_GE(s.sim->wait_line("event unit: started, boot 2", 20s), 0);
    EXPECT_GE(s.sim->wait_line("the unit ended by signal 9", 1s), 0);
    std::string second;
    ASSERT_TRUE(ut::wait_until([&] { return !(second = s.unit_file(1)).empty(); }, 20s));
    EXPECT_NE(first, second);
    EXPECT_NE(access(first.c_str(), F_OK), 0) << first << " is gone";
    EXPECT_EQ(access(second.c_str(), F_OK), 0);
    EXPECT_TRUE(s.root.exists("/tmp/sim_own")) << "what was there before the unit stays";
    EXPECT_NE(s.ctl.cmd("status").find("unit: running"), std::string::npos);
}

TEST(SimReboot, OnRebootRecordOnlyLogsIt)
{
    Rebooting_Sim s;
    ASSERT_TRUE(s.start({"--on-reboot", "record"}));
    std::string first;
    ASSERT_TRUE(ut::wait_until([&] { return !(first = s.unit_file(0)).empty(); }, 20s));
    EXPECT_EQ(s.ctl.cmd("unit-reboot"), "recorded\n");
    ASSERT_GE(s.sim->wait_line("event unit: reboot asked, recorded only", 20s), 0);
    EXPECT_EQ(access(first.c_str(), F_OK), 0);
    EXPECT_EQ(s.sim->output().find("boot 2"), std::string::npos);
}

// The unit's side: its reboot program, a recorded stand-in, tells the simulator.
TEST(SimReboot, TheRebootStandInTellsTheSimulator)
{
    ut::Temp_Root root;
    auto sim = ut::start_sim(root);
    ASSERT_NE(sim, nullptr);
    EXPECT_EQ(plat_run({"reboot"}), 0);
    EXPECT_GE(sim->wait_line("event unit: reboot asked, recorded only", 20s), 0);
    EXPECT_NE(root.read("/sim/commands.log").find(" reboot\n"), std::string::npos);
}

}  // namespace
