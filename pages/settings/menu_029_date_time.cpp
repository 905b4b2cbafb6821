// Date and time page (page 29): the date and time formats through the option
// picker, the date and the time through the numeric keypad (whose purposes 2
// and 3 check and set them, pages/settings/date_time.cpp), and the way to the internet
// time page.
#include "pages/settings/date_time.h"

#include "pages/keypad.h"
#include "pages/menu_pages.h"
#include "pages/page_conventions.h"
#include "pages/settings/public_setting.h"
#include "ui/language.h"
#include "ui/list_helpers.h"
#include "ui/osd_date_time.h"
#include "ui/text_codec.h"
#include "ui/video_menu.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// Each code ties a table row to its cases in draw_rows and touch_row. A new row needs a case in
// touch_row to react to a touch, and one in draw_rows if it is to show a value.
enum : uint32_t {
    ACTION_DATE_MODE = 52,
    ACTION_TIME_MODE = 53,
    ACTION_DATE = 54,
    ACTION_TIME = 55,
    ACTION_INTERNET_TIME = 336,
};

constexpr Icon_Table_Row setDateIconTable[] = {
    {ACTION_DATE_MODE, 169},      // "Date mode:"
    {ACTION_TIME_MODE, 170},      // "Time mode:"
    {ACTION_DATE, 171},           // "Date:"
    {ACTION_TIME, 172},           // "Time:"
    {ACTION_INTERNET_TIME, 284},  // "Internet time"
};
constexpr int kRows = static_cast<int>(sizeof setDateIconTable / sizeof setDateIconTable[0]);

constexpr int kTitle = 36;                 // "Date time set"
constexpr int kPickerHeader = 163;         // "General"
constexpr int kGeneralTabItem = 25;
constexpr int kRowTextWidth = 250;
constexpr int kValueX = 523, kValueWidth = 247;
constexpr uint16_t kValueColour = 0xF000;
// The mode number is the index here and also the option number in the picker, so the order of the
// texts must follow the mode values.
constexpr int kDateModeText[3] = {79, 80, 299};  // MM_DD_YYYY, DD_MM_YYYY, YYYY_MM_DD
constexpr int kTimeModeText[2] = {77, 78};       // HOUR_12, HOUR_24
constexpr int kInternetTimePage = 65;

int setDateTimePageSelect = 0;
int setDateTimeIconSelect = 0;
// These two are copies of the clock's modes, loaded by Init. Drawing and the picker's current
// option work from the copies.
int dateMode = 0;
int timeMode = 1;
// The keypad's initial text: it keeps the pointer while it shows.
char keypadInitial[9] = "";

void value_text(int row, const char* text)
{
    API_OsdStringDisplayExt(kValueX, list_row_y(row), kValueColour, text, static_cast<int>(strlen(text)), 1,
                            TEXT_UTF8, kValueWidth);
}

void value_message(int row, int message_id)
{
    API_OsdUnicodeStringDisplayWithIdAndAsc(kValueX, list_row_y(row), kValueColour, message_id, 1, nullptr, nullptr,
                                            kValueWidth);
}

void draw_rows(int page)
{
    // The loop runs over every slot of the list, not just the table's rows, so a slot without an
    // entry is wiped and keeps no text from the page shown before.
    for (int r = 0; r < LIST_ROWS; r++) {
        const Icon_Table_Row* t = icon_table_row(setDateIconTable, kRows, page, r);
        if (t == nullptr) {
            list_row_clear(r);
            continue;
        }
        list_row_display(r, static_cast<int>(t->message_id), kRowTextWidth);
        char text[16];
        switch (t->action) {
        // The clamp keeps an unexpected mode from reading past the three texts: a stored 5 would
        // show the text at index 2.
        case ACTION_DATE_MODE: value_message(r, kDateModeText[std::clamp(dateMode, 0, 2)]); break;
        case ACTION_TIME_MODE: value_message(r, kTimeModeText[timeMode != 0 ? 1 : 0]); break;
        case ACTION_DATE:
            snprintf(text, sizeof text, "%s-%s-%s", dateTimeText.year, dateTimeText.mon, dateTimeText.day);
            value_text(r, text);
            break;
        case ACTION_TIME:
            snprintf(text, sizeof text, "%s:%s", dateTimeText.hour, dateTimeText.min);
            value_text(r, text);
            break;
        // The internet time row ends up here: it has a label but no value.
        default: break;
        }
    }
    DisplaySchedule(SCROLL_BAR_X, SCROLL_BAR_Y, page, list_pages(kRows));
}

// Adapter to the two-argument callback that the paging helpers take; the second argument is not
// needed here.
void draw_page(int page, int) { draw_rows(page); }

