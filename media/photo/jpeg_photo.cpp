// Photos of visitors: the JPEG engine's capture and display, and the EXIF
// block in front of each stored photo.
#include "media/photo/jpeg_photo.h"
#include "media/photo/photo.h"

#include "platform/board_dev.h"
#include "platform/plat_arena.h"
#include "platform/plat_time.h"
#include "platform/soc_video.h"
#include "platform/unit_root.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <linux/fb.h>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

// Drives the JPEG engine for two jobs that exclude each other: capturing a visitor's photo to a
// file and showing a stored one. Both work on the single JpegInfo under jpegState_lock, and its
// state decides which call is accepted. A capture is armed by API_JpegCaptureStart, fed a frame by
// API_JpegCaptureing, encoded as thumbnail and main picture, written and disarmed. A playback
// opens display and engine, reads the file into the engine's buffer, decodes it and stays open
// until it is stopped.
Jpeg_Photo_Hooks jpeg_photo_hooks{};

namespace {

// With the pause below this waits about 10 seconds for a busy engine: 100 tries of 100 ms.
constexpr int kOpenTries = 100;
constexpr int kOpenRetryMs = 100;
constexpr int kCaptureWidth = 640, kCaptureHeight = 480;
constexpr int kViewWidth = 800, kViewHeight = 480;
// Reserved bytes start at output byte 6, so 136 of them end at 142; the thumbnail's SOI takes the
// last two, 140 and 141.
constexpr uint32_t kThumbReserved = 136;  // the EXIF block and the thumbnail's SOI
constexpr uint32_t kThumbSoi = 140;       // output byte of the thumbnail's SOI
// EXIF offsets count from the TIFF header, not from the file's start, so this is subtracted from
// output positions.
constexpr uint32_t kTiffStart = 12;       // output byte 6 + block byte 6
constexpr size_t kReadPiece = 4096;

// Holds everything one capture or playback has open. A descriptor of -1 and a null pointer mean
// not open, which the close functions rely on. The engine part serves both jobs; the display part
// is filled only for playback.
struct Jpeg_Info {
    // Kept from arming, because the file is written only when a frame arrives.
    char name[JPEG_NAME_SIZE] = {};
    int state = JPEG_IDLE;
    int fb_fd = -1;
    int engine_fd = -1;
    // Read from the display driver at playback and handed on to the engine with the decode job.
    uint32_t dma_base = 0;
    int lcd_width = 0, lcd_height = 0;
    uint8_t* fb_map = nullptr;
    size_t fb_length = 0;
    uint32_t buffer_size = 0;
    uint8_t* buffer = nullptr;
    // Bytes of the photo file read into the buffer so far.
    size_t read_at = 0;
    // Called once at most per arming: disarm clears it.
    Jpeg_Done_Callback done = nullptr;
};

// Guards JpegInfo. The init, decode and encode functions use JpegInfo without locking, because the
// API functions call them with the lock held. The mutex is not recursive, so none of them may call
// a function here that takes it.
std::mutex jpegState_lock;
Jpeg_Info JpegInfo;

// Little-endian (Intel) order: the block's TIFF header says "II".
const bool motorola_order = false;

uint32_t dma_address(const void* p)
{
    return plat_arena_addr(p);
}

// A plain file name: no folder, not "." or "..".
bool plain_name(const char* s)
{
    // With no slash allowed and both dot names refused, a name cannot lead out of the folder it is
    // put in.
    return s != nullptr && *s != 0 && strchr(s, '/') == nullptr && strcmp(s, ".") != 0 && strcmp(s, "..") != 0;
}

// The unit path of a photo name: "/mnt/nand1-2/photo/<plain>" or, for
// "/tmp/<plain>", the name as it stands. False for anything else.
bool photo_path(const char* name, std::string& path)
{
    // The length limit leaves room for the terminator, so the copy into Jpeg_Info's name is never
    // cut.
    if (name == nullptr || strlen(name) >= JPEG_NAME_SIZE) return false;
    if (strncmp(name, "/tmp/", 5) == 0) {
        if (!plain_name(name + 5)) return false;
        path = name;
        return true;
    }
    if (!plain_name(name)) return false;
    path = std::string(JPEG_PHOTO_DIR) + "/" + name;
    return true;
}

// Takes a byte offset into the record, while info_word takes a word index. memcpy avoids any
// demand on alignment, as the records are plain byte arrays.
void set_word(uint8_t* rec, size_t offset, uint32_t v)
{
    memcpy(rec + offset, &v, 4);
}

uint32_t info_word(const uint8_t* info, int i)
{
    uint32_t v;
    memcpy(&v, info + i * 4, 4);
    return v;
}

// Unmaps before closing and resets each field, so a second call does nothing. The size must still
// be set when the unmapping runs.
void close_engine(Jpeg_Info& j)
{
    if (j.buffer != nullptr) plat_dev_munmap(j.buffer, j.buffer_size);
    j.buffer = nullptr;
    j.buffer_size = 0;
    if (j.engine_fd >= 0) plat_dev_close(j.engine_fd);
    j.engine_fd = -1;
}

// Works like close_engine for the display, and also undoes a half-finished jpegInit_playback.
void close_display(Jpeg_Info& j)
{
    if (j.fb_map != nullptr) plat_dev_munmap(j.fb_map, j.fb_length);
    j.fb_map = nullptr;
    j.fb_length = 0;
    if (j.fb_fd >= 0) plat_dev_close(j.fb_fd);
    j.fb_fd = -1;
}

int ioctl_u32(int fd, unsigned long request, uint32_t value)
{
    // The driver call takes a pointer, so the value is passed by the address of this function's
    // own copy.
    return plat_dev_ioctl(fd, request, &value);
}

// Sets the record, runs the job and reads its answer. 0, or -1 said.
int run_job(Jpeg_Info& j, uint8_t* param, uint8_t* info)
{
    // The parameters go in first, the trigger starts the job, and the read fetches the result. A 0
    // from here means only that an answer came; the status word in it is left to the caller.
    int r = plat_dev_ioctl(j.engine_fd, JPEG_S_PARAM, param);
    if (r < 0) {
        printf("set jpeg param failed:%d\n", errno);
        return -1;
    }
    r = plat_dev_ioctl(j.engine_fd, JPEG_TRIGGER, param);
    if (r < 0) {
        printf("trigger jpeg failed:%d\n", errno);
        return -1;
    }
    // A short answer counts as none, since callers read words from the whole record.
    if (plat_dev_read(j.engine_fd, info, JPEG_INFO_SIZE) != static_cast<ssize_t>(JPEG_INFO_SIZE)) {
        printf("No data can get\n");
        return -1;
    }
    return 0;
}

// The encode of one picture at the buffer's start (src_len bytes): the
// thumbnail, the EXIF block, the primary picture, the file.
int encode_photo(Jpeg_Info& j, uint32_t src_len, bool packed, int sw, int sh, int pw, int ph, bool view)
{
    // The picture stays at the start of the buffer for both passes, and the output is built right
    // behind it. The room is what is left: a 640x480 packed frame takes 614400 bytes of the
    // buffer.
    uint8_t* out = j.buffer + src_len;
    const uint32_t room = j.buffer_size - src_len;
    uint8_t param[JPEG_PARAM_SIZE] = {};
    uint8_t info[JPEG_INFO_SIZE] = {};
    // A search anywhere in the name is enough, because photo_path lets a slash through only in a
    // leading "/tmp/".
    const bool tmp_name = strstr(j.name, "/tmp/") != nullptr;

    // The thumbnail, half the source's size, behind 136 reserved bytes.
    if (ioctl_u32(j.engine_fd, JPEG_SET_ENCOUPUT_RESERVED, kThumbReserved) < 0 ||
        ioctl_u32(j.engine_fd, JPEG_SET_ENC_USER_QTABLE, 0) < 0) {
        printf("set jpeg param failed:%d\n", errno);
        return -1;
    }
    set_word(param, JPEG_P_SRC_LENGTH, src_len);
    set_word(param, JPEG_P_OUT_ROOM, room);
    // Only a packed source sets its line width here; for the other kind the word stays zero.
    if (packed) set_word(param, JPEG_P_LINE, static_cast<uint32_t>(sw));
    set_word(param, JPEG_P_ENCODE, 1);
    set_word(param, JPEG_P_WORD72, 1);
    set_word(param, JPEG_P_WIDTH, static_cast<uint32_t>(sw / 2));
    set_word(param, JPEG_P_HEIGHT, static_cast<uint32_t>(sh / 2));
    set_word(param, JPEG_P_SRC_WIDTH, static_cast<uint32_t>(sw));
    set_word(param, JPEG_P_SRC_HEIGHT, static_cast<uint32_t>(sh));
    set_word(param, JPEG_P_PACKED, packed ? 1 : 0);
    set_word(param, JPEG_P_SRC_FORMAT, packed ? JPEG_SRC_PACKED_422 : JPEG_SRC_PLANAR_420);
    set_word(param, JPEG_P_WORD108, 0);
    set_word(param, JPEG_P_WORD112, 1);
    if (!packed) printf("Get JPEG Encode information...\n");
    if (run_job(j, param, info) != 0) return -1;
    uint32_t thumb_end = info_word(info, JPEG_I_LENGTH);
    if (info_word(info, JPEG_I_STATUS) == JPEG_MEM_SHORTAGE) {
        printf("Memory Stortage\n");
        return -1;
    }
    // Checks that the thumbnail has data behind the reserved bytes, ends inside the room, and goes
    // on with a marker at byte 142, where its SOI is to join it.
    if (thumb_end <= kThumbSoi + 2 || thumb_end > room || out[kThumbSoi + 2] != 0xFF) {
        printf("No data can get\n");
        return -1;
    }
    printf("Encode Thumbnail Complete\n");

    // The thumbnail gets its SOI back; the EXIF block names it (the
    // reserved bytes it leaves are zero).
    memset(out + 6, 0, kThumbSoi - 6);
    // These are the last two reserved bytes, so the SOI stands directly in front of the marker at
    // byte 142 and the thumbnail becomes a complete JPEG.
    out[kThumbSoi] = 0xFF;
    out[kThumbSoi + 1] = 0xD8;
    // The offset comes to 140 - 12 = 128. With thumb_end at 5000 the length is 4860, SOI included.
    const uint32_t thumb_offset = kThumbSoi - kTiffStart, thumb_length = thumb_end - kThumbSoi;
    create_simple_EXIF(out + 6, thumb_offset, thumb_length);
    printf("Thumbnail Offst 0x%X Size 0x%X\n", thumb_offset, thumb_length);

    // The primary picture behind the block and the thumbnail.
    const uint32_t reserved = (thumb_end - 6 + 3) / 4 * 4;
    if (6 + reserved > room) {
        printf("Memory Stortage\n");
        return -1;
    }
    // Clears the padding from the rounding; in the example above, bytes 5000 and 5001.
    memset(out + thumb_end, 0, 6 + reserved - thumb_end);
    if (ioctl_u32(j.engine_fd, JPEG_SET_ENCOUPUT_RESERVED, reserved) < 0 ||
        ioctl_u32(j.engine_fd, JPEG_SET_ENC_USER_QTABLE, 0) < 0) {
        printf("set jpeg param failed:%d\n", errno);
        return -1;
    }
    // The record is used again, so words of the thumbnail pass that are not set below must not
    // linger.
    memset(param, 0, sizeof param);
    set_word(param, JPEG_P_SRC_LENGTH, src_len);
    set_word(param, JPEG_P_OUT_ROOM, room);
    set_word(param, JPEG_P_ENCODE, 1);
    set_word(param, JPEG_P_WORD72, view ? 1 : 0);
    set_word(param, JPEG_P_WIDTH, static_cast<uint32_t>(pw));
    set_word(param, JPEG_P_HEIGHT, static_cast<uint32_t>(ph));
    set_word(param, JPEG_P_SRC_WIDTH, static_cast<uint32_t>(sw));
    set_word(param, JPEG_P_SRC_HEIGHT, static_cast<uint32_t>(sh));
    // Only pictures under /tmp/ set these two bytes; for stored photos they keep the zero from the
    // memset.
    if (tmp_name) param[JPEG_P_QSCALE_Y] = param[JPEG_P_QSCALE_C] = 15;
    set_word(param, JPEG_P_PACKED, packed ? 1 : 0);
    set_word(param, JPEG_P_SRC_FORMAT, packed ? JPEG_SRC_PACKED_422 : JPEG_SRC_PLANAR_420);
    set_word(param, JPEG_P_WORD108, 0);
    set_word(param, JPEG_P_WORD112, 1);
    if (!packed) printf("Get JPEG Encode information2...\n");
    if (run_job(j, param, info) != 0) return -1;
    const uint32_t length = info_word(info, JPEG_I_LENGTH);
    if (info_word(info, JPEG_I_STATUS) == JPEG_MEM_SHORTAGE) {
        printf("Memory Stortage\n");
        return -1;
    }
    // The main picture must have added something behind the reserved part and must end inside the
    // room.
    if (length <= 6 + reserved || length > room) {
        printf("No data can get\n");
        return -1;
    }
    printf("Primary Encode Complete\n");

    // The first segment becomes APP1: the EXIF block and the thumbnail.
    out[3] = 0xE1;
    std::string path;
    // The name already passed photo_path at arming, so the result is not tested again.
    photo_path(j.name, path);
    printf("----jpeg_param.src_bufsize:%u----i32BitstreamSize:%u\r\n", src_len, length);
    printf("-----fullFileName:%s-----\r\n", path.c_str());
    if (Write2File(path.c_str(), out, length) != 0) return -1;
    printf("Please check %s/%s\n", JPEG_PHOTO_DIR, j.name);
    return 0;
}

// Disarms; the callback to run once the lock is released, if asked for.
Jpeg_Done_Callback disarm(Jpeg_Info& j, bool with_callback)
{
    // Closes the engine and returns to idle in one step. The callback is returned and not called,
    // since the caller still holds the lock here and a callback that uses this API would block on
    // it.
    close_engine(j);
    Jpeg_Done_Callback cb = with_callback ? j.done : nullptr;
    j.done = nullptr;
    j.state = JPEG_IDLE;
    printf("------------JPG Capture Stop------------\r\n");
    return cb;
}

// A driver's and a file's calls are cancellation points: a capture thread
// cancelled mid-encode would leave the lock held.
struct No_Cancel {
    // Declared before the lock guard where it is used, so it is destroyed after it: the lock is
    // free again before cancellation is restored.
    int old = 0;
    No_Cancel() { pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &old); }
    ~No_Cancel() { pthread_setcancelstate(old, nullptr); }
};

}  // namespace

