// Page framework: the page table, page switches and the back stack, and the
// way from the board's input and the informs to the page on screen. All of
// it runs on the video-menu thread except the auto-close timer's callback,
// which only posts a close.
#include "ui/page_framework.h"
#include "platform/plat_trace.h"

#include "ui/menu_resource.h"
#include "ui/osd_layers.h"
#include "ui/osd_widgets.h"
#include "ui/text_codec.h"
#include "ui/video_menu.h"
#include "base/bus/unit_sr.h"
#include "base/hw/beep.h"
#include "base/hw/power.h"
#include "base/mcu/hal_input.h"
#include "base/mcu/mcu_uart.h"
#include "base/runtime/os_timer.h"
#include "media/video/video_capture.h"
#include "net/registry/device_manage.h"
#include "platform/plat_time.h"

#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <sys/time.h>

namespace {

// Stands in for a table row while no page table is set. Its null handlers are skipped wherever
// they would be called, so such a page is drawn but takes no input.
constexpr Menu_Function_Row kEmptyRow = {nullptr, nullptr, nullptr};

// The number is not checked here: SwitchOneMenu checks its range before take_row, and the other
// callers pass the constant 1.
const Menu_Function_Row& page_row(int number)
{
    const Menu_Page_Table* pages = page_router_hooks.pages;
    return pages != nullptr ? (*pages)[static_cast<size_t>(number)] : kEmptyRow;
}

void call_if(void (*f)())
{
    if (f != nullptr) f();
}

void enter_settings(int tab, int push)
{
    if (page_router_hooks.enter_settings != nullptr) page_router_hooks.enter_settings(tab, push);
}

void route_inform(void (*choice)(int inform), int inform)
{
    if (choice != nullptr) choice(inform);
}

// 1 when the movement test takes the doorbell's press as its test key.
bool doorbell_is_test_key()
{
    return page_router_hooks.doorbell_key != nullptr && page_router_hooks.doorbell_key() != 0;
}

bool call_server_busy()
{
    return page_router_hooks.call_server_busy != nullptr && page_router_hooks.call_server_busy() != 0;
}

}  // namespace

// Links to the modules above the framework. Each hook is tested for null before use, so an unset
// one means "do nothing" or "not active".
Page_Router_Hooks page_router_hooks;
// The back stack. depth is the number of entries and the top is at depth - 1; an entry with page 0
// stands for the closed screen, so going back to it closes the menu.
Menu_Trace MenuTrace;

