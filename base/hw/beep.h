// The beeper: board output 11 (sound) behind power domain 3, playing a
// pattern of sounding and silent durations stepped by a software timer.
//
// Requests reach the sundry task (API_Beep, message type 0 {kind}); the
// sundry thread starts a pattern and the timer thread steps it. A new beep
// replaces the one playing; kind 255 only ends the repeating pattern 10, at
// its next step; the other patterns always play to their end.
#pragma once

#include "base/runtime/os_timer.h"

#include <cstdint>

enum Beep_Kind : uint8_t {
    BEEP_DI1 = 0,        // one short beep
    BEEP_DI2 = 1,        // two short
    BEEP_DI3 = 2,        // three short (the refusal beep)
    BEEP_DI4 = 3,
    BEEP_DI5 = 4,
    BEEP_DI8 = 5,        // eight short
    BEEP_DL1 = 6,        // one long
    BEEP_DL2 = 7,        // two long
    BEEP_DL1DI1 = 8,     // long then short
    BEEP_DI1DL1 = 9,     // short then long
    BEEP_PHONECALL = 10, // two long, a pause, repeated until BEEP_STOP
    BEEP_STOP = 255,
};
constexpr int BEEP_KIND_COUNT = 11;

constexpr int BEEP_PHONECALL_PAUSE_TICKS = 80;  // 2 s between the repeats of pattern 10
constexpr int BEEP_TIMER_FIRST_TICKS = 1000;    // the timer's period until a pattern sets its own
constexpr int BEEP_POWER_SETTLE_MS = 10;        // power domain on, then the sound

// Pattern of each kind: byte 0 the number of durations, then the durations
// in 25 ms ticks, alternately sounding and silent, sounding first.
extern const uint8_t* const ptrBeepRomTab[BEEP_KIND_COUNT];

extern Os_Timer timer_beep_control;

// Posts a sundry message of type 0 with the kind. The post's result (0, or 1
// when the queue is full or the task not started).
int API_Beep(int kind);

// 1 while a pattern plays (and until kind 255 is taken for pattern 10).
uint8_t Get_BeepState();

// Start (sundry task's start): sound off, the step timer created once. 0.
int qel_TaskInit_Beep();

// Sundry message of type 0 (the whole message; the kind is byte 4), on the
// sundry thread: kinds 0..10 start their pattern, 255 ends pattern 10 at its
// next step, other kinds are ignored.
void qel_TaskProcessEvent_Beep(const uint8_t* message, int length);

// Starts a pattern (kind 0..10): beeper domain on, 10 ms, sound on, first
// duration. Sleeps: sundry thread only.
void Beep_On(uint8_t kind);
// Ends the pattern playing: timer stopped, sound off, beeper domain off.
void Beep_Off();
// The step timer's callback (timer thread).
void Timer_Beep_Control();