// ---- numbers in the block's byte order ----

void Put16u(uint8_t* p, uint16_t v)
{
    // Written byte by byte, so the result is the same whatever the processor's own order: 42 gives
    // 2A 00 in the order chosen here.
    if (motorola_order) {
        p[0] = static_cast<uint8_t>(v >> 8);
        p[1] = static_cast<uint8_t>(v);
    } else {
        p[0] = static_cast<uint8_t>(v);
        p[1] = static_cast<uint8_t>(v >> 8);
    }
}

void Put32u(uint8_t* p, uint32_t v)
{
    if (motorola_order) {
        Put16u(p, static_cast<uint16_t>(v >> 16));
        Put16u(p + 2, static_cast<uint16_t>(v));
    } else {
        // The low half goes first, and Put16u orders the bytes inside each half: 8 gives 08 00 00
        // 00.
        Put16u(p, static_cast<uint16_t>(v));
        Put16u(p + 2, static_cast<uint16_t>(v >> 16));
    }
}

uint16_t Get16u(const uint8_t* p)
{
    return motorola_order ? static_cast<uint16_t>(p[0] << 8 | p[1]) : static_cast<uint16_t>(p[1] << 8 | p[0]);
}

uint32_t Get32u(const uint8_t* p)
{
    return motorola_order ? static_cast<uint32_t>(Get16u(p)) << 16 | Get16u(p + 2)
                          : static_cast<uint32_t>(Get16u(p + 2)) << 16 | Get16u(p);
}

