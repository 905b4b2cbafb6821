// The AVI reader of the clip player: walks the RIFF chunks of a clip into
// the headers and the two index arrays, and reads chunks by their index
// under the file lock. Chunks the reader does not use are stepped over by
// their size (padded to an even length), inside the bounds of the list that
// holds them, so every step moves on and the walk always ends.
#include "media/record/avi_parser.h"

#include "platform/unit_root.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <sys/stat.h>

// The one open clip: file handle, headers, index arrays and lock. The read helpers take no file
// argument and move this handle's position, so two clips cannot be read side by side.
Avi_Parser aviParset;

namespace {

// Packs the first character into the low byte, as read_le_dw does with bytes from the file, so ids
// compare as plain integers: "RIFF" gives 0x46464952. The array of 5 admits just four letters and
// their terminator.
constexpr uint32_t fourcc(const char (&c)[5])
{
    return static_cast<uint32_t>(static_cast<uint8_t>(c[0])) | static_cast<uint32_t>(static_cast<uint8_t>(c[1])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(c[2])) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(c[3])) << 24;
}

constexpr uint32_t kRiff = fourcc("RIFF"), kAvi = fourcc("AVI "), kList = fourcc("LIST"), kHdrl = fourcc("hdrl"),
                   kAvih = fourcc("avih"), kStrl = fourcc("strl"), kStrh = fourcc("strh"), kStrf = fourcc("strf"),
                   kMovi = fourcc("movi"), kIdx1 = fourcc("idx1"), kVids = fourcc("vids"), kAuds = fourcc("auds"),
                   kVideoChunk = fourcc("00dc"), kAudioChunk = fourcc("01wb");
// The most that is read of each header chunk. A longer chunk is cut here and its rest is stepped
// over by the walk.
constexpr uint32_t kStrhBytes = 56, kAvihBytes = 56, kBitmapBytes = 40, kWaveBytes = 18;

// Holds the mutex for a scope, so the early returns in the readers release it too.
struct Lock {
    explicit Lock(pthread_mutex_t* m) : m(m) { pthread_mutex_lock(m); }
    ~Lock() { pthread_mutex_unlock(m); }
    pthread_mutex_t* m;
};

uint64_t tell()
{
    const off_t at = ftello(aviParset.fp);
    return at < 0 ? 0 : static_cast<uint64_t>(at);
}

void seek(uint64_t at)
{
    // Past the file's end the next read fails, which ends the walk there.
    at = std::min<uint64_t>(at, aviParset.file_size + 1);
    fseeko(aviParset.fp, static_cast<off_t>(at), SEEK_SET);
}

// The sum is made in 64 bits, so a size near 4 GiB cannot wrap back to an earlier position. With
// data at 100, sizes 7 and 8 both end at 108.
uint64_t chunk_end(uint64_t data_at, uint32_t size)
{
    return data_at + size + (size & 1u);
}

void read_stream_header(Avi_Stream_Header* h, uint32_t id, uint32_t size)
{
    // Zeroed first, so fields that a short chunk lacks read as 0: a 48-byte header leaves the
    // frame rectangle empty.
    uint8_t b[kStrhBytes] = {};
    readFile(b, std::min(size, kStrhBytes));
    *h = Avi_Stream_Header{};
    h->id = id;
    h->size = size;
    h->type = read_le_dw(b);
    h->handler = read_le_dw(b + 4);
    h->flags = read_le_dw(b + 8);
    h->priority = read_le_w(b + 12);
    h->language = read_le_w(b + 14);
    h->initial_frames = read_le_dw(b + 16);
    h->scale = read_le_dw(b + 20);
    h->rate = read_le_dw(b + 24);
    h->start = read_le_dw(b + 28);
    h->length = read_le_dw(b + 32);
    h->suggested_buffer_size = read_le_dw(b + 36);
    h->quality = read_le_dw(b + 40);
    h->sample_size = read_le_dw(b + 44);
    // The rectangle is stored as signed 16-bit values; the cast turns 0xFFFF into -1 instead of
    // 65535.
    h->frame_left = static_cast<int16_t>(read_le_w(b + 48));
    h->frame_top = static_cast<int16_t>(read_le_w(b + 50));
    h->frame_right = static_cast<int16_t>(read_le_w(b + 52));
    h->frame_bottom = static_cast<int16_t>(read_le_w(b + 54));
}

