// Crash report: a signal handler that prints the fault and the call chain.
//
// Install it with sigaction and SA_SIGINFO for SIGSEGV, SIGBUS, SIGILL or
// SIGFPE. The chain is walked by frame pointers, so code built without them
// shows fewer frames (a fault in a leaf function that keeps no frame record
// skips its direct caller); names come from the dynamic symbol table (link
// with -rdynamic to see the program's own functions).
#pragma once

#include <csignal>
#include <cstddef>

constexpr int BACKTRACE_MAX_FRAMES = 100;

// Prints the report on standard output, then lets the signal take its
// default action (the process ends, with a core where enabled), so that a
// fault is never resumed and a supervisor sees the crash.
void DebugBacktrace(int signal, siginfo_t* info, void* context);

// Return addresses of the frame-pointer chain from frame, at most max.
// Stops at a pointer that does not lead up the stack.
int backtrace_frames(void* frame, void** addresses, int max);

// "module(symbol+0x1f) [0x...]" for an address, or "[0x...]" when nothing is
// known, into out (size bytes).
void backtrace_frame_symbols(const void* address, char* out, size_t size);
