// The remote menu of the bus's door stations and IP gateway: page 66 (the
// devices: the fast link, the menu password on the numeric keypad) and page
// 67 (the device's menu text, drawn by the remote-display widget as the
// device sends it, and the six keys relayed to it), with the commands the
// device sends (RmCmdProcess, on the bus task's thread) and the keypad's
// purpose 42 (password or input).
#include "pages/service/remote_menu.h"

#include "pages/keypad.h"
#include "pages/menu_pages.h"
#include "pages/page_conventions.h"
#include "base/bus/stack_ai.h"
#include "base/mcu/mcu_uart.h"
#include "base/runtime/vdp_task.h"
#include "base/util/line_limit.h"
#include "ui/text_codec.h"
#include "ui/video_menu.h"
#include "platform/hook.h"
#include "platform/plat_time.h"
#include "platform/post_trace.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

std::atomic<uint8_t> RmState{STATE_RM_SEL};
uint8_t Link_addr = 0;
char rmInput[RM_INPUT_MAX + 1] = "";

namespace {

struct Rm_Entry {
    const char* name;
    uint8_t address;
};
// RM_LIST: the door stations at 52..55 and the IP gateway at 44.
constexpr Rm_Entry RM_LIST[] = {{"DS-1", 52}, {"DS-2", 53}, {"DS-3", 54}, {"DS-4", 55}, {"IPG", 44}};
constexpr int kEntries = static_cast<int>(sizeof RM_LIST / sizeof RM_LIST[0]);

constexpr int kSystemSettingPage = 52, kMenuPage = 67;
constexpr int kTitle = 296;  // "RM list"
constexpr int kInstallerTabItem = 26;
constexpr int kKeyItemFirst = 270, kKeyItemLast = 275;
constexpr int kAcceptLooks = 10, kAcceptLookMs = 100;
// The stack's word that a frame has left (or not) comes after its send
// result; a frame the busy link drops gets none.
constexpr int kSentWaitMs = 1000;

enum : uint8_t {
    CMD_RM_PASSWORD = 64,
    CMD_RM_ANSWER = 65,
    CMD_RM_END = 66,
    CMD_RM_KEY_FIRST = 67,
    CMD_RM_INPUT_ASKED = 74,
    CMD_RM_INPUT_CLOSED = 75,
    CMD_RM_INPUT = 76,
};

int rmListPageSelect = 0;
// The input's length the device asked for (the bus task's thread sets it,
// the screen's reads it).
std::atomic<int> rmInputLength{1};
// Set while the password sent waits for its answer: an answer 65 counts only then.
std::atomic<bool> rmPasswordSent{false};
Line_Limit dropped_lines;
// The input keypad is over page 67 (the screen's thread only): page 67 shown
// again with it still set was left without an input. An input asked while
// page 67 comes back from the last one finds it clear.
bool inputKeypadShown = false;

const char* device_name(uint8_t address)
{
    for (const Rm_Entry& e : RM_LIST)
        if (e.address == address) return e.name;
    return "the device";
}

// A new-format unicast to the linked device; the stack's word that it has
// left is taken here, so that none is left waiting for a later request.
void rm_send(uint8_t command, uint8_t n, const uint8_t* data)
{
    if (AI_PushOneCmdIntoQueue(AI_KIND_UNICAST_EVENT, Link_addr, command, 1, n, data) != 0) {
        printf("remote menu: command %d to bus address %d not queued\n", command, Link_addr);
        return;
    }
    if (OS_WaitSingleEventTimed(STACK_EVENT_IN_TIME | STACK_EVENT_LATE, kSentWaitMs) == 0)
        printf("remote menu: command %d to bus address %d: no word that it left\n", command, Link_addr);
}

void draw_list()
{
    for (int r = 0; r < LIST_ROWS; r++) {
        const int entry = LIST_ROWS * rmListPageSelect + r;
        const int y = list_row_y(r);
        API_OsdStringClearExt(LIST_ROW_X, y, LIST_ROW_CLEAR_W, LIST_ROW_CLEAR_H);
        if (entry >= kEntries) continue;
        const char* name = RM_LIST[entry].name;
        API_OsdStringDisplayExt(LIST_ROW_X, y, LIST_ROW_COLOUR, name, static_cast<int>(strlen(name)), 1, TEXT_UTF8,
                                LIST_ROW_W);
    }
    DisplaySchedule(SCROLL_BAR_X, SCROLL_BAR_Y, rmListPageSelect, list_pages(kEntries));
}

void draw_screen(int screen, int)
{
    rmListPageSelect = screen;
    draw_list();
}

// A device chosen: the fast link, then its password on the numeric keypad.
void choose(int entry)
{
    if (entry < 0 || entry >= kEntries) return;
    Link_addr = RM_LIST[entry].address;
    if (AI_AppointFastLinkWithEventAck(Link_addr) != 1) {
        printf("remote menu: %s (bus address %d) did not confirm the link\n", RM_LIST[entry].name, Link_addr);
        page_refuse_beep();
        return;
    }
    RmState.store(STATE_RM_PASSWORD);
    rmPasswordSent.store(false);
    memset(rmInput, 0, sizeof rmInput);
    EnterKeypadMenu(KBD_TYPE_NUMERIC, KEYPAD_REMOTE_PASSWORD, rmInput, RM_PASSWORD_LENGTH, 0xFFFF, nullptr, 0);
}

// The device asked for an input (RmCmdProcess, run here on page 67).
void open_input_keypad()
{
    if (RmState.load() != STATE_RM_INPUT) return;
    memset(rmInput, 0, sizeof rmInput);
    inputKeypadShown = true;
    EnterKeypadMenu(KBD_TYPE_NUMERIC, KEYPAD_REMOTE_PASSWORD, rmInput, rmInputLength.load(), 0xFFFF, nullptr, 0);
}

void password_typed()
{
    const int n = static_cast<int>(strnlen(rmInput, RM_PASSWORD_LENGTH));
    uint8_t data[3 + RM_PASSWORD_LENGTH] = {0, myAddr.load(), static_cast<uint8_t>(n)};
    memcpy(data + 3, rmInput, static_cast<size_t>(n));
    // Set before the send: the answer may come while the send is waited for.
    rmPasswordSent.store(true);
    rm_send(CMD_RM_PASSWORD, static_cast<uint8_t>(3 + n), data);
    bool accepted = false;
    for (int look = 0; look < kAcceptLooks && !accepted; look++) {
        plat_sleep_ms(kAcceptLookMs);
        accepted = RmState.load() != STATE_RM_PASSWORD;
    }
    rmPasswordSent.store(false);
    memset(rmInput, 0, sizeof rmInput);
    if (accepted) {
        RmState.store(STATE_RM_CONNECT);
        StartInitOneMenu(kMenuPage, 0, 0);
        return;
    }
    RmState.store(STATE_RM_SEL);
    printf("remote menu: %s (bus address %d) did not accept the password\n", device_name(Link_addr), Link_addr);
    page_refuse_beep();
    popDisplayLastMenu();
}

void input_typed()
{
    inputKeypadShown = false;
    const int n = static_cast<int>(strnlen(rmInput, RM_INPUT_MAX));
    uint8_t data[2 + RM_INPUT_MAX] = {myAddr.load(), static_cast<uint8_t>(n)};
    memcpy(data + 2, rmInput, static_cast<size_t>(n));
    rm_send(CMD_RM_INPUT, static_cast<uint8_t>(2 + n), data);
    printf("RmState = STATE_RM_CONNECT\n");
    RmState.store(STATE_RM_CONNECT);
    popDisplayLastMenu();
}

bool with_data_byte(uint8_t command, uint8_t n, const uint8_t* data)
{
    if (n >= 1 && data != nullptr) return true;
    if (line_limit_take(dropped_lines, "remote menu"))
        printf("remote menu: command %d without its data byte dropped\n", command);
    return false;
}

}  // namespace

