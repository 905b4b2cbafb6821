// The frame-buffer device /dev/fb0 on the host: served in-process, its
// memory the shared file <root>/dev/fb0.shm.
#include "platform/fb_dev.h"
#include "platform/fault_point.h"

#include "platform/fb_shm.h"
#include "platform/plat_arena.h"
#include "platform/soc_video.h"
#include "platform/unit_root.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/fb.h>
#include <mutex>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

#ifndef UNIT_BOARD
namespace {

// Serves the frame-buffer calls from one process-wide state, guarded by its mutex. The first
// successful open sizes and maps the shared file, blanks both planes and writes the header; later
// opens in the process reuse that mapping and keep the picture. Control requests mostly change
// header words, while OSD pixels take two steps: an update command leaves a pending rectangle and
// the next write fills it. Changes made after set-up are bracketed by a step of the sequence word
// before and after. The unnamed-namespace helpers take no lock, so their callers must hold it.
constexpr size_t kMaxOpen = 8;

// There is one rectangle for the device, not one per descriptor, so a command on one descriptor
// can be used up by a write on another.
struct Pending_Rect {
    bool set = false;
    uint32_t x = 0, y = 0, width = 0, height = 0;
};

struct Fb_State {
    std::mutex lock;
    bool ready = false;        // the shared file is set up and mapped
    uint8_t* base = nullptr;   // the whole file, mapped for the life of the process
    fb_shm::Geometry geo;
    // A negative entry is a free slot. Raising kMaxOpen without adding more -1 values would leave
    // the new entries 0, which read as taken and make descriptor 0 count as owned.
    std::array<int, kMaxOpen> fds{-1, -1, -1, -1, -1, -1, -1, -1};
    Pending_Rect pending;
    // Stays 0 until set-up has run, and fb_dev_blit refuses every address while it is 0.
    uint32_t dma_base = 0;  // the arena address of the frame-buffer memory
};
Fb_State fb;

// The variable is read at each open, and only the exact text "0" counts as absent; unset or any
// other value leaves the device present.
bool device_absent()
{
    const char* v = getenv("UNIT_FB");
    return v != nullptr && strcmp(v, "0") == 0;
}

// Both helpers go straight through fb.base, so the file must already be mapped.
uint32_t word(size_t w) { return fb_shm::get_word(fb.base, w); }
void set_word(size_t w, uint32_t v) { fb_shm::put_word(fb.base, w, v); }

// A change of the shared file, bracketed by the sequence word.
struct Change {
    // From rest the count goes odd for the change and even again after it, say 4, 5, 6, so a
    // reader of the file can tell a half-made change. Two nested brackets would make it even in
    // the middle, so a function holding one must not call another that opens one. A copied object
    // would add an extra step, hence the deleted copies.
    Change() { fb_shm::store_sequence(fb.base, fb_shm::load_sequence(fb.base) + 1); }
    ~Change() { fb_shm::store_sequence(fb.base, fb_shm::load_sequence(fb.base) + 1); }
    Change(const Change&) = delete;
    Change& operator=(const Change&) = delete;
};

// The panel's depth the simulator chose (its screen-depth command writes
// <root>/sim/fb_bits_per_pixel before the unit starts): 16 or 32.
uint32_t chosen_depth()
{
    std::string text;
    // An unreadable file gives 16, as does any number other than 32.
    if (plat_read_file(fb_shm::kDepthPath, text, 16) != 0) return 16;
    return strtoul(text.c_str(), nullptr, 10) == 32 ? 32 : 16;
}

uint32_t bytes_pp() { return fb.geo.bits_per_pixel / 8; }

uint32_t plane_format() { return fb.geo.bits_per_pixel == 32 ? fb_shm::kFormat32 : fb_shm::kFormatRgb565; }

// The first open in the process powers the display controller up: a fresh
// header, both planes black.
int set_up(int fd)
{
    // The depth comes first because the plane sizes and offsets below follow from it.
    fb.geo.bits_per_pixel = chosen_depth();
    const fb_shm::Geometry& g = fb.geo;
    struct stat st;
    if (fstat(fd, &st) != 0) return -1;
    // The file only grows. One that is already long enough keeps its length, since cutting it
    // could pull pages from under another process that has it mapped.
    if (static_cast<size_t>(st.st_size) < g.file_size() && ftruncate(fd, static_cast<off_t>(g.file_size())) != 0)
        return -1;
    void* map = mmap(nullptr, g.file_size(), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (map == MAP_FAILED) return -1;
    fb.base = static_cast<uint8_t*>(map);
    fb.dma_base = plat_arena_map(fb.base + g.video_offset(), g.video_length());
    // Forces the count odd whatever an earlier run left. A process killed in mid-change may have
    // left 7, which stays 7, where adding one would give an even 8; a finished 8 becomes 9.
    fb_shm::store_sequence(fb.base, fb_shm::load_sequence(fb.base) | 1);
    memset(fb.base + g.video_offset(), 0, g.video_length());
    memset(fb.base + g.osd_offset(), 0, g.osd_length());
    uint32_t seq = fb_shm::load_sequence(fb.base);
    memset(fb.base, 0, fb_shm::kHeaderSize);
    fb_shm::store_sequence(fb.base, seq);
    // Words not set below keep the 0 of the wipe: first screen shown, OSD and preview off, no
    // updates counted.
    set_word(fb_shm::W_MAGIC, fb_shm::kMagic);
    set_word(fb_shm::W_VERSION, fb_shm::kVersion);
    set_word(fb_shm::W_HEADER_SIZE, fb_shm::kHeaderSize);
    set_word(fb_shm::W_XRES, g.xres);
    set_word(fb_shm::W_YRES, g.yres);
    set_word(fb_shm::W_XRES_VIRTUAL, g.xres_virtual);
    set_word(fb_shm::W_YRES_VIRTUAL, g.yres_virtual);
    set_word(fb_shm::W_BITS_PER_PIXEL, g.bits_per_pixel);
    set_word(fb_shm::W_LINE_LENGTH, g.line_length());
    set_word(fb_shm::W_VIDEO_OFFSET, static_cast<uint32_t>(g.video_offset()));
    set_word(fb_shm::W_VIDEO_LENGTH, g.video_length());
    set_word(fb_shm::W_OSD_OFFSET, static_cast<uint32_t>(g.osd_offset()));
    set_word(fb_shm::W_OSD_LENGTH, g.osd_length());
    set_word(fb_shm::W_OSD_FORMAT, plane_format());
    // seq was read while odd, so this makes it even, and only after the header is filled in.
    fb_shm::store_sequence(fb.base, seq + 1);
    // Set last, so a failure above leaves it false and the next open tries the set-up again.
    fb.ready = true;
    return 0;
}

int fail(int err)
{
    errno = err;
    return -1;
}

void fill_var(struct fb_var_screeninfo& v)
{
    memset(&v, 0, sizeof v);
    v.xres = fb.geo.xres;
    v.yres = fb.geo.yres;
    v.xres_virtual = fb.geo.xres_virtual;
    v.yres_virtual = fb.geo.yres_virtual;
    // Taken from the header, so it reports the last accepted pan.
    v.yoffset = word(fb_shm::W_PAN_Y);
    v.bits_per_pixel = fb.geo.bits_per_pixel;
    if (fb.geo.bits_per_pixel == 32) {  // XRGB8888
        v.red = {16, 8, 0};
        v.green = {8, 8, 0};
        v.blue = {0, 8, 0};
    } else {
        // Each triple is bit offset, bit length and a zero for the usual bit order: red is the 5
        // bits from bit 11, so full red is 0xF800.
        v.red = {11, 5, 0};
        v.green = {5, 6, 0};
        v.blue = {0, 5, 0};
    }
    v.activate = FB_ACTIVATE_NOW;
    v.height = static_cast<uint32_t>(-1);
    v.width = static_cast<uint32_t>(-1);
    v.vmode = FB_VMODE_NONINTERLACED;
}

void fill_fix(struct fb_fix_screeninfo& f)
{
    memset(&f, 0, sizeof f);
    snprintf(f.id, sizeof f.id, "unit-lcd");
    f.smem_len = fb.geo.video_length();
    f.type = FB_TYPE_PACKED_PIXELS;
    f.visual = FB_VISUAL_TRUECOLOR;
    // One step is a whole screen, matching the pan check in fb_dev_ioctl.
    f.ypanstep = static_cast<uint16_t>(fb.geo.yres);
    f.line_length = fb.geo.line_length();
}

// The rectangle lies inside the visible screen and is not empty.
bool rect_inside(uint32_t x, uint32_t y, uint32_t w, uint32_t h)
{
    // Subtracting avoids a wrap: with x 790 and w 0xFFFFFFFF, x + w would come to 789 and pass an
    // 800 limit, while 800 - 790 leaves 10. The checks on x and y come first so that the
    // subtractions cannot go below zero.
    return w > 0 && h > 0 && x < fb.geo.xres && y < fb.geo.yres && w <= fb.geo.xres - x && h <= fb.geo.yres - y;
}

// Word 0 is the command, 1 to 4 are x, y, width and height, 5 the colour, 6 the alpha and 7 the
// format; word 8 is not read.
int osd_request(const uint32_t* w)
{
    const uint32_t cmd = w[0];
    switch (cmd) {
    case FB_OSD_SET_FORMAT:
        // Pixels are stored without conversion, so only the plane's own format is accepted.
        if (w[7] != plane_format()) {
            printf("fb0: OSD format 0x%X refused: the OSD plane is %s (0x%X)\n", w[7],
                   fb.geo.bits_per_pixel == 32 ? "32-bit" : "RGB565", plane_format());
            return fail(EINVAL);
        }
        {
            Change c;
            set_word(fb_shm::W_OSD_FORMAT, w[7]);
        }
        return 0;
    case FB_OSD_ENABLE: {
        Change c;
        // Enabling also undoes an earlier hide, whereas hiding leaves the enabled word as it was.
        set_word(fb_shm::W_OSD_ENABLED, 1);
        set_word(fb_shm::W_OSD_HIDDEN, 0);
        return 0;
    }
    case FB_OSD_HIDE: {
        Change c;
        set_word(fb_shm::W_OSD_HIDDEN, 1);
        return 0;
    }
    case FB_OSD_CLEAR: {
        Change c;
        memset(fb.base + fb.geo.osd_offset(), 0, fb.geo.osd_length());
        set_word(fb_shm::W_OSD_ENABLED, 0);
        return 0;
    }
    case FB_OSD_FILL: {
        // Filled as far as it lies on the screen.
        uint64_t x0 = w[1], y0 = w[2];
        // The sums are 64-bit and cannot wrap. On an 800-wide screen, x 700 with width 200 ends at
        // 800; a start beyond the edge gives an end below it, so the loop draws nothing.
        uint64_t x1 = x0 + w[3] < fb.geo.xres ? x0 + w[3] : fb.geo.xres;
        uint64_t y1 = y0 + w[4] < fb.geo.yres ? y0 + w[4] : fb.geo.yres;
        Change c;
        // The colour is laid out low byte first and only the first n bytes are used, so a 16-bit
        // plane takes the low half of the word.
        const uint8_t px[4] = {static_cast<uint8_t>(w[5]), static_cast<uint8_t>(w[5] >> 8),
                               static_cast<uint8_t>(w[5] >> 16), static_cast<uint8_t>(w[5] >> 24)};
        const uint32_t n = bytes_pp();
        for (uint64_t y = y0; y < y1; y++)
            for (uint64_t x = x0; x < x1; x++)
                memcpy(fb.base + fb.geo.osd_offset() + (y * fb.geo.xres + x) * n, px, n);
        return 0;
    }
    case FB_OSD_UPDATE:
        if (w[7] != word(fb_shm::W_OSD_FORMAT) || !rect_inside(w[1], w[2], w[3], w[4])) {
            printf("fb0: OSD update %u,%u %ux%u format 0x%X refused: outside the %ux%u screen or not its format\n",
                   w[1], w[2], w[3], w[4], w[7], fb.geo.xres, fb.geo.yres);
            // A refused update also drops an earlier rectangle, so the next write fails instead of
            // landing in the old place.
            fb.pending.set = false;
            return fail(EINVAL);
        }
        // Nothing is drawn yet; a second update before the write replaces this rectangle.
        fb.pending = {true, w[1], w[2], w[3], w[4]};
        return 0;
    case FB_OSD_SETUP:
        return 0;
    case FB_OSD_ALPHA:
    case FB_OSD_ALPHA_OFF: {
        Change c;
        set_word(fb_shm::W_ALPHA, cmd == FB_OSD_ALPHA ? w[6] : 0);
        return 0;
    }
    default:
        printf("fb0: OSD command %u unknown\n", cmd);
        return fail(EINVAL);
    }
}

// The test for fd >= 0 matters because free slots hold -1, which would otherwise make descriptor
// -1 look owned.
bool owns_locked(int fd)
{
    for (int f : fb.fds)
        if (f == fd && fd >= 0) return true;
    return false;
}

}  // namespace

bool fb_dev_is_path(const char* unit_path) { return plat_path(unit_path) == plat_path("/dev/fb0"); }

int fb_dev_open(int flags)
{
    (void)flags;  // always read-write: the planes are shared memory
    if (device_absent()) return fail(ENOENT);
    std::lock_guard<std::mutex> g(fb.lock);
    int* slot = nullptr;
    for (int& f : fb.fds)
        if (f < 0) {
            slot = &f;
            break;
        }
    // The slot is found before the file is opened, so a full table leaves no descriptor to clean
    // up.
    if (slot == nullptr) return fail(EMFILE);
    std::string host = plat_path(fb_shm::kUnitPath);
    int fd = open(host.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return -1;
    if (!fb.ready && set_up(fd) != 0) {
        // close may change errno, so the cause of the failed set-up is saved first. The slot is
        // still free at this point.
        int e = errno;
        close(fd);
        return fail(e);
    }
    *slot = fd;
    return fd;
}

bool fb_dev_owns(int fd)
{
    std::lock_guard<std::mutex> g(fb.lock);
    return owns_locked(fd);
}

int fb_dev_ioctl(int fd, unsigned long request, void* arg)
{
    std::lock_guard<std::mutex> g(fb.lock);
    if (!owns_locked(fd)) return fail(EBADF);
    if (arg == nullptr) return fail(EFAULT);
    switch (request) {
    case FBIOGET_VSCREENINFO:
        fill_var(*static_cast<struct fb_var_screeninfo*>(arg));
        return 0;
    case FBIOGET_FSCREENINFO:
        fill_fix(*static_cast<struct fb_fix_screeninfo*>(arg));
        return 0;
    case FBIOPAN_DISPLAY: {
        const auto& v = *static_cast<const struct fb_var_screeninfo*>(arg);
        // With 480 visible lines of 960, offsets 0 and 480 pass, while 240 and 960 are refused.
        if (v.xoffset != 0 || v.yoffset % fb.geo.yres != 0 || v.yoffset + fb.geo.yres > fb.geo.yres_virtual) {
            printf("fb0: pan to %u,%u refused: the screens start at y 0 and %u\n", v.xoffset, v.yoffset,
                   fb.geo.yres);
            return fail(EINVAL);
        }
        Change c;
        set_word(fb_shm::W_PAN_Y, v.yoffset);
        return 0;
    }
    case kFbIoctlGetOsdOffset: {
        // The OSD plane lies after the frame-buffer memory.
        uint32_t off = fb.geo.video_length();
        memcpy(arg, &off, sizeof off);
        return 0;
    }
    case IOCTL_LCD_GET_DMA_BASE:
        memcpy(arg, &fb.dma_base, sizeof fb.dma_base);
        return 0;
    case IOCTL_LCD_VIDEO_FORMAT:
    case IOCTL_LCD_VIDEO_ENABLE:
    case IOCTL_LCD_PREVIEW: {
        // These three only record the value in their own header word; fb_dev_preview_on counts the
        // preview as on for exactly 1.
        uint32_t v;
        memcpy(&v, arg, sizeof v);
        Change c;
        set_word(request == IOCTL_LCD_VIDEO_FORMAT   ? fb_shm::W_LCD_VIDEO_FORMAT
                 : request == IOCTL_LCD_VIDEO_ENABLE ? fb_shm::W_LCD_VIDEO_ENABLE
                                                     : fb_shm::W_LCD_PREVIEW,
                 v);
        return 0;
    }
    case kFbIoctlOsd: {
        // The caller must supply all nine words, 36 bytes, because they are copied before the
        // command is looked at.
        uint32_t w[kFbOsdRequestWords];
        memcpy(w, arg, sizeof w);
        return osd_request(w);
    }
    default:
        return fail(ENOTTY);
    }
}

ssize_t fb_dev_write(int fd, const void* buffer, size_t length)
{
    std::lock_guard<std::mutex> g(fb.lock);
    if (!owns_locked(fd)) return fail(EBADF);
    const Pending_Rect r = fb.pending;
    if (!r.set) {
        printf("fb0: write of %zu bytes refused: no OSD update rectangle is pending (command 7 first)\n", length);
        return fail(EINVAL);
    }
    const size_t row = static_cast<size_t>(r.width) * bytes_pp();
    const size_t want = row * r.height;
    // The length must match exactly: 100 x 20 pixels at 16 bits take 200 x 20 = 4000 bytes. A
    // wrong length or a null buffer leaves the rectangle pending, so a correct write can still
    // follow.
    if (length != want) {
        printf("fb0: write of %zu bytes refused: the pending rectangle %u,%u %ux%u takes %zu bytes\n", length, r.x,
               r.y, r.width, r.height, want);
        return fail(EINVAL);
    }
    if (buffer == nullptr) return fail(EFAULT);
    // Each rectangle serves one write. It was checked against the screen when it was set, so the
    // copy below needs no clipping.
    fb.pending.set = false;
    Change c;
    const auto* src = static_cast<const uint8_t*>(buffer);
    uint8_t* osd = fb.base + fb.geo.osd_offset();
    for (uint32_t y = 0; y < r.height; y++)
        memcpy(osd + ((static_cast<size_t>(r.y) + y) * fb.geo.xres + r.x) * bytes_pp(), src + y * row, row);
    uint32_t n = word(fb_shm::W_UPDATES) + 1;
    set_word(fb_shm::W_UPDATES, n);
    // The recent rectangles form a ring of four-word entries: update 1 goes to entry 0, and after
    // kRecentRects updates the oldest is overwritten. The update count tells which entry is
    // newest.
    size_t slot = fb_shm::W_RECTS + 4 * ((n - 1) % fb_shm::kRecentRects);
    set_word(slot, r.x);
    set_word(slot + 1, r.y);
    set_word(slot + 2, r.width);
    set_word(slot + 3, r.height);
    return static_cast<ssize_t>(length);
}

void* fb_dev_mmap(int fd, size_t length, int prot, int flags, off_t offset)
{
    std::lock_guard<std::mutex> g(fb.lock);
    if (!owns_locked(fd)) {
        errno = EBADF;
        return MAP_FAILED;
    }
    if (offset != 0 || length == 0 || length > fb.geo.video_length()) {
        errno = EINVAL;
        return MAP_FAILED;
    }
    if (plat_fail_point("fb_mmap")) {  // the driver out of memory for the mapping
        errno = ENOMEM;
        return MAP_FAILED;
    }
    // The caller's offset 0 means the start of the video memory, not of the file, whose header
    // comes first. mmap needs a page-aligned offset, so the layout must keep video_offset a
    // multiple of the page size.
    return mmap(nullptr, length, prot, flags, fd, static_cast<off_t>(fb.geo.video_offset()));
}

bool fb_dev_preview_on()
{
    std::lock_guard<std::mutex> g(fb.lock);
    return fb.base != nullptr && word(fb_shm::W_LCD_PREVIEW) == 1;
}

void fb_dev_draw_video(uint32_t x, uint32_t y, uint32_t w, uint32_t h, const uint16_t* pixels)
{
    std::lock_guard<std::mutex> g(fb.lock);
    if (fb.base == nullptr || pixels == nullptr || x >= fb.geo.xres || y >= fb.geo.yres) return;
    // Clipped at the right and bottom: x 700 with w 320 on 800 columns leaves 100. Source rows are
    // still w pixels apart, not cw.
    const uint32_t cw = std::min(w, fb.geo.xres - x), ch = std::min(h, fb.geo.yres - y);
    const size_t line = fb.geo.line_length();
    // The pan offset selects the screen now shown, so the picture lands where it is visible.
    uint8_t* screen = fb.base + fb.geo.video_offset() + static_cast<size_t>(word(fb_shm::W_PAN_Y)) * line;
    Change c;
    for (uint32_t row = 0; row < ch; row++) {
        const uint16_t* in = pixels + static_cast<size_t>(row) * w;
        uint8_t* out = screen + (y + row) * line + x * bytes_pp();
        if (bytes_pp() == 2) {
            memcpy(out, in, cw * 2);
            continue;
        }
        // A 32-bit panel: each RGB565 pixel widened to XRGB8888.
        for (uint32_t i = 0; i < cw; i++) {
            const uint32_t v = fb_shm::rgb565_to_xrgb(in[i]);
            memcpy(out + 4 * i, &v, 4);
        }
    }
    set_word(fb_shm::W_LCD_PREVIEW_FRAMES, word(fb_shm::W_LCD_PREVIEW_FRAMES) + 1);
}

bool fb_dev_blit(uint32_t address, size_t pitch, const uint8_t* src, size_t src_pitch, size_t row_bytes,
                 uint32_t rows)
{
    std::lock_guard<std::mutex> g(fb.lock);
    if (fb.base == nullptr || fb.dma_base == 0 || address < fb.dma_base) return false;
    const size_t offset = address - fb.dma_base;
    if (offset >= fb.geo.video_length()) return false;
    const size_t line = fb.geo.line_length();
    const size_t screen = line * fb.geo.yres;
    // The end of the screen holding the address. With lines of 1600 bytes and 480 rows a screen is
    // 768000 bytes, so offset 800000 lies in the second and ends at 1536000.
    const size_t screen_end = (offset / screen + 1) * screen;
    uint8_t* video = fb.base + fb.geo.video_offset();
    Change c;
    for (uint32_t row = 0; row < rows; row++) {
        const size_t at = offset + row * pitch;
        if (at >= screen_end) break;
        // Bytes left on this line, so a long row is cut at the right edge and does not run into
        // the next line: at byte 1500 of 1600, 100 are copied.
        const size_t room = line - at % line;
        memcpy(video + at, src + row * src_pitch, std::min(row_bytes, room));
    }
    return true;
}

// Frees the slot without closing the descriptor. A number left in the table would still be claimed
// by fb_dev_owns after the system gave it to another file. The mapping and the picture stay for
// the next open.
void fb_dev_close(int fd)
{
    std::lock_guard<std::mutex> g(fb.lock);
    for (int& f : fb.fds)
        if (f == fd) f = -1;
}
#endif
