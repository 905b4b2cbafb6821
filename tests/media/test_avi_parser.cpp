// The clip reader on clips of the unit's own recorder, on files cut from
// them and on an AVI that ffmpeg wrote: each read hands back the chunk's
// own bytes, and a damaged file reads what it holds without a read past a
// buffer, an index array or the file (ASan judges the reads).
#include "avi_test_util.h"

#include "media/record/avi_parser.h"
#include "media/record/avi_record.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <memory>

using namespace avi_test;

namespace {

constexpr int kFrames = 40;

struct Reader : ::testing::Test {
    ut::Temp_Root root;
    std::string clip;  // the recorder's clip, as stored
    Walk chunks;
    void SetUp() override
    {
        const std::vector<Frame> frames = h264_frames(root.dir() + "/sim", 320, 240, kFrames);
        ASSERT_EQ(frames.size(), static_cast<size_t>(kFrames));
        ASSERT_EQ(API_RecordStart("base.avi", 10, nullptr), 0);
        for (const Frame& f : frames) API_Recording(f.data(), static_cast<int>(f.size()));
        ASSERT_EQ(API_RecordEnd(), 0);
        clip = root.read(std::string(AVI_VIDEO_DIR) + "/base.avi");
        chunks = walk(clip);
        ASSERT_TRUE(chunks.index);
    }
    void TearDown() override { CloseAviFile(); }
    int parse(const std::string& bytes)
    {
        root.write("/mnt/sdcard/video/t.avi", bytes);
        return parseAviFile("/mnt/sdcard/video/t.avi");
    }
    std::vector<const Chunk*> of(const std::string& id) const
    {
        std::vector<const Chunk*> r;
        for (const auto& c : chunks.chunks)
            if (c.id == id) r.push_back(&c);
        return r;
    }
    std::string body(const Chunk& c) const { return clip.substr(c.at + 8, c.size); }
};

void put32(std::string& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; i++) b[at + static_cast<size_t>(i)] = static_cast<char>(v >> (8 * i));
}

// Every chunk index reads into a buffer of exactly capacity bytes (a heap
// block ASan guards); the reads' results, and the bytes of those that read.
struct Reads {
    std::vector<int> video, audio;
    std::vector<std::string> video_bytes, audio_bytes;
};

Reads read_all(int video_count, int audio_count, int capacity, int audio_capacity = 0)
{
    Reads r;
    if (audio_capacity == 0) audio_capacity = capacity;
    for (int i = 0; i < video_count; i++) {
        auto buf = std::make_unique<uint8_t[]>(static_cast<size_t>(capacity));
        const int n = getVideoFrame(buf.get(), i, capacity);
        r.video.push_back(n);
        r.video_bytes.emplace_back(reinterpret_cast<const char*>(buf.get()), n > 0 ? static_cast<size_t>(n) : 0);
    }
    for (int i = 0; i < audio_count; i++) {
        auto buf = std::make_unique<uint8_t[]>(static_cast<size_t>(audio_capacity));
        const int n = getAudioFrame(buf.get(), i, audio_capacity);
        r.audio.push_back(n);
        r.audio_bytes.emplace_back(reinterpret_cast<const char*>(buf.get()), n > 0 ? static_cast<size_t>(n) * 2 : 0);
    }
    return r;
}

}  // namespace

TEST_F(Reader, TheRecordersClipReadsChunkByChunk)
{
    EXPECT_EQ(parse(clip), AVI_PARSE_DONE);
    EXPECT_EQ(getTotalVideoFrames(), kFrames);
    const auto video = of("00dc"), audio = of("01wb");
    EXPECT_EQ(getTotalAudioFrames(), static_cast<int>(audio.size()));
    EXPECT_EQ(aviParset.avih.width, 320u);
    EXPECT_EQ(aviParset.avih.height, 240u);
    EXPECT_EQ(aviParset.avih.micro_sec_per_frame, 50000u);
    EXPECT_EQ(aviParset.wave.samples_per_sec, 8000u);
    EXPECT_EQ(aviParset.wave.channels, 1u);
    EXPECT_EQ(aviParset.wave.bits_per_sample, 16u);
    EXPECT_EQ(aviParset.movi_pos, static_cast<uint64_t>(AVI_MOVI_POS));
    uint32_t largest = 0;
    for (const Chunk& c : chunks.chunks) largest = std::max(largest, c.size);
    EXPECT_EQ(aviParset.max_chunk, largest);

    const Reads r = read_all(kFrames + 2, static_cast<int>(audio.size()) + 2, static_cast<int>(largest));
    for (int i = 0; i < kFrames; i++) {
        ASSERT_EQ(r.video_bytes[static_cast<size_t>(i)], body(*video[static_cast<size_t>(i)])) << "frame " << i;
    }
    for (size_t i = 0; i < audio.size(); i++) {
        ASSERT_EQ(r.audio[i], 64) << "chunk " << i << ": frames of 16-bit mono";
        ASSERT_EQ(r.audio_bytes[i], body(*audio[i])) << "chunk " << i;
    }
    EXPECT_EQ(r.video[kFrames], 0) << "past the stream's length";
    EXPECT_EQ(r.audio[audio.size()], 0);
    EXPECT_EQ(getVideoFrame(nullptr, 0, 100), 0);
    EXPECT_EQ(getVideoFrame(std::make_unique<uint8_t[]>(8).get(), -1, 8), 0);
}

