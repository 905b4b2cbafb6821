// Settings page (page 11): the frame of five tabs (call tunes, general,
// installer, wireless, device information) drawn as sub-layouts 6-10 of the
// page. Every tab shares the frame's list rows 7-11 and its keys 200-202
// and draws its own texts; the frame hands touches, informs and the DIP
// switch to the tab on show. The pickers and keypads the rows open store
// their choices through the handlers below.
#include "pages/settings/settings_menu.h"

#include "pages/keypad.h"
#include "pages/menu_pages.h"
#include "pages/page_conventions.h"
#include "pages/settings/public_setting.h"
#include "pages/settings/ring_setting.h"
#include "base/bus/stack_ai.h"
#include "base/hw/beep.h"
#include "base/hw/ring.h"
#include "base/mcu/mcu_uart.h"
#include "base/store/io_param.h"
#include "base/store/io_server.h"
#include "base/supervise/device_identity.h"
#include "base/supervise/health.h"
#include "base/util/util_net.h"
#include "net/registry/device_manage.h"
#include "net/registry/device_register.h"
#include "net/wifi/wifi.h"
#include "ui/language.h"
#include "ui/list_helpers.h"
#include "ui/mesg_text.h"
#include "ui/menu_resource.h"
#include "ui/osd_string.h"
#include "ui/text_codec.h"
#include "ui/video_menu.h"
#include "platform/plat_time.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

// The tab on show. The writes here pass is_tab first, and a bad tab number leaves the last tab in
// place, so EnterSettingMenu can reopen the page on it.
int settingSubMenu = SETTING_TAB_CALL_TUNE;
// Set back to 0 by SystemPasswordConfirm just before page 52 opens.
int systemSettingPageSelect = 0;

