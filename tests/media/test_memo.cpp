// The memo in this process: the visitor's clip named by the unit's clock,
// the recording indicator and the playback progress as the screen gets them
// (informs 8 and 9), and the clip on the card as a reader walks it.
#include "avi_test_util.h"

#include "base/store/io_param.h"
#include "base/store/io_server.h"
#include "call/call_record.h"
#include "media/record/avi_record.h"
#include "media/record/memo.h"
#include "platform/hook.h"
#include "platform/plat_fs.h"
#include "platform/plat_time.h"
#include "platform/unit_root.h"
#include "stdout_capture.h"
#include "test_support.h"
#include "tests/base/io_files.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

using namespace std::chrono_literals;
using namespace avi_test;

namespace {

// Guards seen, because the hook may report from a thread other than the test's.
std::mutex seen_lock;
std::vector<std::string> seen;

void record(const char* name, const char* args)
{
    // Name and arguments are joined with one space; the prefixes searched for below rely on that
    // form.
    std::lock_guard<std::mutex> g(seen_lock);
    seen.push_back(std::string(name) + " " + args);
}

// The hook calls whose text begins with prefix, in order.
std::vector<std::string> calls(const std::string& prefix)
{
    std::lock_guard<std::mutex> g(seen_lock);
    std::vector<std::string> r;
    // Searching backwards from position 0 can match only at the very start, so this asks whether s
    // begins with prefix.
    for (const auto& s : seen)
        if (s.rfind(prefix, 0) == 0) r.push_back(s);
    return r;
}

// The space at the end keeps a longer number that starts with 8 from matching.
const std::string kInform8 = "API_add_Inform_with_data_to_VideoMenu_queue 8 ";
const std::string kShown = kInform8 + "len=1 data=01";
const std::string kHidden = kInform8 + "len=1 data=00";

time_t local(int y, int mo, int d, int h, int mi, int s)
{
    struct tm t{};
    t.tm_year = y - 1900;
    t.tm_mon = mo - 1;
    t.tm_mday = d;
    t.tm_hour = h;
    t.tm_min = mi;
    t.tm_sec = s;
    // Clip names carry local time, so mktime has to settle the summer-time question itself for the
    // name to come out as given.
    t.tm_isdst = -1;
    return mktime(&t);
}

struct Memo : ::testing::Test {
    ut::Temp_Root root;
    // Filled by the first feed and kept for the rest of the test, so the frames are coded only
    // once.
    std::vector<Frame> frames;

