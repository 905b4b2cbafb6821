// Home page (page 1, also the idle screen's drawing) and the shortcut page
// (page 30): the function items, the four shortcut slots of parameters
// 168-171 and the status bar.
#pragma once

#include <cstdint>

// Shortcut slot values: high byte the kind, low byte the index.
enum Shortcut_Kind : int {
    SHORTCUT_EMPTY = 0,
    SHORTCUT_MONITOR = 1,   // entry of the combined monitor list
    SHORTCUT_NAMELIST = 2,  // entry of the name list
    SHORTCUT_INNER = 3,     // inner call
    SHORTCUT_GUARD = 4,     // guard call
};
constexpr int SHORTCUT_SLOTS = 4;
constexpr int SHORTCUT_FIRST_PARAM = 168;  // ID_168_MainShortcut1Select .. 171

// The mode the status bar shows: the no-disturb setting when it is 1 or 2,
// else parameter 165. The unread missed calls at the last drawing.
extern uint8_t TransferSetting;
extern uint16_t missedCall;

// The slot's parameter value (0 when it cannot be read).
int shortcut_slot_value(int slot);
// The Wi-Fi quality sprite at (x, y): level above 80, 50, 30 or less gives
// 97, 96, 95, 94; without internet (internet 0) 159, 158, 157, 156.
int DisplayMainMenuWifiQuality(int internet, int x, int y, int level);