int32_t Get32s(const uint8_t* p)
{
    return static_cast<int32_t>(Get32u(p));
}

// Lays out a fixed EXIF block at b. Offsets stored in the block count from the TIFF header at b +
// 6, so a stored value is 6 less than the index used here. Changing the size of one part moves all
// that follow, and their stored offsets with them. The lengths and the thumbnail's place come from
// encode_photo.
void create_simple_EXIF(uint8_t* b, uint32_t thumb_offset, uint32_t thumb_length)
{
    memset(b, 0, JPEG_EXIF_BLOCK_SIZE);
    memcpy(b, "Exif\0\0", 6);
    b[6] = 'I';
    b[7] = 'I';
    // The TIFF magic number, then the offset of the first directory: 8 means b + 14.
    Put16u(b + 8, 42);
    Put32u(b + 10, 8);
    // One directory entry is 12 bytes: tag, type, count, and a value or, for data over 4 bytes,
    // the offset of it.
    const auto entry = [&](size_t at, uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
        Put16u(b + at, tag);
        Put16u(b + at + 2, type);
        Put32u(b + at + 4, count);
        Put32u(b + at + 8, value);
    };
    // The first directory: the date and the Exif directory.
    Put16u(b + 14, 2);
    // The date is text of 20 bytes, its terminator included; offset 38 is b + 44, where the memcpy
    // below puts it.
    entry(16, 0x0132, 2, 20, 38);
    // Points to the Exif directory at offset 58, which is b + 64.
    entry(28, 0x8769, 4, 1, 58);
    // Links to the thumbnail's directory: offset 96 is b + 102.
    Put32u(b + 40, 96);
    struct tm t{};
    const time_t now = plat_time();
    localtime_r(&now, &t);
    char date[20];
    // The remainder keeps the year to four digits, so that the text is at most 19 characters and a
    // terminator.
    snprintf(date, sizeof date, "%d:%02d:%02d %02d:%02d:%02d", (t.tm_year + 1900) % 10000, t.tm_mon + 1, t.tm_mday,
             t.tm_hour, t.tm_min, t.tm_sec);
    memcpy(b + 44, date, sizeof date);
    // The Exif directory: the date of capture.
    Put16u(b + 64, 1);
    // The same date under the tag for the original's time; offset 76 is b + 82.
    entry(66, 0x9003, 2, 20, 76);
    // Zero ends this chain of directories.
    Put32u(b + 78, 0);
    memcpy(b + 82, date, sizeof date);
    // The thumbnail's directory.
    Put16u(b + 102, 2);
    // These two entries give the place and length of the thumbnail, which lies outside this block.
    entry(104, 0x0201, 4, 1, thumb_offset);
    entry(116, 0x0202, 4, 1, thumb_length);
    Put32u(b + 128, 0);
}