    // The parameter server with automatic recording as given.
    void start(const char* auto_record)
    {
        hook_set_quiet(true);
        hook_set_observer(record);
        io_test::install_default(root);
        // The table file replaces the default with one parameter changed. It has to be in place
        // before the parameter server starts, and the server before the two memo inits.
        root.write(IO_DATA_TABLE_FILE,
                   io_test::with_value(io_test::default_text(), ID_175_AUTO_RECORD_ENABLE, auto_record));
        // In a helper, a failed ASSERT leaves only the helper; the test that called it runs on.
        ASSERT_TRUE(io_test::start_io_server());
        memo_vd_record_init();
        memo_vd_playback_init();
    }
    // The observer is a plain function that outlives the fixture, so it is taken out here and
    // calls made after the test are no longer collected.
    void TearDown() override { hook_set_observer(nullptr); }
    std::string name()
    {
        char n[MEMO_NAME_SIZE];
        memo_video_record_filename(n, sizeof n);
        return n;
    }
    void feed(int n)
    {
        if (frames.empty()) frames = h264_frames(root.dir() + "/sim", 320, 240, 200);
        ASSERT_EQ(frames.size(), 200u);
        // Each call begins again at frame 0, and the remainder wraps a count above 200 back to the
        // start.
        for (int i = 0; i < n; i++) API_Recording(frames[static_cast<size_t>(i) % 200].data(),
                                                   static_cast<int>(frames[static_cast<size_t>(i) % 200].size()));
    }
    Walk clip(const std::string& n) { return walk(root.read(std::string(AVI_VIDEO_DIR) + "/" + n)); }
};

TEST_F(Memo, AClipNamedByTheClockShowsTheIndicatorWhileItRecords)
{
    start("1");
    ASSERT_EQ(plat_set_wall_time(local(2025, 12, 31, 23, 59, 58)), 0);
    ASSERT_EQ(memo_video_record_start("BeCalled"), 0);
    // Two digits each for year, month and day, then hour, minute and second.
    EXPECT_EQ(name(), "251231_235958.avi");
    EXPECT_EQ(memo_video_record_kind(), 1);
    EXPECT_EQ(calls(kInform8), std::vector<std::string>{kShown});
    feed(200);  // the camera's frames: ten seconds end the clip by themselves
    // The indicator goes off once, though nobody asked for an end: the 200th frame closed the
    // clip.
    EXPECT_EQ(calls(kInform8), (std::vector<std::string>{kShown, kHidden}));
    EXPECT_EQ(memo_video_record_kind(), 0);
    const Walk w = clip("251231_235958.avi");
    EXPECT_TRUE(w.index);
    EXPECT_EQ(w.video(), 200);
    // 200 frames in ten seconds are 20 a second; 1250 audio chunks in the same time are 125 a
    // second.
    EXPECT_EQ(w.audio(), 1250);
}

TEST_F(Memo, RecordingOffTakesNoMemo)
{
    start("0");
    EXPECT_EQ(memo_video_record_start("BeCalled"), -1);
    EXPECT_TRUE(calls(kInform8).empty());
    EXPECT_EQ(API_RecordState(), 0);
    // The refusal comes before anything is made on the card, even the video folder.
    EXPECT_FALSE(root.exists(AVI_VIDEO_DIR));
}

TEST_F(Memo, WithoutACardAPhotoIsTriedAndWithoutRoomNothing)
{
    start("1");
    ASSERT_EQ(plat_set_wall_time(local(2025, 12, 31, 23, 59, 58)), 0);
    // Moving the card's folder aside is how the unit comes to see no card; it is moved back before
    // the check for free room.
    ASSERT_EQ(rename(root.host(PLAT_SDCARD_DIR).c_str(), (root.dir() + "/sim/card").c_str()), 0);
    EXPECT_EQ(memo_video_record_start("BeCalled"), -1) << "the photo's stand-in fails";
    // The photo gets the name the clip would have had, with another ending.
    EXPECT_EQ(calls("API_JpegCaptureStart"), std::vector<std::string>{"API_JpegCaptureStart 251231_235958.jpg"});
    EXPECT_EQ(name(), "-");
    ASSERT_EQ(rename((root.dir() + "/sim/card").c_str(), root.host(PLAT_SDCARD_DIR).c_str()), 0);

    root.write(PLAT_SDCARD_FREE_FILE, "199999\n");
    // Too little room has its own result, -2, while the failed photo without a card gave -1.
    EXPECT_EQ(memo_video_record_start("BeCalled"), -2);
    EXPECT_EQ(name(), "-");
    EXPECT_TRUE(calls(kInform8).empty());
    EXPECT_EQ(memo_video_record_kind(), 0);
}

TEST_F(Memo, ASecondStartEndsTheRunningClip)
{
    start("1");
    ASSERT_EQ(plat_set_wall_time(local(2026, 1, 2, 3, 4, 5)), 0);
    ASSERT_EQ(memo_video_record_start(""), 0);
    feed(30);
    // The clock moves on so that the second clip gets a name of its own.
    ASSERT_EQ(plat_set_wall_time(local(2026, 1, 2, 3, 4, 20)), 0);
    ASSERT_EQ(memo_video_record_start(""), 0);
    EXPECT_EQ(name(), "260102_030420.avi");
    // The first clip's indicator goes off before the second's comes on.
    EXPECT_EQ(calls(kInform8), (std::vector<std::string>{kShown, kHidden, kShown}));
    const Walk first = clip("260102_030405.avi");
    EXPECT_TRUE(first.index) << "finished, with its index";
    EXPECT_EQ(first.video(), 30);
    // The new one has no frame yet: a third start drops it.
    ASSERT_EQ(plat_set_wall_time(local(2026, 1, 2, 3, 4, 40)), 0);
    ASSERT_EQ(memo_video_record_start(""), 0);
    EXPECT_FALSE(root.exists("/mnt/sdcard/video/260102_030420.avi"));
    // The third clip has no frame either, so ending it reports -1, yet its indicator still goes
    // off. Three starts with an on and an off each make the six informs counted below.
    EXPECT_EQ(API_RecordEnd(), -1);
    EXPECT_EQ(calls(kInform8).size(), 6u);
}

TEST_F(Memo, PlaybackGoesToThePlayerOrThePhotoAndCountsItsSeconds)
{
    start("1");
    EXPECT_EQ(memo_video_playback_start("251231_235958.avi", 7), -1) << "no such clip on the card";
    EXPECT_EQ(calls("API_JpegPlaybackStart"), std::vector<std::string>{"API_JpegPlaybackStart -"}) << "the player shows \"-\"";
    // The start returned -1, but the memo counts as playing until it is stopped: pause and
    // continue answer 1 here, and pause answers 0 after the stop.
    EXPECT_EQ(memo_video_playback_pause(), 1);
    EXPECT_EQ(memo_video_playback_continue(), 1);
    memo_vd_playback_stop();
    EXPECT_EQ(memo_video_playback_pause(), 0);

    EXPECT_EQ(memo_video_playback_start("251231_235958.jpg", 7), -1);
    // A name ending in .jpg goes straight to the photo call, with its own name and no "-" before
    // it.
    EXPECT_EQ(calls("API_JpegPlaybackStart"),
              (std::vector<std::string>{"API_JpegPlaybackStart -", "API_JpegPlaybackStart 251231_235958.jpg"}));
    memo_vd_playback_stop();
    // Two playback stops have run by now, but the photo's stop was called just once.
    EXPECT_EQ(calls("API_jpegPlaybackStop").size(), 1u);

    // The player's callback every 20 frames: counts 1, 2, ... with the length.
    for (int i = 0; i < 10; i++) memo_vd_playback_second_step();
    const auto progress = calls("API_add_Inform_with_data_to_VideoMenu_queue 9 ");
    ASSERT_EQ(progress.size(), 10u);
    for (int i = 0; i < 10; i++) {
        // The count comes low byte first, so from 1 to 10 only the first byte changes. The length
        // is zero because no clip is playing.
        char want[100];
        snprintf(want, sizeof want, "API_add_Inform_with_data_to_VideoMenu_queue 9 len=8 data=%02X 00 00 00 00 00 00 00",
                 i + 1);
        EXPECT_EQ(progress[static_cast<size_t>(i)], want);
    }
}

}  // namespace

