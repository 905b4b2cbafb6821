// The ring-tone player: plays one tune of the ring play list (a WAV file,
// or raw samples) on the speaker, in a thread of its own, once from its
// start to its end, and stops it on request. Ring control (base/hw/ring.h)
// decides which tune, how often and how loud.
//
// What callers may rely on:
// - API_WavePlayer_Play starts a tune only when none was started since the
//   last stop; a tune that ended on its own still counts as started, so
//   every play needs a stop before it.
// - A tune plays to its last sample: at the end of its data the thread waits
//   until the card has played everything it was given, then closes it.
// - API_WavePlayer_Stop cancels and joins the thread and returns once its
//   device and file are closed (then 200 ms more). The thread is cancelled
//   only at its own waits, never inside alsa-lib, and its end-of-tune
//   clean-up never needs a lock a stopper holds.
#pragma once

#include <atomic>
#include <cstdint>

// What the audio hardware is used for: 0 idle, 1 talk, 2 ring. Owned by
// talk audio; the player sets 2 on play and 0 on stop.
extern std::atomic<int> audio_state;

// Under the player's lock: audio_state 2, api_RingPlay. 0.
int API_WavePlayer_Play(int tune);
// Under the player's lock: audio_state 0, api_WavePlayer_Stop, then 200 ms
// before the lock is released. 0.
int API_WavePlayer_Stop();
// 1 while a started tune still sounds: its thread has not reached the end of
// the tune (or failed) and was not stopped; else 0.
int API_WavePlayer_IsSounding();

// Called under the player's lock (the API above takes it). Ignored unless no
// tune is started: stores the tune, marks it started and creates the ring
// thread; a thread that cannot be created is reported and nothing is marked.
void api_RingPlay(uint8_t tune);
// When a tune is started: cancels its thread, joins it and clears the mark;
// the join's result. Otherwise value.
int api_WavePlayer_Stop(int value);

// The ring thread (tune TuneID) and its clean-up handler, which closes the
// device and the file (also when the thread is cancelled).
void* qel_TaskProcessEvent_Ring(void* arg);
void AudioRingCleanup(void* arg);

// The play list's length of a tune (PlayList_GetUsingLength_ms).
int API_PlayList_GetUsingLength_ms(int tune, int* ms);
