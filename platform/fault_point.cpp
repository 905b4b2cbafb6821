// Fault points for power-cut tests: the process dies at a named point (host only).
#include "platform/fault_point.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

void plat_fault_point(const char* name)
{
#ifdef UNIT_BOARD
    (void)name;
#else
    // Read at each call: a test sets it in the process it is about to cut.
    const char* want = getenv("UNIT_FAULT_POINT");
    if (want != nullptr && name != nullptr && strcmp(want, name) == 0) kill(getpid(), SIGKILL);
#endif
}
