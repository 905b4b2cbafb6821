// The call pages: page 27 (a door call with the door station's video),
// page 13 (intercom and inner calls) and page 3 (the intercom launcher).
// Their handlers are rows of the page table (pages/menu_pages.h); what
// other modules reach is below. Everything runs on the video-menu thread.
#pragma once

// Page 3's call by a typed unit number (keypad purpose 12): 1..32 digits
// only; an intercom invite to that room (on an IP slave through its
// master). 0 posted, -1 refused.
int InputNumsCall_Start(const char* text);

// Sub-layouts of page 27.
constexpr int CALL_VIEW_FISH_EYE = 31;
constexpr int CALL_VIEW_ADJUST = 32;
