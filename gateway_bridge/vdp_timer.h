// The program's one timer. Its callback runs on a timer thread of its own,
// never in a signal handler, so it may take locks and print.
#pragma once

#include <cstdint>

#include <atomic>

using Bridge_Timer_Callback = void (*)(void* argument);

struct Bridge_Timer {
    Bridge_Timer_Callback callback = nullptr;
    void* argument = nullptr;
    int32_t first_ms = 0;
    int32_t repeat_ms = 0;
    std::atomic<int32_t> running{0};  // 1 from the start until the first expiry
};

// Arms the timer: callback(argument) after first_ms, then every repeat_ms
// (0 = once). At each expiry the callback runs on the timer thread and the
// timer is marked free afterwards. -1 while a timer runs (only one exists at
// a time) or for a missing callback or a first_ms below 0; else 0.
int StartOneTimer(Bridge_Timer* timer, Bridge_Timer_Callback callback, void* argument, int first_ms,
                  int repeat_ms);
// Disarms the timer (a callback already under way finishes) and clears the
// record. 0.
int DeleteOneTimer(Bridge_Timer* timer);
// Clears the record (disarming it when armed). 0.
int InitialOneTimer(Bridge_Timer* timer);
