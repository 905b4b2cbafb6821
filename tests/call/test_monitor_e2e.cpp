// Watching door stations and the bus camera from the unit: indoor_app on the
// simulated board, the monitor page's buttons from the simulator's page
// input. Judged on the bus, the LEDs, the talk path and the screen's informs;
// unit time runs twice as fast (the simulator's clock too): the door
// stations' link test waits 1 s for its receipt, which a loaded host must
// still meet, and the board plays the bus in the real-time class.
#include "sim_expect.h"
#include "tests/base/io_files.h"
#include "tests/ui/ui_res.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

using namespace std::chrono_literals;

constexpr int kAudioSwitch = 27;  // the talk path's audio switch

const std::string kInform = "[post] API_add_Inform_to_VideoMenu_queue ";
const std::string kInformData = "[post] API_add_Inform_with_data_to_VideoMenu_queue ";
std::string failure(int code) { return kInformData + "39 len=4 data=0" + std::to_string(code) + " 00 00 00"; }

struct Monitor_Road : ::testing::Test, ut::Sim_Probe {
    Monitor_Road() : Sim_Probe(ctl) {}
    ut::Temp_Root root;
    std::map<std::string, std::string> env = {{"UNIT_ROOT", root.dir()}, {"UNIT_TIME_SCALE", "2"}};
    std::unique_ptr<ut::Child> sim;
    ut::Sim_Control ctl{root};
    std::unique_ptr<ut::Child> unit;

    // The unit on its board; the monitor limit (parameter 52) as given.
    void start(const char* limit = "30")
    {
        io_test::install_default(root);
        root.write(IO_DATA_TABLE_FILE, io_test::with_value(io_test::default_text(), ID_52_MONITOR_TIME_LIMIT, limit));
        ui_test::install_ui_res(root);  // the pages: the monitor page shows while it runs
        sim = ut::start_sim(root, {}, env);
        ASSERT_NE(sim, nullptr);
        ASSERT_TRUE(ctl.connect());
        ut::realtime(sim->pid());
        unit = std::make_unique<ut::Child>(std::vector<std::string>{ut::build_path("base/indoor_app")}, env);
        ASSERT_GE(sim->wait_line("unit -> bus stack start", 20s), 0);
        ASSERT_GE(unit->wait_line("monitor task started", 20s), 0);
        ASSERT_GE(unit->wait_line("camera list loaded", 20s), 0) << "the control task takes messages";
        ASSERT_GE(unit->wait_line("clock: ", 20s), 0);
        ASSERT_TRUE(wait_leds("shown: green lit")) << leds();
    }
    int beeps()
    {
        std::istringstream in(cmd("beeper"));
        long long ms;
        std::string state, lasted;
        int on = 0;
        while (in >> ms >> state >> lasted) on += state == "on";
        return on;
    }
    bool unit_says(const std::string& text, size_t from, std::chrono::milliseconds limit = 20s)
    {
        return unit->wait_line(text, limit, from) >= 0;
    }
    bool said_since(const std::string& text, size_t from)
    {
        auto lines = unit->lines();
        for (size_t i = from; i < lines.size(); i++)
            if (lines[i].find(text) != std::string::npos) return true;
        return false;
    }
    // Until the simulator's clock passed ms of unit time.
    void pass(int64_t ms)
    {
        const int64_t until = sim_now() + ms;
        ASSERT_TRUE(ut::wait_until([&] { return sim_now() >= until; }, 30s));
    }
    // The monitor of address runs: its video on (inform 24).
    void watch(int address)
    {
        size_t from = unit->line_count();
        cmd("monitor-start " + std::to_string(address));
        ASSERT_TRUE(unit_says(kInform + "24", from)) << unit->output();
    }
};