// ---- the state ----

int jpegState_lock_init()
{
    std::lock_guard<std::mutex> g(jpegState_lock);
    // Reset only when neither device is open; otherwise the descriptors and mappings would be
    // forgotten without being closed.
    if (JpegInfo.engine_fd < 0 && JpegInfo.fb_fd < 0) JpegInfo = Jpeg_Info{};
    return 0;
}

int jpegState_lock_get()
{
    std::lock_guard<std::mutex> g(jpegState_lock);
    return JpegInfo.state;
}

void jpegState_lock_set(int state)
{
    std::lock_guard<std::mutex> g(jpegState_lock);
    // Changes only the number: no device is opened or closed with it, so the state can be made to
    // differ from what is open.
    JpegInfo.state = state;
}

// ---- the engine and the display ----

int jpegInit_capture()
{
    // Opens the engine, asks the driver for its buffer size and maps that much. JpegInfo is filled
    // in only after all three have worked, so a failure needs just the local descriptor closed.
    // The lock is held by the API callers, so other calls wait while this retries.
    Jpeg_Info& j = JpegInfo;
    struct stat st;
    // The codec is the second video device when the system lists one, otherwise the first.
    const char* dev =
        stat(plat_path("/sys/class/video4linux/video1/").c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? "/dev/video1"
                                                                                                  : "/dev/video0";
    printf("jpegcodec is %s\n", dev);
    int fd = -1;
    int tries = 0;
    while (tries < kOpenTries) {
        tries++;
        fd = plat_dev_open(dev, O_RDWR);
        if (fd >= 0) break;
        plat_sleep_ms(kOpenRetryMs);
    }
    printf("JPEG open times=%d\n", tries);
    if (fd < 0) {
        printf("JPEG Engine is busy\n");
        return -1;
    }
    uint32_t size = 0;
    // A size of zero is refused as well, as there would be nothing to map.
    if (plat_dev_ioctl(fd, JPEG_GET_JPEG_BUFFER, &size) < 0 || size == 0) {
        printf("JPEG engine: no buffer size (%s)\n", strerror(errno));
        printf("-----jpegInit failed!-------\r\n ");
        plat_dev_close(fd);
        return -1;
    }
    printf("\tjpeg engine memory buffer: 0x%X\n", size);
    void* mem = plat_dev_mmap(fd, size, PROT_READ | PROT_WRITE, MAP_SHARED, 0);
    if (mem == MAP_FAILED || mem == nullptr) {
        printf("JPEG Map Failed!\n");
        printf("-----jpegInit failed!-------\r\n ");
        plat_dev_close(fd);
        return -1;
    }
    printf("\tGet memory from jpeg engine: 0x%X\n", dma_address(mem));
    j.engine_fd = fd;
    j.buffer = static_cast<uint8_t*>(mem);
    j.buffer_size = size;
    j.read_at = 0;
    return 0;
}

int jpegInit_playback()
{
    // Opens the display first and the engine last. Each failure on the way goes through
    // close_display, so the caller finds nothing left open.
    Jpeg_Info& j = JpegInfo;
    j.fb_fd = plat_dev_open("/dev/fb0", O_RDWR);
    if (j.fb_fd < 0) {
        perror("open fbdevice");
        return -1;
    }
    fb_var_screeninfo var{};
    if (plat_dev_ioctl(j.fb_fd, FBIOGET_VSCREENINFO, &var) < 0) {
        perror("ioctl FBIOGET_VSCREENINFO");
        close_display(j);
        return -1;
    }
    j.lcd_width = static_cast<int>(var.xres);
    j.lcd_height = static_cast<int>(var.yres);
    // Two bytes for each pixel: 800 x 480 gives 768000 bytes.
    j.fb_length = static_cast<size_t>(j.lcd_width) * j.lcd_height * 2;
    void* mem = plat_dev_mmap(j.fb_fd, j.fb_length, PROT_READ | PROT_WRITE, MAP_SHARED, 0);
    if (mem == MAP_FAILED || mem == nullptr) {
        // The display cannot be used; the unit goes on without the photo.
        printf("LCD Video Map Failed!\n");
        j.fb_length = 0;
        close_display(j);
        return -1;
    }
    j.fb_map = static_cast<uint8_t*>(mem);
    printf("pVideoBuffer = 0x%x\n", dma_address(mem));
    // JpegDecode passes this base to the engine together with the mapped address.
    if (plat_dev_ioctl(j.fb_fd, IOCTL_LCD_GET_DMA_BASE, &j.dma_base) < 0) {
        perror("ioctl IOCTL_LCD_GET_DMA_BASE ");
        close_display(j);
        return -1;
    }
    printf("\nPanel size is %d x %d\n", j.lcd_width, j.lcd_height);
    printf("Open jpegcodec device\n");
    if (jpegInit_capture() != 0) {
        close_display(j);
        return -1;
    }
    return 0;
}

int Write2File(const char* unit_path, const uint8_t* data, size_t length)
{
    if (plat_write_file_atomic(unit_path, data, length) != 0) {
        // Saved at once, because the printf that follows may change errno.
        const int e = errno;
        printf("open file fail\n");
        printf("write to file, errno=%d\n", e);
        return -1;
    }
    return 0;
}

// Walks the markers to the baseline frame header and takes the picture size from it. Returns -1 if
// the header is not in the bytes given, so JpegDecode can try again with more of the file. Either
// output may be null.
int ParsingJPEG(const uint8_t* s, size_t length, int* width, int* height)
{
    if (s == nullptr) return -1;
    size_t i = 0;
    while (i < length) {
        // Bytes that do not start a marker are passed one at a time, which also carries the walk
        // over compressed data.
        if (s[i] != 0xFF) {
            i++;
            continue;
        }
        if (i + 1 >= length) return -1;
        const uint8_t m = s[i + 1];
        const auto segment = [&]() -> size_t {
            // The two length bytes are big-endian and count themselves but not the marker.
            return i + 3 < length ? static_cast<size_t>(s[i + 2] << 8 | s[i + 3]) : 0;
        };
        if (m == 0xC0) {
            // The size fields end at byte i + 8, so nine bytes are needed; the height stands
            // before the width.
            if (i + 9 > length) return -1;
            if (height != nullptr) *height = s[i + 5] << 8 | s[i + 6];
            if (width != nullptr) *width = s[i + 7] << 8 | s[i + 8];
            return 0;
        }
        // Application segments are jumped as a whole, so the frame header of a thumbnail inside
        // the EXIF data is not taken for the photo's.
        if (m == 0xC4 || m == 0xDA || (m >= 0xE0 && m <= 0xEF) || m == 0xFE) {
            if (i + 3 >= length) return -1;
            i += 2 + segment();
            continue;
        }
        if (m >= 0xC1 && m <= 0xCF && m != 0xCC) return -1;  // another frame header
        if (m == 0xDB) {
            if (i + 3 >= length) return -1;
            const size_t n = segment();
            // Each 8-bit quantisation table takes 65 bytes: lengths of 67 and 132 pass as one and
            // two tables, while other remainders are refused.
            if (n < 2 || (n - 2) % 65 != 0) return -1;
            i += 2 + n;
            continue;
        }
        // Other markers are stepped over without a length, such as the SOI at the start.
        i += 2;
    }
    return -1;
}

// Reads a photo into the front of the engine's buffer and has it decoded to the display. Needs
// jpegInit_playback first, for the panel size, the mapped display and the buffer. It closes only
// the file, so the devices are the caller's to close after a failure.
int JpegDecode(const char* name)
{
    Jpeg_Info& j = JpegInfo;
    // Room for one full screen at two bytes a pixel; what the buffer has beyond that is for the
    // file.
    const size_t picture = static_cast<size_t>(j.lcd_width) * j.lcd_height * 2;
    const size_t need = picture + JPEG_SOURCE_SPACE;
    if (j.buffer == nullptr || j.buffer_size < need) {
        printf("JPEG Engine Buffer isn't enough\n");
        return -1;
    }
    memset(j.buffer, 0, need);
    std::string path;
    if (!photo_path(name, path)) {
        printf("JPEG: \"%s\" is not a photo's name\n", name != nullptr ? name : "");
        return -1;
    }
    printf("-------full_file_name:%s------------\r\n", path.c_str());
    int fd = plat_open_regular(path.c_str(), O_RDONLY);
    // Only a missing photo is replaced by the background picture; other open errors are reported
    // as failures.
    if (fd < 0 && errno == ENOENT) {
        printf("JPEG_BACKGROUND = %s------------\n", JPEG_BACKGROUND);
        path = JPEG_BACKGROUND;
        fd = plat_open_regular(path.c_str(), O_RDONLY);
    }
    if (fd < 0) {
        printf("open %s error!\n", path.c_str());
        return -1;
    }
    // The file goes in front of the picture's room: what the buffer has beside it.
    const size_t space = j.buffer_size - picture;
    struct stat st;
    // Turns down a file that is too big before any of it is read. The read loop checks again, as
    // the file may grow meanwhile.
    if (fstat(fd, &st) == 0 && static_cast<uint64_t>(st.st_size) > space) {
        printf("JPEG: %s is %lld bytes, more than the decoder's %zu: not shown\n", path.c_str(),
               static_cast<long long>(st.st_size), space);
        close(fd);
        return -1;
    }
    printf("JPEG Header Parser:\n");
    int width = 0, height = 0;
    bool sized = false;
    j.read_at = 0;
    for (;;) {
        if (plat_dev_poll(j.engine_fd, POLLOUT, 1000) <= 0) continue;
        // Never more than the space left, so the picture's room is not overwritten by the file.
        const size_t want = std::min(kReadPiece, space - j.read_at);
        if (want == 0) {
            // Grew while read: the rest would not fit.
            uint8_t more;
            if (read(fd, &more, 1) > 0) {
                printf("JPEG: %s is more than the decoder's %zu bytes: not shown\n", path.c_str(), space);
                close(fd);
                return -1;
            }
            break;
        }
        const ssize_t n = read(fd, j.buffer + j.read_at, want);
        // A read broken off by a signal is simply tried again.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            printf("open %s error!\n", path.c_str());
            close(fd);
            return -1;
        }
        if (n == 0) break;
        j.read_at += static_cast<size_t>(n);
        if (!sized) {
            // Parses from the start after each piece until the size is known, because a long EXIF
            // segment can put the frame header beyond the first 4096 bytes.
            sized = ParsingJPEG(j.buffer, j.read_at, &width, &height) == 0;
            if (sized) printf("\t->Width %d, Height %d\n", width, height);
            else printf("\t->Can't get image siz in %5zu byte bistream\n", j.read_at);
        }
    }
    close(fd);
    if (!sized) {
        printf("JPEG: %s has no baseline frame header: not shown\n", path.c_str());
        return -1;
    }
    // Rounded up to a multiple of 4: 10001 bytes become 10004.
    const uint32_t src_len = static_cast<uint32_t>((j.read_at + 3) / 4 * 4);
    printf("Bitstream is 0x%X Bytes\n", static_cast<unsigned>(j.read_at));
    printf("Set Src Buffer is 0x%X Bytes\n", src_len);
    uint8_t param[JPEG_PARAM_SIZE] = {};
    set_word(param, JPEG_P_FB_MAP, dma_address(j.fb_map));
    set_word(param, JPEG_P_DMA_BASE, j.dma_base);
    set_word(param, JPEG_P_SRC_LENGTH, src_len);
    // Equals the whole buffer less the source, as picture and space together are the buffer's
    // size.
    set_word(param, JPEG_P_OUT_ROOM, static_cast<uint32_t>(picture + space - src_len));
    set_word(param, JPEG_P_LINE, static_cast<uint32_t>(j.lcd_width));
    set_word(param, JPEG_P_DECODE_MODE, JPEG_DECODE_MODE_OUTPUT);
    set_word(param, JPEG_P_ENCODE, 0);
    set_word(param, JPEG_P_WORD72, 1);
    set_word(param, JPEG_P_WIDTH, static_cast<uint32_t>(width));
    set_word(param, JPEG_P_HEIGHT, static_cast<uint32_t>(height));
    set_word(param, JPEG_P_WORD108, 0);
    set_word(param, JPEG_P_WORD112, 1);
    uint8_t info[JPEG_INFO_SIZE] = {};
    if (run_job(j, param, info) != 0) return -1;
    printf("JPEG: Width %u, Height %u\n", info_word(info, JPEG_I_WIDTH), info_word(info, JPEG_I_HEIGHT));
    switch (info_word(info, JPEG_I_STATUS)) {
    case JPEG_DECODE_COMPLETE:
        printf("Decode Complete\n");
        printf("Stride %u\n", info_word(info, JPEG_I_STRIDE));
        printf("Output size is %u x %u\n", info_word(info, JPEG_I_WIDTH), info_word(info, JPEG_I_HEIGHT));
        return 0;
    case JPEG_DECODE_ERROR: printf("Decode Error\n"); return -1;
    case JPEG_DECODE_PARAM_ERROR: printf("Decode Parameter Error\n"); return -1;
    case JPEG_MEM_SHORTAGE: printf("Memory Shortage\n"); return -1;
    // A status not named above counts as success.
    default: return 0;
    }
}

