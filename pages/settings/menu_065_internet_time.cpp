// Internet time page (page 65, from the date and time page): the time
// server (the built-in one or one typed on the keypad, parameter 186), the
// time zone (parameter 173) and the automatic time update (parameter 174)
// through the option picker, and "Time update": the time asked of the server
// through the network-service daemon now.
#include "pages/settings/internet_time.h"

#include "pages/keypad.h"
#include "pages/menu_pages.h"
#include "pages/page_conventions.h"
#include "pages/settings/public_setting.h"
#include "base/hw/beep.h"
#include "base/store/io_param.h"
#include "base/store/io_server.h"
#include "net/time/sntp_client.h"
#include "net/wifi/wifi.h"
#include "ui/language.h"
#include "ui/text_codec.h"
#include "ui/video_menu.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

// Shows the clock settings as list rows and changes them through the shared option picker. Init
// loads the time zone and the update flag, while the server text is read again at each draw. A
// released touch on a row is looked up in the icon table by page and row; it either fills the
// picker's rows and opens it with a callback, or asks the server for the time at once. The
// callbacks store the choice through the parameter server, and the three globals hold the values
// that the drawing, the picker and the time query share.
char timeServer[TIME_SERVER_TEXT_MAX + 1] = "";
// The built-in server is the unit's setting: a documentation address here,
// which an installer's image replaces by the time server it trusts.
const char TimeServer[2][TIME_SERVER_ENTRY_MAX + 1] = {"Input server", "203.0.113.123"};
// An index and not an offset: 20 minus kUtcZone (12) is +8, so "UTC+08:00" holds until parameter
// 173 has been read.
int timeZone = 20;
// Kept at 0 or 1, because it also serves as the option number of the picker, where 0 is disable
// and 1 is enable.
int timeAutoUpdate = 0;