void read_main_header(uint32_t size)
{
    uint8_t b[kAvihBytes] = {};
    readFile(b, std::min(size, kAvihBytes));
    Avi_Main_Header& m = aviParset.avih;
    m.cb = size;
    // The order of this table is the order in the file: entry i takes the four bytes at 4 * i, so
    // width comes from offset 32 and height from 36. Moving an entry changes which field is read.
    uint32_t* v[] = {&m.micro_sec_per_frame, &m.max_bytes_per_sec, &m.padding_granularity, &m.flags,
                     &m.total_frames,        &m.initial_frames,    &m.streams,             &m.suggested_buffer_size,
                     &m.width,               &m.height};
    for (size_t i = 0; i < std::size(v); i++) *v[i] = read_le_dw(b + 4 * i);
    printf("--------------video w=%d,h=%d-------------\n", static_cast<int>(m.width), static_cast<int>(m.height));
}

void read_bitmap(uint32_t size)
{
    uint8_t b[kBitmapBytes] = {};
    readFile(b, std::min(size, kBitmapBytes));
    Avi_Bitmap_Format& f = aviParset.bitmap;
    f.header_size = read_le_dw(b);
    f.width = static_cast<int32_t>(read_le_dw(b + 4));
    f.height = static_cast<int32_t>(read_le_dw(b + 8));
    f.planes = read_le_w(b + 12);
    f.bit_count = read_le_w(b + 14);
    f.compression = read_le_dw(b + 16);
    f.image_size = read_le_dw(b + 20);
    f.x_pels_per_meter = static_cast<int32_t>(read_le_dw(b + 24));
    f.y_pels_per_meter = static_cast<int32_t>(read_le_dw(b + 28));
    f.clr_used = read_le_dw(b + 32);
    f.clr_important = read_le_dw(b + 36);
}

void read_wave(uint32_t size)
{
    uint8_t b[kWaveBytes] = {};
    readFile(b, std::min(size, kWaveBytes));
    Avi_Wave_Format& f = aviParset.wave;
    f.format_tag = read_le_w(b);
    f.channels = read_le_w(b + 2);
    f.samples_per_sec = read_le_dw(b + 4);
    f.avg_bytes_per_sec = read_le_dw(b + 8);
    f.block_align = read_le_w(b + 12);
    f.bits_per_sample = read_le_w(b + 14);
    // A 16-byte format chunk ends before this field, which then stays 0 from the cleared buffer.
    f.cb_size = read_le_w(b + 16);
}

// One stream list's chunks, up to end.
void walk_strl(uint64_t end)
{
    // Carries the stream's type from its header chunk to its format chunk, whose layout depends on
    // it. A format chunk that comes first matches neither type and is skipped. Being local, it
    // cannot leak one stream's type into the next list.
    Avi_Stream_Header scratch{};
    while (tell() + 8 <= end) {
        uint32_t id = 0, size = 0;
        if (readFileDW(&id) != 0 || readFileDW(&size) != 0) return;
        const uint64_t at = tell();
        if (id == kStrh) {
            read_stream_header(&scratch, id, size);
        } else if (id == kStrf) {
            if (scratch.type == kVids) {
                // The header is published only once its format chunk turns up. Of several video
                // streams, the last one stays.
                aviParset.video_strh = scratch;
                aviParset.video_flag = 1;
                read_bitmap(size);
            } else if (scratch.type == kAuds) {
                aviParset.audio_strh = scratch;
                aviParset.audio_flag = 1;
                read_wave(size);
            }
        }
        // Measured from the chunk's start, not from where the reader stopped, as readers may take
        // less than size. An oversized chunk lands past end, which stops the loop; walk_hdrl then
        // goes to its own next position.
        seek(chunk_end(at, size));
    }
}