// Encodes one packed camera frame of 640x480. The source length is 640 x 480 x 2 = 614400 bytes,
// and the buffer has to be larger, since the output goes behind it.
int JpegEncode(const uint8_t* frame)
{
    Jpeg_Info& j = JpegInfo;
    const uint32_t src_len = kCaptureWidth * kCaptureHeight * 2;
    if (frame == nullptr || j.buffer == nullptr || j.buffer_size <= src_len) return -1;
    // Copied row by row: rows in the frame are VIDEO_PACKED_STRIDE apart, while the engine gets
    // them 1280 bytes each without gaps.
    for (int y = 0; y < kCaptureHeight; y++)
        memcpy(j.buffer + static_cast<size_t>(y) * kCaptureWidth * 2,
               frame + VIDEO_PACKED_OFFSET + static_cast<size_t>(y) * VIDEO_PACKED_STRIDE, kCaptureWidth * 2);
    return encode_photo(j, src_len, true, kCaptureWidth, kCaptureHeight, kCaptureWidth, kCaptureHeight, false);
}

// Encodes a planar picture of the caller's size into a photo of 800x480, whatever the source
// measures.
int JpegEncode2(const uint8_t* picture, int width, int height)
{
    Jpeg_Info& j = JpegInfo;
    // Even sizes only, as 4:2:0 chroma has half the width and height. The limit of 4096 keeps the
    // product below well within 32 bits.
    if (picture == nullptr || j.buffer == nullptr || width < 2 || height < 2 || width > 4096 || height > 4096 ||
        width % 2 != 0 || height % 2 != 0)
        return -1;
    // One and a half bytes a pixel: 640x480 gives 460800.
    const uint32_t src_len = static_cast<uint32_t>(width) * static_cast<uint32_t>(height) * 3 / 2;
    if (j.buffer_size <= src_len) return -1;
    memcpy(j.buffer, picture, src_len);
    return encode_photo(j, src_len, false, width, height, kViewWidth, kViewHeight, true);
}

