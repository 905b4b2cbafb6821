// Software timers: up to 50 one-shot timers counted in ticks of 25 ms (40
// make one second) by one timer thread. Each timer counts from its own start,
// so none expires before its period has passed; the thread sleeps until the
// next running timer expires (a start or a period change wakes it to look
// again), so an idle unit costs no wake-up per tick. Callbacks run on
// the timer thread, outside the timer's lock.
#pragma once

#include <cstdint>
#include <pthread.h>

using Os_Timer_Callback = void (*)();

struct Os_Timer {
    int32_t running;       // 1 while counting
    int32_t period;        // ticks of 25 ms until expiry
    int32_t ticks;         // ticks since the last start, counted up to `mark`
    uint32_t slot;         // position in the timer table
    Os_Timer_Callback callback;
    pthread_mutex_t lock;
    int64_t mark;          // host time (us) up to which the timer thread counted `ticks`
};

constexpr int OS_TIMER_MAX = 50;
constexpr int OS_TICKS_PER_SECOND = 40;

extern pthread_t task_Timer;

// Registers the timer, stopped. The new count (1..50), or -1.
int OS_CreateTimer(Os_Timer* timer, Os_Timer_Callback callback, int period);
void OS_StartTimer(Os_Timer* timer);
void OS_RetriggerTimer(Os_Timer* timer);
// Restarts the timer like OS_RetriggerTimer and tells, in the same step,
// whether it had stopped before (expired, stopped or never started): 1, or 0
// when it was still counting. Lets a thread apply an expiry without racing
// the timer thread.
int OS_RetriggerTimerWasStopped(Os_Timer* timer);
void OS_StopTimer(Os_Timer* timer);
void OS_SetTimerPeriod(Os_Timer* timer, int period);
int OS_DeleteTimer();

// Starts the timer thread (fatal when it cannot be created).
int init_mul_timer();
int destroy_mul_timer();

// One tick over every registered timer, as if 25 ms had passed; tests step
// the timers with it.
void signal_func();

// The number of registered timers.
int os_timer_count();