namespace {

// ---- Shared ------------------------------------------------------------------

constexpr int kValueX = 673, kValueW = 130;
constexpr uint16_t kValueColour = 0xF000;
constexpr int kFont = 1;
constexpr int kHeaderRing = 162, kHeaderGeneral = 163, kHeaderInstaller = 164;
constexpr int kMsgEnable = 123, kMsgDisable = 124;

// Puts a stored value together from its bytes, least significant first, by starting at the highest
// one: a two-byte parameter holding 2C 01 gives 1, then 1 << 8 | 0x2C = 300. A failed read gives 0
// as well, so callers cannot tell it from a stored 0.
uint32_t read_number(int index)
{
    uint8_t v[IO_VALUE_MAX + 1] = {};
    if (API_Event_IoServer_InnerRead_All(index, v) != 0) return 0;
    uint32_t n = 0;
    for (int b = io_param_width(index) - 1; b >= 0; b--) n = n << 8 | v[b];
    return n;
}

// Lays the value out in the byte order read_number expects, in four bytes whatever the parameter's
// width: 300 goes as 2C 01 00 00. The store's own result is returned.
int write_number(int index, uint32_t value)
{
    uint8_t v[4] = {};
    for (int b = 0; b < 4; b++) v[b] = static_cast<uint8_t>(value >> (8 * b));
    return API_Event_IoServer_InnerWrite_All(index, v);
}

void text_at(int x, int y, uint16_t colour, const char* text, int width)
{
    API_OsdStringDisplayExt(x, y, colour, text, static_cast<int>(strlen(text)), kFont, TEXT_UTF8, width);
}

// A row's value at (673, y) in the value colour.
void value_text(int row, const char* text) { text_at(kValueX, list_row_y(row), kValueColour, text, kValueW); }
// "[" message "]".
void value_message(int row, int message_id)
{
    OSD_StringDisplayWithID_Str(kValueX, list_row_y(row), kValueColour, 0, message_id, kFont, "[", 1, "]", 1, kValueW);
}
void value_enable(int row, bool on) { value_message(row, on ? kMsgEnable : kMsgDisable); }

// The tab's item selected and its own text as title.
void tab_title(int item)
{
    API_MenuIconDisplaySelectOn(item);
    OSD_StringClearExt(LIST_TITLE_X, LIST_TITLE_Y, LIST_TITLE_W, LIST_TITLE_H);
    OSD_StringDisplayWithIcon(LIST_TITLE_X, LIST_TITLE_Y, LIST_TITLE_COLOUR, 0, item, kFont, LIST_TITLE_W);
}

// Tabs and their icons are numbered in the same order, so the distance from the first tab is the
// distance from the first icon: tab 8 has icon SETTING_TAB_ITEM_FIRST + 2.
// MENU_011_Settings_Process does the sum the other way round.
int tab_item(int tab) { return SETTING_TAB_ITEM_FIRST + tab - SETTING_TAB_CALL_TUNE; }

// Callers fill the row texts with PublicSettingSetRowText before they come here. The apply
// callback later receives the chosen row's position, not its text or a stored value, so each
// handler below turns the position back into what it stores.
void open_picker(int header, int title, int count, int current, Public_Setting_Apply apply)
{
    EnterPublicSettingMenu(header, title, count, current, apply);
    StartInitOneMenu(12, 0, 1);
}

// The enable picker: option 0 "Disable", option 1 "Enable".
void open_enable_picker(int header, int title, bool on, Public_Setting_Apply apply)
{
    // The row position is what the callback gets, and the handlers store 0 for option 0 and 1 for
    // the other, so "Disable" has to stay the first row.
    PublicSettingSetRowText(0, get_global_mesg_tra_with_id(kMsgDisable));
    PublicSettingSetRowText(1, get_global_mesg_tra_with_id(kMsgEnable));
    open_picker(header, title, 2, on ? 1 : 0, apply);
}

// ---- Tab 6: call tunes ---------------------------------------------------------

struct Tune_Row {
    // Tells the kinds of row apart: the volume and ring time actions have their own picker and
    // keypad, and any other number leads to tune_picker.
    uint32_t action;
    uint16_t text_id;
    // Title of the tune picker. The volume picker names its title itself, and the ring time keypad
    // takes none from here.
    uint16_t title_id;
    // The parameter shown as the row's value. For a tune row it is also the one RingSelectSet
    // writes, found again through callTuneRow.
    int parameter;
};
enum : uint32_t { ACTION_RING_VOLUME = 77, ACTION_RING_TIME = 96 };
// The order here is the order on screen, and the index is what callTuneRow holds. Row r of list
// page p is entry p * LIST_ROWS + r, so a row added in the middle moves the ones after it.
constexpr Tune_Row callTuneSet[] = {
    {ACTION_RING_VOLUME, 126, 127, ID_23_DAY_CALL_VOLUME},
    {ACTION_RING_TIME, 283, 283, ID_154_CALL_TUNE_TIME_LIMIT},
    {78, 47, 39, ID_156_DS1_TUNE_SELECT},
    {79, 48, 40, 157},
    {80, 49, 41, 158},
    {81, 50, 42, 159},
    {89, 51, 43, ID_160_DOORBELL_TUNE_SELECT},
    {90, 52, 44, 161},
    {91, 53, 45, 162},
    {92, 54, 46, ID_163_GUARTCALL_TUNE_SELECT},
};
constexpr int kTuneRows = static_cast<int>(std::size(callTuneSet));
// Ten table rows at five to a list page. It is not worked out from the table, so it has to change
// with it: the scroll bar and the check in DisplayTuneSettingPageIcon_CachePush use it.
constexpr int kTunePages = 2;
constexpr int kTuneCacheId = 11;
constexpr int kTuneCachePage = 6;
constexpr int kRowsX = LIST_ROW_X, kRowsY = LIST_ROW_Y, kRowsW = LIST_ROW_CLEAR_W;
// From the top of the first row to the bottom of the last: one step for each row but the last,
// plus the height cleared for a single row.
constexpr int kRowsH = LIST_ROW_STEP * (LIST_ROWS - 1) + LIST_ROW_CLEAR_H;

int callTunePage = 0;
int callTuneRow = 0;  // the table row whose picker is open
// Two digits and the end mark. The keypad starts from this text and types into it, and
// SaveRingTimeSet then reads the result from it.
char ringTimeInput[3] = "";

void tune_row_texts(int page)
{
    for (int r = 0; r < LIST_ROWS; r++) {
        const int i = page * LIST_ROWS + r;
        if (i < kTuneRows) list_row_display(r, callTuneSet[i].text_id);
        else list_row_clear(r);
    }
}

// Volumes are stored as 6..10 and shown as 1..5, so a stored 8 reads "[03]"; anything under 6 also
// reads "[01]", which keeps v - 5 from wrapping below zero. Ring time gets an "s" for seconds, and
// a tune row shows the tune's id.
void tune_row_value(int r, const Tune_Row& t)
{
    char text[16];
    const uint32_t v = read_number(t.parameter);
    if (t.action == ACTION_RING_VOLUME) snprintf(text, sizeof text, "[%02u]", v < 6 ? 1u : v - 5);
    else if (t.action == ACTION_RING_TIME) snprintf(text, sizeof text, "[%02us]", v);
    else snprintf(text, sizeof text, "[%02u]", v);
    value_text(r, text);
}

// Draws one list page in two layers. The labels depend on the page and the language, so they can
// come from a cache; a non-zero result from the cache means they are drawn here instead. The
// values can change at any time and are read from the store on each draw, over the labels.
void DisplayTuneSettingPageIcon(int page)
{
    // Page 0's row texts come from the cache rendered at start.
    if (page != 0 || API_menu_display_cache_pop_string(kTuneCachePage, kTuneCacheId) != 0) tune_row_texts(page);
    for (int r = 0; r < LIST_ROWS; r++) {
        const int i = page * LIST_ROWS + r;
        if (i < kTuneRows) tune_row_value(r, callTuneSet[i]);
    }
    DisplaySchedule(SCROLL_BAR_X, SCROLL_BAR_Y, page, kTunePages);
}

// Gives the drawing function the two-argument form the page-turn helpers call; the second argument
// is not needed.
void draw_tune_page(int page, int) { DisplayTuneSettingPageIcon(page); }

// Offers "1" to "5" for the stored 6..10. The row marked as current is the stored value less 6,
// held within 0..4: 8 marks row 2, the text "3", while 0 marks the first row and 15 the last.
// RingVolumeSet adds the 6 again.
void ring_volume_picker()
{
    for (int o = 0; o < 5; o++) {
        const char text[2] = {static_cast<char>('1' + o), 0};
        PublicSettingSetRowText(o, text);
    }
    const uint32_t v = read_number(ID_23_DAY_CALL_VOLUME);
    const int current = v < 7 ? 0 : v <= 10 ? static_cast<int>(v) - 6 : 4;
    open_picker(kHeaderRing, 127, 5, current, RingVolumeSet);
}

void ring_time_keypad()
{
    // Held to 99 because the buffer has room for two digits: without the limit a stored 120 would
    // be cut to "12" and look like a valid time.
    snprintf(ringTimeInput, sizeof ringTimeInput, "%02u", std::min(read_number(ID_154_CALL_TUNE_TIME_LIMIT), 99u));
    EnterKeypadMenu(KBD_TYPE_NUMERIC, KEYPAD_RING_TIME, ringTimeInput, 2, 0xFFFF, ringTimeInput, 1);
}

// Lists the tunes by their position in pRingList and marks the one whose id is stored. Ids need
// not equal positions, hence the search; when the stored id is not in the list, the first row
// stays marked.
void tune_picker(int row)
{
    const Tune_Row& t = callTuneSet[row];
    // Kept because the picker's callback receives the chosen tune but not the setting it is for;
    // RingSelectSet looks the parameter up with it.
    callTuneRow = row;
    const uint32_t id = read_number(t.parameter);
    int current = 0;
    const int count = std::min(ringNum, PUBLIC_SETTING_ROWS_MAX);
    for (int i = 0; i < count; i++) {
        char text[40];
        snprintf(text, sizeof text, "[%02d] %s", pRingList[i].id, pRingList[i].name);
        PublicSettingSetRowText(i, text);
        if (pRingList[i].id == id) current = i;
    }
    open_picker(kHeaderRing, t.title_id, count, current, RingSelectSet);
}

int tune_init()
{
    tab_title(tab_item(SETTING_TAB_CALL_TUNE));
    DisplayTuneSettingPageIcon(callTunePage);
    return 0;
}

void tune_touch(int item)
{
    const int r = list_row_of_item(item);
    if (r >= 0) {
        // Row on screen to table row: the third row (r = 2) of the second page is 1 * 5 + 2 = 7,
        // the entry for parameter 161.
        const int i = callTunePage * LIST_ROWS + r;
        if (i >= kTuneRows) return;
        if (callTuneSet[i].action == ACTION_RING_VOLUME) ring_volume_picker();
        else if (callTuneSet[i].action == ACTION_RING_TIME) ring_time_keypad();
        else tune_picker(i);
        return;
    }
    switch (item) {
    case ICON_LIST_BACK: popDisplayLastMenu(); break;
    case ICON_LIST_NEXT: PublicPageDownProcess(&callTunePage, LIST_ROWS, kTuneRows, draw_tune_page); break;
    case ICON_LIST_PREV: PublicPageUpProcess(&callTunePage, LIST_ROWS, kTuneRows, draw_tune_page); break;
    default: break;
    }
}

int tune_process(Menu_Win_Msg* m)
{
    switch (m->msg_class) {
    case MSG_CLASS_TOUCH:
        if (m->state == INPUT_RELEASE) tune_touch(GetCurIcon());
        break;
    case MSG_CLASS_INFORM:
    case MSG_CLASS_INFORM_6:
        // Wi-Fi informs are dropped on this tab, which shows nothing of the Wi-Fi state; the rest
        // go to the common handling.
        if (m->state >= INFORM_WIFI_ON && m->state <= INFORM_WIFI_SCAN_FINISHED) break;
        DefaultPublicInformProcessing(m->state);
        break;
    case MSG_CLASS_DIP: EnterSettingMenu(SETTING_TAB_INSTALLER, 0); break;
    default: break;
    }
    return 0;
}

// ---- Tab 7: general --------------------------------------------------------------

enum : uint32_t {
    ACTION_DATE_TIME = 41,
    ACTION_LANGUAGE = 56,
    ACTION_MONITOR_TIME = 57,
    ACTION_SHORTCUT = 300,
    ACTION_SD_CARD = 58,
    // The installer tab's table uses this action too. The general table in use has no such row,
    // though general_touch can handle one.
    ACTION_IPC = 259,
    ACTION_DIVERT_MONITOR = 346,
    ACTION_DIVERT_PTT_JPG = 352,
    ACTION_RESTORE = 59,
};
constexpr Icon_Table_Row setGeneralIconTable1[] = {
    {ACTION_DATE_TIME, 157}, {ACTION_LANGUAGE, 158},       {ACTION_MONITOR_TIME, 159},   {ACTION_SHORTCUT, 186},
    {ACTION_SD_CARD, 160},   {ACTION_DIVERT_MONITOR, 300}, {ACTION_DIVERT_PTT_JPG, 323}, {ACTION_RESTORE, 161},
};
// The same rows with the IP camera setting: nothing selects it.
[[maybe_unused]] constexpr Icon_Table_Row setGeneralIconTable2[] = {
    {ACTION_DATE_TIME, 157}, {ACTION_LANGUAGE, 158},      {ACTION_MONITOR_TIME, 159},
    {ACTION_SHORTCUT, 186},  {ACTION_IPC, 228},           {ACTION_SD_CARD, 160},
    {ACTION_DIVERT_MONITOR, 300}, {ACTION_DIVERT_PTT_JPG, 323}, {ACTION_RESTORE, 161},
};
const Icon_Table_Row* setGeneralIconTable = setGeneralIconTable1;
// Counts the first table, so it has to change together with the pointer above: a pointer to the
// longer table with this count would never show its last row.
constexpr int setGeneralIconNum = static_cast<int>(std::size(setGeneralIconTable1));

int generalPage = 0;

void general_values(int page)
{
    for (int r = 0; r < LIST_ROWS; r++) {
        const Icon_Table_Row* t = icon_table_row(setGeneralIconTable, setGeneralIconNum, page, r);
        // Eight rows fill one list page and three places of the next, so the places left over have
        // no entry.
        if (t == nullptr) continue;
        char text[16];
        switch (t->action) {
        case ACTION_LANGUAGE: {
            char id[4] = "";
            get_cur_language_id(id);
            snprintf(text, sizeof text, "[%s]", id);
            value_text(r, text);
            break;
        }
        case ACTION_MONITOR_TIME:
            snprintf(text, sizeof text, "[%03u]", read_number(ID_52_MONITOR_TIME_LIMIT));
            value_text(r, text);
            break;
        case ACTION_DIVERT_MONITOR: value_enable(r, read_number(ID_189_DIVERT_WITH_LOCAL) != 0); break;
        case ACTION_DIVERT_PTT_JPG: value_enable(r, read_number(ID_193_DIVERT_WITH_PTT_AND_JPG) != 0); break;
        default: break;
        }
    }
}

// The labels are drawn first and the values afterwards in their own column. It serves both the
// tab's first draw and the page-turn helpers, which is why it takes a second argument it does not
// use.
void draw_general_page(int page, int)
{
    icon_table_page_display(setGeneralIconTable, setGeneralIconNum, page);
    general_values(page);
    DisplaySchedule(SCROLL_BAR_X, SCROLL_BAR_Y, page, list_pages(setGeneralIconNum));
}

// A row's position is the language's index, which UpdateLanguageSet passes straight on, so the
// rows must keep the order of the language list. A negative current index, meaning no match, marks
// the first row.
void language_picker()
{
    const int count = std::min(get_total_language_num(), PUBLIC_SETTING_ROWS_MAX);
    for (int i = 0; i < count; i++) {
        char id[4] = "", name[LANGUAGE_NAME_LINE_MAX + 1] = "", text[LANGUAGE_NAME_LINE_MAX + 8];
        get_one_language_id_with_offset(i, id);
        get_one_language_pack_name_by_index(i, name);
        snprintf(text, sizeof text, "[%s]%s", id, name);
        PublicSettingSetRowText(i, text);
    }
    open_picker(kHeaderGeneral, 81, count, std::max(0, get_cur_language_index()), UpdateLanguageSet);
}

// Ten rows stand for 30 to 300 seconds in steps of 30. The marked row is the stored time divided
// by 30, less 1: 180 marks row 5, "180(s)", and 100, which is no step, marks row 2, "90(s)". The
// clamp keeps the result within 0..9.
void monitor_time_picker()
{
    for (int o = 0; o < 10; o++) {
        char text[12];
        snprintf(text, sizeof text, "%d(s)", 30 * o + 30);
        PublicSettingSetRowText(o, text);
    }
    const int v = std::clamp(static_cast<int>(read_number(ID_52_MONITOR_TIME_LIMIT)), 30, 300);
    open_picker(kHeaderGeneral, 194, 10, v / 30 - 1, UpdateMonitorTimeSet);
}

int general_init()
{
    tab_title(tab_item(SETTING_TAB_GENERAL));
    draw_general_page(generalPage, LIST_ROWS);
    return 0;
}

void general_touch(int item)
{
    const int r = list_row_of_item(item);
    if (r >= 0) {
        const Icon_Table_Row* t = icon_table_row(setGeneralIconTable, setGeneralIconNum, generalPage, r);
        if (t == nullptr) return;
        switch (t->action) {
        case ACTION_DATE_TIME: StartInitOneMenu(29, 0, 1); break;
        case ACTION_LANGUAGE: language_picker(); break;
        case ACTION_MONITOR_TIME: monitor_time_picker(); break;
        case ACTION_SHORTCUT: StartInitOneMenu(30, 0, 1); break;
        case ACTION_SD_CARD: StartInitOneMenu(45, 0, 1); break;
        case ACTION_IPC: StartInitOneMenu(54, 0, 1); break;
        case ACTION_DIVERT_MONITOR:
            open_enable_picker(kHeaderGeneral, 300, read_number(ID_189_DIVERT_WITH_LOCAL) != 0, SaveDivertWithMon);
            break;
        case ACTION_DIVERT_PTT_JPG:
            open_enable_picker(kHeaderGeneral, 323, read_number(ID_193_DIVERT_WITH_PTT_AND_JPG) != 0,
                               SaveDivertWithPttJpg);
            break;
        case ACTION_RESTORE: StartInitOneMenu(46, 0, 1); break;
        default: break;
        }
        return;
    }
    switch (item) {
    case ICON_LIST_BACK: popDisplayLastMenu(); break;
    case ICON_LIST_NEXT: PublicPageDownProcess(&generalPage, LIST_ROWS, setGeneralIconNum, draw_general_page); break;
    case ICON_LIST_PREV: PublicPageUpProcess(&generalPage, LIST_ROWS, setGeneralIconNum, draw_general_page); break;
    default: break;
    }
}

int general_process(Menu_Win_Msg* m)
{
    switch (m->msg_class) {
    case MSG_CLASS_TOUCH:
        if (m->state == INPUT_RELEASE) general_touch(GetCurIcon());
        break;
    case MSG_CLASS_INFORM:
    case MSG_CLASS_INFORM_6: DefaultPublicInformProcessing(m->state); break;
    case MSG_CLASS_DIP: EnterSettingMenu(SETTING_TAB_INSTALLER, 0); break;
    default: break;
    }
    return 0;
}

// ---- Tab 8: installer --------------------------------------------------------------

enum : uint32_t {
    ACTION_ADDRESS = 42,
    ACTION_INTERCOM_ENABLE = 45,
    ACTION_MONITOR_LIST = 271,
    ACTION_SYSTEM = 44,
    ACTION_FW_UPGRADE = 93,
    ACTION_UNLOCK_TIME = 94,
    ACTION_UNLOCK_MODE = 95,
    ACTION_AUTO_REBOOT = 343,
    ACTION_REBOOT = 46,
};
constexpr Icon_Table_Row setInstallerIconTable[] = {
    {ACTION_ADDRESS, 147},     {ACTION_INTERCOM_ENABLE, 148}, {ACTION_IPC, 228},         {ACTION_MONITOR_LIST, 245},
    {ACTION_SYSTEM, 151},      {ACTION_FW_UPGRADE, 149},      {ACTION_UNLOCK_TIME, 281}, {ACTION_UNLOCK_MODE, 282},
    {ACTION_AUTO_REBOOT, 292}, {ACTION_REBOOT, 213},
};
constexpr int kInstallerRows = static_cast<int>(std::size(setInstallerIconTable));
constexpr int kConfirmX = 640, kConfirmY0 = 85, kConfirmStep = 65;
constexpr int kRebootTextX = 273, kRebootTextY = 430;
constexpr int kMsgWaitingForReboot = 133;

int installerPage = 0;
int installerRow = 0;           // row of the page last touched
bool rebootConfirm = false;     // the first touch of "Reboot" is pending
char unlockTimeInput[3] = "";
// Eight digits and the end mark, typed by the keypad and compared by SystemPasswordConfirm.
char systemPasswordInput[9] = "";

// Top of the confirm mark for a list row: row 2 gives 85 + 65 * 2 = 215. Showing and closing the
// mark must use the same row, or the sprite stays on screen.
int confirm_y(int row) { return kConfirmY0 + kConfirmStep * row; }

// Drops a pending reboot and its mark. It finds the mark through installerRow, which installer_row
// sets before reboot_touch draws it, and does nothing when no reboot is pending.
void clear_confirm()
{
    if (!rebootConfirm) return;
    rebootConfirm = false;
    API_SpriteClose(kConfirmX, confirm_y(installerRow), SPRITE_CONFIRM);
}

void installer_values(int page)
{
    for (int r = 0; r < LIST_ROWS; r++) {
        const Icon_Table_Row* t = icon_table_row(setInstallerIconTable, kInstallerRows, page, r);
        if (t == nullptr) continue;
        char text[16];
        switch (t->action) {
        case ACTION_ADDRESS:
            // Bus addresses start at 0x80 and go up in fours, so 0x80 shows "[00]" and 0x8C shows
            // "[03]".
            snprintf(text, sizeof text, "[%02d]", (static_cast<int>(myAddr.load()) - 0x80) / 4);
            value_text(r, text);
            break;
        case ACTION_INTERCOM_ENABLE: value_enable(r, read_number(ID_166_IntercomEnable) != 0); break;
        case ACTION_UNLOCK_TIME:
            snprintf(text, sizeof text, "[%02u]", read_number(ID_65_UNLOCK_TIME));
            value_text(r, text);
            break;
        case ACTION_UNLOCK_MODE:
            snprintf(text, sizeof text, "[%s]", read_number(ID_66_UNLOCK_MODE) == 0 ? "Open" : "Close");
            value_text(r, text);
            break;
        case ACTION_AUTO_REBOOT: value_enable(r, auto_reboot_everyday_is_enable() != 0); break;
        default: break;
        }
    }
}

void draw_installer_page(int page, int)
{
    icon_table_page_display(setInstallerIconTable, kInstallerRows, page);
    installer_values(page);
    DisplaySchedule(SCROLL_BAR_X, SCROLL_BAR_Y, page, list_pages(kInstallerRows));
}

// A reboot takes two touches: the first sets rebootConfirm and shows the mark, the second carries
// it out. The second blocks the calling thread, half a second for the message to be seen and then
// up to five more while the reset is awaited.
void reboot_touch(int row)
{
    if (!rebootConfirm) {
        rebootConfirm = true;
        API_SpriteDisplay_XY(kConfirmX, confirm_y(row), SPRITE_CONFIRM);
        return;
    }
    rebootConfirm = false;
    API_SpriteClose(kConfirmX, confirm_y(row), SPRITE_CONFIRM);
    API_SpriteDisplay_XY(310, 193, SPRITE_OK);
    API_OsdUnicodeStringDisplayWithIdAndAsc(kRebootTextX, kRebootTextY, 0xF000, kMsgWaitingForReboot, kFont, nullptr,
                                            nullptr, 0);
    API_Beep(BEEP_DL1);
    plat_sleep_ms(500);
    API_SpriteClose(310, 193, SPRITE_OK);
    printf("settings: reboot asked on the installer tab\n");
    HardwareRestar();
    // A reset normally ends the program during this wait. Getting past it means the reset did not
    // happen, which is logged and signalled with a beep.
    plat_sleep_ms(5000);
    // Still here: the board did not reset.
    printf("settings: the board did not reset\n");
    API_Beep(BEEP_DI3);
}

void installer_row(int r)
{
    const Icon_Table_Row* t = icon_table_row(setInstallerIconTable, kInstallerRows, installerPage, r);
    if (t == nullptr) return;
    // Choosing another row cancels a pending reboot, so a later touch of "Reboot" asks again.
    if (t->action != ACTION_REBOOT) rebootConfirm = false;
    // Changed only now, because installer_touch has just used the old row to close the mark that
    // was drawn there.
    installerRow = r;
    switch (t->action) {
    case ACTION_ADDRESS: StartInitOneMenu(39, 0, 1); break;
    case ACTION_INTERCOM_ENABLE:
        open_enable_picker(kHeaderInstaller, 125, read_number(ID_166_IntercomEnable) != 0, IntercomEnableSet);
        break;
    case ACTION_IPC: StartInitOneMenu(54, 0, 1); break;
    case ACTION_MONITOR_LIST: StartInitOneMenu(59, 0, 1); break;
    case ACTION_SYSTEM:
        // Emptied so that digits from an earlier try do not stay in the buffer that is compared
        // with the code.
        systemPasswordInput[0] = '\0';
        EnterKeypadMenu(KBD_TYPE_NUMERIC, KEYPAD_SYSTEM_PASSWORD, systemPasswordInput, 8, 0xFFFF, "", 0);
        break;
    case ACTION_FW_UPGRADE: StartInitOneMenu(50, 0, 1); break;
    case ACTION_UNLOCK_TIME:
        // The same two-digit limit as for the ring time: a stored value over 99 is offered as 99.
        snprintf(unlockTimeInput, sizeof unlockTimeInput, "%02u", std::min(read_number(ID_65_UNLOCK_TIME), 99u));
        EnterKeypadMenu(KBD_TYPE_NUMERIC, KEYPAD_UNLOCK_TIME, unlockTimeInput, 2, 0xFFFF, unlockTimeInput, 1);
        break;
    case ACTION_UNLOCK_MODE:
        PublicSettingSetRowText(0, "Open");
        PublicSettingSetRowText(1, "Close");
        open_picker(kHeaderInstaller, 282, 2, read_number(ID_66_UNLOCK_MODE) != 0 ? 1 : 0, SaveUnlockModeSet);
        break;
    case ACTION_AUTO_REBOOT:
        open_enable_picker(kHeaderInstaller, 292, auto_reboot_everyday_is_enable() != 0, AutoRebootEnableSet);
        break;
    case ACTION_REBOOT: reboot_touch(r); break;
    default: break;
    }
}

int installer_init()
{
    rebootConfirm = false;
    tab_title(tab_item(SETTING_TAB_INSTALLER));
    draw_installer_page(installerPage, LIST_ROWS);
    return 0;
}

void installer_touch(int item)
{
    // Any touch first takes a pending confirmation's mark away.
    if (rebootConfirm) API_SpriteClose(kConfirmX, confirm_y(installerRow), SPRITE_CONFIRM);
    const int r = list_row_of_item(item);
    if (r >= 0) {
        installer_row(r);
        return;
    }
    switch (item) {
    case ICON_LIST_BACK: popDisplayLastMenu(); break;
    case ICON_LIST_NEXT:
        // The mark is already gone by now, but the flag would outlast the page turn, and one touch
        // of "Reboot" would then be enough.
        rebootConfirm = false;
        PublicPageDownProcess(&installerPage, LIST_ROWS, kInstallerRows, draw_installer_page);
        break;
    case ICON_LIST_PREV:
        rebootConfirm = false;
        PublicPageUpProcess(&installerPage, LIST_ROWS, kInstallerRows, draw_installer_page);
        break;
    default: break;
    }
}

int installer_process(Menu_Win_Msg* m)
{
    switch (m->msg_class) {
    case MSG_CLASS_TOUCH:
        if (m->state == INPUT_RELEASE) installer_touch(GetCurIcon());
        break;
    case MSG_CLASS_INFORM:
    case MSG_CLASS_INFORM_6: DefaultPublicInformProcessing(m->state); break;
    case MSG_CLASS_DIP:
        // The other tabs answer the DIP switch by changing to this one. EnterSettingMenu does
        // nothing for the tab already on show, so here the list is taken back to its first page
        // and redrawn directly, after the mark is closed.
        clear_confirm();
        installerPage = 0;
        draw_installer_page(0, LIST_ROWS);
        break;
    default: break;
    }
    return 0;
}

// Runs on a change of tab and when the page is left, so neither the confirm mark nor a pending
// reboot carries over to what is shown next.
int installer_exit()
{
    clear_confirm();
    return 0;
}

// ---- Tab 9: wireless ----------------------------------------------------------------

enum : uint32_t {
    ACTION_WIFI_SWITCH = 29,
    ACTION_WLAN_SETTING = 30,
    ACTION_DEVICE_REGIST = 32,
    ACTION_SIP_CONFIG = 71,
    ACTION_SIP_TOOLS = 324,
};
constexpr Icon_Table_Row wirelessIconTable[] = {
    {ACTION_WIFI_SWITCH, 152}, {ACTION_WLAN_SETTING, 153}, {ACTION_DEVICE_REGIST, 155},
    {ACTION_SIP_CONFIG, 156},  {ACTION_SIP_TOOLS, 255},
};
// Five rows are exactly one list page. The tab therefore has no page variable, always asks for
// page 0 and ignores the next and previous keys; a sixth row would need all three.
constexpr int kWirelessRows = static_cast<int>(std::size(wirelessIconTable));
constexpr int kMsgWifiOn = 9, kMsgWifiOff = 10;
constexpr int kMsgConnecting = 6, kMsgDisconnected = 8;
constexpr int kStateX = 273, kStateY = 430, kStateW = 527, kStateH = 40;
constexpr int kSignalY = 419, kSignalFirst = 107, kSignalLast = 110;
constexpr int kStateSsidX = 337, kStateSsidPad = 40;
// The name of the network being joined gets 200 pixels from x 273, and the "connecting" message
// starts where they end: 273 + 200 = 473.
constexpr int kJoiningW = 200, kConnectingX = 473;
constexpr int kSwitchWaitMs = 2000;

WiFi_Run_State wifiTabState;  // the screen task's copy
int wifiStateDrawn = -1;      // the connection state the line shows

// Refreshes the shared copy and returns a reference to it, so a reference kept from one call shows
// the newer state after the next call.
const WiFi_Run_State& wifi_state()
{
    GetWiFiState(&wifiTabState);
    return wifiTabState;
}

void wifi_switch_value(bool on)
{
    // Row 0 is the place of the Wi-Fi switch in wirelessIconTable, as row 2 in wireless_values is
    // that of the registered units. If the table's order changes, these numbers must follow.
    OSD_StringClearExt(kValueX, list_row_y(0), kValueW, LIST_ROW_CLEAR_H);
    OSD_StringDisplayWithID_Str(kValueX, list_row_y(0), kValueColour, 0, on ? kMsgWifiOn : kMsgWifiOff, kFont,
                                nullptr, 0, nullptr, 0, kValueW);
}

void wireless_values()
{
    wifi_switch_value(wifi_state().on != 0);
    char text[16];
    // Held to 0..99 so the count fits the two digits between the brackets.
    snprintf(text, sizeof text, "[%02d]", std::clamp(Api_Get_RegKwSlaveNum(), 0, 99));
    value_text(2, text);
}

int wireless_init()
{
    tab_title(tab_item(SETTING_TAB_WIRELESS));
    icon_table_page_display(wirelessIconTable, kWirelessRows, 0);
    // One list page: no scroll bar (another tab's stays otherwise).
    API_SpriteClose(SCROLL_BAR_X, SCROLL_BAR_Y, SCROLL_BAR_SPRITE);
    // No state has been drawn yet as far as the state line knows, so the next DisplayWifiState
    // clears it whatever it showed before.
    wifiStateDrawn = -1;
    DisplayWifiState(&wifi_state());
    wireless_values();
    return 0;
}

// Asks for the opposite of the present state. On success the busy mark is left up and the row's
// value unchanged: wireless_inform sees to both when the on or off inform arrives. A refused
// command brings no such inform, so that path takes the mark down itself.
void wifi_switch()
{
    BusySpriteDisplay(1);
    const bool on = wifi_state().on != 0;
    if (API_WifiConnect(on ? WIFI_CMD_CLOSE : WIFI_CMD_OPEN, nullptr, nullptr) != 0) {
        BusySpriteDisplay(0);
        page_refuse_beep();
        return;
    }
    printf("settings: Wi-Fi switched %s\n", on ? "off" : "on");
    plat_sleep_ms(kSwitchWaitMs);
}

void wireless_touch(int item)
{
    const int r = list_row_of_item(item);
    if (r < 0) {
        if (item == ICON_LIST_BACK) popDisplayLastMenu();
        return;
    }
    const Icon_Table_Row* t = icon_table_row(wirelessIconTable, kWirelessRows, 0, r);
    if (t == nullptr) return;
    switch (t->action) {
    case ACTION_WIFI_SWITCH: wifi_switch(); break;
    case ACTION_WLAN_SETTING:
        // With Wi-Fi off the row does nothing; the page is not opened and there is no beep.
        if (wifi_state().on != 0) StartInitOneMenu(15, 0, 1);
        break;
    case ACTION_DEVICE_REGIST: StartInitOneMenu(33, 0, 1); break;
    case ACTION_SIP_CONFIG: StartInitOneMenu(38, 0, 1); break;
    case ACTION_SIP_TOOLS: StartInitOneMenu(61, 0, 1); break;
    default: break;
    }
}

// Handles the run of codes from INFORM_WIFI_ON to INFORM_WIFI_CONNECTED itself and passes the rest
// on, so the order of those codes matters. On and off also redraw the switch's value and end the
// busy mark that wifi_switch put up; each code in the run redraws the state line.
void wireless_inform(int code)
{
    if (code < INFORM_WIFI_ON || code > INFORM_WIFI_CONNECTED) {
        DefaultPublicInformProcessing(code);
        return;
    }
    const WiFi_Run_State& w = wifi_state();
    if (code == INFORM_WIFI_ON || code == INFORM_WIFI_OFF) {
        wifi_switch_value(w.on != 0);
        BusySpriteDisplay(0);
    }
    DisplayWifiState(&w);
}

int wireless_process(Menu_Win_Msg* m)
{
    switch (m->msg_class) {
    case MSG_CLASS_TOUCH:
        if (m->state == INPUT_RELEASE) wireless_touch(GetCurIcon());
        break;
    case MSG_CLASS_INFORM:
    case MSG_CLASS_INFORM_6: wireless_inform(m->state); break;
    case MSG_CLASS_DIP: EnterSettingMenu(SETTING_TAB_INSTALLER, 0); break;
    default: break;
    }
    return 0;
}

// ---- Tab 10: device information ---------------------------------------------------------

constexpr int Device_About_Disp_LineY[LIST_ROWS] = {100, 165, 230, 295, 360};
constexpr int kAboutLabelX = 273, kAboutLabelW = 157, kAboutValueX = 430, kAboutValueW = 340;
constexpr uint16_t kAboutLabelColour = 0xF000, kAboutValueColour = 0x5ACB;
// Three figures tied to Device_About_GetDisp_Fun: 11 lines at five to a page need 3 pages, and the
// software update line is the last, index 10, the first row of the third page. A line added or
// moved changes them.
constexpr int kAboutLines = 11, kAboutPages = 3, kAboutSwUpdateLine = 10;
constexpr int kMarkX = 530;

int aboutPage = 0;

void about_label(int y, int message_id)
{
    OSD_StringDisplayWithID_Str(kAboutLabelX, y, kAboutLabelColour, 0, message_id, kFont, nullptr, 0, nullptr, 0,
                                kAboutLabelW);
}
void about_label_text(int y, const char* text) { text_at(kAboutLabelX, y, kAboutLabelColour, text, kAboutLabelW); }
void about_value(int y, const char* text) { text_at(kAboutValueX, y, kAboutValueColour, text, kAboutValueW); }

// The identity's dotted texts are zero-padded ("198.018.000.001"): shown as
// a person writes an address.
void plain_address(const char* padded, char* out, size_t size)
{
    // "%u" reads decimal and skips leading zeros, so "018" gives 18 and "000" gives 0. A text
    // without four numbers is shown as it stands.
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (sscanf(padded, "%u.%u.%u.%u", &a, &b, &c, &d) == 4) snprintf(out, size, "%u.%u.%u.%u", a, b, c, d);
    else snprintf(out, size, "%s", padded);
}

// Fetches the identity anew on each call and returns it by value. The result lasts until the end
// of the calling statement, so its texts may be passed on there, as the lines below do, but a
// pointer to one must not be kept.
Sys_Ver_Info identity()
{
    Sys_Ver_Info v{};
    GetSysVerInfo(&v);
    return v;
}

void Device_About_Disp_DeviceType(int y)
{
    about_label(y, 57);
    about_value(y, identity().type);
}

void Device_About_Disp_SwVer(int y)
{
    about_label(y, 58);
    about_value(y, identity().sw_ver);
}

void Device_About_Disp_Sn(int y)
{
    about_label(y, 60);
    about_value(y, identity().sn);
}

[[maybe_unused]] void Device_About_Disp_NodeId(int y)
{
    about_label(y, 59);
    char text[8];
    snprintf(text, sizeof text, "%u", identity().node_id);
    about_value(y, text);
}

// Shows the unit number with two further digits after the dot: address 0x8C with an extension of 1
// and a display number of 0 gives "03.10". The % 10 keeps each of the two to one digit. Address 60
// gets a message instead, since the sum would be negative for it.
void Device_About_Disp_LocalAddress(int y)
{
    about_label(y, 66);
    const int own = myAddr.load();
    if (own == 60) {
        OSD_StringDisplayWithID_Str(kAboutValueX, y, kAboutValueColour, 0, 67, kFont, nullptr, 0, nullptr, 0,
                                    kAboutValueW);
    } else {
        char text[16];
        snprintf(text, sizeof text, "%02d.%u%u", (own - 0x80) / 4, read_number(ID_59_LOCAL_EXTEND) % 10,
                 read_number(ID_50_SLAVE_IM_DISPLAY) % 10);
        about_value(y, text);
    }
    // Another device answering at this unit's own address: a clash.
    if (AI_AppointFastLinkWithEventAck(static_cast<uint16_t>(own)) == 1) {
        printf("settings: another device answers at bus address 0x%02x\n", own);
        text_at(kMarkX, y, kValueColour, "!", 0);
    }
    Dip_Report_Stm8();
}

void about_address_line(int y, int label, const char* padded)
{
    about_label(y, label);
    char text[20];
    plain_address(padded, text, sizeof text);
    about_value(y, text);
}

// The address goes in front of a message that depends on the network status, 68 when it is 1 and
// 69 otherwise; the two blanks keep them apart.
void Device_About_Disp_Ip(int y)
{
    about_label(y, 61);
    char ip[20];
    plain_address(identity().ip, ip, sizeof ip);
    char text[24];
    snprintf(text, sizeof text, "%s  ", ip);
    OSD_StringDisplayWithID_Str(kAboutValueX, y, kAboutValueColour, 0, GetNetworkStatus() == 1 ? 68 : 69, kFont,
                                text, static_cast<int>(strlen(text)), nullptr, 0, kAboutValueW);
}

void Device_About_Disp_Mac(int y)
{
    about_label(y, 62);
    about_value(y, identity().mac);
}

void Device_About_Disp_Mask(int y) { about_address_line(y, 63, identity().mask); }
void Device_About_Disp_Route(int y) { about_address_line(y, 64, identity().gateway); }

void Device_About_Disp_MSCode(int y)
{
    about_label_text(y, "M/S Code:");
    const uint32_t ms = read_number(ID_164_MASTER_SLAVE_SET);
    // Zero and 4 are tested before the range, so "WQ-Slave" stands for 1 to 3. Above 4 no value is
    // drawn, and the row stays as about_page cleared it.
    const char* text = ms == 0 ? "Master" : ms == 4 ? "KW-Slave" : ms <= 3 ? "WQ-Slave" : nullptr;
    if (text != nullptr) about_value(y, text);
}

// A master asks its registered units one after another and counts those that answer; a KW-Slave
// asks its master. Each request is made while the page is being drawn, so many silent units can
// make it slow. With the network down nobody is asked: a master shows "0 KW-Slave", a slave
// "Master offline".
void Device_About_Disp_online(int y)
{
    about_label_text(y, "Online:");
    const uint32_t ms = read_number(ID_164_MASTER_SLAVE_SET);
    const bool up = GetNetworkStatus() == 1;
    char text[32];
    if (ms == 0) {
        int online = 0;
        for (int i = 0; up && i < Api_Get_RegKwSlaveNum(); i++) {
            Dev_Reg_Record r{};
            if (Api_Get_OneRegKwSlaveItem(i, &r) == 0 && DeviceManageSingleLinkingReq(Dev_Reg_Ip(r), 0) == 0) online++;
        }
        snprintf(text, sizeof text, "%d KW-Slave", online);
    } else if (ms == 4) {
        Dev_Reg_Record master{};
        const bool answers =
            up && Api_KwSlave_Get_MasterInfo(&master) == 0 && DeviceManageSingleLinkingReq(Dev_Reg_Ip(master), 0) == 0;
        snprintf(text, sizeof text, "%s", answers ? "Master online" : "Master offline");
    } else {
        snprintf(text, sizeof text, "----");
    }
    about_value(y, text);
}

void Device_About_Disp_SwUpdate(int y) { about_label(y, 322); }

using About_Line = void (*)(int y);
// The index is the line's place on screen, page * 5 + row. about_page calls each entry without a
// check, so there must be exactly kAboutLines of them: a missing one would be a null pointer.
constexpr About_Line Device_About_GetDisp_Fun[kAboutLines] = {
    Device_About_Disp_DeviceType, Device_About_Disp_SwVer, Device_About_Disp_Sn,    Device_About_Disp_LocalAddress,
    Device_About_Disp_Ip,         Device_About_Disp_Mac,   Device_About_Disp_Mask,  Device_About_Disp_Route,
    Device_About_Disp_MSCode,     Device_About_Disp_online, Device_About_Disp_SwUpdate,
};

void about_page(int page)
{
    for (int r = 0; r < LIST_ROWS; r++) {
        const int y = Device_About_Disp_LineY[r];
        // Cleared before the check for a line, so rows past the end are blanked too: the third
        // page has one line, and the other four would otherwise keep the second page's texts.
        OSD_StringClearExt(kAboutLabelX, y, LIST_ROW_CLEAR_W, LIST_ROW_CLEAR_H);
        const int line = page * LIST_ROWS + r;
        if (line < kAboutLines) Device_About_GetDisp_Fun[line](y);
    }
    DisplaySchedule(SCROLL_BAR_X, SCROLL_BAR_Y, page, kAboutPages);
}

// Drawing a page may ask the bus and the network, so the busy mark shows and screen updates are
// held until all lines are done. Both are undone even when there is no page to turn to.
void Device_About_PageTurn(int direction)
{
    BusySpriteDisplay(1);
    API_DisableOsdUpdate();
    // The next page exists when its first line does: from page 1, 5 + 5 = 10 is still a line, from
    // page 2, 10 + 5 = 15 is not. The page number is changed before the call, so about_page draws
    // the new page.
    if (direction > 0 && aboutPage * LIST_ROWS + LIST_ROWS <= kAboutLines - 1) about_page(++aboutPage);
    else if (direction <= 0 && aboutPage > 0) about_page(--aboutPage);
    API_EnableOsdUpdate();
    BusySpriteDisplay(0);
}

int about_init()
{
    tab_title(tab_item(SETTING_TAB_ABOUT));
    about_page(aboutPage);
    return 0;
}

int about_process(Menu_Win_Msg* m)
{
    switch (m->msg_class) {
    case MSG_CLASS_TOUCH: {
        if (m->state != INPUT_RELEASE) break;
        const int item = GetCurIcon();
        const int r = list_row_of_item(item);
        if (r >= 0) {
            // Of the eleven lines, the software update is the one that opens a page.
            if (aboutPage * LIST_ROWS + r == kAboutSwUpdateLine) StartInitOneMenu(69, 0, 1);
            break;
        }
        if (item == ICON_LIST_BACK) popDisplayLastMenu();
        else if (item == ICON_LIST_NEXT) Device_About_PageTurn(1);
        else if (item == ICON_LIST_PREV) Device_About_PageTurn(0);
        break;
    }
    case MSG_CLASS_INFORM:
    case MSG_CLASS_INFORM_6: DefaultPublicInformProcessing(m->state); break;
    case MSG_CLASS_DIP: EnterSettingMenu(SETTING_TAB_INSTALLER, 0); break;
    default: break;
    }
    return 0;
}

// ---- The tabs ------------------------------------------------------------------------

struct Tab_Handlers {
    // Draws the whole tab: its title, the rows of its current list page and their values.
    int (*init)();
    int (*process)(Menu_Win_Msg* m);
    // Takes away what the tab must not leave behind; tab_exit then switches its icon off.
    int (*exit)();
};
int no_exit() { return 0; }
// In the order of the tab numbers, since tab_of uses the tab's distance from the first as the
// index.
constexpr Tab_Handlers kTabs[] = {
    {tune_init, tune_process, no_exit},
    {general_init, general_process, no_exit},
    {installer_init, installer_process, installer_exit},
    {wireless_init, wireless_process, no_exit},
    {about_init, about_process, no_exit},
};

bool is_tab(int tab) { return tab >= SETTING_TAB_CALL_TUNE && tab <= SETTING_TAB_ABOUT; }
// A number outside the tabs gives the call tunes tab, so the index stays within the table.
const Tab_Handlers& tab_of(int tab)
{
    return kTabs[(is_tab(tab) ? tab : SETTING_TAB_CALL_TUNE) - SETTING_TAB_CALL_TUNE];
}

void tab_exit(int tab)
{
    tab_of(tab).exit();
    API_MenuIconDisplaySelectOff(tab_item(tab));
}

bool settings_on_screen() { return GetMenuOnState() != 0 && GetCurMenuCnt() == 11; }

// A tab entered anew starts at its first list page (a return from a page it
// opened keeps the page it was on).
void tab_first_page(int tab)
{
    switch (tab) {
    case SETTING_TAB_CALL_TUNE: callTunePage = 0; break;
    case SETTING_TAB_GENERAL: generalPage = 0; break;
    case SETTING_TAB_INSTALLER: installerPage = 0; break;
    case SETTING_TAB_ABOUT: aboutPage = 0; break;
    // The wireless tab has a single list page and so nothing to reset.
    default: break;
    }
}

// The unlock settings to the door stations: command 66 to address 56, time
// and mode as digits.
void send_unlock_settings()
{
    // One byte for each value, the number plus 0x30: a time of 5 goes as 0x35 and 12 as 0x3C, so a
    // time of two digits still takes one byte. Both values are read from the store, so a new one
    // must be written before this is called.
    const uint8_t data[2] = {static_cast<uint8_t>(read_number(ID_65_UNLOCK_TIME) + 0x30),
                             static_cast<uint8_t>(read_number(ID_66_UNLOCK_MODE) + 0x30)};
    AI_PushOneCmdIntoQueue(AI_KIND_BROADCAST, 56, 66, 0, 2, data);
}

}  // namespace