// Files cut or changed from the recorder's clip: what each reads, judged
// against the clip's own chunks.
TEST_F(Reader, DamagedFilesReadWhatTheyHold)
{
    const auto video = of("00dc"), audio = of("01wb");
    const size_t idx = chunks.index_at + 8;  // the first entry
    const size_t video_entries = video.size();
    const uint32_t suggested = le32(clip, 268);  // the audio stream header's suggested buffer size
    ASSERT_GT(suggested, 0u);

    struct Case {
        const char* what;
        std::string file;
        int result;
        int video_read;   // frames that read their chunk
        int audio_read;   // chunks that read
        int audio_capacity;  // the reader's audio buffer
    };
    std::string big_audio = clip;
    put32(big_audio, idx + 16 * (video_entries + 3) + 12, suggested + 4096);  // audio entry 3: over the buffer
    std::string past_end = clip;
    put32(past_end, idx + 16 * 5 + 8, 0xFFFFFF00u);                          // video entry 5: far past the end
    put32(past_end, idx + 16 * 6 + 12, static_cast<uint32_t>(clip.size()));  // entry 6: its size runs past it
    std::string no_flag = clip;
    put32(no_flag, 44, 0x900);  // the main header's flags without "has index"
    const int n_audio = static_cast<int>(audio.size());
    const Case cases[] = {
        {"idx1 cut after 10 entries", clip.substr(0, idx + 16 * 10 + 7), AVI_PARSE_DONE, 10, 0, 1 << 12},
        {"idx1 missing", clip.substr(0, chunks.index_at), AVI_PARSE_DONE, 0, 0, 1 << 12},
        {"cut inside the movi list", clip.substr(0, video[10]->at + 4), AVI_PARSE_DONE, 0, 0, 1 << 12},
        {"an audio entry over the buffer", big_audio, AVI_PARSE_DONE, kFrames, n_audio - 1,
         static_cast<int>(suggested)},
        {"offsets and sizes past the end", past_end, AVI_PARSE_DONE, kFrames - 2, n_audio, 1 << 12},
        {"no index flag", no_flag, AVI_PARSE_DONE, 0, 0, 1 << 12},
    };
        for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(parse(c.file), c.result);
        const Reads r = read_all(kFrames, n_audio, 1 << 18, c.audio_capacity);
        int video_read = 0, audio_read = 0;
        for (size_t i = 0; i < r.video.size(); i++)
            if (r.video[i] > 0) {
                video_read++;
                EXPECT_EQ(r.video_bytes[i], body(*video[i])) << "frame " << i;
            }
        for (size_t i = 0; i < r.audio.size(); i++)
            if (r.audio[i] > 0) {
                audio_read++;
                EXPECT_EQ(r.audio_bytes[i], body(*audio[i])) << "chunk " << i;
            }
        EXPECT_EQ(video_read, c.video_read);
        EXPECT_EQ(audio_read, c.audio_read);
        CloseAviFile();
    }
}

TEST_F(Reader, FilesThatAreNoClipAreRefused)
{
    std::string not_riff = clip, not_avi = clip, big_hdrl = clip, other_list = clip;
    not_riff.replace(0, 4, "RIFX");
    not_avi.replace(8, 4, "WAVE");
    put32(big_hdrl, 16, 131073);  // the header list's size
    other_list.replace(88 + 8, 4, "strX");  // the first stream list's type
    ASSERT_EQ(clip.substr(88, 4) + clip.substr(96, 4), "LISTstrl");
    struct Case {
        const char* what;
        std::string file;
        int result;
    };
    const Case cases[] = {
        {"RIFX", not_riff, AVI_PARSE_NOT_AVI},
        {"WAVE", not_avi, AVI_PARSE_NOT_AVI},
        {"a header list over 131,072 bytes", big_hdrl, AVI_PARSE_NOT_AVI},
        {"a list of another type in the header list", other_list, AVI_PARSE_NOT_AVI},
        {"eleven bytes", clip.substr(0, 11), AVI_PARSE_NOT_AVI},
        {"empty", "", AVI_PARSE_NOT_AVI},
        {"the header alone", clip.substr(0, AVI_HEADER_SIZE), AVI_PARSE_DONE},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parse(c.file), c.result) << c.what;
        CloseAviFile();
    }
    EXPECT_EQ(parseAviFile("/mnt/sdcard/video/missing.avi"), AVI_PARSE_NO_FILE);
    EXPECT_EQ(getVideoFrame(std::make_unique<uint8_t[]>(8).get(), 0, 8), 0) << "nothing open";
}

// ffmpeg's AVI writer (another header layout: stream indexes, vprp, INFO,
// JUNK) copying the recorder's streams: every frame and chunk reads the
// same bytes.
TEST_F(Reader, AnAviThatFfmpegWroteReadsTheSameChunks)
{
    const std::string out = root.host("/mnt/sdcard/video/ffmpeg.avi");
    std::string log;
    ASSERT_EQ(run({"/usr/bin/ffmpeg", "-nostdin", "-v", "error", "-y", "-i", root.host("/mnt/sdcard/video/base.avi"),
                   "-c", "copy", "-f", "avi", out},
                  &log),
              0)
        << log;
    ASSERT_EQ(parseAviFile("/mnt/sdcard/video/ffmpeg.avi"), AVI_PARSE_DONE);
    const auto video = of("00dc"), audio = of("01wb");
    EXPECT_EQ(getTotalVideoFrames(), kFrames);
    EXPECT_EQ(getIndexedVideoFrames(), kFrames);
    EXPECT_EQ(getIndexedAudioFrames(), static_cast<int>(audio.size()));
    EXPECT_EQ(aviParset.avih.width, 320u);
    const Reads r = read_all(kFrames, static_cast<int>(audio.size()), 1 << 17);
    for (size_t i = 0; i < video.size(); i++) ASSERT_EQ(r.video_bytes[i], body(*video[i])) << "frame " << i;
    for (size_t i = 0; i < audio.size(); i++) ASSERT_EQ(r.audio_bytes[i], body(*audio[i])) << "chunk " << i;
}
