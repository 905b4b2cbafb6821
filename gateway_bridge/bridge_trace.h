// Console lines of gateway_bridge. Every line is formatted first and written
// with one call, so lines of different threads never interleave.
#pragma once

#include <cstdint>

// Prints the line on standard output.
void bridge_say(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Prints the line and hands it to the business log as well.
void bridge_say_log(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Prints head, then every byte as " %d ", then "\n\r".
void bridge_say_bytes(const char* head, const uint8_t* bytes, int length);
// Names the calling thread after its module ("vdp_IoServer.c" gives
// "vdp_IoServer"), as ps and /proc show it.
void bridge_name_thread(const char* file);
