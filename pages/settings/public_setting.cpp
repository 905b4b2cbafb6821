// Option picker (page 12): the header, the title, five option rows a
// screen with the mark on the current option, the scroll bar and the four
// rules of a choice.
#include "pages/settings/public_setting.h"

#include "pages/keypad.h"
#include "pages/menu_pages.h"
#include "pages/page_conventions.h"
#include "pages/settings/internet_time.h"
#include "base/hw/ring.h"
#include "ui/list_helpers.h"
#include "ui/menu_resource.h"
#include "ui/text_codec.h"
#include "ui/video_menu.h"
#include "platform/plat_time.h"

#include <algorithm>
#include <cstring>

// Lets a calling page offer a list of options and hands the chosen one back through a callback.
// The caller fills the row texts, passes the ids, count, current option and callback to
// EnterPublicSettingMenu, and then opens page 12, whose Init picks the screen that holds the
// current option. A released touch goes to choose, which applies the option and returns to the
// caller, stays for another ring tune, or gives way to the keypad. There is one set of rows and
// state for all callers, so each opening overwrites the one before.
Public_Setting_Row publicSettingDisplay[PUBLIC_SETTING_ROWS_MAX];

namespace {

constexpr int kHeaderItem = 218;
constexpr int kHeaderRingTune = 162;
constexpr int kTitleTimeServer = 285;
constexpr int kRowX = 273, kRowTextWidth = 497;
constexpr uint16_t kRowColour = 0x5ACB;

int publicSettingSelect = 0;     // header message id
int publicSettingTitle = 0;      // title message id
int publicSettingMaxNum = 0;     // options
// Moves with each option applied, while publicSettingSave keeps the one at entry.
int publicSettingValue = 0;      // current option
int publicSettingSave = 0;       // option at entry
int publicSettingPage = 0;       // screen on show
Public_Setting_Apply PublicSettingUpdateValue = nullptr;

// Rounds up: with five rows a screen, 12 options give (12 + 4) / 5 = 3 screens, and no options
// give 0.
int screens() { return (publicSettingMaxNum + LIST_ROWS - 1) / LIST_ROWS; }

// The free-entry option of the time-server picker is never marked.
bool marked(int option)
{
    // A current option outside the count matches no row, so nothing is marked.
    return option == publicSettingValue && option < publicSettingMaxNum &&
           !(publicSettingTitle == kTitleTimeServer && option == 0);
}

void apply(int option)
{
    publicSettingValue = option;
    // The mark moves before the callback runs and the pause lets it be seen. The thread that
    // handles the touch is held for these 200 ms and for the callback.
    publicSettingSelectFlagDisplay();
    BusySpriteDisplay(1);
    plat_sleep_ms(200);
    // The busy sprite is still on after this; a caller that stays on the page has to take it off.
    if (PublicSettingUpdateValue != nullptr) PublicSettingUpdateValue(option);
}

void draw_screen(int screen, int) { DisplayOnePagepublicSetting(screen); }

void choose(int row)
{
    const int option = LIST_ROWS * publicSettingPage + row;
    // Rows past the last option are blank on the last screen, and a touch on them does nothing.
    if (option >= publicSettingMaxNum) return;
    // Tested ahead of the comparison with the entry option, so the current tune can be heard
    // again.
    if (publicSettingSelect == kHeaderRingTune) {
        // Each touch plays its tune; the page stays for the next try.
        apply(option);
        BusySpriteDisplay(0);
        return;
    }
    // Has to come before the comparison with publicSettingSave: with a typed server the current
    // option is 0 too, and the touch would close the picker instead of opening the keypad.
    if (publicSettingTitle == kTitleTimeServer && option == 0) {
        // Free entry: the keypad takes the picker's place in the back stack.
        if (MenuTrace.depth > 0) {
            // The top entry is the page to go back to. It is copied before the pop and then made
            // the current page, so that the way back from the keypad skips the picker.
            const int d = MenuTrace.depth - 1;
            const int page = MenuTrace.page[d], sub = MenuTrace.sub[d];
            popLastMenu();
            SetCurMenuCnt(page);
            OneMenuData.sub_menu = static_cast<uint16_t>(sub);
        }
        EnterKeypadMenu(KBD_TYPE_TEXT, KEYPAD_TIME_SERVER, timeServer, 32, 0xFFFF, timeServer, 0);
        return;
    }
    // Choosing the option that was current at entry closes the picker without calling the
    // callback, so nothing is stored again.
    if (option == publicSettingSave) {
        popDisplayLastMenu();
        return;
    }
    apply(option);
    popDisplayLastMenu();
}

}  // namespace

int EnterPublicSettingMenu(int header, int title, int count, int current, Public_Setting_Apply callback)
{
    publicSettingSelect = header;
    publicSettingTitle = title;
    // The count is held to the size of the row array, which the drawing relies on. The current
    // option is taken as given; marked and Init deal with one out of range.
    publicSettingMaxNum = std::clamp(count, 0, PUBLIC_SETTING_ROWS_MAX);
    publicSettingValue = current;
    publicSettingSave = current;
    PublicSettingUpdateValue = callback;
    return 0;
}