// The header list's chunks, up to end. False for a list inside that is not
// a stream list.
bool walk_hdrl(uint64_t end)
{
    while (tell() + 8 <= end) {
        uint32_t id = 0, size = 0;
        // A failed read stops the header walk without rejecting the clip; only a foreign list does
        // that.
        if (readFileDW(&id) != 0 || readFileDW(&size) != 0) return true;
        const uint64_t at = tell();
        // Cut to the list's end, so a wrong size cannot carry the walk out of the headers: with
        // end 300, a chunk at 200 claiming 500 bytes gives 300.
        const uint64_t next = std::min(chunk_end(at, size), end);
        if (id == kAvih) {
            read_main_header(size);
        } else if (id == kList) {
            uint32_t type = 0;
            if (size < 4 || readFileDW(&type) != 0) return true;
            if (type != kStrl) return false;
            walk_strl(next);
        }
        seek(next);
    }
    return true;
}

// The index: its entries in blocks, each kept in its stream's array.
void read_index(uint32_t size)
{
    Avi_Parser& p = aviParset;
    const uint64_t at = tell();
    p.idx1_id = kIdx1;
    p.idx1_size = size;
    // A short index holds what the file holds.
    uint64_t left = std::min<uint64_t>(size, p.file_size > at ? p.file_size - at : 0) / 16;
    uint8_t block[16 * 256];
    while (left > 0) {
        // Entries are 16 bytes and a partial last one is dropped: an index of 9610 bytes holds 600
        // entries, read as 256, 256 and 88.
        const size_t n = static_cast<size_t>(std::min<uint64_t>(left, 256));
        if (readFile(block, static_cast<uint32_t>(n * 16)) != 0) break;
        left -= n;
        for (size_t i = 0; i < n; i++) {
            const uint8_t* b = block + 16 * i;
            const Avi_Index_Entry e{read_le_dw(b), read_le_dw(b + 4), read_le_dw(b + 8), read_le_dw(b + 12)};
            const bool video = e.id == kVideoChunk, audio = e.id == kAudioChunk;
            // An entry's place in its array is its frame number, counted per stream. Entries kept
            // below although their chunk lies outside the file hold that numbering steady;
            // read_chunk refuses them later.
            if (!video && !audio) continue;
            (video ? p.video_index : p.audio_index).push_back(e);
            // Sizes of chunks that lie inside the file only: a buffer is never
            // made for a chunk that cannot be read.
            if (p.movi_pos + e.offset + 8 + e.size > p.file_size) continue;
            p.max_chunk = std::max(p.max_chunk, e.size);
            if (audio) p.max_audio = std::max(p.max_audio, e.size);
        }
    }
}

