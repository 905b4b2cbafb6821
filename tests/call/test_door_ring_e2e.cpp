// A door call rings aloud: indoor_app on the simulated board, door station 1
// calls over the bus, and the speaker's recordings show the ring scene's
// tunes, each whole and 2 s after the last, up to the rounded time limit,
// at the ring level of parameter 23. Unit time runs 10 times faster (the
// simulated card plays 80,000 frames a second of host time then; faster, a
// loaded host lets the player fall behind the card).
#include "base/store/io_param.h"
#include "base/store/io_server.h"
#include "ring_tunes.h"
#include "sim_expect.h"
#include "tests/base/io_files.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

const std::string kFour = ut::pcm_noise(32000, 1, 23);  // 4 s at 8 kHz
const std::string kOne = ut::pcm_noise(8000, 1, 29);    // tune 1: 1 s, the factory choice

struct Door_Ring : ::testing::Test {
    ut::Temp_Root root;
    std::map<std::string, std::string> env = {{"UNIT_ROOT", root.dir()}, {"UNIT_TIME_SCALE", "10"}};
    std::unique_ptr<ut::Child> sim;
    ut::Sim_Control ctl{root};
    std::unique_ptr<ut::Child> unit;

    // Tune 4 (4 s) for door station 1, the time limit and the day volume.
    void start(uint32_t limit_s, uint32_t volume)
    {
        std::string table = io_test::default_text();
        for (auto [index, value] : {std::pair<int, uint32_t>{ID_156_DS1_TUNE_SELECT, 4},
                                    {ID_154_CALL_TUNE_TIME_LIMIT, limit_s}, {ID_23_DAY_CALL_VOLUME, volume}})
            table = io_test::with_value(table, index, io_param_number_text(index, value));
        root.write(IO_DATA_DEFAULT_FILE, table);
        ut::install_ring_tunes(root, {{1, "/mnt/nand1-2/rings/one.wav", "One", ut::wav_file(8000, 1, kOne)},
                                      {4, "/mnt/nand1-2/rings/four.wav", "Four", ut::wav_file(8000, 1, kFour)}});
        // No camera: at 10 times unit time it makes 200 pictures a second of
        // host time in the real-time class below, work the ring has no part in
        // (the call's view then finds no capture device).
        sim = ut::start_sim(root, {"--without", "camera"}, env);
        ASSERT_NE(sim, nullptr);
        // The card's pace and start stamps are the simulated board's: a
        // loaded host must not hold them up (the unit's ring thread is in the
        // real-time class too).
        ut::realtime(sim->pid());
        ASSERT_TRUE(ctl.connect());
        unit = std::make_unique<ut::Child>(std::vector<std::string>{ut::build_path("base/indoor_app")}, env);
        ASSERT_GE(sim->wait_line("unit -> bus stack start", 20s), 0);
        ASSERT_GE(unit->wait_line("camera list loaded", 20s), 0) << "the control task takes messages";
        ASSERT_GE(unit->wait_line("clock: ", 20s), 0);
    }
    std::string cmd(const std::string& line) { return ut::sim_ok(ctl, line); }
    std::vector<ut::Recording> recordings() { return ut::sound_recordings(ctl); }
    bool unit_says(const std::string& text, size_t from) { return unit->wait_line(text, 60s, from) >= 0; }
    bool amp_off()
    {
        return ut::wait_until(
            [&] {
                const std::string amp = cmd("mcu-sent amp-mute");
                return amp.size() > 3 && amp.compare(amp.size() - 3, 3, "00\n") == 0;
            },
            20s);
    }
    int64_t sim_now() { return atoll(cmd("now").c_str()); }

    // Door station 1 calls; the ring ends by itself after that many tunes,
    // each the whole tune (the last perhaps cut) 2 s after the one before,
    // at the mixer level given. (A limit that rounds up past the call's own
    // 40 s ring limit is played by ring control's test, base/test_ring.cpp.)
    void ring_to_the_limit(size_t tunes, long level, bool last_whole)
    {
        const size_t from = unit->line_count();
        cmd("bus-call door1");
        ASSERT_TRUE(unit_says("[post] API_add_Inform_to_VideoMenu_queue 28", from));
        ASSERT_TRUE(unit_says("[post] API_add_Inform_to_VideoMenu_queue 21", from)) << "the ring ends";
        EXPECT_TRUE(amp_off()) << "ring power off";
        std::vector<ut::Recording> recs;
        ASSERT_TRUE(ut::wait_until(
            [&] {
                recs = recordings();
                for (const ut::Recording& r : recs)
                    if (!r.closed) return false;
                return recs.size() >= tunes;
            },
            20s));
        ASSERT_EQ(recs.size(), tunes);
        for (size_t i = 0; i < recs.size(); i++) {
            SCOPED_TRACE("tune " + std::to_string(i + 1));
            const std::string played = ut::wav_data_bytes(root.host(recs[i].file));
            if (i + 1 < recs.size() || last_whole) EXPECT_TRUE(played == kFour) << "not the tune's samples";
            else EXPECT_TRUE(!played.empty() && kFour.compare(0, played.size(), played) == 0);
            if (i == 0) continue;
            // From the end of the one before to the start of this one: the 2 s
            // gap. The 25 ms ticks move it a little; the card starts a loaded
            // host's tens of ms after the play (ten times as long in unit time
            // here), and a lag that differs from one tune to the next moves the
            // gap by as much, so only a gap that is plainly no gap fails.
            const long long end = ut::rec_field(recs[i - 1], "started") + ut::rec_field(recs[i - 1], "frames") / 8;
            const long long gap = ut::rec_field(recs[i], "started") - end;
            EXPECT_GE(gap, 1000);
            EXPECT_LE(gap, 3500);
        }
        EXPECT_NE(cmd("sound").find("card 0 PCM playback volume " + std::to_string(level) + " "), std::string::npos)
            << "the ring level of parameter 23";
    }
};

}  // namespace

// 35 s: the limit falls in a gap, so the ring stops after the sixth tune, at
// 34 s, with inform 21 and ring power off.
TEST_F(Door_Ring, Limit35RingsSixWholeTunesTwoSecondsApart)
{
    ASSERT_NO_FATAL_FAILURE(start(35, 5));
    ring_to_the_limit(6, 127, true);
}

TEST_F(Door_Ring, AnsweringDuringTheThirdTuneCutsItAndEndsTheRing)
{
    ASSERT_NO_FATAL_FAILURE(start(35, 5));
    size_t from = unit->line_count();
    cmd("bus-call door1");
    std::vector<ut::Recording> recs;
    ASSERT_TRUE(ut::wait_until([&] { return (recs = recordings()).size() == 3; }, 60s));
    from = unit->line_count();
    cmd("call-answer");
    ASSERT_TRUE(unit_says("[post] API_add_Inform_to_VideoMenu_queue 30", from));
    ASSERT_TRUE(unit_says("[post] API_add_Inform_to_VideoMenu_queue 21", from));
    ASSERT_TRUE(ut::wait_until([&] { return (recs = recordings()).size() == 3 && recs[2].closed; }, 20s));
    const std::string third = ut::wav_data_bytes(root.host(recs[2].file));
    EXPECT_LT(third.size(), kFour.size()) << "the third tune was cut";
    EXPECT_TRUE(kFour.compare(0, third.size(), third) == 0);
    // Longer than a gap and a tune later, nothing more rang.
    const int64_t t = sim_now();
    ASSERT_TRUE(ut::wait_until([&] { return sim_now() > t + 7000; }, 20s));
    EXPECT_EQ(recordings().size(), 3u);
}
