// The sundry task driving the simulated board: power domains, talk path,
// relay and external ringer. Outputs are read back from the simulator.
#include "base/hw/ext_ring.h"
#include "base/hw/led.h"
#include "base/mcu/hal_input.h"
#include "base/store/io_param.h"
#include "base/store/io_server.h"
#include "base/mcu/mcu_uart.h"
#include "base/runtime/os_timer.h"
#include "base/hw/power.h"
#include "base/hw/relay.h"
#include "base/hw/sundry.h"
#include "base/hw/talk.h"
#include "io_files.h"
#include "platform/board_dev.h"
#include "platform/hook.h"
#include "platform/post_trace.h"
#include "sim_expect.h"
#include "stdout_capture.h"
#include "sundry_idle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;


// A stand-in video-menu task (id 11): the thread that steps the talk volume,
// as a task may write parameters.
class Menu_Task {
public:
    Menu_Task()
    {
        init_vdp_common_queue(&msg_, 100, nullptr, &task_VideoMenu);
        init_vdp_common_queue(&sync_, 500, nullptr, &task_VideoMenu);
        init_vdp_common_task(&task_VideoMenu, TASK_ID_VIDEO_MENU, entry, &msg_, &sync_);
    }
    ~Menu_Task()
    {
        post({});
        pthread_join(task_VideoMenu.thread.load(), nullptr);
        task_VideoMenu.thread.store(0);
        exit_vdp_common_queue(&msg_);
        exit_vdp_common_queue(&sync_);
    }
    int run(std::function<int()> f)
    {
        std::packaged_task<int()> job(std::move(f));
        auto result = job.get_future();
        post([&job] { job(); });
        return result.get();
    }

private:
    void post(std::function<void()> job)
    {
        std::lock_guard<std::mutex> g(lock_);
        jobs_.push_back(std::move(job));
        cond_.notify_all();
    }
    static void* entry(void*)
    {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock<std::mutex> l(lock_);
                cond_.wait(l, [] { return !jobs_.empty(); });
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            if (!job) return nullptr;
            job();
        }
    }
    Vdp_Common_Queue msg_{}, sync_{};
    static inline std::mutex lock_;
    static inline std::condition_variable cond_;
    static inline std::deque<std::function<void()>> jobs_;
};

// Parameter 76 as the server holds it (a direct read), or -1000 + the result.
int stored_volume()
{
    uint8_t b[IO_VALUE_MAX + 1] = {};
    int r = API_Event_IoServer_InnerRead_All(ID_76_TALK_VOLUME, b);
    return r == 0 ? b[0] : -1000 + r;
}

// The unit's side runs in this process on the simulated board and MCU,
// with the parameter server; the timers are ticked by the test (no timer
// thread).
struct Sundry : ::testing::Test {
    ut::Temp_Root root;
    std::unique_ptr<ut::Child> sim;
    ut::Sim_Control ctl{root};

    void SetUp() override
    {
        hook_set_quiet(true);
        post_trace_set_quiet(true);
        io_test::install_default(root);
        ASSERT_TRUE(io_test::start_io_server());
        sim = ut::start_sim(root);
        ASSERT_NE(sim, nullptr);
        ASSERT_TRUE(ctl.connect());
        GlobalResourceInit();
        ASSERT_GE(hal_fd, 0);
        Init_vdp_uart();
        qel_TaskInit_sundry();
        // The power module's start sends the first amplifier packet.
        ASSERT_TRUE(wait_packets(UART_TYPE_AMP_MUTE, 1));
        idle();
    }
    void TearDown() override {
        hook_set_observer(nullptr);
        post_trace_set_observer(nullptr);
    }