// ---- the API ----

int API_JpegCaptureStart(const char* name, Jpeg_Done_Callback done)
{
    std::lock_guard<std::mutex> g(jpegState_lock);
    Jpeg_Info& j = JpegInfo;
    if (j.state != JPEG_IDLE) return -1;
    std::string path;
    if (!photo_path(name, path)) {
        printf("JPEG: \"%s\" is not a photo's name\n", name != nullptr ? name : "");
        return -1;
    }
    const std::string dir = plat_path(JPEG_PHOTO_DIR);
    struct stat st;
    if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        // EEXIST is let through because the folder may have appeared since the stat; the second
        // stat then makes sure it is a folder and not a file.
        if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
            printf("JPEG: %s cannot be made (%s)\n", JPEG_PHOTO_DIR, strerror(errno));
            return -3;
        }
        if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return -3;
    }
    // Runs before the engine is opened but with the lock held, so the hook must not call a
    // function here that takes it.
    if (jpeg_photo_hooks.delete_old_photos != nullptr) jpeg_photo_hooks.delete_old_photos();
    if (jpegInit_capture() != 0) {
        j.state = JPEG_IDLE;
        return -1;
    }
    printf("------Jpeg  Inited!!!------\r\n");
    j.state = JPEG_OPENED;
    snprintf(j.name, sizeof j.name, "%s", name);
    j.done = done;
    // Set last, once name and callback are in place; the intermediate state is not seen outside,
    // as the lock is held throughout.
    j.state = JPEG_ARMED;
    return 0;
}

