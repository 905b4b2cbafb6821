// The frame-buffer device /dev/fb0 on the host: a stand-in served in the
// unit's own process through the device seam (plat_dev_open, plat_dev_ioctl,
// plat_dev_write, plat_dev_mmap of platform/board_dev.h), whose memory is the
// shared file <root>/dev/fb0.shm (layout in platform/fb_shm.h) that the
// simulator turns into screenshots.
//
// It answers what the LCD controller and its OSD answer on the board:
// FBIOGET_VSCREENINFO (800 x 480 visible, 800 x 960 virtual: two screens,
// 16 bpp RGB565, or 32 bpp XRGB8888 when the simulator chose a 32-bit panel:
// <root>/sim/fb_bits_per_pixel, read at the first open), FBIOGET_FSCREENINFO, FBIOPAN_DISPLAY (yoffset 0 or 480),
// the OSD offset request and the nine-word OSD request (commands 2 to 11).
// A write applies the rows of the rectangle the pending command 7 named.
// UNIT_FB=0 makes the device absent (the open fails with ENOENT).
// Host only: the board build uses the kernel's device.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

// The vendor's OSD requests (the OSD layers in ui/ send them on the board too). Their size bits do not give their arguments
// (the OSD request takes nine words), so the device knows each by number.
constexpr unsigned long kFbIoctlGetOsdOffset = 0x8004763c;  // u32 out: the OSD offset
constexpr unsigned long kFbIoctlOsd = 0x400476a0;           // nine u32 words in
constexpr size_t kFbOsdRequestWords = 9;

// OSD commands (word 0 of the OSD request).
enum Fb_Osd_Command : uint32_t {
    FB_OSD_SET_FORMAT = 2,
    FB_OSD_ENABLE = 3,
    FB_OSD_HIDE = 4,
    FB_OSD_CLEAR = 5,
    FB_OSD_FILL = 6,
    FB_OSD_UPDATE = 7,
    FB_OSD_SETUP = 8,
    FB_OSD_ALPHA = 10,
    FB_OSD_ALPHA_OFF = 11,
};

// The LCD's video requests (IOCTL_LCD_* of platform/soc_video.h): the DMA
// base is the arena address of the frame-buffer memory (both screens); the
// video format, video enable and preview values are kept in the shared
// file's header.

// The device seam's entry points for /dev/fb0 (called by plat_dev_*).
bool fb_dev_is_path(const char* unit_path);
int fb_dev_open(int flags);
bool fb_dev_owns(int fd);
int fb_dev_ioctl(int fd, unsigned long request, void* arg);
ssize_t fb_dev_write(int fd, const void* buffer, size_t length);
void* fb_dev_mmap(int fd, size_t length, int prot, int flags, off_t offset);
void fb_dev_close(int fd);

// For the capture stand-in: whether the preview is on, and a picture of
// w x h RGB565 pixels drawn into the screen shown at x, y (clipped).
bool fb_dev_preview_on();
void fb_dev_draw_video(uint32_t x, uint32_t y, uint32_t w, uint32_t h, const uint16_t* pixels);

// For the scaler stand-in: rows of row_bytes (src_pitch apart) written at the
// arena address, pitch bytes apart, each clipped to its line and the rows to
// the screen the address lies in. False when the address is not in the
// frame-buffer memory.
bool fb_dev_blit(uint32_t address, size_t pitch, const uint8_t* src, size_t src_pitch, size_t row_bytes,
                 uint32_t rows);