TEST_F(Monitor_Road, DoorStationOneIsWatchedTalkedToUnlockedAndStopped)
{
    start();
    size_t from = unit->line_count();
    const int64_t t0 = sim_now();
    cmd("monitor-start 52");
    ASSERT_TRUE(wait_bus("unit 134", 1));
    EXPECT_TRUE(unit_says(kInform + "36", from));
    EXPECT_TRUE(unit_says(kInform + "37", from));
    ASSERT_TRUE(unit_says(kInform + "24", from));
    EXPECT_GE(sim_now() - t0, 1000) << "video on a second after the request";
    EXPECT_EQ(bus_count("unit 133"), 0) << "door station 1 is not link-tested";
    EXPECT_TRUE(wait_leds("shown: blue lit")) << leds();
    EXPECT_TRUE(ut::wait_until([&] { return cmd("camera").find("source: door1") != std::string::npos; }, 20s))
        << cmd("camera");
    EXPECT_GE(bus_time(134), t0);

    // Talk: the answer to the door station, the talk path a second later.
    from = unit->line_count();
    const int64_t asked = sim_now();
    cmd("monitor-talk");
    ASSERT_TRUE(wait_bus("unit 128", 1));
    ASSERT_TRUE(unit_says(kInform + "26", from));
    ASSERT_TRUE(ut::wait_until([&] { return out(kAudioSwitch) == 1; }, 20s));
    EXPECT_GE(out_time(kAudioSwitch, 1) - asked, 1000);

    // Unlocks: lock 1 and lock 2, each with its inform.
    from = unit->line_count();
    cmd("monitor-unlock");
    EXPECT_TRUE(wait_bus("unit 129", 1));
    EXPECT_TRUE(unit_says(kInform + "40", from));
    cmd("monitor-unlock 2");
    EXPECT_TRUE(wait_bus("unit 141", 1));
    EXPECT_TRUE(unit_says(kInform + "41", from));

    // Stopped from the page while talking: the video released on the bus,
    // the LEDs and the talk path back to idle, inform 25.
    from = unit->line_count();
    cmd("monitor-talk");
    EXPECT_TRUE(wait_bus("unit 135", 1));
    EXPECT_TRUE(unit_says(kInform + "25", from));
    EXPECT_TRUE(wait_leds("shown: green lit")) << leds();
    EXPECT_TRUE(ut::wait_until([&] { return out(kAudioSwitch) == 0; }, 20s));
    EXPECT_TRUE(unit_says("monitor: ended (stopped)", from));
}

TEST_F(Monitor_Road, StartsThatCannotOpenFailWithTheirCodeAndOpenNothing)
{
    start();
    // Door station 2 is silent: its link test (133) fails, nothing asked of it.
    cmd("bus-answer door2 off");
    size_t from = unit->line_count();
    cmd("monitor-start 53");
    EXPECT_TRUE(unit_says(failure(3), from));
    EXPECT_GE(bus_count("unit 133"), 1);
    EXPECT_EQ(bus_count("unit 136"), 0);
    cmd("bus-answer door2 on");

    // Another unit holds the bus route (the LEDs show it): failure 1.
    const std::string idle = leds();
    cmd("bus-route indoor2 hold");
    ASSERT_TRUE(ut::wait_until([&] { return leds() != idle; }, 20s)) << idle;
    from = unit->line_count();
    cmd("monitor-start 52");
    EXPECT_TRUE(unit_says(failure(1), from));
    EXPECT_EQ(bus_count("unit 134"), 0);
    cmd("bus-route indoor2 free");
    ASSERT_TRUE(wait_leds(idle)) << leds();

    // The camera (source 29) answers its group-object request: watched.
    from = unit->line_count();
    cmd("monitor-start 29");
    ASSERT_TRUE(unit_says(kInform + "24", from)) << unit->output();
    EXPECT_TRUE(ut::wait_until([&] { return cmd("camera").find("source: camera") != std::string::npos; }, 20s))
        << cmd("camera");
    from = unit->line_count();
    cmd("monitor-stop");
    ASSERT_TRUE(unit_says(kInform + "25", from));

    // Silent, after the 3 s between monitors: failure 3 once 3 s passed.
    cmd("bus-answer camera off");
    pass(3500);
    from = unit->line_count();
    const int64_t t0 = sim_now();
    cmd("monitor-start 29");
    ASSERT_TRUE(unit_says(failure(3), from));
    EXPECT_GE(sim_now() - t0, 3000);
    EXPECT_FALSE(said_since(kInform + "24", from));
    EXPECT_TRUE(wait_leds("shown: green lit")) << leds();
}

