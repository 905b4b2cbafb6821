// The clock's time and date words, read from and written to the device.
#include "base/hw/rtc.h"

void RtcInit() { hd_RtcInit(); }

uint32_t RtcGetTime() { return hd_RtcGetTime(); }

uint32_t RtcGetDate() { return hd_RtcGetDate(); }

int RtcSetTime(uint32_t time) { return hd_RtcSetTime(time); }

int RtcSetDate(uint32_t date) { return hd_RtcSetDate(date); }

void RtcSyncSend()
{
    RtcGetDate();
    RtcGetTime();
}

void RtcSyncRequest() {}
