// Page framework: the page table, switching and closing pages, the 10-level
// back stack, input and informs turned into window messages for the page on
// screen, the stale-input filter, touch mapping, the idle-screen rules, the
// movement-test hook and the 60 s auto-close. Runs on the video-menu thread;
// the getters are read from other threads (single words).
#pragma once

#include <array>
#include <cstdint>

constexpr int MENU_PAGE_COUNT = 70;
constexpr int MENU_STACK_MAX = 10;
constexpr int MENU_POWER_DOWN_SECONDS = 60;

// Window-message classes and states.
enum Menu_Msg_Class : int32_t {
    MSG_CLASS_TOUCH = 2,
    MSG_CLASS_KEY = 3,
    MSG_CLASS_INFORM_6 = 6,  // accepted like 7; nothing produces it
    MSG_CLASS_INFORM = 7,
    MSG_CLASS_DIP = 8,
    MSG_CLASS_TEST_KEY = 9,  // doorbell key during the movement test
};
enum Menu_Input_State : int32_t {
    INPUT_PRESS = 1,
    INPUT_HOLD = 2,
    INPUT_RELEASE = 4,
    INPUT_DOUBLE_CLICK = 5,
};
// Key codes of class 3.
enum Menu_Key : int32_t {
    KEY_TALK = 1,
    KEY_UNLOCK = 2,
    KEY_CLOSE = 3,
    KEY_OK = 4,
    KEY_UP = 5,
    KEY_DOWN = 6,
    KEY_BACK = 7,
    KEY_UNLOCK2 = 8,
    KEY_SCREENSHOT = 240,
};
constexpr int ICON_BACK = 200;

// The window message a page's Process receives.
struct Menu_Win_Msg {
    int32_t msg_class;
    int32_t state;        // input state, inform code, DIP value or test key
    int32_t key;          // key code, or touch x
    int32_t y;
    int32_t tv_sec;
    int32_t tv_usec;
    uint8_t data[96];     // inform data
    int32_t data_length;
};

using Menu_Init_Fn = int (*)(int page);
using Menu_Process_Fn = int (*)(Menu_Win_Msg* message);
using Menu_Exit_Fn = int (*)();

struct Menu_Function_Row {
    Menu_Init_Fn init;
    Menu_Process_Fn process;
    Menu_Exit_Fn exit;
};
using Menu_Page_Table = std::array<Menu_Function_Row, MENU_PAGE_COUNT>;

// The pages' side of the framework, given by pages/ (the page table of
// pages/menu_pages.h and the page router of pages/page_router.h: which
// page an inform opens, the aging, the movement test and the doorbell) and
// filled by app/hooks.cpp. The framework keeps the mechanism: the input's
// age, the test's hold on every input, the hand-over to the page on screen.
// Every member may be null (a program without the pages): a null table
// opens no page's handlers, a null inform choice opens nothing, a null
// doorbell_key drops the press, a null call_server_busy reads as idle, a
// null movement_test_state as no test running, any other null function is
// skipped.
struct Page_Router_Hooks {
    const Menu_Page_Table* pages = nullptr;              // row n: page n's handlers (MENU_FUNCTION_TAB)
    int (*enter_settings)(int tab, int push) = nullptr;  // the settings page at a tab (EnterSettingMenu)
    void (*idle_inform)(int inform) = nullptr;           // an inform on the idle screen
    void (*page_inform)(int inform) = nullptr;           // an inform no open page took
    void (*test_inform)(int inform) = nullptr;           // an inform on the idle screen during the test
    int (*doorbell_key)() = nullptr;                     // 1: the movement test's key, 0: the doorbell rang
    void (*movement_test_init)() = nullptr;              // the test jumper (the movement test's start)
    int (*movement_test_state)() = nullptr;              // nonzero while the movement test or the aging runs
    int (*call_server_busy)() = nullptr;                 // nonzero while a call runs (IfCallServerBusy)
    void (*monitor_door_station)() = nullptr;            // the talk key on the idle screen
};
extern Page_Router_Hooks page_router_hooks;

// The back stack; entry 0 is always {0, 0}, closing the menu.
struct Menu_Trace {
    uint16_t depth;
    uint16_t page[MENU_STACK_MAX];
    uint16_t sub[MENU_STACK_MAX];
};
extern Menu_Trace MenuTrace;

// Open a page: 0 above 69, else the Init's result, or the LCD request's
// when the page was drawn.
int SwitchOneMenu(int page, int sub_layout, int push);
int CloseMenu();
int popDisplayLastMenu();
int popDisplayLastNMenu(int n);
int popLastMenu();
void pushIntoMenuStack();
void ResetMenuStack();
void UpdateCurMenuStack();
void SimuPushIntoMenuStack(int page, int sub_layout);
int GetCurMenuLevel();
void UpdateMenuValidTime();
void ResetMenuValidTime();
int Empty_Function(int value);
int EmptyFunction(int value);

int GetMenuOnState();
int GetCurMenuCnt();
// The page on screen (0 while the menu is off), readable from any thread.
int GetShownMenuPage();
void SetCurMenuCnt(int page);
int GetCurSubMenuCnt();
int GetCurSubMenuCursor();
int GetLastNMenu();
int GetCurIcon();
void DisableOneMenu();

// Input and informs from the video-menu task (byte 1 is 1).
void MenuHalMessageProcessing(const uint8_t* message, int length);
// The double-click check of a touch-screen release (status turned to 5 for
// the second of a pair).
void check_click_continue(uint8_t* message);
// 1 hit, 0 none, -1 when the page is not drawn.
int TouchKeyMapToIcon(int x, int y);

int DefaultPublicInformProcessing(int code);
int DefaultPublicVkeyProcessing(int key);

// Auto-close.
void AutoPowerOffReset();
void Power_Down_Timer_Set(int seconds);
void Power_Down_Timer_Stop();
void Power_Down_Timer_Process();
int Power_Down_Timer_Init();
int Rtc_Timer_Init();
// The menu's RTC timer: its callback (nothing to do; a trace mark
// "rtc-timer" shows its expiry) and its period set to n x 100 ticks of 25
// ms, restarted.
void Rtc_Timer_Process();
void Rtc_Timer_Set(int n);
// Timer layer, then the two timers (main).
int init_all_timer();

// 0 drawn, 1 when the definition is missing.
int Menu_Display(int page);
int Menu_Display2(int page, int sub_layout);
// The idle screen: page 1 drawn, its Init run with no argument.
int Menu_Close();
int Menu_Sprite_Display(int x, int y, int sprite);
int Menu_Sprite_Close(int x, int y, int sprite);

// Two touches of the wanted item within 1 s: 1.
int check_key_id_contineous(int item, int seconds, int microseconds, int wanted);
int MenuListPageNum_Display(int x, int y, int colour, int current, int total);
int PromptBox_Display(int kind);
int PromptBox_Hide(int kind);
// The idle screen's unlock check of the unit at ip (network order), lock 1
// or 2: prompt box 1 while the device manager asks that unit about the
// link for command 320 + lock - 1, then box 4 when its answer differs and
// box 2 otherwise, the refusal beep, 2 s, the box hidden. Always -1 (the
// check unlocks nothing itself).
int IdleMenuUnlock(uint32_t ip, int lock);

// Nonzero while the movement test or the aging runs (page 51's, through
// page_router_hooks; 0 without the pages). The page framework and the local
// monitor read it; any thread.
int GetMovementTestState();
