// The LCD as a person sees it, from the frame buffer's shared file, and its
// PNG screenshots.
#include "tools/unit_sim/screen_view.h"

#include <cstdio>
#include <png.h>

// Turns a frame buffer snapshot into a Screen_Image and moves such images to and from PNG files.
// screen_compose fills the RGB565 pixels and, for a 32-bit panel, the xrgb values beside them.
// screen_png_write uses xrgb when it is filled and otherwise widens each pixel through
// screen_rgb888; screen_png_read rebuilds RGB565 pixels alone. The functions share no state, and
// the PNG pair report failure by returning false with a reason in why.
void screen_rgb888(uint16_t v, uint8_t rgb[3])
{
    const unsigned r = v >> 11, g = (v >> 5) & 0x3f, b = v & 0x1f;
    // Copying the top bits into the low ones makes full scale reach 255: 31 gives 248 | 7 = 255,
    // and 16 gives 128 | 4 = 132, which >> 3 turns back into 16.
    rgb[0] = static_cast<uint8_t>(r << 3 | r >> 2);
    rgb[1] = static_cast<uint8_t>(g << 2 | g >> 4);
    rgb[2] = static_cast<uint8_t>(b << 3 | b >> 2);
}

void screen_compose(const fb_shm::Snapshot& shot, bool display_power, Screen_Image& out)
{
    const int w = static_cast<int>(shot.word(fb_shm::W_XRES));
    const int h = static_cast<int>(shot.word(fb_shm::W_YRES));
    const uint32_t bits = shot.word(fb_shm::W_BITS_PER_PIXEL);
    out.width = w;
    out.height = h;
    // Filling with zeros first means the early return below leaves a black picture of the right
    // size, even when out held an older one.
    out.pixels.assign(static_cast<size_t>(w) * h, 0);
    out.xrgb.clear();
    // Sized for 32 bits only, because deep() tells the two kinds of image apart by whether xrgb is
    // empty.
    if (bits == 32) out.xrgb.assign(static_cast<size_t>(w) * h, 0);
    if (!display_power || (bits != 16 && bits != 32)) return;
    const size_t n = bits / 8;
    auto pixel = [n](const std::vector<uint8_t>& plane, size_t at) -> uint32_t {
        // A pixel past the plane's end reads as 0: black in the video, see-through in the OSD, so
        // a short OSD plane still shows the video.
        if (at + n > plane.size()) return 0;
        uint32_t v = plane[at] | plane[at + 1] << 8;
        if (n == 4) v |= static_cast<uint32_t>(plane[at + 2]) << 16 | static_cast<uint32_t>(plane[at + 3]) << 24;
        return v;
    };
    const size_t line = shot.word(fb_shm::W_LINE_LENGTH);
    const size_t pan = shot.word(fb_shm::W_PAN_Y);
    const bool osd_shown = shot.word(fb_shm::W_OSD_ENABLED) == 1 && shot.word(fb_shm::W_OSD_HIDDEN) == 0;
    for (int y = 0; y < h; y++) {
        for (int x = 0; x < w; x++) {
            uint32_t px = pixel(shot.video, (pan + static_cast<size_t>(y)) * line + static_cast<size_t>(x) * n);
            if (osd_shown) {
                // The colour key: an OSD pixel of 0 shows the video beneath.
                const uint32_t op = pixel(shot.osd, (static_cast<size_t>(y) * w + x) * n);
                // At 32 bits the top byte counts in this test: 0xFF000000 covers the video with
                // black, though that byte is masked off when stored.
                if (op != 0) px = op;
            }
            const size_t i = static_cast<size_t>(y) * w + x;
            if (n == 4) {
                out.xrgb[i] = px & 0xFFFFFF;
                out.pixels[i] = fb_shm::xrgb_to_rgb565(px);
            } else {
                out.pixels[i] = static_cast<uint16_t>(px);
            }
        }
    }
}

