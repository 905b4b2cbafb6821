// AVI playback of a stored clip (not built yet: every start fails).
#pragma once

using Avi_Progress_Callback = int (*)();

// Plays "/mnt/sdcard/video/<name>"; its length in seconds into *seconds.
// progress runs once a second of the clip. 0 started, -1 not started.
int API_PlaybackStart(const char* name, int* seconds, Avi_Progress_Callback progress);
int API_PlaybackPause();
int API_PlaybackContinue();
int API_PlaybackClose();