// Clips after a kill and clips planted for: a clip that holds no frame is
// removed at start with a line (a clip with frames stays); a link at the
// next clip's name is replaced by the clip, its target untouched; a link
// in place of the video folder gets no clip at all.
TEST_F(Memo, EmptyClipsGoAtStartAndClipsNeverFollowALink)
{
    ut::Temp_Root outside;
    // The unit's root stays the fixture's.
    plat_set_root(root.dir());
    // Creating the second root may have moved the environment too, so both variables are pointed
    // back at the fixture's root.
    setenv("UNIT_ROOT", root.dir().c_str(), 1);
    setenv("HOME", (root.dir() + "/").c_str(), 1);
    ASSERT_EQ(plat_mkdirs(AVI_VIDEO_DIR), 0);
    const std::string dir = std::string(AVI_VIDEO_DIR) + "/";
    // Both files are mere filler. This one ends where a clip's frames would begin, so it counts as
    // empty, while the longer one below is kept.
    root.write(dir + "251230_100000.avi", std::string(static_cast<size_t>(AVI_MOVI_POS + 4), 'h'));
    root.write(dir + "251230_110000.avi", std::string(4096, 'f'));
    {
        ut::Stdout_Capture out;
        start("1");
        EXPECT_NE(out.text().find("avi: /mnt/sdcard/video/251230_100000.avi holds no frame"), std::string::npos)
            << out.text();
    }
    EXPECT_FALSE(root.exists(dir + "251230_100000.avi"));
    EXPECT_TRUE(root.exists(dir + "251230_110000.avi"));

    outside.write("/victim", "keep me");
    // The link bears the very name the clip will get from the clock set on the next line.
    ASSERT_EQ(symlink(outside.host("/victim").c_str(), root.host(dir + "251231_235958.avi").c_str()), 0);
    ASSERT_EQ(plat_set_wall_time(local(2025, 12, 31, 23, 59, 58)), 0);
    ASSERT_EQ(memo_video_record_start("BeCalled"), 0);
    feed(200);
    EXPECT_EQ(outside.read("/victim"), "keep me");
    struct stat st;
    // lstat looks at the name itself; stat would follow a link and report the regular file behind
    // it.
    ASSERT_EQ(lstat(root.host(dir + "251231_235958.avi").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(clip("251231_235958.avi").video(), 200);

    // The folder as a link to a folder outside the card.
    ASSERT_EQ(rename(root.host(AVI_VIDEO_DIR).c_str(), (root.dir() + "/sim/video").c_str()), 0);
    ASSERT_EQ(symlink(outside.dir().c_str(), root.host(AVI_VIDEO_DIR).c_str()), 0);
    ASSERT_EQ(plat_set_wall_time(local(2026, 1, 1, 0, 0, 5)), 0);
    ut::Stdout_Capture out;
    EXPECT_NE(memo_video_record_start("BeCalled"), 0);
    EXPECT_NE(out.text().find("its folder is a link: refused"), std::string::npos) << out.text();
    // The link leads to the top of the outside root, so a clip written through it would appear
    // there under the new clock time.
    EXPECT_FALSE(outside.exists("/260101_000005.avi"));
}

// A call's record that names the clip still being written is stored once
// the clip is closed, never before.
TEST_F(Memo, ARecordNamesItsClipOnlyOnceTheClipIsClosed)
{
    start("1");
    ASSERT_EQ(api_load_call_record(), 0);
    ASSERT_EQ(plat_set_wall_time(local(2025, 12, 31, 23, 59, 58)), 0);
    ASSERT_EQ(memo_video_record_start("BeCalled"), 0);
    // 20 of the 200 frames that fill a clip, so it stays open while the record is registered.
    feed(20);
    Call_Record r{};
    r.event_type = 0;
    r.sub_type = 1;
    snprintf(r.input, sizeof r.input, "---");
    snprintf(r.name, sizeof r.name, "DS-1");
    snprintf(r.relation, sizeof r.relation, "%s", name().c_str());
    // Registering succeeds at once, although the table does not show the record yet.
    ASSERT_EQ(api_register_one_call_record(&r), 0);
    const char* table = "/mnt/nand1-2/call_record_table.csv";
    EXPECT_EQ(root.read(table).find("251231_235958.avi"), std::string::npos) << "the clip is still open";
    // 20 + 180 makes the 200 frames that close the clip.
    feed(180);
    // The record may reach the table some time after the last frame is handed over, hence the
    // waiting.
    EXPECT_TRUE(ut::wait_until([&] { return root.read(table).find("251231_235958.avi") != std::string::npos; }, 10s))
        << root.read(table);
    EXPECT_TRUE(clip("251231_235958.avi").index);
}