namespace {

// These ids tie a table row to its case in both draw_rows and touch_row, so a new row needs an id
// here and a case in each switch.
enum : uint32_t {
    ACTION_TIME_SERVER = 337,
    ACTION_TIME_ZONE = 308,
    ACTION_TIME_AUTO_UPDATE = 309,
    ACTION_TIME_UPDATE = 338,
};

constexpr Icon_Table_Row internetTimeIconTable[] = {
    {ACTION_TIME_SERVER, 285},       // "Time server"
    {ACTION_TIME_ZONE, 197},         // "Time zone:"
    {ACTION_TIME_AUTO_UPDATE, 198},  // "Time auto update:"
    {ACTION_TIME_UPDATE, 286},       // "Time update"
};
constexpr int kRows = static_cast<int>(sizeof internetTimeIconTable / sizeof internetTimeIconTable[0]);

constexpr int kTitle = 36;          // "Date time set"
constexpr int kPickerHeader = 163;  // "General"
constexpr int kServerTitle = 285, kZoneTitle = 197, kAutoUpdateTitle = 286;
constexpr int kGeneralTabItem = 25;
constexpr int kRowTextWidth = 250;
constexpr int kValueX = 523, kValueWidth = 247;
constexpr uint16_t kValueColour = 0xF000;
// Index 0 is twelve hours behind UTC, 12 is UTC and 24 is twelve hours ahead. The count has to
// stay within the picker's 30 rows, as each zone takes one.
constexpr int kZones = 25, kUtcZone = 12;
constexpr int kEnableText = 123, kDisableText = 124;
constexpr int kServerParamChars = 32;  // parameter 186's width

int internetTimePageSelect = 0;
int internetTimeIconSelect = 0;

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

// A failed read leaves timeServer as it was. The stored text is cut to the size of timeServer if
// it is longer.
void read_server()
{
    char stored[IO_VALUE_MAX + 1] = {};
    if (API_Event_IoServer_InnerRead_All(ID_186_TIME_SERVER, stored) != 0) return;
    snprintf(timeServer, sizeof timeServer, "%s", stored);
}

void read_settings()
{
    uint32_t v = 0;
    // The clamp keeps a stored number outside the table from becoming a zone: 30 turns into 24. A
    // failed read keeps the present zone.
    if (io_server_read_number(ID_173_TIME_ZONE, &v) == 0) timeZone = std::clamp(static_cast<int>(v), 0, kZones - 1);
    v = 0;
    if (io_server_read_number(ID_174_TIME_AUTO_UPDATE, &v) == 0) timeAutoUpdate = v != 0 ? 1 : 0;
}

void draw_rows(int page)
{
    // Read at each draw, so the row shows the stored server and not a text that was only typed
    // into the shared buffer.
    read_server();
    for (int r = 0; r < LIST_ROWS; r++) {
        const Icon_Table_Row* t = icon_table_row(internetTimeIconTable, kRows, page, r);
        // No entry means the row lies past the end of the table on this page; it is cleared so
        // that nothing of the page before stays on it.
        if (t == nullptr) {
            list_row_clear(r);
            continue;
        }
        list_row_display(r, static_cast<int>(t->message_id), kRowTextWidth);
        // The longest zone text, such as "UTC+08:00", takes 9 characters and the NUL.
        char text[16];
        switch (t->action) {
        case ACTION_TIME_SERVER: value_text(r, timeServer); break;
        case ACTION_TIME_ZONE:
            time_zone_text(timeZone, text, sizeof text);
            value_text(r, text);
            break;
        case ACTION_TIME_AUTO_UPDATE: value_message(r, timeAutoUpdate != 0 ? kEnableText : kDisableText); break;
        default: break;
        }
    }
    DisplaySchedule(SCROLL_BAR_X, SCROLL_BAR_Y, page, list_pages(kRows));
}

// Fits draw_rows to the two-argument callback the page-down and page-up helpers take.
void draw_page(int page, int) { draw_rows(page); }

// A picker row from a message's text in the current language.
void picker_row(int option, int message_id)
{
    // Does the work of PublicSettingSetRowText for a text that is already in UTF-16 units, so no
    // conversion from UTF-8 is needed.
    uint16_t units[PUBLIC_SETTING_TEXT_BYTES / 2];
    int n = get_mesg_text_with_id(static_cast<uint32_t>(message_id), units, PUBLIC_SETTING_TEXT_BYTES / 2);
    // Turns a negative count into an empty row and keeps the copy inside both arrays.
    n = std::clamp(n, 0, PUBLIC_SETTING_TEXT_BYTES / 2);
    Public_Setting_Row& row = publicSettingDisplay[option];
    for (int i = 0; i < n; i++) {
        row.text[2 * i] = static_cast<uint8_t>(units[i] & 0xFF);
        row.text[2 * i + 1] = static_cast<uint8_t>(units[i] >> 8);
    }
    row.length = static_cast<uint8_t>(2 * n);
}

void open_picker(int title, int count, int current, Public_Setting_Apply apply)
{
    // The picker's Init reads what is set here, so this has to come before the page is opened. The
    // caller must have filled the row texts by then too.
    EnterPublicSettingMenu(kPickerHeader, title, count, current, apply);
    StartInitOneMenu(12, 0, 1);
}

// Drops the result of TimeServerSet, as the picker's callback returns nothing.
void server_picked(int entry) { TimeServerSet(entry); }

// The server text without the blanks around it (the factory value is one blank).
void trimmed_server(char* out, int size)
{
    // The leading blanks are passed over by moving the pointer, so timeServer itself keeps them.
    const char* s = timeServer;
    while (*s == ' ') s++;
    snprintf(out, static_cast<size_t>(size), "%s", s);
    // Shortens the copy from its end; a text of blanks alone is already empty here, and the loop
    // does not run.
    for (int n = static_cast<int>(strlen(out)); n > 0 && out[n - 1] == ' '; n--) out[n - 1] = '\0';
}

// "Time update": the server's time through the daemon, beep 6 when it set the
// clock, beep 2 when Wi-Fi does not reach the internet, the server text is no
// IPv4 address (a host name would be asked as 255.255.255.255) or the query failed.
void time_update()
{
    // The sprite is taken off at the end of the function. The refusals below set no result and
    // fall through instead of returning, so each path gets there.
    BusySpriteDisplay(1);
    // Stays at -1 when no query is made, which selects the failure beep below.
    int result = -1;
    char server[TIME_SERVER_TEXT_MAX + 1];
    trimmed_server(server, sizeof server);
    in_addr address{};
    if (GetWifiConnected() == 0) {
        printf("internet time: Wi-Fi does not reach the internet: no time update\n");
    } else if (inet_pton(AF_INET, server, &address) != 1) {
        printf("internet time: the time server \"%s\" is no IPv4 address: no time update\n", server);
    } else {
        // The address goes in network byte order, as inet_pton leaves it. The zone index becomes
        // signed hours: 20 gives 8, and 4 gives -8.
        result = sync_time_from_sntp_server(address.s_addr, timeZone - kUtcZone);
        printf("internet time: time update from %s zone %d: %d\n", server, timeZone - kUtcZone, result);
    }
    API_Beep(result == 0 ? BEEP_DL1 : BEEP_DI3);
    BusySpriteDisplay(0);
}

void touch_row(int row)
{
    // The same page and row lookup as in draw_rows, so a touch acts on the row that is drawn
    // there. A blank row has no entry and is ignored.
    const Icon_Table_Row* t = icon_table_row(internetTimeIconTable, kRows, internetTimePageSelect, row);
    if (t == nullptr) return;
    internetTimeIconSelect = row;
    switch (t->action) {
    case ACTION_TIME_SERVER: {
        PublicSettingSetRowText(0, TimeServer[0]);
        PublicSettingSetRowText(1, TimeServer[1]);
        char server[TIME_SERVER_TEXT_MAX + 1];
        trimmed_server(server, sizeof server);
        // Only a text equal to the built-in server makes option 1 current. Any other text gives
        // option 0, the free entry, which the picker leaves unmarked.
        open_picker(kServerTitle, 2, strcmp(server, TimeServer[1]) == 0 ? 1 : 0, server_picked);
        break;
    }
    case ACTION_TIME_ZONE:
        // The row number is the zone index itself, so the picker can hand the option straight to
        // TimeZoneSet.
        for (int zone = 0; zone < kZones; zone++) {
            char text[16];
            time_zone_text(zone, text, sizeof text);
            PublicSettingSetRowText(zone, text);
        }
        open_picker(kZoneTitle, kZones, timeZone, TimeZoneSet);
        break;
    case ACTION_TIME_AUTO_UPDATE:
        // Disable goes first so that the option number equals the stored flag.
        picker_row(0, kDisableText);
        picker_row(1, kEnableText);
        open_picker(kAutoUpdateTitle, 2, timeAutoUpdate, TimeAutoUpdateEnableSet);
        break;
    case ACTION_TIME_UPDATE: time_update(); break;
    default: break;
    }
}

}  // namespace

