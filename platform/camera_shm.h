// The camera's frame ring <root>/dev/video0.shm and its announcements on the
// socket <root>/dev/video0: the simulator's `camera` part writes the frames,
// the capture stand-in (platform/video_dev) reads them. Header only, so both
// sides use one layout.
//
//   [0, kHeaderSize)   header, u32 words little-endian (Cam_Word)
//   slot k at kHeaderSize + k * frame_bytes: one packed 4:2:2 picture
//                      (Y0 U Y1 V), width x height, stride width x 2
//
// Each frame is announced, once written, by one 16-byte packet on every
// connection of the socket: u32 frame number, u32 slot, u64 production time
// (the simulator's ms). The other way, the capture stand-in sends each
// sensor control the unit writes as one 12-byte packet: u32 kControlMagic,
// u32 control id (1 brightness, 2 contrast, 3 colour, 4 video standard),
// i32 value. The slot's number word (W_SLOT_NUMBER + k) is 0
// while the part writes it, the frame's number after; a reader that copied a
// slot checks that the word still holds the number announced.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace camera_shm {

constexpr uint32_t kMagic = 0x30434D55;  // "UMC0"
constexpr size_t kHeaderSize = 4096;
constexpr uint32_t kSlots = 4;
constexpr uint32_t kWidth = 640, kHeight = 480;
constexpr size_t kFrameBytes = static_cast<size_t>(kWidth) * kHeight * 2;
constexpr size_t kFileSize = kHeaderSize + kSlots * kFrameBytes;
constexpr const char* kShmPath = "/dev/video0.shm";
constexpr const char* kSocketPath = "/dev/video0";
constexpr size_t kAnnounceSize = 16;
constexpr uint32_t kControlMagic = 0x4C544355;  // "UCTL"
constexpr size_t kControlSize = 12;

enum Cam_Word : size_t { W_MAGIC = 0, W_WIDTH, W_HEIGHT, W_SLOTS, W_FRAME_BYTES, W_SLOT_NUMBER };

inline uint32_t get32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

inline void put32(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

// The slot number word is read and written whole, with ordering.
inline uint32_t load_slot_number(const uint8_t* base, uint32_t slot)
{
    return __atomic_load_n(reinterpret_cast<const uint32_t*>(base + 4 * (W_SLOT_NUMBER + slot)), __ATOMIC_ACQUIRE);
}
inline void store_slot_number(uint8_t* base, uint32_t slot, uint32_t v)
{
    __atomic_store_n(reinterpret_cast<uint32_t*>(base + 4 * (W_SLOT_NUMBER + slot)), v, __ATOMIC_RELEASE);
}

// The band the camera draws at the bottom of each picture: 16 blocks of the
// frame number's low 16 bits, then 8 of the source's bus address, most
// significant bit first, white for 1 and black for 0, each kBlock x kBlock.
constexpr uint32_t kBlock = 40;
constexpr uint32_t kBandNumberY = kHeight - 2 * kBlock;  // row of the number's blocks
constexpr uint32_t kBandAddressY = kHeight - kBlock;     // row of the address's blocks

inline void put_ycc(uint8_t* row, uint32_t x, uint8_t y, uint8_t u, uint8_t v)
{
    uint8_t* p = row + (x & ~1u) * 2;
    p[(x & 1) ? 2 : 0] = y;
    p[1] = u;
    p[3] = v;
}

// The band over the bottom rows of a packed 4:2:2 picture (kWidth x kHeight,
// stride kWidth x 2). Each of its two rows of blocks is one row of pixels
// repeated, drawn once and copied.
inline void draw_band(uint8_t* frame, uint32_t number, uint16_t address)
{
    constexpr size_t kRow = static_cast<size_t>(kWidth) * 2;
    for (uint32_t y : {kBandNumberY, kBandAddressY}) {
        uint8_t* first = frame + static_cast<size_t>(y) * kRow;
        const bool number_row = y < kBandAddressY;
        for (uint32_t x = 0; x < kWidth; x++) {
            const uint32_t block = x / kBlock;
            uint8_t luma = 128;
            if (number_row) luma = (number >> (15 - block)) & 1 ? 235 : 16;
            else if (block < 8) luma = (address >> (7 - block)) & 1 ? 235 : 16;
            put_ycc(first, x, luma, 128, 128);
        }
        for (uint32_t r = 1; r < kBlock; r++) memcpy(first + r * kRow, first, kRow);
    }
}

// The rows of the moving pattern in one pair of colours: row k holds the
// luma 48 + (x + k) % 160, so picture row y of frame n is row (y + 4n) % 160.
// Kept for the last colours asked for on each thread (the camera draws one
// source's colours for many frames).
struct Pattern_Rows {
    static constexpr uint32_t kPeriod = 160;
    static constexpr size_t kRow = static_cast<size_t>(kWidth) * 2;
    int u = -1, v = -1;
    std::vector<uint8_t> rows = std::vector<uint8_t>(kPeriod * kRow);
    const uint8_t* row(uint32_t k) const { return rows.data() + static_cast<size_t>(k % kPeriod) * kRow; }
};

inline const Pattern_Rows& pattern_rows(uint8_t u, uint8_t v)
{
    static thread_local Pattern_Rows cache;
    if (cache.u != u || cache.v != v) {
        for (uint32_t k = 0; k < Pattern_Rows::kPeriod; k++) {
            uint8_t* row = cache.rows.data() + static_cast<size_t>(k) * Pattern_Rows::kRow;
            for (uint32_t x = 0; x < kWidth; x++)
                put_ycc(row, x, static_cast<uint8_t>(48 + (x + k) % Pattern_Rows::kPeriod), u, v);
        }
        cache.u = u;
        cache.v = v;
    }
    return cache;
}

// The camera's own picture: a diagonal pattern moving with the frame number
// in the source's colours (door station or idle), the band below it.
inline void draw_picture(uint8_t* frame, uint32_t number, bool door, uint16_t address)
{
    const uint8_t u = door ? 96 : 160, v = door ? 168 : 112;
    const Pattern_Rows& pattern = pattern_rows(u, v);
    for (uint32_t y = 0; y < kBandNumberY; y++)
        memcpy(frame + static_cast<size_t>(y) * Pattern_Rows::kRow, pattern.row(y + 4 * number), Pattern_Rows::kRow);
    draw_band(frame, number, address);
}

}  // namespace camera_shm
