// The board's real-time clock.
#pragma once

#include <cstdint>

// Start of the clock module (its periodic timer), run by the sundry task's start.
int qel_TaskInit_Rtc();
// Sundry messages of type 6 (18 bytes), on the sundry thread.
void qel_TaskProcessEvent_Rtc(const uint8_t* message, int length);