// Gives one frame to an armed capture. Kind 1 is the packed camera frame, whose size is fixed, so
// width and height count only for the other kind. Returns -1 when nothing is armed or the encode
// fails.
int API_JpegCaptureing(const uint8_t* frame, int kind, int width, int height)
{
    No_Cancel nc;
    Jpeg_Done_Callback cb = nullptr;
    int result;
    {
        std::lock_guard<std::mutex> g(jpegState_lock);
        Jpeg_Info& j = JpegInfo;
        if (j.state != JPEG_ARMED) return -1;
        printf("------------JPG Start Captureing------------\r\n");
        if (kind == 1) {
            // One frame per arming, whatever comes of it.
            result = JpegEncode(frame);
            if (result == 0) printf("---------JPG Capture Success!--------\r\n");
            cb = disarm(j, true);
        } else {
            // Here a failed picture leaves the capture armed, so a later one can still complete
            // it; the callback waits for success or for API_JpegCaputureStopInner.
            result = JpegEncode2(frame, width, height);
            if (result == 0) {
                printf("---------JPG Capture Success!--------\r\n");
                cb = disarm(j, true);
            } else {
                printf("---------JPG Capture failed!--------\r\n");
            }
        }
    }
    // Outside the block, so the lock is already released and the callback may arm the next
    // capture.
    if (cb != nullptr) cb();
    return result == 0 ? 0 : -1;
}

