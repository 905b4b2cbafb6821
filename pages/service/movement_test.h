// Movement test and aging (page 51).
#pragma once

#include "ui/page_framework.h"  // GetMovementTestState

// The aging phase the LEDs follow: 0 aging off; 1 below 240 steps (2 h);
// 2 from 240 to 479; 3 at 480. Asked every 50 ms by the LED service.
int API_GetAutoAgingState();

// The start-up check, once, from the input path.
void InitMovementTest();
void API_AutoAgingEnter();
void API_AutoAgingExit();
// One aging step (inform 64).
void AutoAgingProcess();