namespace {

// Two releases make a double click when they lie at most 20 pixels apart on each axis and at most
// 300 ms apart.
constexpr int kDoubleClickPixels = 20;
constexpr int kDoubleClickMicros = 300000;
constexpr int kPowerDownInitTicks = 100;
// What the video-menu thread keeps about the open page: its three handlers, null while closed, and
// the memory of earlier input used to drop, pair or compare new input.
struct Page_State {
    Menu_Init_Fn init = nullptr;
    Menu_Process_Fn process = nullptr;
    Menu_Exit_Fn exit = nullptr;
    timeval valid_time{};       // MenuValidTime
    int dip_enable = 0;         // DipMenuEnable
    uint8_t last_click[HAL_INPUT_MSG_SIZE] = {};
    int click_count = 0;
    int last_key_item = -1;     // check_key_id_contineous
    timeval last_key_time{};
};
Page_State page;
// 0 while the idle screen shows, 1 while a page is open. It decides whether input goes to
// IdleWinMsgProcessing or to the page.
std::atomic<int> menu_on_state{0};
std::atomic<int> shown_page{0};  // mirror of the page on screen for other threads

Os_Timer t_power_down;
Os_Timer t_rtc;

// Each byte is widened to unsigned before its shift, so a top byte of 0x80 or more does not run
// into a sign bit. Bytes 01 02 00 00 give 0x201 = 513.
uint32_t le32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

// 64-bit arithmetic is needed: in 32 signed bits the product would overflow after 2147 seconds.
int64_t micros(int64_t sec, int64_t usec) { return sec * 1000000 + usec; }

void send_menu_state(uint8_t on) { api_uart_send_pack(UART_TYPE_MENU, &on, 1); }

bool bus_occupied() { return SR_State().taken == 1; }

// Overwrites page.exit, so the exit handler of the page being left must have run before this.
void take_row(int number)
{
    const Menu_Function_Row& r = page_row(number);
    page.init = r.init;
    page.process = r.process;
    page.exit = r.exit;
}

void run_exit()
{
    if (page.exit != nullptr) page.exit();
}

void to_page(Menu_Win_Msg* w)
{
    if (page.process != nullptr) page.process(w);
}

// While the log window is open it takes every touch: a release closes it and the page below sees
// nothing.
void page_touch(Menu_Win_Msg* w)
{
    if (Get_logViewState() != 0) {
        if (w->state == INPUT_RELEASE) {
            turn_off_log_win();
            API_SetOsdLogViewState(0);
        }
        return;
    }
    // The lookup also moves cur_icon into last_icon and sets cur_icon on a hit, so the icon calls
    // below depend on it having run first.
    const int hit = TouchKeyMapToIcon(w->key, w->y);
    if (hit < 0) {
        printf("TouchKeyMapToIcon err...\n");
        return;
    }
    if (hit == 0) {
        // The touch missed every item, for example when a finger slid off a button, so the icon
        // pressed before is put back to its normal look.
        if (!IfCtrlPressReleaseDisplay(OneMenuData.last_icon)) RestoreOldIcon();
        // A double click on an empty spot is rewritten as the release of the screenshot key. The
        // page gets it like a real key and may hand it to DefaultPublicVkeyProcessing.
        if (w->state == INPUT_DOUBLE_CLICK) {
            w->msg_class = MSG_CLASS_KEY;
            w->state = INPUT_RELEASE;
            w->key = KEY_SCREENSHOT;
            w->y = 0;
            printf("TOUCHDOUBLECLICK processing...\n");
            to_page(w);
        }
        return;
    }
    // On an item the second of two quick taps is an ordinary release, so fast tapping on a button
    // loses no tap.
    if (w->state == INPUT_DOUBLE_CLICK) w->state = INPUT_RELEASE;
    // A press only gives feedback; the page acts on the release.
    if (w->state == INPUT_PRESS) {
        API_Beep(BEEP_DI1);
        if (!IfCtrlPressReleaseDisplay(OneMenuData.cur_icon)) SelectCurIcon();
    } else if (w->state == INPUT_RELEASE) {
        AutoPowerOffReset();
        // The icon is restored before the page gets the release, because its handler may open
        // another page and the restore would then work on that one.
        if (!IfCtrlPressReleaseDisplay(OneMenuData.cur_icon)) RestoreOldIcon();
        to_page(w);
    }
}

// Keys on an open page: a press beeps, a hold or release goes to the page.
void page_key(Menu_Win_Msg* w)
{
    if (w->state == INPUT_PRESS) {
        API_Beep(BEEP_DI1);
    } else if (w->state == INPUT_HOLD || w->state == INPUT_RELEASE) {
        AutoPowerOffReset();
        to_page(w);
    }
}

// The movement test and the aging take every input while they run. 1 when taken.
int sys_hook_processing(Menu_Win_Msg* w)
{
    if (GetMovementTestState() == 0) return 0;
    // With no page open the test listens to informs only; other input is swallowed so that it
    // cannot open a page.
    if (menu_on_state.load() == 0) {
        if (w->msg_class == MSG_CLASS_INFORM) route_inform(page_router_hooks.test_inform, w->state);
        return 1;
    }
    switch (w->msg_class) {
    case MSG_CLASS_TOUCH:
        // check_click_continue has already replaced the second release of a quick pair by a double
        // click, so during the test that second tap has no effect.
        if (w->state != INPUT_DOUBLE_CLICK) page_touch(w);
        return 1;
    case MSG_CLASS_KEY: page_key(w); return 1;
    // Informs do not restart the auto-close timer, here or in WinMsgProcessing; only user input
    // keeps a page open.
    case MSG_CLASS_INFORM_6:
    case MSG_CLASS_INFORM: to_page(w); return 1;
    case MSG_CLASS_DIP:
    case MSG_CLASS_TEST_KEY:
        AutoPowerOffReset();
        to_page(w);
        return 1;
    default: return 1;
    }
}

void IdleWinMsgProcessing(Menu_Win_Msg* w)
{
    switch (w->msg_class) {
    case MSG_CLASS_KEY:
        // Only the release of a key from KEY_TALK to KEY_UNLOCK2, both included, wakes the idle
        // screen. The press before it is ignored, so one stroke acts once.
        if (w->state != INPUT_RELEASE || w->key < KEY_TALK || w->key > KEY_UNLOCK2) return;
        // While the bus is taken nothing is opened and the different beep tells the user so.
        if (bus_occupied()) API_Beep(BEEP_DI3);
        else if (w->key == KEY_TALK) call_if(page_router_hooks.monitor_door_station);
        else StartInitOneMenu(1, 0, 1);
        return;
    case MSG_CLASS_DIP:
        if (bus_occupied()) API_Beep(BEEP_DI3);
        else enter_settings(8, 1);
        return;
    case MSG_CLASS_TOUCH:
        if (w->state != INPUT_RELEASE) return;
        if (bus_occupied()) API_Beep(BEEP_DI3);
        else StartInitOneMenu(1, 0, 1);
        return;
    case MSG_CLASS_INFORM:
        route_inform(page_router_hooks.idle_inform, w->state);
        return;
    default: return;
    }
}

void WinMsgProcessing(Menu_Win_Msg* w)
{
    if (w->msg_class != MSG_CLASS_INFORM) {
        // Input stamped before the last switch, close or drop was queued
        // while the screen changed: it is not meant for what shows now.
        if (micros(static_cast<uint32_t>(w->tv_sec), static_cast<uint32_t>(w->tv_usec)) <=
            micros(page.valid_time.tv_sec, page.valid_time.tv_usec)) {
            // Moving the limit to now also drops the rest of the backlog: with a limit of 10.0 s,
            // an input stamped 9.9 s and handled at 10.8 s sets the limit to 10.8 s, so one
            // stamped 10.5 s and still queued is dropped too.
            UpdateMenuValidTime();
            return;
        }
    }
    // Must come before the idle and page routes, since a running test claims all classes of
    // message.
    if (sys_hook_processing(w)) return;
    if (menu_on_state.load() == 0) {
        IdleWinMsgProcessing(w);
        return;
    }
    switch (w->msg_class) {
    case MSG_CLASS_TOUCH: page_touch(w); break;
    case MSG_CLASS_KEY: page_key(w); break;
    case MSG_CLASS_INFORM_6:
    case MSG_CLASS_INFORM: to_page(w); break;
    case MSG_CLASS_DIP:
        AutoPowerOffReset();
        to_page(w);
        break;
    default: break;
    }
}

// The caller has already lowered depth, so the entry at index depth is the one just taken off. It
// is opened with push 0; pushing again would make the stack grow on every step back.
void show_stack_entry()
{
    const int d = MenuTrace.depth;
    if (MenuTrace.page[d] == 0) CloseOneMenu();
    else StartInitOneMenu(MenuTrace.page[d], MenuTrace.sub[d], 0);
}

}  // namespace

