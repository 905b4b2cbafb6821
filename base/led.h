// LEDs and beeper.
#pragma once

#include <cstdint>

int API_LedControl(int request, int arg1, int arg2);
