// indoor_app as a process: start-up order, the board device, SIGALRM, input.
#include "test_support.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/stat.h>

namespace {

using namespace std::chrono_literals;

std::string app() { return ut::build_path("base/indoor_app"); }

TEST(Startup, WithoutBoardDeviceSaysErrorOpenAndExits255)
{
    ut::Temp_Root root;
    ut::Child unit({app()}, {{"UNIT_ROOT", root.dir()}});
    // No simulator runs here, so there is no board device to open.
    EXPECT_EQ(unit.wait_exit(20s), 255);
    auto lines = unit.lines();
    // Calling back() on an empty vector is undefined, so this check has to be fatal.
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "error open");
    for (auto& l : lines) EXPECT_EQ(l.find("[hook]"), std::string::npos) << "a start step ran: " << l;
}

TEST(Startup, WithoutUnitRootRefusesToRun)
{
    // An empty UNIT_ROOT counts as not set. Exit code 2 tells this refusal from the 255 of a
    // missing board device.
    ut::Child unit({app()}, {{"UNIT_ROOT", ""}});
    EXPECT_EQ(unit.wait_exit(20s), 2);
    EXPECT_NE(unit.output().find("UNIT_ROOT is not set"), std::string::npos);
}

// Members are destroyed in reverse order: the control link first, then the unit, the simulator and
// last the root directory they all work in. Keep root declared first, since ctl is also built from
// it.
struct Running_Unit {
    ut::Temp_Root root;
    std::unique_ptr<ut::Child> sim;
    std::unique_ptr<ut::Child> unit;
    ut::Sim_Control ctl{root};
    Running_Unit()
    {
        // Both processes get the same map, so they share one root and run at the same time scale.
        std::map<std::string, std::string> env = {{"UNIT_ROOT", root.dir()}, {"UNIT_TIME_SCALE", "20"}};
        sim = ut::start_sim(root, {}, env);
        // A constructor cannot use ASSERT, so a failed simulator start leaves unit null and ctl
        // unconnected. Tests must check sim before they touch either.
        if (sim == nullptr) return;
        unit = std::make_unique<ut::Child>(std::vector<std::string>{app()}, env);
        ctl.connect();
    }
};

TEST(Startup, StepsRunInOrderAndStartupMessageComesFirst)
{
    Running_Unit u;
    ASSERT_NE(u.sim, nullptr);
    // Once the unit has opened the device, the touch sent next has somewhere to wait until the
    // input is read.
    ASSERT_GE(u.sim->wait_line("unit opened /dev/touch_key", 20s), 0);
    // Typed before the unit takes input: it must arrive after the start-up message.
    bool ok = false;
    u.ctl.cmd("touch 11 22", &ok);
    EXPECT_TRUE(ok);
    int start = u.unit->wait_line("kind=7 data=1", 30s);
    ASSERT_GE(start, 0);
    int touch = u.unit->wait_line("kind=4 data=0 status=1 x=11 y=22", 10s);
    // wait_line gives the index of the matching line, so comparing two results compares their
    // order in the output. A timeout gives a negative index and fails here too.
    EXPECT_GT(touch, start);

    // Each entry is a piece of text to find in a line, and other lines may stand between two
    // matches.
    const char* order[] = {
        "ttyS0 open  Success!", "init_one_multicast_server", "log file lines = 0", "group-object server started",
        "wired-bus stack started", "[G9-IPC]", "[UDP-IO]",
        "device_update", "monitor task started",
        "init_sntp_client", "init_linphone_if_service", "camera list loaded", "Wi-Fi task started",
        "Stm8HeartBeatServiceInit", "download interface task started", "media push task started",
        "clock: ", "kind=7 data=1"};
    // The control task's loads run on its own thread, concurrently with the
    // Wi-Fi step; only its last load is placed here, and loosely.
    ASSERT_GE(u.unit->wait_line("camera list loaded", 20s), 0);
    // One snapshot serves both order checks below. It is taken after the waits for the start-up
    // message and the camera list, so that their lines are in it.
    auto lines = u.unit->lines();
    size_t at = 0;
    for (const char* step : order) {
        // This step is looked for anywhere in the output and leaves the search position alone, so
        // its place cannot fail the steps after it.
        if (std::string(step) == "camera list loaded") {
            bool found = false;
            for (auto& l : lines) found |= l.find(step) != std::string::npos;
            EXPECT_TRUE(found) << step;
            continue;
        }
        size_t i = at;
        while (i < lines.size() && lines[i].find(step) == std::string::npos) i++;
        ASSERT_LT(i, lines.size()) << "missing or out of order: " << step;
        at = i + 1;
    }
    // The MCU heard that the application is up, twice.
    int first = u.sim->wait_line("unit -> app up 1", 10s);
    ASSERT_GE(first, 0);
    // Starting one line past the first report keeps the same line from being counted twice.
    EXPECT_GT(u.sim->wait_line("unit -> app up 1", 10s, static_cast<size_t>(first) + 1), first);
    // The input thread's start ends the start-up scene: green steady.
    std::string leds;
    // rfind with position 0 tests for a prefix, so the reply must begin with this text. The last
    // reply stays in leds for the failure message.
    EXPECT_TRUE(ut::wait_until([&] { return (leds = u.ctl.cmd("mcu-leds")).rfind("shown: green lit\n", 0) == 0; },
                               20s))
        << leds;
    // The parameter server's thread runs its start-up loads in this order,
    // concurrently with the later steps.
    const char* server_loads[] = {"ResourceTable: no /mnt/nand1-2/ResourceTable.csv",
                                  "ip directory: the registry names no",
                                  "memo_vd_record_init",
                                  "call_record_table.csv",
                                  "memo_vd_playback_init",
                                  "video resources: 0 enabled",
                                  "name list: 0 entries"};
    // The search restarts at the top because these lines mix with those of the main start-up; only
    // their order among themselves is fixed.
    at = 0;
    for (const char* step : server_loads) {
        size_t i = at;
        while (i < lines.size() && lines[i].find(step) == std::string::npos) i++;
        ASSERT_LT(i, lines.size()) << "missing or out of order: " << step;
        at = i + 1;
    }
}

