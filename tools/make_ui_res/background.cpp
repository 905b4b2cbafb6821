// The background picture of the photo viewer, encoded with libjpeg.
#include "background.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <jpeglib.h>
#include <vector>

namespace {

// Paints a framed gradient into an RGB buffer and compresses it in memory with libjpeg, copying
// the result into the caller's string. libjpeg errors jump back into make_background_jpeg, which
// then returns false and leaves the string alone.
constexpr unsigned kWidth = 800, kHeight = 480;

// mgr must stay the first member: on_error gets a pointer to it and casts that to Error.
struct Error {
    jpeg_error_mgr mgr;
    jmp_buf back;
};

// libjpeg's error_exit must not return, so this jumps to the setjmp point.
void on_error(j_common_ptr c)
{
    longjmp(reinterpret_cast<Error*>(c->err)->back, 1);
}

}  // namespace

bool make_background_jpeg(std::string& out)
{
    std::vector<unsigned char> rgb(static_cast<size_t>(kWidth) * kHeight * 3);
    for (unsigned y = 0; y < kHeight; y++)
        for (unsigned x = 0; x < kWidth; x++) {
            unsigned char* p = &rgb[(static_cast<size_t>(y) * kWidth + x) * 3];
            const bool frame = x < 16 || y < 16 || x >= kWidth - 16 || y >= kHeight - 16;
            // Red runs from 16 at the top to 16 + 479 x 48 / 480 = 63 at the bottom.
            p[0] = static_cast<unsigned char>(frame ? 96 : 16 + y * 48 / kHeight);
            p[1] = static_cast<unsigned char>(frame ? 112 : 24 + y * 56 / kHeight);
            p[2] = static_cast<unsigned char>(frame ? 144 : 48 + y * 96 / kHeight);
        }
    jpeg_compress_struct c{};
    Error err{};
    c.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = on_error;
    unsigned char* mem = nullptr;
    unsigned long size = 0;
    // Set before the first call that can fail, so on_error has a valid place to jump to.
    if (setjmp(err.back) != 0) {
        jpeg_destroy_compress(&c);
        free(mem);
        return false;
    }
    jpeg_create_compress(&c);
    jpeg_mem_dest(&c, &mem, &size);
    c.image_width = kWidth;
    c.image_height = kHeight;
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 85, TRUE);
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < kHeight) {
        JSAMPROW row = &rgb[static_cast<size_t>(c.next_scanline) * kWidth * 3];
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    out.assign(reinterpret_cast<const char*>(mem), size);
    jpeg_destroy_compress(&c);
    free(mem);
    return true;
}
