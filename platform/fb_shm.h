// The frame buffer's shared file <root>/dev/fb0.shm: the layout both sides
// use, the unit's frame-buffer stand-in (platform/fb_dev) writing it and the
// simulator's screen reading it (docs/simulator.md shows it).
//
// Header only, so the simulator's composition and the test support can read
// the file without linking the platform layer.
//
//   [0, kHeaderSize)         header: u32 words, little-endian (Fb_Word)
//   [video offset, +length)  the frame-buffer memory (the video plane, every
//                            screen of the virtual height, line after line)
//   [osd offset, +length)    the OSD plane, one visible screen
//
// The writer makes the sequence word odd before it changes anything and even
// after; a reader copies what it needs and tries again while the word is odd
// or has moved.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fb_shm {

constexpr uint32_t kMagic = 0x30424655;  // "UFB0"
constexpr uint32_t kVersion = 1;
constexpr size_t kHeaderSize = 4096;
constexpr size_t kRecentRects = 32;
constexpr const char* kUnitPath = "/dev/fb0.shm";
// The panel's depth the simulator chose ("16" or "32"; missing: 16), read by
// the unit's frame buffer when it first opens.
constexpr const char* kDepthPath = "/sim/fb_bits_per_pixel";

// The OSD's pixel formats (the format codes of the OSD request): RGB565, and
// 32 bits XRGB8888 (blue in the low byte, the top byte unused), each pixel
// little-endian.
constexpr uint32_t kFormatRgb565 = 0xAB09;
constexpr uint32_t kFormat32 = 0xAB0A;

// RGB565 widened to XRGB8888 by bit replication (so that 0xFFFF is white and
// the reverse, xrgb_to_rgb565, gives the value back).
constexpr uint32_t rgb565_to_xrgb(uint16_t v)
{
    const uint32_t r = v >> 11, g = (v >> 5) & 0x3f, b = v & 0x1f;
    return (r << 3 | r >> 2) << 16 | (g << 2 | g >> 4) << 8 | (b << 3 | b >> 2);
}
constexpr uint16_t xrgb_to_rgb565(uint32_t v)
{
    return static_cast<uint16_t>(((v >> 19) & 0x1f) << 11 | ((v >> 10) & 0x3f) << 5 | ((v >> 3) & 0x1f));
}

enum Fb_Word : size_t {
    W_MAGIC = 0,
    W_VERSION,
    W_HEADER_SIZE,
    W_XRES,            // visible width and height
    W_YRES,
    W_XRES_VIRTUAL,    // the frame-buffer memory's width and height (every screen)
    W_YRES_VIRTUAL,
    W_BITS_PER_PIXEL,  // of both planes
    W_LINE_LENGTH,     // bytes per line of the video plane
    W_VIDEO_OFFSET,    // byte offset of the video plane in the file
    W_VIDEO_LENGTH,
    W_OSD_OFFSET,      // byte offset of the OSD plane in the file
    W_OSD_LENGTH,
    W_OSD_FORMAT,      // format code last set (command 2)
    W_OSD_ENABLED,     // 1 after command 3, 0 after 5 (clear)
    W_OSD_HIDDEN,      // 1 after command 4, 0 after 3
    W_ALPHA,           // word 6 of command 10 (level x 16), 0 after 11
    W_PAN_Y,           // yoffset of the screen shown (FBIOPAN_DISPLAY)
    W_SEQUENCE,        // odd while a change is applied
    W_UPDATES,         // update rectangles applied (command 7 and its write)
    W_RECTS,           // kRecentRects x {x, y, width, height}: update n in slot (n - 1) % 32
    W_END = W_RECTS + 4 * kRecentRects,
};
// The LCD's video requests, after the rectangles (platform/soc_video.h).
enum Fb_Video_Word : size_t {
    W_LCD_VIDEO_FORMAT = W_END,  // value of the last 0x40047632 (5 capture preview, 1 playback)
    W_LCD_VIDEO_ENABLE,          // value of the last 0x40047633
    W_LCD_PREVIEW,               // 1 while the capture preview is on (0x8004762B)
    W_LCD_PREVIEW_FRAMES,        // preview pictures drawn into the video plane
    W_VIDEO_END,
};
static_assert(W_VIDEO_END * 4 <= kHeaderSize, "the header fits its page");