bool screen_png_write(const std::string& path, const Screen_Image& image, std::string& why)
{
    // Written beside the target and renamed at the end, so a failed write leaves an earlier
    // screenshot as it was.
    std::string tmp = path + ".tmp";
    FILE* f = fopen(tmp.c_str(), "wb");
    if (f == nullptr) {
        why = "cannot write " + path;
        return false;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png == nullptr ? nullptr : png_create_info_struct(png);
    std::vector<uint8_t> row(static_cast<size_t>(image.width) * 3);
    bool ok = png != nullptr && info != nullptr;
    // libpng reports errors by jumping back here, which skips the rest of the writing and goes on
    // to the clean-up.
    if (ok && setjmp(png_jmpbuf(png)) != 0) ok = false;
    else if (ok) {
        png_init_io(png, f);
        png_set_IHDR(png, info, static_cast<png_uint_32>(image.width), static_cast<png_uint_32>(image.height), 8,
                     PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        for (int y = 0; y < image.height; y++) {
            for (int x = 0; x < image.width; x++) {
                uint8_t* p = &row[static_cast<size_t>(x) * 3];
                if (image.deep()) {
                    const uint32_t v = image.at_xrgb(x, y);
                    p[0] = static_cast<uint8_t>(v >> 16);
                    p[1] = static_cast<uint8_t>(v >> 8);
                    p[2] = static_cast<uint8_t>(v);
                } else {
                    screen_rgb888(image.at(x, y), p);
                }
            }
            png_write_row(png, row.data());
        }
        png_write_end(png, nullptr);
    }
    png_destroy_write_struct(&png, &info);
    // fclose stands first so that it runs even after a failure, and its own result counts because
    // buffered data may only reach the disk then.
    ok = fclose(f) == 0 && ok;
    if (!ok || rename(tmp.c_str(), path.c_str()) != 0) {
        remove(tmp.c_str());
        why = "cannot write " + path;
        return false;
    }
    return true;
}

bool screen_png_read(const std::string& path, Screen_Image& image, std::string& why)
{
    FILE* f = fopen(path.c_str(), "rb");
    if (f == nullptr) {
        why = "cannot open " + path;
        return false;
    }
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png == nullptr ? nullptr : png_create_info_struct(png);
    std::vector<uint8_t> row;
    bool ok = png != nullptr && info != nullptr;
    if (ok && setjmp(png_jmpbuf(png)) != 0) {
        ok = false;
    } else if (ok) {
        png_init_io(png, f);
        png_read_info(png, info);
        // These four bring palette, grey, 16-bit and transparent files to 8-bit RGB; they must be
        // set before png_read_update_info, which makes the row size below reflect them.
        png_set_expand(png);
        png_set_strip_16(png);
        png_set_strip_alpha(png);
        png_set_gray_to_rgb(png);
        png_read_update_info(png, info);
        image.width = static_cast<int>(png_get_image_width(png, info));
        image.height = static_cast<int>(png_get_image_height(png, info));
        // The copy loop relies on exactly three bytes a pixel, so another layout is refused before
        // any row is read.
        if (png_get_rowbytes(png, info) != static_cast<size_t>(image.width) * 3) {
            ok = false;
        } else {
            row.resize(static_cast<size_t>(image.width) * 3);
            image.pixels.assign(static_cast<size_t>(image.width) * image.height, 0);
            for (int y = 0; y < image.height; y++) {
                png_read_row(png, row.data(), nullptr);
                for (int x = 0; x < image.width; x++) {
                    const uint8_t* p = &row[static_cast<size_t>(x) * 3];
                    // Dropping the low bits undoes the widening exactly, but other colours are
                    // rounded down: red 132 and 135 both become 16.
                    image.pixels[static_cast<size_t>(y) * image.width + x] =
                        static_cast<uint16_t>((p[0] >> 3) << 11 | (p[1] >> 2) << 5 | p[2] >> 3);
                }
            }
        }
    }
    png_destroy_read_struct(&png, &info, nullptr);
    fclose(f);
    if (!ok) why = path + " is not a PNG the screen reader takes";
    return ok;
}
