// gateway_bridge as a process against the simulated gateway MCU.
#include "sim_expect.h"

#include <gtest/gtest.h>

#include <csignal>
#include <dirent.h>
#include <fstream>

namespace {

using namespace std::chrono_literals;

struct Gateway_On_Sim : ::testing::Test {
    ut::Temp_Root root;
    std::unique_ptr<ut::Child> sim;
    std::unique_ptr<ut::Child> gw;
    ut::Sim_Control ctl{root};

    void SetUp() override
    {
        std::map<std::string, std::string> env = {
            {"UNIT_ROOT", root.dir()}, {"HOME", root.dir() + "/"}, {"UNIT_TIME_SCALE", "20"}};
        sim = ut::start_sim(root, {"--gateway"}, env);
        ASSERT_NE(sim, nullptr);
        ASSERT_TRUE(ctl.connect());
        // The MCU leaves the network task's notices unanswered, so that the
        // only acknowledges from the gateway are those of the tests' frames.
        cmd_ok("gw-auto off");
        gw = std::make_unique<ut::Child>(std::vector<std::string>{ut::build_path("gateway_bridge/gateway_bridge")},
                                         env);
        ASSERT_GE(gw->wait_line("Set Serial Param Success!", 20s), 0) << gw->output();
    }
    void cmd_ok(const std::string& line) { ut::sim_ok(ctl, line); }
    // A thread of the gateway by its name.
    bool thread_running(const std::string& name)
    {
        std::string dir = "/proc/" + std::to_string(gw->pid()) + "/task";
        DIR* d = opendir(dir.c_str());
        if (d == nullptr) return false;
        bool found = false;
        while (dirent* e = readdir(d)) {
            std::ifstream comm(dir + "/" + e->d_name + "/comm");
            std::string n;
            if (std::getline(comm, n) && n == name) found = true;
        }
        closedir(d);
        return found;
    }
    bool sim_count(const std::string& what, const std::string& n)
    {
        return ut::wait_until([&] { return ctl.cmd("gw-count " + what) == n + "\n"; }, 20s);
    }
    // The lines appear in this order, each after the one before.
    void expect_in_order(const std::vector<std::string>& texts, size_t from = 0)
    {
        size_t at = from;
        for (auto& t : texts) {
            int i = gw->wait_line(t, 20s, at);
            ASSERT_GE(i, 0) << "missing or out of order: " << t << "\n" << gw->output();
            at = static_cast<size_t>(i) + 1;
        }
    }
};

TEST_F(Gateway_On_Sim, StartsInItsOrder)
{
    expect_in_order({"log file lines = 0", "vdp_io_server_task starting", "vdp_call_survey_task starting",
                     "vdp_namelist_manange_task starting", "vdp_controller_task starting", "ttyS0 open  Success!",
                     "[vdp_default_manange.c]", "vdp_net_manange_task starting", "vdp_logfile_task starting"});
    // The UDP link starts on a thread of its own, after the MCU link.
    expect_in_order({"ttyS0 open  Success!", "vdp_udp_manange_task starting"});
}

TEST_F(Gateway_On_Sim, AcknowledgesGoodFramesRoutesThemAndDropsBadOnes)
{
    cmd_ok("gw-raw c0 6a 00 03 00 6d c0");
    EXPECT_GE(gw->wait_line("dispatch [106] uart data", 20s), 0);
    EXPECT_TRUE(sim_count("acks", "1"));
    EXPECT_GE(sim->wait_line("gateway -> ack (wire C0 01 01 02 C0)", 20s), 0);

    cmd_ok("gw-raw c0 6a 00 03 00 6e c0");
    EXPECT_GE(gw->wait_line("checksum err = 110, ok = 109", 20s), 0);
    cmd_ok("gw-send 68 00 03 00");  // task 104 does not exist
    EXPECT_GE(gw->wait_line("no task [104]: uart data dropped", 20s), 0);
    EXPECT_TRUE(sim_count("acks", "2")) << "the frame with the bad sum got none";
    for (auto& l : gw->lines()) EXPECT_EQ(l.find("dispatch [104]"), std::string::npos);
}

TEST_F(Gateway_On_Sim, SigintAndSigtermStopTheLinksWhileTheProcessGoesOn)
{
    ASSERT_GE(gw->wait_line("vdp_logfile_task starting", 20s), 0);
    // The line may come before the thread has taken its name.
    EXPECT_TRUE(ut::wait_until([&] { return thread_running("vdp_logfile"); }, 20s));
    size_t before = gw->line_count();
    gw->signal(SIGINT);
    expect_in_order({"close_all_task: signal 2", "Stop Serial /dev/ttyS0 Task!",
                     "online_state_task_thread exit...!", "vdp_net_manange_task stopping",
                     "close_all_task: links stopped"},
                    before);
    EXPECT_TRUE(gw->running());
    // The parameter task goes on; the log task has stopped.
    EXPECT_TRUE(ut::wait_until([&] { return !thread_running("vdp_logfile"); }, 20s));
    EXPECT_TRUE(thread_running("vdp_IoServer"));
    EXPECT_FALSE(thread_running("vdp_udp_manage"));

    before = gw->line_count();
    gw->signal(SIGTERM);
    expect_in_order({"close_all_task: signal 15", "close_all_task: links stopped"},
                    before);
    EXPECT_TRUE(gw->running()) << "a signal stops links, never the process";
    EXPECT_EQ(gw->wait_line("Start Serial", 0ms, before), -1) << "the link stays down";
}

// A log there at start is counted, and the gateway's records go on from it.
struct Gateway_With_Log : Gateway_On_Sim {
    void SetUp() override
    {
        root.write(kLog, "0001-[Wed Dec 16 04:00:00 2026]-one\n0002-[Wed Dec 16 04:00:01 2026]-two\n");
        Gateway_On_Sim::SetUp();
    }
    static constexpr const char* kLog = "/mnt/nand1-2/business.log";
};

TEST_F(Gateway_With_Log, CountsThePreparedLogAndAppendsItsRecords)
{
    EXPECT_GE(gw->wait_line("log file lines = 2", 20s), 0) << gw->output();
    cmd_ok("gw-raw c0 6a 00 03 00 6e c0");  // a bad sum: the link logs it
    EXPECT_TRUE(ut::wait_until(
        [&] { return root.read(kLog).find("\n0003-[") != std::string::npos &&
                     root.read(kLog).find("checksum err = 110, ok = 109") != std::string::npos; },
        20s))
        << root.read(kLog);
}

}  // namespace