struct Geometry {
    uint32_t xres = 800, yres = 480;
    uint32_t xres_virtual = 800, yres_virtual = 960;
    uint32_t bits_per_pixel = 16;
    uint32_t line_length() const { return xres_virtual * bits_per_pixel / 8; }
    uint32_t video_length() const { return line_length() * yres_virtual; }
    uint32_t osd_length() const { return xres * yres * bits_per_pixel / 8; }
    size_t video_offset() const { return kHeaderSize; }
    // Page-aligned, so that each plane can be mapped on its own.
    size_t osd_offset() const { return (kHeaderSize + video_length() + 4095) / 4096 * 4096; }
    size_t file_size() const { return osd_offset() + osd_length(); }
};

inline uint32_t get_word(const uint8_t* base, size_t word)
{
    const uint8_t* p = base + 4 * word;
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

inline void put_word(uint8_t* base, size_t word, uint32_t v)
{
    uint8_t* p = base + 4 * word;
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

// The sequence word is read and written whole, with ordering, by both sides.
inline uint32_t load_sequence(const uint8_t* base)
{
    return __atomic_load_n(reinterpret_cast<const uint32_t*>(base + 4 * W_SEQUENCE), __ATOMIC_ACQUIRE);
}

inline void store_sequence(uint8_t* base, uint32_t v)
{
    __atomic_store_n(reinterpret_cast<uint32_t*>(base + 4 * W_SEQUENCE), v, __ATOMIC_RELEASE);
}

// A consistent copy of the whole file.
struct Snapshot {
    std::vector<uint8_t> header;  // kHeaderSize bytes
    std::vector<uint8_t> video;
    std::vector<uint8_t> osd;
    uint32_t word(size_t w) const { return get_word(header.data(), w); }
};

// The header's geometry is one its planes hold (a reader may index them by it).
inline bool geometry_fits(const Snapshot& s)
{
    const uint64_t xres = s.word(W_XRES), yres = s.word(W_YRES), bpp = s.word(W_BITS_PER_PIXEL);
    const uint64_t xv = s.word(W_XRES_VIRTUAL), yv = s.word(W_YRES_VIRTUAL), line = s.word(W_LINE_LENGTH);
    const uint64_t pan = s.word(W_PAN_Y);
    return xres > 0 && yres > 0 && xres <= 4096 && yres <= 4096 && (bpp == 16 || bpp == 32) && xv >= xres &&
           yv >= yres && line >= xv * bpp / 8 && line * yv <= s.word(W_VIDEO_LENGTH) && pan + yres <= yv &&
           xres * yres * bpp / 8 <= s.word(W_OSD_LENGTH);
}

// Reads the file at host_path. False with why when it is missing, not a
// frame buffer's file, or never still long enough to be read.
inline bool read_snapshot(const std::string& host_path, Snapshot& out, std::string& why)
{
    int fd = open(host_path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        why = "no frame buffer: " + host_path + " is missing (the unit has not opened /dev/fb0)";
        return false;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || st.st_size < static_cast<off_t>(kHeaderSize)) {
        close(fd);
        why = "no frame buffer: " + host_path + " is shorter than its header";
        return false;
    }
    size_t size = static_cast<size_t>(st.st_size);
    void* map = mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
    close(fd);
    if (map == MAP_FAILED) {
        why = "cannot map " + host_path;
        return false;
    }
    const auto* base = static_cast<const uint8_t*>(map);
    bool ok = false;
    for (int attempt = 0; attempt < 2000 && !ok; attempt++) {
        uint32_t seq = load_sequence(base);
        if (seq & 1) {
            usleep(500);
            continue;
        }
        out.header.assign(base, base + kHeaderSize);
        if (out.word(W_MAGIC) != kMagic || out.word(W_VERSION) != kVersion) {
            why = "not a frame buffer's file: " + host_path;
            break;
        }
        size_t vo = out.word(W_VIDEO_OFFSET), vl = out.word(W_VIDEO_LENGTH);
        size_t oo = out.word(W_OSD_OFFSET), ol = out.word(W_OSD_LENGTH);
        if (vo + vl > size || oo + ol > size) {
            why = "frame buffer file " + host_path + " is shorter than its planes";
            break;
        }
        if (!geometry_fits(out)) {
            why = "frame buffer file " + host_path + " has a geometry its planes do not hold";
            break;
        }
        out.video.assign(base + vo, base + vo + vl);
        out.osd.assign(base + oo, base + oo + ol);
        __atomic_thread_fence(__ATOMIC_ACQUIRE);
        ok = load_sequence(base) == seq;
        if (!ok) usleep(500);
    }
    munmap(map, size);
    if (!ok && why.empty()) why = "the frame buffer kept changing while it was read";
    return ok;
}

}  // namespace fb_shm
