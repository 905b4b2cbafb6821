// The audio devices and levels on the simulated board's sound card: the
// unit's alsa-lib loads our plugin and plays against the simulator's sound
// part, and the tests judge what the card recorded, the levels it holds and
// what the unit printed.
#include "media/audio/alsa_dev.h"
#include "media/audio/audio_volume.h"

#include "platform/plat_time.h"
#include "sim_expect.h"
#include "sound_rec.h"
#include "stdout_capture.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace {

// The unit's side in this process; the simulator (with its sound part) as a
// child. Both run unit time scale times faster.
struct Card : ::testing::Test {
    explicit Card(const char* scale = "5") { setenv("UNIT_TIME_SCALE", scale, 1); }
    ut::Temp_Root root;
    std::unique_ptr<ut::Child> sim;
    ut::Sim_Control ctl{root};

    void SetUp() override
    {
        sim = ut::start_sim(root);
        ASSERT_NE(sim, nullptr);
        // The card answers at the board's pace, not a loaded host's: at five
        // times the speed a stall of the simulator is seconds of unit time.
        ut::realtime(sim->pid());
        ASSERT_TRUE(ctl.connect());
    }
    std::string cmd(const std::string& line) { return ut::sim_ok(ctl, line); }
    bool has(const std::string& command, const std::string& text) { return cmd(command).find(text) != std::string::npos; }
    int refused(int card)
    {
        std::string s = cmd("sound");
        std::string key = "card " + std::to_string(card) + " parameters refused ";
        size_t at = s.find(key);
        return at == std::string::npos ? -1 : std::atoi(s.c_str() + at + key.size());
    }
    // The recording of the one playback stream, once the card closed it.
    ut::Wav closed_recording()
    {
        std::vector<ut::Recording> recs;
        EXPECT_TRUE(ut::wait_until(
            [&] {
                recs = ut::sound_recordings(ctl);
                return recs.size() == 1 && recs[0].closed;
            },
            10s));
        return recs.empty() ? ut::Wav{} : ut::read_wav(root.host(recs.at(0).file));
    }
};

struct Real_Time_Card : Card {
    Real_Time_Card() : Card("1") {}
};

std::vector<int16_t> pattern(size_t frames)
{
    std::vector<int16_t> v(frames);
    for (size_t i = 0; i < frames; i++) v[i] = static_cast<int16_t>((i * 7919 + 13) & 0xFFFF);
    return v;
}

int write_all(snd_pcm_t* h, std::vector<int16_t>& s, size_t from, size_t frames)
{
    return alsa_write(h, reinterpret_cast<unsigned char*>(s.data() + from), static_cast<int>(frames));
}

}  // namespace

