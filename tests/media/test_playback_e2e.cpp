// Playing a clip back: indoor_app on the simulated board plays a clip of its
// SD card (the unit's own recorder's, the camera band's numbers in its
// pictures, a 1 kHz tone as its sound) through the host's playback input.
// Judged as a person sees and hears it: the band's numbers on the screen and
// when they show, the speaker's recording, the screen's progress informs,
// and the black screen at the end.
#include "playback_clip.h"
#include "playback_watch.h"
#include "sim_expect.h"
#include "sound_rec.h"
#include "tests/base/io_files.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using playback_watch::Screen_Watch;

constexpr int kScale = 1;  // a picture stands 50 ms of host time: the watcher sees each one on a loaded host
constexpr uint32_t kFirst = 1000;  // the clip's first frame number
constexpr int kFrames = 200;

struct Playback : ::testing::Test {
    ut::Temp_Root root;
    std::map<std::string, std::string> env = {{"UNIT_ROOT", root.dir()}, {"UNIT_TIME_SCALE", std::to_string(kScale)}};
    std::unique_ptr<ut::Child> sim;
    ut::Sim_Control ctl{root};
    std::unique_ptr<ut::Child> unit;

    void SetUp() override
    {
        const auto frames = playback_clip::band_frames(root.dir() + "/sim", kFirst, kFrames);
        ASSERT_EQ(frames.size(), static_cast<size_t>(kFrames));
        ASSERT_TRUE(playback_clip::record("tone.avi", frames));
    }
    void start(bool frame_buffer = true)
    {
        io_test::install_default(root);
        if (!frame_buffer) env["UNIT_FB"] = "0";
        sim = ut::start_sim(root, {}, env);
        ASSERT_NE(sim, nullptr);
        ASSERT_TRUE(ctl.connect());
        unit = std::make_unique<ut::Child>(std::vector<std::string>{ut::build_path("base/indoor_app")}, env);
        ASSERT_GE(unit->wait_line("camera list loaded", 20s), 0) << "the control task takes messages";
        ASSERT_GE(unit->wait_line("clock: ", 20s), 0);
    }
    // A playback command: the unit's answer (the memo's result).
    int play(const std::string& command, size_t* from_out = nullptr)
    {
        const size_t from = unit->line_count();
        if (from_out != nullptr) *from_out = from;
        ut::sim_ok(ctl, command);
        const int at = unit->wait_line("page input: " + command + ": ", 30s, from);
        if (at < 0) return -99;
        const std::string line = unit->lines()[static_cast<size_t>(at)];
        return atoi(line.substr(line.rfind(':') + 1).c_str());
    }
    // The player ended (both its sides cleaned up) after line from.
    bool ended(size_t from) { return unit->wait_line("<PlaybackStartCleanup>", 60s, from) >= 0; }
    std::vector<std::string> progress(size_t from)
    {
        std::vector<std::string> r;
        const auto lines = unit->lines();
        for (size_t i = from; i < lines.size(); i++)
            if (lines[i].find("API_add_Inform_with_data_to_VideoMenu_queue 9 ") != std::string::npos) r.push_back(lines[i]);
        return r;
    }
    // The speaker's n-th recording once closed.
    ut::Wav recording(size_t n)
    {
        std::vector<ut::Recording> recs;
        if (!ut::wait_until([&] { return (recs = ut::sound_recordings(ctl)).size() > n && recs[n].closed; }, 30s))
            return {};
        return ut::read_wav(root.host(recs[n].file));
    }
    bool black() { return ut::Screen::shared_file(root).all(0, 0, 640, 480, 0); }
};

// Seconds of the 1 kHz tone in a recording: 8-ms blocks loud enough and at
// the tone's frequency.
double tone_seconds(const ut::Wav& w)
{
    int blocks = 0;
    for (size_t at = 0; at + 64 <= w.samples.size(); at += 64) {
        const std::vector<int16_t> block(w.samples.begin() + static_cast<long>(at), w.samples.begin() + static_cast<long>(at + 64));
        int peak = 0;
        for (int16_t s : block) peak = std::max(peak, std::abs(static_cast<int>(s)));
        const double hz = ut::tone_hz(block, 8000);
        blocks += peak > playback_clip::kToneAmplitude / 2 && hz > 900 && hz < 1100;
    }
    return blocks * 0.008;
}

