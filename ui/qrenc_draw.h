// QR codes on the text layer (the SIP account page's): the text encoded as
// 8-bit data (version 2 at least, error correction L) and drawn centred in
// a box, each module a square of the largest size up to the scale that
// fits. Runs on the video-menu thread.
#pragma once

// Dark modules are colour 1 (0 is the transparent key), light ones white.
constexpr int QRENC_DARK = 1;
constexpr int QRENC_LIGHT = 0xFFFF;

// 0 drawn; -1 when the text cannot be encoded (nothing drawn).
int qrenc_draw_bitmap(const char* text, int x, int y, int scale, int box_width, int box_height);
// Prints the code's version, width and modules ("*" dark); 0, -1 as above.
int printf_qrencode(const char* text);
