// post_trace: the console line and test observer of traced real calls.
#include "platform/post_trace.h"

#include "platform/plat_trace.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

namespace {

std::atomic<Post_Trace_Observer> observer{nullptr};
std::atomic<bool> quiet{false};

}  // namespace

void post_trace(const char* kind, const char* name, const char* fmt, ...)
{
    char args[512];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(args, sizeof args, fmt, ap);
    va_end(ap);
    plat_trace(kind, "%s %s", name, args);
    if (!quiet.load()) {
        // One write: lines of several tasks never interleave.
        printf("[%s] %s %s\n", kind, name, args);
        fflush(stdout);
    }
    Post_Trace_Observer o = observer.load();
    if (o != nullptr) o(name, args);
}

void post_trace_set_observer(Post_Trace_Observer o) { observer.store(o); }

void post_trace_set_quiet(bool q) { quiet.store(q); }
