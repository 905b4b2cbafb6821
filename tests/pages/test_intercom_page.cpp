// The intercom page (page 3) on the screen task in the test's process, in
// Simplified Chinese: its rows draw the pack's translations, judged on the
// picture against the same Chinese texts drawn at the rows' places.
#include "page_screen.h"

#include "ui/language.h"
#include "ui/text_codec.h"

#include <cstring>

namespace {

using namespace page_test;

constexpr uint16_t kRowText = 0x5ACB;

TEST_F(Page_Screen, IntercomPageInSimplifiedChineseShowsEveryRowTranslated)
{
    const char* rows[] = {"名单", "户内呼叫", "管理中心", "输入号码"};
    auto row_y = [](int r) { return 105 + 65 * r; };
    on_screen([] {
        ASSERT_EQ(set_cur_language_id(ui_test::language_id("Simplified Chinese").c_str()), 0);
        ASSERT_EQ(load_language_ini(), 0);
        ASSERT_EQ(load_menu_unicode_resource(), 0);
        StartInitOneMenu(3, 0, 1);
    });
    ASSERT_EQ(current_page(), 3);
    const ut::Screen shown = screen();
    ASSERT_TRUE(shown.ok()) << shown.error();
    for (int r = 0; r < 4; r++) EXPECT_TRUE(shown.has_ink(273, row_y(r), 380, 40, kRowText)) << "row " << r;

    on_screen([&] {
        for (int r = 0; r < 4; r++) {
            API_OsdStringClearExt(273, row_y(r), 527, 40);
            API_OsdStringDisplayExt(273, row_y(r), kRowText, rows[r], static_cast<int>(strlen(rows[r])), 1, TEXT_UTF8,
                                    380);
        }
    });
    const ut::Screen expected = screen();
    for (int r = 0; r < 4; r++) {
        SCOPED_TRACE(rows[r]);
        for (int y = row_y(r); y < row_y(r) + 40; y++)
            for (int x = 273; x < 700; x++) ASSERT_EQ(shown.pixel(x, y), expected.pixel(x, y)) << x << "," << y;
    }
}

}  // namespace
