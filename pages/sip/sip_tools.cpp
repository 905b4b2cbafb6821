// The SIP tools pages: the tools menu (page 61: the test, the statistics,
// their clear, the SIP log list, the business log copied to the SD card),
// the SIP divert auto test's settings and start (62), the divert
// statistics with the test's progress (63) and the SIP divert log (64).
#include "pages/sip/sip_tools.h"

#include "base/supervise/debug_sbu.h"
#include "base/supervise/net_setting.h"
#include "call/call_server.h"
#include "call/linphone_if.h"
#include "call/sip_config.h"
#include "call/sip_divert.h"
#include "media/record/avi_record.h"
#include "pages/keypad.h"
#include "pages/menu_pages.h"
#include "pages/page_conventions.h"
#include "platform/cmd_runner.h"
#include "platform/plat_time.h"
#include "ui/text_codec.h"
#include "ui/video_menu.h"

#include <atomic>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>
#include <string>

namespace {

// Four menu pages, each an Init, Process and Exit function over shared file-level state. Process
// acts on touch releases and hands list rows to a row function, which opens another page or does
// the work itself. Page 62 edits the test settings through the keypad, whose buffer the
// SaveSipTest functions read back. Page 63 has two modes, chosen in Init from the previous menu:
// opened from page 61 it only shows figures, otherwise leaving it ends the test. While a test
// runs, inform messages drive its status line and figures.
constexpr int kWirelessTab = 27;
constexpr int kSettingsPage = 11, kToolsPage = 61, kTestPage = 62, kStatPage = 63, kLogPage = 64;
constexpr uint16_t kValueColour = 0xF000;
constexpr int kStatusX = 273, kStatusY = 430, kStatusW = 497, kStatusH = 40;

void select_tab() { API_MenuIconDisplaySelectOn(kWirelessTab); }

void text_at(int x, int y, uint16_t colour, const std::string& text, int width)
{
    API_OsdStringDisplayExt(x, y, colour, text.c_str(), static_cast<int>(text.size()), 1, TEXT_UTF8, width);
}

// The status line at (273, 430): the text, or cleared.
void status(const std::string& text)
{
    // Cleared before each draw, so a shorter text leaves no tail of a longer one behind.
    API_OsdStringClearExt(kStatusX, kStatusY, kStatusW, kStatusH);
    if (text.empty()) return;
    text_at(kStatusX, kStatusY, kValueColour, text, kStatusW);
    printf("sip tools: %s\n", text.c_str());
}

// Blocks its caller for the whole second, so no further message is handled on that thread
// meanwhile.
void status_for_a_second(const std::string& text)
{
    status(text);
    plat_sleep_ms(1000);
    status("");
}

std::string format(const char* f, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* f, ...)
{
    char text[128];
    va_list ap;
    va_start(ap, f);
    vsnprintf(text, sizeof text, f, ap);
    va_end(ap);
    return text;
}

// The typed text as a whole number: one to three digits, else -1.
int typed_number(const char* text, size_t most)
{
    // Looks one character past the limit so that an overlong text is noticed: with most = 2, "123"
    // gives n = 3 and is refused, not cut to 12.
    const size_t n = strnlen(text, most + 1);
    if (n == 0 || n > most) return -1;
    for (size_t i = 0; i < n; i++)
        if (text[i] < '0' || text[i] > '9') return -1;
    // Only digits get here, so the result is never negative and -1 stays free to mean refused.
    return atoi(text);
}

// ---- page 61 -----------------------------------------------------------------

enum : uint32_t {
    ACTION_CALL_TEST = 325,
    ACTION_STATISTICS = 326,
    ACTION_STAT_CLEAR = 327,
    ACTION_LOG_VIEW = 328,
    ACTION_LOG_COPY = 329,
    ACTION_REG_PHONES = 330,
};
constexpr Icon_Table_Row SipToolsIconTable[] = {
    {ACTION_CALL_TEST, 257}, {ACTION_STATISTICS, 259}, {ACTION_STAT_CLEAR, 261},
    {ACTION_LOG_VIEW, 262},  {ACTION_LOG_COPY, 264},   {ACTION_REG_PHONES, 265},
};
constexpr int kToolsRows = static_cast<int>(std::size(SipToolsIconTable));
constexpr int kConfirmX = 640, kConfirmY0 = 85;
constexpr int kNoCardText = 28;  // "Have no SD card!"

// Kept between visits: coming back from a page opened here shows the same list page again.
int sipToolsPage = 0;
bool statClearConfirm = false;
// Where the confirm sprite was drawn; close_confirm needs the same row to take it off the right
// spot.
int statClearRow = 0;

// The second parameter is unused; it is there because the paging helpers call draw_tools and
// draw_log with the same signature.
void draw_tools(int page, int)
{
    icon_table_page_display(SipToolsIconTable, kToolsRows, page);
    DisplaySchedule(SCROLL_BAR_X, SCROLL_BAR_Y, page, list_pages(kToolsRows));
}

void close_confirm()
{
    // Does nothing when no confirmation is up, so callers need not check first.
    if (!statClearConfirm) return;
    statClearConfirm = false;
    API_SpriteClose(kConfirmX, kConfirmY0 + LIST_ROW_STEP * statClearRow, SPRITE_CONFIRM);
}

void stat_clear(int row)
{
    // The first touch only puts up the confirm sprite and remembers the row; a second touch on the
    // row, with nothing else touched between, does the clearing.
    if (!statClearConfirm) {
        statClearConfirm = true;
        statClearRow = row;
        API_SpriteDisplay_XY(kConfirmX, kConfirmY0 + LIST_ROW_STEP * row, SPRITE_CONFIRM);
        return;
    }
    // Drops the flag before the work, so the next touch asks for confirmation again.
    close_confirm();
    BusySpriteDisplay(1);
    Divert_Stat_Clear();
    BusySpriteDisplay(0);
    printf("sip tools: divert statistics cleared\n");
    UpdateOkSpriteNotify();
}

void copy_logs()
{
    if (Judge_SdCardLink() == 0) {
        API_OsdUnicodeStringDisplayWithIdAndAsc(kStatusX, kStatusY, kValueColour, kNoCardText, 1, nullptr, nullptr,
                                                kStatusW);
        printf("sip tools: no SD card, the business log not copied\n");
        plat_sleep_ms(1000);
        API_OsdStringClearExt(kStatusX, kStatusY, kStatusW, kStatusH);
        return;
    }
    const time_t now = plat_time();
    struct tm t {};
    localtime_r(&now, &t);
    char path[80];
    // tm_year counts from 1900 and tm_mon from 0: a tm_year of 125 is written as 25 and a tm_mon
    // of 2 as 03. Two digits per field make the names sort by time.
    snprintf(path, sizeof path, "/mnt/sdcard/SIPBusiness_%02d%02d%02d%02d%02d%02d.log", t.tm_year % 100,
             t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
    BusySpriteDisplay(1);
    const int r = CopyLogFile(path);
    // Pushes the cached data out to the card before the OK sprite tells the user that the copy is
    // done. It runs after a failed copy too.
    plat_run({"sync"});
    BusySpriteDisplay(0);
    if (r != 0) {
        printf("sip tools: the business log was not copied to %s\n", path);
        page_refuse_beep();
        return;
    }
    printf("sip tools: business log copied to %s\n", path);
    UpdateOkSpriteNotify();
}

void tools_row(int row)
{
    const Icon_Table_Row* t = icon_table_row(SipToolsIconTable, kToolsRows, sipToolsPage, row);
    // A touch with no table entry behind it is ignored and leaves a pending confirmation up.
    if (t == nullptr) return;
    // Choosing another row withdraws the pending clear; the clear row itself must keep it, or its
    // second touch would never confirm.
    if (t->action != ACTION_STAT_CLEAR) close_confirm();
    switch (t->action) {
    case ACTION_CALL_TEST: StartInitOneMenu(kTestPage, 0, 1); break;
    case ACTION_STATISTICS: StartInitOneMenu(kStatPage, 0, 1); break;
    case ACTION_STAT_CLEAR: stat_clear(row); break;
    case ACTION_LOG_VIEW: StartInitOneMenu(kLogPage, 0, 1); break;
    case ACTION_LOG_COPY: copy_logs(); break;
    default: break;  // the registered phones: nothing
    }
}

// ---- page 62 -----------------------------------------------------------------

struct Test_Setting {
    uint32_t action;
    uint32_t label;
    // A printf format that must take exactly one int, the setting's value.
    const char* shown;
    std::atomic<int>* value;
    int purpose;
    // The most digits the keypad accepts and typed_number allows; it may not exceed kTestInputMax.
    int digits;
    // Both limits are themselves allowed values.
    int low, high;
};
// The order is fixed: the index is the row on the screen, and the SaveSipTest functions name their
// setting by it (0 count, 1 interval, 2 retry time, 3 video quality).
const Test_Setting SipCallTestIconTable[] = {
    {331, 272, "[%d]", &SipTestCount, KEYPAD_SIP_TEST_COUNT, 3, SIP_TEST_COUNT_MIN, SIP_TEST_COUNT_MAX},
    {332, 274, "[%dmin]", &SipTestInterval, KEYPAD_SIP_TEST_INTERVAL, 2, SIP_TEST_INTERVAL_MIN, SIP_TEST_INTERVAL_MAX},
    {333, 276, "[%dsec]", &SipTestRetryTime, KEYPAD_SIP_TEST_RETRY, 2, SIP_TEST_RETRY_MIN, SIP_TEST_RETRY_MAX},
    {334, 278, "[%d]", &SipTestVideoQuality, KEYPAD_SIP_TEST_QUALITY, 1, SIP_TEST_QUALITY_MIN, SIP_TEST_QUALITY_MAX},
};
constexpr int kTestSettings = static_cast<int>(std::size(SipCallTestIconTable));
constexpr int kStartRow = 4, kStartLabel = 280;
constexpr int kTestValueX = 673, kTestValueW = 97;
constexpr int kTestInputMax = 3;

// Carries the value both ways: test_row fills it with the current setting for the keypad to start
// from, and save_test_setting reads what was typed. All four settings share it, so only one can be
// edited at a time.
char SipTestInput_buff[kTestInputMax + 1] = "";

void draw_test_rows()
{
    for (int r = 0; r < kTestSettings; r++) {
        const Test_Setting& s = SipCallTestIconTable[r];
        list_row_display(r, static_cast<int>(s.label));
        char text[16];
        snprintf(text, sizeof text, s.shown, s.value->load());
        text_at(kTestValueX, list_row_y(r), kValueColour, text, kTestValueW);
    }
    list_row_display(kStartRow, kStartLabel);
    DisplaySchedule(SCROLL_BAR_X, SCROLL_BAR_Y, 0, 1);
}

int save_test_setting(int row)
{
    const Test_Setting& s = SipCallTestIconTable[row];
    const int v = typed_number(SipTestInput_buff, static_cast<size_t>(s.digits));
    // Empty, overlong or non-digit text arrives as -1, below the lowest limit of 0, so this one
    // test refuses it too. An interval typed as 11 passes the digit check but fails here against
    // 10.
    if (v < s.low || v > s.high) {
        printf("sip test: \"%s\" is not in %d..%d: refused\n", SipTestInput_buff, s.low, s.high);
        page_refuse_beep();
        return -1;
    }
    s.value->store(v);
    return 0;
}

void start_touch()
{
    // Checked before anything starts; on failure the user stays on page 62 with the settings
    // unchanged.
    if (Get_SipSer_State() != 1) {
        printf("sip test: the SIP service is not up: no test\n");
        page_refuse_beep();
        status_for_a_second("Error:SIP sever");
        return;
    }
    start_sip_autotest();
    StartInitOneMenu(kStatPage, 0, 1);
}

void test_row(int row)
{
    if (row == kStartRow) {
        start_touch();
        return;
    }
    if (row < 0 || row >= kTestSettings) return;
    const Test_Setting& s = SipCallTestIconTable[row];
    snprintf(SipTestInput_buff, sizeof SipTestInput_buff, "%d", s.value->load());
    // The purpose decides which SaveSipTest function takes the typed text, so it has to match the
    // row's place in the table.
    EnterKeypadMenu(KBD_TYPE_NUMERIC, s.purpose, SipTestInput_buff, s.digits, 0xFFFF, SipTestInput_buff, 1);
}

// ---- page 63 -----------------------------------------------------------------

constexpr int kStatLabels[LIST_ROWS] = {267, 268, 269, 270, 271};
constexpr int kStatValueX = 563, kStatValueW = 207, kStatLabelW = 280;

bool statFromTools = false;  // opened from page 61: the page only shows
// The figures last drawn, in compact form for the log entry written on exit. Empty means none were
// drawn during this visit.
std::string SipStatLogStr;

// "[75.0%," and "50.0%]", or "[100%," / "100%]" for exactly 100.
std::string rate(float v, bool first)
{
    // Only exactly 100 loses its decimal; 99.97 is rounded by the format and shows as 100.0%. Each
    // half brings its own bracket, so both must be joined: 75 and 50 give "[75.0%,50.0%]".
    if (v == 100.0f) return first ? "[100%," : "100%]";
    return format(first ? "[%0.1f%%," : "%0.1f%%]", static_cast<double>(v));
}

// A host name or dotted address, never anything ping could take for an option.
bool plain_host(const char* host)
{
    // Demanding a letter or digit first keeps out a leading dash. The cast matters because isalnum
    // is undefined for negative char values.
    if (host[0] == '\0' || !isalnum(static_cast<unsigned char>(host[0]))) return false;
    for (const char* p = host; *p != '\0'; p++)
        if (!isalnum(static_cast<unsigned char>(*p)) && *p != '.' && *p != '-') return false;
    return true;
}

// The ping to the SIP server of the settings: its milliseconds, or -1.
int ping_sip_server()
{
    sipCfg cfg;
    GetSipConfig(&cfg);
    memset(cfg.password, 0, sizeof cfg.password);
    memset(cfg.div_pwd, 0, sizeof cfg.div_pwd);
    memset(cfg.new_div_pwd, 0, sizeof cfg.new_div_pwd);
    // The resolved address is used only when resolving succeeded and left a text; otherwise the
    // host goes to the ping as it was entered.
    const char* host = cfg.resolve_state == 0 && cfg.serverIp[0] != '\0' ? cfg.serverIp : cfg.server;
    if (!plain_host(host)) {
        printf("sip statistics: the SIP server \"%.31s\" is no host name: not pinged\n", host);
        return -1;
    }
    int ms = 0;
    return PingNetwork2(host, &ms) == 0 ? ms : -1;
}

void stat_value(int row, const std::string& text)
{
    text_at(kStatValueX, list_row_y(row), kValueColour, text, kStatValueW);
}

void stat_labels()
{
    for (int r = 0; r < LIST_ROWS; r++) list_row_display(r, kStatLabels[r], kStatLabelW);
}

void draw_stat_values()
{
    stat_labels();
    // Each figure is read once into a local, so the screen and the log string below show the same
    // numbers even if a call ends meanwhile.
    const int succ = Get_Divert_SuccNum(), total = Get_Divert_TotalNum();
    const int video = Get_Divert_VideoConnectNum(), hook = Get_Divert_HookNum();
    const float call_rate = Get_Divert_SuccPercent(), call_once = Get_Divert_OnceSuccPercent();
    const float video_rate = Get_Divert_VideoConnectPercent(), video_once = Get_Divert_OnceVideoConnectPercent();
    const float delay = get_sip_delay_stat();
    const int ping = ping_sip_server();
    stat_value(0, format("[%d/%d]", succ, total));
    stat_value(1, rate(call_rate, true) + rate(call_once, false));
    stat_value(2, format("[%d/%d]", video, hook));
    stat_value(3, rate(video_rate, true) + rate(video_once, false));
    // A negative delay or ping means no measurement and shows as a dash: 2.5 and 12 give
    // "[2.5s,12ms]", no delay gives "[-,12ms]".
    stat_value(4, (delay < 0 ? std::string("[-,") : format("[%.1fs,", static_cast<double>(delay))) +
                      (ping < 0 ? std::string("-]") : format("%.0fms]", static_cast<double>(ping))));
    SipStatLogStr = format("(%d/%d,", succ, total) +
                    format("%0.1f,%0.1f)", static_cast<double>(call_rate), static_cast<double>(call_once)) +
                    format("(%d/%d,", video, hook) +
                    format("%0.1f,%0.1f)", static_cast<double>(video_rate), static_cast<double>(video_once)) +
                    (delay < 0 ? std::string("(-,") : format("(%.1f,", static_cast<double>(delay))) +
                    (ping < 0 ? std::string("-)") : format("%.0f)", static_cast<double>(ping)));
    printf("sip statistics: %s\n", SipStatLogStr.c_str());
}

// Leaves SipStatLogStr empty, so a test left before its first result writes no statistics to the
// log.
void draw_stat_placeholders()
{
    stat_labels();
    stat_value(0, "[0/0]");
    stat_value(1, "[0.0%,0.0%]");
    stat_value(2, "[0/0]");
    stat_value(3, "[0.0%,0.0%]");
    stat_value(4, "[-,-]");
    status("In testing");
}

void stat_inform(int code)
{
    switch (code) {
    case INFORM_DIVERT_STATE:
        // State 1 means diverts are still to be made; both other states, none running and count
        // reached, read as finished.
        if (get_sip_call_test_state() == 1) status(format("In testing(%d remaining,Idle)", get_sip_call_test_remain()));
        else status("Test finished");
        draw_stat_values();
        one_sip_call_test_stop();
        break;
    case INFORM_SIP_DIVERTING:
        // Compared with 0, not 1, so the last divert still shows as calling when the count is
        // already reached.
        if (get_sip_call_test_state() != 0)
            status(format("In testing(%d remaining,Divert calling)", get_sip_call_test_remain()));
        break;
    default: DefaultPublicInformProcessing(code); break;
    }
}

// A test started from page 62 ends with the page.
void end_test_call()
{
    // Ends the call in progress before the series. The page's Exit calls stop_sip_autotest again
    // afterwards, so that function has to bear a second call.
    API_CallServer_Common(CS_MSG_REMOTE_BYE, CALL_TYPE_SIP_DIVERT_TEST, nullptr, nullptr);
    stop_sip_autotest();
}

// ---- page 64 -----------------------------------------------------------------

constexpr int kLogX = 248, kLogW = 527;
int sipLogPage = 0;
int sipLogLines = 0;

void draw_log(int page, int)
{
    for (int r = 0; r < LIST_ROWS; r++) {
        const int y = list_row_y(r);
        API_OsdStringClearExt(kLogX, y, kLogW, LIST_ROW_CLEAR_H);
        char line[SIP_LOG_TEXT_MAX];
        const int index = page * LIST_ROWS + r;
        if (index < sipLogLines && Get_One_SipLog(index, line, sizeof line) == 0)
            text_at(kLogX, y, LIST_ROW_COLOUR, line, kLogW);
    }
    DisplaySchedule(SCROLL_BAR_X, SCROLL_BAR_Y, page, list_pages(sipLogLines));
}

}  // namespace

void start_one_sip_test()
{
    sip_test_settings_default();
    start_sip_call();
}

int SaveSipTestCount() { return save_test_setting(0); }
int SaveSipTestInterval() { return save_test_setting(1); }
int SaveSipTestRetryTime() { return save_test_setting(2); }
int SaveSipTestVideoQuality() { return save_test_setting(3); }

// ---- page 61 -----------------------------------------------------------------

int MENU_061_Sip_Tools_Init(int)
{
    // A visit from the settings frame starts at the first list page.
    if (GetLastNMenu() == kSettingsPage) sipToolsPage = 0;
    statClearConfirm = false;
    select_tab();
    list_title_display(256);
    draw_tools(sipToolsPage, LIST_ROWS);
    return 1;
}

int MENU_061_Sip_Tools_Process(Menu_Win_Msg* m)
{
    if (m->msg_class != MSG_CLASS_TOUCH) return page_common_process(m);
    if (m->state != INPUT_RELEASE) return 0;
    const int item = GetCurIcon();
    if (const int row = list_row_of_item(item); row >= 0) {
        tools_row(row);
        return 0;
    }
    // Back and paging also withdraw a pending clear, and before the list is redrawn, while the
    // remembered row still matches the screen.
    close_confirm();
    switch (item) {
    case ICON_LIST_BACK: popDisplayLastMenu(); break;
    case ICON_LIST_NEXT: PublicPageDownProcess(&sipToolsPage, LIST_ROWS, kToolsRows, draw_tools); break;
    case ICON_LIST_PREV: PublicPageUpProcess(&sipToolsPage, LIST_ROWS, kToolsRows, draw_tools); break;
    default: break;
    }
    return 0;
}

int MENU_061_Sip_Tools_Exit()
{
    close_confirm();
    return 0;
}

// ---- page 62 -----------------------------------------------------------------

int MENU_062_SipCallTest_Init(int)
{
    // Defaults are set only on arrival from the tools menu; a return from the keypad must keep the
    // value just saved.
    if (GetLastNMenu() == kToolsPage) sip_test_settings_default();
    select_tab();
    list_title_display(258);
    draw_test_rows();
    return 1;
}

int MENU_062_SipCallTest_Process(Menu_Win_Msg* m)
{
    if (m->msg_class != MSG_CLASS_TOUCH) return page_common_process(m);
    if (m->state != INPUT_RELEASE) return 0;
    const int item = GetCurIcon();
    if (const int row = list_row_of_item(item); row >= 0) test_row(row);
    else if (item == ICON_LIST_BACK) popDisplayLastMenu();
    return 0;
}

int MENU_062_SipCallTest_Exit() { return 0; }

// ---- page 63 -----------------------------------------------------------------

int MENU_063_SipStat_Init(int)
{
    const int from = GetLastNMenu();
    // Any origin other than page 61 counts as a test view, where leaving the page stops the test.
    statFromTools = from == kToolsPage;
    SipStatLogStr.clear();
    select_tab();
    list_title_display(260);
    if (from == kTestPage) draw_stat_placeholders();
    else draw_stat_values();
    return 1;
}

int MENU_063_SipStat_Process(Menu_Win_Msg* m)
{
    switch (m->msg_class) {
    case MSG_CLASS_TOUCH:
        if (m->state != INPUT_RELEASE) return 0;
        if (GetCurIcon() == ICON_LIST_BACK) {
            if (!statFromTools) end_test_call();
            popDisplayLastMenu();
        }
        return 0;
    case MSG_CLASS_KEY:
        if (m->state != INPUT_RELEASE || statFromTools) return page_common_process(m);
        if (m->key == KEY_TALK) {
            // Hangs up the current call, whatever its type, but does not stop the test series.
            API_CallServer_Common(CS_MSG_REMOTE_BYE, CallServer_Run.call_type.load(), nullptr, nullptr);
            return 0;
        }
        if (m->key == KEY_UNLOCK) {
            API_SwitchOsdLogViewState();
            return 0;
        }
        return page_common_process(m);
    case MSG_CLASS_INFORM:
    case MSG_CLASS_INFORM_6: stat_inform(m->state); return 0;
    default: return page_common_process(m);
    }
}

int MENU_063_SipStat_Exit()
{
    API_SetOsdLogViewState(0);
    // Covers the ways out that don't pass through the Back icon, which has already stopped the
    // test itself.
    if (!statFromTools) stop_sip_autotest();
    if (!SipStatLogStr.empty())
        API_add_log_item(DIVERT_LOG_CODE, DIVERT_LOG_TAG, "T%04d^Stat:%s", static_cast<int>(divert_log_index.load()),
                         SipStatLogStr.c_str());
    return 0;
}

// ---- page 64 -----------------------------------------------------------------

int MENU_064_SipLogView_Init(int)
{
    if (GetLastNMenu() == kToolsPage) sipLogPage = 0;
    select_tab();
    list_title_display(263);
    // The index built here is what draw_log reads its lines through; Exit frees it, so each visit
    // builds a new one.
    sipLogLines = Create_SipLog_Index_Tb();
    printf("sip log: %d lines\n", sipLogLines);
    if (sipLogLines == 0) {
        plat_sleep_ms(1000);
        API_MenuPopIfShown(kLogPage);
        return 1;
    }
    // The log may be shorter than on the last visit, which would leave the remembered page past
    // the end.
    if (sipLogPage >= list_pages(sipLogLines)) sipLogPage = 0;
    draw_log(sipLogPage, LIST_ROWS);
    return 1;
}

int MENU_064_SipLogView_Process(Menu_Win_Msg* m)
{
    if (m->msg_class != MSG_CLASS_TOUCH) return page_common_process(m);
    if (m->state != INPUT_RELEASE) return 0;
    switch (GetCurIcon()) {
    case ICON_LIST_BACK: popDisplayLastMenu(); break;
    case ICON_LIST_NEXT:
        if (sipLogLines > 0) PublicPageDownProcess(&sipLogPage, LIST_ROWS, sipLogLines, draw_log);
        break;
    case ICON_LIST_PREV:
        if (sipLogLines > 0) PublicPageUpProcess(&sipLogPage, LIST_ROWS, sipLogLines, draw_log);
        break;
    default: break;
    }
    return 0;
}

int MENU_064_SipLogView_Exit()
{
    free_SipLog_Index_Tb();
    sipLogLines = 0;
    return 0;
}
