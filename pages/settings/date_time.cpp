// The clock store: the unit's clock saved in "/mnt/nand1-2/timeTemp.txt" and
// in the MCU (which keeps a clock while the board is off), restored from them
// at start, set from the keypad's date and time, and the per-minute chores
// that save it every hour and ask for the SNTP update every 8 hours.
#include "pages/settings/date_time.h"

#include "base/mcu/mcu_uart.h"
#include "base/store/io_param.h"
#include "base/store/io_server.h"
#include "net/time/sntp_client.h"
#include "net/wifi/wifi.h"
#include "ui/osd_date_time.h"
#include "platform/cmd_runner.h"
#include "platform/plat_time.h"
#include "platform/unit_root.h"

#include <arpa/inet.h>
#include <pthread.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

Date_Time_Text dateTimeText = {"2000", "01", "01", "00", "00", "00"};
char inputSet[9] = "";

namespace {

constexpr int kLineMax = 200;              // line 1 of the file, as read
constexpr int kAnswerLooks = 10;           // the MCU's answer: ten looks ...
constexpr int kAnswerLookMs = 100;         // ... 100 ms apart
constexpr int kFileSettleMs = 100;
constexpr int64_t kKeepAheadMinutes = 60;  // the clock may run this far past the saved time
constexpr int64_t kKeepAheadSeconds = 60;  // ... and this far past the MCU's
constexpr int kSaveEveryMinutes = 60;
constexpr int kSntpAfterMinutes = 479;     // past this count (8 hours) the SNTP update is due
constexpr int kYearFirst = 2005, kYearLast = 2037;

// The MCU's clock as its last packet 28 gave it (-1: none since the ask):
// written by the serial link's thread, read by the input thread.
struct Mcu_Time {
    pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t answered;
    int32_t value = -1;
    Mcu_Time() { plat_cond_init(&answered); }
};
Mcu_Time& receiveLocalTimeLock()
{
    static Mcu_Time t;
    return t;
}

// Minutes counted by the chores (the heartbeat's timer thread only; atomic
// because a test or a later caller may read it from elsewhere).
std::atomic<int> timeCnt{0};

bool leap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int days_in_month(int year, int month)
{
    static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12) return 0;
    return month == 2 && leap(year) ? 29 : kDays[month - 1];
}

struct Civil {
    int year, month, day, hour, minute, second;
};

bool civil_valid(const Civil& c)
{
    return c.year >= 1970 && c.year <= 2099 && c.month >= 1 && c.month <= 12 && c.day >= 1 &&
           c.day <= days_in_month(c.year, c.month) && c.hour >= 0 && c.hour <= 23 && c.minute >= 0 &&
           c.minute <= 59 && c.second >= 0 && c.second <= 59;
}

Civil civil_of(time_t t)
{
    struct tm tm = {};
    localtime_r(&t, &tm);
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

// The local date and time as seconds since 1970; -1 when it has none.
time_t time_of(const Civil& c)
{
    struct tm tm = {};
    tm.tm_year = c.year - 1900;
    tm.tm_mon = c.month - 1;
    tm.tm_mday = c.day;
    tm.tm_hour = c.hour;
    tm.tm_min = c.minute;
    tm.tm_sec = c.second;
    tm.tm_isdst = -1;
    return mktime(&tm);
}

// A run of exactly n decimal digits at text as a number, else -1.
int digits_value(const char* text, int n)
{
    int v = 0;
    for (int i = 0; i < n; i++) {
        if (!isdigit(static_cast<unsigned char>(text[i]))) return -1;
        v = v * 10 + (text[i] - '0');
    }
    return v;
}

// The clock set to t and the hardware clock written from it; false (said)
// when either cannot be done.
bool set_clock(time_t t, const char* from)
{
    if (t < 0 || plat_set_wall_time(t) != 0) {
        printf("clock: not set: the clock refused the time %s (%s)\n", from, strerror(errno));
        return false;
    }
    const int rc = plat_run({"hwclock", "-w"});
    if (rc != 0) {
        printf("clock: hwclock -w failed (%d): the hardware clock keeps its old time\n", rc);
        return false;
    }
    return true;
}

// Line 1's six groups after its first double quote ("date -s \"y-m-d h:m:s\"").
bool parse_saved(const char* line, Civil* saved)
{
    const char* quote = strchr(line, '"');
    if (quote == nullptr) return false;
    Civil c{};
    if (sscanf(quote + 1, "%d-%d-%d %d:%d:%d", &c.year, &c.month, &c.day, &c.hour, &c.minute, &c.second) != 6)
        return false;
    *saved = c;
    return true;
}

}  // namespace

void ReceiveLocalTimeFromStm8l(int32_t time)
{
    Mcu_Time& m = receiveLocalTimeLock();
    pthread_mutex_lock(&m.lock);
    const int32_t before = m.value;
    m.value = time;
    pthread_cond_broadcast(&m.answered);
    pthread_mutex_unlock(&m.lock);
    printf("receiveLocalTime = %d, receiveLocalTime = %d\n", before, time);
}