// The order matters: the push records OneMenuData's page, which is still the one being left until
// the new one is drawn, and the old exit handler runs before take_row replaces it. A number out of
// range returns 0 and changes nothing.
int SwitchOneMenu(int number, int sub_layout, int push)
{
    if (number < 0 || number >= MENU_PAGE_COUNT) return 0;
    UpdateMenuValidTime();
    // The board is told only on the change from closed to open, not on every switch between pages.
    if (menu_on_state.load() == 0) {
        menu_on_state.store(1);
        send_menu_state(1);
        if (number == 1) {
            // The home page is drawn already as the idle screen.
            printf("menu: page 1 shown\n");
            API_PowerRequst(POWER_KIND_TFT, 1);
            if (push) pushIntoMenuStack();
            run_exit();
            take_row(1);
            shown_page.store(1);
            AutoPowerOffReset();
            // The layers are not cleared first here, unlike in Menu_Display2. The handler then
            // gets 1 for an opened home page, where Menu_Close passes 0 for the idle screen.
            DisplayOneMenu(1, 0);
            if (page.init != nullptr) page.init(1);
            return 1;
        }
    }
    if (push) pushIntoMenuStack();
    run_exit();
    take_row(number);
    shown_page.store(number);
    if (sub_layout != 0) printf("menu: page %d view %d shown\n", number, sub_layout);
    else printf("menu: page %d shown\n", number);
    AutoPowerOffReset();
    const int missing = Menu_Display2(number, sub_layout);
    int result = page.init != nullptr ? page.init(number) : 0;
    // The screen is powered after drawing and init, so it lights up with the page in place. When
    // the page could not be drawn, power is not requested and init's result is returned.
    if (missing == 0) result = API_PowerRequst(POWER_KIND_TFT, 1);
    return result;
}

