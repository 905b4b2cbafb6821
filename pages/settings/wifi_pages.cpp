// Wi-Fi pages: page 15 (the networks a scan found, and a row for a network
// typed by hand) and page 16 (one network: its SSID, password, auto connect
// and connect or disconnect). The pages post their commands to the Wi-Fi
// task and draw from copies of its state; the task tells them what changed
// with informs 1 to 7.
#include "pages/settings/wifi_pages.h"

#include "pages/keypad.h"
#include "pages/menu_pages.h"
#include "pages/page_conventions.h"
#include "net/wifi/wifi.h"
#include "ui/list_helpers.h"
#include "ui/text_codec.h"
#include "ui/video_menu.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

constexpr int kFont = 1;
constexpr int kWirelessTab = 27;
constexpr int kSettingsPage = 11, kListPage = 15, kInfoPage = 16;
constexpr uint16_t kSavedColour = 0xF000, kValueColour = 0xF000;
constexpr int kStatusX = 273, kStatusY = 430, kStatusW = 527, kStatusH = 40;
constexpr int kSignalX = 723, kSignalUp = 5;
constexpr int kSignalFirst = 80, kSignalLast = 83;
constexpr int kSsidListW = 380, kManualRowW = 497;
constexpr int kInfoTextW = 250, kInfoValueX = 523, kInfoValueW = 277;
// Page 16's signal sprite stands at the right of the SSID's row, inside the
// screen; the SSID then keeps clear of it.
constexpr int kInfoSignalDown = 3, kInfoSsidBesideSignalW = kSignalX - kInfoValueX - 8;
constexpr int kPageText = 32;  // characters of the pages' SSID and password

enum : int {
    MSG_WLAN_SETTING = 3,
    MSG_INPUT_SSID = 4,
    MSG_WIFI_INFO = 5,
    MSG_CONNECTING = 6,
    MSG_CONNECTED = 7,
    MSG_DISCONNECTED = 8,
    MSG_SEARCHING = 11,
    MSG_CONNECT = 168,
    MSG_DISCONNECT = 287,
};
enum : uint32_t { ACTION_SSID = 33, ACTION_PWD = 34, ACTION_CONNECT = 35, ACTION_AUTO_CONNECT = 339 };
enum Had_Connected : int { HAD_NONE = 0, HAD_JOINING = 1, HAD_JOINED = 2 };

// Page 15.
int wlanSettingPage = 0;
int wlanSettingIconSelect = 0;
uint8_t wifiSelectNum = 0;  // 0 the hand-typed row; k: scan entry k - 1
// Set from the search this page posted (or a scan it was told of) until
// the scan's end: the rows take no touch meanwhile.
bool scanAwaited = false;

// Page 16.
char ssid[kPageText + 1] = "";
char pwd[kPageText + 1] = "";
int wifiHadConnected = HAD_NONE;
int wifiAutoConnect = 1;
int wifiInfoPageSelect = 0;
int wifiInfoIconSelect = 0;
// The listed network page 16 shows (its level for the sprite), when one is.
WiFi_Ap_Entry chosen{};
bool haveChosen = false;

struct Info_Row {
    uint32_t action;
    uint32_t message_id;
};
// Row 3's text is "Disconnect" (287) while joined to the network shown.
Info_Row wifiInfoIconTable[] = {
    {ACTION_SSID, 166}, {ACTION_PWD, 167}, {ACTION_AUTO_CONNECT, 288}, {ACTION_CONNECT, MSG_CONNECT}};
constexpr int kInfoRows = static_cast<int>(sizeof wifiInfoIconTable / sizeof wifiInfoIconTable[0]);

// The task's record, copied on the video-menu thread only.
WiFi_Run_State wifiState;
const WiFi_Run_State& state()
{
    GetWiFiState(&wifiState);
    return wifiState;
}

int scan_count(const WiFi_Run_State& w) { return static_cast<int>(std::min<uint32_t>(w.scan.count, WIFI_SCAN_MAX_AP)); }

// Two texts of fixed fields, each ending at its field's end at the latest.
bool same_text(const char* a, size_t a_size, const char* b, size_t b_size)
{
    const size_t n = strnlen(a, a_size);
    return n == strnlen(b, b_size) && memcmp(a, b, n) == 0;
}

bool is_saved(const WiFi_Run_State& w, const WiFi_Ap_Entry& e)
{
    if (e.ssid[0] == '\0') return false;
    for (int i = 0; i < WIFI_SAVED; i++)
        if (same_text(e.ssid, sizeof e.ssid, w.saved_ssid[i], sizeof w.saved_ssid[i])) return true;
    return false;
}

