// The on-screen widgets drawn in the test's process, judged on the composed
// picture a person would see (the frame buffer's shared file): texts by
// message id and item code, bitmap-font strings, the log window, the
// remote-menu text and the QR code.
#include "ui/osd_widgets.h"
#include "ui/font_draw.h"
#include "ui/language.h"
#include "ui/osd_layers.h"
#include "platform/fb_shm.h"

#include "ui/menu_resource.h"
#include "ui/page_framework.h"
#include "base/store/io_server.h"
#include "platform/plat_time.h"
#include "platform/unit_root.h"
#include "tests/base/io_files.h"
#include "test_support.h"
#include "ui_res.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <memory>
#include <ctime>
#include <string>
#include <vector>

namespace {

using ui_test::first_difference;

using namespace std::chrono_literals;

// The size every expected picture is built for. Only the helpers use these names: the tests write
// 800 and 480 out, and positions such as 479 for the last row, so a change here has to be followed
// through them.
constexpr int kW = 800, kH = 480;

// A screen, both fonts and the shipped languages, brought up as the menu loader does it.
// With the simulated board, the board starts first (its screen part
// removes a frame buffer left before it).
struct Widget_Screen {
    // Declared first so that it is destroyed last: the control connection goes, then the
    // simulator, and only then the directory both were given.
    ut::Temp_Root root;
    std::unique_ptr<ut::Child> sim;
    std::unique_ptr<ut::Sim_Control> ctl;
    // The checks here are EXPECTs, so a step that fails marks the test and the bring-up still goes
    // on. A depth other than 16 has an effect only together with the board, because the request
    // travels over its control connection.
    explicit Widget_Screen(bool chinese = false, bool board = false, int depth = 16)
    {
        ui_test::install_ui_res(root);
        if (board) {
            sim = ut::start_sim(root);
            EXPECT_NE(sim, nullptr);
            ctl = std::make_unique<ut::Sim_Control>(root);
            EXPECT_TRUE(ctl->connect());
            // The panel is the board's: chosen before the unit opens /dev/fb0.
            if (depth != 16) cmd("screen-depth " + std::to_string(depth));
        }
        EXPECT_EQ(osd_Initial(), 0);
        EXPECT_EQ(init_ext_font(), 0);
        EXPECT_EQ(init_inner_font(), 0);
        EXPECT_EQ(load_language_ini(), 0);
        // The language is chosen by id, and the ini is loaded a second time after the choice. The
        // menu's unicode resource comes last, once the language is settled.
        if (chinese) {
            EXPECT_EQ(set_cur_language_id(ui_test::language_id("Simplified Chinese").c_str()), 0);
            EXPECT_EQ(load_language_ini(), 0);
        }
        EXPECT_EQ(load_menu_unicode_resource(), 0);
    }
    // Tests keep one picture, blank the screen, draw again and compare the two, so a returned
    // Screen has to keep its own pixels and each call has to read the file anew.
    ut::Screen screen() const
    {
        ut::Screen s = ut::Screen::shared_file(root);
        EXPECT_TRUE(s.ok()) << s.error();
        return s;
    }
    // Needs a Widget_Screen made with the board, since ctl is null otherwise. A refused command is
    // recorded with its reply and the test runs on, so callers can look at the reply without
    // checking for failure themselves.
    std::string cmd(const std::string& line)
    {
        bool ok = false;
        std::string r = ctl->cmd(line, &ok);
        EXPECT_TRUE(ok) << line << ": " << r;
        return r;
    }
    static void blank()
    {
        for (int l = 0; l < OSD_LAYER_COUNT; l++) ClearOneOsdLayer(l);
        UpdateOsdLayerBuf();
    }
};

bool blank_screen(const ut::Screen& s) { return s.all(0, 0, kW, kH, 0); }

TEST(OsdString, MessageTextJoinsPrefixAndSuffixInTheCurrentLanguage)
{
    Widget_Screen u(true);
    uint16_t out[64];
    // Room and result are counted in bytes, the prefix and suffix in characters: two for "A:", two
    // for the message and one of the two in "!?" make five 16-bit units, hence 10.
    const int n = API_GetOSD_StringWithID(12, "A:", 2, "!?", 1, out, sizeof out);
    ASSERT_EQ(n, 10);
    EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(out), 5), u"A:监视!") << "the suffix's length counts";
    // Six bytes hold three units, so the text ends after the message's first character and the
    // result is the bytes kept, not the length wanted.
    EXPECT_EQ(API_GetOSD_StringWithID(12, "A:", 2, nullptr, 0, out, 6), 6) << "cut to the room given";
    EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(out), 3), u"A:监");
    EXPECT_EQ(API_GetOSD_StringWithID(100000, "A:", 2, nullptr, 0, out, sizeof out), -1);

    // Drawn: the same picture as the joined text given whole.
    u.blank();
    OSD_StringDisplayWithID_Str(40, 100, 0xFFFF, 0x8410, 12, 1, "A:", 2, "!", 1, 0);
    const ut::Screen by_id = u.screen();
    u.blank();
    const std::string utf8 = "A:监视!";
    // The length is in UTF-8 bytes here: 2 for "A:", 3 for each Chinese character and 1 for "!"
    // make 9.
    OSD_StringDisplayExt(40, 100, 0xFFFF, 0x8410, utf8.c_str(), static_cast<int>(utf8.size()), 1, 4, 0);
    const ut::Screen whole = u.screen();
    // Guards the comparison that follows, because two blank pictures would be equal as well.
    EXPECT_TRUE(whole.has_ink(40, 100, 100, 24, 0xFFFF));
    EXPECT_EQ(first_difference(by_id, whole), "");

    u.blank();
    // The background colour is not 0, so even an empty box painted for the unknown id would fail
    // the blank check.
    EXPECT_EQ(OSD_StringDisplayWithID(40, 100, 0xFFFF, 0x8410, 100000, 1, 0), -1);
    EXPECT_TRUE(blank_screen(u.screen())) << "an unknown id draws nothing";
}

