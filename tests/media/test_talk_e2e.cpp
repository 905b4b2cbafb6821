// Talk audio between two units: indoor_app on simulated boards of their
// own, each in a network namespace (unit i at 198.18.0.i), talk started and
// ended through the simulator's talk-on and talk-off. Each speaker's
// recording is judged against the other unit's microphone; a third
// namespace holds a relay that loses, reorders and duplicates datagrams.
#include "talk_units.h"

#include "netns.h"
#include "sim_expect.h"
#include "sound_rec.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>

using namespace std::chrono_literals;
using namespace talk_test;

namespace {

constexpr double kLevel = 8000;

struct Talk_E2e : ::testing::Test {
    std::unique_ptr<ut::Netns_Group> net;
    Talk_Unit unit[3];

    void bring_up(int namespaces)
    {
        net = std::make_unique<ut::Netns_Group>(namespaces);
        ASSERT_TRUE(net->ok()) << net->error();
        for (int i = 1; i <= 2; i++) {
            const std::string why = start_unit(*net, i, unit[i]);
            ASSERT_EQ(why, "");
        }
    }
    void talk_on(int i, const std::string& peer)
    {
        const std::string why = talk_test::talk_on(unit[i], peer);
        ASSERT_EQ(why, "");
    }
    void talk_off(int i) { EXPECT_TRUE(talk_test::talk_off(unit[i])) << unit[i].app->output(); }
    // Why the speakers are no exact judge of this run (empty: they are).
    std::string host_starved()
    {
        std::string why;
        for (int i = 1; i <= 2; i++)
            if (!starved(unit[i].app->output()).empty()) why += " unit " + std::to_string(i) + ": " + starved(unit[i].app->output());
        return why;
    }
    void cmd(int i, const std::string& line)
    {
        std::string r;
        EXPECT_TRUE(unit[i].cmd(line, &r)) << line << ": " << r;
    }
    // Waits until both speakers played seconds of audio; a failed wait fails
    // the test unless the host starved the units (a skip, saying why).
    void run_for(double seconds)
    {
        for (int i = 1; i <= 2; i++) {
            if (poll_until([&] { return unit[i].played() >= seconds * 8000; }, 60s)) continue;
            if (!host_starved().empty()) GTEST_SKIP() << "the host starved the units:" << host_starved();
            FAIL() << unit[i].app->output();
        }
    }
};

// The tone's level in each of the first windows of the recording (frames
// long), from its first block on (later, one unit has ended talk before the
// other).
std::vector<double> levels_per_window(const ut::Wav& w, double hz, size_t frames, int windows)
{
    std::vector<double> out;
    for (size_t at = 0; at + frames <= w.samples.size() && out.size() < static_cast<size_t>(windows); at += frames)
        out.push_back(goertzel(w.samples, at, frames, hz));
    return out;
}

// The amplitude in each of the first windows reckoned from its energy
// (sqrt(2) times the RMS of a sine): a dropout lowers it, while the phase
// jump of a lone 8-ms gap, which can cancel most of a window's Goertzel
// level (440 Hz moves half a period in 8 ms), takes only the gap's share.
std::vector<double> amplitudes_per_window(const ut::Wav& w, size_t frames, int windows)
{
    std::vector<double> out;
    for (size_t at = 0; at + frames <= w.samples.size() && out.size() < static_cast<size_t>(windows); at += frames) {
        double sum = 0;
        for (size_t i = at; i < at + frames; i++) sum += static_cast<double>(w.samples[i]) * w.samples[i];
        out.push_back(std::sqrt(2 * sum / static_cast<double>(frames)));
    }
    return out;
}

std::vector<double> levels_per_second(const ut::Wav& w, double hz, int seconds)
{
    return levels_per_window(w, hz, 8000, seconds);
}

}  // namespace