TEST_F(Monitor_Road, TheLimitEndsTheMonitorAndStartsMeanwhileAreRefused)
{
    start("6");  // below the 10 s a local monitor lasts at least
    size_t from = unit->line_count();
    watch(52);
    ASSERT_TRUE(unit_says("monitor: watching 52 for 10 s", from));
    const int64_t on = bus_time(134);
    EXPECT_TRUE(unit_says(kInform + "25", from, 30s));
    ASSERT_TRUE(wait_bus("unit 135", 1));
    EXPECT_GE(bus_time(135) - on, 10000);
    EXPECT_LT(bus_time(135) - on, 14000);
    EXPECT_TRUE(unit_says("monitor: ended (time limit)", from));

    // A start while one runs: failure 0, nothing more opened.
    pass(3500);
    watch(52);
    from = unit->line_count();
    cmd("monitor-start 53");
    EXPECT_TRUE(unit_says(failure(0), from));
    EXPECT_EQ(bus_count("unit 133"), 0);
    EXPECT_EQ(bus_count("unit 136"), 0);
    EXPECT_FALSE(said_since(kInform + "36", from));

    // Stop and start again within 3 s: the second start is refused without
    // an inform.
    from = unit->line_count();
    cmd("monitor-stop");
    ASSERT_TRUE(unit_says(kInform + "25", from));
    from = unit->line_count();
    cmd("monitor-start 52");
    EXPECT_TRUE(unit_says("monitor: a start within 3 s of the last stop refused", from));
    EXPECT_FALSE(said_since(kInform + "36", from));
    EXPECT_FALSE(said_since(kInform + "39", from));
}

TEST_F(Monitor_Road, LeavingThePageEndsItAndSwitchingGoesThroughTheLinkTest)
{
    start("60");
    // Switch to door station 2: link-tested, then opened; while talking a
    // switch beeps and is refused.
    watch(52);
    size_t from = unit->line_count();
    cmd("monitor-next 53");
    ASSERT_TRUE(unit_says("monitor: switched to 53", from));
    ASSERT_TRUE(wait_bus("unit 133", 1));
    ASSERT_TRUE(wait_bus("unit 136", 1));
    EXPECT_LT(bus_time(133), bus_time(136));
    EXPECT_TRUE(unit_says(kInform + "24", from));
    cmd("monitor-talk");
    ASSERT_TRUE(wait_bus("unit 128", 1));
    ASSERT_TRUE(ut::wait_until([&] { return out(kAudioSwitch) == 1; }, 20s));
    const int before = beeps();
    from = unit->line_count();
    cmd("monitor-next 54");
    EXPECT_TRUE(ut::wait_until([&] { return beeps() >= before + 3; }, 20s)) << "beep pattern 2: three short";
    EXPECT_FALSE(said_since("monitor: switched to 54", from));

    // The user leaves the page: the monitor ends 3 s later, long before its limit.
    from = unit->line_count();
    const int64_t left = sim_now();
    cmd("monitor-leave");
    ASSERT_TRUE(unit_says("monitor-leave: 1", from)) << unit->output();
    EXPECT_TRUE(unit_says(kInform + "25", from, 30s));
    ASSERT_TRUE(unit_says("monitor: ended (time limit)", from));
    EXPECT_LT(sim_now() - left, 20000);
    EXPECT_TRUE(wait_leds("shown: green lit")) << leds();
}

TEST_F(Monitor_Road, ADoorCallReleasesTheRouteStopsTheMonitorAndRings)
{
    start();
    watch(52);
    size_t from = unit->line_count();
    cmd("bus-send door1 all 80");  // the bus route taken away: the monitor stops
    EXPECT_TRUE(unit_says("monitor: stopped", from));
    EXPECT_TRUE(wait_bus("unit 135", 1));
    EXPECT_TRUE(wait_leds("shown: green lit")) << leds();
    from = unit->line_count();
    cmd("bus-call door1");
    EXPECT_TRUE(unit_says(kInform + "28", from));
    EXPECT_TRUE(wait_leds("shown: blue flashing")) << leds();
}

}  // namespace
