// Date and time page and the clock store.
#pragma once

#include <cstdint>

int DateAndTimeInit();
// The MCU's clock (seconds since 1970) as its packet 28 carried it.
void ReceiveLocalTimeFromStm8l(int32_t time);
// Sends the unit's time to the MCU, which keeps it as its clock (packet 28,
// seconds since 1970, least significant byte first).
void UpdateLocalTimeToStm8l();
// Writes "/mnt/nand1-2/timeTemp.txt" from the current time; 0 when it cannot.
int SaveDateAndTimeToFile();
// The clock's chores, once a minute (the MCU heartbeat's timer).
void OneHourSaveDateAndTime();

// Keypad purposes 2 and 3: the typed date (yyyymmdd) or time (hhmm) checked,
// 0 or -1; then set as the system's date (date non-zero) or time of day.
int RtcSet_ParaCheckDate();
int RtcSet_ParaCheckTime();
int set_system_date_time(int date);
