// One trace mark written as a whole line "[trace] <µs> <stage> <text>" on
// standard output, and whether marks are wanted: the unit's plat_trace and
// the simulated sound card's own marks (platform/sound_card/, a module of its
// own) share them, header only.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

// UNIT_TRACE set in the environment, and not "0".
inline bool plat_trace_wanted()
{
    const char* v = getenv("UNIT_TRACE");
    return v != nullptr && v[0] != '\0' && v[0] != '0';
}

inline void plat_trace_line(long long us, const char* stage, const char* fmt, va_list ap)
{
    char line[256];
    int n = snprintf(line, sizeof line, "[trace] %lld %s ", us, stage);
    if (n < 0 || n >= static_cast<int>(sizeof line)) return;
    int m = vsnprintf(line + n, sizeof line - static_cast<size_t>(n) - 1, fmt, ap);
    if (m < 0) return;
    n += m;
    if (n > static_cast<int>(sizeof line) - 2) n = static_cast<int>(sizeof line) - 2;
    line[n++] = '\n';
    // Whole lines: stdout's buffer is flushed first, so they keep their order.
    fflush(stdout);
    ssize_t w = write(STDOUT_FILENO, line, static_cast<size_t>(n));
    (void)w;
}
