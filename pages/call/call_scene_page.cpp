// Call scene page (page 5): the page that chooses the mode (normal use,
// no-disturb for 8 hours or always, divert when not answered or always; the
// no-disturb setting itself is call/no_disturb.cpp) and starts the SIP
// divert test.
#include "pages/call/call_scene_page.h"

#include "pages/menu_pages.h"
#include "pages/page_conventions.h"
#include "pages/sip/sip_tools.h"
#include "base/hw/led.h"
#include "base/store/io_param.h"
#include "base/store/io_server.h"
#include "call/call_server.h"
#include "call/linphone_if.h"
#include "ui/list_helpers.h"
#include "ui/page_framework.h"
#include "ui/text_codec.h"
#include "ui/video_menu.h"
#include "platform/plat_time.h"

#include <array>
#include <mutex>

// ---- Page 5 ------------------------------------------------------------------

namespace {

// Row = mode.
constexpr std::array<Icon_Table_Row, 5> callSceneIconTable = {{{66, 142}, {67, 143}, {68, 144}, {69, 145}, {70, 146}}};
constexpr int kModes = static_cast<int>(callSceneIconTable.size());
constexpr int kRowTextW = 497;
constexpr int kItemTab = 205, kItemSipTest = 340;
constexpr int kTestX = 273, kTestY = 430, kTestW = 150, kTestH = 40;
constexpr uint16_t kTestColour = 0xF000;

// The mode in force. CallSceneIconSelect is the cursor's row, which the keys can move away from it
// until OK makes them equal again.
int CallSceneSetting = 0;
int CallSceneIconSelect = 0;
int CallScenePageSelect = 0;

// A failed read and a stored value above 4 both give 0, so the result is a valid row.
int parameter_165()
{
    uint8_t v[IO_VALUE_MAX + 1] = {};
    if (API_Event_IoServer_InnerRead_All(ID_165_CallScene_SET, v) != 0) return 0;
    return v[0] <= 4 ? v[0] : 0;
}

// The mode's mark, the no-disturb setting, and the divert choice stored
// only for the modes that are not no-disturb (its choice returns when a
// no-disturb period ends).
void apply_mode(int mode)
{
    ListSelect(mode, 1);
    CallSceneSetting = mode;
    if (Set_NoDisturbSetting(mode) == 0) {
        const uint8_t v[1] = {static_cast<uint8_t>(mode)};
        API_Event_IoServer_InnerWrite_All(ID_165_CallScene_SET, v);
    }
}

void choose_row(int row)
{
    // Touch can name a list row beyond the five modes; it is dropped before anything on the screen
    // changes.
    if (row < 0 || row >= kModes) return;
    BusySpriteDisplay(1);
    ListSelect(CallSceneIconSelect, 0);
    CallSceneIconSelect = row;
    apply_mode(row);
    // A choice by touch ends a running divert test before the page goes, as the back item does.
    API_CallServer_Common(CS_MSG_REMOTE_BYE, CALL_TYPE_SIP_DIVERT_TEST, nullptr, nullptr);
    // Holds the page, with its new mark, for 200 ms before the previous menu replaces it.
    plat_sleep_ms(200);
    popDisplayLastMenu();
}

void choose_cursor()
{
    BusySpriteDisplay(1);
    // The mark comes off the old mode's row, not the cursor's: with mode 3 set and the cursor on
    // row 1, row 3 is cleared and row 1 marked by apply_mode. The remainder keeps the row within
    // 0..4.
    ListSelect(CallSceneSetting % kModes, 0);
    apply_mode(CallSceneIconSelect);
    plat_sleep_ms(200);
    popDisplayLastMenu();
}

// Moves the highlight only; no setting changes until choose_cursor runs.
void move_cursor(int key)
{
    ListSelect(CallSceneIconSelect, 0);
    if (key == KEY_UP)
        PublicUpProcess(&CallSceneIconSelect, kModes);
    else
        PublicDownProcess(&CallSceneIconSelect, kModes);
    ListSelect(CallSceneIconSelect, 1);
}

void draw_rows()
{
    for (int r = 0; r < kModes; r++) {
        API_OsdStringClearExt(LIST_ROW_X, list_row_y(r), kRowTextW, LIST_ROW_CLEAR_H);
        API_OsdUnicodeStringDisplayWithIdAndAsc(LIST_ROW_X, list_row_y(r), LIST_ROW_COLOUR,
                                                static_cast<int>(callSceneIconTable[static_cast<size_t>(r)].message_id),
                                                1, nullptr, nullptr, kRowTextW);
    }
}

void sip_test_item()
{
    // The same state test guards the touch on this item, so the label is drawn only when a touch
    // could start the test.
    if (Get_SipSer_State() != 1) return;
    const uint32_t xy = GetIconXY(kItemSipTest);
    if (xy == 0) return;
    // The position is packed with x in the low 16 bits and y in the high 16: 0x00640140 is x 320,
    // y 100.
    const int x = static_cast<int>(xy & 0xFFFF), y = static_cast<int>(xy >> 16);
    // The width shrinks as x grows so that the text ends at 800: for x 320 it starts at 380 and
    // may take 420.
    API_OsdUnicodeStringDisplayWithIdAndAsc(x + 60, y + 18, LIST_ROW_COLOUR, 291, 1, nullptr, nullptr, 740 - x);
}

void inform(const Menu_Win_Msg* m)
{
    switch (m->state) {
    // Removes the text that state 73 writes into the same rectangle.
    case 71: API_OsdStringClearExt(kTestX, kTestY, kTestW, kTestH); break;
    case 73: {
        static constexpr char kText[] = "In testing";
        API_OsdStringClearExt(kTestX, kTestY, kTestW, kTestH);
        // sizeof counts the terminator, so 1 is taken off: 10 characters are drawn.
        API_OsdStringDisplayExt(kTestX, kTestY, kTestColour, kText, static_cast<int>(sizeof kText - 1), 1, TEXT_UTF8,
                                0);
        break;
    }
    default: DefaultPublicInformProcessing(m->state); break;
    }
}

}  // namespace

