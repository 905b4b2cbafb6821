// AVI playback of a stored clip ("/mnt/sdcard/video/<name>"): a video thread
// decodes its frames on the H.264 decoder and shows them through the scaler
// on the LCD, each on its due time (start + n x the frame interval), and an
// audio thread plays its PCM chunks on the speaker; pause, continue, stop.
#pragma once

#include <pthread.h>

using Avi_Progress_Callback = int (*)();

// Playback states.
enum Avi_Playback_State { PLAYBACK_IDLE = 0, PLAYBACK_STARTING = 1, PLAYBACK_PLAYING = 2, PLAYBACK_STOPPING = 3,
                          PLAYBACK_PAUSED = 4 };

extern pthread_mutex_t aviPlaybackStateLock;

// What the playback tells the screen: the playback sprite is closed when
// the sound ends. Filled by app/hooks.cpp; a null member is skipped (a
// program without the screen).
struct Avi_Play_Hooks {
    int (*sprite_close)(int x, int y, int sprite);
};
extern Avi_Play_Hooks avi_play_hooks;

// Plays the clip name (a plain file name) of the SD card's video folder; its
// length in seconds (video frames / 20) into *seconds. progress runs every
// 20 frames (and at the last). 0 started, -1 not started (the photo viewer
// is then asked to show "-").
int API_PlaybackStart(const char* name, int* seconds, Avi_Progress_Callback progress);
// Playing -> paused, paused -> playing. 0.
int API_PlaybackPause();
int API_PlaybackContinue();
// Stops playback (waiting while it is starting) and waits for both threads. 0.
int API_PlaybackClose();
int GetPlaybackState();
void SetPlaybackState(int state);

// The player's threads and their clean-ups.
void* qel_TaskProcessEvent_PlaybackStart(void*);
void* qel_TaskProcessEvent_PlaybackStart_au(void*);
void PlaybackStartCleanup(void*);
void PlaybackStart_auCleanup(void*);
