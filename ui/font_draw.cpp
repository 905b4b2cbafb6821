// Fonts and text rendering: FreeType faces, the bitmap font, the glyph rows
// and the drawing buffer, and the text and bitmap calls that draw with them.
#include "ui/font_draw.h"

#include "ui/osd_layers.h"
#include "ui/text_codec.h"

#include "platform/unit_root.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Turns texts and 1-bit images into pixels of the OSD layers. A UTF-16 text is laid out by lay_out
// into a row of 1-bit glyph bitmaps, and the row is drawn glyph by glyph through blit_bits, which
// expands the bits in the drawing buffer and writes them to the layer; bitmap-font cells and
// callers' bitmaps take the same last step. The faces, both rows and the buffer sit in one static
// record without a lock, so the calls belong on one thread. init_ext_font has to succeed before
// FreeType texts can be laid out, init_inner_font before display_string draws.
struct Font_State {
    FT_Library library = nullptr;
    std::array<FT_Face, UNICODE_FONT_COUNT> faces{};
    // Set only after a complete read of the font file; display_string refuses to draw without it.
    bool inner_loaded = false;
    std::array<uint8_t, INNER_FONT_FILE_BYTES> inner{};
    // The two glyph rows (the second one holds a centred text's second line).
    Unicode_Row global_unicode_row1;
    Unicode_Row global_unicode_row2;
    // The drawing buffer: the screen's pixels (2 or 4 bytes), little-endian
    // as the layers hold them.
    std::array<uint8_t, FONT_BUF_PIXELS * 4> font_buf{};
    // Bytes per pixel of the image being drawn, refreshed by screen_takes_glyphs before the buffer
    // is filled. The buffer has room for 4, so either depth fits.
    int buf_bpp = 2;
};
Font_State fs;

constexpr uint16_t kBlank = 0x20;
constexpr uint16_t kDot = '.';

// Faces go before the library, because FT_Done_FreeType destroys the faces that are left and their
// pointers would dangle. The nulled pointers make a second call harmless and let face_of report
// the fonts as missing.
void release_faces()
{
    for (FT_Face& f : fs.faces)
        if (f != nullptr) {
            FT_Done_Face(f);
            f = nullptr;
        }
    if (fs.library != nullptr) {
        FT_Done_FreeType(fs.library);
        fs.library = nullptr;
    }
}

// Null stands for a number out of range as well as for a face that is not loaded, so lay_out needs
// just one test.
FT_Face face_of(int font)
{
    if (font < 0 || font >= UNICODE_FONT_COUNT) return nullptr;
    return fs.faces[static_cast<size_t>(font)];
}

// The glyphs go to a screen of 2 or 4 bytes a pixel (their RGB565 colours
// widened for the latter); the buffer takes the screen's depth.
int screen_depth()
{
    int bpp = 0;
    // When the attributes cannot be read, 2 bytes a pixel are assumed.
    return get_osd_display_attr(nullptr, nullptr, nullptr, nullptr, &bpp) == 0 ? bpp : 2;
}

// An RGB565 colour as the screen's pixel.
uint32_t on_screen(uint16_t colour) { return osd_pixel_of_rgb565(colour, screen_depth()); }

// Besides answering, this stores the depth that put_px and the buffer sizes in blit_bits work
// with, so it has to run before either. Other depths than 2 and 4 are refused.
bool screen_takes_glyphs()
{
    int bpp = 0;
    if (get_osd_display_attr(nullptr, nullptr, nullptr, nullptr, &bpp) != 0 || (bpp != 2 && bpp != 4)) return false;
    fs.buf_bpp = bpp;
    return true;
}

// i counts pixels, not bytes: at 2 bytes a pixel, pixel 5 fills bytes 10 and 11, and 0x5ACB is
// stored as CB 5A.
void put_px(size_t i, uint32_t v)
{
    const size_t n = static_cast<size_t>(fs.buf_bpp);
    for (size_t b = 0; b < n; b++) fs.font_buf[n * i + b] = static_cast<uint8_t>(v >> (8 * b));
}

// With a pitch of 2, column 10 of row 1 is in byte 1 * 2 + 1 = 3, shifted right by 7 - 2 = 5.
bool bit_at(const uint8_t* bits, int pitch, int col, int row)
{
    return (bits[static_cast<size_t>(row) * pitch + col / 8] >> (7 - col % 8)) & 1;
}

