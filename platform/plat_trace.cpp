// Time marks for the benchmarks; see plat_trace.h.
#include "platform/plat_trace.h"

#include "platform/plat_time.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace {

bool trace_wanted()
{
    const char* v = getenv("UNIT_TRACE");
    return v != nullptr && v[0] != '\0' && v[0] != '0';
}

}  // namespace

bool plat_trace_on()
{
    static const bool on = trace_wanted();
    return on;
}

void plat_trace(const char* stage, const char* fmt, ...)
{
    if (!plat_trace_on()) return;
    const long long us = static_cast<long long>(plat_mono_us());
    char line[256];
    int n = snprintf(line, sizeof line, "[trace] %lld %s ", us, stage);
    if (n < 0 || n >= static_cast<int>(sizeof line)) return;
    va_list ap;
    va_start(ap, fmt);
    int m = vsnprintf(line + n, sizeof line - static_cast<size_t>(n) - 1, fmt, ap);
    va_end(ap);
    if (m < 0) return;
    n += m;
    if (n > static_cast<int>(sizeof line) - 2) n = static_cast<int>(sizeof line) - 2;
    line[n++] = '\n';
    // Whole lines: stdout's buffer is flushed first, so they keep their order.
    fflush(stdout);
    ssize_t w = write(STDOUT_FILENO, line, static_cast<size_t>(n));
    (void)w;
}
