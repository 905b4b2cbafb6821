// The real-time clock device /dev/rtc0: its time and date as BCD words.
// Opened for every access and closed again.
#include "base/hw/rtc.h"

#include "platform/board_dev.h"

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/rtc.h>

namespace {

// Reads and sets the clock through ioctls, translating between the kernel's struct rtc_time and
// two packed BCD words. From the lowest byte up, the time word holds hour, minute and second, and
// the date word holds weekday, month, day and two-digit year. Reads go through read_device, while
// the setters for a single word first fetch the other one, because the device takes time and date
// together. No state is kept between calls.
constexpr const char* kRtcDevice = "/dev/rtc0";

int bcd_to_bin(uint8_t v) { return (v >> 4) * 10 + (v & 0x0F); }

int read_device(struct rtc_time* t)
{
    memset(t, 0, sizeof *t);
    int fd = plat_dev_open(kRtcDevice, O_RDONLY);
    if (fd < 0) {
        printf("\topen /dev/rtc faild!!!\n");
        return -1;
    }
    int rc = plat_dev_ioctl(fd, RTC_RD_TIME, t);
    plat_dev_close(fd);
    if (rc < 0) {
        printf("ioctl RTC_RD_TIME  faild!!!\n");
        memset(t, 0, sizeof *t);
        return -1;
    }
    return 0;
}

}  // namespace

uint8_t BinToBcd(int value)
{
    // The tens are cut to one digit so that the result fits a byte: 59 gives 0x59 and 123 gives
    // 0x23.
    return static_cast<uint8_t>(((value / 10) % 10) << 4 | value % 10);
}

// Zeller's congruence, turned so that Sunday is 0. For 1 January 2024 the month is 13 of 2023, h
// is 170 % 7 = 2, and the result is 1, Monday.
int RtcWeekDay(int year, int month, int day)
{
    // January and February count as months 13 and 14 of the year before.
    if (month < 3) {
        month += 12;
        year -= 1;
    }
    const int k = year % 100;
    const int j = year / 100;
    const int h = (day + 13 * (month + 1) / 5 + k + k / 4 + j / 4 + 5 * j) % 7;  // 0 is Saturday
    return (h + 6) % 7;
}

void hd_RtcInit() {}

// Either pointer may be null when only one word is wanted. After a failed read the words handed
// out are 0 and the result is -1.
int hd_N329GetTime(uint32_t* time, uint32_t* date)
{
    struct rtc_time t;
    int rc = read_device(&t);
    uint32_t tw = 0, dw = 0;
    if (rc == 0) {
        const int year = t.tm_year + 1900;
        tw = BinToBcd(t.tm_hour) | BinToBcd(t.tm_min) << 8 | static_cast<uint32_t>(BinToBcd(t.tm_sec)) << 16;
        // The year within its century, whatever the century.
        dw = static_cast<uint32_t>(RtcWeekDay(year, t.tm_mon + 1, t.tm_mday)) | BinToBcd(t.tm_mon + 1) << 8 |
             static_cast<uint32_t>(BinToBcd(t.tm_mday)) << 16 | static_cast<uint32_t>(BinToBcd(year % 100)) << 24;
    }
    if (time != nullptr) *time = tw;
    if (date != nullptr) *date = dw;
    return rc;
}

int hd_N329SetTime(uint32_t time, uint32_t date)
{
    struct rtc_time t;
    memset(&t, 0, sizeof t);
    t.tm_hour = bcd_to_bin(rtc_hour(time));
    t.tm_min = bcd_to_bin(rtc_minute(time));
    t.tm_sec = bcd_to_bin(rtc_second(time));
    t.tm_mon = bcd_to_bin(rtc_month(date)) - 1;
    t.tm_mday = bcd_to_bin(rtc_day(date));
    // The word carries no century, so the year is set in the 2000s: 0x24 becomes 124, counted from
    // 1900. The weekday byte is not used.
    t.tm_year = bcd_to_bin(rtc_year(date)) + 100;
    int fd = plat_dev_open(kRtcDevice, O_RDONLY);
    if (fd < 0) {
        printf("\topen /dev/rtc faild!!!\n");
        return -1;
    }
    int rc = plat_dev_ioctl(fd, RTC_SET_TIME, &t);
    if (rc == 0)
        printf("Adjust current RTC time as: %04d-%02d-%02d %02d:%02d:%02d\n\n", t.tm_year + 1900, t.tm_mon + 1,
               t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
    else
        printf("ioctl RTC_SET_TIME  faild!!!\n");
    plat_dev_close(fd);
    return rc < 0 ? -1 : 0;
}

uint32_t hd_RtcGetTime()
{
    uint32_t time = 0;
    hd_N329GetTime(&time, nullptr);
    return time;
}

uint32_t hd_RtcGetDate()
{
    uint32_t date = 0;
    hd_N329GetTime(nullptr, &date);
    return date;
}

int hd_RtcSetTime(uint32_t time)
{
    return hd_N329SetTime(time, hd_RtcGetDate());
}

int hd_RtcSetDate(uint32_t date)
{
    return hd_N329SetTime(hd_RtcGetTime(), date);
}
