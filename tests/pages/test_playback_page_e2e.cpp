// The playback page of indoor_app on the simulated board, over a clip the
// unit's own recorder wrote (the camera band's numbers in its pictures, a
// 1 kHz tone as its sound) and its record: the recordings tab lists it, a
// touch plays it on the video plane with its place "1/1", the seconds from
// the player's progress, and the talk key switches its sound on (the talk
// sprite, the tone in the speaker's recording).
#include "../media/playback_clip.h"
#include "../media/playback_watch.h"
#include "sound_rec.h"
#include "unit_on_screen.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

namespace {

using namespace std::chrono_literals;
using page_e2e::manifest_items;

constexpr uint32_t kFirst = 1000;
constexpr int kFrames = 100;  // 5 s of unit time
constexpr const char* kClip = "261201_100100.avi";
constexpr uint16_t kInfo = 15, kTalkSprite = 0x2E86;

// Seconds of the 1 kHz tone in a recording (8-ms blocks loud enough at its frequency).
double tone_seconds(const ut::Wav& w)
{
    int blocks = 0;
    for (size_t at = 0; at + 64 <= w.samples.size(); at += 64) {
        const std::vector<int16_t> block(w.samples.begin() + static_cast<long>(at),
                                         w.samples.begin() + static_cast<long>(at + 64));
        int peak = 0;
        for (int16_t s : block) peak = std::max(peak, std::abs(static_cast<int>(s)));
        const double hz = ut::tone_hz(block, 8000);
        blocks += peak > playback_clip::kToneAmplitude / 4 && hz > 900 && hz < 1100;
    }
    return blocks * 0.008;
}

std::string record_table()
{
    char row[160];
    snprintf(row, sizeof row, "01,02,00,0140,0000,/%8s,/%20s,%s,/%39s", "---", "DS-1", "26/12/01 10:01", kClip);
    char header[160];
    snprintf(header, sizeof header, "03,00,00,0002,0000,/%8s,/%20s,%s,/%39s", "-", "-", "26/12/01 09:00", "-");
    return std::string("[TABLE_KEY_NAME]\r\nkey=,EVENT_TYPE,EVENT_SUB_TYPE,EVENT_PROPERTY,TARGET_ID,TARGET_NODE,INPUT,"
                       "NAME,TIME,RELATION\r\nmax=,40,40,40,40,40,40,40,40,40\r\n[TABLE_KEY_VALUE]\r\nvalue=,") +
           header + "\r\nvalue=," + row + "\r\n";
}

struct Playback_Page : page_e2e::Unit_On_Screen {
    void open_recordings()
    {
        cmd("touch 400 300");
        ASSERT_TRUE(ut::wait_until([&] { return lit(); }, 20s));
        size_t from = app->line_count();
        tap(manifest_items(1).at(3));
        ASSERT_GE(app->wait_line("menu: page 4 view 23 shown", 20s, from), 0) << app->output();
        from = app->line_count();
        tap(manifest_items(4).at(16));
        ASSERT_GE(app->wait_line("menu: page 4 view 24 shown", 20s, from), 0) << app->output();
        ASSERT_TRUE(ut::wait_until([&] { return screen().has_ink(273, 105, 497, 40, 0x5ACB); }, 20s))
            << "the clip's record listed";
    }
};

TEST_F(Playback_Page, ATouchedRecordPlaysItsClipAndTheTalkKeyGivesItsSound)
{
    const auto frames = playback_clip::band_frames(root.dir(), kFirst, kFrames);
    ASSERT_EQ(frames.size(), static_cast<size_t>(kFrames));
    ASSERT_TRUE(playback_clip::record(kClip, frames));
    const std::string clip = root.read(std::string("/mnt/sdcard/video/") + kClip);
    ASSERT_FALSE(clip.empty());
    ASSERT_NO_FATAL_FAILURE(start_unit({}, 4,
                                       {{"/mnt/sdcard/video/" + std::string(kClip), clip},
                                        {"/mnt/nand1-2/call_record_table.csv", record_table()}}));
    ASSERT_NO_FATAL_FAILURE(open_recordings());

    playback_watch::Screen_Watch watch(root);
    const size_t from = app->line_count();
    tap(manifest_items(24).at(7));
    ASSERT_GE(app->wait_line("menu: page 26 shown", 20s, from), 0) << app->output();
    EXPECT_GE(app->wait_line("wifi: polling stopped", 20s, from), 0);
    // Its place among the list's records, in the page's colour, on the OSD plane.
    EXPECT_TRUE(ut::wait_until([&] {
        const std::vector<uint16_t> b = osd_block(510, 4, 60, 40);
        return std::count(b.begin(), b.end(), kInfo) > 10;
    }, 20s)) << "\"1/1\"";
    // The pictures: the band's numbers rise on the video plane.
    ASSERT_TRUE(ut::wait_until([&] { return watch.last() >= kFirst + 20; }, 30s)) << app->output();
    // The seconds from the player's progress.
    EXPECT_GE(app->wait_line("playback time:00:01", 20s, from), 0) << app->output();
    cmd("key 1");
    EXPECT_TRUE(wait_osd(305, 14, kTalkSprite, true)) << "the talk sprite";
    EXPECT_GE(app->wait_line("<PlaybackStartCleanup>", 30s, from), 0) << "the clip played to its end";
    watch.stop();
    const auto shown = watch.shown();
    ASSERT_FALSE(shown.empty());
    EXPECT_GE(shown.back().number, kFirst + kFrames - 10);
    std::vector<ut::Recording> recs;
    ASSERT_TRUE(ut::wait_until([&] { return !(recs = ut::sound_recordings(ctl)).empty() && recs.back().closed; }, 30s));
    const ut::Wav w = ut::read_wav(root.host(recs.back().file));
    ASSERT_TRUE(w.ok);
    EXPECT_GT(tone_seconds(w), 0.5) << "the clip's tone from the speaker";
}

}  // namespace