// ---- Entry points ------------------------------------------------------------------------

int EnterSettingMenu(int tab, int push)
{
    // Two ways in. If page 11 is not on screen, or the tab number is not valid, the page is opened
    // as a whole and its Init draws the tab. Otherwise only the tab is changed in place, no page
    // is opened and push plays no part.
    if (!settings_on_screen() || !is_tab(tab)) {
        if (is_tab(tab)) settingSubMenu = tab;
        tab_first_page(settingSubMenu);
        return StartInitOneMenu(11, settingSubMenu, push);
    }
    // The tab already on show is left alone, and so keeps its list page.
    if (tab == settingSubMenu) return 0;
    // The old tab goes first: its exit closes sprites and switches its icon off, which would
    // otherwise happen on top of what the new tab has drawn.
    tab_exit(settingSubMenu);
    settingSubMenu = tab;
    tab_first_page(tab);
    // The page stays: the tab draws its own texts over the shared items. The
    // page record names the tab, so a page opened from it comes back to it.
    OneMenuData.sub_menu = static_cast<uint16_t>(tab);
    printf("menu: page 11 tab %d shown\n", tab);
    return tab_of(tab).init();
}

int MENU_011_Settings_Init(int)
{
    // The page's sub-menu number names the tab, both on a fresh opening and on the way back from a
    // page the tab opened. A number that is no tab leaves the last one on show.
    if (is_tab(GetCurSubMenuCnt())) settingSubMenu = GetCurSubMenuCnt();
    return tab_of(settingSubMenu).init();
}