    std::string cmd(const std::string& line)
    {
        plat_dev_flush(hal_fd);  // the board took every write made so far
        std::string r = ut::sim_ok(ctl, line);
        while (!r.empty() && r.back() == '\n') r.pop_back();
        return r;
    }
    // A board output as the simulator holds it (-1 never written).
    int out(const std::string& nr)
    {
        std::string v = cmd("get " + nr);
        return v == "unset" ? -1 : std::stoi(v);
    }
    // How many times output nr was written.
    int writes(const std::string& nr)
    {
        std::string h = cmd("history " + nr);
        return h.empty() ? 0 : static_cast<int>(std::count(h.begin(), h.end(), '\n')) + 1;
    }
    int packets(int type) { return std::stoi(cmd("mcu-count " + std::to_string(type))); }
    bool wait_packets(int type, int n)
    {
        return ut::wait_until([&] { return packets(type) >= n; }, 10s);
    }
    // Payload of the last packet of that type the MCU got ("" when none).
    std::string last_packet(int type)
    {
        std::istringstream in(cmd("mcu-sent " + std::to_string(type)));
        std::string line, last;
        while (std::getline(in, line)) last = line;
        size_t at = last.rfind(": ");
        return at == std::string::npos ? "" : last.substr(at + 2);
    }
    // Waits for the last packet of that type to carry expect; returns it.
    std::string wait_last(int type, const std::string& expect)
    {
        std::string got;
        ut::wait_until([&] { return (got = last_packet(type)) == expect; }, 10s);
        return got;
    }
    // Every message posted so far has been handled (and cmd() lets the
    // board take the writes they made before it asks the simulator).
    void idle() { ASSERT_TRUE(sundry_test::wait_idle()); }
    void tick(int n = 1)
    {
        for (int i = 0; i < n; i++) signal_func();
    }
};

struct Snapshot {
    int rlcon, amp, ap324, mic_mute, pow324, nt329_mute, tft, vdd12, ext_ring;
};

std::string describe(const Snapshot& s)
{
    std::ostringstream o;
    o << "RLCON " << s.rlcon << " amp " << s.amp << " AP324 " << s.ap324 << " mic-mute " << s.mic_mute
      << " POW324 " << s.pow324 << " NT329-mute " << s.nt329_mute << " TFT " << s.tft << " 12V " << s.vdd12
      << " ext-ring " << s.ext_ring;
    return o.str();
}

TEST_F(Sundry, StartLeavesEveryOutputOffAndTheTalkPathMuted)
{
    EXPECT_EQ(out("10"), 0);  // display, both requests
    EXPECT_EQ(out("33"), 0);
    EXPECT_EQ(out("12"), 0);
    EXPECT_EQ(last_packet(UART_TYPE_AMP_MUTE), "00");
    EXPECT_EQ(out("14"), 0);
    EXPECT_EQ(out("15"), 1);  // microphone muted
    EXPECT_EQ(out("16"), 0);
    EXPECT_EQ(out("17"), 1);  // NT329 muted
    EXPECT_EQ(out("20"), 0);
    EXPECT_EQ(out("34"), 0);
    EXPECT_EQ(out("13"), 0);  // speaker muted
    EXPECT_EQ(out("27"), 0);  // audio switch
    EXPECT_EQ(out("volume-mic"), 2);
    EXPECT_EQ(out("11"), 0);  // beeper sound
}

struct Power_Case {
    const char* name;
    std::vector<std::pair<int, int>> requests;
    Snapshot expect;
};