int32_t GetLocalTimeFromStm8l()
{
    Mcu_Time& m = receiveLocalTimeLock();
    pthread_mutex_lock(&m.lock);
    m.value = -1;
    pthread_mutex_unlock(&m.lock);
    api_uart_send_pack(UART_TYPE_LOCAL_TIME_ASK, nullptr, 0);
    int32_t got = -1;
    int i = 0;
    pthread_mutex_lock(&m.lock);
    for (; i < kAnswerLooks; i++) {
        const struct timespec look = plat_deadline_ms(kAnswerLookMs);
        while (m.value == -1 && plat_cond_wait_until(&m.answered, &m.lock, look) != ETIMEDOUT) {
        }
        if (m.value != -1) break;
    }
    got = m.value;
    pthread_mutex_unlock(&m.lock);
    printf("receiveLocalTime = %d, i = %d\n", got, i);
    return got;
}

void UpdateLocalTimeToStm8l()
{
    const uint32_t now = static_cast<uint32_t>(plat_time());
    const uint8_t buff[4] = {static_cast<uint8_t>(now), static_cast<uint8_t>(now >> 8),
                             static_cast<uint8_t>(now >> 16), static_cast<uint8_t>(now >> 24)};
    api_uart_send_pack(UART_TYPE_LOCAL_TIME_UPDATE, buff, sizeof buff);
    printf("UpdateLocalTimeToStm8l buff[0] = 0x%x, buff[1] = 0x%x, buff[2] = 0x%x,buff[3] = 0x%x\n", buff[0],
           buff[1], buff[2], buff[3]);
}

int SaveDateAndTimeToFile()
{
    const Civil c = civil_of(plat_time());
    char text[96];
    const int n = snprintf(text, sizeof text, "date -s \"%04d-%02d-%02d %02d:%02d:%02d\"\nupdate falg=%d\n", c.year,
                           c.month, c.day, c.hour, c.minute, c.second, GetTimeUpdateFlag());
    if (n <= 0 || static_cast<size_t>(n) >= sizeof text ||
        plat_write_file_atomic(DATE_TIME_FILE, text, static_cast<size_t>(n)) != 0) {
        printf("clock: %s cannot be written (%s)\n", DATE_TIME_FILE, strerror(errno));
        return 0;
    }
    return 1;
}

int DateAndTimeInit()
{
    FILE* f = plat_fopen(DATE_TIME_FILE, "r");
    if (f == nullptr) {
        printf("clock: no saved time\n");
        return 0;
    }
    plat_sleep_ms(kFileSettleMs);
    char line[kLineMax + 2] = {};
    Civil saved{};
    bool saved_ok = false;
    if (fgets(line, sizeof line, f) != nullptr) {
        printf("%s", line);
        if (strchr(line, '\n') == nullptr) {
            // A line past its room: the rest is no part of the time.
            int ch;
            while ((ch = fgetc(f)) != EOF && ch != '\n') {
            }
        }
        saved_ok = parse_saved(line, &saved);
        if (saved_ok && !civil_valid(saved)) {
            printf("clock: the saved time %04d-%02d-%02d %02d:%02d:%02d is no date: not used\n", saved.year,
                   saved.month, saved.day, saved.hour, saved.minute, saved.second);
            saved_ok = false;
        }
    }
    int updateFlag = 0;
    char line2[kLineMax + 2] = {};
    if (fgets(line2, sizeof line2, f) == nullptr || sscanf(line2, "%*[^=]=%d", &updateFlag) != 1) updateFlag = 0;
    printf("updateFlag=%d\n", updateFlag);
    fclose(f);

    const time_t now = plat_time();
    const Civil cur = civil_of(now);
    printf("curtime %04d-%02d-%02d %02d-%02d-%02d\n", cur.year, cur.month, cur.day, cur.hour, cur.minute, cur.second);
    printf("saveTime %04d-%02d-%02d %02d-%02d-%02d\n", saved.year, saved.month, saved.day, saved.hour, saved.minute,
           saved.second);
    // Minutes apart on the real calendar (a month's end is no jump).
    const time_t saved_t = saved_ok ? time_of(saved) : -1;
    const int64_t cur_m = static_cast<int64_t>(now) / 60, saved_m = saved_t >= 0 ? saved_t / 60 : 0;
    const int64_t temp = cur_m - saved_m;
    printf("temp = curtime - saveTime -> %lld = %lld - %lld\n", static_cast<long long>(temp),
           static_cast<long long>(cur_m), static_cast<long long>(saved_m));

    const int32_t t_stm8 = GetLocalTimeFromStm8l();
    printf("t_stm8 = %d, t_now = %lld\n", t_stm8, static_cast<long long>(now));

    if (t_stm8 == -1 || t_stm8 == 0) {
        if (!saved_ok) {
            printf("clock: kept (no MCU time and no complete saved time)\n");
            return -1;
        }
        if (temp >= 0 && temp <= kKeepAheadMinutes) {
            SetTimeUpdateFlag(updateFlag);
            SaveDateAndTimeToFile();
            printf("clock: kept\n");
            return 0;
        }
        if (!set_clock(saved_t, "saved")) return -1;
        SaveDateAndTimeToFile();
        printf("clock: set from the saved time\n");
        return 0;
    }
    const int64_t ahead = static_cast<int64_t>(now) - t_stm8;
    const bool keep = ahead >= 0 && ahead <= kKeepAheadSeconds;
    if (!keep && !set_clock(static_cast<time_t>(t_stm8), "of the MCU")) return -1;
    SetTimeUpdateFlag(updateFlag);
    SaveDateAndTimeToFile();
    printf("clock: %s\n", keep ? "kept" : "set from the MCU");
    return 0;
}

