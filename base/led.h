// LEDs and beeper.
#pragma once

#include <cstdint>

int API_LedControl(int request, int arg1, int arg2);

// Start of the beeper and of the LED service (run by the sundry task's start).
int qel_TaskInit_Beep();
int qel_TaskInit_Led();
// Sundry messages of type 0 (beep) and 1 (LED), on the sundry thread.
void qel_TaskProcessEvent_Beep(const uint8_t* message, int length);
void qel_TaskProcessEvent_Led(const uint8_t* message, int length);