// Sorts messages between frame and tab: keys go to the common handling, the release of a touch on
// one of the five tab icons changes the tab, and everything else goes to the tab on show. Presses
// reach the tabs too, but they act on releases alone.
int MENU_011_Settings_Process(Menu_Win_Msg* m)
{
    if (m->msg_class == MSG_CLASS_KEY) return page_common_process(m);
    if (m->msg_class == MSG_CLASS_TOUCH && m->state == INPUT_RELEASE) {
        const int item = GetCurIcon();
        if (item >= SETTING_TAB_ITEM_FIRST && item <= SETTING_TAB_ITEM_FIRST + 4) {
            EnterSettingMenu(SETTING_TAB_CALL_TUNE + item - SETTING_TAB_ITEM_FIRST, 0);
            return 0;
        }
    }
    return tab_of(settingSubMenu).process(m);
}

int MENU_011_Settings_Exit()
{
    tab_exit(settingSubMenu);
    return 0;
}

int DisplayWifiStateQuality(int level)
{
    API_SpriteClose(kStateX, kSignalY, kSignalLast);
    // Four sprites for the signal: 1 to 30 gives the first, 31 to 50 gives 108, 51 to 80 gives
    // 109, and above 80 the last. At 0 or less none is drawn, and the old one has already been
    // closed.
    const int sprite = level > 80 ? kSignalLast : level > 50 ? 109 : level > 30 ? 108 : level > 0 ? kSignalFirst : 0;
    if (sprite != 0) API_SpriteDisplay_XY(kStateX, kSignalY, sprite);
    return 0;
}