// At most kPageText bytes of a field into a page text.
void copy_page_text(char (&out)[kPageText + 1], const char* in, size_t in_size)
{
    const size_t n = std::min<size_t>(strnlen(in, in_size), kPageText);
    memcpy(out, in, n);
    out[n] = '\0';
}

void status_line(int message_id)
{
    API_OsdStringClearExt(kStatusX, kStatusY, kStatusW, kStatusH);
    if (message_id != 0)
        API_OsdUnicodeStringDisplayWithIdAndAsc(kStatusX, kStatusY, kValueColour, message_id, kFont, nullptr, nullptr,
                                                kStatusW);
}

int post(int command, const char* s = nullptr, const char* p = nullptr)
{
    const int r = API_WifiConnect(command, s, p);
    if (r != 0) printf("wifi page: command %d not posted: %d\n", command, r);
    return r;
}

// ---- Page 15 ----------------------------------------------------------------

bool scanning() { return scanAwaited || state().searching != 0; }

void draw_list(int page, int) { DisplayWiFiList(page); }

void list_search()
{
    const WiFi_Run_State& w = state();
    if (w.on == 0) {
        // No scan comes while the radio is off: the list as it stands.
        DisplayWiFiList(wlanSettingPage);
        return;
    }
    status_line(MSG_SEARCHING);
    BusySpriteDisplay(1);
    scanAwaited = post(WIFI_CMD_SEARCH) == 0;
    if (!scanAwaited) BusySpriteDisplay(0);
}

void scan_done()
{
    scanAwaited = false;
    status_line(0);
    BusySpriteDisplay(0);
    DisplayWiFiList(wlanSettingPage);
}

void list_touch(int item)
{
    const int r = list_row_of_item(item);
    if (item == ICON_LIST_BACK) {
        popDisplayLastMenu();
        return;
    }
    // No row and no paging while a scan runs: the list is about to change.
    if (scanning()) return;
    const int rows = scan_count(wifiState) + 1;
    if (r >= 0) {
        const int k = wlanSettingPage * LIST_ROWS + r;
        if (k >= rows) return;
        wlanSettingIconSelect = r;
        wifiSelectNum = static_cast<uint8_t>(k);
        StartInitOneMenu(kInfoPage, 0, 1);
        return;
    }
    if (item == ICON_LIST_NEXT) PublicPageDownProcess(&wlanSettingPage, LIST_ROWS, rows, draw_list);
    else if (item == ICON_LIST_PREV) PublicPageUpProcess(&wlanSettingPage, LIST_ROWS, rows, draw_list);
}

void list_key(Menu_Win_Msg* m)
{
    if (m->state != INPUT_RELEASE) return;
    switch (m->key) {
    case KEY_UP:
    case KEY_DOWN: {
        if (scanning()) return;
        const int rows = scan_count(wifiState) + 1;
        if (m->key == KEY_UP) PublicListUpProcess(&wlanSettingIconSelect, &wlanSettingPage, LIST_ROWS, rows, draw_list);
        else PublicListDownProcess(&wlanSettingIconSelect, &wlanSettingPage, LIST_ROWS, rows, draw_list);
        return;
    }
    case KEY_OK:
        if (!scanning() && wifiState.state != WIFI_CONNECTING)
            wifiSelectNum = static_cast<uint8_t>(wlanSettingPage * LIST_ROWS + wlanSettingIconSelect);
        return;
    default: page_common_process(m); return;
    }
}

// ---- Page 16 ----------------------------------------------------------------

// Whether the chosen row is the network the task is joined to or joining:
// the scan's first entry is that network only when the scan was made while
// it was.
bool chosen_is_the_link(const WiFi_Run_State& w)
{
    return haveChosen && (same_text(chosen.ssid, sizeof chosen.ssid, w.current.ssid, sizeof w.current.ssid) ||
                          same_text(chosen.ssid, sizeof chosen.ssid, w.joining_ssid, sizeof w.joining_ssid));
}

void info_status()
{
    const WiFi_Run_State& w = state();
    wifiHadConnected = HAD_NONE;
    if (wifiSelectNum == 0) return;
    int message = MSG_DISCONNECTED;
    if (wifiSelectNum == 1 && chosen_is_the_link(w)) {
        if (w.state == WIFI_CONNECTING) {
            message = MSG_CONNECTING;
            wifiHadConnected = HAD_JOINING;
        } else if (w.state == WIFI_CONNECTED) {
            message = MSG_CONNECTED;
            wifiHadConnected = HAD_JOINED;
        }
    }
    status_line(message);
}

