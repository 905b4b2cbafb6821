// Ring control on the simulated board: the sundry task, its timers and the
// parameter server run in this process, the simulator plays the sound card
// and the MCU. A ring is judged by what the speaker played (the card's
// recordings), its level (the card's mixer), inform 21 and the amplifier.
#include "base/hw/ring.h"

#include "base/hw/led.h"
#include "base/hw/sundry.h"
#include "base/mcu/hal_input.h"
#include "base/mcu/mcu_uart.h"
#include "base/runtime/os_timer.h"
#include "base/store/io_param.h"
#include "platform/board_dev.h"
#include "platform/plat_time.h"
#include "ring_tunes.h"
#include "sim_expect.h"
#include "stdout_capture.h"
#include "tests/base/io_server_harness.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

using namespace std::chrono_literals;

namespace {

constexpr const char* kTune1 = "/mnt/nand1-2/rings/one.wav";
constexpr const char* kTune3 = "/mnt/nand1-2/rings/three.wav";
constexpr const char* kTune4 = "/mnt/nand1-2/rings/four.wav";
const std::string kOne = ut::pcm_noise(4000, 1, 11);    // 0.5 s at 8 kHz
const std::string kThree = ut::pcm_noise(3200, 1, 13);  // 0.4 s
const std::string kFour = ut::pcm_noise(6000, 1, 17);   // 0.75 s

bool seen_from(size_t from, const std::string& call)
{
    std::lock_guard<std::mutex> g(io_test::Hooks::lock);
    for (size_t i = from; i < io_test::Hooks::calls.size(); i++)
        if (io_test::Hooks::calls[i] == call) return true;
    return false;
}

size_t calls_now()
{
    std::lock_guard<std::mutex> g(io_test::Hooks::lock);
    return io_test::Hooks::calls.size();
}

struct Ring : ::testing::Test {
    explicit Ring(const char* scale = "5") : scale_(scale) { setenv("UNIT_TIME_SCALE", scale, 1); }
    const char* scale_;
    ut::Temp_Root root;
    std::unique_ptr<ut::Child> sim;
    ut::Sim_Control ctl{root};
    std::unique_ptr<ut::Stdout_Capture> out = std::make_unique<ut::Stdout_Capture>();

    // Parameters as index, value; the tunes 1, 3 and 4.
    void start(const std::vector<std::pair<int, uint32_t>>& params)
    {
        std::string table = io_test::default_text();
        for (auto [index, value] : params)
            table = io_test::with_value(table, index, io_param_number_text(index, value));
        root.write(IO_DATA_DEFAULT_FILE, table);
        ut::install_ring_tunes(root, {{1, kTune1, "One", ut::wav_file(8000, 1, kOne)},
                                      {3, kTune3, "Three", ut::wav_file(8000, 1, kThree)},
                                      {4, kTune4, "Four", ut::wav_file(8000, 1, kFour)}});
        sim = ut::start_sim(root, {}, {{"UNIT_TIME_SCALE", scale_}});
        ASSERT_NE(sim, nullptr);
        ut::realtime(sim->pid());  // the card's pace is the board's, not the loaded host's
        ASSERT_TRUE(ctl.connect());
        io_test::start_server();
        GlobalResourceInit();
        ASSERT_GE(hal_fd, 0);
        init_mul_timer();
        Init_vdp_uart();
        qel_TaskInit_sundry();
    }
    void TearDown() override { close_vdp_uart(); }

    std::string cmd(const std::string& line) { return ut::sim_ok(ctl, line); }
    std::vector<ut::Recording> recordings() { return ut::sound_recordings(ctl); }
    // The ring ended: inform 21 and the amplifier off (the MCU's last amp frame).
    bool ended(size_t from)
    {
        return ut::wait_until(
            [&] {
                const std::string amp = cmd("mcu-sent amp-mute");
                return seen_from(from, "API_add_Inform_to_VideoMenu_queue 21") && amp.size() > 3 &&
                       amp.compare(amp.size() - 3, 3, "00\n") == 0 && RingGetState() == 0;
            },
            30s);
    }
    std::string level() { return cmd("sound"); }
    bool level_is(long raw) { return level().find("card 0 PCM playback volume " + std::to_string(raw) + " ") != std::string::npos; }
    // Every recording closed: the samples of each. The simulator closes a
    // recording once it has read the card's close, which may come after the
    // ring's end is seen.
    std::vector<std::string> played()
    {
        std::vector<std::string> v;
        std::vector<ut::Recording> recs;
        ut::wait_until(
            [&] {
                recs = recordings();
                for (const ut::Recording& r : recs)
                    if (!r.closed) return false;
                return true;
            },
            10s);
        for (const ut::Recording& r : recs) {
            EXPECT_TRUE(r.closed) << r.line;
            v.push_back(ut::wav_data_bytes(root.host(r.file)));
        }
        return v;
    }
};

// Long limits pass faster here; only the number of tunes is judged.
struct Ring_Fast : Ring {
    Ring_Fast() : Ring("50") {}
};

// Short tunes under a long limit: each 4 s tune must still start on a loaded
// host well inside the player's start slack, so time runs slower than above.
struct Ring_Brisk : Ring {
    Ring_Brisk() : Ring("10") {}
};

}  // namespace

