// Time marks for the benchmarks; see plat_trace.h.
#include "platform/plat_trace.h"

#include "platform/plat_time.h"
#include "platform/trace_line.h"

#include <cstdarg>
#include <cstdio>
#include <unistd.h>

bool plat_trace_on()
{
    // Decided once, on the first call, and kept for the process.
    static const bool on = plat_trace_wanted();
    return on;
}

void plat_trace(const char* stage, const char* fmt, ...)
{
    if (!plat_trace_on()) return;
    va_list ap;
    va_start(ap, fmt);
    // The mark is in unit time, so under UNIT_TIME_SCALE differences between marks are scaled too.
    plat_trace_line(static_cast<long long>(plat_mono_us()), stage, fmt, ap);
    va_end(ap);
}
