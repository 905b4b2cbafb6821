// Memo recording and playback control.
#pragma once

#include <cstdint>

// Clear the recording and playback states (run by the parameter server's thread at start).
int memo_vd_record_init();
int memo_vd_playback_init();

// Starts a memo of a visitor (a clip on the SD card, else a photo) when
// automatic recording is on. 0 started, -1 recording off, or the recorder's
// failure code.
int memo_video_record_start(const char* tag);
// The file name of the memo last started ("-" after a failed start), cut to
// size bytes with its terminator.
void memo_video_record_filename(char* name, int size);