// A picker row from a message's text in the current language.
void picker_row(int option, int message_id)
{
    uint16_t units[PUBLIC_SETTING_TEXT_BYTES / 2];
    int n = get_mesg_text_with_id(static_cast<uint32_t>(message_id), units, PUBLIC_SETTING_TEXT_BYTES / 2);
    // A negative result becomes zero and gives an empty row, and a count above the buffer size is
    // cut, so the loop below stays inside units and row.text.
    n = std::clamp(n, 0, PUBLIC_SETTING_TEXT_BYTES / 2);
    Public_Setting_Row& row = publicSettingDisplay[option];
    for (int i = 0; i < n; i++) {
        // Each 16-bit unit is stored low byte first, whatever the processor's byte order: 0x0041
        // becomes 0x41, 0x00.
        row.text[2 * i] = static_cast<uint8_t>(units[i] & 0xFF);
        row.text[2 * i + 1] = static_cast<uint8_t>(units[i] >> 8);
    }
    // The length counts bytes, not characters, so five units give 10. It is narrowed to eight
    // bits, so PUBLIC_SETTING_TEXT_BYTES must not exceed 255.
    row.length = static_cast<uint8_t>(2 * n);
}

// Fills the shared picker rows, then sets header, title, current option and apply function, and
// only then opens the page. The texts array must hold at least count entries.
void open_picker(const int* texts, int count, int current, Public_Setting_Apply apply)
{
    for (int i = 0; i < count; i++) picker_row(i, texts[i]);
    EnterPublicSettingMenu(kPickerHeader, kTitle, count, current, apply);
    StartInitOneMenu(12, 0, 1);
}

void touch_row(int row)
{
    const Icon_Table_Row* t = icon_table_row(setDateIconTable, kRows, setDateTimePageSelect, row);
    // A touch on a blank slot stops here, before the remembered selection changes.
    if (t == nullptr) return;
    setDateTimeIconSelect = row;
    switch (t->action) {
    case ACTION_DATE_MODE: open_picker(kDateModeText, 3, dateMode, DateModeSet); break;
    case ACTION_TIME_MODE: open_picker(kTimeModeText, 2, timeMode, TimeModeSet); break;
    case ACTION_DATE:
        // The nine-byte buffer takes eight characters and the terminator, and snprintf cuts
        // anything longer. Year "2024", month "05" and day "17" give "20240517", without the
        // dashes used on the row.
        snprintf(keypadInitial, sizeof keypadInitial, "%s%s%s", dateTimeText.year, dateTimeText.mon,
                 dateTimeText.day);
        EnterKeypadMenu(KBD_TYPE_NUMERIC, KEYPAD_DATE, inputSet, 8, 0xFFFF, keypadInitial, 1);
        break;
    case ACTION_TIME:
        // This reuses the date's buffer, so it holds the initial text of one keypad at a time.
        // Hour "09" and minute "30" give "0930".
        snprintf(keypadInitial, sizeof keypadInitial, "%s%s", dateTimeText.hour, dateTimeText.min);
        EnterKeypadMenu(KBD_TYPE_NUMERIC, KEYPAD_TIME, inputSet, 4, 0xFFFF, keypadInitial, 1);
        break;
    case ACTION_INTERNET_TIME: StartInitOneMenu(kInternetTimePage, 0, 1); break;
    default: break;
    }
}

}  // namespace

int MENU_029_SetDateTime_Init(int)
{
    setDateTimeIconSelect = 0;
    setDateTimePageSelect = 0;
    // The modes must be loaded before draw_rows below, which chooses the mode texts by them.
    dateMode = RtcGetDateMode();
    timeMode = RtcGetTimeMode();
    list_title_display(kTitle);
    ReadDateTime(1);
    ReadDateTime(0);
    API_MenuIconDisplaySelectOn(kGeneralTabItem);
    draw_rows(setDateTimePageSelect);
    return 1;
}

int MENU_029_SetDateTime_Process(Menu_Win_Msg* m)
{
    if (m->msg_class != MSG_CLASS_TOUCH) return page_common_process(m);
    // Only the release of a touch acts; the other touch states are swallowed with 0 and do not
    // reach page_common_process.
    if (m->state != INPUT_RELEASE) return 0;
    const int item = GetCurIcon();
    // A negative row means that the item is not a list row; it is then compared with the list's
    // icons.
    const int row = list_row_of_item(item);
    if (row >= 0) {
        touch_row(row);
        return 0;
    }
    switch (item) {
    case ICON_LIST_BACK: popDisplayLastMenu(); break;
    case ICON_LIST_NEXT: PublicPageDownProcess(&setDateTimePageSelect, LIST_ROWS, kRows, draw_page); break;
    case ICON_LIST_PREV: PublicPageUpProcess(&setDateTimePageSelect, LIST_ROWS, kRows, draw_page); break;
    default: break;
    }
    return 0;
}

int MENU_029_SetDateTime_Exit() { return 0; }
