// The ring-tone player on the simulated board's sound card: each tune plays
// from its first sample to its last (the recording holds exactly the file's
// samples), raw files play in the last format, a missing tune is logged,
// and play and stop never wait on each other.
#include "media/audio/wave_player.h"

#include "platform/hook.h"
#include "ring_tunes.h"
#include "sim_expect.h"
#include "stdout_capture.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

struct Player : ::testing::Test {
    Player() { setenv("UNIT_TIME_SCALE", "5", 1); }
    ut::Temp_Root root;
    std::unique_ptr<ut::Child> sim;
    ut::Sim_Control ctl{root};

    void SetUp() override
    {
        sim = ut::start_sim(root);
        ASSERT_NE(sim, nullptr);
        ASSERT_TRUE(ctl.connect());
        hook_set_quiet(true);
    }
    void TearDown() override
    {
        API_WavePlayer_Stop();
        hook_set_observer(nullptr);
    }
    std::vector<ut::Recording> recordings() { return ut::sound_recordings(ctl); }
    // The n-th recording once the card closed it (its sample bytes).
    std::string closed(size_t n, ut::Recording* out = nullptr)
    {
        std::vector<ut::Recording> recs;
        if (!ut::wait_until([&] { return (recs = recordings()).size() > n && recs[n].closed; }, 20s)) return "<none>";
        if (out != nullptr) *out = recs[n];
        return ut::wav_data_bytes(root.host(recs[n].file));
    }
};

const std::string kStereo = ut::pcm_noise(12000, 2, 7);  // 0.75 s at 16 kHz

}  // namespace

TEST_F(Player, EachTunePlaysFromItsFirstSampleToItsLast)
{
    struct Tune_Case {
        const char* what;
        std::string file;
        std::string samples;
        const char* format;
    };
    const std::string mono = ut::pcm_noise(6000, 1, 1);
    const std::string short_one = ut::pcm_noise(1000, 1, 2);  // below the start threshold of 2,048 frames
    const Tune_Case cases[] = {
        {"44-byte header", ut::wav_file(8000, 1, mono), mono, "S16_LE 8000 Hz 1 ch"},
        {"format chunk of 18 bytes", ut::wav_file(8000, 1, mono, 18), mono, "S16_LE 8000 Hz 1 ch"},
        {"LIST before the samples, 16 kHz stereo", ut::wav_file(16000, 2, kStereo, 16, ut::wav_chunk("LIST", "INFOtest")),
         kStereo, "S16_LE 16000 Hz 2 ch"},
        {"a chunk after the samples is no sound", ut::wav_file(8000, 1, mono) + ut::wav_chunk("LIST", "INFOtail"), mono,
         "S16_LE 8000 Hz 1 ch"},
        {"shorter than the start threshold", ut::wav_file(8000, 1, short_one), short_one, "S16_LE 8000 Hz 1 ch"},
    };
    size_t n = 0;
    for (const Tune_Case& c : cases) {
        ut::install_ring_tunes(root, {{1, "/mnt/nand1-2/rings/t.wav", "T", c.file}});
        ut::Stdout_Capture out;
        ASSERT_EQ(API_WavePlayer_Play(1), 0);
        ut::Recording r;
        const std::string played = closed(n, &r);  // closed by the player itself, at the tune's end
        EXPECT_TRUE(ut::wait_until([] { return API_WavePlayer_IsSounding() == 0; }, 10s)) << c.what;
        API_WavePlayer_Stop();
        EXPECT_EQ(played.size(), c.samples.size()) << c.what;
        EXPECT_TRUE(played == c.samples) << c.what << ": the recording differs from the tune's samples";
        EXPECT_NE(r.line.find(c.format), std::string::npos) << c.what << ": " << r.line;
        EXPECT_NE(out.text().find("/mnt/nand1-2/rings/t.wav opened: rate="), std::string::npos) << c.what;
        n++;
    }
    EXPECT_EQ(recordings().size(), n);
}

TEST_F(Player, AWavFileWithoutHeaderPlaysRawFromByte0InTheLastFormat)
{
    const std::string raw = ut::pcm_noise(4000, 2, 3);
    ut::install_ring_tunes(root, {{1, "/mnt/nand1-2/rings/s.wav", "S", ut::wav_file(16000, 2, kStereo)},
                                  {2, "/mnt/nand1-2/rings/raw.wav", "Raw", raw}});
    API_WavePlayer_Play(1);
    ASSERT_EQ(closed(0).size(), kStereo.size());
    API_WavePlayer_Stop();
    ut::Stdout_Capture out;
    API_WavePlayer_Play(2);
    ut::Recording r;
    EXPECT_TRUE(closed(1, &r) == raw) << "the raw file, byte 0 on";
    EXPECT_NE(r.line.find("S16_LE 16000 Hz 2 ch"), std::string::npos) << r.line;
    API_WavePlayer_Stop();
    EXPECT_NE(out.text().find("File /mnt/nand1-2/rings/raw.wav has .wav extension but wav header could be found.\n"),
              std::string::npos);
}

