// The board's real-time clock (/dev/rtc0): reads and sets it in BCD words,
// tells night from day for the ring volume, and runs a slow clock step in
// the sundry task. Three files: hd_RTC (the device), obj_RTC (the clock's
// words and the day/night state), task_RTC (requests, the step and its timer).
//
// Time word (bytes from the lowest): hour, minute, second (two BCD digits
// each), 0. Date word: weekday (0 Sunday .. 6 Saturday, computed from the
// date), month, day of month, year within the century (BCD). The device is
// opened for every access, so no descriptor is shared between threads.
//
// Clock message (sundry type 6, 18 bytes): Task_Msg_Head {2, requester, 6, 0},
// command (u32 little-endian: 0 set, 1 read, 2 periodic step), two bytes not
// read, date word, time word (u32 little-endian each).
#pragma once

#include "base/runtime/os_timer.h"

#include <cstdint>

enum Rtc_Command : uint32_t {
    RTC_CMD_SET = 0,
    RTC_CMD_READ = 1,
    RTC_CMD_STEP = 2,
};

constexpr int RTC_MSG_LEN = 18;
constexpr int RTC_MSG_DATE_AT = 10;
constexpr int RTC_MSG_TIME_AT = 14;
constexpr uint8_t RTC_REPLY_TYPE = 6 | 0x80;  // 134
constexpr int RTC_SET_WAIT_MS = 5000;
constexpr int RTC_TIMER_TICKS = 3000;       // 75 s
constexpr int RTC_SYNC_EVERY = 1200;        // steps between two reads (25 h)
constexpr int RTC_STATE_UNSET = 255;

// Parts of the words.
constexpr uint8_t rtc_hour(uint32_t time) { return static_cast<uint8_t>(time); }
constexpr uint8_t rtc_minute(uint32_t time) { return static_cast<uint8_t>(time >> 8); }
constexpr uint8_t rtc_second(uint32_t time) { return static_cast<uint8_t>(time >> 16); }
constexpr uint8_t rtc_weekday(uint32_t date) { return static_cast<uint8_t>(date); }
constexpr uint8_t rtc_month(uint32_t date) { return static_cast<uint8_t>(date >> 8); }
constexpr uint8_t rtc_day(uint32_t date) { return static_cast<uint8_t>(date >> 16); }
constexpr uint8_t rtc_year(uint32_t date) { return static_cast<uint8_t>(date >> 24); }

// ---- hd_RTC: the device ----
void hd_RtcInit();
// Reads the device; every byte 0 (and a message printed) when it cannot be
// opened or read. 0 or -1.
int hd_N329GetTime(uint32_t* time, uint32_t* date);
// Writes both words (the weekday byte ignored): 0, or -1 with a message.
int hd_N329SetTime(uint32_t time, uint32_t date);
uint32_t hd_RtcGetTime();
uint32_t hd_RtcGetDate();
// Set one word and keep the other as the device holds it.
int hd_RtcSetTime(uint32_t time);
int hd_RtcSetDate(uint32_t date);
// Two decimal digits (0..99) into one BCD byte.
uint8_t BinToBcd(int value);
// The weekday (0 Sunday .. 6 Saturday) of a date of the Gregorian calendar
// (full year, month 1..12), by Zeller's congruence.
int RtcWeekDay(int year, int month, int day);

// ---- obj_RTC: the clock ----
void RtcInit();
uint32_t RtcGetTime();
uint32_t RtcGetDate();
int RtcSetTime(uint32_t time);
int RtcSetDate(uint32_t date);
// Reads the date and the time (the values are not used further).
void RtcSyncSend();
void RtcSyncRequest();

// ---- task_RTC: requests, the step and the day/night state ----
extern Os_Timer timerRtc;
// 255 until the clock was set through API_RtcSet; then 1 at night, 0 by
// day. Parameter 34 holds the night's hours (low byte start, high byte end,
// plain binary): night runs from the start up to the end, across midnight
// when the start comes later in the day than the end.
int GetRtcState();
// Start: creates timerRtc and starts it.
int qel_TaskInit_Rtc();
// Sundry messages of type 6, on the sundry thread.
void qel_TaskProcessEvent_Rtc(const uint8_t* message, int length);
// Sets the clock. From the sundry task (requester 2) at once; otherwise
// posted, and the calling task waits up to 5 s for the reply on its own sync
// queue (a failed set sends none). 1 when set or the reply came, else 0.
int API_RtcSet(uint8_t requester, uint32_t date, uint32_t time);
// Posts a read request. The post's result.
int API_RtcSyncSend();
// The reply to a set: {requester, 2, 134, 0} on the requester's sync queue.
void RTCResponse(uint8_t requester);
// timerRtc's callback: posts a periodic step and restarts the timer.
void TimerRtcCallBack();
