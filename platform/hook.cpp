// hook_call: the report of a call into a module that is not built yet.
#include "platform/hook.h"

#include "platform/plat_trace.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

namespace {

// Sends each reported call to the trace, then to the console unless silenced, and last to the
// observer if one is set; both settings are atomic, so they can change while other threads report.
std::atomic<Hook_Observer> observer{nullptr};
std::atomic<bool> quiet{false};

void report(const char* name, const char* args)
{
    plat_trace("hook", "%s %s", name, args);
    if (!quiet.load()) {
        printf("[hook] %s %s\n", name, args);
        fflush(stdout);
    }
    // Loaded once, so the null test and the call use the same pointer.
    Hook_Observer o = observer.load();
    if (o != nullptr) o(name, args);
}

}  // namespace

void hook_call(const char* name, const char* fmt, ...)
{
    char args[512];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(args, sizeof args, fmt, ap);
    va_end(ap);
    report(name, args);
}

void hook_call(const char* name) { report(name, ""); }

void hook_set_observer(Hook_Observer o) { observer.store(o); }

void hook_set_quiet(bool q) { quiet.store(q); }

const char* hook_hex(char* out, unsigned long size, const unsigned char* data, int length)
{
    if (size == 0) return out;
    out[0] = '\0';
    unsigned long at = 0;
    // Four bytes cover a space, two digits and the terminator: size 9 holds three bytes, size 8
    // only two.
    for (int i = 0; data != nullptr && i < length && at + 4 <= size; i++)
        at += static_cast<unsigned long>(snprintf(out + at, size - at, i == 0 ? "%02X" : " %02X", data[i]));
    return out;
}
