// The three indicator LEDs (red, green, blue), driven by the MCU.
//
// Modules report their state with API_LedControl (sundry message type 1):
// each request sets one topic (system, call, monitor, missed calls,
// no-disturb, upgrade, bus resource). A 2-tick timer service on the timer
// thread shows the topic that wins by priority as a scene: one colour,
// steady or flashing, the other two out.
#pragma once

#include "base/runtime/os_timer.h"

#include <cstdint>

enum Led_Request : uint8_t {
    LED_REQ_SYSTEM_1 = 0,
    LED_REQ_SYSTEM_2 = 1,
    LED_REQ_SYSTEM_CLEAR = 2,       // the start-up scene ends (sent by the board input thread)
    LED_REQ_SYSTEM_3 = 3,           // leaves the LEDs as they are
    LED_REQ_CALL_RINGING = 4,       // not over a transfer
    LED_REQ_CALL_TALKING = 5,       // not over a transfer
    LED_REQ_CALL_TRANSFER = 6,
    LED_REQ_CALL_IDLE = 7,
    LED_REQ_MONITOR_ON = 8,
    LED_REQ_MONITOR_2 = 9,
    LED_REQ_MONITOR_OFF = 10,
    LED_REQ_MISSED_CALL_ON = 11,
    LED_REQ_MISSED_CALL_OFF = 12,
    LED_REQ_NO_DISTURB_ON = 13,
    LED_REQ_NO_DISTURB_OFF = 14,
    LED_REQ_UPGRADE_ON = 15,        // upgrade from the SD card
    LED_REQ_UPGRADE_OFF = 16,
    LED_REQ_BUS_BUSY_ON = 17,       // bus resource busy
    LED_REQ_BUS_BUSY_OFF = 18,
};
constexpr int LED_REQUEST_COUNT = 19;

// LED masks of MCU packet 16 {state, mask}; state 0 lights, 1 puts out.
constexpr uint8_t LED_MASK_RED = 0x01;
constexpr uint8_t LED_MASK_GREEN = 0x02;
constexpr uint8_t LED_MASK_BLUE = 0x04;
constexpr uint8_t LED_STATE_LIT = 0;
constexpr uint8_t LED_STATE_OUT = 1;
// States the MCU flashes by itself (key backlights and the power LED).
constexpr uint8_t LED_STATE_FLASH_2 = 2;
constexpr uint8_t LED_STATE_FLASH_3 = 3;
constexpr uint8_t LED_STATE_FLASH_IRREGULAR = 4;  // power LED only

// Key backlight masks.
constexpr uint8_t KEY_LED_UP = 0x01;
constexpr uint8_t KEY_LED_MENU = 0x02;
constexpr uint8_t KEY_LED_TALK = 0x08;
constexpr uint8_t KEY_LED_UNLOCK = 0x10;
constexpr uint8_t KEY_LED_DOWN = 0x20;
constexpr uint8_t KEY_LED_BACK = 0x40;
constexpr uint8_t KEY_LED_NO_DISTURB = 0x80;
constexpr uint8_t POWER_LED_MASK = 0x04;

// Scenes (Get_Led_DisplayScene): -1 start-up, 0 idle, 1..3 system states,
// 4 ringing, 5 talking or monitor on, 6 transfer, 7 monitor state 2,
// 8 missed calls, 9 no-disturb, 10 upgrade, 11 bus resource busy.
constexpr int LED_SCENE_STARTUP = -1;

constexpr int LED_FLASH_TICKS = 2;  // one LED period, 50 ms

extern Os_Timer timerLedFlash;

// What the LED service asks the layers above: the movement test's aging
// phase (0 off, 1..3), every service. app/hooks.cpp fills it; empty, 0.
struct Led_Hooks {
    int (*aging_state)();
    int (*missed_calls)();  // unread missed calls, so the LED comes back lit at start
};
extern Led_Hooks led_hooks;

// Posts a sundry message of type 1 {request, a, b} (a and b are ignored).
// The post's result (0, or 1 when the queue is full or the task not started).
int API_LedControl(int request, int arg1, int arg2);

// Start (sundry task's start): LedInit. 0.
int qel_TaskInit_Led();
// Topics cleared, the system topic -1 (start-up scene), nothing shown yet;
// the service timer created once and started.
void LedInit();

// Sundry message of type 1 (the whole message; the request is byte 4), on
// the sundry thread: sets the request's topic. Nothing is shown until the
// next service. Requests above 18 are ignored.
void qel_TaskProcessEvent_Led(const uint8_t* message, int length);

// The scene the topics call for, first match by priority.
int Get_Led_DisplayScene();

// The service, every 2 ticks on the timer thread: the aging test's LEDs
// first, then a new scene when the topics call for one, then one flash step.
void TimerLedFlashCallBack();

// One LED each: x non-zero puts it out (state 1), 0 lights it. Any thread
// (the movement test writes them from the video-menu thread).
void hdLedRedCtrl(int x);
void hdLedGreenCtrl(int x);
void hdLedBlueCtrl(int x);

// Key backlights (KEY_LED_* bits): steady on or off.
void hdKeyLedCtrl(uint8_t keys, int on);
// Key backlights flashed by the MCU: state 2 or 3 (others are not sent).
void hdKeyLedFlashCtrl(uint8_t keys, uint8_t state);
// The power LED flashed by the MCU: state 2, 3 or 4 (irregular; others are not sent).
void hdPowerLedFlashCtrl(uint8_t state);