// A 1-bit image through the drawing buffer into a layer, in bands of rows
// when it is larger than the buffer. A background of 0, the colour key of
// layers 1 to 4, is transparent there: the 0 bits leave what the layer holds
// (an item's text over its button image keeps the image in its letters'
// counters), as a 0 pixel of the layer shows what lies below.
int blit_bits(int layer, int x, int y, int width, int rows, uint16_t colour, uint16_t background, const uint8_t* bits,
              int pitch)
{
    // A row needs its width rounded up to whole bytes: 10 pixels take (10 + 7) / 8 = 2, and a
    // smaller pitch would make rows overlap.
    if (width <= 0 || rows <= 0 || bits == nullptr || pitch < (width + 7) / 8) return -1;
    if (!screen_takes_glyphs()) return -1;
    // An image 640 pixels wide goes in bands of 12800 / 640 = 20 rows; a 16 x 24 cell fits in one.
    const int band = std::max(1, FONT_BUF_PIXELS / width);
    if (width > FONT_BUF_PIXELS) return -1;
    // On layer 0 a background of 0 is an ordinary colour and is written.
    const bool see_through = background == 0 && layer != 0;
    int result = 0;
    for (int r0 = 0; r0 < rows; r0 += band) {
        const int n = std::min(band, rows - r0);
        if (see_through) {
            // What the layer holds there (nothing where the box leaves the screen).
            std::fill(fs.font_buf.begin(), fs.font_buf.begin() + static_cast<long>(fs.buf_bpp * n * width),
                      uint8_t{0});
            // The zero fill has to come first: where the read delivers nothing, pixels of an
            // earlier drawing would otherwise be written back.
            ReadOneOsdLayer(layer, x, y + r0, width, n, fs.font_buf.data());
        }
        const uint32_t fg = osd_pixel_of_rgb565(colour, fs.buf_bpp), bg = osd_pixel_of_rgb565(background, fs.buf_bpp);
        for (int r = 0; r < n; r++)
            for (int c = 0; c < width; c++) {
                const bool ink = bit_at(bits, pitch, c, r0 + r);
                // In the see-through case the 0 bits are skipped, so the pixels just read go back
                // unchanged.
                if (ink || !see_through) put_px(static_cast<size_t>(r) * width + c, ink ? fg : bg);
            }
        // A failed band does not stop the ones below it; the failure is reported at the end.
        if (WriteOneOsdLayer(layer, x, y + r0, width, n, fs.font_buf.data()) != 0) result = -1;
    }
    return result;
}

// The glyph of one character into g: loaded, rendered in mono unless the
// slot holds a bitmap already, and copied as 1-bit rows.
void load_glyph(FT_Face face, uint16_t code, Unicode_Glyph& g)
{
    // FT_Get_Char_Index gives 0 for a character the font lacks, which loads the font's
    // missing-glyph shape.
    FT_Error e = FT_Load_Glyph(face, FT_Get_Char_Index(face, code), FT_LOAD_DEFAULT);
    if (e != 0) printf("FT_Load_Glyph():%d\n ", e);
    FT_GlyphSlot slot = face->glyph;
    if (slot->format != FT_GLYPH_FORMAT_BITMAP) {
        e = FT_Render_Glyph(slot, FT_RENDER_MODE_MONO);
        if (e != 0) printf("FT_Render_Glyph():%d\n ", e);
    }
    const FT_Bitmap& b = slot->bitmap;
    // 26.6 fixed point: an advance of 1024 is 16 pixels.
    g.advance = static_cast<int>(slot->advance.x >> 6);
    g.left = slot->bitmap_left;
    g.top = slot->bitmap_top;
    g.width = 0;
    g.rows = 0;
    g.pitch = 0;
    const bool mono = b.pixel_mode == FT_PIXEL_MODE_MONO, grey = b.pixel_mode == FT_PIXEL_MODE_GRAY;
    // A glyph without pixels, such as a blank, leaves here with its advance set and a width of 0,
    // so the drawing skips it but still moves on.
    if ((!mono && !grey) || b.buffer == nullptr || b.width == 0 || b.rows == 0) return;
    g.width = static_cast<int>(b.width);
    g.rows = static_cast<int>(b.rows);
    g.pitch = (g.width + 7) / 8;
    // The glyph slots of a row are reused, and the grey branch below only sets bits, so the old
    // bits have to be cleared here.
    g.bitmap.assign(static_cast<size_t>(g.pitch) * g.rows, 0);
    for (int r = 0; r < g.rows; r++) {
        // A negative pitch means the rows are stored bottom up.
        const int src_row = b.pitch < 0 ? g.rows - 1 - r : r;
        const uint8_t* src = b.buffer + static_cast<ptrdiff_t>(src_row) * (b.pitch < 0 ? -b.pitch : b.pitch);
        uint8_t* dst = g.bitmap.data() + static_cast<size_t>(r) * g.pitch;
        if (mono) {
            memcpy(dst, src, static_cast<size_t>(g.pitch));
            // Clears the unused bits of the last byte: a width of 10 uses 2 of them, and the mask
            // is 0xC0.
            if (g.width % 8 != 0) dst[g.pitch - 1] &= static_cast<uint8_t>(0xFF << (8 - g.width % 8));
        } else {
            // Grey pixels become ink from 128 upwards; 127 stays background.
            for (int c = 0; c < g.width; c++)
                if (src[c] >= 128) dst[c / 8] |= static_cast<uint8_t>(0x80 >> (c % 8));
        }
    }
}