TEST(OsdString, ItemTextsDrawTheirTranslationOrNothing)
{
    Widget_Screen u;
    // Item code 1 is "Monitor" in the language the screen starts with, so the reference below is
    // drawn from that literal with the same position and colours.
    OSD_StringDisplayWithIcon(300, 200, 0xFFFF, 0, 1, 1, 0);
    const ut::Screen icon = u.screen();
    u.blank();
    OSD_StringDisplayExt(300, 200, 0xFFFF, 0, "Monitor", 7, 1, 4, 0);
    EXPECT_TRUE(icon.has_ink(300, 200, 100, 24, 0xFFFF));
    EXPECT_EQ(first_difference(icon, u.screen()), "");
    u.blank();
    EXPECT_EQ(OSD_StringDisplayWithIcon(300, 200, 0xFFFF, 0x8410, 999, 1, 0), -1);
    EXPECT_TRUE(blank_screen(u.screen())) << "no translation, nothing drawn";
}

TEST(OsdString, BitmapStringAndItsBlanking)
{
    Widget_Screen u;
    // Each bitmap cell is 16 by 24 pixels, so "AB" covers x 100 to 131 and the first column that
    // must stay untouched is 132.
    OSD_StringDisplay(100, 50, 0xF800, 0x001F, "AB");
    ut::Screen s = u.screen();
    EXPECT_TRUE(s.has_ink(100, 50, 32, 24, 0xF800));
    EXPECT_TRUE(s.has_ink(100, 50, 32, 24, 0x001F)) << "the cells' background";
    EXPECT_TRUE(s.all(132, 50, 20, 24, 0)) << "two cells, no more";
    // Clearing is given the text again, which tells it how many cells to blank.
    OSD_StringClear(100, 50, "AB");
    EXPECT_TRUE(blank_screen(u.screen()));
}

// The log window's lines as a person reads them: each the line's text on
// the log background, 24 pixels apart, drawn here through the renderer.
ut::Screen log_lines(Widget_Screen& u, const std::vector<std::string>& lines)
{
    // The expected lines are drawn into the same frame buffer as the unit's own, so a caller has
    // to take the picture under test before calling this.
    clear_logview_screen();
    for (size_t i = 0; i < lines.size(); i++)
        display_logview_string(0, 24 * static_cast<int>(i), 0xFFFF, lines[i].c_str());
    UpdateOsdLayerBuf();
    return u.screen();
}

// Takes at most 40 bytes: the subtraction is unsigned, and a longer string would ask for an
// enormous run of spaces. A GB2312 character counts as two.
std::string padded(const std::string& s) { return s + std::string(40 - s.size(), ' '); }

