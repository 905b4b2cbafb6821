// Time texts for traces and records, from the unit's wall clock.
#pragma once

constexpr int TIME_TEXT_SIZE = 26;  // ctime's text with its line end and NUL

// The local time as ctime prints it, without the line end
// ("Mon Dec 14 17:00:00 2026"), into buffer (TIME_TEXT_SIZE bytes).
// Returns the text's length.
int get_format_time(char* buffer);

// Prints "::cur time <tag>=<seconds>.<microseconds>". 0.
int PrintCurrentTime(int tag);