// The state goes to closed first, so code called from here on already sees no open page. The
// page's exit handler then runs before the stack is emptied and the idle screen drawn.
int CloseMenu()
{
    menu_on_state.store(0);
    shown_page.store(0);
    printf("menu: closed\n");
    API_PowerRequst(POWER_KIND_TFT, 0);
    send_menu_state(0);
    // The pointer is copied and cleared before the call: if the handler leads back into CloseMenu,
    // it finds no exit handler and does not run it twice.
    Menu_Exit_Fn exit = page.exit;
    page.init = nullptr;
    page.process = nullptr;
    page.exit = nullptr;
    if (exit != nullptr) exit();
    // Closed now: a close the timer would post later has nothing to close.
    Power_Down_Timer_Stop();
    ResetMenuStack();
    Menu_Close();
    // Taken after the redraw, so touches made while the screen was closing count as old and are
    // dropped.
    UpdateMenuValidTime();
    // A call in progress still needs the video capture, so it is left alone then.
    if (!call_server_busy()) capture_turn_on_just_full(0);
    return 1;
}

int popDisplayLastMenu() { return popDisplayLastNMenu(1); }

// Goes back n pages with one redraw. After going from page 1 to 5 to 7 the stack holds 0, 1, 5; n
// = 2 lowers depth from 3 to 1 and shows entry 1, which is page 1. Too large an n returns 0 and
// leaves the stack as it is.
int popDisplayLastNMenu(int n)
{
    if (n < 1 || MenuTrace.depth < n) return 0;
    MenuTrace.depth = static_cast<uint16_t>(MenuTrace.depth - n);
    show_stack_entry();
    return 1;
}

// Drops the top entry without showing it, so the next step back skips that page.
int popLastMenu()
{
    if (MenuTrace.depth == 0) return 0;
    MenuTrace.depth--;
    return 1;
}

void pushIntoMenuStack()
{
    const int d = MenuTrace.depth;
    // On a full stack the page is not recorded: the switch still happens, but a later step back
    // goes to the last page that was.
    if (d >= MENU_STACK_MAX) return;
    // The bottom entry is written as 0 whatever cur_menu holds, because the idle screen is drawn
    // as page 1 and would otherwise be taken for an open home page.
    if (d == 0) {
        MenuTrace.page[0] = 0;
        MenuTrace.sub[0] = 0;
    } else {
        MenuTrace.page[d] = OneMenuData.cur_menu;
        MenuTrace.sub[d] = OneMenuData.sub_menu;
    }
    MenuTrace.depth = static_cast<uint16_t>(d + 1);
}

void ResetMenuStack() { MenuTrace = Menu_Trace{}; }

// Replaces the top entry with the page on screen, keeping the depth, so the next step back returns
// to this page and view.
void UpdateCurMenuStack()
{
    if (MenuTrace.depth == 0) return;
    MenuTrace.page[MenuTrace.depth - 1] = OneMenuData.cur_menu;
    MenuTrace.sub[MenuTrace.depth - 1] = OneMenuData.sub_menu;
}

// Adds an entry for a page that was not shown, so that a step back leads there. As with a real
// push, a full stack ignores it.
void SimuPushIntoMenuStack(int number, int sub_layout)
{
    if (MenuTrace.depth >= MENU_STACK_MAX) return;
    MenuTrace.page[MenuTrace.depth] = static_cast<uint16_t>(number);
    MenuTrace.sub[MenuTrace.depth] = static_cast<uint16_t>(sub_layout);
    MenuTrace.depth++;
}

int GetCurMenuLevel() { return MenuTrace.depth; }

void UpdateMenuValidTime() { plat_gettimeofday(&page.valid_time); }
// With the limit at zero, any input stamped later than zero is accepted, including what was queued
// before.
void ResetMenuValidTime() { page.valid_time = timeval{}; }
int Empty_Function(int value) { return value; }
int EmptyFunction(int value) { return value; }

int GetMovementTestState()
{
    return page_router_hooks.movement_test_state != nullptr ? page_router_hooks.movement_test_state() : 0;
}

