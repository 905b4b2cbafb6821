// The on-screen widgets drawn in the test's process, judged on the composed
// picture a person would see (the frame buffer's shared file): texts by
// message id and item code, bitmap-font strings, the log window, the
// remote-menu text and the QR code.
#include "ui/osd_widgets.h"
#include "ui/font_draw.h"
#include "ui/language.h"
#include "ui/osd_layers.h"

#include "test_support.h"
#include "ui_res.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr int kW = 800, kH = 480;

// A screen, both fonts and the shipped languages, brought up as the menu loader does it.
struct Widget_Screen {
    ut::Temp_Root root;
    explicit Widget_Screen(bool chinese = false)
    {
        ui_test::install_ui_res(root);
        EXPECT_EQ(osd_Initial(), 0);
        EXPECT_EQ(init_ext_font(), 0);
        EXPECT_EQ(init_inner_font(), 0);
        EXPECT_EQ(load_language_ini(), 0);
        if (chinese) {
            char id[4] = "";
            for (int i = 0; i < get_total_language_num(); i++) {
                char name[32];
                get_one_language_pack_name_by_index(i, name);
                if (std::string(name) == "Simplified Chinese") get_one_language_id_with_offset(i, id);
            }
            EXPECT_EQ(set_cur_language_id(id), 0);
            EXPECT_EQ(load_language_ini(), 0);
        }
        EXPECT_EQ(load_menu_unicode_resource(), 0);
    }
    ut::Screen screen() const
    {
        ut::Screen s = ut::Screen::shared_file(root);
        EXPECT_TRUE(s.ok()) << s.error();
        return s;
    }
    static void blank()
    {
        for (int l = 0; l < OSD_LAYER_COUNT; l++) ClearOneOsdLayer(l);
        UpdateOsdLayerBuf();
    }
};

std::string first_difference(const ut::Screen& a, const ut::Screen& b)
{
    for (int y = 0; y < kH; y++)
        for (int x = 0; x < kW; x++)
            if (a.pixel(x, y) != b.pixel(x, y))
                return "pixel " + std::to_string(x) + "," + std::to_string(y) + ": " + std::to_string(a.pixel(x, y)) +
                       " against " + std::to_string(b.pixel(x, y));
    return "";
}

bool blank_screen(const ut::Screen& s) { return s.all(0, 0, kW, kH, 0); }

TEST(OsdString, MessageTextJoinsPrefixAndSuffixInTheCurrentLanguage)
{
    Widget_Screen u(true);
    uint16_t out[64];
    const int n = API_GetOSD_StringWithID(12, "A:", 2, "!?", 1, out, sizeof out);
    ASSERT_EQ(n, 10);
    EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(out), 5), u"A:监视!") << "the suffix's length counts";
    EXPECT_EQ(API_GetOSD_StringWithID(12, "A:", 2, nullptr, 0, out, 6), 6) << "cut to the room given";
    EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(out), 3), u"A:监");
    EXPECT_EQ(API_GetOSD_StringWithID(100000, "A:", 2, nullptr, 0, out, sizeof out), -1);

    // Drawn: the same picture as the joined text given whole.
    u.blank();
    OSD_StringDisplayWithID_Str(40, 100, 0xFFFF, 0x8410, 12, 1, "A:", 2, "!", 1, 0);
    const ut::Screen by_id = u.screen();
    u.blank();
    const std::string utf8 = "A:监视!";
    OSD_StringDisplayExt(40, 100, 0xFFFF, 0x8410, utf8.c_str(), static_cast<int>(utf8.size()), 1, 4, 0);
    const ut::Screen whole = u.screen();
    EXPECT_TRUE(whole.has_ink(40, 100, 100, 24, 0xFFFF));
    EXPECT_EQ(first_difference(by_id, whole), "");

    u.blank();
    EXPECT_EQ(OSD_StringDisplayWithID(40, 100, 0xFFFF, 0x8410, 100000, 1, 0), -1);
    EXPECT_TRUE(blank_screen(u.screen())) << "an unknown id draws nothing";
}

TEST(OsdString, ItemTextsDrawTheirTranslationOrNothing)
{
    Widget_Screen u;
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
    OSD_StringDisplay(100, 50, 0xF800, 0x001F, "AB");
    ut::Screen s = u.screen();
    EXPECT_TRUE(s.has_ink(100, 50, 32, 24, 0xF800));
    EXPECT_TRUE(s.has_ink(100, 50, 32, 24, 0x001F)) << "the cells' background";
    EXPECT_TRUE(s.all(132, 50, 20, 24, 0)) << "two cells, no more";
    OSD_StringClear(100, 50, "AB");
    EXPECT_TRUE(blank_screen(u.screen()));
}

}  // namespace