void info_value(int row, const char* text, int width)
{
    const int n = static_cast<int>(strnlen(text, kPageText));
    if (n > 0) API_OsdStringDisplayExt(kInfoValueX, list_row_y(row), kValueColour, text, n, kFont, TEXT_UTF8, width);
}

void draw_info()
{
    wifiInfoIconTable[3].message_id = wifiHadConnected == HAD_JOINED ? MSG_DISCONNECT : MSG_CONNECT;
    for (int r = 0; r < LIST_ROWS; r++) list_row_clear(r);
    DisplayWifiQuality(kSignalX, list_row_y(0) + kInfoSignalDown, 0);
    ListSelect(2, 0);
    for (int r = 0; r < kInfoRows; r++) list_row_display(r, static_cast<int>(wifiInfoIconTable[r].message_id), kInfoTextW);
    const bool signal = haveChosen && ssid[0] != '\0';
    info_value(0, ssid, signal ? kInfoSsidBesideSignalW : kInfoValueW);
    if (signal) DisplayWifiQuality(kSignalX, list_row_y(0) + kInfoSignalDown, chosen.level);
    char stars[kPageText + 1];
    const size_t n = strnlen(pwd, kPageText);
    memset(stars, '*', n);
    stars[n] = '\0';
    info_value(1, stars, kInfoValueW);
    if (wifiAutoConnect == 1) ListSelect(2, 1);
    DisplaySchedule(SCROLL_BAR_X, SCROLL_BAR_Y, 0, 1);
}

// The network shown on the form: the chosen row's SSID and, when it is a
// saved network, its saved password, each cut to the page's 32 characters.
void info_from_list()
{
    const WiFi_Run_State& w = state();
    ssid[0] = pwd[0] = '\0';
    haveChosen = false;
    const int k = wifiSelectNum;
    if (k < 1 || k > scan_count(w)) return;
    chosen = w.scan.entry[k - 1];
    chosen.ssid[sizeof chosen.ssid - 1] = '\0';
    haveChosen = true;
    copy_page_text(ssid, chosen.ssid, sizeof chosen.ssid);
    for (int i = 0; i < WIFI_SAVED; i++) {
        if (chosen.ssid[0] == '\0' ||
            !same_text(chosen.ssid, sizeof chosen.ssid, w.saved_ssid[i], sizeof w.saved_ssid[i]))
            continue;
        copy_page_text(pwd, w.saved_password[i], sizeof w.saved_password[i]);
        break;
    }
}

void info_connect()
{
    if (ssid[0] == '\0') {
        // Nothing to join: leaving the network for it would only lose the link.
        printf("wifi page: no SSID to connect to\n");
        page_refuse_beep();
        return;
    }
    const bool joined = wifiHadConnected == HAD_JOINED;
    popDisplayLastNMenu(2);
    if (joined) {
        post(WIFI_CMD_DISCONNECT);
        return;
    }
    if (wifiAutoConnect == 1) post(WIFI_CMD_SAVE, ssid, pwd);
    post(WIFI_CMD_DISCONNECT);
    post(WIFI_CMD_CONNECT, ssid, pwd);
}

void info_touch(int item)
{
    if (item == ICON_LIST_BACK) {
        popDisplayLastMenu();
        return;
    }
    const int r = list_row_of_item(item);
    if (r < 0 || r >= kInfoRows) return;
    wifiInfoIconSelect = r;
    switch (wifiInfoIconTable[r].action) {
    case ACTION_SSID:
        // A listed network keeps its name; only the hand-typed form takes one.
        if (wifiSelectNum == 0) EnterKeypadMenu(KBD_TYPE_TEXT, KEYPAD_SSID, ssid, kPageText, 0xFFFF, "", 0);
        break;
    case ACTION_PWD: EnterKeypadMenu(KBD_TYPE_TEXT, KEYPAD_WIFI_PASSWORD, pwd, kPageText, 0xFFFF, "", 0); break;
    case ACTION_CONNECT: info_connect(); break;
    case ACTION_AUTO_CONNECT:
        wifiAutoConnect = wifiAutoConnect == 0 ? 1 : 0;
        ListSelect(2, wifiAutoConnect == 1);
        if (wifiAutoConnect == 0) post(WIFI_CMD_FORGET, ssid, pwd);
        break;
    default: break;
    }
}

}  // namespace

