// OSD layers and drawing primitives: the screen (/dev/fb0 with its video
// plane and OSD plane), five full-screen software layers composed with the
// colour key 0, the updates that send a composed rectangle to the OSD, and
// the rectangle primitives every drawing module uses.
//
// Layers: 0 page backgrounds (opaque), 1 item images and centred item texts,
// 2 texts, labels and the QR code, 3 sprites, 4 the log window (kept when a
// page is cleared). In layers 1 to 4 a pixel of value 0 is transparent.
// Coordinates are signed screen pixels; every rectangle is clipped to the
// layer on all four sides, and one wholly outside is refused (-1) without a
// message. Everything runs on the video-menu thread; nothing here locks.
// Without a screen (no /dev/fb0) every draw and update is skipped.
#pragma once

#include <cstdint>
#include <cstdio>

constexpr int OSD_LAYER_COUNT = 5;
constexpr int OSD_LAYER_LOG_WIN = 4;

// Pixel format codes sent with every update. A screen of 4 bytes per pixel
// holds XRGB8888 (blue in the low byte); the layers take the screen's format,
// and the drawing modules (text, images) widen their RGB565 to it.
constexpr uint32_t OSD_FORMAT_RGB565 = 0xAB09;  // 2 bytes per pixel
constexpr uint32_t OSD_FORMAT_32 = 0xAB0A;      // 4 bytes per pixel

// The screen's pixel for an RGB565 colour: itself on a 2-byte screen, widened
// to XRGB8888 (blue in the low byte) by bit replication on a 4-byte one.
uint32_t osd_pixel_of_rgb565(uint16_t rgb565, int bytes_per_pixel);
// Rows of RGB565 pixels (little-endian) as the screen's pixels: count
// pixels from source into destination (count x bytes per pixel bytes).
void osd_pixels_of_rgb565(uint8_t* destination, const uint8_t* source, int count, int bytes_per_pixel);

// The screen record.
struct Gui_Attr {
    int fd = -1;                    // /dev/fb0
    uint8_t* fb_mem = nullptr;      // the video plane, mapped read-write and shared
    int width = 0;
    int height = 0;
    int bytes_per_pixel = 0;
    int screen_length = 0;          // width x height x bytes per pixel
    uint32_t osd_offset = 0;
    uint32_t fb_mem_length = 0;     // the frame-buffer memory's length
    uint8_t* compose_buf = nullptr; // the composed OSD image (one screen)
    uint8_t* rect_buf = nullptr;    // the rows of the rectangle being sent
};

// One layer.
struct Osd_Layer {
    int32_t enabled = 0;
    int width = 0;
    int height = 0;
    int bytes_per_pixel = 0;
    int size = 0;
    uint8_t* pixels = nullptr;
};

// Device and screen.
int osd_Initial();
int gui_attr_initial();
int gui_osd_initial();
int UpdateOsdLayerBuf();
int UpdateOsdLayerBuf2(int x, int y, int width, int height);
void DisableUpdate();
void EnableUpdate();
// 1 while updates are sent, 0 while a page builds its screen in steps.
int IsUpdateEnable();
void clearbkscreen();
void ClearOsdLayerScreen();
int _enable_osd();
int _hidden_osd();
int clearosdscreen();
int clearscreen();
int fillosdscreen(int x, int y, int width, int height, uint32_t value);
int setalphablend(int level);
int clearalphablend();
// The composed OSD image for screenshots: buffer, length in bytes, width,
// height, bytes per pixel. -1 without a screen.
int get_osd_display_attr(uint8_t** buffer, int* length, int* width, int* height, int* bytes_per_pixel);

// Layers.
int InitOsdLayer(int layer, int width, int height, int bytes_per_pixel, int enabled);
int InitAllOsdLayers(int width, int height, int bytes_per_pixel);
void SetOneOsdLayerEnable(int layer);
void SetOneOsdLayerDisable(int layer);
int SetOneOsdLayerColor(int layer, uint32_t value);
int ClearOneOsdLayer(int layer);
void ClearAllOsdLayersWithoutLogWin();
// All five, the log window's too.
void ClearAllOsdLayers();
int SetOneOsdLayerRectColor(int layer, int x, int y, int width, int height, uint32_t value);
// The rectangle filled with 0 (transparent in layers 1 to 4).
int ClearOneOsdLayer2(int layer, int x, int y, int width, int height);
// pixels: rows of width x bytes per pixel.
int WriteOneOsdLayer(int layer, int x, int y, int width, int height, const uint8_t* pixels);
// The reverse: the rectangle's visible part into rows of width x bytes per
// pixel (the part outside the layer left as it is in buffer).
int ReadOneOsdLayer(int layer, int x, int y, int width, int height, uint8_t* buffer);
// The visible part of the rectangle, row after row, to or from a file (the
// screen caches): both take the same rows for the same rectangle.
int ReadOneOsdLayer_to_file(int layer, int x, int y, int width, int height, FILE* file);
int WriteOneOsdLayer_fm_file(int layer, int x, int y, int width, int height, FILE* file);
// A rectangle of the composition buffer: filled, or read into rows of
// width x bytes per pixel (the part outside the screen left as it is).
int ClearOsdLayerBuff(int x, int y, int width, int height, uint32_t value);
int ReadOsdLayerBuf(int x, int y, int width, int height, uint8_t* buffer);

// Composition into a screen-sized buffer: every enabled layer in order 0 to
// 4, layer 0 as it is, the others where their pixel is not 0.
int CopyAllOsdLayers2Buffer(uint8_t* buffer);
int CopyAllOsdLayers2Buffer2(int x, int y, int width, int height, uint8_t* buffer);
int CopyOsdLayer(int layer, int x, int y, int width, int height, uint8_t* buffer);
int CopyOsdLayerWithChromeKey(int layer, int x, int y, int width, int height, uint8_t* buffer);
void memcpy_NoChromeKey(uint8_t* destination, const uint8_t* source, int bytes, int bytes_per_pixel, uint32_t key);