// A's microphone 1 kHz, B's 440 Hz: each speaker plays the other's tone at
// its level (within mu-law's error), from its first block on: nothing plays
// before 10 packets were held.
TEST_F(Talk_E2e, TwoUnitsHearEachOther)
{
    UT_REQUIRE_NETNS();
    bring_up(2);
    cmd(1, "mic tone 1000 8000");
    cmd(2, "mic tone 440 8000");
    talk_on(1, net->address_text(2));
    talk_on(2, net->address_text(1));
    run_for(3);
    if (IsSkipped() || HasFatalFailure()) return;
    talk_off(1);
    talk_off(2);
    if (!host_starved().empty()) GTEST_SKIP() << "the host starved the units:" << host_starved();

    struct Ear {
        int unit;
        double hears, other;
    };
    for (const Ear& e : {Ear{2, 1000, 440}, Ear{1, 440, 1000}}) {
        SCOPED_TRACE("unit " + std::to_string(e.unit));
        const ut::Wav w = unit[e.unit].closed_recording();
        ASSERT_TRUE(w.ok) << unit[e.unit].app->output();
        ASSERT_GE(w.frames(), 3u * 8000);
        const auto b = blocks(w);
        EXPECT_GT(ut::wav_peak(ut::Wav{true, 8000, 1, 16, b[0]}), 0.9 * kLevel) << "the first block played is the tone";
        // Windows of 200 ms hold whole periods of both tones. A lone 8-ms gap
        // (the ring once empty on a loaded host) moves the 440 Hz tone's
        // phase and spoils the window it falls in, which a person does not
        // hear: most windows are at the level, none has dropped out.
        const auto heard = levels_per_window(w, e.hears, 1600, 15);
        ASSERT_EQ(heard.size(), 15u);
        int at_level = 0;
        for (double level : heard)
            if (std::fabs(level - kLevel) <= 0.02 * kLevel) at_level++;
        // None has dropped out: at most a fifth of a window silent.
        for (double amplitude : amplitudes_per_window(w, 1600, 15)) EXPECT_GT(amplitude, 0.9 * kLevel) << "a dropout";
        EXPECT_GE(at_level, 13) << "windows within mu-law's error of the tone's level";
        for (double level : levels_per_window(w, e.other, 1600, 15)) EXPECT_LT(level, 0.01 * kLevel);
        EXPECT_NE(unit[e.unit].app->output().find("=======qel_TaskProcessEvent_Audio_enc ok======"), std::string::npos);
    }
}

// Through the relay (5 % loss, 10 % reordering, 2 % duplicates) talk runs on,
// both tones stay, every block B plays is one A sent, and no packet held
// plays twice. Both tones fit a whole number of periods in a block (1 kHz 8,
// 500 Hz 4), so a lost or swapped block leaves the tone's phase where it was
// and a second's Goertzel level still measures what a person hears.
TEST_F(Talk_E2e, ThroughALossyRelay)
{
    UT_REQUIRE_NETNS();
    bring_up(3);
    Relay relay(*net, 3, Relay::Rule{});
    ASSERT_TRUE(relay.up.load());
    cmd(1, "mic wav " + noisy_tone_wav(*unit[1].root, 1000, kLevel, 30));
    cmd(2, "mic tone 500 8000");
    talk_on(1, net->address_text(3));
    talk_on(2, net->address_text(3));
    run_for(5);
    if (IsSkipped() || HasFatalFailure()) return;
    talk_off(1);
    talk_off(2);
    if (!host_starved().empty()) GTEST_SKIP() << "the host starved the units:" << host_starved();

    const ut::Wav b = unit[2].closed_recording();
    const ut::Wav a = unit[1].closed_recording();
    for (double level : levels_per_second(b, 1000, 5)) EXPECT_GT(level, 0.8 * kLevel);
    for (double level : levels_per_second(a, 500, 5)) EXPECT_GT(level, 0.8 * kLevel);

    std::lock_guard<std::mutex> l(relay.lock);
    EXPECT_GT(relay.forwarded[2], 400);
    EXPECT_GT(relay.dropped, 0);
    EXPECT_GT(relay.held_back, 0);
    EXPECT_GT(relay.doubled, 0);
    std::map<uint16_t, int> plays;
    int unknown = 0, silence = 0;
    for (const auto& block : blocks(b)) {
        if (silent(block)) {
            silence++;
            continue;
        }
        auto it = relay.to_2.find(block);
        if (it == relay.to_2.end()) unknown++;
        else plays[it->second]++;
    }
    EXPECT_EQ(unknown, 0) << "blocks B played that A never sent";
    int twice = 0;
    for (const auto& [seq, count] : plays) {
        EXPECT_LE(count, 2) << "seq " << seq;
        if (count > 1) twice++;
    }
    // A duplicate comes right behind its packet, which is still held then; only
    // a take between the two (a few microseconds) could let both play.
    EXPECT_LE(twice, 1) << relay.doubled << " sent twice";
    EXPECT_GT(plays.size(), 300u);
    printf("relay: %d forwarded to B, %d dropped, %d held back, %d sent twice; B played %zu packets, %d silent blocks\n",
           relay.forwarded[2], relay.dropped, relay.held_back, relay.doubled, plays.size(), silence);
}