int GetMenuOnState() { return menu_on_state.load(); }
// After a close this is the page drawn as the idle screen, not 0; use GetMenuOnState or
// GetShownMenuPage to learn whether a page is open.
int GetCurMenuCnt() { return OneMenuData.cur_menu; }
int GetShownMenuPage() { return shown_page.load(); }
void SetCurMenuCnt(int number) { OneMenuData.cur_menu = static_cast<uint16_t>(number); }
int GetCurSubMenuCnt() { return OneMenuData.sub_menu; }
// The low byte of the icon code only: 0x1203 gives 3.
int GetCurSubMenuCursor() { return OneMenuData.cur_icon & 0xFF; }
int GetLastNMenu() { return OneMenuData.last_menu; }
int GetCurIcon() { return OneMenuData.cur_icon; }

void DisableOneMenu()
{
    OneMenuData.cur_menu = 0;
    // With drawn at 0, TouchKeyMapToIcon answers -1, so touches find no items until a page is
    // drawn again.
    OneMenuData.drawn = 0;
}

// Turns the second of two close releases into a double click by rewriting byte 14 of the message
// in place. Presses and holds pass through and do not break a pair.
void check_click_continue(uint8_t* m)
{
    if (m[14] != INPUT_RELEASE) return;
    if (page.click_count == 0) {
        memcpy(page.last_click, m, HAL_INPUT_MSG_SIZE);
        page.click_count = 1;
        return;
    }
    const uint8_t* l = page.last_click;
    const int dx = (m[16] | m[17] << 8) - (l[16] | l[17] << 8);
    const int dy = (m[18] | m[19] << 8) - (l[18] | l[19] << 8);
    const int64_t gap = micros(le32(m + 4), le32(m + 8)) - micros(le32(l + 4), le32(l + 8));
    // A release at (112, 60) 250 ms after one at (100, 50) pairs with it; at 350 ms it does not
    // and becomes the first of a new pair. A negative gap means the clock was set back, and is
    // treated the same way.
    if (dx > kDoubleClickPixels || dx < -kDoubleClickPixels || dy > kDoubleClickPixels ||
        dy < -kDoubleClickPixels || gap > kDoubleClickMicros || gap < 0) {
        memcpy(page.last_click, m, HAL_INPUT_MSG_SIZE);
        return;
    }
    m[14] = INPUT_DOUBLE_CLICK;
    // Starting afresh keeps a third quick tap from pairing with the second.
    page.click_count = 0;
}

// Turns a queue message into a Menu_Win_Msg. Kinds that need no page, and messages too short, end
// here; the rest goes on to WinMsgProcessing.
void MenuHalMessageProcessing(const uint8_t* message, int length)
{
    if (length < 4) return;
    Menu_Win_Msg w{};
    switch (message[2]) {
    case VM_IN_HAL: {
        if (length < HAL_INPUT_MSG_SIZE) return;
        uint8_t m[HAL_INPUT_MSG_SIZE];
        // Worked on as a copy, because check_click_continue may change the state byte and the
        // caller's message is const.
        memcpy(m, message, sizeof m);
        switch (m[12]) {
        case 1:
            w.msg_class = MSG_CLASS_KEY;
            w.state = m[14];
            w.key = m[13];
            break;
        case 3:
            if (m[13] != 1) return;
            if (!doorbell_is_test_key()) return;
            w.msg_class = MSG_CLASS_TEST_KEY;
            w.state = 1;
            w.key = 1;
            break;
        case 4:
            // Must run before the state is read from byte 14, or a double click would be seen as a
            // plain release.
            check_click_continue(m);
            w.msg_class = MSG_CLASS_TOUCH;
            w.state = m[14];
            w.key = m[16] | m[17] << 8;
            w.y = m[18] | m[19] << 8;
            break;
        case 5:
            // The first DIP event only sets the flag and is not passed on; those after it reach
            // the page.
            if (page.dip_enable == 0) {
                page.dip_enable = 1;
                return;
            }
            w.msg_class = MSG_CLASS_DIP;
            w.state = m[13];
            break;
        case 7: call_if(page_router_hooks.movement_test_init); return;
        default: return;
        }
        // Only input carries a stamp. Informs leave it at zero, which is why WinMsgProcessing
        // exempts them from its age check.
        w.tv_sec = static_cast<int32_t>(le32(m + 4));
        w.tv_usec = static_cast<int32_t>(le32(m + 8));
        break;
    }
    case VM_IN_INFORM:
        w.msg_class = MSG_CLASS_INFORM;
        w.state = message[3];
        break;
    case VM_IN_INFORM_DATA: {
        w.msg_class = MSG_CLASS_INFORM;
        w.state = message[3];
        // Not negative, thanks to the length check at the top. Longer data is cut to
        // INFORM_DATA_MAX, and data_length holds what was really copied.
        int n = length - 4;
        if (n > INFORM_DATA_MAX) n = INFORM_DATA_MAX;
        memcpy(w.data, message + 4, static_cast<size_t>(n));
        w.data_length = n;
        break;
    }
    default: return;
    }
    WinMsgProcessing(&w);
}

