/*
 * Both functions read the wall clock through the platform layer: one renders it as calendar text
 * in the caller's buffer, the other prints raw seconds and microseconds.
 */
#include "base/util/util_time_text.h"

#include "platform/plat_time.h"

#include <cstdio>
#include <cstring>
#include <ctime>

int get_format_time(char* buffer)
{
    time_t now = plat_time();
    struct tm local;
    buffer[0] = '\0';
    // asctime_r needs 26 bytes; a year past 9999 would not fit.
    if (localtime_r(&now, &local) == nullptr || local.tm_year > 9999 - 1900 ||
        asctime_r(&local, buffer) == nullptr) {
        buffer[0] = '\0';
        return 0;
    }
    // asctime_r ends its text with a newline, so 25 characters become 24 here.
    size_t n = strlen(buffer);
    while (n > 0 && (buffer[n - 1] == '\n' || buffer[n - 1] == '\r')) buffer[--n] = '\0';
    return static_cast<int>(n);
}

int PrintCurrentTime(int tag)
{
    struct timeval tv;
    plat_gettimeofday(&tv);
    printf("::cur time %d=%d.%d\n\r", tag, static_cast<int>(tv.tv_sec), static_cast<int>(tv.tv_usec));
    return 0;
}
