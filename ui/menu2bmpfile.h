// Screenshots of the OSD (obj_menu2bmpfile): the composed OSD picture as a
// 24-bit Windows bitmap on the SD card,
// "/mnt/sdcard/menu_bmp/menu<page>_bmp<sub-layout>_<item>.bmp".
#pragma once

#include <cstdint>

constexpr const char* MENU_BMP_SDCARD = "/mnt/sdcard/";
constexpr const char* MENU_BMP_DIR = "/mnt/sdcard/menu_bmp/";
constexpr int BMP_HEADER_BYTES = 54;

// 0 written, 1 no SD card, 2 folder not made, 3 not written (no screen, a
// pixel size other than 2 bytes, or the file could not be written).
int create_bmpfile_for_menu(int page, int sub_layout, int item);
// RGB565 pixels (bits per pixel 16) into a 24-bit bitmap at the unit path,
// rows bottom-up, written whole and synced. 1 written, 0 not.
int GenBmpFile(const uint8_t* pixels, int bits_per_pixel, int width, int height, const char* path);
// A 24-bit bottom-up bitmap read back: its rows top-down, 3 bytes a pixel
// (blue, green, red), from new[]; nullptr when the file is not one.
uint8_t* GetBmpData(const char* path, int* width, int* height);
void FreeBmpData(uint8_t* buffer);
