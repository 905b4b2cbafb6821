// The AVI recorder: one clip at a time of H.264 video and 8 kHz PCM audio on
// the SD card, its index written once at the end; and the SD-card helpers.
#include "media/record/avi_record.h"

#include "media/video/video_capture.h"
#include "platform/plat_fs.h"
#include "platform/unit_root.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr const char* kPhotoDir = "/mnt/nand1-2/photo";
constexpr uint32_t kUnfinished = 0xFFFFFFFFu;
constexpr uint32_t kIndexKey = 16;  // AVIIF_KEYFRAME

// One idx1 entry.
struct Idx_Entry {
    char id[4];
    uint32_t flags;
    uint32_t offset;  // from the "movi" code
    uint32_t size;    // as written in the chunk head
};

struct Avi_Writer {
    FILE* file = nullptr;
    float fps = AVI_FPS;
    char codec[4] = {'h', '2', '6', '4'};
    uint16_t width = 0, height = 0;
    int64_t movi_pos = 0, movi_end = 0, file_size = 0;
    int64_t pos = 0;  // where the next byte goes
    uint32_t total_frames = 0, audio_chunks = 0, video_chunks = 0;
    std::vector<Idx_Entry> video_idx, audio_idx;
    char name[AVI_NAME_MAX + 1] = {};
    std::string path;  // unit path of the open clip
    int frame_limit = 0, frames = 0;
    int state = 0;     // 0 idle, 1 waiting for the first key frame, 2 writing
    Avi_Done_Callback done = nullptr;
};

Avi_Writer avi;
// Start, frame and end.
std::mutex aviRecordLock;
// Every write, and the flags the audio path tests: the audio path takes
// only this one, so its test of the started flag cannot race the end, which
// closes the file under it. It lives as long as the process.
std::mutex avi_file_mutex;
std::atomic<int> started{0};     // the first key frame is in the file
std::atomic<int> real_audio{0};  // a real audio block came in this clip

// ---- writers (under the file mutex) ----

void put(const void* data, size_t n)
{
    if (avi.file == nullptr) return;
    fwrite(data, 1, n, avi.file);  // write errors are not acted on: the clip is finished anyway
    avi.pos += static_cast<int64_t>(n);
}

}  // namespace

void avi_write_uint32(uint32_t v)
{
    const uint8_t b[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                          static_cast<uint8_t>(v >> 24)};
    put(b, 4);
}

void avi_write_uint16(uint16_t v)
{
    const uint8_t b[2] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
    put(b, 2);
}

void avi_write_fourcc(const char* code) { put(code, 4); }

