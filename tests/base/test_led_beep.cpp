// LEDs and beeper on the simulated board and MCU. The timers are ticked by
// the test (no timer thread): the beeper is read back from the board after
// each tick, and a marker frame after each tick tells which tick sent each
// LED frame the MCU received.
#include "base/hw/beep.h"
#include "base/mcu/hal_input.h"
#include "base/hw/led.h"
#include "base/mcu/mcu_uart.h"
#include "base/runtime/os_timer.h"
#include "base/hw/power.h"
#include "base/hw/sundry.h"
#include "platform/board_dev.h"
#include "platform/hook.h"
#include "platform/post_trace.h"
#include "sim_expect.h"
#include "sundry_idle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

constexpr uint8_t kMarkerType = 0xEE;  // a packet type the unit never sends

struct Led_Event {
    int tick;
    uint8_t mask;
    bool lit;
};

struct Leds_And_Beeper : ::testing::Test {
    ut::Temp_Root root;
    std::unique_ptr<ut::Child> sim;
    ut::Sim_Control ctl{root};
    int tick_no = 0;
    int markers_sent = 0;  // since the simulator's record was last cleared
    std::vector<Led_Event> leds;

    void SetUp() override
    {
        hook_set_quiet(true);
        post_trace_set_quiet(true);
        sim = ut::start_sim(root);
        ASSERT_NE(sim, nullptr);
        ASSERT_TRUE(ctl.connect());
        GlobalResourceInit();
        ASSERT_GE(hal_fd, 0);
        Init_vdp_uart();
        qel_TaskInit_sundry();
        ASSERT_TRUE(ut::wait_until([&] { return cmd("mcu-count amp-mute") != "0"; }, 10s)) << "MCU line not up";
    }

    std::string cmd(const std::string& line)
    {
        plat_dev_flush(hal_fd);  // the board took every write made so far
        std::string r = ut::sim_ok(ctl, line);
        while (!r.empty() && r.back() == '\n') r.pop_back();
        return r;
    }
    int out(const std::string& nr)
    {
        std::string v = cmd("get " + nr);
        return v == "unset" ? -1 : std::stoi(v);
    }
    void idle() { ASSERT_TRUE(sundry_test::wait_idle()); }
    void led(int request)
    {
        ASSERT_EQ(API_LedControl(request, 0, 0), 0);
        idle();
    }

    static int frames_queued()
    {
        pthread_mutex_lock(&ttyS0_sti.ring_lock);
        int n = ttyS0_sti.full ? SERIAL_RING_SLOTS
                               : (ttyS0_sti.write_slot - ttyS0_sti.read_slot + SERIAL_RING_SLOTS) % SERIAL_RING_SLOTS;
        pthread_mutex_unlock(&ttyS0_sti.ring_lock);
        return n;
    }
    // n ticks, each followed by a marker frame; the LED frames they sent are
    // collected into leds.
    void ticks(int n)
    {
        for (int i = 0; i < n; i++) {
            // Room for what one service sends (three LEDs and the marker).
            ASSERT_TRUE(ut::wait_until([] { return frames_queued() <= SERIAL_RING_SLOTS - 4; }, 10s));
            signal_func();
            tick_no++;
            const uint8_t m[2] = {static_cast<uint8_t>(tick_no), static_cast<uint8_t>(tick_no >> 8)};
            ASSERT_EQ(api_uart_send_pack(kMarkerType, m, 2), 0);
            markers_sent++;
        }
        collect();
    }
    void collect()
    {
        const std::string want = std::to_string(markers_sent);
        ASSERT_TRUE(ut::wait_until([&] { return cmd("mcu-count " + std::to_string(kMarkerType)) == want; }, 10s));
        std::istringstream in(cmd("mcu-sent"));
        std::string line;
        int at = tick_no - markers_sent + 1;  // the tick that sent the frames before the next marker
        while (std::getline(in, line)) {
            long long ms;
            int type;
            if (sscanf(line.c_str(), " %lld ms type %d", &ms, &type) != 2) continue;
            size_t colon = line.find(": ");
            std::vector<int> bytes;
            if (colon != std::string::npos) {
                std::istringstream hex(line.substr(colon + 2));
                int b;
                while (hex >> std::hex >> b) bytes.push_back(b);
            }
            if (type == kMarkerType && bytes.size() == 2) {
                at = (bytes[0] | bytes[1] << 8) + 1;
            } else if (type == UART_TYPE_LED && bytes.size() == 2) {
                for (uint8_t mask : {LED_MASK_RED, LED_MASK_GREEN, LED_MASK_BLUE})
                    if ((bytes[1] & mask) != 0) leds.push_back({at, mask, bytes[0] == LED_STATE_LIT});
            }
        }
        cmd("mcu-clear");
        markers_sent = 0;
    }

