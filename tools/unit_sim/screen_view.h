// What a person sees on the unit's LCD, from the frame buffer's shared file
// (platform/fb_shm.h): the OSD plane over the video screen the pan offset
// chooses, OSD pixel 0 showing the video beneath; the video alone while the
// OSD is not enabled, hidden or cleared; black while the display is off.
// Also the screenshots' PNG form: 8-bit RGB widened from RGB565 by bit
// replication, so that reading one back gives the RGB565 values again; a
// 32-bit panel's channels as they are.
//
// The simulator's `screen` part and the test support (ut::Screen) share it.
#pragma once

#include "platform/fb_shm.h"

#include <cstdint>
#include <string>
#include <vector>

struct Screen_Image {
    int width = 0;
    int height = 0;
    std::vector<uint16_t> pixels;  // RGB565, row after row (a 32-bit panel's cut to it)
    std::vector<uint32_t> xrgb;    // a 32-bit panel's XRGB8888 as it is, row after row; empty for 16 bits
    uint16_t at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
    bool deep() const { return !xrgb.empty(); }
    uint32_t at_xrgb(int x, int y) const { return xrgb[static_cast<size_t>(y) * width + x]; }
};

// The picture of a snapshot; display_power false gives black.
void screen_compose(const fb_shm::Snapshot& shot, bool display_power, Screen_Image& out);

bool screen_png_write(const std::string& path, const Screen_Image& image, std::string& why);
bool screen_png_read(const std::string& path, Screen_Image& image, std::string& why);

// The 8-bit channels of an RGB565 value, widened by bit replication.
void screen_rgb888(uint16_t rgb565, uint8_t rgb[3]);
