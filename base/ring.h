// Ring scenes and the play list.
#pragma once

#include <cstdint>

// Start of ring control (its timers), run by the sundry task's start.
int qel_TaskInit_Ring();
// Sundry messages of type 3 other than the external ringer's command 6, on
// the sundry thread.
void qel_TaskProcessEvent_Ring(const uint8_t* message, int length);
