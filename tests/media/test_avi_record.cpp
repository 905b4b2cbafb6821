// The AVI recorder in this process, fed with H.264 frames from libx264 (as
// the camera's encoder gives them) and judged by what readers see: ffprobe
// and ffmpeg, and a walk over the file's chunks and index.
#include "avi_test_util.h"

#include "base/store/io_server.h"
#include "media/record/avi_record.h"
#include "media/audio/talk_audio.h"
#include "platform/plat_fs.h"
#include "platform/plat_time.h"
#include "sim_expect.h"
#include "test_support.h"
#include "tests/base/io_files.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <sys/stat.h>

using namespace std::chrono_literals;
using namespace avi_test;

namespace {

// The talk path's sound offered to the recorder, wired as app/hooks.cpp
// wires it (this program links media/ up to the recorder, not app/).
[[maybe_unused]] const bool talk_wired = [] {
    // Runs during static initialisation, before any test, so the hook is in place whenever a test
    // starts the capture. The bool exists only to trigger this.
    talk_audio_hooks = {.record_audio = API_WriteAudio};
    return true;
}();

// Counts the runs of the callback handed to API_RecordStart. SetUp sets it back to 0, so each test
// can expect exact numbers.
std::atomic<int> done_calls{0};
void count_done() { done_calls++; }

// Each test gets its own root folder and a fresh set of frames. The recorder itself lives in the
// process, not in the fixture, so a test has to end the clip it starts or feed it to its full
// length.
struct Avi : ::testing::Test {
    ut::Temp_Root root;
    static inline std::vector<Frame> frames;  // 200 frames at 320 x 240 (resolution 0), key frames every 40th

