// Fonts and text on the frame-buffer stand-in, judged on the composed
// picture a person would see. Widths come from the shipped font measured
// through FreeType here, never from the unit's own rows.
#include "ui/font_draw.h"
#include "ui/osd_layers.h"
#include "ui/text_codec.h"

#include "platform/fb_shm.h"
#include "stdout_capture.h"
#include "test_support.h"
#include "ui_res.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using ui_test::first_difference;

constexpr int kW = 800, kH = 480;
// Both colours differ from 0, the value of an emptied screen, so a check can tell a rectangle
// filled with paper from a place that was not drawn at all.
constexpr uint16_t kInk = 0xFFFF, kPaper = 0x8410;

// The fields stand in the order of the four words that last_rect() reads. The comparison lets
// EXPECT_EQ take whole rectangles.
struct Rect {
    uint32_t x, y, w, h;
    bool operator==(const Rect& o) const { return x == o.x && y == o.y && w == o.w && h == o.h; }
};

// A screen and both fonts brought up as the menu loader does it.
struct Text_Screen {
    ut::Temp_Root root;
    // The resource files have to be in the root before the two font calls read them. The checks
    // are EXPECT_ ones because the ASSERT_ macros contain a return and cannot be used in a
    // constructor.
    Text_Screen()
    {
        ui_test::install_ui_res(root);
        EXPECT_EQ(osd_Initial(), 0);
        EXPECT_EQ(init_ext_font(), 0);
        EXPECT_EQ(init_inner_font(), 0);
    }
    // The tests keep one result while they blank the screen and draw the next picture, so it has
    // to stay a picture of the moment of the call. The function returns a value, which rules out
    // ASSERT_ here as well.
    ut::Screen screen() const
    {
        ut::Screen s = ut::Screen::shared_file(root);
        EXPECT_TRUE(s.ok()) << s.error();
        return s;
    }
    fb_shm::Snapshot shot() const
    {
        fb_shm::Snapshot s;
        std::string why;
        EXPECT_TRUE(fb_shm::read_snapshot(root.host(fb_shm::kUnitPath), s, why)) << why;
        return s;
    }
    uint32_t updates() const { return shot().word(fb_shm::W_UPDATES); }
    // The rectangles lie in a ring of kRecentRects entries, four words each, and the update
    // counter says which is newest: after the first update (n = 1) it is entry 0. At least one
    // update must have been sent, as n - 1 wraps round on an unsigned zero. Counter and entry come
    // from one snapshot, so they belong together.
    Rect last_rect() const
    {
        fb_shm::Snapshot s = shot();
        const uint32_t n = s.word(fb_shm::W_UPDATES);
        const size_t w = fb_shm::W_RECTS + 4 * ((n - 1) % fb_shm::kRecentRects);
        return {s.word(w), s.word(w + 1), s.word(w + 2), s.word(w + 3)};
    }
    // Every layer emptied and the empty screen sent.
    static void blank()
    {
        // The layers are shared by the whole process and keep their content until cleared, so
        // without this a text drawn earlier would show up in the next picture.
        for (int l = 0; l < OSD_LAYER_COUNT; l++) ClearOneOsdLayer(l);
        // This is a send of its own. Tests that compare update counts therefore read the counter
        // after blank(), not before it.
        UpdateOsdLayerBuf();
    }
};

// The vector holds the characters with no terminating zero, so the drawing calls depend on the
// length given beside it.
std::vector<uint16_t> u16(const std::u16string& s) { return {s.begin(), s.end()}; }
// The drawing calls take lengths in bytes, two for each UTF-16 unit: "Hall light" with its 10
// characters gives 20.
int bytes(const std::u16string& s) { return static_cast<int>(s.size() * 2); }