// Lays count characters into row, cut with three dots by the width limit
// when limit > 0 and cut is set.
int lay_out(Unicode_Row& row, int font, const uint16_t* text, int count, int limit)
{
    FT_Face face = face_of(font);
    if (face == nullptr) return -1;
    row.count = 0;
    row.width = 0;
    row.ascender = static_cast<int>(face->size->metrics.ascender >> 6);
    row.descender = static_cast<int>(face->size->metrics.descender >> 6);
    // The descender is negative below the baseline, so the subtraction adds it: 14 and -4 give a
    // height of 18.
    row.height = row.ascender - row.descender;
    if (text == nullptr || count <= 0) return 0;
    count = std::min(count, UNICODE_ROW_MAX_GLYPHS);
    // The vector only grows, so glyphs past row.count are left over from longer texts and must not
    // be drawn.
    if (row.glyphs.size() < static_cast<size_t>(count)) row.glyphs.resize(static_cast<size_t>(count));
    const int margin = font == 1 ? FONT1_MARGIN : FONT0_MARGIN;
    const int extra = font == 1 ? FONT1_EXTRA : FONT0_EXTRA;
    for (int n = 0; n < count; n++) {
        Unicode_Glyph& g = row.glyphs[static_cast<size_t>(row.count)];
        load_glyph(face, text[n], g);
        // Kept so that the width can be taken back if this glyph has to go.
        const int before = row.width;
        row.width += g.advance;
        row.count++;
        // For example font 0, a limit of 100 and advances of 16: the fifth glyph brings the width
        // to 80, and 80 + 22 exceeds 100. With eight characters or more it is dropped, the width
        // returns to 64, three dots of 4 make it 76 and the extra 109. A text that first runs over
        // within its last three characters stays whole.
        if (limit > 0 && limit < row.width + margin && n + 3 < count) {
            // Glyph n goes; three dots take its place (n + 3 < count, so they fit).
            row.count--;
            row.width = before;
            for (int d = 0; d < 3; d++) {
                Unicode_Glyph& dot = row.glyphs[static_cast<size_t>(row.count++)];
                load_glyph(face, kDot, dot);
                row.width += dot.advance;
            }
            // Counted into the width, so the rectangle that show_in_layer2 fills and updates
            // reaches past the last dot.
            row.width += extra;
            break;
        }
    }
    return row.width;
}

// A UTF-16 text from bytes, little-endian.
std::vector<uint16_t> utf16_from_bytes(const char* text, int length)
{
    // An odd last byte is dropped, so 5 bytes give 2 characters, and a negative length gives none.
    std::vector<uint16_t> out(static_cast<size_t>(std::max(0, length / 2)));
    const auto* s = reinterpret_cast<const uint8_t*>(text);
    for (size_t i = 0; i < out.size(); i++) out[i] = static_cast<uint16_t>(s[2 * i] | s[2 * i + 1] << 8);
    return out;
}

