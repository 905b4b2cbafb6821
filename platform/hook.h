// Calls into modules that are not built yet.
//
// Such a function keeps its real name and signature and, until its module
// lands, its body only reports the call here: one line "[hook] name args" on
// standard output (so process-level tests and people at the console see it)
// and a call to the observer a test may set.
#pragma once

using Hook_Observer = void (*)(const char* name, const char* args);

// printf-style arguments, shown after the name.
void hook_call(const char* name, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void hook_call(const char* name);

// Tests: receive every hook call (on the calling thread). nullptr stops it.
void hook_set_observer(Hook_Observer observer);

// Tests: silence the console line (the observer still runs).
void hook_set_quiet(bool quiet);

// Bytes as hex ("01 A2 ..."), cut to fit out, for a stand-in's arguments.
const char* hook_hex(char* out, unsigned long size, const unsigned char* data, int length);