TEST_F(Sundry, PowerRequestsReapplyEveryOutputFromTheDomains)
{
    //                                                  RLCON amp AP324 mic POW NT329 TFT 12V ext
    const Power_Case cases[] = {
        {"talk 1 then 2 sets both bits", {{1, 1}, {1, 2}}, {0, 1, 1, 0, 1, 0, 0, 1, 0}},
        {"talk 0 clears both bits", {{1, 1}, {1, 2}, {1, 0}}, {0, 0, 0, 1, 0, 1, 0, 0, 0}},
        {"talk 3 adds bit 0 only", {{1, 3}}, {0, 1, 1, 0, 0, 1, 0, 1, 0}},
        {"talk 2 alone needs no amplifier", {{1, 2}}, {0, 0, 0, 1, 1, 0, 0, 1, 0}},
        {"beeper alone: amplifier on, 12 V off", {{3, 1}}, {0, 1, 0, 1, 0, 1, 0, 0, 0}},
        {"ring keeps the amplifier when the beeper stops", {{2, 1}, {3, 1}, {3, 0}}, {0, 1, 0, 1, 0, 1, 0, 0, 0}},
        {"video powers RLCON and 12 V", {{4, 7}}, {1, 0, 0, 1, 0, 1, 0, 1, 0}},
        {"display", {{0, 1}}, {0, 0, 0, 1, 0, 1, 1, 0, 0}},
        {"external ringer powers 12 V", {{5, 1}}, {0, 0, 0, 1, 0, 1, 0, 1, 1}},
        {"unknown kind changes nothing", {{1, 1}, {6, 1}, {255, 1}}, {0, 1, 1, 0, 0, 1, 0, 1, 0}},
    };
    int sent = 1;  // by the start
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (int kind = 0; kind < POWER_KIND_COUNT; kind++) API_PowerRequst(kind, 0);
        sent += POWER_KIND_COUNT;
        for (auto [kind, value] : c.requests) {
            EXPECT_EQ(API_PowerRequst(kind, value), 1);
            sent += kind < POWER_KIND_COUNT ? 1 : 0;
        }
        idle();
        // One amplifier packet per request served: the last one is the state.
        ASSERT_TRUE(wait_packets(UART_TYPE_AMP_MUTE, sent));
        EXPECT_EQ(packets(UART_TYPE_AMP_MUTE), sent);
        Snapshot got{out("20"), std::stoi(last_packet(UART_TYPE_AMP_MUTE), nullptr, 16),
                     out("14"),  out("15"), out("16"), out("17"), out("10"), out("12"), out("34")};
        EXPECT_EQ(describe(got), describe(c.expect));
        EXPECT_EQ(out("33"), got.tft);
    }
}

TEST_F(Sundry, TalkOnUnmutesTheSpeakerWithNoRingOrBeeperAndTalkOffMutesThePath)
{
    // Nothing else is powered: only the talk domain can let the speaker on.
    ASSERT_EQ(API_TalkOn(), 0);
    idle();
    ASSERT_TRUE(wait_packets(UART_TYPE_TALK_STATE, 1));
    EXPECT_EQ(last_packet(UART_TYPE_TALK_STATE), "01");
    EXPECT_EQ(out("13"), 1) << "speaker left muted through the talk";
    EXPECT_EQ(out("15"), 0);
    EXPECT_EQ(out("27"), 1);
    EXPECT_EQ(out("14"), 1);
    EXPECT_EQ(out("12"), 1);
    EXPECT_EQ(wait_last(UART_TYPE_AMP_MUTE, "01"), "01");

    // A second talk on is ignored.
    API_TalkOn();
    idle();
    EXPECT_EQ(packets(UART_TYPE_TALK_STATE), 1);

    API_TalkOff();
    idle();
    ASSERT_TRUE(wait_packets(UART_TYPE_TALK_STATE, 2));
    EXPECT_EQ(last_packet(UART_TYPE_TALK_STATE), "00");
    EXPECT_EQ(out("27"), 0);
    EXPECT_EQ(out("15"), 1);
    EXPECT_EQ(out("14"), 0);
    EXPECT_EQ(out("12"), 0);
    EXPECT_EQ(wait_last(UART_TYPE_AMP_MUTE, "00"), "00");

    // Talk off right after talk on still ends with the path off, and talk on
    // right after talk off with it on: the queue keeps their order.
    API_TalkOn();
    API_TalkOff();
    API_TalkOn();
    idle();
    EXPECT_EQ(out("14"), 1);
    EXPECT_EQ(out("16"), 0);
    EXPECT_EQ(out("13"), 1);
}

TEST_F(Sundry, SpeakerMuteFollowsTalkAndPoweredDomains)
{
    SPK_MuteOff();  // nothing powered: stays muted
    EXPECT_EQ(out("13"), 0);
    API_PowerRequst(POWER_KIND_RING, 1);
    idle();
    SPK_MuteOn();  // not talking: no effect
    SPK_MuteOff();
    EXPECT_EQ(out("13"), 1);
    API_TalkOn();
    idle();
    SPK_MuteOn();
    EXPECT_EQ(out("13"), 0);
    SPK_MuteOff();
    EXPECT_EQ(out("13"), 1);
    // Unchanged mutes are not written again.
    std::string before = cmd("history 13");
    SPK_MuteOff();
    EXPECT_EQ(cmd("history 13"), before);
}