TEST_F(Player, AMissingTuneIsLoggedAndPlaysNothing)
{
    ut::install_ring_tunes(root, {{1, "/mnt/nand1-2/rings/gone.wav", "Gone", ""}});
    for (int tune : {1, 9}) {  // a file that is not there, a tune the list does not hold
        ut::Stdout_Capture out;
        API_WavePlayer_Play(tune);
        // The business log's item, said as dropped: no log task runs here.
        EXPECT_TRUE(ut::wait_until([&] { return out.text().find(" S_RING open_file_wrong\n") != std::string::npos; }, 10s))
            << "tune " << tune;
        EXPECT_TRUE(ut::wait_until([] { return API_WavePlayer_IsSounding() == 0; }, 10s));
        API_WavePlayer_Stop();
        EXPECT_NE(out.text().find(tune == 1 ? "Failed to open /mnt/nand1-2/rings/gone.wav\n" : "Failed to open \n"),
                  std::string::npos);
    }
    EXPECT_TRUE(recordings().empty());
}

TEST_F(Player, OnlyAStopLetsTheNextTunePlay)
{
    const std::string mono = ut::pcm_noise(2000, 1, 4);
    ut::install_ring_tunes(root, {{1, "/mnt/nand1-2/rings/t.wav", "T", ut::wav_file(8000, 1, mono)}});
    // A stop with nothing started returns and changes nothing.
    EXPECT_EQ(API_WavePlayer_Stop(), 0);
    EXPECT_EQ(API_WavePlayer_IsSounding(), 0);
    API_WavePlayer_Play(1);
    API_WavePlayer_Play(1);  // still started: nothing
    EXPECT_EQ(closed(0).size(), mono.size());
    API_WavePlayer_Play(1);  // ended on its own, but not stopped: nothing
    API_WavePlayer_Stop();
    API_WavePlayer_Play(1);
    EXPECT_EQ(closed(1).size(), mono.size());
    API_WavePlayer_Stop();
    EXPECT_EQ(recordings().size(), 2u);
}

TEST_F(Player, StopCutsAPlayingTune)
{
    const std::string long_one = ut::pcm_noise(8000 * 60, 1, 5);  // a minute
    ut::install_ring_tunes(root, {{1, "/mnt/nand1-2/rings/long.wav", "Long", ut::wav_file(8000, 1, long_one)}});
    API_WavePlayer_Play(1);
    ASSERT_TRUE(ut::wait_until([&] { return recordings().size() == 1; }, 20s)) << "the tune starts";
    API_WavePlayer_Stop();
    // The stop returned: the device is closed.
    std::vector<ut::Recording> recs = recordings();
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_TRUE(recs[0].closed);
    const std::string played = ut::wav_data_bytes(root.host(recs[0].file));
    EXPECT_LT(played.size(), long_one.size());
    EXPECT_TRUE(played == long_one.substr(0, played.size())) << "what played is the tune's start";
    EXPECT_EQ(API_WavePlayer_IsSounding(), 0);
}

// Stops land at every moment of a tune's life: while it opens, plays, waits
// for its end and cleans up after it. None may wait on the other.
TEST_F(Player, PlayAndStopRaceWithoutWaitingOnEachOther)
{
    ut::install_ring_tunes(root, {{1, "/mnt/nand1-2/rings/a.wav", "A", ut::wav_file(8000, 1, ut::pcm_noise(80, 1, 6))},
                                  {2, "/mnt/nand1-2/rings/b.wav", "B", ut::wav_file(8000, 1, ut::pcm_noise(3000, 1, 8))}});
    ut::Stdout_Capture quiet;
    static std::atomic<int> rounds{0};
    rounds = 0;
    std::thread([] {
        for (int i = 0; i < 60; i++) {
            API_WavePlayer_Play(1 + i % 2);
            if (i % 3 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200 * (i % 7)));
            API_WavePlayer_Stop();
            rounds++;
        }
    }).detach();
    if (!ut::wait_until([] { return rounds.load() == 60; }, 60s)) {
        fprintf(stderr, "play and stop wait on each other: %d of 60 rounds\n", rounds.load());
        _exit(1);
    }
    EXPECT_EQ(API_WavePlayer_IsSounding(), 0);
}
