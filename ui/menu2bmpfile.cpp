// Screenshots of the OSD as 24-bit bitmaps on the SD card.
#include "ui/menu2bmpfile.h"

#include "ui/osd_layers.h"
#include "platform/plat_fs.h"
#include "platform/unit_root.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

// Captures the composed OSD layers as a 24-bit bitmap and reads such bitmaps back.
// create_bmpfile_for_menu holds screen updates, checks the card and the folder, copies the layers
// into a buffer and hands it to GenBmpFile, which builds the whole file in memory before writing
// it. GetBmpData undoes the same layout, turning the padded bottom-up rows into tightly packed
// top-down ones in a buffer the caller releases with FreeBmpData. No state is kept here between
// calls.
void put16(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

void put32(uint8_t* p, uint32_t v)
{
    put16(p, v);
    put16(p + 2, v >> 16);
}

uint32_t get32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

// Rows are padded to a multiple of four bytes: a width of 5 needs 15 bytes, and (120 + 31) / 32 *
// 4 gives 16.
int row_bytes(int width) { return (width * 24 + 31) / 32 * 4; }

bool exists(const char* unit_path)
{
    struct stat st;
    return stat(plat_path(unit_path).c_str(), &st) == 0;
}

// Updates back on, then the result.
int done(int result)
{
    EnableUpdate();
    return result;
}

}  // namespace

int GenBmpFile(const uint8_t* pixels, int bits_per_pixel, int width, int height, const char* path)
{
    if (pixels == nullptr || path == nullptr || width <= 0 || height <= 0) return 0;
    if (bits_per_pixel != 16 && bits_per_pixel != 32) {
        printf("GenBmpFile: %d bits per pixel are not written, only 16 and 32\n", bits_per_pixel);
        return 0;
    }
    const int row = row_bytes(width);
    // Zero-filled, so the header fields not set below and the padding at the end of a row need no
    // writing of their own.
    std::vector<uint8_t> file(BMP_HEADER_BYTES + static_cast<size_t>(row) * height, 0);
    uint8_t* h = file.data();
    h[0] = 'B';
    h[1] = 'M';
    put32(h + 2, static_cast<uint32_t>(file.size()));
    put32(h + 10, BMP_HEADER_BYTES);
    put32(h + 14, 40);
    put32(h + 18, static_cast<uint32_t>(width));
    put32(h + 22, static_cast<uint32_t>(height));
    put16(h + 26, 1);
    put16(h + 28, 24);
    for (int y = 0; y < height; y++) {
        // The first picture row goes to the last file row: with a height of 3, y 0 lands in file
        // row 2.
        uint8_t* out = h + BMP_HEADER_BYTES + static_cast<size_t>(height - 1 - y) * row;
        const uint8_t* in = pixels + static_cast<size_t>(y) * width * (bits_per_pixel / 8);
        for (int x = 0; x < width; x++) {
            if (bits_per_pixel == 32) {
                // XRGB8888, blue in the low byte: the bitmap's order as it is.
                memcpy(out + 3 * x, in + 4 * x, 3);
                continue;
            }
            const uint16_t p = static_cast<uint16_t>(in[2 * x] | in[2 * x + 1] << 8);
            // Each 5- or 6-bit channel moves to the top of its byte with the low bits left 0, so
            // 0xFFFF becomes 248, 252, 248.
            out[3 * x] = static_cast<uint8_t>((p & 0x1F) * 8);
            out[3 * x + 1] = static_cast<uint8_t>((p & 0x7E0) / 8);
            out[3 * x + 2] = static_cast<uint8_t>((p >> 8) & 0xF8);
        }
    }
    // Written whole beside the old one and synced: a card pulled meanwhile
    // leaves the earlier picture, never half of one.
    if (plat_write_file_atomic(path, file.data(), file.size()) != 0) {
        printf("fopen failed : %s, %d\n", __FILE__, __LINE__);
        return 0;
    }
    return 1;
}

int create_bmpfile_for_menu(int page, int sub_layout, int item)
{
    // Every exit after this has to turn updates on again: the early returns do it through done,
    // the successful one directly.
    DisableUpdate();
    struct statfs st;
    if (plat_statfs(MENU_BMP_SDCARD, &st) != 0) {
        printf("please insert sdcard and try again!\n");
        return done(1);
    }
    if (!exists(MENU_BMP_DIR) && mkdir(plat_path(MENU_BMP_DIR).c_str(), 0777) != 0) {
        printf("create menu bmpfile directory failed!\n");
        return done(2);
    }
    char path[128];
    snprintf(path, sizeof path, "%smenu%03d_bmp%d_%d.bmp", MENU_BMP_DIR, page, sub_layout, item);
    printf(exists(path) ? "%s just is existed, recovered!!\n" : "%s just is NOT existed, new!!\n", path);
    int length = 0, width = 0, height = 0, bpp = 0;
    if (get_osd_display_attr(nullptr, &length, &width, &height, &bpp) != 0) {
        printf("create_bmpfile_for_menu: no screen\n");
        return done(3);
    }
    // The layers composed now, whether updates are on or not.
    std::vector<uint8_t> picture(static_cast<size_t>(length));
    CopyAllOsdLayers2Buffer(picture.data());
    if (GenBmpFile(picture.data(), 8 * bpp, width, height, path) != 1) return done(3);
    EnableUpdate();
    printf("create_bmpfile_for_menu ok!![%s]\n", path);
    return 0;
}

uint8_t* GetBmpData(const char* path, int* width, int* height)
{
    std::string file;
    if (path == nullptr || plat_read_file(path, file) != 0 || file.size() < BMP_HEADER_BYTES) return nullptr;
    const auto* h = reinterpret_cast<const uint8_t*>(file.data());
    const int w = static_cast<int>(get32(h + 18)), rows = static_cast<int>(get32(h + 22));
    // A negative height, read as a signed number, is refused here too; 8192 a side bounds the
    // buffer allocated below.
    if (h[0] != 'B' || h[1] != 'M' || h[28] != 24 || w <= 0 || rows <= 0 || w > 8192 || rows > 8192) return nullptr;
    const size_t offset = get32(h + 10), row = static_cast<size_t>(row_bytes(w));
    // Dividing the bytes left by the row size checks that all rows are present without a product
    // that could overflow. The last row must have its padding as well.
    if (offset > file.size() || (file.size() - offset) / row < static_cast<size_t>(rows)) return nullptr;
    auto* out = new uint8_t[static_cast<size_t>(w) * 3 * rows];
    for (int y = 0; y < rows; y++)
        memcpy(out + static_cast<size_t>(y) * w * 3, h + offset + (rows - 1 - y) * row, static_cast<size_t>(w) * 3);
    if (width != nullptr) *width = w;
    if (height != nullptr) *height = rows;
    return out;
}

void FreeBmpData(uint8_t* buffer) { delete[] buffer; }