TEST(LogView, RecordsFillLinesOfThirtyEightAndAFullWindowStartsAgain)
{
    Widget_Screen u;
    init_log_win();
    turn_on_log_win();
    const std::string fifty = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMN";
    add_rec_to_log_view(fifty.c_str());
    const ut::Screen shown = u.screen();
    EXPECT_TRUE(shown.has_ink(0, 0, 400, 24, 0xFFFF));
    // The 50 characters split into 38 and 12. The first piece carries "#" to mark a new record,
    // the second a space to mark its continuation.
    const ut::Screen want = log_lines(u, {padded("#" + fifty.substr(0, 38)), padded(" " + fifty.substr(38))});
    EXPECT_EQ(first_difference(shown, want), "");

    // Eight one-line records fill lines 3-10; a two-line record's second
    // line clears the window, which starts with that record.
    init_log_win();
    turn_on_log_win();
    add_rec_to_log_view(fifty.c_str());
    for (int i = 3; i <= 9; i++) add_rec_to_log_view(("record " + std::to_string(i)).c_str());
    // With 37 single bytes in front, a cut at 38 would leave 0xD6 on one line and 0xD0 on the
    // next. The line has to end one byte early instead.
    const std::string two = std::string(37, 'x') + "\xD6\xD0\xCE\xC4";  // 37 + two GB2312 characters
    add_rec_to_log_view(two.c_str());
    const ut::Screen after = u.screen();
    const ut::Screen want2 = log_lines(u, {padded("#" + std::string(37, 'x')), padded(" \xD6\xD0\xCE\xC4")});
    EXPECT_EQ(first_difference(after, want2), "") << "a two-byte character is never split";
    // From the third line down only background may remain, which shows that the older records went
    // with the clearing.
    EXPECT_TRUE(after.all(0, 48, 800, 432, LOGVIEW_BACKGROUND));

    turn_off_log_win();
    EXPECT_TRUE(u.screen().all(0, 0, 800, 480, 0)) << "the pages' layers again, nothing drawn on them";
}

TEST(QrCode, ModulesFitTheBoxCentredAndDecode)
{
    Widget_Screen u(false, true);
    ut::Temp_Root& root = u.root;
    // The card is inserted only when the reply says it is out, so the test does not depend on the
    // state the simulator starts in.
    if (u.cmd("sd-card").find("out") != std::string::npos) u.cmd("sd-card insert");
    // A page's white background around it gives the code its quiet zone.
    SetOneOsdLayerColor(0, 0xFFFF);
    const std::string text = "sip:1001@198.18.0.1";
    ASSERT_EQ(qrenc_draw_bitmap(text.c_str(), 200, 100, 6, 120, 120), 0);
    const ut::Screen s = u.screen();
    // 25 modules (version 2) of 4 pixels (6 and 5 do not fit 120), centred: 210-309.
    int x0 = 800, y0 = 480, x1 = -1, y1 = -1;
    // The box starts inside out, so a picture with no dark pixel fails all four checks. A QR
    // code's finder patterns sit in three corners and reach all four sides, so the dark pixels
    // span the whole code whatever its text.
    for (int y = 0; y < 480; y++)
        for (int x = 0; x < 800; x++)
            if (s.pixel(x, y) == QRENC_DARK) {
                x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
            }
    EXPECT_EQ(x0, 210);
    EXPECT_EQ(y0, 110);
    EXPECT_EQ(x1, 309);
    EXPECT_EQ(y1, 209);
    for (int my = 0; my < 25; my++)
        for (int mx = 0; mx < 25; mx++) {
            // One corner pixel gives the module's colour and the 4 by 4 block must match it
            // throughout. The last module, 24,24, starts at 306,206 and ends at 309,209.
            const uint16_t c = s.pixel(210 + 4 * mx, 110 + 4 * my);
            ASSERT_TRUE(c == QRENC_DARK || c == QRENC_LIGHT);
            ASSERT_TRUE(s.all(210 + 4 * mx, 110 + 4 * my, 4, 4, c)) << "module " << mx << "," << my;
        }
    u.cmd("screen --lcd-on qr.png");
    ut::Child zbar({"/usr/bin/zbarimg", "-q", "--raw", root.host("/sim/qr.png")});
    // zbarimg exits with 0 only when it found a symbol, and --raw prints the bare text without the
    // symbol type in front.
    EXPECT_EQ(zbar.wait_exit(30s), 0) << zbar.output();
    EXPECT_NE(zbar.output().find(text), std::string::npos) << zbar.output();

    // The unit's own screenshot of it decodes too.
    ASSERT_EQ(create_bmpfile_for_menu(56, 0, 3), 0);
    ut::Child zbar2({"/usr/bin/zbarimg", "-q", "--raw", root.host("/mnt/sdcard/menu_bmp/menu056_bmp0_3.bmp")});
    EXPECT_EQ(zbar2.wait_exit(30s), 0) << zbar2.output();
    EXPECT_NE(zbar2.output().find(text), std::string::npos) << zbar2.output();
}

