// The home page's clock (obj_OsdDateTime): time and date rows of sprites,
// redrawn by timerDateTime's posts on the video-menu thread.
#include "ui/osd_date_time.h"

#include "ui/menu_resource.h"
#include "ui/page_framework.h"
#include "ui/video_menu.h"
#include "base/store/io_param.h"
#include "base/store/io_server.h"
#include "platform/plat_time.h"

#include <algorithm>
#include <atomic>
#include <ctime>

// Keeps the home page clock going: the timer callback only posts a message to the video-menu queue
// and rearms the timer, while DateTimeDisplay does the drawing. It draws only when the shown flag
// and the time update flag are set and the home page is current. DateTimeInit creates the timer
// once; DateTimeClose clears the shown flag and stops it.
Os_Timer timerDateTime;

namespace {

constexpr int kTicks = 200;  // 5 s
constexpr int kHomePage = 1;

Rtc_Mode rtcMode{0, 0, 0};
// Atomic, so a thread other than the drawing one can set it.
std::atomic<int32_t> timeUpdateFlag{0};
bool timer_created = false;

void DateTimeMsgSend(int action)
{
    // Byte 2 is the message type and byte 4 the action; the last three bytes are zero.
    uint8_t m[8] = {TASK_ID_VIDEO_MENU, SOURCE_ID_NONE, VM_DATE_TIME, 0, static_cast<uint8_t>(action)};
    push_vdp_common_queue(&vdp_video_menu_mesg_queue, m, sizeof m);
}

void TimerDateTimeCallBack()
{
    DateTimeMsgSend(2);
    OS_RetriggerTimer(&timerDateTime);
}

int read_mode(int index)
{
    uint32_t v = 0;
    // A failed read counts as 0, which means 12-hour time and month/day/year.
    if (io_server_read_number(index, &v) != 0) return 0;
    return static_cast<int>(v);
}

void two_digits(int value, int* at)
{
    // Keeps the last two decimal digits: 7 gives 0 and 7, 123 gives 2 and 3.
    at[0] = value / 10 % 10;
    at[1] = value % 10;
}

}  // namespace

int DateTimeInit()
{
    if (timer_created) return 0;
    timer_created = true;
    return OS_CreateTimer(&timerDateTime, TimerDateTimeCallBack, kTicks);
}

int OsdDateTimeSetState(int state)
{
    rtcMode.shown = static_cast<uint8_t>(state != 0);
    return 0;
}

int OsdDateTimeGetState() { return rtcMode.shown; }

int DateTimeClose()
{
    rtcMode.shown = 0;
    if (timer_created) OS_StopTimer(&timerDateTime);
    return 0;
}

void SetTimeUpdateFlag(int flag) { timeUpdateFlag.store(flag); }
int GetTimeUpdateFlag() { return timeUpdateFlag.load(); }

int RtcGetTimeMode() { return read_mode(ID_62_TIME_FORMAT); }
int RtcGetDateMode() { return read_mode(ID_63_DATE_FORMAT); }

int RtcSetTimeMode(int mode)
{
    const uint8_t v = static_cast<uint8_t>(mode);
    return API_Event_IoServer_InnerWrite_All(ID_62_TIME_FORMAT, &v);
}

int RtcSetDateMode(int mode)
{
    const uint8_t v = static_cast<uint8_t>(mode);
    return API_Event_IoServer_InnerWrite_All(ID_63_DATE_FORMAT, &v);
}

// The high nibble holds the tens: 0x59 gives 5 * 10 + 9 = 59.
int BcdToBin(int value) { return (value >> 4) * 10 + (value & 0x0F); }

int DateTimeDisplay()
{
    if (rtcMode.shown == 0 || GetCurMenuCnt() != kHomePage || timeUpdateFlag.load() == 0) return -1;
    // Both modes are read again at each draw, so a changed parameter shows at the next one.
    rtcMode.time_mode = RtcGetTimeMode();
    rtcMode.date_mode = RtcGetDateMode();
    const time_t now = plat_time();
    struct tm t;
    localtime_r(&now, &t);

    int hour = t.tm_hour, digits[2];
    // AM or PM is chosen before the hour is changed. Hour 0 becomes 12 AM, 12 stays 12 PM and 13
    // becomes 01 PM.
    if (rtcMode.time_mode == 0) {
        DisplayOneSprite(hour < 12 ? CLOCK_SPRITE_AM : CLOCK_SPRITE_PM, 108, CLOCK_TIME_ROW_Y);
        if (hour >= 12) hour -= 12;
        if (hour == 0) hour = 12;
    }
    two_digits(hour, digits);
    DisplayOneSprite(digits[0], 38, CLOCK_TIME_ROW_Y);
    DisplayOneSprite(digits[1], 52, CLOCK_TIME_ROW_Y);
    DisplayOneSprite(CLOCK_SPRITE_COLON, 66, CLOCK_TIME_ROW_Y);
    two_digits(t.tm_min, digits);
    DisplayOneSprite(digits[0], 80, CLOCK_TIME_ROW_Y);
    DisplayOneSprite(digits[1], 94, CLOCK_TIME_ROW_Y);

    int yy[2], mm[2], dd[2];
    // tm_year counts from 1900, so 2024 is 124 and gives 24; the century is the fixed 2, 0 in the
    // rows below. tm_mon counts from 0, hence the + 1.
    two_digits(t.tm_year % 100, yy);
    two_digits(t.tm_mon + 1, mm);
    two_digits(t.tm_mday, dd);
    constexpr int S = CLOCK_SPRITE_DATE_SEPARATOR;
    int row[10];
    switch (rtcMode.date_mode) {
    case 2: { const int r[10] = {2, 0, yy[0], yy[1], S, mm[0], mm[1], S, dd[0], dd[1]}; std::copy(r, r + 10, row); break; }
    case 1: { const int r[10] = {dd[0], dd[1], S, mm[0], mm[1], S, 2, 0, yy[0], yy[1]}; std::copy(r, r + 10, row); break; }
    default: { const int r[10] = {mm[0], mm[1], S, dd[0], dd[1], S, 2, 0, yy[0], yy[1]}; std::copy(r, r + 10, row); break; }
    }
    // Ten sprites 14 pixels apart, from x 10 to x 136.
    for (int i = 0; i < 10; i++) DisplayOneSprite(row[i], 10 + 14 * i, CLOCK_DATE_ROW_Y);
    return 0;
}