void RmCmdProcess(uint8_t command, uint8_t n, const uint8_t* data)
{
    char hex[3 * 16 + 1];
    post_trace("bus", "RmCmdProcess", "cmd=%d n=%d data=%s", command, n,
               hook_hex(hex, sizeof hex, data, data != nullptr ? std::min<int>(n, 16) : 0));
    // While the input keypad covers page 67 the state is 3, and while a page
    // replaced it 0: none of the three acts then.
    switch (command) {
    case CMD_RM_ANSWER: {
        if (!with_data_byte(command, n, data)) return;
        if (data[0] != 0) {
            printf("remote menu: the device refused the password (answer %d)\n", data[0]);
            return;
        }
        uint8_t from = STATE_RM_PASSWORD;
        if (rmPasswordSent.load() && RmState.compare_exchange_strong(from, STATE_RM_CONNECT))
            printf("RmState = STATE_RM_CONNECT\n");
        return;
    }
    case CMD_RM_END: {
        uint8_t from = STATE_RM_CONNECT;
        if (!RmState.compare_exchange_strong(from, STATE_RM_SEL)) return;
        printf("RmState = STATE_RM_SEL\n");
        API_MenuPopIfShown(kMenuPage);
        return;
    }
    case CMD_RM_INPUT_ASKED: {
        if (!with_data_byte(command, n, data)) return;
        uint8_t from = STATE_RM_CONNECT;
        if (!RmState.compare_exchange_strong(from, STATE_RM_INPUT)) return;
        int length = data[0];
        if (length > RM_INPUT_MAX) {
            printf("remote menu: an input of %d characters asked; command 76 carries %d\n", length, RM_INPUT_MAX);
            length = RM_INPUT_MAX;
        }
        rmInputLength.store(std::max(1, length));
        printf("RmState = STATE_RM_INPUT\n");
        API_MenuRunIfShown(kMenuPage, open_input_keypad);
        return;
    }
    default: return;
    }
}

