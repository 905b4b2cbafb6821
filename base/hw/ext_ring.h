// The external ringer (board output 34 through power domain 5): three
// pulses of 0.8 s, 1.5 s apart, stepped every 100 ms through the sundry task.
#pragma once

#include "base/runtime/os_timer.h"

#include <cstdint>

enum Ext_Ring_Arg : uint8_t {
    EXT_RING_STOP = 0,
    EXT_RING_START = 1,
    EXT_RING_STEP = 2,  // posted by the step timer
};

constexpr int EXT_RING_STEP_TICKS = 4;  // 100 ms
constexpr uint8_t EXT_RING_ON_PERIODS = 8;
constexpr uint8_t EXT_RING_OFF_PERIODS = 15;
constexpr uint8_t EXT_RING_CYCLES = 3;

extern Os_Timer timer_ExtRing;

// Start: stopped, step timer created (once).
void qel_TaskInit_ExtRing();

// Ring-control command 6 on the sundry thread: start, stop (when running),
// or one step (nothing while stopped).
void ExtRingCtrl(uint8_t arg);
void ExtRingTimerEventHandler();
// The step timer's callback: posts a step, and tries again on the next
// period when the queue refuses it.
void Timer_CallbackExitRing();

// Posts ring-control command 6 with the argument. The post's result.
int API_ExtRingCtrl(uint8_t arg);