namespace {

void zeros(size_t n)
{
    static constexpr std::array<uint8_t, 16> z{};
    while (n > 0) {
        const size_t k = std::min(n, z.size());
        put(z.data(), k);
        n -= k;
    }
}

// The 326 bytes up to the first chunk; unfinished sizes until the end.
void avi_write_header(bool finished)
{
    const uint32_t w = avi.width, h = avi.height;
    avi_write_fourcc("RIFF");
    avi_write_uint32(finished ? static_cast<uint32_t>(avi.file_size - 8) : kUnfinished);
    avi_write_fourcc("AVI ");
    avi_write_fourcc("LIST");
    avi_write_uint32(294);
    avi_write_fourcc("hdrl");
    avi_write_fourcc("avih");
    avi_write_uint32(56);
    avi_write_uint32(static_cast<uint32_t>(1000000.0f / avi.fps));
    avi_write_uint32(0xFFFFFFFFu);  // maximum bytes per second
    avi_write_uint32(0);            // padding granularity
    avi_write_uint32(0x910);        // has index, interleaved, trust chunk type
    avi_write_uint32(avi.total_frames);
    avi_write_uint32(0);
    avi_write_uint32(1);  // streams: one, though two stream lists follow (stored clips have it so)
    avi_write_uint32(1000000);
    avi_write_uint32(w);
    avi_write_uint32(h);
    zeros(16);
    // video stream
    avi_write_fourcc("LIST");
    avi_write_uint32(116);
    avi_write_fourcc("strl");
    avi_write_fourcc("strh");
    avi_write_uint32(56);
    avi_write_fourcc("vids");
    avi_write_fourcc(avi.codec);
    avi_write_uint32(0);  // flags
    avi_write_uint32(0);  // priority and language
    avi_write_uint32(0);  // initial frames
    avi_write_uint32(1000);
    avi_write_uint32(static_cast<uint32_t>(1000.0f * avi.fps));
    avi_write_uint32(0);
    avi_write_uint32(avi.video_chunks);
    avi_write_uint32(1048576);
    avi_write_uint32(0xFFFFFFFFu);
    avi_write_uint32(w * h);
    avi_write_uint32(0);  // frame left, top
    avi_write_uint16(static_cast<uint16_t>(w));
    avi_write_uint16(static_cast<uint16_t>(h));
    avi_write_fourcc("strf");
    avi_write_uint32(40);
    avi_write_uint32(40);
    avi_write_uint32(w);
    avi_write_uint32(h);
    avi_write_uint16(1);
    avi_write_uint16(24);
    avi_write_fourcc(avi.codec);
    avi_write_uint32(w * h);
    zeros(16);
    // audio stream
    avi_write_fourcc("LIST");
    avi_write_uint32(94);
    avi_write_fourcc("strl");
    avi_write_fourcc("strh");
    avi_write_uint32(56);
    avi_write_fourcc("auds");
    avi_write_uint32(1);  // handler: the number 1
    avi_write_uint32(0);
    avi_write_uint16(0);
    avi_write_uint16(0);
    avi_write_uint32(1);  // initial frames
    avi_write_uint32(1);  // scale
    avi_write_uint32(8000);
    avi_write_uint32(0);
    avi_write_uint32(avi.audio_chunks);
    avi_write_uint32(128);
    avi_write_uint32(0);
    avi_write_uint32(1);
    zeros(8);
    avi_write_fourcc("strf");
    avi_write_uint32(18);
    avi_write_uint16(1);  // PCM
    avi_write_uint16(1);
    avi_write_uint32(8000);
    avi_write_uint32(16000);
    avi_write_uint16(2);
    avi_write_uint16(16);
    avi_write_uint16(18);  // extra size 18 (the reader of stored clips expects it)
    avi_write_fourcc("LIST");
    avi_write_uint32(finished ? static_cast<uint32_t>(avi.movi_end - AVI_MOVI_POS) : kUnfinished);
    avi_write_fourcc("movi");
}

Idx_Entry entry(const char* id, uint32_t flags, int64_t at, uint32_t size)
{
    Idx_Entry e{};
    memcpy(e.id, id, 4);
    e.flags = flags;
    e.offset = static_cast<uint32_t>(at - avi.movi_pos);
    e.size = size;
    return e;
}

void avi_write_video(const uint8_t* frame, int length)
{
    const auto n = static_cast<uint32_t>(length);
    const uint32_t stored = n + (n & 1u);  // an odd frame keeps a zero byte after it
    const bool sps = length > 4 && (frame[4] & 0x1F) == 7;
    const int64_t at = avi.pos;
    avi_write_fourcc("00dc");
    avi_write_uint32(stored);
    put(frame, n);
    if (stored != n) zeros(1);
    avi.video_idx.push_back(entry("00dc", sps ? kIndexKey : 0, at, stored));
    avi.video_chunks++;
}

void avi_write_audio(const uint8_t* block)
{
    const int64_t at = avi.pos;
    avi_write_fourcc("01wb");
    avi_write_uint32(AVI_AUDIO_CHUNK);
    put(block, AVI_AUDIO_CHUNK);
    avi.audio_idx.push_back(entry("01wb", kIndexKey, at, AVI_AUDIO_CHUNK));
    avi.audio_chunks++;
}

// All video entries, then all audio entries.
void avi_write_idx()
{
    avi_write_fourcc("idx1");
    avi_write_uint32(static_cast<uint32_t>(16 * (avi.video_idx.size() + avi.audio_idx.size())));
    for (const auto* list : {&avi.video_idx, &avi.audio_idx})
        for (const Idx_Entry& e : *list) {
            avi_write_fourcc(e.id);
            avi_write_uint32(e.flags);
            avi_write_uint32(e.offset);
            avi_write_uint32(e.size);
        }
}

void free_index()
{
    std::vector<Idx_Entry>().swap(avi.video_idx);
    std::vector<Idx_Entry>().swap(avi.audio_idx);
}

// Makes the file's data durable: what a power cut after this leaves is the clip.
void close_file()
{
    if (avi.file == nullptr) return;
    fflush(avi.file);
    fsync(fileno(avi.file));
    fclose(avi.file);
    avi.file = nullptr;
    const int dir = plat_open(AVI_VIDEO_DIR, O_RDONLY | O_DIRECTORY);
    if (dir >= 0) {
        fsync(dir);
        close(dir);
    }
}

// Under the record lock. 0, or -1 when the file cannot be created.
int avi_init(const std::string& path)
{
    H264_Enc_Para para{};
    GetH264EncVideoPara(&para);
    FILE* f = plat_fopen(path.c_str(), "w+");
    if (f == nullptr) {
        printf("avi: cannot create %s: %s\n", path.c_str(), strerror(errno));
        return -1;
    }
    std::lock_guard<std::mutex> g(avi_file_mutex);
    avi.file = f;
    avi.width = static_cast<uint16_t>(para.width);
    avi.height = static_cast<uint16_t>(para.height);
    avi.fps = AVI_FPS;
    avi.movi_end = avi.file_size = avi.pos = 0;
    avi.total_frames = avi.audio_chunks = avi.video_chunks = 0;
    free_index();
    avi_write_header(false);
    avi.movi_pos = AVI_MOVI_POS;
    fflush(avi.file);
    return 0;
}

// Under the record lock: index, final header, close. The caller runs the
// done callback once the lock is released.
void avi_end()
{
    {
        std::lock_guard<std::mutex> g(avi_file_mutex);
        started = 0;  // no audio block is taken from here on
        avi.total_frames = avi.video_chunks;
        avi.movi_end = avi.pos;
        avi_write_idx();
        avi.file_size = avi.pos;
        if (avi.file != nullptr) {
            fflush(avi.file);
            fseeko(avi.file, 0, SEEK_SET);
        }
        avi.pos = 0;
        avi_write_header(true);
        free_index();
        close_file();
        printf("avi file written\n");
        printf("  - codec: %4.4s\n", avi.codec);
        printf("  - size: %ux%u\n", avi.width, avi.height);
        printf("  - fps: %.3f\n", static_cast<double>(avi.fps));
        printf("  - TotalFrame: %u\n", avi.total_frames);
        printf("  - AudioFrame: %u\n", avi.audio_chunks);
        printf("  - VideoFrame: %u\n", avi.video_chunks);
        printf("  - movi: %lld\n", static_cast<long long>(avi.movi_pos));
        printf("  - movi end: %lld\n", static_cast<long long>(avi.movi_end));
    }
}

bool plain_file_name(const char* name)
{
    return name[0] != '\0' && strcmp(name, ".") != 0 && strcmp(name, "..") != 0 && strchr(name, '/') == nullptr;
}

// A frame that begins a clip: a 4-byte start code and a sequence parameter set.
bool key_frame(const uint8_t* f, int length)
{
    return length > 4 && f[0] == 0 && f[1] == 0 && f[2] == 0 && f[3] == 1 && (f[4] & 0x1F) == 7;
}

}  // namespace

