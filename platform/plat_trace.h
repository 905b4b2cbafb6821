// Time marks along the unit's roads (frame in, tasks, frame out), for the
// benchmarks. With UNIT_TRACE set in the environment, plat_trace(stage, ...)
// prints one line "[trace] <monotonic microseconds> <stage> <text>" on
// standard output, in one write; without it a mark costs one load.
#pragma once

bool plat_trace_on();
void plat_trace(const char* stage, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