// The clock's sprites as the manifest shows them, written into the sprite
// layer in the order given: each replaces what lies under its rectangle.
struct Sprite_Canvas {
    std::vector<uint16_t> px = std::vector<uint16_t>(kW * kH, 0);
    // ASSERT_TRUE leaves only this function, so a sprite that cannot be read fails the test but
    // the caller carries on with the next one. Sprites are cut at the right and bottom edges only;
    // x and y must not be negative.
    void put(int sprite, int x, int y)
    {
        char name[32];
        snprintf(name, sizeof name, "manifest/spri-%03d.png", sprite);
        const ut::Screen img = ut::Screen::png(ui_test::res_build_path(name));
        ASSERT_TRUE(img.ok()) << img.error();
        for (int j = 0; j < img.height(); j++)
            for (int i = 0; i < img.width(); i++) {
                if (x + i < kW && y + j < kH) px[static_cast<size_t>(y + j) * kW + x + i] = img.pixel(i, j);
            }
    }
    bool equals_rows(const ut::Screen& s, int y0, std::string* why) const
    {
        // Takes full rows from y0 to the bottom, so for 400 the last 80 rows count across all 800
        // columns and stray pixels beside the clock fail too.
        std::vector<uint16_t> part(px.begin() + static_cast<long>(y0) * kW, px.end());
        return s.equals(0, y0, kW, kH - y0, part, why);
    }
};

TEST(Clock, TwelveHourTimeAndDayMonthYearDateInSprites)
{
    ut::Temp_Root root;
    ui_test::install_ui_res(root);
    io_test::install_default(root);
    // The changed table has to be in place before the server starts. The two mode checks below
    // confirm that the values reached the clock's settings before anything is drawn.
    root.write(IO_DATA_TABLE_FILE,
               io_test::with_value(io_test::with_value(io_test::default_text(), 62, "0x00"), 63, "0x01"));
    ASSERT_TRUE(io_test::start_io_server());
    ASSERT_EQ(menu_resource_initial(), 0);
    ASSERT_EQ(RtcGetTimeMode(), 0);
    ASSERT_EQ(RtcGetDateMode(), 1);
    SetCurMenuCnt(1);
    OsdDateTimeSetState(1);

    auto at = [](int year, int month, int day, int hour, int minute) {
        // struct tm counts years from 1900 and months from 0, so March 2024 becomes 124 and 2. The
        // -1 leaves it to mktime to work out daylight saving for the local zone.
        struct tm t = {};
        t.tm_year = year - 1900, t.tm_mon = month - 1, t.tm_mday = day, t.tm_hour = hour, t.tm_min = minute;
        t.tm_isdst = -1;
        return mktime(&t);
    };
    auto blank = [] {
        ClearOneOsdLayer(3);
        UpdateOsdLayerBuf();
    };
    // Not set yet: nothing.
    ASSERT_EQ(plat_set_wall_time(at(2024, 3, 7, 0, 5)), 0);
    blank();
    // The wall clock already holds a valid date here. What is still missing is the update flag,
    // which is set only after this check.
    EXPECT_EQ(DateTimeDisplay(), -1);
    EXPECT_TRUE(ut::Screen::shared_file(root).all(0, 400, 200, 80, 0));
    SetTimeUpdateFlag(1);

    struct Case {
        int hour, minute;
        std::vector<int> time;  // sprites at 38, 52, 66, 80, 94
        int meridiem;           // at 108
    } cases[] = {{0, 5, {1, 2, 10, 0, 5}, CLOCK_SPRITE_AM}, {13, 40, {0, 1, 10, 4, 0}, CLOCK_SPRITE_PM}};
    // Midnight and an afternoon hour are the two conversions that go wrong most easily: 00:05 must
    // read 12:05 AM and 13:40 must read 01:40 PM. Sprite 10 stands between hour and minute, sprite
    // 11 between the parts of the date.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hour);
        ASSERT_EQ(plat_set_wall_time(at(2024, 3, 7, c.hour, c.minute)), 0);
        blank();
        ASSERT_EQ(DateTimeDisplay(), 0);
        Sprite_Canvas want;
        // The order of the put calls is part of the expectation: where two rectangles overlap, the
        // later sprite wins. The AM or PM sprite goes first, then the time from left to right,
        // then the date.
        want.put(c.meridiem, 108, 450);
        const int xs[] = {38, 52, 66, 80, 94};
        for (int i = 0; i < 5; i++) want.put(c.time[i], xs[i], 450);
        const int date[] = {0, 7, 11, 0, 3, 11, 2, 0, 2, 4};  // 07/03/2024
        for (int i = 0; i < 10; i++) want.put(date[i], 10 + 14 * i, 420);
        std::string why;
        EXPECT_TRUE(want.equals_rows(ut::Screen::shared_file(root), 400, &why)) << why;
    }
    // Off the home page: nothing.
    SetCurMenuCnt(2);
    blank();
    EXPECT_EQ(DateTimeDisplay(), -1);
    EXPECT_TRUE(ut::Screen::shared_file(root).all(0, 400, 200, 80, 0));
}

