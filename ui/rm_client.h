// Remote-menu text (obj_RM_Client): the texts a door station sends over the
// bus (command 73), drawn with the bitmap font in a grid of cells on the
// text layer. Runs on the video-menu thread.
#pragma once

#include <cstdint>

constexpr int RM_DISPLAY_CMD_MAX = 64;

// Rm_Display_Cmd: byte 0 the number of bytes that follow (at most 64),
// then entries: an attribute byte, the text, a zero byte. Attribute bits
// 0-2 the column (x = 100 + 64 c), 3-5 the row (y = 30 + 44 r), 6-7 the
// mode: 0 white, 1 0xFF00, 2 0xF000 text, 3 clear (text byte 0xFF: from x
// to the right edge, 400 rows or to the bottom; n: n cells blanked).
struct Rm_Display_Cmd {
    uint8_t length;
    uint8_t data[RM_DISPLAY_CMD_MAX];
};

// -1 for a length above 64 (nothing drawn); else 0, the entries drawn up
// to the first one whose zero byte lies beyond the length.
int Rm_Display(const uint8_t* command);
