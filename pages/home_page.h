// Home page (page 1, also the idle screen's drawing) and the shortcut page
// (page 30): the function items, the four shortcut slots of parameters
// 168-171 and the status bar.
#pragma once

#include "pages/settings/shortcut_slots.h"

#include <array>
#include <cstdint>

// The mode the status bar shows: the no-disturb setting when it is 1 or 2,
// else parameter 165. The unread missed calls at the last drawing.
extern uint8_t TransferSetting;
extern uint16_t missedCall;

// The slot's parameter value (0 when it cannot be read).
int shortcut_slot_value(int slot);
// The Wi-Fi quality sprite at (x, y): level above 80, 50, 30 or less gives
// 97, 96, 95, 94; without internet (internet 0) 159, 158, 157, 156.
int DisplayMainMenuWifiQuality(int internet, int x, int y, int level);

// The shortcut table of the function items: {message id, handler} for the
// four item texts 138..141 (name list, inner call, guard station, input
// numbers). 138 opens the name list (page 14); the others do nothing.
// Nothing reads the table: the items are handled by the page itself.
struct Main_Shortcut_Icon {
    int message_id;
    void (*process)();
};
void ShortcutNamelistProcess();
void ShortcutEmptyProcess();
extern const std::array<Main_Shortcut_Icon, 4> mainShortcutIconTable;