void DisplayWifiState(const WiFi_Run_State* w)
{
    if (w == nullptr) return;
    // The line is cleared only when the connection state differs from the one last drawn. Within
    // one state new text goes straight over the old, so the text itself has to cover what was
    // there.
    if (w->state != wifiStateDrawn) {
        OSD_StringClearExt(kStateX, kStateY, kStateW, kStateH);
        wifiStateDrawn = w->state;
    }
    if (w->on == 0) {
        API_SpriteClose(kStateX, kSignalY, kSignalLast);
        return;
    }
    if (w->state == WIFI_CONNECTED) {
        DisplayWifiStateQuality(w->current.level);
        // Blank-padded: a shorter name covers a longer one drawn before it.
        char text[sizeof w->current.ssid + kStateSsidPad];
        // The precision stops the copy at the size of the name's field, even if the name fills it
        // without an end mark, and the width pads shorter names to 40 characters.
        const int n = snprintf(text, sizeof text, "%-*.*s", kStateSsidPad, static_cast<int>(sizeof w->current.ssid - 1),
                               w->current.ssid);
        OSD_StringDisplayExt(kStateSsidX, kStateY, kValueColour, 0, text, std::min(n, static_cast<int>(sizeof text) - 1),
                             kFont, TEXT_UTF8, 0);
    } else if (w->state == WIFI_CONNECTING) {
        API_SpriteClose(kStateX, kSignalY, kSignalLast);
        // Counted with a limit because the name may fill its field without an end mark.
        const int n = static_cast<int>(strnlen(w->joining_ssid, sizeof w->joining_ssid));
        OSD_StringDisplayExt(kStateX, kStateY, kValueColour, 0, w->joining_ssid, n, kFont, TEXT_UTF8, kJoiningW);
        OSD_StringDisplayWithID_Str(kConnectingX, kStateY, kValueColour, 0, kMsgConnecting, kFont, nullptr, 0, nullptr,
                                    0, 0);
    } else {
        API_SpriteClose(kStateX, kSignalY, kSignalLast);
        OSD_StringDisplayWithID_Str(kStateX, kStateY, kValueColour, 0, kMsgDisconnected, kFont, nullptr, 0, nullptr, 0,
                                    0);
    }
}