// Finds the item under a touch: 1 for a hit, 0 for none, -1 when no page is drawn. On 0 cur_icon
// stays as it was, so the caller can still restore that icon.
int TouchKeyMapToIcon(int x, int y)
{
    One_Menu_Data& d = OneMenuData;
    if (d.drawn == 0) return -1;
    d.last_icon = d.cur_icon;
    const int items = d.def.item_count < MENU_ITEM_MAX ? d.def.item_count : MENU_ITEM_MAX;
    // The edges belong to the item: x1 = 10 and x2 = 20 take both 10 and 20. An index outside the
    // item table never matches.
    auto inside = [&](int item) {
        if (item < 0 || item >= items) return false;
        const Menu_Item_Record& r = d.def.items[item];
        return x >= r.x1 && x <= r.x2 && y >= r.y1 && y <= r.y2;
    };
    const int keys = d.key_count < MENU_ITEM_MAX ? d.key_count : MENU_ITEM_MAX;
    // The first match wins, so where items overlap an earlier one in key order beats a later one,
    // and all of these beat the free items below.
    for (int p = 1; p <= keys; p++) {
        const int item = d.key_order[p - 1];
        if (!inside(item)) continue;
        d.last_key_cursor = d.key_cursor;
        d.key_cursor = static_cast<uint16_t>(p - 1);
        d.cur_item = static_cast<uint16_t>(item);
        d.cur_icon = d.def.items[item].code;
        printf("match is tab icon = %d\n", d.cur_icon);
        return 1;
    }
    // A hit on a free item leaves the key cursor where it was, since such items have no place in
    // the key order.
    const int frees = d.free_count < MENU_ITEM_MAX ? d.free_count : MENU_ITEM_MAX;
    for (int i = 0; i < frees; i++) {
        const int item = d.free_items[i];
        if (!inside(item)) continue;
        d.cur_item = static_cast<uint16_t>(item);
        d.cur_icon = d.def.items[item].code;
        printf("match no tab icon = %d\n", d.cur_icon);
        return 1;
    }
    return 0;
}

int DefaultPublicInformProcessing(int code)
{
    route_inform(page_router_hooks.page_inform, code);
    return 0;
}

// The common meaning of keys, for a page handler to fall back on for those it does not use itself.
int DefaultPublicVkeyProcessing(int key)
{
    switch (key) {
    case KEY_TALK: call_if(page_router_hooks.monitor_door_station); break;
    case KEY_CLOSE: CloseOneMenu(); break;
    case KEY_BACK: popDisplayLastMenu(); break;
    case KEY_SCREENSHOT: API_menu_create_bitmap_file(-1, -1, -1); break;
    default: break;
    }
    return 0;
}

void AutoPowerOffReset() { Power_Down_Timer_Set(MENU_POWER_DOWN_SECONDS); }

// Sets the new period before restarting, so the count begins anew with it. Called again before it
// runs out, it puts the close off by the full time.
void Power_Down_Timer_Set(int seconds)
{
    OS_SetTimerPeriod(&t_power_down, seconds * OS_TICKS_PER_SECOND);
    OS_RetriggerTimer(&t_power_down);
}

void Power_Down_Timer_Stop() { OS_StopTimer(&t_power_down); }

void Power_Down_Timer_Process()
{
    // Stopped before the close is posted, so one expiry gives one close.
    OS_StopTimer(&t_power_down);
    CloseOneMenu();
}

// The period given here is only a first value; Power_Down_Timer_Set replaces it when a page opens.
int Power_Down_Timer_Init() { return OS_CreateTimer(&t_power_down, Power_Down_Timer_Process, kPowerDownInitTicks); }