int Input_RM_Password_Process()
{
    switch (RmState.load()) {
    case STATE_RM_PASSWORD: password_typed(); return 0;
    case STATE_RM_INPUT: input_typed(); return 0;
    default:
        // The menu ended while the keypad showed.
        popDisplayLastMenu();
        return -1;
    }
}

void TimerRmMenuExit()
{
    RmState.store(STATE_RM_SEL);
    rm_send(CMD_RM_END, 0, nullptr);
}

// ---- page 66 ----

int MENU_066_RM_List_Init(int)
{
    if (GetLastNMenu() == kSystemSettingPage) {
        rmListPageSelect = 0;
    } else {
        // Back from a device's menu or its password: the fast link goes.
        AI_AppointFastLinkWithEventAck(0);
    }
    RmState.store(STATE_RM_SEL);
    inputKeypadShown = false;
    API_MenuIconDisplaySelectOn(kInstallerTabItem);
    list_title_display(kTitle);
    draw_list();
    return 1;
}

int MENU_066_RM_List_Process(Menu_Win_Msg* m)
{
    if (m->msg_class != MSG_CLASS_TOUCH) return page_common_process(m);
    if (m->state != INPUT_RELEASE) return 0;
    const int item = GetCurIcon();
    const int row = list_row_of_item(item);
    if (row >= 0) {
        choose(LIST_ROWS * rmListPageSelect + row);
        return 0;
    }
    switch (item) {
    case ICON_LIST_BACK: popDisplayLastMenu(); break;
    case ICON_LIST_NEXT: PublicPageDownProcess(&rmListPageSelect, LIST_ROWS, kEntries, draw_screen); break;
    case ICON_LIST_PREV: PublicPageUpProcess(&rmListPageSelect, LIST_ROWS, kEntries, draw_screen); break;
    default: break;
    }
    return 0;
}

int MENU_066_RM_List_Exit() { return 0; }

// ---- page 67 ----

int MENU_067_RM_Display_Init(int)
{
    // Back from the input keypad without an input: the device is told.
    if (inputKeypadShown) {
        inputKeypadShown = false;
        uint8_t from = STATE_RM_INPUT;
        if (RmState.compare_exchange_strong(from, STATE_RM_CONNECT)) rm_send(CMD_RM_INPUT_CLOSED, 0, nullptr);
    }
    return 1;
}

int MENU_067_RM_Display_Process(Menu_Win_Msg* m)
{
    if (m->msg_class != MSG_CLASS_TOUCH) return page_common_process(m);
    if (m->state != INPUT_RELEASE) return 0;
    const int item = GetCurIcon();
    if (item >= kKeyItemFirst && item <= kKeyItemLast) {
        if (RmState.load() == STATE_RM_CONNECT) rm_send(static_cast<uint8_t>((item + 53) & 0xFF), 0, nullptr);
        return 0;
    }
    if (item == ICON_LIST_BACK) popDisplayLastMenu();
    return 0;
}

int MENU_067_RM_Display_Exit()
{
    if (RmState.load() == STATE_RM_CONNECT) TimerRmMenuExit();
    return 0;
}