// Measured, on the background in layer 2, updated.
int show_in_layer2(int x, int y, uint16_t colour, uint16_t background, const uint16_t* text, int count, int font,
                   int limit)
{
    Unicode_Row& row = fs.global_unicode_row1;
    // Measuring comes first because the rectangle takes its size from the row, and the same row is
    // then drawn without a second layout.
    if (get_one_unicode_string_size(row, font, text, count, limit) < 0) return -1;
    // A glyph is drawn only inside its own bitmap box, so the gaps between letters would keep the
    // old text without this fill.
    SetOneOsdLayerRectColor(2, x, y, row.width, row.height, on_screen(background));
    draw_one_unicode_row_buffer(2, x, y, colour, background, row);
    UpdateOsdLayerBuf2(x, y, row.width, row.height);
    return 0;
}

}  // namespace

int init_ext_font()
{
    // Lets the function be called again without leaking the earlier faces.
    release_faces();
    FT_Error e = FT_Init_FreeType(&fs.library);
    if (e != 0) {
        printf("FT_Init_FreeType error:%d\n ", e);
        fs.library = nullptr;
        return -1;
    }
    const std::string path = plat_path(UNICODE_FONT_FILE);
    static constexpr FT_UInt kSizes[UNICODE_FONT_COUNT][2] = {{16, 16}, {22, 24}};
    for (int i = 0; i < UNICODE_FONT_COUNT; i++) {
        FT_Face& f = fs.faces[static_cast<size_t>(i)];
        // A face has one current pixel size, so the same file is opened once for each font number
        // and every face keeps its own size.
        e = FT_New_Face(fs.library, path.c_str(), 0, &f);
        if (e != 0) {
            printf("FT_New_Face error:%d\n ", e);
            // Nulled so that release_faces passes over the face that was not created.
            f = nullptr;
            release_faces();
            return -1;
        }
        printf("num_glyphs: %d\n", static_cast<int>(f->num_glyphs));
        printf("num_faces: %d\n", static_cast<int>(f->num_faces));
        e = FT_Select_Charmap(f, FT_ENCODING_UNICODE);
        if (e == 0) e = FT_Set_Pixel_Sizes(f, kSizes[i][0], kSizes[i][1]);
        if (e != 0) {
            printf("FT_Select_Charmap error:%d\n ", e);
            release_faces();
            return -1;
        }
    }
    return 0;
}

int init_inner_font()
{
    // Cleared before reading, because a failed reload may already have overwritten part of the
    // glyphs.
    fs.inner_loaded = false;
    FILE* f = plat_fopen(INNER_FONT_FILE, "rb");
    if (f == nullptr) {
        printf("parse error:%s\n", strerror(errno));
        return -1;
    }
    size_t n = fread(fs.inner.data(), 1, fs.inner.size(), f);
    fclose(f);
    if (n != fs.inner.size()) {
        // A short file would leave glyphs unread: the font stays unusable.
        printf("parse error:%s (%zu bytes, a font has %d)\n", strerror(EINVAL), n, INNER_FONT_FILE_BYTES);
        return -1;
    }
    fs.inner_loaded = true;
    return 0;
}

int get_one_unicode_string_size(Unicode_Row& row, int font, const uint16_t* text, int count, int limit)
{
    return lay_out(row, font, text, count, limit);
}

int fill_one_unicode_row_buffer(Unicode_Row& row, int font, const uint16_t* text, int count)
{
    return lay_out(row, font, text, count, 0);
}

int draw_one_unicode_row_buffer(int layer, int x, int y, uint16_t colour, uint16_t background, const Unicode_Row& row)
{
    int pen = x;
    for (int i = 0; i < row.count && i < static_cast<int>(row.glyphs.size()); i++) {
        const Unicode_Glyph& g = row.glyphs[static_cast<size_t>(i)];
        // The baseline lies at y + ascender: with an ascender of 14 and a top bearing of 10 the
        // bitmap starts 4 rows below y.
        if (g.width > 0 && g.rows > 0)
            blit_bits(layer, pen + g.left, y + row.ascender - g.top, g.width, g.rows, colour, background,
                      g.bitmap.data(), g.pitch);
        pen += g.advance;
    }
    return 0;
}