// Drops an armed capture without telling anyone: the callback is forgotten, not called.
int API_JpegCaputureStop()
{
    std::lock_guard<std::mutex> g(jpegState_lock);
    if (JpegInfo.state != JPEG_ARMED) return -1;
    disarm(JpegInfo, false);
    return 0;
}

// Ends an armed capture like API_JpegCaputureStop, but does run the callback, once the lock is
// released.
int API_JpegCaputureStopInner()
{
    Jpeg_Done_Callback cb;
    {
        std::lock_guard<std::mutex> g(jpegState_lock);
        if (JpegInfo.state != JPEG_ARMED) return -1;
        cb = disarm(JpegInfo, true);
    }
    if (cb != nullptr) cb();
    return 0;
}

int API_JpegPlaybackStart(const char* name)
{
    No_Cancel nc;
    std::lock_guard<std::mutex> g(jpegState_lock);
    Jpeg_Info& j = JpegInfo;
    std::string path;
    if (!photo_path(name, path)) {
        printf("JPEG: \"%s\" is not a photo's name\n", name != nullptr ? name : "");
        return -1;
    }
    // With a photo already on the screen, display and engine are open and only the decode is
    // repeated. If that fails the state stays as it is, so API_jpegPlaybackStop can still close
    // them.
    if (j.state == JPEG_SHOWN) {
        if (JpegDecode(name) != 0) return -1;
        printf("---------JPG  PlayBack Success222!--------\r\n");
        return 0;
    }
    // Any other state belongs to a capture that holds the engine.
    if (j.state != JPEG_IDLE) return -1;
    if (jpegInit_playback() != 0) {
        j.state = JPEG_IDLE;
        return -1;
    }
    ioctl_u32(j.fb_fd, IOCTL_LCD_VIDEO_FORMAT, 1);
    printf("------JpegInited!!!------\r\n");
    j.state = JPEG_OPENED;
    printf("---------JPG  PlayBack Start!--------\r\n");
    if (JpegDecode(name) != 0) {
        // Undoes what jpegInit_playback opened, as JpegDecode leaves the devices open.
        close_engine(j);
        close_display(j);
        j.state = JPEG_IDLE;
        return -1;
    }
    j.state = JPEG_SHOWN;
    printf("---------JPG  PlayBack Success!--------\r\n");
    return 0;
}

// Closes the engine, blanks the screen and closes the display, in that order; -1 when no photo is
// shown. The blanking has to come before close_display, which takes the mapping away.
int API_jpegPlaybackStop()
{
    No_Cancel nc;
    std::lock_guard<std::mutex> g(jpegState_lock);
    Jpeg_Info& j = JpegInfo;
    if (j.state != JPEG_SHOWN) return -1;
    close_engine(j);
    plat_sleep_ms(10);
    // The photo leaves the screen with the display.
    if (j.fb_map != nullptr) memset(j.fb_map, 0, j.fb_length);
    close_display(j);
    printf("------------JPG PlayBack Stop------------\r\n");
    j.state = JPEG_IDLE;
    return 0;
}