    // How one LED looked over the ticks (from, to]: "off", "lit", or
    // "flashing" with one cycle of its phases in ticks, starting with the
    // longest lit phase. The first phase of a flash may be cut short by the
    // scene change that started it and is left out.
    std::string look(uint8_t mask, int from, int to) const
    {
        bool lit = false;
        std::vector<int> changes;
        std::vector<bool> states;
        for (auto& e : leds) {
            if (e.mask != mask || e.tick > to) continue;
            if (e.tick <= from) {
                lit = e.lit;
            } else if (e.lit != (states.empty() ? lit : states.back())) {
                changes.push_back(e.tick);
                states.push_back(e.lit);
            }
        }
        if (changes.size() <= 1) return (changes.empty() ? lit : states.back()) ? "lit" : "off";
        std::vector<std::pair<bool, int>> phases;
        for (size_t i = 2; i < changes.size(); i++) phases.push_back({states[i - 1], changes[i] - changes[i - 1]});
        for (size_t k : {2u, 4u}) {
            if (phases.size() < 2 * k) continue;
            bool repeats = true;
            for (size_t i = k; i < phases.size(); i++) repeats &= phases[i].second == phases[i - k].second;
            if (!repeats) continue;
            std::vector<std::pair<bool, int>> best;
            for (size_t r = 0; r < k; r++) {
                if (!phases[r].first) continue;
                std::vector<std::pair<bool, int>> rot;
                for (size_t j = 0; j < k; j++) rot.push_back(phases[(r + j) % k]);
                auto key = [](const std::vector<std::pair<bool, int>>& v) {
                    std::vector<int> d;
                    for (auto& p : v) d.push_back(p.second);
                    return d;
                };
                if (best.empty() || key(rot) > key(best)) best = rot;
            }
            std::string s = "flashing";
            for (auto& p : best) s += (p.first ? " lit " : " out ") + std::to_string(p.second);
            return s;
        }
        std::string s = "changes";
        for (size_t i = 0; i < changes.size(); i++) s += " " + std::to_string(changes[i]) + (states[i] ? "+" : "-");
        return s;
    }
    std::string shown(int from, int to) const
    {
        return "red " + look(LED_MASK_RED, from, to) + "; green " + look(LED_MASK_GREEN, from, to) + "; blue " +
               look(LED_MASK_BLUE, from, to);
    }
    // LED frames sent in the ticks (from, to] for one LED.
    int frames(uint8_t mask, int from, int to) const
    {
        return static_cast<int>(std::count_if(leds.begin(), leds.end(), [&](const Led_Event& e) {
            return e.mask == mask && e.tick > from && e.tick <= to;
        }));
    }
};

// The looks in ticks of 25 ms: 50 ms LED periods.
const std::string kSteady = "lit";
const std::string kFast = "flashing lit 10 out 10";                     // 250 ms / 250 ms
const std::string kNormal = "flashing lit 30 out 30";                   // 750 ms / 750 ms
const std::string kIrregular = "flashing lit 40 out 10 lit 10 out 10";  // out 250, lit 1 s, out 250, lit 250

std::string only(const char* colour, const std::string& look)
{
    std::string s;
    for (const char* c : {"red", "green", "blue"})
        s += std::string(s.empty() ? "" : "; ") + c + " " + (std::string(c) == colour ? look : "off");
    return s;
}

TEST_F(Leds_And_Beeper, StartUpSceneFlashesGreenUntilTheInputThreadClearsIt)
{
    ticks(LED_FLASH_TICKS);
    // The first service sets all three: the flash starts with green put out.
    ASSERT_EQ(leds.size(), 3u);
    for (auto& e : leds) {
        EXPECT_EQ(e.tick, LED_FLASH_TICKS);
        EXPECT_FALSE(e.lit) << "mask " << int(e.mask);
    }
    ticks(200);
    EXPECT_EQ(shown(0, tick_no), only("green", kIrregular));

    // Request 2 (sent once by the board input thread): green steady.
    led(LED_REQ_SYSTEM_CLEAR);
    int from = tick_no;
    ticks(200);
    EXPECT_EQ(shown(from, tick_no), only("green", kSteady));
    EXPECT_EQ(frames(LED_MASK_GREEN, from + LED_FLASH_TICKS, tick_no), 0) << "a steady LED is written once";
}