// Every pixel of the region is ink or paper (the text's rectangle).
bool all_text(const ut::Screen& s, int x, int y, int w, int h)
{
    // One pixel of another value, such as the 0 of an emptied screen, is enough to fail. A region
    // of plain paper passes, so the callers ask has_ink() separately where ink matters.
    for (int j = y; j < y + h; j++)
        for (int i = x; i < x + w; i++)
            if (s.pixel(i, j) != kInk && s.pixel(i, j) != kPaper) return false;
    return true;
}

TEST(FontDraw, ATextTooWideForItsLimitEndsInThreeDotsAndItsRectangleCarriesTheExtra)
{
    Text_Screen up;
    ui_test::Ref_Face f0(16, 16), f1(22, 24);
    ASSERT_TRUE(f0.ok() && f1.ok());
    const std::u16string forty = u"Door station 1 at the front gate, floor1";  // 40 characters
    ASSERT_EQ(forty.size(), 40u);
    const std::u16string ten = u"Hall light";
    struct Case {
        const char* what;
        int font;
        // A reference to f0 or f1 above, which therefore have to outlive the table of cases.
        const ui_test::Ref_Face& face;
        // The margin is added to the running width when deciding whether to cut. The extra is
        // paper added to the right of the dots once a cut was made. Both depend on the font: 32
        // and 48 for font 1, 22 and 33 for font 0.
        int margin, extra;
        std::u16string text;
        int limit;
    };
    // Limits that cross only at one of the last three characters, and one before.
    auto limit_at = [&](const ui_test::Ref_Face& f, int margin, int n) {
        // One pixel less than the characters 0 to n need together with the margin, so the limit is
        // first crossed at character n: the sum up to n - 1 is smaller by a whole advance and
        // still fits.
        return f.width(ten.substr(0, static_cast<size_t>(n) + 1)) + margin - 1;
    };
    const Case cases[] = {
        {"40 characters in font 1, limit 200", 1, f1, 32, 48, forty, 200},
        {"40 characters in font 0, limit 150", 0, f0, 22, 33, forty, 150},
        {"font 1 crossing at the third last character", 1, f1, 32, 48, ten, limit_at(f1, 32, 7)},
        {"font 1 crossing at the last character", 1, f1, 32, 48, ten, limit_at(f1, 32, 9)},
        {"font 1 crossing at the fourth last character", 1, f1, 32, 48, ten, limit_at(f1, 32, 6)},
        {"font 0 crossing at the second last character", 0, f0, 22, 33, ten, limit_at(f0, 22, 8)},
        {"no limit", 1, f1, 32, 48, forty, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The rule, on the font's own advances.
        int cut = -1, sum = 0;
        // A limit of 0 means no limit: the loop does not run and cut stays -1, which stands for a
        // text drawn whole.
        for (size_t n = 0; n < c.text.size() && c.limit > 0; n++) {
            sum += c.face.advance(c.text[n]);
            // A crossing counts only before the last three characters, since three dots would
            // replace those without saving any. With the 10 characters of "Hall light", n = 6 cuts
            // because 9 < 10, while n = 7 does not because 10 < 10 is false. A width that meets
            // the limit exactly still fits.
            if (c.limit < sum + c.margin && n + 3 < c.text.size()) {
                cut = static_cast<int>(n);
                break;
            }
        }
        // The dots replace the crossing character and all after it: a cut at 6 turns "Hall light"
        // into "Hall l...".
        const std::u16string shown = cut < 0 ? c.text : c.text.substr(0, static_cast<size_t>(cut)) + u"...";
        const int glyphs = c.face.width(shown);
        const int wide = glyphs + (cut < 0 ? 0 : c.extra);
        const int h = c.face.line_height();
        constexpr int x = 20, y = 100;

        Text_Screen::blank();
        const auto text = u16(c.text);
        ASSERT_EQ(display_unicode_str(x, y, kInk, kPaper, text.data(), bytes(c.text), c.font, c.limit), 0);
        // No UpdateOsdLayerBuf() stands between the drawing and this check, so the rectangle must
        // come from the drawing call's own send.
        EXPECT_EQ(up.last_rect(), (Rect{x, y, static_cast<uint32_t>(wide), static_cast<uint32_t>(h)}));
        ut::Screen drawn = up.screen();
        EXPECT_TRUE(all_text(drawn, x, y, wide, h)) << "the cleared rectangle spans " << wide;
        // The column just right of the rectangle has kept the 0 from blank(), so a rectangle one
        // pixel too wide would fail here.
        EXPECT_TRUE(drawn.all(x + wide, y, 1, h, 0)) << "and no more";
        EXPECT_TRUE(drawn.all(x + glyphs, y, wide - glyphs, h, kPaper)) << "the extra holds no ink";

        // The same picture as the kept characters and the dots drawn whole.
        Text_Screen::blank();
        const auto whole = u16(shown);
        // The text is shortened already, so it is drawn with no limit. This keeps the cutting rule
        // out of the expected picture.
        display_unicode_str(x, y, kInk, kPaper, whole.data(), bytes(shown), c.font, 0);
        // A text drawn without a cut gets no extra, so the strip after the dots is painted by
        // hand. It goes to the layer only, which is why an update has to follow.
        if (cut >= 0) SetOneOsdLayerRectColor(2, x + glyphs, y, wide - glyphs, h, kPaper);
        UpdateOsdLayerBuf();
        ut::Screen expected = up.screen();
        EXPECT_TRUE(expected.has_ink(x, y, glyphs, h, kInk));
        EXPECT_EQ(first_difference(drawn, expected), "") << (cut < 0 ? "drawn whole" : "cut before character ")
                                                          << cut;
    }
}

TEST(FontDraw, CentredTextsSplitOnceAtTheFirstBlankAndCentreEachLine)
{
    Text_Screen up;
    ui_test::Ref_Face f1(22, 24);
    ASSERT_TRUE(f1.ok());
    const int h = f1.line_height();
    struct Case {
        const char* what;
        // 0 makes the box exactly as wide as the text, the widest text that stays on one line. 1
        // makes it a pixel too narrow and forces the split.
        int x, box_less;  // the box: the text's width less this
        std::u16string text;
        std::u16string line1, line2;  // line2 empty: one line
    };
    const Case cases[] = {
        {"two words wider than the box", 300, 1, u"Front door", u"Front", u"door"},
        {"three words: the first over the rest", 300, 30, u"Call the guard", u"Call", u"the guard"},
        {"a text as wide as the box stays whole", 300, 0, u"Front door", u"Front door", u""},
        {"one long word starts left of x, cut at the screen edge", 10, 150, u"Doorstationnumberone",
         u"Doorstationnumberone", u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        constexpr int y = 200;
        const int box = f1.width(c.text) - c.box_less;
        Text_Screen::blank();
        const auto text = u16(c.text);
        // Unlike display_unicode_str(), this call is followed by an explicit update before the
        // picture is taken. The same holds for the left-aligned calls below.
        display_unicode_string_align_center(2, c.x, y, kInk, kPaper, text.data(), bytes(c.text), box, 60, 1);
        UpdateOsdLayerBuf();
        ut::Screen centred = up.screen();

        Text_Screen::blank();
        const auto l1 = u16(c.line1), l2 = u16(c.line2);
        // The difference is negative when the line is wider than the box. For the long word it is
        // -150, half of that is -75, and with x = 10 the line starts at -65.
        const int x1 = c.x + (box - f1.width(c.line1)) / 2;
        display_unicode_string_align_left(2, x1, y, kInk, kPaper, l1.data(), bytes(c.line1), 1, 0);
        // The second line is centred on its own width, not placed under the start of the first,
        // and sits one line height lower.
        if (!c.line2.empty())
            display_unicode_string_align_left(2, c.x + (box - f1.width(c.line2)) / 2, y + h, kInk, kPaper,
                                              l2.data(), bytes(c.line2), 1, 0);
        UpdateOsdLayerBuf();
        ut::Screen expected = up.screen();
        // Guards the comparison below: two empty pictures would be equal too.
        EXPECT_TRUE(expected.has_ink(0, y, kW, h, kInk));
        // The band under the first line must be empty exactly when the case expects one line, so
        // both a missing and a surplus second line fail.
        EXPECT_EQ(c.line2.empty(), expected.all(0, y + h, kW, h, 0)) << "the second line";
        EXPECT_EQ(first_difference(centred, expected), "");
        if (x1 < 0) {
            EXPECT_TRUE(centred.has_ink(0, y, 16, h, kInk)) << "ink reaches the left edge";
        }
    }
}

TEST(FontDraw, EveryEncodingOfOneTextDrawsTheSamePixels)
{
    Text_Screen up;
    uint16_t out[8] = {};
    // The bits 4, 38 and 2D (hex) of the three bytes join to 0x4E2D. The result counts 16-bit
    // units, not bytes.
    EXPECT_EQ(utf82unicode("\xE4\xB8\xAD", 3, out), 1);
    EXPECT_EQ(out[0], 0x4E2D);
    // The character lies beyond one 16-bit unit. The whole conversion fails, although the A before
    // it would convert.
    EXPECT_EQ(utf82unicode("A\xF0\x9F\x98\x80", 5, out), -1) << "a 4-byte sequence";
    {
        // A sequence cut by the end of the text: nothing read past it (ASan).
        std::vector<char> cut = {'A', '\xE4', '\xB8'};
        // E4 announces three bytes but two are left. The incomplete character is dropped and the A
        // kept, in contrast to the failure above.
        EXPECT_EQ(utf82unicode(cut.data(), 3, out), 1);
        EXPECT_EQ(out[0], 'A');
    }

    const std::u16string text = u"中文 ABC";
    // The same six characters in each form. The UTF-16LE entry copies the string's memory as it
    // is, which gives low byte first on a little-endian host.
    const std::vector<std::pair<int, std::string>> forms = {
        {TEXT_UTF8, "\xE4\xB8\xAD\xE6\x96\x87 ABC"},
        {TEXT_GB2312, "\xD6\xD0\xCE\xC4 ABC"},
        {TEXT_GBK, "\xD6\xD0\xCE\xC4 ABC"},
        {TEXT_BIG5, "\xA4\xA4\xA4\xE5 ABC"},
        {TEXT_UTF16LE, std::string(reinterpret_cast<const char*>(text.data()), text.size() * 2)},
    };
    Text_Screen::blank();
    std::vector<char> first(forms[0].second.begin(), forms[0].second.end());
    ASSERT_EQ(display_ext_string(40, 50, kInk, kPaper, first.data(), static_cast<int>(first.size()), 1, TEXT_UTF8, 0), 0);
    ut::Screen reference = up.screen();
    // Without ink in the reference, encodings that all drew nothing would agree with each other
    // and pass.
    ASSERT_TRUE(reference.has_ink(40, 50, 60, 30, kInk));
    for (const auto& [encoding, form] : forms) {
        SCOPED_TRACE("encoding " + std::to_string(encoding));
        Text_Screen::blank();
        std::vector<char> exact(form.begin(), form.end());  // no terminator after it
        ASSERT_EQ(display_ext_string(40, 50, kInk, kPaper, exact.data(), static_cast<int>(exact.size()), 1, encoding, 0), 0);
        EXPECT_EQ(first_difference(up.screen(), reference), "");
    }

    // A text that does not convert draws nothing and sends nothing.
    Text_Screen::blank();
    const uint32_t before = up.updates();
    const char emoji[] = "A\xF0\x9F\x98\x80";
    // The length 5 leaves out the array's terminating zero, so the 4-byte sequence is what makes
    // this text fail.
    EXPECT_EQ(display_ext_string(40, 50, kInk, kPaper, emoji, 5, 1, TEXT_UTF8, 0), -1);
    EXPECT_EQ(display_ext_string(40, 50, kInk, kPaper, "\xFF\xFF", 2, 1, TEXT_GB2312, 0), -1);
    // "ABC" would convert in the encodings above, so the encoding number 5 is the one thing wrong
    // here.
    EXPECT_EQ(display_ext_string(40, 50, kInk, kPaper, "ABC", 3, 1, 5, 0), -1);
    // The counter was read after blank(), so equality means that none of the three failed calls
    // sent an update.
    EXPECT_EQ(up.updates(), before);
    EXPECT_TRUE(up.screen().all(0, 0, kW, kH, 0));
}

TEST(FontDraw, A250ByteGb2312TextIsDrawnWhole)
{
    Text_Screen up;
    ui_test::Ref_Face f0(16, 16);
    ASSERT_TRUE(f0.ok());
    // 125 characters, the last ones different, in a buffer without a NUL.
    std::string gb, utf8;
    for (int i = 0; i < 122; i++) gb += "\xD6\xD0", utf8 += "\xE4\xB8\xAD";
    // 122 equal characters and these three make 125, or 250 bytes. As the last three differ from
    // the rest, a text that lost its end could not pass for the whole one.
    gb += "\xCE\xC4\xC3\xC5\xBF\xDA", utf8 += "\xE6\x96\x87\xE9\x97\xA8\xE5\x8F\xA3";  // 文门口
    ASSERT_EQ(gb.size(), 250u);
    std::u16string chars(122, u'中');
    chars += u"文门口";
    // The start lies far left of the screen so that the end can be seen: the last character
    // finishes at column 779.
    const int x = 780 - f0.width(chars);  // the end of the text on screen
    ASSERT_LT(x, 0);

    Text_Screen::blank();
    std::vector<char> exact(gb.begin(), gb.end());
    ASSERT_EQ(display_ext_string(x, 300, kInk, kPaper, exact.data(), 250, 0, TEXT_GB2312, 0), 0);
    ut::Screen drawn = up.screen();
    EXPECT_TRUE(drawn.has_ink(700, 300, 80, 16, kInk)) << "the last characters are there";
    // Columns 780 to 799 stay empty, so the drawn width agrees with the measured one and the text
    // was not shifted.
    EXPECT_TRUE(drawn.all(780, 300, 20, 16, 0));

    Text_Screen::blank();
    display_ext_string(x, 300, kInk, kPaper, utf8.data(), static_cast<int>(utf8.size()), 0, TEXT_UTF8, 0);
    // The same 125 characters take 375 bytes in UTF-8, so the two pictures come from inputs of
    // different length.
    EXPECT_EQ(first_difference(drawn, up.screen()), "");
}

TEST(FontDraw, TextsOf150CharactersDrawWholeInBothFonts)
{
    Text_Screen up;
    std::u16string text;
    // Each tenth character is a blank, the first at index 9. The centred layout below therefore
    // splits into 9 characters and a rest of 140.
    for (int i = 0; i < 149; i++) text += static_cast<char16_t>(i % 10 == 9 ? u' ' : u'a' + i % 26);
    text += u'W';
    ASSERT_EQ(text.size(), 150u);
    const auto t = u16(text);
    for (int font : {0, 1}) {
        SCOPED_TRACE("font " + std::to_string(font));
        ui_test::Ref_Face f(font == 0 ? 16 : 22, font == 0 ? 16 : 24);
        ASSERT_TRUE(f.ok());
        const int total = f.width(text), h = f.line_height(), w_last = f.advance(u'W');
        // Puts the end of the text at column 790 in either font, which leaves ten free columns to
        // show that nothing runs over.
        const int x = 790 - total;
        Text_Screen::blank();
        ASSERT_EQ(display_unicode_str(x, 100, kInk, kPaper, t.data(), bytes(text), font, 0), 0);
        ut::Screen s = up.screen();
        EXPECT_TRUE(all_text(s, 0, 100, 790, h)) << "the rectangle runs to the last character";
        EXPECT_TRUE(s.has_ink(790 - w_last, 100, w_last, h, kInk)) << "the last character";
        EXPECT_TRUE(s.all(790, 100, 10, h, 0));

        // Left and centred layouts take the whole text too.
        Text_Screen::blank();
        display_unicode_string_align_left(2, x, 200, kInk, kPaper, t.data(), bytes(text), font, 0);
        // A box of 40 pixels is much too narrow for the text, so the split is certain. The rest is
        // centred on column 20 and runs off the screen on the left.
        display_unicode_string_align_center(2, 0, 300, kInk, kPaper, t.data(), bytes(text), 40, 60, font);
        UpdateOsdLayerBuf();
        s = up.screen();
        EXPECT_TRUE(s.has_ink(790 - w_last, 200, w_last, h, kInk));
        EXPECT_TRUE(s.has_ink(0, 300 + h, kW, h, kInk)) << "the rest after the first blank";
    }
}

TEST(FontDraw, BitmapFontCellsFollowTheFileLayout)
{
    Text_Screen up;
    const std::string font = up.root.read(INNER_FONT_FILE);
    ASSERT_EQ(font.size(), static_cast<size_t>(INNER_FONT_FILE_BYTES));
    // A character takes 48 bytes: 24 rows of two bytes, the leftmost pixel in the highest bit. For
    // 'L' (code 76), column 9 of row 1 is in byte 76 * 48 + 2 + 1 = 3651, bit 6.
    auto bit = [&](uint8_t c, int col, int row) {
        return (static_cast<uint8_t>(font[static_cast<size_t>(c) * 48 + row * 2 + col / 8]) >> (7 - col % 8)) & 1;
    };
    // 'L' has its stem on the left and its foot at the bottom: a mirrored or
    // byte-swapped reading of the file would put them elsewhere.
    int left = 0, right = 0, top = 0, bottom = 0;
    for (int r = 0; r < 24; r++)
        for (int col = 0; col < 16; col++) {
            (col < 8 ? left : right) += bit('L', col, r);
            (r < 12 ? top : bottom) += bit('L', col, r);
        }
    EXPECT_GT(left, 2 * right);
    EXPECT_GT(bottom, top);
    for (int c : {0, 31, 127, 200, 255})
        for (int i = 0; i < 48; i++) EXPECT_EQ(font[static_cast<size_t>(c) * 48 + i], '\0') << "code " << c;

    Text_Screen::blank();
    const char* text = "LqR7%";
    ASSERT_EQ(display_string(100, 200, kInk, kPaper, text), 0);
    // Five cells of 16 x 24 pixels side by side make 80 x 24.
    EXPECT_EQ(up.last_rect(), (Rect{100, 200, 80, 24}));
    ut::Screen s = up.screen();
    for (int n = 0; n < 5; n++)
        for (int r = 0; r < 24; r++)
            for (int col = 0; col < 16; col++) {
                const uint16_t want = bit(static_cast<uint8_t>(text[n]), col, r) ? kInk : kPaper;
                // ASSERT_ stops at the first wrong pixel. EXPECT_ could print up to 1920 failures
                // for one shifted cell row.
                ASSERT_EQ(s.pixel(100 + 16 * n + col, 200 + r), want) << "cell " << n << " column " << col << " row " << r;
            }
    EXPECT_TRUE(s.all(180, 200, 10, 24, 0));
}

TEST(FontDraw, BitmapsBlocksAndTheLogLine)
{
    Text_Screen up;
    Text_Screen::blank();
    // 10 x 2 bits, pitch 2, most significant bit first.
    const uint8_t bits[] = {0xA0, 0x40, 0x01, 0x80};
    ASSERT_EQ(draw_bitmap(1, 10, 10, 10, 2, kInk, kPaper, bits, 2), 0);
    // 3 x 2 modules, the mask bit 0x01 set in three of them, blocks 4 x 3.
    const uint8_t modules[] = {1, 0, 3, 2, 1, 0};
    ASSERT_EQ(draw_scaler_bitmap(2, 100, 100, 3, 2, kInk, kPaper, modules, 0x01, 4, 3), 0);
    ASSERT_EQ(display_logview_string(300, 400, kInk, "log \xD6\xD0"), 0);
    UpdateOsdLayerBuf();
    ut::Screen s = up.screen();
    const char* rows[] = {"#.#......#", ".......##."};
    for (int r = 0; r < 2; r++)
        for (int c = 0; c < 10; c++)
            EXPECT_EQ(s.pixel(10 + c, 10 + r), rows[r][c] == '#' ? kInk : kPaper) << c << "," << r;
    for (int m = 0; m < 6; m++) {
        const uint16_t want = (modules[m] & 1) ? kInk : kPaper;
        // Modules run row by row, three to a row: module 4 is column 1 of row 1 and starts at
        // 104,103.
        EXPECT_TRUE(s.all(100 + 4 * (m % 3), 100 + 3 * (m / 3), 4, 3, want)) << "module " << m;
    }
    EXPECT_TRUE(s.all(112, 100, 1, 6, 0));
    // The log line: its background spans 8 pixels a character, ink on it.
    EXPECT_TRUE(s.has_ink(300, 400, 48, 16, kInk));
    EXPECT_TRUE(s.all(300, 400 + 20, 40, 4, LOGVIEW_BACKGROUND));
}

TEST(FontDraw, MissingOrBrokenFontFilesLeaveTheFontsUnusable)
{
    struct Case {
        const char* what;
        const char* file;
        // For the short font file, 4800 bytes are fewer than the full table holds, so its size is
        // what gives it away.
        std::string content;  // empty: removed
        const char* line;
    };
    const Case cases[] = {
        {"no TrueType file", UNICODE_FONT_FILE, "", "FT_New_Face error:"},
        {"a TrueType file that is no font", UNICODE_FONT_FILE, "not a font", "FT_New_Face error:"},
        {"no bitmap font", INNER_FONT_FILE, "", "parse error:No such file or directory"},
        {"a short bitmap font", INNER_FONT_FILE, std::string(48 * 100, '\xFF'), "parse error:"},
    };
    Text_Screen up;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Puts both files back first, so that the one changed next is the only broken one in this
        // pass.
        ui_test::install_ui_res(up.root);
        if (c.content.empty()) unlink(up.root.host(c.file).c_str());
        else up.root.write(c.file, c.content);
        Text_Screen::blank();
        const uint32_t before = up.updates();
        // The capture has to start before the init call, which prints the line looked for.
        ut::Stdout_Capture out;
        const bool truetype = std::string(c.file) == UNICODE_FONT_FILE;
        // The font was loaded and usable up to here. The failed call must take it out of use, and
        // the drawing calls below would succeed if the old font stayed.
        EXPECT_EQ(truetype ? init_ext_font() : init_inner_font(), -1);
        EXPECT_NE(out.text().find(c.line), std::string::npos) << out.text();
        if (truetype) EXPECT_EQ(display_ext_string(10, 10, kInk, kPaper, "Hall", 4, 1, TEXT_UTF8, 0), -1);
        else EXPECT_EQ(display_string(10, 10, kInk, kPaper, "Hall"), -1);
        EXPECT_EQ(up.updates(), before);
        EXPECT_TRUE(up.screen().all(0, 0, kW, kH, 0));
        // Good files again: the fonts come back.
        ui_test::install_ui_res(up.root);
        // Also sets up the next pass, which again starts from a loaded font.
        EXPECT_EQ(truetype ? init_ext_font() : init_inner_font(), 0);
    }
}

}  // namespace
