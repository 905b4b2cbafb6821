// Date and time page (page 29) and the clock store: the unit's clock kept
// across restarts in "/mnt/nand1-2/timeTemp.txt" and in the MCU's own clock,
// the checks and the setter of the keypad's date and time purposes, and the
// per-minute chores (the hourly save, the SNTP update every 8 hours).
#pragma once

#include <cstdint>

constexpr const char* DATE_TIME_FILE = "/mnt/nand1-2/timeTemp.txt";

// The date and time as the page shows them (video-menu thread): year "20yy",
// the others two digits each.
struct Date_Time_Text {
    char year[5];
    char mon[3];
    char day[3];
    char hour[3];
    char min[3];
    char second[3];
};
extern Date_Time_Text dateTimeText;
// The digits typed on the keypad (purposes 2 and 3).
extern char inputSet[9];

// Restores the clock at start from the MCU or from the saved file (the board
// input thread, before it takes input). Ends with one line "clock: kept",
// "clock: set from the MCU", "clock: set from the saved time" or "clock: no
// saved time" (or "clock: not set: ..." when a setting failed). 0 or -1.
int DateAndTimeInit();
// The MCU's clock (seconds since 1970) as its packet 28 carried it (the
// serial link's thread).
void ReceiveLocalTimeFromStm8l(int32_t time);
// Asks the MCU for its clock (packet 27) and waits for the answer, at most
// ten looks 100 ms apart: the seconds, or -1 when none came.
int32_t GetLocalTimeFromStm8l();
// Sends the unit's time to the MCU, which keeps it as its clock (packet 28,
// seconds since 1970, least significant byte first).
void UpdateLocalTimeToStm8l();
// Writes "/mnt/nand1-2/timeTemp.txt" from the current time and the
// time-updated flag; 1 written, 0 when it cannot be.
int SaveDateAndTimeToFile();
// The clock's chores, once a minute (the MCU heartbeat's timer).
void OneHourSaveDateAndTime();

// The text fields from the local time: the date when date is non-zero, else
// the time of day.
void ReadDateTime(int date);
// Keypad purposes 2 and 3: the typed date (yyyymmdd, a day that exists in
// 2005..2037) or time (hhmm) checked, 0 or -1; then set as the system's date
// (date non-zero) or time of day. 0 or -1.
int RtcSet_ParaCheckDate();
int RtcSet_ParaCheckTime();
int set_system_date_time(int date);
// The pickers' callbacks: date mode (0 month-day-year, 1 day-month-year,
// 2 year-month-day) into parameter 63, time mode (0 12-hour, 1 24-hour)
// into parameter 62.
void DateModeSet(int mode);
void TimeModeSet(int flag);