struct Scene_Case {
    const char* name;
    std::vector<int> requests;
    std::string shown;
};

TEST_F(Leds_And_Beeper, TopicsShowTheSceneThatWinsByPriority)
{
    const Scene_Case cases[] = {
        {"idle", {}, only("green", kSteady)},
        {"system 1", {0}, only("green", kNormal)},
        {"system 2", {1}, only("green", kIrregular)},
        {"ringing", {4}, only("blue", kNormal)},
        {"talking", {4, 5}, only("blue", kSteady)},
        {"transfer stays through ringing", {6, 4}, only("blue", kFast)},
        {"transfer stays through talking", {6, 5}, only("blue", kFast)},
        {"call idle ends the transfer", {6, 7, 4}, only("blue", kNormal)},
        {"monitor on", {8}, only("blue", kSteady)},
        {"monitor on over ringing", {4, 8}, only("blue", kSteady)},
        {"monitor state 2", {9}, only("blue", kFast)},
        {"monitor state 2 over bus busy", {17, 9}, only("blue", kFast)},
        {"bus resource busy", {17}, only("red", kSteady)},
        {"missed calls over no-disturb", {13, 11}, only("red", kNormal)},
        {"no-disturb once the missed calls are seen", {13, 11, 12}, only("red", kSteady)},
        {"upgrade over ringing", {4, 15}, only("red", kIrregular)},
        {"upgrade over", {4, 15, 16}, only("blue", kNormal)},
        {"system 1 over transfer", {6, 0}, only("green", kNormal)},
        {"unknown requests change nothing", {4, 19, 255}, only("blue", kNormal)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every topic cleared and shown (idle, green steady) before the case.
        for (int r : {2, 7, 10, 12, 14, 16, 18}) led(r);
        ticks(LED_FLASH_TICKS);
        int from = tick_no;
        for (int r : c.requests) led(r);
        ticks(200);
        EXPECT_EQ(shown(from, tick_no), c.shown);
    }
}

TEST_F(Leds_And_Beeper, Request3LeavesTheLedsAsTheyWere)
{
    led(LED_REQ_SYSTEM_CLEAR);
    led(LED_REQ_CALL_RINGING);
    ticks(100);
    int from = tick_no;
    led(LED_REQ_SYSTEM_3);
    ticks(200);
    // The flash goes on without a restart: every blue phase stays 30 ticks.
    EXPECT_EQ(frames(LED_MASK_RED, from, tick_no), 0);
    EXPECT_EQ(frames(LED_MASK_GREEN, from, tick_no), 0);
    std::vector<int> blue;
    for (auto& e : leds)
        if (e.mask == LED_MASK_BLUE && e.tick > LED_FLASH_TICKS) blue.push_back(e.tick);
    ASSERT_GE(blue.size(), 8u);
    for (size_t i = 2; i < blue.size(); i++) EXPECT_EQ(blue[i] - blue[i - 1], 30) << "at tick " << blue[i];

    // Leaving system state 3 shows the ringing scene afresh.
    led(LED_REQ_SYSTEM_CLEAR);
    from = tick_no;
    ticks(LED_FLASH_TICKS);
    EXPECT_EQ(frames(LED_MASK_RED, from, tick_no), 1);
    EXPECT_EQ(frames(LED_MASK_GREEN, from, tick_no), 1);
}

// Beeper: sound (board output 11) and the beeper power domain, tick by tick.
struct Beep_Trace {
    std::vector<std::pair<int, int>> on;  // sounding phases {first tick, ticks}
    int power_off = -1;                   // the tick the domain went off (-1 never on, 0 still on)
    std::string text() const
    {
        std::string s;
        for (auto [t, n] : on) s += "on " + std::to_string(t) + "+" + std::to_string(n) + " ";
        return s + "power off " + std::to_string(power_off);
    }
};

struct Beep_Run_Step {
    int at;    // tick
    int kind;  // posted then
};

Beep_Trace run_beeps(Leds_And_Beeper& t, const std::vector<Beep_Run_Step>& steps, int n)
{
    Beep_Trace tr;
    bool was_on = false, powered = false;
    auto sample = [&](int tick) {
        bool on = t.out("11") == 1;
        if (on && !was_on) tr.on.push_back({tick, 0});
        if (!on && was_on) tr.on.back().second = tick - tr.on.back().first;
        was_on = on;
        bool p = GetPowerBeepState() != 0;
        if (p && !powered) tr.power_off = 0;
        if (!p && powered) tr.power_off = tick;
        powered = p;
    };
    for (int i = 0; i <= n; i++) {
        if (i > 0) signal_func();
        for (auto& s : steps)
            if (s.at == i) {
                API_Beep(s.kind);
                t.idle();
            }
        sample(i);
    }
    return tr;
}

struct Beep_Case {
    const char* name;
    std::vector<Beep_Run_Step> steps;
    int ticks;
    Beep_Trace expect;
};

TEST_F(Leds_And_Beeper, BeepPatternsPlayToTheirEndThenTheDomainGoesOff)
{
    std::vector<std::pair<int, int>> eight;
    for (int i = 0; i < 8; i++) eight.push_back({6 * i, 2});
    const Beep_Case cases[] = {
        // 50 ms on, 100 ms off, 50 ms on, then the beeper domain goes off.
        {"two short", {{0, BEEP_DI2}}, 60, {{{0, 2}, {6, 2}}, 8}},
        {"one short", {{0, BEEP_DI1}}, 60, {{{0, 2}}, 2}},
        {"short then long", {{0, BEEP_DI1DL1}}, 80, {{{0, 4}, {8, 20}}, 28}},
        {"two long", {{0, BEEP_DL2}}, 80, {{{0, 20}, {24, 20}}, 44}},
        {"255 does not cut a pattern other than 10", {{0, BEEP_DI8}, {3, BEEP_STOP}}, 100, {eight, 44}},
        {"a new beep replaces the one playing", {{0, BEEP_PHONECALL}, {10, BEEP_DI1}}, 200, {{{0, 12}}, 12}},
        {"unknown kinds are ignored", {{0, 11}, {1, 254}}, 40, {{}, -1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(run_beeps(*this, c.steps, c.ticks).text(), c.expect.text());
        EXPECT_EQ(Get_BeepState(), 0);
    }
    // The steps' power requests reached the MCU: the amplifier is off at the end.
    std::string amp;
    auto amplifier_off = [&] {
        amp = cmd("mcu-sent amp-mute");
        return amp.size() > 2 && amp.substr(amp.size() - 2) == "00";
    };
    EXPECT_TRUE(ut::wait_until(amplifier_off, 10s)) << amp;
}

TEST_F(Leds_And_Beeper, PhoneCallRepeatsUntil255EndsItAtItsNextStep)
{
    // 500 on, 100 off, 500 on, 2 s off, again; 255 in the third sounding
    // ends it when that sounding ends.
    Beep_Trace tr = run_beeps(*this, {{0, BEEP_PHONECALL}, {250, BEEP_STOP}}, 400);
    EXPECT_EQ(tr.text(), (Beep_Trace{{{0, 20}, {24, 20}, {124, 20}, {148, 20}, {248, 20}}, 268}.text()));

    // 255 in the pause: the pattern does not sound again.
    tr = run_beeps(*this, {{0, BEEP_PHONECALL}, {50, BEEP_STOP}}, 200);
    EXPECT_EQ(tr.text(), (Beep_Trace{{{0, 20}, {24, 20}}, 124}.text()));
    EXPECT_EQ(Get_BeepState(), 0);
}

// A person at the simulated unit, with the timer thread running: the MCU's
// view of the LEDs and the board's beeper, in unit milliseconds.
std::vector<int> phases_of(const std::string& view, const std::string& colour)
{
    std::istringstream in(view);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(colour + " flashing", 0) != 0) continue;
        std::vector<int> ms;
        std::istringstream w(line.substr(colour.size() + 9));
        std::string word;
        int v;
        while (w >> word >> v) ms.push_back(word == "lit" ? v : -v);
        return ms;
    }
    return {};
}

// Measured on a loaded host: never much early, late by lost ticks.
bool near(int got, int want) { return got >= want - 40 && got <= want * 3 / 2 + 40; }

bool phases_near(const std::vector<int>& got, const std::vector<int>& want)
{
    if (got.size() != want.size()) return false;
    for (size_t i = 0; i < got.size(); i++)
        if ((got[i] > 0) != (want[i] > 0) || !near(std::abs(got[i]), std::abs(want[i]))) return false;
    return true;
}

TEST(LedsAndBeeperClock, APersonSeesTheDoorCallsPatternsAndHearsTheBeeps)
{
    setenv("UNIT_TIME_SCALE", "2", 1);
    ut::Temp_Root root;
    hook_set_quiet(true);
    post_trace_set_quiet(true);
    auto sim = ut::start_sim(root, {}, {{"UNIT_TIME_SCALE", "2"}});
    ASSERT_NE(sim, nullptr);
    ut::Sim_Control ctl{root};
    ASSERT_TRUE(ctl.connect());
    GlobalResourceInit();
    Init_vdp_uart();
    qel_TaskInit_sundry();
    init_mul_timer();

    std::string view;
    auto shows = [&](const std::string& colour, const std::vector<int>& want) {
        return ut::wait_until(
            [&] {
                view = ctl.cmd("mcu-leds");
                int others = 0;
                for (const char* c : {"red", "green", "blue"})
                    if (colour != c && view.find(std::string(c) + " off\n") != std::string::npos) others++;
                if (others != 2) return false;
                if (want.empty()) return view.rfind("shown: " + colour + " lit\n", 0) == 0;
                return phases_near(phases_of(view, colour), want);
            },
            30s);
    };
    // Start-up: green, short irregular.
    EXPECT_TRUE(shows("green", {1000, -250, 250, -250})) << view;
    API_LedControl(LED_REQ_SYSTEM_CLEAR, 0, 0);
    EXPECT_TRUE(shows("green", {})) << view;
    // A door call rings: blue, 750 ms on and off; talking: blue steady.
    API_LedControl(LED_REQ_CALL_RINGING, 0, 0);
    EXPECT_TRUE(shows("blue", {750, -750})) << view;
    API_LedControl(LED_REQ_CALL_TALKING, 0, 0);
    EXPECT_TRUE(shows("blue", {})) << view;

    // Two short beeps, heard with their times.
    API_Beep(BEEP_DI2);
    std::vector<std::pair<std::string, int>> heard;
    ASSERT_TRUE(ut::wait_until(
        [&] {
            heard.clear();
            std::istringstream in(ctl.cmd("beeper"));
            long long ms;
            std::string state, lasted;
            while (in >> ms >> state >> lasted) heard.push_back({state, lasted == "-" ? -1 : std::stoi(lasted)});
            return heard.size() >= 5;
        },
        30s));
    ASSERT_EQ(heard.size(), 5u);  // off at the start, then the pattern
    EXPECT_EQ(heard[1].first, "on");
    // The first sounding starts between two ticks: 25 to 50 ms.
    EXPECT_TRUE(heard[1].second >= 20 && heard[1].second <= 90) << heard[1].second;
    EXPECT_TRUE(near(heard[2].second, 100)) << heard[2].second;
    EXPECT_TRUE(near(heard[3].second, 50)) << heard[3].second;
    EXPECT_EQ(heard[4].first, "off");
    EXPECT_TRUE(ut::wait_until([] { return GetPowerBeepState() == 0; }, 10s));
}

}  // namespace