// Draws the labels of a list page into the row area, saves that area in the cache and wipes it
// again. The values are left out since they would be out of date when shown. The cache key is the
// same for either page, and DisplayTuneSettingPageIcon uses the entry for page 0, so that is the
// page to store.
int DisplayTuneSettingPageIcon_CachePush(int page)
{
    if (page < 0 || page >= kTunePages) return -1;
    OSD_StringClearExt(kRowsX, kRowsY, kRowsW, kRowsH);
    tune_row_texts(page);
    const int r = API_menu_display_cache_push_string(kTuneCachePage, kTuneCacheId, kRowsX, kRowsY, kRowsW, kRowsH);
    OSD_StringClearExt(kRowsX, kRowsY, kRowsW, kRowsH);
    return r;
}

// ---- Handlers of the pickers and keypads ------------------------------------------------------

void RingVolumeSet(int option)
{
    // Options 0 to 4 become the stored volumes 6 to 10, the reverse of ring_volume_picker: the row
    // "3" is option 2 and is stored as 8.
    const int value = option + 6;
    write_number(ID_23_DAY_CALL_VOLUME, static_cast<uint32_t>(value));
    BusySpriteDisplay(0);
    API_RingStop();
    API_RingVolSelect(static_cast<uint8_t>(value));
}

