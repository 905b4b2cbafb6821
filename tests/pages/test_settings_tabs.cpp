// The settings page (page 11) on the screen task in the test's process, over
// the generated set and a parameter server of its own: the call-tune and
// general tabs' values read as the parameters say, their pickers' choices
// stored and previewed, the keypads' refusals, the installer access code and
// the tab switch that redraws no page. Texts are judged against the same
// text drawn in a free place of the screen.
#include "page_screen.h"

#include "pages/keypad.h"
#include "pages/menu_pages.h"
#include "pages/settings/ring_setting.h"
#include "pages/settings/settings_menu.h"
#include "base/hw/ring.h"
#include "base/store/io_param.h"
#include "base/store/io_server.h"
#include "ui/language.h"
#include "ui/osd_string.h"
#include "ui/text_codec.h"
#include "../base/io_files.h"

#include <cstring>

namespace {

using namespace page_test;

constexpr int kPage = 11, kPicker = 12, kKeypad = 19;
constexpr uint16_t kValue = 0xF000, kRowText = 0x5ACB, kMark = 0x2E86;
// Free places of pages 11 and 12: right of the bottom keys for a value, under
// the rows for a row's text (ink of a key's image never has these colours).
constexpr int kFreeX = 673, kFreeY = 436, kFreeWideX = 273;

int row_y(int r) { return 105 + 65 * r; }

struct Settings_Tabs : Page_Screen {
    void SetUp() override
    {
        io_test::install_default(root);
        std::string table = io_test::default_text();
        for (const auto& [index, value] : parameters) table = io_test::with_value(table, index, value);
        root.write(IO_DATA_TABLE_FILE, table);
        std::string list;
        const char* files[] = {"ding_dong.wav", "classic.wav", "chime.wav"};
        for (int i = 0; i < 3; i++)
            list += "< " + std::to_string(i + 1) + " \"/mnt/nand1-2/rings/" + files[i] + "\" \"T\" 0 >\n";
        root.write("/mnt/nand1-2/rings/default.txt", list);
        ASSERT_EQ(LoadRingPlayList("/mnt/nand1-2/rings/default.txt"), 3);
        Page_Screen::SetUp();
        ASSERT_TRUE(io_test::start_io_server());
    }
    std::map<int, std::string> parameters = {{ID_23_DAY_CALL_VOLUME, "0x05"}, {ID_154_CALL_TUNE_TIME_LIMIT, "0x23"}};