    void SetUp() override
    {
        done_calls = 0;
        frames = h264_frames(root.dir() + "/sim", 320, 240, 200);
        ASSERT_EQ(frames.size(), 200u) << "ffmpeg with libx264 makes the camera's frames";
        // The tests lean on this pattern: frame 0 can start a clip, while frames 1 to 39 cannot,
        // as the next parameter set comes with frame 40.
        ASSERT_TRUE(sps_led(frames[0]));
        ASSERT_TRUE(sps_led(frames[40]));
        ASSERT_FALSE(sps_led(frames[1]));
    }
    std::string clip(const std::string& name) { return root.host(std::string(AVI_VIDEO_DIR) + "/" + name); }
    std::string file(const std::string& name) { return root.read(std::string(AVI_VIDEO_DIR) + "/" + name); }
    // Frame numbers wrap at the end of the set: feed(220) sends frames 0 to 199 and then 0 to 19
    // again. A start of 1 leaves out the leading key frame.
    void feed(int n, int from = 0)
    {
        for (int i = 0; i < n; i++) {
            const Frame& f = frames[static_cast<size_t>(from + i) % frames.size()];
            API_Recording(f.data(), static_cast<int>(f.size()));
        }
    }
};

TEST_F(Avi, TenSecondsWithoutTalkIsAClipBothReadersTakeWhole)
{
    // Ten seconds at 20 frames a second make 200 video frames. Sound without talk is 125 chunks a
    // second, so 1,250 chunks of 64 samples, which is 80,000 samples or ten seconds at 8,000 Hz.
    ASSERT_EQ(API_RecordStart("251231_235958.avi", 10, count_done), 0);
    EXPECT_EQ(API_RecordState(), 1);
    feed(220);  // the clip ends by itself at 200; the rest is dropped
    EXPECT_EQ(API_RecordState(), 0);
    EXPECT_EQ(done_calls, 1);
    const std::string path = clip("251231_235958.avi");

    EXPECT_EQ(probe(path, "v:0", "codec_name,width,height,r_frame_rate,duration,nb_frames"),
              "h264\n320\n240\n20/1\n10.000000\n200");
    EXPECT_EQ(probe(path, "a:0", "codec_name,sample_rate,channels,nb_frames"), "pcm_s16le\n8000\n1\n1250");
    std::string streams;
    run({"/usr/bin/ffprobe", "-v", "error", "-show_entries", "format=nb_streams", "-of", "default=nw=1:nk=1", path}, &streams);
    EXPECT_EQ(streams, "2\n");
    // The audio stream's header counts chunks, so its length is judged decoded.
    EXPECT_EQ(decoded_audio(path, root.dir() + "/sim").size(), 80000u);
    // A frame that begins with a sequence parameter set is expected to be a key frame, and no
    // other is.
    std::vector<int> want;
    for (const Frame& f : frames) want.push_back(sps_led(f) ? 1 : 0);
    EXPECT_EQ(key_flags(path), want) << "key frames flagged from the index";
    std::string out;
    // At this log level ffmpeg prints only errors, so an empty output means that the whole clip
    // decoded without complaint.
    EXPECT_EQ(run({"/usr/bin/ffmpeg", "-nostdin", "-v", "error", "-i", path, "-f", "null", "-"}, &out), 0);
    EXPECT_EQ(out, "");

    // The header's table and the quirks stored clips keep.
    const std::string b = file("251231_235958.avi");
    const Walk w = walk(b);
    ASSERT_TRUE(w.index);
    EXPECT_EQ(w.video(), 200);
    EXPECT_EQ(w.audio(), 1250);
    EXPECT_EQ(b.substr(0, 4) + b.substr(8, 4) + b.substr(322, 4), "RIFFAVI movi");
    // A RIFF size leaves out its own 8 bytes of tag and size. In the same way the movi list's
    // size, at 318, counts from the "movi" tag at 322 up to the index.
    EXPECT_EQ(le32(b, 4), b.size() - 8);
    EXPECT_EQ(le32(b, 318), w.index_at - 322);
    // Microseconds per frame: 1,000,000 / 20.
    EXPECT_EQ(le32(b, 32), 50000u);
    EXPECT_EQ(le32(b, 44), 0x910u);
    EXPECT_EQ(le32(b, 48), 200u);
    EXPECT_EQ(le32(b, 56), 1u) << "streams 1, though two stream lists follow";
    EXPECT_EQ(le32(b, 64), 320u);
    EXPECT_EQ(le32(b, 68), 240u);
    EXPECT_EQ(b.substr(108, 8), "vidsh264");
    EXPECT_EQ(le32(b, 140), 200u);
    EXPECT_EQ(le32(b, 152), 320u * 240u);
    EXPECT_EQ(le16(b, 160), 320);
    EXPECT_EQ(le16(b, 162), 240);
    EXPECT_EQ(b.substr(232, 4), "auds");
    EXPECT_EQ(le32(b, 236), 1u);
    EXPECT_EQ(le32(b, 248), 1u);
    EXPECT_EQ(le32(b, 264), 1250u);
    // The audio format's 18 bytes start at 296 and end at 314, where the movi list begins; that
    // puts the list's size at 318 and its tag at 322. A change in any header length moves these
    // offsets.
    EXPECT_EQ(le32(b, 292), 18u);
    EXPECT_EQ(le16(b, 312), 18) << "audio strf extra size 18";
    // Filler: 11 chunks after the first frame of each second, 6 after the others.
    EXPECT_EQ(w.chunks[0].id, "00dc");
    // One second holds 11 + 19 * 6 = 125 filler chunks. Chunk 0 is the first frame, 1 to 11 are
    // filler, 12 is the second frame, 13 to 18 are filler and 19 is the third.
    for (int i = 1; i <= 11; i++) EXPECT_EQ(w.chunks[static_cast<size_t>(i)].id, "01wb");
    EXPECT_EQ(w.chunks[12].id, "00dc");
    EXPECT_EQ(w.chunks[19].id, "00dc");
    // The index: every video entry, then every audio entry; offsets from "movi".
    const size_t idx = w.index_at + 8;
    // 200 video and 1,250 audio entries of 16 bytes each.
    ASSERT_EQ(le32(b, w.index_at + 4), 16u * 1450u);
    std::vector<const Chunk*> video, audio;
    for (const auto& c : w.chunks) (c.id == "00dc" ? video : audio).push_back(&c);
    for (size_t i = 0; i < 1450; i++) {
        const size_t e = idx + 16 * i;
        const Chunk* c = i < 200 ? video[i] : audio[i - 200];
        ASSERT_EQ(b.substr(e, 4), c->id) << "entry " << i;
        // A chunk right after the "movi" tag stands at 326 and so has offset 4.
        ASSERT_EQ(le32(b, e + 8), c->at - 322) << "entry " << i;
        ASSERT_EQ(le32(b, e + 12), c->size) << "entry " << i;
        // Flag 16 marks a key frame. Video entries carry it only for frames with a parameter set,
        // audio entries without exception.
        ASSERT_EQ(le32(b, e + 4), i < 200 ? (sps_led(frames[i]) ? 16u : 0u) : 16u) << "entry " << i;
    }
}

TEST_F(Avi, FramesBeforeTheFirstKeyFrameAndEmptyOnesAreDroppedAnOddOneIsPadded)
{
    ASSERT_EQ(API_RecordStart("odd.avi", 10, count_done), 0);
    feed(3, 1);  // no sequence parameter set: the clip has not started
    // Frame 0 would start the clip, but with a length of 0 it must not: the first chunk checked
    // below is the odd frame.
    API_Recording(frames[0].data(), 0);
    // A start code (0, 0, 0, 1) and then 0x67, whose low five bits are 7, the H.264 type of a
    // sequence parameter set. That is enough to start the clip; the rest is plain fill of an odd
    // length.
    Frame odd(1001, 0x5A);
    odd[0] = odd[1] = odd[2] = 0;
    odd[3] = 1;
    odd[4] = 0x67;
    API_Recording(odd.data(), static_cast<int>(odd.size()));
    API_Recording(frames[0].data(), 0);  // empty: dropped
    feed(1, 1);
    EXPECT_EQ(API_RecordEnd(), 0);
    EXPECT_EQ(done_calls, 1);
    const std::string b = file("odd.avi");
    const Walk w = walk(b);
    ASSERT_TRUE(w.index);
    ASSERT_EQ(w.video(), 2);
    // The clip's first frame brings 11 filler chunks and the second one 6. Dropped frames bring
    // none.
    EXPECT_EQ(w.audio(), 11 + 6);
    const Chunk& c = w.chunks[0];
    EXPECT_EQ(c.id, "00dc");
    EXPECT_EQ(c.size, 1002u) << "a 1,001-byte frame is stored as 1,002";
    EXPECT_EQ(b.substr(c.at + 8, 1001), std::string(odd.begin(), odd.end()));
    EXPECT_EQ(b[c.at + 8 + 1001], '\0');
    EXPECT_EQ(le32(b, w.index_at + 8 + 4), 16u);
    EXPECT_EQ(le32(b, w.index_at + 8 + 12), 1002u);
    EXPECT_EQ(le32(b, w.index_at + 8 + 16 + 4), 0u) << "a frame without SPS";
}

TEST_F(Avi, NinetySecondsRecordSixty)
{
    // The length is held to 60 seconds: 60 * 20 = 1,200 frames are kept and the last 100 of the
    // 1,300 are dropped. The callback still runs just once.
    ASSERT_EQ(API_RecordStart("long.avi", 90, count_done), 0);
    feed(1300);
    EXPECT_EQ(done_calls, 1);
    const Walk w = walk(file("long.avi"));
    EXPECT_TRUE(w.index);
    EXPECT_EQ(w.video(), 1200);
    EXPECT_EQ(w.audio(), 60 * 125);
    EXPECT_EQ(probe(clip("long.avi"), "v:0", "duration,nb_frames"), "60.000000\n1200");
}

TEST_F(Avi, AnEndBeforeAnyKeyFrameDeletesTheFile)
{
    ASSERT_EQ(API_RecordStart("none.avi", 10, count_done), 0);
    ASSERT_TRUE(root.exists(std::string(AVI_VIDEO_DIR) + "/none.avi"));
    // Frames 1 to 20 hold no parameter set, so nothing gets written that a reader could use.
    feed(20, 1);
    EXPECT_EQ(API_RecordEnd(), -1);
    EXPECT_FALSE(root.exists(std::string(AVI_VIDEO_DIR) + "/none.avi"));
    EXPECT_EQ(done_calls, 1) << "the callback runs for a dropped clip too";
    EXPECT_EQ(API_RecordEnd(), 0) << "nothing open";
    EXPECT_EQ(done_calls, 1);
}

TEST_F(Avi, StartsThatFailAndASecondStart)
{
    auto sim = ut::start_sim(root);
    ASSERT_NE(sim, nullptr);
    ut::Sim_Control ctl(root);
    ASSERT_TRUE(ctl.connect());
    long free_kb = 0, total_kb = 0;
    ASSERT_EQ(API_GetSDCardSize(&free_kb, &total_kb), 0);

    struct Case {
        const char* setup;  // a simulator command
        int result;
    };
    // The rows run in order on one simulated card, each from the state the last one left. The
    // limit is 200,000 KB free: one less is refused with -2, the same result as for a missing
    // card.
    const Case cases[] = {
        {"sd-card free 199999", -2},
        {"sd-card free 200000", 0},
        {"sd-card remove", -2},
        {"sd-card insert", 0},
    };
    for (const Case& c : cases) {
        ut::sim_ok(ctl, c.setup);
        EXPECT_EQ(API_RecordStart("a.avi", 10, count_done), c.result) << c.setup;
        // No frame was fed, so the end reports -1 and drops the file. This also keeps the clips'
        // folder empty, which the rmdir further down needs.
        if (c.result == 0) EXPECT_EQ(API_RecordEnd(), -1);
    }
    ut::sim_ok(ctl, "sd-card free 300000");
    ASSERT_EQ(API_GetSDCardSize(&free_kb, &total_kb), 0);
    EXPECT_EQ(free_kb, 300000);
    EXPECT_GE(total_kb, free_kb);
    EXPECT_EQ(getSdcardSpace(), 0);
    ut::sim_ok(ctl, "sd-card remove");
    EXPECT_EQ(Judge_SdCardLink(), 0);
    EXPECT_EQ(getSdcardSpace(), -1);
    ut::sim_ok(ctl, "sd-card insert");
    EXPECT_EQ(Judge_SdCardLink(), 1);

    EXPECT_EQ(API_RecordStart("../x.avi", 10, count_done), -1) << "a name, never a path";
    // The clips' folder cannot be made: a file stands in its place.
    ASSERT_EQ(rmdir(root.host(AVI_VIDEO_DIR).c_str()), 0);
    root.write(AVI_VIDEO_DIR, "not a folder");
    EXPECT_EQ(API_RecordStart("b.avi", 10, count_done), -3);
    // With the plain file gone, the next start can make the folder again.
    ASSERT_EQ(unlink(root.host(AVI_VIDEO_DIR).c_str()), 0);

    // A second start leaves the running clip as it is.
    ASSERT_EQ(API_RecordStart("first.avi", 10, count_done), 0);
    feed(5);
    // The result is 0 although no new clip begins, so a caller cannot tell from it which name is
    // being recorded.
    EXPECT_EQ(API_RecordStart("second.avi", 10, count_done), 0);
    EXPECT_FALSE(root.exists(std::string(AVI_VIDEO_DIR) + "/second.avi"));
    feed(5, 5);
    EXPECT_EQ(API_RecordEnd(), 0);
    EXPECT_EQ(walk(file("first.avi")).video(), 10);
    // Just one file is listed, so none of the dropped or refused starts above left anything on the
    // card.
    EXPECT_EQ(ut::sim_ok(ctl, "sd-card files"), "video/first.avi " +
                                                     std::to_string(root.read("/mnt/sdcard/video/first.avi").size()) +
                                                     " bytes\n");
}

TEST_F(Avi, TalkDuringAClipTakesThePlaceOfTheFiller)
{
    io_test::install_default(root);
    ASSERT_TRUE(io_test::start_io_server());
    auto sim = ut::start_sim(root);
    ASSERT_NE(sim, nullptr);
    ut::Sim_Control ctl(root);
    ASSERT_TRUE(ctl.connect());
    ut::sim_ok(ctl, "mic tone 1000 20000");

    // Four seconds are 80 frames, and at 50 ms each the loop below feeds them in real time. The
    // pace matters here because the captured sound arrives by the clock, not by the frame.
    ASSERT_EQ(API_RecordStart("talk.avi", 4, count_done), 0);
    // The camera's pace; talk (the capture without a peer) starts a second in.
    for (int i = 0; i < 80 && done_calls == 0; i++) {
        if (i == 20) ASSERT_EQ(api_audio_capture_handle(0, 0), 0);
        feed(1, i);
        plat_sleep_ms(50);
    }
    api_audio_capture_cancel();
    ASSERT_EQ(done_calls, 1);
    const Walk w = walk(file("talk.avi"));
    const std::string b = file("talk.avi");
    // Filler is all zero bytes, so a single nonzero byte marks a chunk as captured sound.
    auto silent = [&](const Chunk& c) {
        for (size_t i = 0; i < c.size; i++)
            if (b[c.at + 8 + i] != 0) return false;
        return true;
    };
    std::vector<const Chunk*> audio;
    for (const auto& c : w.chunks)
        if (c.id == "01wb") audio.push_back(&c);
    size_t first_real = 0;
    while (first_real < audio.size() && silent(*audio[first_real])) first_real++;
    ASSERT_LT(first_real, audio.size()) << "the tone reached the clip";
    // The first second's filler: 11 chunks for its first frame and 6 for each of the other 19, 125
    // in all.
    EXPECT_GE(first_real, 11u + 6u * 19u) << "a second of filler first";
    size_t real = 0;
    for (size_t i = first_real; i < audio.size(); i++) real += silent(*audio[i]) ? 0 : 1;
    // At least nine in ten chunks must hold sound from there on, which leaves room for a few
    // silent ones.
    EXPECT_GE(real * 10, (audio.size() - first_real) * 9) << "then the tone's samples, no more filler";
    // The tone, as a reader decodes it: loud samples after the filler.
    const auto pcm = decoded_audio(clip("talk.avi"), root.dir() + "/sim");
    ASSERT_EQ(pcm.size(), audio.size() * 64);
    int loud = 0;
    // Counts samples beyond 2,000 either way; more than a quarter must be, so faint noise would
    // not pass for the tone.
    for (size_t i = first_real * 64; i < pcm.size(); i++) loud += std::abs(pcm[i]) > 2000;
    EXPECT_GT(loud, static_cast<int>((pcm.size() - first_real * 64) / 4));
}

TEST_F(Avi, KilledMidClipTheFileReadsToItsLastWholeChunk)
{
    const std::string path = clip("cut.avi");
    // Tells when to kill the child: once the file is past 409,600 bytes, chunks have reached the
    // disk while the clip is still open.
    auto grown = [&] {
        struct stat st;
        return stat(path.c_str(), &st) == 0 && st.st_size > 400 * 1024;
    };
    const int status = ut::in_child(
        [&] {
            // Status 3 sets a failed start apart from the expected 128 + SIGKILL. _exit leaves at
            // once, without running exit handlers in the child.
            if (API_RecordStart("cut.avi", 60, count_done) != 0) _exit(3);
            for (int i = 0;; i++) {
                feed(1, i);
                // Faster than the camera, yet 1,200 frames still take at least 2.4 seconds, which
                // leaves time for the kill before the clip ends by itself.
                plat_sleep_ms(2);
            }
        },
        grown);
    ASSERT_EQ(status, 128 + SIGKILL);
    const std::string b = file("cut.avi");
    // Both sizes hold this value until a proper end fills them in, so a reader has to go by the
    // chunks themselves.
    EXPECT_EQ(le32(b, 4), 0xFFFFFFFFu) << "sizes unfinished";
    EXPECT_EQ(le32(b, 318), 0xFFFFFFFFu);
    const Walk w = walk(b);
    EXPECT_FALSE(w.index);
    ASSERT_GT(w.video(), 20);
    // The packets are counted by reading them, as the frame count in the header is not to be
    // relied on after a kill. ffprobe must find as many as the walk does.
    EXPECT_EQ(probe(path, "v:0", "nb_read_packets", true), std::to_string(w.video()));
    EXPECT_EQ(probe(path, "a:0", "nb_read_packets", true), std::to_string(w.audio()));
}

}  // namespace
