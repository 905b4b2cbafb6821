// The AVI reader of the clip player: parses a clip (as the recorder writes
// it, media/record/avi_record.h) into its headers and two index arrays, the video
// chunks ("00dc") and the audio chunks ("01wb"), and reads one chunk by its
// index. Every read is bounded: by the stream header's length, by the
// entries the index holds, by the caller's buffer and by the file's end.
#pragma once

#include <cstdint>
#include <atomic>
#include <cstdio>
#include <pthread.h>
#include <vector>

constexpr uint32_t AVI_HDRL_MAX = 131072;  // a larger header list is refused
constexpr uint32_t AVIF_HASINDEX = 0x10;

// Results of parseAviFile.
enum Avi_Parse_Result { AVI_PARSE_NO_FILE = 0, AVI_PARSE_NOT_AVI = 1, AVI_PARSE_DONE = 2 };

// One index entry as stored: 16 bytes, little-endian.
struct Avi_Index_Entry {
    uint32_t id;      // the chunk's code, its first byte lowest
    uint32_t flags;   // 0x10: a key frame
    uint32_t offset;  // from the "movi" code to the chunk's id
    uint32_t size;    // bytes of the chunk's data
};

struct Avi_Main_Header {  // "avih", as read
    uint32_t cb;
    uint32_t micro_sec_per_frame;
    uint32_t max_bytes_per_sec;
    uint32_t padding_granularity;
    uint32_t flags;
    uint32_t total_frames;
    uint32_t initial_frames;
    uint32_t streams;
    uint32_t suggested_buffer_size;
    uint32_t width;
    uint32_t height;
};

struct Avi_Stream_Header {  // "strh", as read
    uint32_t id;
    uint32_t size;
    uint32_t type;
    uint32_t handler;
    uint32_t flags;
    uint16_t priority;
    uint16_t language;
    uint32_t initial_frames;
    uint32_t scale;
    uint32_t rate;
    uint32_t start;
    uint32_t length;
    uint32_t suggested_buffer_size;
    uint32_t quality;
    uint32_t sample_size;
    int16_t frame_left, frame_top, frame_right, frame_bottom;
};

struct Avi_Bitmap_Format {  // the video stream's "strf"
    uint32_t header_size;
    int32_t width;
    int32_t height;
    uint16_t planes;
    uint16_t bit_count;
    uint32_t compression;
    uint32_t image_size;
    int32_t x_pels_per_meter;
    int32_t y_pels_per_meter;
    uint32_t clr_used;
    uint32_t clr_important;
};

struct Avi_Wave_Format {  // the audio stream's "strf"
    uint16_t format_tag;
    uint16_t channels;
    uint32_t samples_per_sec;
    uint32_t avg_bytes_per_sec;
    uint16_t block_align;
    uint16_t bits_per_sample;
    uint16_t cb_size;  // extra size
};

struct Avi_Parser {
    FILE* fp = nullptr;
    pthread_mutex_t file_lock;
    bool file_lock_made = false;
    uint64_t file_size = 0;
    int video_flag = 0;  // a video stream found
    int audio_flag = 0;  // an audio stream found
    uint32_t riff_size = 0;
    Avi_Main_Header avih{};
    Avi_Stream_Header video_strh{};
    Avi_Stream_Header audio_strh{};
    Avi_Bitmap_Format bitmap{};
    Avi_Wave_Format wave{};
    uint32_t idx1_id = 0;
    uint32_t idx1_size = 0;
    std::vector<Avi_Index_Entry> video_index;
    std::vector<Avi_Index_Entry> audio_index;
    uint64_t movi_pos = 0;     // file offset of the "movi" code
    uint32_t max_chunk = 0;    // the largest size of an index entry that lies inside the file
    uint32_t max_audio = 0;    // the same, of the audio entries
    // Playback: 0 idle, 1 starting, 2 playing, 3 stopping, 4 paused; written
    // under aviPlaybackStateLock (media/record/avi_play.h), read without it.
    std::atomic<int> state{0};
    int (*progress)() = nullptr;
    std::atomic<int> video_ready{0}, audio_ready{0}, video_finished{0}, audio_finished{0};
};

extern Avi_Parser aviParset;

// 0 the file cannot be opened, 1 not an AVI file of this form, 2 read to its end.
int parseAviFile(const char* unit_path);
// The chunk of that index into buffer (at most capacity bytes): bytes read,
// 0 when there is none (no index flag, past the stream's length or the
// index, outside the file, larger than the buffer).
int getVideoFrame(uint8_t* buffer, int index, int capacity);
// The same for audio: audio frames read (bytes / (channels x bits / 8)).
int getAudioFrame(uint8_t* buffer, int index, int capacity);
// The streams' lengths from their headers.
int getTotalVideoFrames();
int getTotalAudioFrames();
// The chunks that can be read: the stream's length, at most the entries its
// index holds.
int getIndexedVideoFrames();
int getIndexedAudioFrames();
// Frees both index arrays, closes the file, destroys the file lock.
void CloseAviFile();

// Readers of the open clip: non-zero at the end of the file.
int readFile(void* buffer, uint32_t length);
int readFileDW(uint32_t* value);
int readFileW(uint16_t* value);
// A 12-byte id / size / type triple ("LIST" size "hdrl").
int readFileTagSize(uint32_t* id, uint32_t* size, uint32_t* type);
uint32_t read_le_dw(const uint8_t* p);
uint16_t read_le_w(const uint8_t* p);