TEST(Ring_Rounding, PlayingTimeEndsWithAWholeTune)
{
    struct Row {
        uint32_t limit, tune, gap, play;
    };
    const Row rows[] = {
        {35000, 4000, 2000, 34000},    // the limit falls in a gap: stop after the previous tune (6 tunes)
        {37000, 4000, 2000, 40000},    // in a tune: it finishes (7 tunes)
        {255000, 20000, 2000, 262000}, // the longest: more than a byte of seconds
        {35000, 4500, 2000, 37000},    // in a tune
        {12000, 2000, 2000, 10000},    // exactly at a gap's end: stop there
        {10000, 2000, 2000, 10000},    // exactly at a tune's end
        {3000, 5000, 2000, 5000},      // a tune longer than the limit plays once to its end
        {4000, 4000, 2000, 4000},      // as long as the limit: once
    };
    for (const Row& r : rows)
        EXPECT_EQ(Ring_RoundedPlayTime(r.limit, r.tune, r.gap), r.play) << r.limit << " " << r.tune << " " << r.gap;
}

TEST_F(Ring, TheDoorbellPlaysOnceWhateverTheLimitsSay)
{
    ASSERT_NO_FATAL_FAILURE(start({{ID_153_CALL_TUNE_COUNT_LIMIT, 5}, {ID_154_CALL_TUNE_TIME_LIMIT, 3},
                                   {ID_155_CALL_TUNE_CONTROL_PRIORITY, 1}, {ID_160_DOORBELL_TUNE_SELECT, 4}}));
    const size_t from = calls_now();
    API_RingPlay(RING_SCENE_DOORBELL);
    ASSERT_TRUE(ended(from));
    std::vector<std::string> v = played();
    ASSERT_EQ(v.size(), 1u);
    EXPECT_TRUE(v[0] == kFour) << "tune 4, whole";
}

TEST_F(Ring, ASceneOutsideTheTablePlaysTune1OnceAtTheRingLevel)
{
    ASSERT_NO_FATAL_FAILURE(start({{ID_23_DAY_CALL_VOLUME, 6}}));
    for (uint8_t scene : {0, 8, 17}) {
        const size_t before = recordings().size();
        const size_t from = calls_now();
        API_RingPlay(scene);
        ASSERT_TRUE(ended(from)) << int(scene);
        std::vector<std::string> v = played();
        ASSERT_EQ(v.size(), before + 1) << int(scene);
        EXPECT_TRUE(v.back() == kOne) << int(scene);
        EXPECT_TRUE(level_is(153)) << level();  // 6 tenths of 0..255
    }
}

TEST_F(Ring, PreviewsPlayOneTuneOnce)
{
    ASSERT_NO_FATAL_FAILURE(start({{ID_23_DAY_CALL_VOLUME, 7}}));
    // A tune at the ring volume.
    size_t from = calls_now();
    API_RingTuneSelect(3);
    ASSERT_TRUE(ended(from));
    EXPECT_TRUE(level_is(178)) << level();
    // Tune 1 at the volume asked for.
    from = calls_now();
    API_RingVolSelect(4);
    ASSERT_TRUE(ended(from));
    EXPECT_TRUE(level_is(102)) << level();
    std::vector<std::string> v = played();
    ASSERT_EQ(v.size(), 2u);
    EXPECT_TRUE(v[0] == kThree);
    EXPECT_TRUE(v[1] == kOne);
}