int Rtc_Timer_Init() { return OS_CreateTimer(&t_rtc, Rtc_Timer_Process, kPowerDownInitTicks); }

void Rtc_Timer_Process() { plat_trace("rtc-timer", "expired"); }

void Rtc_Timer_Set(int n)
{
    OS_SetTimerPeriod(&t_rtc, n * 100);
    OS_RetriggerTimer(&t_rtc);
}

int init_all_timer()
{
    init_mul_timer();
    Power_Down_Timer_Init();
    Rtc_Timer_Init();
    return 0;
}

int Menu_Display(int number) { return Menu_Display2(number, 0); }

// Turns DisplayOneMenu's answer round: 0 when the page was drawn, 1 when not. SwitchOneMenu relies
// on this to decide about the screen's power.
int Menu_Display2(int number, int sub_layout)
{
    ClearAllOsdLayersWithoutLogWin();
    return DisplayOneMenu(number, sub_layout) == 1 ? 0 : 1;
}

// Draws the home page as the idle screen without taking its row, so its process handler stays
// unset and input goes the idle way.
int Menu_Close()
{
    Menu_Display(1);
    const Menu_Function_Row& home = page_row(1);
    if (home.init != nullptr) home.init(0);
    return 0;
}

int Menu_Sprite_Display(int x, int y, int sprite) { return DisplayOneSprite(sprite, x, y); }
int Menu_Sprite_Close(int x, int y, int sprite) { return ClearOneSprite(sprite, x, y); }

// Returns 1 when item equals wanted and also came less than a second before. Item 5 at 10.2 s and
// at 10.9 s gives 1; at 11.3 s the gap is 1.1 s and gives 0. Each call is remembered, matching or
// not.
int check_key_id_contineous(int item, int seconds, int microseconds, int wanted)
{
    const timeval now{seconds, microseconds};
    const bool again = item == page.last_key_item &&
                       micros(now.tv_sec, now.tv_usec) - micros(page.last_key_time.tv_sec, page.last_key_time.tv_usec) <
                           1000000;
    page.last_key_item = item;
    page.last_key_time = now;
    return again && item == wanted ? 1 : 0;
}

// Keeps the text short: 7 of 120 reads "7/99+", 120 of 300 reads "120" without a total, and 12000
// reads "9999+".
int MenuListPageNum_Display(int x, int y, int colour, int current, int total)
{
    char cur[16], tot[16], text[48];
    if (current > 9999) snprintf(cur, sizeof cur, "%d+", 9999);
    else snprintf(cur, sizeof cur, "%d", current);
    if (current > 99) tot[0] = 0;
    else if (total > 99) snprintf(tot, sizeof tot, "/%d+", 99);
    else snprintf(tot, sizeof tot, "/%d", total);
    // The trailing blanks paint over what a longer earlier number left behind.
    snprintf(text, sizeof text, "%s%s     ", cur, tot);
    return API_OsdStringDisplayExt(x, y, colour, text, static_cast<int>(strlen(text)), 1, TEXT_UTF8, 0);
}

// Kinds 1 to 4 are sprites 65 to 68 at one fixed place. PromptBox_Hide uses the same numbers and
// place, so it must be given the kind that was shown.
int PromptBox_Display(int kind)
{
    if (kind < 1 || kind > 4) return -1;
    return DisplayOneSprite(64 + kind, 66, 70);
}

int PromptBox_Hide(int kind)
{
    if (kind < 1 || kind > 4) return -1;
    return ClearOneSprite(64 + kind, 66, 70);
}

// Blocks its caller for the request and then two more seconds while the result is shown, so no
// other input is handled on that thread meanwhile.
int IdleMenuUnlock(uint32_t ip, int lock)
{
    PromptBox_Display(1);
    // Locks count from 1: lock 1 sends 320 and lock 2 sends 321.
    const int answer = DeviceManageSingleLinkingReq(ip, static_cast<uint16_t>(320 + lock - 1));
    PromptBox_Hide(1);
    // The waiting box is hidden first because all boxes share one place. Answer 1 shows box 4, any
    // other answer box 2.
    const int box = answer == 1 ? 4 : 2;
    PromptBox_Display(box);
    API_Beep(2);
    plat_sleep_ms(2000);
    PromptBox_Hide(box);
    return -1;
}