int display_ext_string(int x, int y, uint16_t colour, uint16_t background, const char* text, int length, int font,
                       int encoding, int limit)
{
    if (text == nullptr || length < 0) return -1;
    std::vector<uint16_t> chars;
    int count;
    if (encoding == TEXT_UTF16LE) {
        chars = utf16_from_bytes(text, length);
        count = static_cast<int>(chars.size());
    } else {
        // An 8-bit text ends at its NUL (a fixed field's padding is no text).
        const void* nul = memchr(text, 0, static_cast<size_t>(length));
        if (nul != nullptr) length = static_cast<int>(static_cast<const char*>(nul) - text);
        // One unit for each byte, and one more so that the vector is not empty for an empty text.
        chars.resize(static_cast<size_t>(length) + 1);
        if (encoding == TEXT_UTF8) count = utf82unicode(text, length, chars.data());
        else if (encoding >= TEXT_GB2312 && encoding <= TEXT_BIG5) count = iconv2unicode(encoding, text, length, chars.data());
        else count = -1;
    }
    if (count < 0) return -1;
    return show_in_layer2(x, y, colour, background, chars.data(), count, font, limit);
}

int display_unicode_str(int x, int y, uint16_t colour, uint16_t background, const uint16_t* text, int length,
                        int font, int limit)
{
    if (text == nullptr || length < 0) return -1;
    // length is in bytes, so 10 means 5 characters.
    return show_in_layer2(x, y, colour, background, text, length / 2, font, limit);
}

int display_unicode_string_align_left(int layer, int x, int y, uint16_t colour, uint16_t background,
                                      const uint16_t* text, int length, int font, int limit)
{
    if (text == nullptr || length < 0) return -1;
    Unicode_Row& row = fs.global_unicode_row1;
    if (get_one_unicode_string_size(row, font, text, length / 2, limit) < 0) return -1;
    return draw_one_unicode_row_buffer(layer, x, y, colour, background, row);
}

int display_unicode_string_align_center(int layer, int x, int y, uint16_t colour, uint16_t background,
                                        const uint16_t* text, int length, int box_width, int box_height, int font)
{
    (void)box_height;
    if (text == nullptr || length < 0) return -1;
    const int count = length / 2;
    Unicode_Row& first = fs.global_unicode_row1;
    Unicode_Row& second = fs.global_unicode_row2;
    // Laid out whole first, since only the full width tells whether a split is needed.
    if (fill_one_unicode_row_buffer(first, font, text, count) < 0) return -1;
    if (first.width > box_width) {
        const uint16_t* end = text + count;
        const uint16_t* blank = std::find(text, end, kBlank);
        if (blank != end) {
            fill_one_unicode_row_buffer(first, font, text, static_cast<int>(blank - text));
            fill_one_unicode_row_buffer(second, font, blank + 1, static_cast<int>(end - blank - 1));
            draw_one_unicode_row_buffer(layer, x + (box_width - first.width) / 2, y, colour, background, first);
            // lay_out sets the height even for an empty row, so a text that begins with a blank
            // still gets its rest on the second line.
            draw_one_unicode_row_buffer(layer, x + (box_width - second.width) / 2, y + first.height, colour,
                                        background, second);
            return 0;
        }
    }
    return draw_one_unicode_row_buffer(layer, x + (box_width - first.width) / 2, y, colour, background, first);
}

int display_string(int x, int y, uint16_t colour, uint16_t background, const char* text)
{
    if (!fs.inner_loaded || text == nullptr) return -1;
    const size_t count = strlen(text);
    for (size_t n = 0; n < count; n++) {
        // The cast to uint8_t keeps bytes from 0x80 up from becoming negative offsets where char
        // is signed. 'A' is 65, so its cell starts at 65 * 48 = 3120.
        const uint8_t* cell = fs.inner.data() + static_cast<size_t>(static_cast<uint8_t>(text[n])) * INNER_FONT_GLYPH_BYTES;
        blit_bits(2, x + INNER_FONT_W * static_cast<int>(n), y, INNER_FONT_W, INNER_FONT_H, colour, background, cell,
                  INNER_FONT_W / 8);
    }
    // The limit of 4096 characters holds the updated width to 65536 and the product within int.
    if (count > 0) UpdateOsdLayerBuf2(x, y, INNER_FONT_W * static_cast<int>(std::min<size_t>(count, 4096)), INNER_FONT_H);
    return 0;
}

