// The band of blocks at the bottom of the simulated camera's picture
// (platform/camera_shm.h: the frame number in 16 blocks, the source's bus
// address in 8), read back from what a person or a reader gets: the LCD as
// the preview shows it, or a decoded picture of a recorded clip.
#pragma once

#include "platform/camera_shm.h"
#include "platform/fb_shm.h"
#include "test_support.h"

#include <cstdint>
#include <vector>

namespace camera_band {

struct Band {
    bool ok = false;
    uint32_t number = 0;   // the frame number's low 16 bits
    uint32_t address = 0;  // the source's bus address, 0 for the idle source
};

// Reads the band through bit(x, y), given in the camera's own 640x480
// coordinates: 1 white, 0 black, -1 neither (no band there).
template <class Bit>
Band read(Bit bit)
{
    using namespace camera_shm;
    Band b;
    const int ny = static_cast<int>(kBandNumberY + kBlock / 2);
    const int ay = static_cast<int>(kBandAddressY + kBlock / 4);
    for (int i = 0; i < 16; i++) {
        const int v = bit(static_cast<int>(kBlock) * i + 20, ny);
        if (v < 0) return b;
        b.number = b.number << 1 | static_cast<uint32_t>(v);
    }
    for (int i = 0; i < 8; i++) {
        const int v = bit(static_cast<int>(kBlock) * i + 20, ay);
        if (v < 0) return b;
        b.address = b.address << 1 | static_cast<uint32_t>(v);
    }
    b.ok = true;
    return b;
}

// On the LCD: the preview scales the 640x480 picture into the 640x494 view
// window at 0, 0 (RGB565, judged by its green).
inline Band on_screen(const ut::Screen& s)
{
    return read([&](int x, int y) {
        const int g = (s.pixel(x, static_cast<int>(y * 494.0 / 480.0)) >> 5) & 0x3F;
        return g > 44 ? 1 : g < 20 ? 0 : -1;
    });
}

inline Band screen_band(const ut::Temp_Root& root)
{
    ut::Screen s = ut::Screen::shared_file(root);
    return s.ok() ? on_screen(s) : Band{};
}

// In a decoded picture of w x h luma samples (the camera's picture scaled to
// the encoder's size).
inline Band in_picture(const uint8_t* luma, int w, int h)
{
    return read([&](int x, int y) {
        const int px = x * w / static_cast<int>(camera_shm::kWidth), py = y * h / static_cast<int>(camera_shm::kHeight);
        const int l = luma[static_cast<size_t>(py) * static_cast<size_t>(w) + static_cast<size_t>(px)];
        return l > 170 ? 1 : l < 80 ? 0 : -1;
    });
}

// On the visible screen of the LCD's video plane (what the frame buffer's
// pan shows, under any OSD page), as a remote view draws it: the camera's
// picture scaled to the left 640 x 480 (RGB565, judged by its green).
// pixel(x, y) gives the RGB565 value at column x of the visible screen's
// line y, or -1 outside the plane.
template <class Pixel>
Band remote_view_band_read(Pixel pixel)
{
    return read([&](int x, int y) {
        const int px = pixel(x, y);
        if (px < 0) return -1;
        const int g = (px >> 5) & 0x3F;
        return g > 44 ? 1 : g < 20 ? 0 : -1;
    });
}

// The remote view's frame number in a band, or -1 when no band of the idle
// source shows; a black screen reads as number 0 and counts as none.
inline int64_t remote_view_frame(const Band& b)
{
    return b.ok && b.address == 0 && b.number != 0 ? static_cast<int64_t>(b.number) : -1;
}

template <class Pixel>
int64_t remote_view_band_number(Pixel pixel)
{
    return remote_view_frame(remote_view_band_read(pixel));
}

// The band from a consistent copy of the whole frame-buffer file.
inline Band remote_view_band(const ut::Temp_Root& root)
{
    fb_shm::Snapshot shot;
    std::string why;
    if (!fb_shm::read_snapshot(root.host(fb_shm::kUnitPath), shot, why) || !fb_shm::geometry_fits(shot) ||
        shot.word(fb_shm::W_BITS_PER_PIXEL) != 16)
        return Band{};
    const size_t line = shot.word(fb_shm::W_LINE_LENGTH), pan = shot.word(fb_shm::W_PAN_Y);
    return remote_view_band_read([&](int x, int y) {
        const size_t at = (pan + static_cast<size_t>(y)) * line + static_cast<size_t>(x) * 2;
        if (at + 1 >= shot.video.size()) return -1;
        return shot.video[at] | shot.video[at + 1] << 8;
    });
}

inline int64_t remote_view_number(const ut::Temp_Root& root) { return remote_view_frame(remote_view_band(root)); }

// The same read from the file kept mapped, only the band's pixels copied
// (a few microseconds a read, where a whole copy takes milliseconds): for a
// poll that must see every picture however briefly it shows.
class Remote_View_Poll {
public:
    explicit Remote_View_Poll(const ut::Temp_Root& root)
    {
        const int fd = open(root.host(fb_shm::kUnitPath).c_str(), O_RDONLY | O_CLOEXEC);
        struct stat st;
        if (fd < 0) return;
        if (fstat(fd, &st) == 0 && st.st_size >= static_cast<off_t>(fb_shm::kHeaderSize)) {
            void* m = mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_SHARED, fd, 0);
            if (m != MAP_FAILED) {
                base_ = static_cast<const uint8_t*>(m);
                size_ = static_cast<size_t>(st.st_size);
            }
        }
        close(fd);
    }
    ~Remote_View_Poll()
    {
        if (base_ != nullptr) munmap(const_cast<uint8_t*>(base_), size_);
    }
    Remote_View_Poll(const Remote_View_Poll&) = delete;
    Remote_View_Poll& operator=(const Remote_View_Poll&) = delete;
    bool ok() const { return base_ != nullptr; }