// Needs the file lock held and the old clip cleared. The file stays open on AVI_PARSE_NOT_AVI as
// well, until the next parse or CloseAviFile.
int parse_locked(const char* unit_path)
{
    Avi_Parser& p = aviParset;
    p.fp = plat_fopen(unit_path, "rb");
    if (p.fp == nullptr) return AVI_PARSE_NO_FILE;
    struct stat st{};
    p.file_size = fstat(fileno(p.fp), &st) == 0 && st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
    uint32_t riff = 0, type = 0;
    if (readFileTagSize(&riff, &p.riff_size, &type) != 0 || riff != kRiff || type != kAvi) return AVI_PARSE_NOT_AVI;
    for (;;) {
        uint32_t id = 0, size = 0;
        // The normal way out: no further chunk header can be read. It does not promise that
        // headers or an index were found; without them the frame counts stay 0.
        if (readFileDW(&id) != 0 || readFileDW(&size) != 0) return AVI_PARSE_DONE;
        const uint64_t at = tell();
        if (id == kList) {
            uint32_t list = 0;
            if (readFileDW(&list) != 0) return AVI_PARSE_DONE;
            if (list == kHdrl) {
                if (size > AVI_HDRL_MAX) return AVI_PARSE_NOT_AVI;
                // The list's size includes the type word just read, so its end is counted from
                // before that word.
                if (!walk_hdrl(at + size)) return AVI_PARSE_NOT_AVI;
            } else if (list == kMovi) {
                // Index offsets count from the list's type word. With the word at 2048, an entry
                // with offset 4 has its chunk header at 2052 and its data at 2060. read_index uses
                // this position too, so it has to be set before the index is read.
                p.movi_pos = at;
                // Without an index its chunks are walked (and stepped over) one by one.
                if ((p.avih.flags & AVIF_HASINDEX) == 0) continue;
            }
            seek(chunk_end(at, size));
        } else if (id == kIdx1) {
            read_index(size);
            seek(chunk_end(at, size));
        } else {
            seek(chunk_end(at, size));
        }
    }
}

// Resets the clip's data but neither the handle nor the lock; callers hold the lock and close the
// file first.
void clear()
{
    Avi_Parser& p = aviParset;
    p.video_index.clear();
    p.video_index.shrink_to_fit();
    p.audio_index.clear();
    p.audio_index.shrink_to_fit();
    p.video_flag = p.audio_flag = 0;
    p.riff_size = 0;
    p.avih = Avi_Main_Header{};
    p.video_strh = p.audio_strh = Avi_Stream_Header{};
    p.bitmap = Avi_Bitmap_Format{};
    p.wave = Avi_Wave_Format{};
    p.idx1_id = p.idx1_size = 0;
    p.movi_pos = 0;
    p.max_chunk = p.max_audio = 0;
    p.file_size = 0;
}

// The chunk of an entry, when the main header has the index flag and it
// lies inside the file and the buffer.
int read_chunk(const std::vector<Avi_Index_Entry>& index, uint32_t length, uint8_t* buffer, int entry, int capacity)
{
    Avi_Parser& p = aviParset;
    if ((p.avih.flags & AVIF_HASINDEX) == 0 || buffer == nullptr || entry < 0 || capacity <= 0) return 0;
    // Both limits apply: if the header claims 300 frames and 250 are indexed, entry 260 is
    // refused. The negative check above has to come first, or the casts would turn -1 into a huge
    // number.
    if (static_cast<uint32_t>(entry) >= length || static_cast<size_t>(entry) >= index.size()) return 0;
    const Avi_Index_Entry& e = index[static_cast<size_t>(entry)];
    const uint64_t at = p.movi_pos + e.offset + 8;
    if (e.size == 0 || at + e.size > p.file_size || e.size > static_cast<uint32_t>(capacity)) return 0;
    if (fseeko(p.fp, static_cast<off_t>(at), SEEK_SET) != 0) return 0;
    // A short read returns the bytes it got. The count fits an int because size was checked
    // against capacity.
    return static_cast<int>(fread(buffer, 1, e.size, p.fp));
}

}  // namespace

// Built from single bytes, so neither the host's byte order nor the pointer's alignment matters.
// The casts keep the top byte's shift out of signed arithmetic.
uint32_t read_le_dw(const uint8_t* b)
{
    return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 | static_cast<uint32_t>(b[2]) << 16 |
           static_cast<uint32_t>(b[3]) << 24;
}

uint16_t read_le_w(const uint8_t* b)
{
    return static_cast<uint16_t>(b[0] | b[1] << 8);
}

// 0 only when the full length was read. A short read returns 1 but has already filled part of the
// buffer and moved the position; a length of 0 succeeds on an open file.
int readFile(void* buffer, uint32_t length)
{
    if (aviParset.fp == nullptr) return 1;
    return fread(buffer, 1, length, aviParset.fp) == length ? 0 : 1;
}