    uint32_t param(int index)
    {
        uint8_t v[IO_VALUE_MAX + 1] = {};
        on_screen([&] { API_Event_IoServer_InnerRead_All(index, v); });
        return v[0] | v[1] << 8 | v[2] << 16 | static_cast<uint32_t>(v[3]) << 24;
    }
    void open(int tab)
    {
        on_screen([=] {
            StartInitOneMenu(1, 0, 1);
            EnterSettingMenu(tab, 1);
        });
        ASSERT_EQ(current_page(), kPage);
    }
    // Region (x, y, w, 40) in colour c holds the same ink as `text` drawn
    // (UTF-8, font 1, width w) at the free place.
    bool reads(int x, int y, int w, uint16_t c, const std::string& text)
    {
        const int fx = w > 127 ? kFreeWideX : kFreeX;
        on_screen([&] {
            API_OsdStringDisplayExt(fx, kFreeY, c, text.data(), static_cast<int>(text.size()), 1, TEXT_UTF8, w);
        });
        const ut::Screen s = screen();
        const bool same =
            s.has_ink(x, y, w, 40, c) && ink_mask(s, x, y, w, 40, c) == ink_mask(s, fx, kFreeY, w, 40, c);
        on_screen([&] { API_OsdStringClearExt(fx, kFreeY, w, 44); });
        return same;
    }
    bool value_reads(int row, const std::string& text) { return reads(673, row_y(row), 127, kValue, text); }
    bool marked(int r) { return screen().pixel(245 + 12, row_y(r) + 12) == kMark; }
    void type(const std::string& text)
    {
        on_screen([&] { EXPECT_EQ(keypad_host_input(text.c_str()), 1); });
    }
};

TEST_F(Settings_Tabs, CallTunesShowTheirParametersAndTheirPickersStoreAndPreviewTheChoice)
{
    ASSERT_NO_FATAL_FAILURE(open(6));
    // Volume 5 shows as step 1, the ring time in seconds, door 1's tune by id.
    EXPECT_TRUE(value_reads(0, "[01]"));
    EXPECT_TRUE(value_reads(1, "[35s]"));
    EXPECT_TRUE(value_reads(2, "[01]"));
    EXPECT_TRUE(screen().has_ink(273, row_y(0), 380, 40, kRowText)) << "row 0's text from the start-up cache";

    touch(kPage, 7);  // ring volume: "1" preselected
    ASSERT_EQ(current_page(), kPicker);
    EXPECT_TRUE(marked(0));
    EXPECT_TRUE(reads(273, row_y(4), 127, kRowText, "5"));
    hw.take();
    hw.ring.clear();
    touch(kPicker, 11);  // "5": heard at once, the picker stays for the next try
    EXPECT_EQ(param(ID_23_DAY_CALL_VOLUME), 10u);
    hw.take();
    EXPECT_EQ(hw.ring, (std::vector<int>{RING_CMD_STOP, RING_CMD_VOLUME_PREVIEW})) << "stopped, then the preview";
    touch(kPicker, 200);
    ASSERT_EQ(current_page(), kPage);
    EXPECT_TRUE(value_reads(0, "[05]"));

    // The tune picker lists "[id] file" and marks the row's tune.
    touch(kPage, 9);  // door 1
    ASSERT_EQ(current_page(), kPicker);
    EXPECT_TRUE(reads(273, row_y(0), 497, kRowText, "[01] ding_dong.wav"));
    EXPECT_TRUE(reads(273, row_y(2), 497, kRowText, "[03] chime.wav"));
    EXPECT_TRUE(marked(0));
    hw.take();
    hw.ring.clear();
    touch(kPicker, 9);  // chime: played at once, the picker stays for the next try
    EXPECT_EQ(param(ID_156_DS1_TUNE_SELECT), 3u);
    hw.take();
    EXPECT_EQ(hw.ring, (std::vector<int>{RING_CMD_STOP, RING_CMD_TUNE_PREVIEW}));
    touch(kPicker, 200);
    EXPECT_TRUE(value_reads(2, "[03]"));

    // The guard call's row is on the second list page.
    touch(kPage, 201);
    EXPECT_TRUE(value_reads(4, "[01]")) << "parameter 163, factory 1";
    touch(kPage, 202);
    EXPECT_TRUE(value_reads(0, "[05]"));
}

TEST_F(Settings_Tabs, RingTimeOutside3To90BeepsAndStaysAndTheSameHoldsForTheUnlockTime)
{
    ASSERT_NO_FATAL_FAILURE(open(6));
    struct Case {
        int tab, row;
        const char* typed;
        bool stored;
        int index;
        uint32_t want;
        const char* shown;  // the row's value once stored
    } cases[] = {
        {6, 1, "2", false, ID_154_CALL_TUNE_TIME_LIMIT, 35, ""},
        {6, 1, "\b\b91", false, ID_154_CALL_TUNE_TIME_LIMIT, 35, ""},
        {6, 1, "\b\b45", true, ID_154_CALL_TUNE_TIME_LIMIT, 45, "[45s]"},
        {8, 1, "0", false, ID_65_UNLOCK_TIME, 3, ""},
        {8, 1, "\b\b7", true, ID_65_UNLOCK_TIME, 7, "[07]"},
    };
    int opened_tab = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        if (opened_tab != c.tab) {
            ASSERT_NO_FATAL_FAILURE(open(c.tab));
            if (c.tab == 8) touch(kPage, 201);  // the unlock time is row 6: page 1, row 1
            touch(kPage, 7 + c.row);
            ASSERT_EQ(current_page(), kKeypad);
            opened_tab = c.tab;
        }
        const int beeps = hw.count_beeps(2);
        type(c.typed);
        EXPECT_EQ(param(c.index), c.want);
        EXPECT_EQ(hw.count_beeps(2), beeps + (c.stored ? 0 : 1));
        EXPECT_EQ(current_page(), c.stored ? kPage : kKeypad);
        if (!c.stored) continue;
        EXPECT_TRUE(value_reads(c.row, c.shown)) << "back on the tab's list page";
        opened_tab = 0;
    }
}

TEST_F(Settings_Tabs, TheAboutTabsMasterSlaveLineFollowsParameter164)
{
    // (5 and above, shown as nothing, are outside the parameter's limits 0..4: never stored.)
    const struct {
        uint32_t ms;
        const char* text;
    } cases[] = {{0, "Master"}, {4, "KW-Slave"}, {2, "WQ-Slave"}, {1, "WQ-Slave"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ms);
        on_screen([&] { API_Event_IoServer_InnerWrite_All(ID_164_MASTER_SLAVE_SET, &c.ms); });
        ASSERT_NO_FATAL_FAILURE(open(10));
        touch(kPage, 201);  // lines 5-9: "M/S Code:" is row 3
        EXPECT_TRUE(screen().has_ink(273, 295, 157, 40, kValue)) << "the label";
        EXPECT_TRUE(reads(430, 295, 340, kRowText, c.text));
    }
}