TEST_F(Ring, AVolumeChosenDuringARingLeavesItsLoudness)
{
    ASSERT_NO_FATAL_FAILURE(start({{ID_23_DAY_CALL_VOLUME, 5}, {ID_154_CALL_TUNE_TIME_LIMIT, 5},
                                   {ID_156_DS1_TUNE_SELECT, 1}}));
    const size_t from = calls_now();
    API_RingPlay(RING_SCENE_DOOR_1);
    ASSERT_TRUE(ut::wait_until([&] { return !recordings().empty(); }, 20s));
    EXPECT_TRUE(level_is(127)) << level();
    API_RingVolSelect(9);
    ASSERT_TRUE(ended(from));
    EXPECT_TRUE(level_is(127)) << "the ring kept its level: " << level();
    // 0.5 s tunes 2 s apart within 5 s: the limit falls in the second gap,
    // so two tunes ring over 3 s.
    std::vector<std::string> v = played();
    ASSERT_EQ(v.size(), 2u);
    for (const std::string& s : v) EXPECT_TRUE(s == kOne) << s.size() << " bytes of " << kOne.size();
}

TEST_F(Ring, ATuneTheListDoesNotHoldRingsForTheTimeLimit)
{
    ASSERT_NO_FATAL_FAILURE(start({{ID_154_CALL_TUNE_TIME_LIMIT, 4}, {ID_156_DS1_TUNE_SELECT, 77}}));
    const size_t from = calls_now();
    const int64_t t0 = plat_mono_ms();
    API_RingPlay(RING_SCENE_DOOR_1);
    // The business log's item, said as dropped: no log task runs here.
    ASSERT_TRUE(ut::wait_until([&] { return out->text().find(" S_RING open_file_wrong\n") != std::string::npos; }, 20s));
    ASSERT_TRUE(ended(from));
    // No length: the time limit is the tune's, so the ring ends at the
    // limit, not at once and not never.
    EXPECT_GE(plat_mono_ms() - t0, 4000);
    EXPECT_TRUE(recordings().empty());
    EXPECT_NE(out->text().find("ring: tune 77 has no length in the play list (-5): 4000 ms a tune"), std::string::npos);
}

// 37 s falls in a tune: it finishes, so seven 4 s tunes ring over 40 s.
TEST_F(Ring_Brisk, ALimitInATuneLetsItFinish)
{
    const std::string four_s = ut::pcm_noise(32000, 1, 31);
    ASSERT_NO_FATAL_FAILURE(start({{ID_154_CALL_TUNE_TIME_LIMIT, 37}, {ID_156_DS1_TUNE_SELECT, 8}}));
    root.write("/mnt/nand1-2/rings/eight.wav", ut::wav_file(8000, 1, four_s));
    root.write("/mnt/nand1-2/rings/default.txt", "< 8 \"/mnt/nand1-2/rings/eight.wav\" \"Eight\" 0 >");
    const size_t from = calls_now();
    const int64_t t0 = plat_mono_ms();
    API_RingPlay(RING_SCENE_DOOR_1);
    ASSERT_TRUE(ended(from));
    EXPECT_GE(plat_mono_ms() - t0, 40000);
    EXPECT_EQ(recordings().size(), 7u);
}

TEST_F(Ring_Fast, TheLongestRoundedLimitRingsPastAByteOfSeconds)
{
    // A 20 s tune, limit 255 s: 12 tunes over 262 s.
    const std::string twenty = ut::pcm_noise(160000, 1, 19);
    root.write("/mnt/nand1-2/rings/twenty.wav", ut::wav_file(8000, 1, twenty));
    ASSERT_NO_FATAL_FAILURE(start({{ID_154_CALL_TUNE_TIME_LIMIT, 255}, {ID_156_DS1_TUNE_SELECT, 20}}));
    root.write("/mnt/nand1-2/rings/default.txt", "< 20 \"/mnt/nand1-2/rings/twenty.wav\" \"Twenty\" 0 >");
    const size_t from = calls_now();
    const int64_t t0 = plat_mono_ms();
    API_RingPlay(RING_SCENE_DOOR_1);
    ASSERT_TRUE(ut::wait_until([&] { return seen_from(from, "API_add_Inform_to_VideoMenu_queue 21"); }, 60s));
    EXPECT_GE(plat_mono_ms() - t0, 262000);
    EXPECT_EQ(recordings().size(), 12u);
}