// Numbers in order, each once; the count of numbers never seen.
int expect_in_order(const std::vector<Screen_Watch::Shown>& shown)
{
    int skipped = 0;
    for (size_t i = 1; i < shown.size(); i++) {
        EXPECT_GT(shown[i].number, shown[i - 1].number) << "picture " << i << " out of order";
        skipped += static_cast<int>(std::max<int64_t>(shown[i].number - shown[i - 1].number - 1, 0));
    }
    return skipped;
}

double unit_seconds(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double>(b - a).count() * kScale;
}

}  // namespace

TEST_F(Playback, AClipPlaysItsFramesInOrderAtItsPaceWithItsSound)
{
    ASSERT_NO_FATAL_FAILURE(start());
    Screen_Watch watch(root);
    size_t from = 0;
    const auto begun = Clock::now();
    ASSERT_EQ(play("playback tone.avi", &from), 0);
    ASSERT_TRUE(ended(from)) << unit->output();
    const auto end = Clock::now();
    watch.stop();
    EXPECT_GE(unit_seconds(begun, end), 9.5) << "the clip's 10 s";

    const auto shown = watch.shown();
    ASSERT_GT(shown.size(), 100u);
    EXPECT_LE(shown.front().number, kFirst + 2);
    EXPECT_GE(shown.back().number, kFirst + kFrames - 3);
    // A loaded host may show a picture too briefly for the watcher to see.
    EXPECT_LE(expect_in_order(shown), kFrames / 4);
    EXPECT_EQ(watch.lcd_format(), 1u) << "the LCD's playback format";
    // The pictures' pace is the clip's: 20 a second (25 would be 7.6 s here).
    const auto at = [&](int64_t n) {
        for (const auto& s : shown)
            if (s.number >= n) return s;
        return shown.back();
    };
    const auto a = at(kFirst + 10), b = at(kFirst + 190);
    EXPECT_NEAR(unit_seconds(a.at, b.at) / static_cast<double>(b.number - a.number), 0.05, 0.004);

    // The progress every 20 frames: counts 1..10 with the length, 10 s.
    const auto informs = progress(from);
    ASSERT_EQ(informs.size(), 10u);
    for (size_t i = 0; i < informs.size(); i++) {
        char want[64];
        snprintf(want, sizeof want, "len=8 data=%02X 00 00 00 0A 00 00 00", static_cast<int>(i + 1));
        EXPECT_NE(informs[i].find(want), std::string::npos) << informs[i];
    }
    // The sound: the clip's 8 kHz mono tone, all of it, at the speaker's top level.
    const ut::Wav w = recording(0);
    ASSERT_TRUE(w.ok);
    EXPECT_EQ(w.rate, 8000u);
    EXPECT_EQ(w.channels, 1u);
    EXPECT_GE(tone_seconds(w), 9.5);
    EXPECT_NE(ut::sim_ok(ctl, "sound").find("card 0 PCM playback volume 255 (range 0..255)"), std::string::npos) << ut::sim_ok(ctl, "sound");
    // The end: the screen black; the player idle, so the clip plays again.
    EXPECT_TRUE(ut::wait_until([&] { return black(); }, 10s));
    ASSERT_EQ(play("playback tone.avi", &from), 0);
    EXPECT_EQ(play("playback-stop"), 0);
    EXPECT_TRUE(ended(from));
}

