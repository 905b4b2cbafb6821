// Page framework.
#pragma once

#include <cstdint>

int init_all_timer();

// Restarts the menu's 60 s auto-close timer.
void AutoPowerOffReset();
