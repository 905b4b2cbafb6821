// Rate limit for lines about hostile or broken input: the first lines of
// each second (LINE_LIMIT_BURST) are printed, the rest of that second only
// counted, and the count is said once the second is over, with the next line
// that comes or by line_limit_flush ("N more like it not shown"), so a flood of bad datagrams costs
// a few lines a second and loses no sign of its size.
#pragma once

#include "platform/plat_time.h"

#include <cstdint>
#include <cstdio>
#include <mutex>

constexpr unsigned LINE_LIMIT_BURST = 10;

struct Line_Limit {
    std::mutex lock;
    int64_t window_ms = -1000000;  // start of the current second (unit time)
    unsigned printed = 0;          // lines printed in it
    unsigned held = 0;             // lines not printed since the last count
};

// Whether the caller prints its line now. When it does after lines were
// held back, "<what>: N more like it not shown" is printed first.
inline bool line_limit_take(Line_Limit& limit, const char* what)
{
    unsigned held = 0;
    {
        std::lock_guard<std::mutex> g(limit.lock);
        const int64_t now = plat_mono_ms();
        if (now - limit.window_ms >= 1000) {
            limit.window_ms = now;
            limit.printed = 0;
        }
        if (limit.printed >= LINE_LIMIT_BURST) {
            limit.held++;
            return false;
        }
        limit.printed++;
        held = limit.held;
        limit.held = 0;
    }
    if (held > 0) printf("%s: %u more like it not shown\n", what, held);
    return true;
}

// Says the count of lines held back once their second is over, when no
// later line came to carry it; for a thread that wakes now and then (a
// receive loop). Prints nothing while nothing is held.
inline void line_limit_flush(Line_Limit& limit, const char* what)
{
    unsigned held = 0;
    {
        std::lock_guard<std::mutex> g(limit.lock);
        if (limit.held == 0 || plat_mono_ms() - limit.window_ms < 1000) return;
        held = limit.held;
        limit.held = 0;
    }
    printf("%s: %u more like it not shown\n", what, held);
}