int readFileDW(uint32_t* value)
{
    uint8_t b[4];
    const int r = readFile(b, 4);
    *value = r == 0 ? read_le_dw(b) : 0;
    return r;
}

int readFileW(uint16_t* value)
{
    uint8_t b[2];
    const int r = readFile(b, 2);
    *value = r == 0 ? read_le_w(b) : 0;
    return r;
}

int readFileTagSize(uint32_t* id, uint32_t* size, uint32_t* type)
{
    uint8_t b[12];
    const int r = readFile(b, 12);
    *id = r == 0 ? read_le_dw(b) : 0;
    *size = r == 0 ? read_le_dw(b + 4) : 0;
    *type = r == 0 ? read_le_dw(b + 8) : 0;
    return r;
}

// Replaces whatever clip was open, even when the new one then fails. A null path therefore just
// closes the old clip and returns AVI_PARSE_NO_FILE.
int parseAviFile(const char* unit_path)
{
    Avi_Parser& p = aviParset;
    if (!p.file_lock_made) {
        pthread_mutex_init(&p.file_lock, nullptr);
        p.file_lock_made = true;
    }
    Lock g(&p.file_lock);
    if (p.fp != nullptr) fclose(p.fp);
    p.fp = nullptr;
    clear();
    if (unit_path == nullptr) return AVI_PARSE_NO_FILE;
    return parse_locked(unit_path);
}

int getVideoFrame(uint8_t* buffer, int index, int capacity)
{
    Avi_Parser& p = aviParset;
    if (!p.file_lock_made) return 0;
    Lock g(&p.file_lock);
    if (p.fp == nullptr) return 0;
    return read_chunk(p.video_index, p.video_strh.length, buffer, index, capacity);
}

int getAudioFrame(uint8_t* buffer, int index, int capacity)
{
    Avi_Parser& p = aviParset;
    if (!p.file_lock_made) return 0;
    Lock g(&p.file_lock);
    if (p.fp == nullptr) return 0;
    // The result is in sample frames, not bytes: with 2 channels of 16 bits a frame is 4 bytes, so
    // a 4096-byte chunk returns 1024. The index still counts chunks. Without a wave header this is
    // 0, and the check below prevents a division by zero.
    const int frame_bytes = p.wave.channels * (p.wave.bits_per_sample / 8);
    if (frame_bytes <= 0) return 0;
    return read_chunk(p.audio_index, p.audio_strh.length, buffer, index, capacity) / frame_bytes;
}

int getTotalVideoFrames()
{
    // The header's claim, which may exceed what can be read; the cap keeps the int from turning
    // negative.
    return static_cast<int>(std::min<uint32_t>(aviParset.video_strh.length, INT_MAX));
}

int getTotalAudioFrames()
{
    return static_cast<int>(std::min<uint32_t>(aviParset.audio_strh.length, INT_MAX));
}

// The same two limits as in read_chunk, so numbers from this count up are refused there.
int getIndexedVideoFrames()
{
    return static_cast<int>(std::min<uint64_t>(aviParset.video_strh.length, aviParset.video_index.size()));
}

int getIndexedAudioFrames()
{
    return static_cast<int>(std::min<uint64_t>(aviParset.audio_strh.length, aviParset.audio_index.size()));
}

void CloseAviFile()
{
    Avi_Parser& p = aviParset;
    if (!p.file_lock_made) return;
    {
        // The inner block ends the lock before the destroy below, since destroying a held mutex is
        // undefined. Clearing the flag afterwards lets the next parse make a new one, and a second
        // close returns at once.
        Lock g(&p.file_lock);
        if (p.fp != nullptr) fclose(p.fp);
        p.fp = nullptr;
        clear();
    }
    pthread_mutex_destroy(&p.file_lock);
    p.file_lock_made = false;
}
