// JPEG helpers of the photo tests: pictures made and read with libjpeg (the
// tests' own, never the unit's code), the capture buffer's packed frame.
#pragma once

#include "platform/soc_video.h"

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <jpeglib.h>
#include <string>
#include <vector>

namespace jpeg_test {

struct Picture {
    bool ok = false;
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;  // 3 bytes a pixel
    uint8_t at(int x, int y, int c) const { return rgb[(static_cast<size_t>(y) * width + x) * 3 + c]; }
};

struct Error {
    jpeg_error_mgr mgr;
    jmp_buf back;
};
inline void on_error(j_common_ptr c) { longjmp(reinterpret_cast<Error*>(c->err)->back, 1); }
inline void no_message(j_common_ptr) {}

// A w x h JPEG of the colours pixel(x, y) gives (r, g, b packed 0xRRGGBB).
template <typename F>
std::string make(int w, int h, bool progressive, F pixel, int quality = 85)
{
    std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * 3);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            const uint32_t c = pixel(x, y);
            uint8_t* p = &rgb[(static_cast<size_t>(y) * w + x) * 3];
            p[0] = static_cast<uint8_t>(c >> 16);
            p[1] = static_cast<uint8_t>(c >> 8);
            p[2] = static_cast<uint8_t>(c);
        }
    jpeg_compress_struct c{};
    Error err{};
    c.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = on_error;
    unsigned char* mem = nullptr;
    unsigned long size = 0;
    if (setjmp(err.back) != 0) {
        jpeg_destroy_compress(&c);
        free(mem);
        return "";
    }
    jpeg_create_compress(&c);
    jpeg_mem_dest(&c, &mem, &size);
    c.image_width = static_cast<JDIMENSION>(w);
    c.image_height = static_cast<JDIMENSION>(h);
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, quality, TRUE);
    if (progressive) jpeg_simple_progression(&c);
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
        JSAMPROW row = &rgb[static_cast<size_t>(c.next_scanline) * w * 3];
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    std::string out(reinterpret_cast<const char*>(mem), size);
    jpeg_destroy_compress(&c);
    free(mem);
    return out;
}

inline Picture decode(const std::string& data)
{
    Picture p;
    jpeg_decompress_struct d{};
    Error err{};
    d.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = on_error;
    err.mgr.output_message = no_message;
    if (setjmp(err.back) != 0) {
        jpeg_destroy_decompress(&d);
        return Picture{};
    }
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, reinterpret_cast<const unsigned char*>(data.data()), data.size());
    jpeg_read_header(&d, TRUE);
    d.out_color_space = JCS_RGB;
    jpeg_start_decompress(&d);
    p.width = static_cast<int>(d.output_width);
    p.height = static_cast<int>(d.output_height);
    p.rgb.resize(static_cast<size_t>(p.width) * p.height * 3);
    while (d.output_scanline < d.output_height) {
        JSAMPROW row = &p.rgb[static_cast<size_t>(d.output_scanline) * p.width * 3];
        jpeg_read_scanlines(&d, &row, 1);
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    p.ok = true;
    return p;
}

// A frame of the capture buffer: the packed 4:2:2 (Y U Y V) 640 x 480
// picture 512 bytes in, lines 1,600 bytes apart; luma luma(x, y), grey.
template <typename F>
std::vector<uint8_t> packed_frame(F luma)
{
    std::vector<uint8_t> f(VIDEO_PACKED_OFFSET + VIDEO_PACKED_STRIDE * VIDEO_SENSOR_HEIGHT, 0);
    for (int y = 0; y < VIDEO_SENSOR_HEIGHT; y++) {
        uint8_t* line = f.data() + VIDEO_PACKED_OFFSET + static_cast<size_t>(y) * VIDEO_PACKED_STRIDE;
        for (int x = 0; x < VIDEO_SENSOR_WIDTH; x++) {
            line[x * 2] = static_cast<uint8_t>(luma(x, y));
            line[x * 2 + 1] = 128;
        }
    }
    return f;
}

// A pixel's colour as the RGB565 screen holds it (truncated).
inline uint16_t rgb565(uint8_t r, uint8_t g, uint8_t b)
{
    return static_cast<uint16_t>(((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3));
}

// Two RGB565 values within one step in each channel.
inline bool near565(uint16_t a, uint16_t b)
{
    const auto d = [](int x, int y) { return x > y ? x - y : y - x; };
    return d(a >> 11, b >> 11) <= 1 && d((a >> 5) & 63, (b >> 5) & 63) <= 1 && d(a & 31, b & 31) <= 1;
}

}  // namespace jpeg_test
