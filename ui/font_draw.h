// Fonts and text rendering: the TrueType font in two pixel sizes for every
// translated and user text, the 16 x 24 bitmap font for remote-menu texts and
// labels, the measuring rule that ends a text too wide for its room in three
// dots, left, centred and two-line layout, and the 1-bit bitmap primitives
// (the QR code). Everything runs on the video-menu thread and draws into the
// OSD layers (ui/osd_layers.h) with 16-bit pixels; nothing here locks.
//
// Texts are UTF-16 in host order (ui/text_codec.h). Glyphs are loaded with
// FreeType's default flags and drawn in its mono mode; a glyph's advance is
// its slot's advance.x >> 6 and a line's height the size's ascender minus
// descender (26.6 values >> 6).
#pragma once

#include <cstdint>
#include <vector>

// The font files under the unit's resources.
constexpr const char* UNICODE_FONT_FILE = "/mnt/nand1-2/res/unicode_font1.ttf";
constexpr const char* INNER_FONT_FILE = "/mnt/nand1-2/res/wryh1624.bin";

// Font 0: 16 x 16 pixels; font 1: 22 wide, 24 high.
constexpr int UNICODE_FONT_COUNT = 2;

// The bitmap font: 256 glyphs of 48 bytes (glyph of byte c at 48 x c), 24
// rows of 2 bytes, byte 0 holding pixels 0-7, most significant bit leftmost,
// 1 = foreground.
constexpr int INNER_FONT_W = 16;
constexpr int INNER_FONT_H = 24;
constexpr int INNER_FONT_GLYPH_BYTES = 48;
constexpr int INNER_FONT_FILE_BYTES = 256 * INNER_FONT_GLYPH_BYTES;

// The most glyphs a row takes: more than any text of the engine (a 300-byte
// pack line is 150 characters, a 250-byte 8-bit text 250). Characters past
// it are left out.
constexpr int UNICODE_ROW_MAX_GLYPHS = 256;

// The drawing buffer's size in pixels.
constexpr int FONT_BUF_PIXELS = 12800;

// Width-limit rule: when a text does not fit, glyph n is dropped for three
// dots once the limit is below the width so far plus the margin and three
// characters or more follow it; the measured width is then the width with
// the dots plus the extra.
constexpr int FONT1_MARGIN = 32, FONT1_EXTRA = 48;
constexpr int FONT0_MARGIN = 22, FONT0_EXTRA = 33;

// Colours of the log window (layer 4).
constexpr uint16_t LOGVIEW_BACKGROUND = 0x5ACB;

// One glyph of a row: its metrics and its 1-bit bitmap (rows of pitch
// bytes, most significant bit leftmost), whatever size the font gives.
struct Unicode_Glyph {
    int advance = 0;
    int left = 0;   // left bearing
    int top = 0;    // top bearing (baseline to the bitmap's top row)
    int width = 0;
    int rows = 0;
    int pitch = 0;
    std::vector<uint8_t> bitmap;
};

// A row of glyphs laid out one after another.
struct Unicode_Row {
    int count = 0;
    int width = 0;       // total advance, with the extra when cut
    int height = 0;      // line height
    int ascender = 0;
    int descender = 0;
    std::vector<Unicode_Glyph> glyphs;  // count used, capacity kept
};

int init_ext_font();
int init_inner_font();

// Fills row with the glyphs of count characters of font: all of them
// (limit 0) or cut with three dots by the width-limit rule. The row's width.
// -1 when the font is not usable.
int get_one_unicode_string_size(Unicode_Row& row, int font, const uint16_t* text, int count, int limit);
// The same, every glyph taken.
int fill_one_unicode_row_buffer(Unicode_Row& row, int font, const uint16_t* text, int count);
// Draws the row's glyphs into layer from (x, y), the top of the line: each
// bitmap at (pen + left bearing, y + ascender - top bearing), colour for 1
// bits, background for 0 bits inside its box.
int draw_one_unicode_row_buffer(int layer, int x, int y, uint16_t colour, uint16_t background, const Unicode_Row& row);

// Converts text by encoding (ui/text_codec.h; 8-bit texts end at a NUL
// within length), measures it with the limit (0 for none), fills the
// measured rectangle of layer 2 with the background, draws and updates it.
// Nothing is drawn when the conversion fails (-1).
int display_ext_string(int x, int y, uint16_t colour, uint16_t background, const char* text, int length, int font,
                       int encoding, int limit);
// The same for a UTF-16 text of length bytes.
int display_unicode_str(int x, int y, uint16_t colour, uint16_t background, const uint16_t* text, int length,
                        int font, int limit);
// Measured with the limit and drawn at (x, y) in layer: no background
// rectangle, no update.
int display_unicode_string_align_left(int layer, int x, int y, uint16_t colour, uint16_t background,
                                      const uint16_t* text, int length, int font, int limit);
// Centred in box_width from x: when wider than the box, split once at the
// first blank (the blank dropped) into two lines, the second one line
// lower, each centred (starting left of x when still wider). No update.
// box_height is not used.
int display_unicode_string_align_center(int layer, int x, int y, uint16_t colour, uint16_t background,
                                        const uint16_t* text, int length, int box_width, int box_height, int font);
// Bitmap-font string: each byte of the zero-terminated text a 16 x 24 cell
// in layer 2 at x + 16 n, then the update of 16 x count by 24.
int display_string(int x, int y, uint16_t colour, uint16_t background, const char* text);
// Font 0 glyphs of a UTF-16 text of length bytes one after another into
// layer; the width drawn and the line height out. The bytes used.
int draw_unicode(int layer, int x, int y, uint16_t colour, uint16_t background, const uint16_t* text, int length,
                 int* total_width, int* height);
// The log window's line: a zero-terminated GB2312 text on the log
// background in layer 4, updated.
int display_logview_string(int x, int y, uint16_t colour, const char* text);
int clear_ext_string(int x, int y, int width, int height);
int clear_logview_screen();
int clear_logview_string(int x, int y, int width);
int clear_string(int x, int y, int count);

// 1-bit bitmap, most significant bit first, rows of pitch bytes.
int draw_bitmap(int layer, int x, int y, int width, int rows, uint16_t colour, uint16_t background,
                const uint8_t* bits, int pitch);
int draw_dot(int layer, int x, int y, int width, int height, uint16_t value);
// columns x rows module bytes, row after row: a module with the mask bit
// set is a colour block of block_w x block_h, any other a background block.
int draw_scaler_bitmap(int layer, int x, int y, int columns, int rows, uint16_t colour, uint16_t background,
                       const uint8_t* modules, uint8_t mask, int block_w, int block_h);
