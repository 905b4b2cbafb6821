// The clock and date of the home page, drawn in sprites every 5 s while
// the home page is on screen and the clock has been set or synchronised.
#pragma once

#include "base/runtime/os_timer.h"

#include <cstdint>

// Sprite numbers of the clock: digits 0-9 are sprites 0-9.
constexpr int CLOCK_SPRITE_COLON = 10;
constexpr int CLOCK_SPRITE_DATE_SEPARATOR = 11;
constexpr int CLOCK_SPRITE_AM = 12;
constexpr int CLOCK_SPRITE_PM = 13;
constexpr int CLOCK_TIME_ROW_Y = 450;
constexpr int CLOCK_DATE_ROW_Y = 420;

// The clock state (rtcMode): time mode (parameter 62: 0 12-hour, other
// 24-hour), date mode (parameter 63: 0 month/day/year, 1 day/month/year,
// 2 year/month/day) and the shown flag.
struct Rtc_Mode {
    int32_t time_mode;
    int32_t date_mode;
    uint8_t shown;
};

// Posts a redraw (type 8 action 2) every 5 s once started.
extern Os_Timer timerDateTime;

// Creates timerDateTime (200 ticks).
int DateTimeInit();
int OsdDateTimeSetState(int state);
int OsdDateTimeGetState();
// Shown flag 0 and the timer stopped.
int DateTimeClose();
// 1 once the clock was set or synchronised; while 0 the clock is not drawn.
void SetTimeUpdateFlag(int flag);
int GetTimeUpdateFlag();
// Parameters 62 and 63 through the parameter server (0 when unreadable).
int RtcGetTimeMode();
int RtcGetDateMode();
int RtcSetTimeMode(int mode);
int RtcSetDateMode(int mode);
int BcdToBin(int value);
// Draws the time row (y 450) and the date row (y 420) from the local time,
// when shown, on page 1 and with the time set; else nothing. 0 drawn, -1 not.
int DateTimeDisplay();
