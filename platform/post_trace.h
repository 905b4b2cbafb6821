// The trace of real calls a test or the console follows: the posts other
// tasks make to the screen task and what the screen task takes. Each call
// prints one line "[<kind>] name args" on standard output (a stand-in's
// report is hook_call's "[hook]" line, never this one) and reaches the
// observer a test may set.
#pragma once

using Post_Trace_Observer = void (*)(const char* name, const char* args);

// kind names the line ("post" for a posting call, "screen" for the screen
// task); printf-style arguments, shown after the name.
void post_trace(const char* kind, const char* name, const char* fmt, ...) __attribute__((format(printf, 3, 4)));

// Tests: receive every traced call (on the calling thread). nullptr stops it.
void post_trace_set_observer(Post_Trace_Observer observer);

// Tests: silence the console line (the observer still runs).
void post_trace_set_quiet(bool quiet);