int DisplayCallScenePageIcon_CachePush(int page)
{
    // Drawing, caching and clearing all happen with updates held, so the rows never show. A return
    // added before the enabling call would leave the display held.
    API_DisableOsdUpdate();
    draw_rows();
    // The result is kept across the clearing below, so a failed push still leaves the screen tidy
    // and reaches the caller.
    const int r = API_menu_display_cache_push_string(5, page, LIST_ROW_X, LIST_ROW_Y, 520, 320);
    // The rows stay in the cache only: the screen under them is as it was.
    API_OsdStringClearExt(LIST_ROW_X, LIST_ROW_Y, 520, 320);
    API_EnableOsdUpdate();
    return r;
}

int DisplayCallScenePageIcon_CachePop(int page) { return API_menu_display_cache_pop_string(5, page); }

int MENU_005_CallScene_Init(int)
{
    CallSceneSetting = Get_NoDisturbSetting();
    // The stored divert choice counts only when the no-disturb setting is 0; otherwise that
    // setting names the row.
    if (CallSceneSetting == 0) CallSceneSetting = parameter_165();
    CallSceneIconSelect = CallSceneSetting % kModes;
    CallScenePageSelect = 0;
    // A cache that cannot be read back (a short file) is drawn anew.
    if (DisplayCallScenePageIcon_CachePop(CallScenePageSelect) != 0) draw_rows();
    ListSelect(CallSceneIconSelect, 1);
    API_MenuIconDisplaySelectOn(kItemTab);
    list_title_display(96);
    sip_test_item();
    return 1;
}

int MENU_005_CallScene_Process(Menu_Win_Msg* m)
{
    switch (m->msg_class) {
    case MSG_CLASS_TOUCH: {
        if (m->state != INPUT_RELEASE) break;
        const int item = GetCurIcon();
        if (const int row = list_row_of_item(item); row >= 0) {
            // CallScenePageSelect stays 0, so the sum is the touched row itself.
            choose_row(CallScenePageSelect * LIST_ROWS + row);
        } else if (item == ICON_BACK) {
            API_CallServer_Common(CS_MSG_REMOTE_BYE, CALL_TYPE_SIP_DIVERT_TEST, nullptr, nullptr);
            popDisplayLastMenu();
        } else if (item == kItemSipTest) {
            // The state is asked again because it may have changed since the label was drawn.
            if (Get_SipSer_State() == 1) start_one_sip_test();
        }
        break;
    }
    case MSG_CLASS_KEY:
        if (m->state != INPUT_RELEASE) break;
        switch (m->key) {
        case KEY_UP:
        case KEY_DOWN: move_cursor(m->key); break;
        case KEY_OK: choose_cursor(); break;
        default: DefaultPublicVkeyProcessing(m->key); break;
        }
        break;
    case MSG_CLASS_INFORM: inform(m); break;
    default: page_common_process(m); break;
    }
    return 0;
}

int MENU_005_CallScene_Exit() { return 0; }