// Each byte passes through uint8_t because char may be signed, and 0xF8 would otherwise spread
// ones over the higher bytes. The top byte is widened before its shift so that it cannot run into
// an int's sign bit. Four bytes from the offset must exist; callers check the file size first.
uint32_t le32(const std::string& f, size_t at)
{
    return static_cast<uint8_t>(f[at]) | static_cast<uint8_t>(f[at + 1]) << 8 | static_cast<uint8_t>(f[at + 2]) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(f[at + 3])) << 24;
}

TEST(Screenshot, TheComposedPictureBottomUpInTwentyFourBitsAndNoCardNoFile)
{
    Widget_Screen u(false, true);
    if (u.cmd("sd-card").find("out") != std::string::npos) u.cmd("sd-card insert");
    SetOneOsdLayerColor(0, 0x8410);
    SetOneOsdLayerRectColor(0, 0, 0, 800, 1, 0xF81F);
    SetOneOsdLayerRectColor(1, 5, 5, 3, 3, 0x07E0);
    OSD_StringDisplay(100, 100, 0xFFE0, 0, "Shot");
    UpdateOsdLayerBuf();
    const ut::Screen seen = u.screen();
    ASSERT_EQ(create_bmpfile_for_menu(7, 2, 3), 0);
    const std::string f = ui_test::read_host_file(u.root.host("/mnt/sdcard/menu_bmp/menu007_bmp2_3.bmp"));
    // Bitmap rows are padded to whole 32-bit words: 19200 bits are exactly 600 words, so a row is
    // 2400 bytes and the file 54 + 480 * 2400 = 1152054.
    const uint32_t row = (800 * 24 + 31) / 32 * 4;
    ASSERT_EQ(f.size(), 54 + 480 * row);
    EXPECT_EQ(f.substr(0, 2), "BM");
    // All fields are read as 32 bits, so offset 26 covers two 16-bit ones at once: one plane in
    // the low half and 24 bits per pixel in the high half.
    struct Field {
        size_t at;
        uint32_t value;
    } fields[] = {{2, static_cast<uint32_t>(f.size())}, {6, 0}, {10, 54}, {14, 40}, {18, 800}, {22, 480},
                  {26, 1 | 24 << 16}, {30, 0}, {34, 0}, {38, 0}, {42, 0}, {46, 0}, {50, 0}};
    for (const Field& d : fields) EXPECT_EQ(le32(f, d.at), d.value) << "offset " << d.at;
    // The last screen row first; every pixel blue, green, red by the RGB565 rule.
    auto at = [&](int x, int y) { return f.substr(54 + (479 - y) * row + 3 * x, 3); };
    auto bgr = [](int b, int g, int r) { return std::string{char(b), char(g), char(r)}; };
    // Channels are shifted up and their low bits stay 0. 0xF81F gives 0xF8 for blue and red, full
    // green 0x07E0 gives 0xFC, and 0x8410 gives 0x80 three times.
    EXPECT_EQ(at(0, 0), bgr(0xF8, 0x00, 0xF8));
    EXPECT_EQ(at(6, 6), bgr(0x00, 0xFC, 0x00));
    EXPECT_EQ(at(400, 479), bgr(0x80, 0x80, 0x80));
    for (int y = 0; y < 480; y++)
        for (int x = 0; x < 800; x++) {
            const uint16_t p = seen.pixel(x, y);
            // ASSERT stops at the first wrong pixel, where EXPECT could print a message for each
            // of the 384000.
            ASSERT_EQ(at(x, y), bgr((p & 0x1F) * 8, (p & 0x7E0) / 8, (p >> 8) & 0xF8)) << x << "," << y;
        }

    u.cmd("sd-card remove");
    // The last number differs from the earlier screenshot's, so the file written before cannot be
    // mistaken for this one. The card goes back in before the check, so that the check looks at
    // the card's contents.
    EXPECT_EQ(create_bmpfile_for_menu(7, 2, 4), 1);
    u.cmd("sd-card insert");
    EXPECT_NE(access(u.root.host("/mnt/sdcard/menu_bmp/menu007_bmp2_4.bmp").c_str(), F_OK), 0);
}