// A new pattern asked while another sounds: a person hears the new one's
// beeps each on its own, the first after a silence (three short after a
// long one cut: four beeps in all).
TEST(LedsAndBeeperClock, ANewPatternCutsTheSoundingOneWithASilence)
{
    setenv("UNIT_TIME_SCALE", "2", 1);
    ut::Temp_Root root;
    hook_set_quiet(true);
    auto sim = ut::start_sim(root, {}, {{"UNIT_TIME_SCALE", "2"}});
    ASSERT_NE(sim, nullptr);
    ut::Sim_Control ctl{root};
    ASSERT_TRUE(ctl.connect());
    GlobalResourceInit();
    Init_vdp_uart();
    qel_TaskInit_sundry();
    init_mul_timer();
    auto heard = [&] {
        std::vector<std::string> states;
        std::istringstream in(ctl.cmd("beeper"));
        long long ms;
        std::string state, lasted;
        while (in >> ms >> state >> lasted) states.push_back(state);
        return states;
    };
    API_Beep(BEEP_DL1);
    ASSERT_TRUE(ut::wait_until([&] { return heard().size() >= 2; }, 30s));  // off at the start, then on
    API_Beep(BEEP_DI3);
    std::vector<std::string> states;
    ASSERT_TRUE(ut::wait_until(
        [&] {
            states = heard();
            return std::count(states.begin(), states.end(), "on") >= 4 || GetPowerBeepState() == 0;
        },
        30s));
    ASSERT_TRUE(ut::wait_until([] { return GetPowerBeepState() == 0; }, 10s));
    states = heard();
    EXPECT_EQ(std::count(states.begin(), states.end(), "on"), 4) << ctl.cmd("beeper");
    EXPECT_EQ(states.back(), "off");
}