// Returns -1 and leaves the row as it was for an option outside the array or a null text.
int PublicSettingSetRowText(int option, const char* utf8)
{
    if (option < 0 || option >= PUBLIC_SETTING_ROWS_MAX || utf8 == nullptr) return -1;
    const int length = static_cast<int>(strnlen(utf8, 200));
    // Enough for the 200 bytes taken at most, since a UTF-8 sequence never gives more UTF-16 units
    // than it has bytes.
    uint16_t units[200];
    int n = utf82unicode(utf8, length, units);
    if (n < 0) n = 0;
    n = std::min(n, PUBLIC_SETTING_TEXT_BYTES / 2);
    Public_Setting_Row& row = publicSettingDisplay[option];
    for (int i = 0; i < n; i++) {
        // Low byte first, whatever the processor's order: the letter U (0x0055) is stored as 55
        // 00. The full 33 units make 66 bytes, which fits the one-byte length.
        row.text[2 * i] = static_cast<uint8_t>(units[i] & 0xFF);
        row.text[2 * i + 1] = static_cast<uint8_t>(units[i] >> 8);
    }
    row.length = static_cast<uint8_t>(2 * n);
    return 0;
}

void DisplayOnePagepublicSetting(int screen)
{
    for (int r = 0; r < LIST_ROWS; r++) {
        const int option = LIST_ROWS * screen + r;
        const int y = LIST_ROW_Y + LIST_ROW_STEP * r;
        // Cleared even when no option follows: with 12 options the third screen draws two rows and
        // must blank the other three.
        API_OsdStringClearExt(kRowX, y, 527, 40);
        if (option < publicSettingMaxNum) {
            const Public_Setting_Row& row = publicSettingDisplay[option];
            // Clearing the lowest bit makes the length even, so that half a UTF-16 unit is never
            // drawn.
            const int length = std::min<int>(row.length, PUBLIC_SETTING_TEXT_BYTES) & ~1;
            API_OsdStringDisplayExt(kRowX, y, kRowColour, reinterpret_cast<const char*>(row.text), length, 1,
                                    TEXT_UTF16LE, kRowTextWidth);
        }
        ListSelect(r, marked(option));
    }
    DisplaySchedule(770, 84, screen, screens());
}

void publicSettingSelectFlagDisplay()
{
    // Redraws only the marks of the screen on show and leaves the texts alone. All rows are set,
    // which also takes the old mark off.
    for (int r = 0; r < LIST_ROWS; r++) ListSelect(r, marked(LIST_ROWS * publicSettingPage + r));
}

int MENU_012_PublicSetting_Init(int)
{
    // Opens on the screen of the current option: option 20 gives 20 / 5 = 4, the fifth screen. A
    // negative option counts as 0, and one past the end falls back to the last screen.
    publicSettingPage = std::max(0, publicSettingValue) / LIST_ROWS;
    if (publicSettingPage >= screens()) publicSettingPage = std::max(0, screens() - 1);
    API_MenuIconDisplaySelectOn(kHeaderItem);
    const uint32_t xy = GetIconXY(kHeaderItem);
    // The position is packed as x in the low and y in the high 16 bits; the offsets are counted
    // from the item's corner.
    API_OsdUnicodeStringDisplayWithIdAndAsc(static_cast<int>(xy & 0xFFFF) + 64, static_cast<int>(xy >> 16) + 17,
                                            kRowColour, publicSettingSelect, 1, nullptr, nullptr, 149);
    // Only these four headers have a sprite: 162 gives 127, and 165 gives 130.
    if (publicSettingSelect >= 162 && publicSettingSelect <= 165)
        API_SpriteDisplay_XY(0, 85, 127 + publicSettingSelect - 162);
    API_OsdUnicodeStringDisplayWithIdAndAsc(273, 20, 0xFFFF, publicSettingTitle, 1, nullptr, nullptr, 300);
    DisplayOnePagepublicSetting(publicSettingPage);
    return 0;
}

int MENU_012_PublicSetting_Process(Menu_Win_Msg* m)
{
    switch (m->msg_class) {
    case MSG_CLASS_TOUCH:
        if (m->state != INPUT_RELEASE) break;
        switch (const int code = GetCurIcon()) {
        // Items 7 to 11 are the rows from top to bottom, so the subtraction gives row 0 to 4.
        case 7: case 8: case 9: case 10: case 11: choose(code - 7); break;
        case ICON_BACK: popDisplayLastMenu(); break;
        case 201: PublicPageDownProcess(&publicSettingPage, LIST_ROWS, publicSettingMaxNum, draw_screen); break;
        case 202: PublicPageUpProcess(&publicSettingPage, LIST_ROWS, publicSettingMaxNum, draw_screen); break;
        default: break;
        }
        break;
    default: page_common_process(m); break;
    }
    return 0;
}

int MENU_012_PublicSetting_Exit()
{
    // A ring tune's preview ends with the picker.
    API_RingStop();
    return 0;
}