    // As remote_view_number; -1 too while the screen keeps changing.
    int64_t number() const
    {
        int64_t n = -1;
        const bool held = consistent([&](const auto& pixel, size_t pan, size_t) {
            n = remote_view_band_number([&](int x, int y) { return pixel(pan + static_cast<size_t>(y), x); });
        });
        return held ? n : -1;
    }

    // Both screens' numbers (-1: none) and the screen the pan shows (0 or 1):
    // a picture drawn into the hidden screen is seen before its pan. False
    // while the screen keeps changing.
    bool screens(int64_t number[2], int* shown) const
    {
        return consistent([&](const auto& pixel, size_t pan, size_t yres) {
            *shown = pan == 0 ? 0 : 1;
            for (size_t s = 0; s < 2; s++)
                number[s] = remote_view_band_number([&](int x, int y) { return pixel(s * yres + static_cast<size_t>(y), x); });
        });
    }

private:
    // Runs read(pixel, pan, yres) until the header's sequence shows the file
    // held still through it; pixel(row, x) is the RGB565 value at a row of
    // the whole video plane (both screens), -1 past its end.
    template <class Read>
    bool consistent(Read read) const
    {
        if (base_ == nullptr) return false;
        using namespace fb_shm;
        for (int attempt = 0; attempt < 100; attempt++) {
            const uint32_t seq = load_sequence(base_);
            if (seq & 1) continue;
            const size_t offset = get_word(base_, W_VIDEO_OFFSET), length = get_word(base_, W_VIDEO_LENGTH);
            const size_t line = get_word(base_, W_LINE_LENGTH);
            if (get_word(base_, W_MAGIC) != kMagic || get_word(base_, W_BITS_PER_PIXEL) != 16 ||
                offset + length > size_)
                return false;
            const auto pixel = [&](size_t row, int x) {
                const size_t at = row * line + static_cast<size_t>(x) * 2;
                if (at + 1 >= length) return -1;
                return base_[offset + at] | base_[offset + at + 1] << 8;
            };
            read(pixel, static_cast<size_t>(get_word(base_, W_PAN_Y)), static_cast<size_t>(get_word(base_, W_YRES)));
            __atomic_thread_fence(__ATOMIC_ACQUIRE);
            if (load_sequence(base_) == seq) return true;
        }
        return false;
    }

    const uint8_t* base_ = nullptr;
    size_t size_ = 0;
};

}  // namespace camera_band
