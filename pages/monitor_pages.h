// Monitor pages (page 2, the monitor list, and page 28, the monitor view):
// what the other pages use of the combined monitor list (saved cameras, then
// the enabled video resources).
#pragma once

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