TEST(Startup, APreparedRootGivesTheUnitItsFactoryParameters)
{
    ut::Temp_Root root;
    ut::Child prepare({"/bin/sh", ut::source_path("scripts/prepare-root.sh"), root.dir(), ut::build_path("")});
    ASSERT_EQ(prepare.wait_exit(20s), 0) << prepare.output();
    std::string factory = root.read("/mnt/nand1-2/io_data_default_table.csv");
    // The \r\n is part of the match, so the file must keep its CRLF line ends.
    ASSERT_NE(factory.find("value=,0x00001035,0x001e\r\n"), std::string::npos);
    struct stat st;
    ASSERT_EQ(stat(root.host("/mnt/nand1-2/io_data_default_table.csv").c_str(), &st), 0);
    // The mask drops the file type bits; 0600 leaves reading and writing to the owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    std::map<std::string, std::string> env = {{"UNIT_ROOT", root.dir()}, {"UNIT_TIME_SCALE", "20"}};
    auto sim = ut::start_sim(root, {}, env);
    ASSERT_NE(sim, nullptr);
    ut::Child unit({app()}, env);
    // The prepared root holds only the default table, so the unit reports the working table as
    // missing and takes the factory values.
    EXPECT_GE(unit.wait_line("io_data_table.csv missing or unreadable: factory values from", 30s), 0);
    // The file is read afresh on each poll, since the unit writes it some time after the line
    // above.
    auto written = [&] {
        return root.read("/mnt/nand1-2/io_data_table.csv").find("value=,0x000010c2,0x00\r\n") != std::string::npos;
    };
    EXPECT_TRUE(ut::wait_until(written, 20s));
    ASSERT_EQ(stat(root.host("/mnt/nand1-2/io_data_table.csv").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Starting the unit must leave the factory table as the script wrote it.
    EXPECT_EQ(root.read("/mnt/nand1-2/io_data_default_table.csv"), factory);
}

TEST(Startup, InputTypedIntoSimulatorArrivesIntact)
{
    Running_Unit u;
    ASSERT_NE(u.sim, nullptr);
    ASSERT_GE(u.unit->wait_line("kind=7 data=1", 30s), 0);
    bool ok = false;
    // The five numbers are kind, data, status, x and y, and come back in that order in the line
    // the unit prints.
    u.ctl.cmd("event 4 0 2 300 200", &ok);
    EXPECT_TRUE(ok);
    EXPECT_GE(u.unit->wait_line("kind=4 data=0 status=2 x=300 y=200", 10s), 0);
    u.ctl.cmd("key 8 hold", &ok);
    EXPECT_GE(u.unit->wait_line("kind=1 data=8 status=2", 10s), 0);
    u.ctl.cmd("dip 3", &ok);
    int report = u.sim->wait_line("unit -> DIP report room 3", 10s);
    ASSERT_GE(report, 0);
    // The report must come a second time, on a later line than the first.
    EXPECT_GT(u.sim->wait_line("unit -> DIP report room 3", 10s, static_cast<size_t>(report) + 1), report);
    u.ctl.cmd("rawevent 04 00 01", &ok);  // a short read posts nothing
    // This key marks the end of the short event: once it shows up, the three bytes sent before it
    // have been dealt with, and the check for their absence means something.
    u.ctl.cmd("key 7 press", &ok);
    int key = u.unit->wait_line("kind=1 data=7 status=1", 10s);
    ASSERT_GE(key, 0);
    // Had the missing bytes been taken as zeros, 04 00 01 would show as kind 4, data 0, status 1
    // at x=0.
    for (auto& l : u.unit->lines()) EXPECT_EQ(l.find("kind=4 data=0 status=1 x=0"), std::string::npos) << l;
}

TEST(Startup, SigalrmDuringStartupIsTakenByTheTimerThreadOnly)
{
    Running_Unit u;
    ASSERT_NE(u.sim, nullptr);
    // The timers are up once the start-up has gone past them.
    ASSERT_GE(u.unit->wait_line("init_one_multicast_server", 20s), 0);
    // Were any thread to leave SIGALRM unblocked, its default action would end the process.
    for (int i = 0; i < 200 && u.unit->running(); i++) {
        // The signal goes to the process as a whole, so the kernel may hand it to any thread that
        // does not block it. At most 200 are sent, 5 ms apart, which spreads them over about a
        // second of the start-up.
        u.unit->signal(SIGALRM);
        // Stops as soon as the start-up message is out, because only signals during the start-up
        // matter here.
        if (u.unit->line_count() > 0 && u.unit->output().find("kind=7") != std::string::npos) break;
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_GE(u.unit->wait_line("kind=7 data=1", 30s), 0);
    // Reaching the message is not enough: the process must also have outlived the last signal.
    EXPECT_TRUE(u.unit->running());
}

}  // namespace