// The option is a position in the tune list, while the tune's id is what is stored and selected.
// Both the position and the row remembered by tune_picker are checked, since each is used as an
// index.
void RingSelectSet(int option)
{
    if (option < 0 || option >= ringNum || callTuneRow < 0 || callTuneRow >= kTuneRows) return;
    const uint8_t id = pRingList[option].id;
    write_number(callTuneSet[callTuneRow].parameter, id);
    BusySpriteDisplay(0);
    API_RingStop();
    API_RingTuneSelect(id);
}

int SaveRingTimeSet()
{
    // An empty text or one without digits gives 0 and is refused like any time outside 3..90: a
    // beep, -1, and the stored time stays.
    const int value = atoi(ringTimeInput);
    if (value < 3 || value > 90) {
        page_refuse_beep();
        return -1;
    }
    write_number(ID_154_CALL_TUNE_TIME_LIMIT, static_cast<uint32_t>(value));
    return 0;
}

void UpdateLanguageSet(int option)
{
    // The order matters: the texts are loaded for the language just chosen, and the menu caches,
    // which hold drawn texts, are then rendered anew from them. Otherwise cached rows would still
    // show the old language.
    set_cur_language_id_by_index(option);
    load_menu_unicode_resource();
    all_display_menu_cache_push_initial();
}