int draw_unicode(int layer, int x, int y, uint16_t colour, uint16_t background, const uint16_t* text, int length,
                 int* total_width, int* height)
{
    if (text == nullptr || length < 0) return 0;
    Unicode_Row& row = fs.global_unicode_row1;
    if (fill_one_unicode_row_buffer(row, 0, text, length / 2) < 0) return 0;
    draw_one_unicode_row_buffer(layer, x, y, colour, background, row);
    if (total_width != nullptr) *total_width = row.width;
    if (height != nullptr) *height = row.height;
    // Counts the glyphs laid out, not the length passed in: of 300 characters 256 are taken, and
    // the result is 512.
    return row.count * 2;
}

int display_logview_string(int x, int y, uint16_t colour, const char* text)
{
    if (text == nullptr) return -1;
    const int length = static_cast<int>(strlen(text));
    std::vector<uint16_t> chars(static_cast<size_t>(length) + 1);
    const int count = iconv2unicode(TEXT_GB2312, text, length, chars.data());
    if (count < 0) return -1;
    SetOneOsdLayerRectColor(OSD_LAYER_LOG_WIN, x, y, 8 * count, INNER_FONT_H, on_screen(LOGVIEW_BACKGROUND));
    // Zero to begin with, since draw_unicode leaves both untouched when the font is not usable.
    int width = 0, height = 0;
    draw_unicode(OSD_LAYER_LOG_WIN, x, y, colour, LOGVIEW_BACKGROUND, chars.data(), count * 2, &width, &height);
    UpdateOsdLayerBuf2(x, y, width, height);
    return 0;
}

// Fills with 0, the layer's colour key, so that what lies below shows again.
int clear_ext_string(int x, int y, int width, int height)
{
    SetOneOsdLayerRectColor(2, x, y, width, height, 0);
    return UpdateOsdLayerBuf2(x, y, width, height);
}

int clear_logview_screen() { return SetOneOsdLayerColor(OSD_LAYER_LOG_WIN, on_screen(LOGVIEW_BACKGROUND)); }

int clear_logview_string(int x, int y, int width)
{
    return SetOneOsdLayerRectColor(OSD_LAYER_LOG_WIN, x, y, width, 16, on_screen(LOGVIEW_BACKGROUND));
}

// Matches the cells of display_string: a count of 3 clears 48 x 24 pixels.
int clear_string(int x, int y, int count) { return clear_ext_string(x, y, INNER_FONT_W * count, INNER_FONT_H); }

// A background of 0 leaves the layer's pixels standing under the 0 bits, except on layer 0.
int draw_bitmap(int layer, int x, int y, int width, int rows, uint16_t colour, uint16_t background,
                const uint8_t* bits, int pitch)
{
    return blit_bits(layer, x, y, width, rows, colour, background, bits, pitch);
}

// Fills directly and not through the drawing buffer, so a value of 0 is written and does not leave
// the old pixels as in draw_bitmap.
int draw_dot(int layer, int x, int y, int width, int height, uint16_t value)
{
    return SetOneOsdLayerRectColor(layer, x, y, width, height, on_screen(value));
}

int draw_scaler_bitmap(int layer, int x, int y, int columns, int rows, uint16_t colour, uint16_t background,
                       const uint8_t* modules, uint8_t mask, int block_w, int block_h)
{
    if (modules == nullptr || columns <= 0 || rows <= 0 || block_w <= 0 || block_h <= 0) return -1;
    // With blocks of 4 x 4, the module in column 2 of row 1 is drawn at x + 8, y + 4. Background
    // modules are filled too, so the area needs no clearing beforehand.
    for (int r = 0; r < rows; r++)
        for (int c = 0; c < columns; c++)
            draw_dot(layer, x + c * block_w, y + r * block_h, block_w, block_h,
                     (modules[static_cast<size_t>(r) * columns + c] & mask) ? colour : background);
    return 0;
}