TEST_F(Sundry, SpeakerVolumeWrapsAndEachStepIsSaved)
{
    Menu_Task menu;
    const uint8_t nine = 9;
    ASSERT_EQ(menu.run([&] { return API_Event_IoServer_InnerWrite_All(ID_76_TALK_VOLUME, &nine); }), 0);
    // Talk on takes the stored volume.
    API_TalkOn();
    idle();
    EXPECT_EQ(out("volume-spk"), 0);
    EXPECT_EQ(API_Get_Speaker_Volume(), 9);
    // 9 up wraps to 0, 0 down wraps to 9.
    const std::pair<int, int> steps[] = {{1, 0}, {1, 1}, {0, 0}, {0, 9}, {0, 8}};
    for (auto [up, volume] : steps) {
        SCOPED_TRACE(volume);
        EXPECT_EQ(menu.run([up = up] { return API_Speaker_Adjust(up); }), volume);
        EXPECT_EQ(out("volume-spk"), 9 - volume);
        EXPECT_EQ(stored_volume(), volume);
    }
}

TEST_F(Sundry, TalkOnWithTheFactoryVolume)
{
    API_TalkOn();
    idle();
    EXPECT_EQ(stored_volume(), 6);
    EXPECT_EQ(out("volume-spk"), 3);
}

TEST_F(Sundry, VolumeChipChannels)
{
    PT2259_Set(PT2259_CHANNEL_ALL, 5);
    EXPECT_EQ(out("volume-mic"), 5);
    EXPECT_EQ(out("volume-spk"), 5);
    std::string hist = cmd("history 29");
    PT2259_Set(3, 1);  // no such channel
    NJW1124Direct(2);  // no such direction
    EXPECT_EQ(cmd("history 29"), hist);
    EXPECT_EQ(out("27"), 0);
    EXPECT_EQ(pt2259_mic_level(8), 2);
    EXPECT_EQ(pt2259_speaker_level(0), 9);
}

struct Relay_Case {
    uint8_t time;
    int ticks;  // 25 ms ticks until it closes
};

TEST_F(Sundry, RelayClosesAfterItsTime)
{
    const Relay_Case cases[] = {{1, 24}, {5, 200}, {2, 80}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.time);
        ASSERT_EQ(API_Relay_Timer(RELAY_CMD_OPEN, c.time), 0);
        idle();
        EXPECT_EQ(out("20"), 1);
        tick(c.ticks - 1);
        idle();
        EXPECT_EQ(out("20"), 1) << "closed early";
        tick();
        idle();
        EXPECT_EQ(out("20"), 0);
        int n = writes("20");
        tick(200);
        idle();
        EXPECT_EQ(writes("20"), n) << "closed twice";
    }
}

TEST_F(Sundry, RelayCloseCommandAndOpenWithoutTime)
{
    API_Relay_Timer(RELAY_CMD_OPEN, 5);
    idle();
    tick(100);
    API_Relay_Timer(RELAY_CMD_CLOSE, 0);
    idle();
    EXPECT_EQ(out("20"), 0);
    // Time 0 stays open, and a timed open before it does not close it.
    API_Relay_Timer(RELAY_CMD_OPEN, 1);
    API_Relay_Timer(RELAY_CMD_OPEN, 0);
    idle();
    tick(400);
    idle();
    EXPECT_EQ(out("20"), 1);
    // The relay shares its output with the video rail.
    API_PowerRequst(POWER_KIND_VIDEO, 0);
    idle();
    EXPECT_EQ(out("20"), 0);
}

// Ticks one at a time, letting the sundry thread take each step, and notes
// the tick of every change of output nr.
std::vector<std::pair<int, int>> run_ticks(Sundry& t, int n, const std::string& nr)
{
    std::vector<std::pair<int, int>> changes;
    int last = t.out(nr);
    for (int i = 1; i <= n; i++) {
        t.tick();
        t.idle();
        int v = t.out(nr);
        if (v != last) changes.push_back({i, v});
        last = v;
    }
    return changes;
}