TEST_F(Playback, APauseHoldsThePictureAndContinueGoesOnAtTheNextFrame)
{
    ASSERT_NO_FATAL_FAILURE(start());
    Screen_Watch watch(root);
    size_t from = 0;
    ASSERT_EQ(play("playback tone.avi", &from), 0);
    ASSERT_TRUE(ut::wait_until([&] { return watch.last() >= kFirst + 60; }, 30s));
    EXPECT_EQ(play("playback-pause"), 1);
    // Two seconds paused: one picture stands (the one drawn as the pause came may still show).
    const auto paused = Clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(2000 / kScale));
    const int64_t held = watch.last();
    const auto during = watch.shown();
    EXPECT_LE(during.back().at - paused, 200ms) << "the picture went on in the pause";
    EXPECT_EQ(play("playback-continue"), 1);
    ASSERT_TRUE(ut::wait_until([&] { return watch.last() != held; }, 10s));
    const auto after = watch.shown();
    for (size_t i = 0; i < after.size(); i++)
        if (after[i].number == held && i + 1 < after.size()) {
            EXPECT_EQ(after[i + 1].number, held + 1) << "the next frame after the pause";
            break;
        }
    ASSERT_TRUE(ended(from));
    watch.stop();
    EXPECT_LE(expect_in_order(watch.shown()), kFrames / 4);
    EXPECT_GE(watch.shown().back().number, kFirst + kFrames - 3);
    const ut::Wav w = recording(0);
    ASSERT_TRUE(w.ok);
    EXPECT_GE(tone_seconds(w), 9.5) << "the sound resumed where it paused, none of it lost";
}

// Starts that are refused show "-" and leave the player idle; a stop while
// starting waits for the start, a second stop does nothing, and a clip
// without its index flag shows nothing and ends by itself.
TEST_F(Playback, RefusedStartsStopsAndAClipWithoutItsIndexFlag)
{
    std::string clip = root.read("/mnt/sdcard/video/tone.avi");
    std::string not_riff = clip, not_avi = clip, big_hdrl = clip, no_index = clip;
    not_riff.replace(0, 4, "RIFX");
    not_avi.replace(8, 4, "AVIX");
    big_hdrl.replace(16, 4, std::string("\x01\x00\x02\x00", 4));  // the header list's size: 131,073
    no_index[44] = 0x00;  // the main header's flags lose 0x10
    root.write("/mnt/sdcard/video/riff.avi", not_riff);
    root.write("/mnt/sdcard/video/wave.avi", not_avi);
    root.write("/mnt/sdcard/video/hdrl.avi", big_hdrl);
    root.write("/mnt/sdcard/video/noindex.avi", no_index);
    ASSERT_NO_FATAL_FAILURE(start());

    for (const char* name : {"missing.avi", "riff.avi", "wave.avi", "hdrl.avi", "../video/tone.avi"}) {
        size_t from = 0;
        EXPECT_EQ(play(std::string("playback ") + name, &from), -1) << name;
        EXPECT_GE(unit->wait_line("full_file_name:/mnt/nand1-2/photo/--", 10s, from), 0) << name << ": \"-\" shown";
    }
    // A stop while the start is under way waits for it; a second stop is nothing.
    size_t from = unit->line_count();
    ut::sim_ok(ctl, "playback tone.avi");
    ut::sim_ok(ctl, "playback-stop");
    EXPECT_GE(unit->wait_line("page input: playback tone.avi: 0", 30s, from), 0);
    EXPECT_GE(unit->wait_line("page input: playback-stop: 0", 30s, from), 0);
    EXPECT_TRUE(ended(from));
    EXPECT_EQ(play("playback-stop"), 0);
    EXPECT_TRUE(ut::wait_until([&] { return black(); }, 10s));

    // No index flag: no picture, the player ends by itself after the clip's time.
    Screen_Watch watch(root);
    ASSERT_EQ(play("playback noindex.avi", &from), 0);
    EXPECT_TRUE(ended(from));
    watch.stop();
    EXPECT_TRUE(watch.shown().empty());
    EXPECT_EQ(play("playback tone.avi", &from), 0) << "idle again";
    EXPECT_EQ(play("playback-stop"), 0);
}

// Without a frame buffer the video side cannot open: the player stops by
// itself, and a stop after it and a new start find it idle.
TEST_F(Playback, AFailedVideoSideEndsThePlayer)
{
    ASSERT_NO_FATAL_FAILURE(start(false));
    size_t from = 0;
    ASSERT_EQ(play("playback tone.avi", &from), 0);
    EXPECT_GE(unit->wait_line("playback: the video devices did not open", 30s, from), 0);
    EXPECT_TRUE(ended(from));
    EXPECT_EQ(play("playback-stop"), 0);
    EXPECT_EQ(play("playback-stop"), 0);
    EXPECT_EQ(play("playback tone.avi", &from), 0);
    EXPECT_TRUE(ended(from));
}
