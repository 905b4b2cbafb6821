// Monitor pages (page 2, the monitor list, and page 28, the monitor view):
// what the other pages use of the combined monitor list (saved cameras, then
// the enabled video resources) and of the monitor view.
#pragma once

#include <cstdint>

// Draws entry index's name at (x, y): cleared (x, y, width, 40), then the
// name in the colour, left (align 0) or centred. Nothing past the list's end.
int DisplayOneMonlist(int index, int x, int y, int colour, int align, int width);
// List page `page` of the combined list at the list rows, with its scroll bar.
int DisplayOnePageMonlist(int page);
// Starts watching entry index (a camera, or a video resource of the bus or
// the IP directory); beep 2 when a camera cannot be reached.
int StartMonlistMonitor(int index);

// Keypad purpose 18: the typed name stored for the list entry being renamed.
int ConfirmModifyOneMonlist();

// Page 28's quad-split picture: the four source addresses (top-left,
// top-right, bottom-left, bottom-right) of the last report, set once a
// report came (until the monitor ends), and the quad-split source whose
// quadrant was last chosen.
extern uint8_t QuardBuf[4];
extern int menu28_QSW_state;
extern int menu28_QSW_ID;
// The label layout (0..5) of the pattern of equal addresses among the four,
// or -1 where no names are drawn.
int GetQswMode(const uint8_t* addresses);
// With a quad-split source (21..24) in view: its own name at (100, 10) and
// the quadrants' names at their layout's places.
int DisplayQswDev();
// The two label rows cleared, before a camera switch.
int DisplayQswDevClear();
// Ends what page 28 keeps of a monitor: the quad-split state, the fish-eye
// mark, the counter, a recording (its clip registered).
int MonitorExit();