TEST_F(Settings_Tabs, GeneralTabsPickersStoreTheMonitorTimeTheDivertRowsAndTheLanguage)
{
    ASSERT_NO_FATAL_FAILURE(open(7));
    EXPECT_TRUE(value_reads(2, "[030]"));
    touch(kPage, 9);  // monitor time: "30(s)" preselected
    ASSERT_EQ(current_page(), kPicker);
    EXPECT_TRUE(marked(0));
    touch(kPicker, 10);  // option 3
    EXPECT_EQ(param(ID_52_MONITOR_TIME_LIMIT), 120u);
    EXPECT_TRUE(value_reads(2, "[120]"));

    touch(kPage, 201);  // rows 5-7: the divert rows are rows 0 and 1
    EXPECT_TRUE(reads(673, row_y(0), 127, kValue, "[Disable]"));
    touch(kPage, 7);
    ASSERT_EQ(current_page(), kPicker);
    touch(kPicker, 8);  // "Enable"
    EXPECT_EQ(param(ID_189_DIVERT_WITH_LOCAL), 1u);
    touch(kPage, 8);
    touch(kPicker, 8);
    EXPECT_EQ(param(ID_193_DIVERT_WITH_PTT_AND_JPG), 1u);
    EXPECT_TRUE(value_reads(1, "[Enable]"));

    // The second language: the tab's title redrawn in it.
    touch(kPage, 202);
    on_screen([] { ASSERT_GE(get_total_language_num(), 2); });
    const ut::Screen before = screen();
    touch(kPage, 8);
    ASSERT_EQ(current_page(), kPicker);
    touch(kPicker, 8);
    EXPECT_EQ(current_page(), kPage);
    on_screen([] { EXPECT_EQ(get_cur_language_index(), 1); });
    const ut::Screen after = screen();
    EXPECT_TRUE(ink_mask(before, 273, 20, 300, 40, 0xFFFF) != ink_mask(after, 273, 20, 300, 40, 0xFFFF))
        << "the title in the second language";
    EXPECT_TRUE(after.has_ink(273, 20, 300, 40, 0xFFFF));
}

TEST_F(Settings_Tabs, TheInstallerCodeIsTheParametersEightDigitsAndOnlyThatOpensTheSystemPage)
{
    struct Case {
        const char* parameter;  // ID_16_AccessPassword in the file ("" factory)
        const char* typed;
        bool opens;
    } cases[] = {
        {"", "60417392", true},      {"", "6041739", false},  {"", "604173920", false},
        {"", "12345678", false},     {"", "", false},          {"0x0000002a", "00000042", true},
        {"0x0000002a", "42", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.parameter) + " / " + c.typed);
        on_screen([&] {
            if (c.parameter[0] != '\0') {
                const uint32_t v = static_cast<uint32_t>(strtoul(c.parameter, nullptr, 16));
                API_Event_IoServer_InnerWrite_All(ID_16_AccessPassword, &v);
            }
            EXPECT_EQ(installer_code_matches(c.typed), c.opens);
        });
    }
    // Through the keypad: a wrong code beeps and the keypad stays; the code opens page 52.
    on_screen([] {
        const uint32_t v = 60417392;
        API_Event_IoServer_InnerWrite_All(ID_16_AccessPassword, &v);
    });
    ASSERT_NO_FATAL_FAILURE(open(8));
    touch(kPage, 11);  // "System settings"
    ASSERT_EQ(current_page(), kKeypad);
    const int beeps = hw.count_beeps(2);
    type("11111111");
    EXPECT_EQ(hw.count_beeps(2), beeps + 1);
    EXPECT_EQ(current_page(), kKeypad);
    clear_calls();
    type("\b\b\b\b\b\b\b\b60417392");
    EXPECT_EQ(current_page(), 52);
    touch(52, 200);
    EXPECT_EQ(current_page(), kPage) << "back from the system page to the installer tab";
}

TEST_F(Settings_Tabs, ATabTouchSwitchesTheRowsInPlaceAndTheTabOnShowIgnoresItsOwn)
{
    ASSERT_NO_FATAL_FAILURE(open(7));
    const ut::Screen general = screen();
    clear_calls();
    touch(kPage, 25);
    EXPECT_TRUE(ut::Screen::shared_file(root).pixel(300, 120) == general.pixel(300, 120));
    EXPECT_TRUE(ui_test::first_difference(general, screen()).empty()) << "the tab on show: nothing changes";
    touch(kPage, 26);
    EXPECT_EQ(current_page(), kPage);
    on_screen([] {
        EXPECT_EQ(settingSubMenu, 8);
        EXPECT_EQ(GetCurSubMenuCnt(), 8);
    });
    EXPECT_FALSE(ui_test::first_difference(general, screen()).empty()) << "the installer's rows";
    // A DIP change on the installer tab returns it to its first list page.
    touch(kPage, 201);
    on_screen([] {
        Menu_Win_Msg m{};
        m.msg_class = MSG_CLASS_DIP;
        MENU_011_Settings_Process(&m);
    });
    EXPECT_TRUE(value_reads(0, "[01]")) << "\"Current address\" of 0x84: room 1";
    // Another tab's DIP change goes to the installer tab.
    touch(kPage, 24);
    on_screen([] {
        Menu_Win_Msg m{};
        m.msg_class = MSG_CLASS_DIP;
        MENU_011_Settings_Process(&m);
        EXPECT_EQ(settingSubMenu, 8);
    });
    // A page opened from a switched tab comes back to that tab; back from the tab is the home page.
    touch(kPage, 7);  // "Current address": page 39
    ASSERT_EQ(current_page(), 39);
    touch(39, 224);  // the DIP help's back
    EXPECT_EQ(current_page(), kPage);
    on_screen([] { EXPECT_EQ(GetCurSubMenuCnt(), 8); });
    touch(kPage, 200);
    EXPECT_EQ(current_page(), 1);
}

}  // namespace