TEST_F(Sundry, ExternalRingerPulsesThreeTimesThenStaysOff)
{
    ASSERT_EQ(API_ExtRingCtrl(EXT_RING_START), 0);
    idle();
    EXPECT_EQ(out("34"), 1);
    EXPECT_EQ(out("12"), 1);
    // On 0.8 s (32 ticks), off 1.5 s (60 ticks), three times, then nothing more.
    const std::vector<std::pair<int, int>> expect = {{32, 0}, {92, 1}, {124, 0}, {184, 1}, {216, 0}};
    EXPECT_EQ(run_ticks(*this, 400, "34"), expect);
    EXPECT_EQ(out("12"), 0);
}

TEST_F(Sundry, ExternalRingerStopsAtOnceAndStopWhileIdleDoesNothing)
{
    API_ExtRingCtrl(EXT_RING_STOP);
    idle();
    EXPECT_EQ(writes("34"), 1) << "stop while idle wrote the ringer";

    API_ExtRingCtrl(EXT_RING_START);
    idle();
    run_ticks(*this, 10, "34");
    API_ExtRingCtrl(EXT_RING_STOP);
    idle();
    EXPECT_EQ(out("34"), 0);
    EXPECT_TRUE(run_ticks(*this, 200, "34").empty());
    // A step that arrives after the stop does nothing.
    API_ExtRingCtrl(EXT_RING_STEP);
    idle();
    EXPECT_EQ(out("34"), 0);
}

TEST_F(Sundry, OtherMessageTypesGoToTheirModulesAndShortOnesAreDropped)
{
    ut::Stdout_Capture said;
    const uint8_t beep[] = {2, 0, SUNDRY_MSG_BEEP, 0, 1};
    const uint8_t led_clear[] = {2, 0, SUNDRY_MSG_LED, 0, 2, 0, 0};
    const uint8_t led[] = {2, 0, SUNDRY_MSG_LED, 0, 5, 0, 0};
    const uint8_t short_beep[] = {2, 0, SUNDRY_MSG_BEEP, 0};
    const uint8_t ring[] = {2, 0, SUNDRY_MSG_RING, 0, 1, 9};
    uint8_t clock[18] = {2, 0, SUNDRY_MSG_CLOCK, 0, 2};
    const uint8_t short_power[] = {2, 0, SUNDRY_MSG_POWER, 0, 2, 4};
    const uint8_t short_clock[] = {2, 0, SUNDRY_MSG_CLOCK, 0, 2, 0, 0, 0};
    const uint8_t unknown[] = {2, 0, 7, 0, 1, 1};
    Vdp_Common_Queue* q = &vdp_sundry_mesg_queue;
    for (auto [m, n] : {std::pair<const uint8_t*, int>{short_beep, sizeof short_beep}, {beep, sizeof beep},
                        {led_clear, sizeof led_clear}, {led, sizeof led}, {ring, sizeof ring},
                        {clock, sizeof clock}, {short_power, sizeof short_power},
                        {short_clock, sizeof short_clock}, {unknown, sizeof unknown}})
        ASSERT_EQ(push_vdp_common_queue(q, m, n), 0);
    idle();
    // Beep 1 sounds until its first step; talking lights blue at the LEDs' next service.
    EXPECT_EQ(writes("11"), 2);
    EXPECT_EQ(out("11"), 1);
    tick(LED_FLASH_TICKS);
    EXPECT_EQ(wait_last(UART_TYPE_LED, "00 04"), "00 04");
    // Ring control took scene 9: it looks for the tune (there is none here).
    // Its business-log item, said as dropped (no log task runs here), once.
    const std::string item = " S_RING open_file_wrong\n";
    EXPECT_TRUE(ut::wait_until([&] { return said.text().find(item) != std::string::npos; }, 20s));
    EXPECT_EQ(said.text().find(item), said.text().rfind(item));
    // The beep's and the ring's power requests are the only ones after the start's.
    EXPECT_EQ(packets(UART_TYPE_AMP_MUTE), 3) << "a short power message was applied";
}

}  // namespace

