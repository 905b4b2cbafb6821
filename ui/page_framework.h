// Page framework.
#pragma once

#include <cstdint>

int init_all_timer();

// Restarts the menu's 60 s auto-close timer.
void AutoPowerOffReset();

// 1 while a page is on the screen (the menu is on), 0 while it is off.
int GetMenuOnState();