void UpdateMonitorTimeSet(int option)
{
    // The ten rows of monitor_time_picker; option 4 is stored as 4 * 30 + 30 = 150 seconds.
    if (option < 0 || option > 9) return;
    write_number(ID_52_MONITOR_TIME_LIMIT, static_cast<uint32_t>(option * 30 + 30));
}

void SaveDivertWithMon(int option) { write_number(ID_189_DIVERT_WITH_LOCAL, option != 0 ? 1 : 0); }
void SaveDivertWithPttJpg(int option) { write_number(ID_193_DIVERT_WITH_PTT_AND_JPG, option != 0 ? 1 : 0); }
void IntercomEnableSet(int option) { write_number(ID_166_IntercomEnable, option != 0 ? 1 : 0); }

void SaveUnlockModeSet(int option)
{
    if (option != 0 && option != 1) return;
    // Stored before sending, because send_unlock_settings takes both the mode and the time from
    // the store.
    write_number(ID_66_UNLOCK_MODE, static_cast<uint32_t>(option));
    send_unlock_settings();
}

int SaveUnlockTimeSet()
{
    const int value = atoi(unlockTimeInput);
    // Refuses 0, which is also what an empty text gives. A refused time is neither stored nor
    // sent.
    if (value < 1 || value > 99) {
        page_refuse_beep();
        return -1;
    }
    write_number(ID_65_UNLOCK_TIME, static_cast<uint32_t>(value));
    send_unlock_settings();
    return 0;
}

void AutoRebootEnableSet(int option) { auto_reboot_everyday_enable(option); }

// Opens page 52 when the typed code matches the stored one; otherwise it beeps and returns -1, and
// no page is opened.
int SystemPasswordConfirm()
{
    if (!installer_code_matches(systemPasswordInput)) {
        page_refuse_beep();
        return -1;
    }
    systemSettingPageSelect = 0;
    // The page takes the keypad's place: back from it comes to this tab.
    StartInitOneMenu(52, 0, 0);
    return 0;
}

bool installer_code_matches(const char* typed)
{
    // The typed text must be exactly eight digits, which also keeps the loops below within it.
    if (typed == nullptr || strlen(typed) != 8) return false;
    for (int i = 0; i < 8; i++)
        if (typed[i] < '0' || typed[i] > '9') return false;
    char code[16];
    // The code is stored as a number, so its leading zeros are put back here: a stored 42 has to
    // be typed as "00000042".
    snprintf(code, sizeof code, "%08u", read_number(ID_16_AccessPassword));
    // Every character compared, matching or not.
    unsigned diff = 0;
    for (int i = 0; i < 8; i++) diff |= static_cast<unsigned>(typed[i] ^ code[i]);
    // A stored number above 99999999 prints as nine or ten digits. The check of the ninth
    // character refuses it, so its first eight digits alone do not count as a match.
    return diff == 0 && code[8] == '\0';
}