namespace {

// "<ms> <value>" lines of the simulator's history of one output.
std::vector<std::pair<long, int>> history(ut::Sim_Control& ctl, const std::string& nr)
{
    std::vector<std::pair<long, int>> h;
    std::istringstream in(ctl.cmd("history " + nr));
    long ms;
    int v;
    while (in >> ms >> v) h.push_back({ms, v});
    return h;
}

TEST(SundryClock, RingerAndRelayKeepTheirTimesOnTheTimerThread)
{
    setenv("UNIT_TIME_SCALE", "2", 1);
    ut::Temp_Root root;
    hook_set_quiet(true);
    post_trace_set_quiet(true);
    auto sim = ut::start_sim(root, {}, {{"UNIT_TIME_SCALE", "2"}});
    ASSERT_NE(sim, nullptr);
    // The simulator stamps each write when it reads it: a starved one would
    // stamp late and shorten the intervals it reports.
    ut::realtime(sim->pid());
    ut::Sim_Control ctl{root};
    ASSERT_TRUE(ctl.connect());
    GlobalResourceInit();
    Init_vdp_uart();
    qel_TaskInit_sundry();
    init_mul_timer();
    // One after the other: every power request of the ringer writes the
    // relay's output too.
    API_Relay_Timer(RELAY_CMD_OPEN, 1);
    ASSERT_TRUE(ut::wait_until([&] { return history(ctl, "20").size() >= 3; }, 30s));
    auto relay = history(ctl, "20");
    ASSERT_EQ(relay.size(), 3u);
    EXPECT_EQ(relay[1].second, 1);
    EXPECT_EQ(relay[2].second, 0);
    long open = relay[2].first - relay[1].first;
    // Never early; late only by lost ticks of a busy host. The simulator
    // stamps a posted write when it reads it, and on a host whose cores are
    // taken by other real-time threads either write may wait for one
    // round-robin slice (100 ms), so either end of an interval may move by
    // that much.
    EXPECT_GE(open, 500);
    EXPECT_LE(open, 900);

    API_ExtRingCtrl(EXT_RING_START);
    // The start's write, then three pulses.
    ASSERT_TRUE(ut::wait_until([&] { return history(ctl, "34").size() >= 7; }, 30s));
    auto ring = history(ctl, "34");
    ASSERT_EQ(ring.size(), 7u);
    for (size_t i = 1; i < 7; i++) EXPECT_EQ(ring[i].second, i % 2) << i;
    // Each 100 ms step restarts after the sundry thread took the one before,
    // so steps may start up to a tick late (and the stamps move as above).
    for (size_t i = 1; i < 7; i += 2) {
        long on = ring[i + 1].first - ring[i].first;
        EXPECT_GE(on, 700) << i;
        EXPECT_LE(on, 1200) << i;
        if (i + 2 < 7) {
            long off = ring[i + 2].first - ring[i + 1].first;
            EXPECT_GE(off, 1400) << i;
            EXPECT_LE(off, 2250) << i;
        }
    }
}

TEST(SundryUnit, IndoorAppStartsWithEveryOutputOffAndTellsTheMcu)
{
    ut::Temp_Root root;
    std::map<std::string, std::string> env = {{"UNIT_ROOT", root.dir()}, {"UNIT_TIME_SCALE", "20"}};
    auto sim = ut::start_sim(root, {}, env);
    ASSERT_NE(sim, nullptr);
    ut::Sim_Control ctl{root};
    ASSERT_TRUE(ctl.connect());
    ut::Child unit({ut::build_path("base/indoor_app")}, env);
    ASSERT_GE(unit.wait_line("osd init ok", 30s), 0);
    // Shown by name on the simulated board and MCU.
    for (const char* line : {"G10 display power = 0", "G33 display power 2 = 0", "G12 12V power = 0",
                             "G14 AP324 amplifier power = 0", "G15 microphone mute = 1", "G16 POW324 power = 0",
                             "G17 NT329 mute = 1", "G20 video power/relay = 0", "G34 external ringer = 0",
                             "G13 speaker on = 0", "G27 audio switch = 0", "G29 volume chip microphone = 2",
                             "G11 beeper sound = 0",
                             "unit -> amplifier off"})
        EXPECT_GE(sim->wait_line(line, 10s), 0) << line;
    EXPECT_GE(unit.wait_line("Power >>>12V power = 0.", 10s), 0);
}

}  // namespace
