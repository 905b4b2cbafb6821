// Fault points: the power-cut kill and the hung thread of the host tests, and an observer for tests in the same process.
#include "platform/fault_point.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <atomic>
#include <unistd.h>

namespace {
std::atomic<Fault_Observer> observer{nullptr};
}

void plat_fault_set_observer(Fault_Observer o) { observer.store(o); }

void plat_fault_point(const char* name)
{
#ifdef UNIT_BOARD
    (void)name;
#else
    // Read at each call: a test sets it in the process it is about to cut.
    const char* want = getenv("UNIT_FAULT_POINT");
    if (want != nullptr && name != nullptr && strcmp(want, name) == 0) kill(getpid(), SIGKILL);
    const char* stall = getenv("UNIT_STALL_POINT");
    if (stall != nullptr && name != nullptr && strcmp(stall, name) == 0) {
        for (;;) pause();  // a hung task: nothing ever wakes it
    }
    if (Fault_Observer o = observer.load(); o != nullptr && name != nullptr) o(name);
#endif
}

void plat_fault_point_at(const char* name, const char* detail)
{
#ifndef UNIT_BOARD
    const char* want = getenv("UNIT_FAULT_POINT");
    const char* at = want != nullptr ? strchr(want, '@') : nullptr;
    if (at != nullptr && name != nullptr && detail != nullptr) {
        const size_t n = static_cast<size_t>(at - want), tail = strlen(at + 1), length = strlen(detail);
        if (n == strlen(name) && strncmp(want, name, n) == 0 && tail > 0 && tail <= length &&
            strcmp(detail + length - tail, at + 1) == 0)
            kill(getpid(), SIGKILL);
    }
#else
    (void)detail;
#endif
    plat_fault_point(name);
}

bool plat_fail_point(const char* name)
{
#ifdef UNIT_BOARD
    (void)name;
    return false;
#else
    const char* want = getenv("UNIT_FAIL_POINT");
    return want != nullptr && name != nullptr && strcmp(want, name) == 0;
#endif
}