// Levels 0..10 are tenths of the element's range, both ways truncated.
TEST_F(Card, LevelsAreTenthsOfTheMixerRange)
{
    struct Row {
        long min, max;
        int level;
        long raw;
        int read_back;
    };
    const Row rows[] = {
        {0, 255, 7, 178, 6}, {0, 255, 10, 255, 10}, {0, 255, 0, 0, 0},
        {-1000, 0, 7, -300, 7}, {-1000, 0, 10, 0, 10}, {-1000, 0, 0, -1000, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE("range " + std::to_string(r.min) + ".." + std::to_string(r.max) + " level " +
                     std::to_string(r.level));
        const std::string range = " " + std::to_string(r.min) + " " + std::to_string(r.max);
        cmd("sound-range 0" + range);
        cmd("sound-range 1" + range);
        api_spk_volume_set(r.level);
        api_mic_volume_set(r.level);
        const std::string levels = cmd("sound");
        EXPECT_NE(levels.find("card 0 PCM playback volume " + std::to_string(r.raw) + " "), std::string::npos) << levels;
        EXPECT_NE(levels.find("card 1 PCM capture volume " + std::to_string(r.raw) + " "), std::string::npos) << levels;
        EXPECT_EQ(api_spk_volume_get(), r.read_back);
        EXPECT_EQ(api_ring_volume_get(), r.read_back);
        EXPECT_EQ(api_mic_volume_get(), r.read_back);
    }
    // The ring level is the speaker's element; an unknown kind changes nothing.
    cmd("sound-range 0 0 255");
    EXPECT_EQ(API_WavePlayer_SetVolume(4), 0);
    EXPECT_TRUE(has("sound", "card 0 PCM playback volume 102 "));
    ut::Stdout_Capture out;
    EXPECT_EQ(alsa_card_get_level(3), -1);
    EXPECT_EQ(alsa_card_set_level(50, 0), 0);
    EXPECT_TRUE(has("sound", "card 0 PCM playback volume 102 "));
    EXPECT_NE(out.text().find("alsa_card_set_level: unsupported command."), std::string::npos);
}

// The card negotiates (rate / 8000) x 1024 frames a period, 8 periods; the
// recording names the thresholds that playback runs with.
TEST_F(Card, PeriodsFollowTheRate)
{
    for (int rate : {8000, 16000}) {
        SCOPED_TRACE(rate);
        const snd_pcm_uframes_t period = static_cast<snd_pcm_uframes_t>(rate / 8000) * 1024;
        snd_pcm_t* w = alsa_open_w("default:0", 16, 0, rate);
        ASSERT_NE(w, nullptr);
        snd_pcm_uframes_t buffer = 0, got = 0;
        ASSERT_EQ(snd_pcm_get_params(w, &buffer, &got), 0);
        EXPECT_EQ(got, period);
        EXPECT_EQ(buffer, 8 * period);
        std::vector<int16_t> s(2 * period);
        EXPECT_EQ(write_all(w, s, 0, 2 * period), static_cast<int>(2 * period));
        snd_pcm_close(w);
        snd_pcm_t* r = alsa_open_r("default:1", 16, 1, rate);
        ASSERT_NE(r, nullptr);
        ASSERT_EQ(snd_pcm_get_params(r, &buffer, &got), 0);
        EXPECT_EQ(got, period);
        EXPECT_EQ(buffer, 8 * period);
        snd_pcm_close(r);
    }
    const std::string recs = cmd("sound-rec");
    EXPECT_NE(recs.find("card 0, S16_LE 8000 Hz 1 ch, period 1024, buffer 8192, start 2048, stop 1048576, started"),
              std::string::npos) << recs;
    EXPECT_NE(recs.find("card 0, S16_LE 16000 Hz 1 ch, period 2048, buffer 16384, start 4096, stop 4194304, started"),
              std::string::npos) << recs;
}

TEST_F(Card, TwelveBitPlaybackOpensNothing)
{
    ut::Stdout_Capture out;
    EXPECT_EQ(alsa_open_w("default:0", 12, 0, 8000), nullptr);
    EXPECT_EQ(out.text().find("alsa_open_w"), std::string::npos);
    EXPECT_EQ(cmd("log 50").find("stream 1 opened"), std::string::npos);
    // And a device the configuration does not know.
    EXPECT_EQ(alsa_open_w("default:7", 16, 0, 8000), nullptr);
    EXPECT_NE(out.text().find("alsa_open_w: Error opening PCM device default:7"), std::string::npos);
}

// Parameters the card refuses are tried every 200 ms and given up after 3 s;
// a refusal that ends sooner lets the open through.
TEST_F(Card, RefusedParametersAreRetriedForThreeSeconds)
{
    struct Row {
        long refuse_ms;
        bool opens;
        int min_refusals, max_refusals;
        int64_t min_ms;
    };
    // At most one try a 200 ms step (and the first); fewer when the machine is slow.
    // The refusal's second counts from the command, and opening the device
    // (alsa-lib reading its configuration) may take most of it on a loaded
    // host under ThreadSanitizer: one refusal at least, then the open.
    for (const Row& row : {Row{6000, false, 5, 16, 3000}, Row{1000, true, 1, 6, 1000}}) {
        SCOPED_TRACE(row.refuse_ms);
        ut::Stdout_Capture out;
        cmd("sound-fault refuse-params 1 " + std::to_string(row.refuse_ms));
        const int64_t t0 = plat_mono_ms();
        snd_pcm_t* h = alsa_open_r("default:1", 16, 0, 8000);
        const int64_t spent = plat_mono_ms() - t0;
        EXPECT_EQ(h != nullptr, row.opens);
        EXPECT_GE(spent, row.min_ms);
        const int n = refused(1);
        EXPECT_GE(n, row.min_refusals);
        EXPECT_LE(n, row.max_refusals);
        const std::string text = out.text();
        EXPECT_NE(text.find("alsa_open_r: Error setting params (for "), std::string::npos);
        EXPECT_EQ(text.find("alsa_open_r: Error setting params for more than 3 seconds") != std::string::npos,
                  !row.opens);
        EXPECT_EQ(text.find("alsa_open_r: Audio params set") != std::string::npos, row.opens);
        if (h != nullptr) snd_pcm_close(h);
    }
}

// Captured frames come at the card's pace, and the microphone's tone with them.
TEST_F(Card, CaptureComesAtTheRateWithTheMicrophone)
{
    cmd("mic tone 500 10000");
    const int64_t t0 = plat_mono_ms();
    snd_pcm_t* h = alsa_open_r("default:1", 16, 0, 8000);
    ASSERT_NE(h, nullptr);
    std::vector<int16_t> got(8000);
    size_t have = 0;
    ASSERT_TRUE(ut::wait_until(
        [&] {
            int n = alsa_read(h, reinterpret_cast<unsigned char*>(got.data() + have),
                              static_cast<int>(std::min<size_t>(1024, got.size() - have)));
            if (n > 0) have += static_cast<size_t>(n);
            return have == got.size();
        },
        20s));
    EXPECT_GE(plat_mono_ms() - t0, 1000);
    EXPECT_NEAR(ut::tone_hz(got, 8000), 500, 10);
    int peak = 0;
    for (int16_t v : got) peak = std::max(peak, std::abs(static_cast<int>(v)));
    EXPECT_NEAR(peak, 10000, 50);
    snd_pcm_close(h);
}

// An overrun (injected, or capture not read for a buffer's time) and a
// suspend: each is recovered with the unit's messages and frames flow again.
TEST_F(Card, CaptureRecoversFromOverrunsAndSuspends)
{
    cmd("mic tone 1000");
    snd_pcm_t* h = alsa_open_r("default:1", 16, 0, 8000);
    ASSERT_NE(h, nullptr);
    std::vector<unsigned char> buf(4096);
    auto frames_flow = [&] {
        int got = 0;
        return ut::wait_until(
            [&] {
                int n = alsa_read(h, buf.data(), 1024);
                if (n > 0) got += n;
                return got >= 2048;
            },
            10s);
    };
    ut::Stdout_Capture out;
    ASSERT_TRUE(frames_flow());
    // Injected: the read sees it, prepares and reads once more.
    cmd("sound-fault xrun 1");
    ASSERT_TRUE(ut::wait_until([&] { return alsa_read(h, buf.data(), 1024) != -EAGAIN || out.text().find("returned -32") != std::string::npos; }, 10s));
    EXPECT_TRUE(ut::wait_until([&] { return out.text().find("alsa_read: snd_pcm_readi() returned -32 ") != std::string::npos; }, 5s));
    EXPECT_TRUE(frames_flow());
    // Not read for more than a buffer's time (8192 frames, about 1 s).
    const int64_t t0 = plat_mono_ms();
    ASSERT_TRUE(ut::wait_until([&] { return has("sound-rec", "") && plat_mono_ms() - t0 > 1500; }, 10s));
    EXPECT_LT(alsa_can_read(h), 0);
    EXPECT_NE(out.text().find("*** alsa_can_read fixup, trying to recover"), std::string::npos);
    EXPECT_NE(out.text().find("Recovery done"), std::string::npos);
    EXPECT_TRUE(frames_flow());
    // Suspended: the read resumes the stream.
    cmd("sound-fault suspend 1");
    ASSERT_TRUE(ut::wait_until(
        [&] {
            alsa_read(h, buf.data(), 1024);
            return out.text().find("Maybe suspended, trying resume") != std::string::npos;
        },
        10s));
    EXPECT_TRUE(frames_flow());
    EXPECT_TRUE(has("log 100", "card 1 capture stream 1 xrun"));
    EXPECT_TRUE(has("log 100", "card 1 capture stream 1 suspended"));
    snd_pcm_close(h);
}

// Playback keeps running through an underrun (stale data plays), and an
// injected underrun or a suspend are recovered so that frames play again.
TEST_F(Card, PlaybackRecoversFromUnderrunsAndSuspends)
{
    snd_pcm_t* h = alsa_open_w("default:0", 16, 0, 8000);
    ASSERT_NE(h, nullptr);
    std::vector<int16_t> s = pattern(4096);
    ASSERT_EQ(write_all(h, s, 0, 4096), 4096);
    auto frames = [&] {
        std::string line = cmd("sound-rec");
        size_t at = line.find("frames ");
        return at == std::string::npos ? 0L : std::atol(line.c_str() + at + 7);
    };
    // Nothing written for longer than the buffer: the card plays on.
    const int64_t t0 = plat_mono_ms();
    ASSERT_TRUE(ut::wait_until([&] { return frames() > 8192 + 4096 && plat_mono_ms() - t0 > 1500; }, 10s));
    EXPECT_TRUE(has("sound", "stream 1: card 0 playback, 8000 Hz, running"));
    ut::Stdout_Capture out;
    cmd("sound-fault xrun 0");
    EXPECT_TRUE(ut::wait_until([&] { return write_all(h, s, 0, 1024) == 1024 && has("sound-rec", "xruns 1"); }, 10s));
    // After the re-prepare, two periods start it again and it plays.
    ASSERT_EQ(write_all(h, s, 0, 2048), 2048);
    long before = frames();
    EXPECT_TRUE(ut::wait_until([&] { return frames() > before + 1024; }, 10s));
    cmd("sound-fault suspend 0");
    EXPECT_TRUE(ut::wait_until([&] { return write_all(h, s, 0, 1024) == -ESTRPIPE; }, 10s));
    EXPECT_NE(out.text().find("Maybe suspended, trying resume"), std::string::npos);
    ASSERT_EQ(write_all(h, s, 0, 2048), 2048);
    before = frames();
    EXPECT_TRUE(ut::wait_until([&] { return frames() > before + 1024; }, 10s));
    EXPECT_TRUE(has("sound-rec", "suspends 1"));
    snd_pcm_close(h);
}

// With UNIT_TRACE the card marks how long each call waited for the
// simulator (a driver's answer on the board) and where its pointer started:
// bench_door_call takes the simulator's own time off the ring tune's road
// by these marks.
struct Traced_Card : Card {
    Traced_Card() { setenv("UNIT_TRACE", "1", 1); }
};

TEST_F(Traced_Card, MarksItsWaitsForTheSimulatorAndItsStart)
{
    ut::Stdout_Capture out;
    api_ring_volume_set(5);
    snd_pcm_t* h = alsa_open_w("default:0", 16, 0, 8000);
    ASSERT_NE(h, nullptr);
    std::vector<int16_t> s = pattern(2048);
    EXPECT_EQ(write_all(h, s, 0, 2048), 2048);
    snd_pcm_close(h);
    const std::string text = out.text();
    for (const char* mark : {"card-wait level card 0 ", "card-wait params card 0 ", "card-start card 0 playback"})
        EXPECT_NE(text.find(mark), std::string::npos) << mark << "\n" << text;
    // Each wait says how long it was, in microseconds.
    const size_t at = text.find("card-wait params card 0 ");
    ASSERT_NE(at, std::string::npos);
    char* end = nullptr;
    const long us = strtol(text.c_str() + at + strlen("card-wait params card 0 "), &end, 10);
    EXPECT_GE(us, 0);
    EXPECT_EQ(std::string(end, 3), " us");
}

// What was written comes back byte-exact after a drain; a close while
// playing loses what was not yet played.
TEST_F(Real_Time_Card, RecordingIsWhatThePointerPlayed)
{
    std::vector<int16_t> s = pattern(12 * 1024);
    snd_pcm_t* h = alsa_open_w("default:0", 16, 0, 8000);
    ASSERT_NE(h, nullptr);
    for (size_t at = 0; at < s.size(); at += 1024) ASSERT_EQ(write_all(h, s, at, 1024), 1024);
    ASSERT_EQ(snd_pcm_drain(h), 0);
    snd_pcm_close(h);
    ut::Wav w = closed_recording();
    ASSERT_TRUE(w.ok);
    EXPECT_EQ(w.rate, 8000u);
    EXPECT_EQ(w.channels, 1u);
    EXPECT_TRUE(w.samples == s) << w.samples.size() << " samples recorded of " << s.size();
}

TEST_F(Real_Time_Card, CloseWhilePlayingDropsTheRest)
{
    std::vector<int16_t> s = pattern(8 * 1024);
    snd_pcm_t* h = alsa_open_w("default:0", 16, 1, 8000);
    ASSERT_NE(h, nullptr);
    std::vector<int16_t> stereo(2 * s.size());
    for (size_t i = 0; i < s.size(); i++) stereo[2 * i] = stereo[2 * i + 1] = s[i];
    ASSERT_EQ(write_all(h, stereo, 0, s.size()), static_cast<int>(s.size()));
    snd_pcm_close(h);
    ut::Wav w = closed_recording();
    ASSERT_TRUE(w.ok);
    EXPECT_EQ(w.channels, 2u);
    EXPECT_LT(w.frames(), s.size());
    EXPECT_TRUE(std::equal(w.samples.begin(), w.samples.end(), stereo.begin()));
}