void OneHourSaveDateAndTime()
{
    const int count = timeCnt.fetch_add(1) + 1;
    if (count % kSaveEveryMinutes == 0) {
        SaveDateAndTimeToFile();
        UpdateLocalTimeToStm8l();
    }
    if (count <= kSntpAfterMinutes || GetWifiConnected() == 0) return;
    timeCnt.store(0);
    uint32_t on = 0, zone = 0;
    if (io_server_read_number(ID_174_TIME_AUTO_UPDATE, &on) != 0 || on != 1) return;
    if (io_server_read_number(ID_173_TIME_ZONE, &zone) != 0) return;
    char server[IO_VALUE_MAX + 1] = {};
    if (API_Event_IoServer_InnerRead_All(ID_186_TIME_SERVER, server) != 0) return;
    server[IO_VALUE_MAX] = '\0';
    struct in_addr address {};
    if (inet_pton(AF_INET, server, &address) != 1) {
        printf("clock: the time server \"%s\" is no IPv4 address: no SNTP update\n", server);
        return;
    }
    sync_time_from_sntp_server(address.s_addr, static_cast<int>(zone) - 12);
}

void ReadDateTime(int date)
{
    const Civil c = civil_of(plat_time());
    Date_Time_Text& t = dateTimeText;
    if (date != 0) {
        snprintf(t.year, sizeof t.year, "20%02d", c.year % 100);
        snprintf(t.mon, sizeof t.mon, "%02d", c.month);
        snprintf(t.day, sizeof t.day, "%02d", c.day);
    } else {
        snprintf(t.hour, sizeof t.hour, "%02d", c.hour);
        snprintf(t.min, sizeof t.min, "%02d", c.minute);
        snprintf(t.second, sizeof t.second, "%02d", c.second);
    }
}

int RtcSet_ParaCheckDate()
{
    if (strnlen(inputSet, sizeof inputSet) != 8) return -1;
    const int year = digits_value(inputSet, 4), month = digits_value(inputSet + 4, 2),
              day = digits_value(inputSet + 6, 2);
    if (year < kYearFirst || year > kYearLast || month < 1 || day < 1) return -1;
    // A day the month has: the 30th of February would land on March 2nd.
    if (day > days_in_month(year, month)) return -1;
    return 0;
}

int RtcSet_ParaCheckTime()
{
    if (strnlen(inputSet, sizeof inputSet) != 4) return -1;
    const int hour = digits_value(inputSet, 2), minute = digits_value(inputSet + 2, 2);
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59) return -1;
    const size_t sn = strnlen(dateTimeText.second, sizeof dateTimeText.second);
    const int second = digits_value(dateTimeText.second, static_cast<int>(sn));
    if (sn < 1 || sn > 2 || second < 0 || second > 59) return -1;
    return 0;
}

int set_system_date_time(int date)
{
    Civil c = civil_of(plat_time());
    if (date != 0) {
        if (RtcSet_ParaCheckDate() != 0) return -1;
        c.year = digits_value(inputSet, 4);
        c.month = digits_value(inputSet + 4, 2);
        c.day = digits_value(inputSet + 6, 2);
    } else {
        if (RtcSet_ParaCheckTime() != 0) return -1;
        c.hour = digits_value(inputSet, 2);
        c.minute = digits_value(inputSet + 2, 2);
        c.second = 0;
    }
    if (!set_clock(time_of(c), "typed")) return -1;
    SetTimeUpdateFlag(1);
    SaveDateAndTimeToFile();
    // The MCU's clock too: at the next start it would otherwise put the
    // clock back to its own time.
    UpdateLocalTimeToStm8l();
    printf("clock: set to %04d-%02d-%02d %02d:%02d:%02d\n", c.year, c.month, c.day, c.hour, c.minute, c.second);
    return 0;
}

void DateModeSet(int mode)
{
    if (mode < 0 || mode > 2) return;
    RtcSetDateMode(mode);
}

void TimeModeSet(int flag) { RtcSetTimeMode(flag != 0 ? 1 : 0); }