int API_RecordStart(const char* name, int seconds, Avi_Done_Callback done)
{
    std::lock_guard<std::mutex> g(aviRecordLock);
    if (avi.state != 0) return 0;
    const int space = getSdcardSpace();
    if (space != 0) return -2;
    struct stat st;
    const bool folder = stat(plat_path(AVI_VIDEO_DIR).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    if (!folder && mkdir(plat_path(AVI_VIDEO_DIR).c_str(), 0755) != 0) {
        printf("avi: cannot make %s: %s\n", AVI_VIDEO_DIR, strerror(errno));
        return -3;
    }
    if (name == nullptr || !plain_file_name(name) || strlen(name) > AVI_NAME_MAX) {
        printf("avi: \"%s\" is not a clip's file name\n", name != nullptr ? name : "");
        return -1;
    }
    char path[128];
    snprintf(path, sizeof path, "%s/%s", AVI_VIDEO_DIR, name);
    snprintf(avi.name, sizeof avi.name, "%s", name);
    real_audio = 0;
    avi.frame_limit = std::min(std::max(seconds, 0), AVI_MAX_SECONDS) * AVI_FPS;
    avi.done = done;
    avi.frames = 0;
    started = 0;
    if (avi_init(path) != 0) return -1;
    avi.path = path;
    avi.state = 1;
    return 0;
}

void API_Recording(const uint8_t* frame, int length)
{
    Avi_Done_Callback finished = nullptr;
    {
        std::lock_guard<std::mutex> g(aviRecordLock);
        if (avi.state == 0 || frame == nullptr || length <= 0) return;
        if (avi.state == 1 && !key_frame(frame, length)) return;
        {
            std::lock_guard<std::mutex> f(avi_file_mutex);
            avi_write_video(frame, length);
            started = 1;
            // Silent filler while no real audio came: 125 chunks (1 s) per 20 frames.
            if (real_audio == 0) {
                static constexpr std::array<uint8_t, AVI_AUDIO_CHUNK> silence{};
                const int n = avi.frames % AVI_FPS == 0 ? 11 : 6;
                for (int i = 0; i < n; i++) avi_write_audio(silence.data());
            }
            if (avi.file != nullptr) fflush(avi.file);  // the file holds every whole frame written
        }
        avi.state = 2;
        if (++avi.frames >= avi.frame_limit) {
            avi_end();
            avi.state = 0;
            finished = avi.done;
        }
    }
    if (finished != nullptr) finished();
}

int API_WriteAudio(const uint8_t* data, int length)
{
    if (data == nullptr || length < AVI_AUDIO_CHUNK) return 0;
    std::lock_guard<std::mutex> f(avi_file_mutex);
    if (started == 0 || avi.file == nullptr) return 0;
    real_audio = 1;
    avi_write_audio(data);
    return 0;
}

int API_WriteEmptyAudio(const uint8_t* data, int length)
{
    if (data == nullptr || length < AVI_AUDIO_CHUNK) return 0;
    std::lock_guard<std::mutex> f(avi_file_mutex);
    if (started == 0 || avi.file == nullptr || real_audio != 0) return 0;
    avi_write_audio(data);
    return 0;
}

int API_RecordEnd()
{
    Avi_Done_Callback finished = nullptr;
    int result = 0;
    {
        std::lock_guard<std::mutex> g(aviRecordLock);
        if (avi.state == 2) {
            avi_end();
            finished = avi.done;
        } else if (avi.state == 1) {
            {
                std::lock_guard<std::mutex> f(avi_file_mutex);
                started = 0;
                free_index();
                close_file();
            }
            // Removed by its path as one name, never through a shell.
            if (unlink(plat_path(avi.path).c_str()) != 0 && errno != ENOENT)
                printf("avi: cannot remove %s: %s\n", avi.path.c_str(), strerror(errno));
            printf("avi: %s had no key frame: removed\n", avi.name);
            finished = avi.done;
            result = -1;
        }
        avi.state = 0;
    }
    if (finished != nullptr) finished();
    return result;
}

int API_RecordState()
{
    std::lock_guard<std::mutex> g(aviRecordLock);
    return avi.state;
}

// ---- SD card ----

int getSdcardSize(const char* path, long* free_kb, long* total_kb)
{
    struct statfs st;
    if (path == nullptr || plat_statfs(path, &st) != 0) return -1;
    const auto bsize = static_cast<unsigned long long>(st.f_bsize);
    if (free_kb != nullptr) *free_kb = static_cast<long>(st.f_bfree * bsize / 1024u);
    if (total_kb != nullptr) *total_kb = static_cast<long>(st.f_blocks * bsize / 1024u);
    return 0;
}

int API_GetSDCardSize(long* free_kb, long* total_kb) { return getSdcardSize(PLAT_SDCARD_DIR, free_kb, total_kb); }

int getSdcardSpace()
{
    long free_kb = 0, total_kb = 0;
    if (API_GetSDCardSize(&free_kb, &total_kb) != 0) return -1;
    printf(" totalSize_ : %ld    freeSize_: %ld \n", total_kb, free_kb);
    return free_kb < SDCARD_MIN_FREE_KB ? -2 : 0;
}

int Judge_SdCardLink()
{
    DIR* d = opendir(plat_path(PLAT_SDCARD_DIR).c_str());
    if (d == nullptr) return 0;
    closedir(d);
    return 1;
}

int Delete_VideoFile(const char* name)
{
    if (name == nullptr || !plain_file_name(name)) {
        printf("Delete_VideoFile: \"%s\" is not a file name: nothing removed\n", name != nullptr ? name : "");
        return 0;
    }
    char path[256];
    snprintf(path, sizeof path, "%s/%s", strstr(name, ".jpg") != nullptr ? kPhotoDir : AVI_VIDEO_DIR, name);
    if (unlink(plat_path(path).c_str()) != 0 && errno != ENOENT)
        printf("Delete_VideoFile: %s: %s\n", path, strerror(errno));
    return 0;
}

int avi_remove_empty_clips()
{
    // The folder itself, never through a link.
    const int dir_fd = plat_open(AVI_VIDEO_DIR, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    if (dir_fd < 0) return 0;
    DIR* d = fdopendir(dir_fd);
    if (d == nullptr) {
        close(dir_fd);
        return 0;
    }
    int removed = 0;
    while (dirent* e = readdir(d)) {
        const size_t n = strlen(e->d_name);
        if (n < 5 || strcmp(e->d_name + n - 4, ".avi") != 0) continue;
        struct stat st;
        if (fstatat(dir_fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
        // A clip cut before its first frame holds the header and the movi
        // code at most: nothing a player can show.
        if (st.st_size >= static_cast<off_t>(AVI_MOVI_POS + 4 + 8)) continue;
        if (unlinkat(dir_fd, e->d_name, 0) == 0) {
            printf("avi: %s/%s holds no frame (%lld bytes, cut short while recording): removed\n", AVI_VIDEO_DIR,
                   e->d_name, static_cast<long long>(st.st_size));
            removed++;
        }
    }
    closedir(d);
    return removed;
}

int GetPhotoNum(const char* folder)
{
    DIR* d = folder != nullptr ? opendir(plat_path(folder).c_str()) : nullptr;
    if (d == nullptr) return -1;
    int n = 0;
    while (const dirent* e = readdir(d))
        if (strstr(e->d_name, ".jpg") != nullptr) n++;
    closedir(d);
    printf(" ---------------GetPhotoNum : %d \n", n);
    return n;
}