// ---- Entry points --------------------------------------------------------------

int DisplayWifiQuality(int x, int y, int level)
{
    API_SpriteClose(x, y, kSignalLast);
    const int sprite = level > 80 ? kSignalLast : level > 50 ? 82 : level > 30 ? 81 : level > 0 ? kSignalFirst : 0;
    if (sprite != 0) API_SpriteDisplay_XY(x, y, sprite);
    return 0;
}

void DisplayWiFiList(int page)
{
    const WiFi_Run_State& w = state();
    const int count = scan_count(w);
    for (int r = 0; r < LIST_ROWS; r++) {
        const int y = list_row_y(r);
        list_row_clear(r);
        DisplayWifiQuality(kSignalX, y - kSignalUp, 0);
        if (r == 1) ListSelect(1, 0);
        const int k = page * LIST_ROWS + r;
        if (k > count) continue;
        if (k == 0) {
            list_row_display(0, MSG_INPUT_SSID, kManualRowW);
            continue;
        }
        const WiFi_Ap_Entry& e = w.scan.entry[k - 1];
        const int n = static_cast<int>(strnlen(e.ssid, sizeof e.ssid));
        API_OsdStringDisplayExt(LIST_ROW_X, y, is_saved(w, e) ? kSavedColour : LIST_ROW_COLOUR, e.ssid, n, kFont,
                                TEXT_UTF8, kSsidListW);
        DisplayWifiQuality(kSignalX, y - kSignalUp, e.level);
        if (page == 0 && r == 1 && w.state == WIFI_CONNECTED && e.ssid[0] != '\0' &&
            same_text(e.ssid, sizeof e.ssid, w.current.ssid, sizeof w.current.ssid))
            ListSelect(1, 1);
    }
    DisplaySchedule(SCROLL_BAR_X, SCROLL_BAR_Y, page, list_pages(count + 1));
}

int MENU_015_WlanSetting_Init(int)
{
    API_MenuIconDisplaySelectOn(kWirelessTab);
    list_title_display(MSG_WLAN_SETTING);
    if (GetLastNMenu() == kSettingsPage) {
        wlanSettingPage = 0;
        wlanSettingIconSelect = 0;
        list_search();
    } else {
        // Back from a page it opened: the list as the last scan left it (a
        // scan still running redraws it at its end).
        if (scanning()) {
            status_line(MSG_SEARCHING);
            BusySpriteDisplay(1);
        }
        DisplayWiFiList(wlanSettingPage);
    }
    return 0;
}

int MENU_015_WlanSetting_Process(Menu_Win_Msg* m)
{
    switch (m->msg_class) {
    case MSG_CLASS_TOUCH:
        if (m->state == INPUT_RELEASE) list_touch(GetCurIcon());
        break;
    case MSG_CLASS_KEY: list_key(m); break;
    case MSG_CLASS_INFORM:
    case MSG_CLASS_INFORM_6:
        if (m->state == INFORM_WIFI_SCAN_STARTED) {
            scanAwaited = true;
            status_line(MSG_SEARCHING);
        } else if (m->state == INFORM_WIFI_SCAN_FINISHED) {
            scan_done();
        } else if (m->state == INFORM_WIFI_OFF && scanAwaited) {
            // The radio went off: the scan asked for will not come.
            scan_done();
        } else {
            DefaultPublicInformProcessing(m->state);
        }
        break;
    default: page_common_process(m); break;
    }
    return 0;
}

int MENU_015_WlanSetting_Exit() { return 0; }

int MENU_016_WifiInformation_Init(int)
{
    API_MenuIconDisplaySelectOn(kWirelessTab);
    list_title_display(MSG_WIFI_INFO);
    // A visit from the list starts anew; back from the keypad (or a call
    // page) the form keeps what was typed and chosen.
    if (GetLastNMenu() == kListPage) {
        info_from_list();
        wifiInfoPageSelect = 0;
        wifiAutoConnect = 1;
    }
    info_status();
    draw_info();
    return 0;
}

int MENU_016_WifiInformation_Process(Menu_Win_Msg* m)
{
    if (m->msg_class == MSG_CLASS_TOUCH) {
        if (m->state == INPUT_RELEASE) info_touch(GetCurIcon());
        return 0;
    }
    return page_common_process(m);
}

int MENU_016_WifiInformation_Exit() { return 0; }