void time_zone_text(int zone, char* out, int size)
{
    // The text is left unwritten when there is no buffer or no room, so such a caller must not
    // read it.
    if (out == nullptr || size <= 0) return;
    zone = std::clamp(zone, 0, kZones - 1);
    // The index is turned into hours from UTC: 4 gives 12 - 4, "UTC-08:00", and 20 gives 20 - 12,
    // "UTC+08:00".
    if (zone < kUtcZone) snprintf(out, static_cast<size_t>(size), "UTC-%02d:00", kUtcZone - zone);
    else if (zone == kUtcZone) snprintf(out, static_cast<size_t>(size), "UTC");
    else snprintf(out, static_cast<size_t>(size), "UTC+%02d:00", zone - kUtcZone);
}

// Entry 1 copies the built-in server into timeServer first. Entry 0 stores what timeServer holds
// at the call, so a typed text must already be there. Another entry returns -1 with nothing
// changed.
int TimeServerSet(int entry)
{
    if (entry == 1) snprintf(timeServer, sizeof timeServer, "%s", TimeServer[1]);
    else if (entry != 0) return -1;
    char text[kServerParamChars + 1];
    // Cuts the text to the 32 characters of the parameter; timeServer itself is not shortened.
    snprintf(text, sizeof text, "%s", timeServer);
    const int r = API_Event_IoServer_InnerWrite_All(ID_186_TIME_SERVER, text);
    if (r != 0) {
        printf("internet time: the time server \"%s\" not stored (%d)\n", text, r);
        API_Beep(BEEP_DI3);
        // timeServer was changed before the write, so after a refusal the stored text is read back
        // to bring the two into line.
        read_server();
        return -1;
    }
    return 0;
}

void TimeZoneSet(int zone)
{
    // A zone out of range is refused here, not clamped as in read_settings, so a bad option cannot
    // overwrite the stored zone.
    if (zone < 0 || zone >= kZones) return;
    const uint8_t v = static_cast<uint8_t>(zone);
    // timeZone follows only a write that succeeded; otherwise the old zone stays in use for the
    // row and the time query.
    if (API_Event_IoServer_InnerWrite_All(ID_173_TIME_ZONE, &v) == 0) timeZone = zone;
}

void TimeAutoUpdateEnableSet(int flag)
{
    // Any value but 0 is stored as 1, which keeps the flag usable as an option number.
    const uint8_t v = flag != 0 ? 1 : 0;
    if (API_Event_IoServer_InnerWrite_All(ID_174_TIME_AUTO_UPDATE, &v) == 0) timeAutoUpdate = v;
}

int MENU_065_InternetTime_Init(int)
{
    internetTimeIconSelect = 0;
    internetTimePageSelect = 0;
    // Has to precede draw_rows, which fetches the server but takes the zone and the flag from
    // memory.
    read_settings();
    list_title_display(kTitle);
    API_MenuIconDisplaySelectOn(kGeneralTabItem);
    draw_rows(internetTimePageSelect);
    return 1;
}

int MENU_065_InternetTime_Process(Menu_Win_Msg* m)
{
    if (m->msg_class != MSG_CLASS_TOUCH) return page_common_process(m);
    // Only the release acts, so one touch does not run a row twice. The other touch states are
    // consumed here.
    if (m->state != INPUT_RELEASE) return 0;
    const int item = GetCurIcon();
    const int row = list_row_of_item(item);
    // Rows are tried first; a negative result means the item is no list row and may be one of the
    // buttons below.
    if (row >= 0) {
        touch_row(row);
        return 0;
    }
    switch (item) {
    case ICON_LIST_BACK: popDisplayLastMenu(); break;
    case ICON_LIST_NEXT: PublicPageDownProcess(&internetTimePageSelect, LIST_ROWS, kRows, draw_page); break;
    case ICON_LIST_PREV: PublicPageUpProcess(&internetTimePageSelect, LIST_ROWS, kRows, draw_page); break;
    default: break;
    }
    return 0;
}

int MENU_065_InternetTime_Exit() { return 0; }