// A 32-bit panel: the OSD runs in format 0xAB0A, text and fills keep their
// colours (RGB565 widened), the simulator shows and saves the picture in its
// 8-bit channels and the unit's own screenshot takes them as they are.
TEST(Screenshot, AThirtyTwoBitPanelShowsAndSavesTheSamePicture)
{
    Widget_Screen u(false, true, 32);
    if (u.cmd("sd-card").find("out") != std::string::npos) u.cmd("sd-card insert");
    const std::string info = u.cmd("screen-info");
    // 800 pixels of 4 bytes each make the 3200-byte line.
    EXPECT_NE(info.find("32 bpp, line 3200 bytes"), std::string::npos) << info;
    EXPECT_NE(info.find("format 0xAB0A"), std::string::npos) << info;

    SetOneOsdLayerColor(0, 0x00123456);           // a layer takes the screen's own pixels
    draw_dot(1, 5, 5, 3, 3, 0x07E0);              // drawing modules give RGB565
    OSD_StringDisplay(100, 100, 0xFFE0, 0, "Shot");
    UpdateOsdLayerBuf();
    struct Case {
        int x, y;
        const char* seen;
    } cases[] = {{0, 0, "0x123456"}, {6, 6, "0x00FF00"}, {799, 479, "0x123456"}};
    // The green square was given as 0x07E0 and must read 0x00FF00: widening fills the low bits, so
    // full green becomes 0xFF and not the 0xFC of the 16-bit screenshot. Only the reply's first
    // line is compared.
    for (const Case& c : cases) {
        const std::string r = u.cmd("screen-pixel --lcd-on " + std::to_string(c.x) + " " + std::to_string(c.y));
        EXPECT_EQ(r.substr(0, r.find('\n')), c.seen) << c.x << "," << c.y;
    }
    EXPECT_TRUE(u.screen().has_ink(100, 100, 64, 24, 0xFFE0)) << "the text in its colour";

    // The simulator's PNG and the unit's bitmap hold the same 8-bit channels.
    u.cmd("screen --lcd-on deep.png");
    const ut::Screen png = ut::Screen::png(u.root.host("/sim/deep.png"));
    ASSERT_TRUE(png.ok()) << png.error();
    // Screen hands out RGB565 pixels even for a PNG with 8-bit channels, so the expected colour is
    // reduced the same way. The exact channels are checked in the bitmap below.
    EXPECT_EQ(png.pixel(0, 0), fb_shm::xrgb_to_rgb565(0x123456));
    ASSERT_EQ(create_bmpfile_for_menu(7, 2, 5), 0);
    const std::string f = ui_test::read_host_file(u.root.host("/mnt/sdcard/menu_bmp/menu007_bmp2_5.bmp"));
    const uint32_t row = (800 * 24 + 31) / 32 * 4;
    ASSERT_EQ(f.size(), 54 + 480 * row);
    EXPECT_EQ(le32(f, 26), 1u | 24u << 16);
    auto at = [&](int x, int y) { return f.substr(54 + (479 - y) * row + 3 * x, 3); };
    auto bgr = [](int b, int g, int r) { return std::string{char(b), char(g), char(r)}; };
    // The bytes lie blue first, so 0x123456 is stored as 56 34 12, with none of its low bits lost
    // on the way.
    EXPECT_EQ(at(0, 0), bgr(0x56, 0x34, 0x12));
    EXPECT_EQ(at(6, 6), bgr(0x00, 0xFF, 0x00));
    EXPECT_EQ(at(400, 479), bgr(0x56, 0x34, 0x12));
    bool text_seen = false;
    // The area is the four 16-pixel cells of "Shot". One pixel of exact yellow, 0xFFE0 widened to
    // full red and green, is enough, as the glyphs' shapes are not judged here.
    for (int y = 100; y < 124; y++)
        for (int x = 100; x < 164; x++) text_seen = text_seen || at(x, y) == bgr(0x00, 0xFF, 0xFF);
    EXPECT_TRUE(text_seen) << "the yellow text in the bitmap";
}

}  // namespace
