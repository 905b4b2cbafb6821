// On-screen texts: FreeType texts given by the caller or found by message id
// or item text code (translated through the current language pack), and
// the bitmap-font strings. Everything draws into the text layer (2) and
// runs on the video-menu thread.
#pragma once

#include <cstdint>

// Text of length bytes in encoding (ui/text_codec.h) with font 0 or 1, cut
// with three dots past width_limit (0: none), on its measured rectangle
// filled with background. The renderer's result (-1 nothing drawn).
int OSD_StringDisplayExt(int x, int y, int colour, int background, const char* text, int length, int font,
                         int encoding, int width_limit);
// Clears a rectangle of the text layer and updates it.
int OSD_StringClearExt(int x, int y, int width, int height);

// The ASCII prefix, the message text of message_id (reversed for a
// right-to-left language) and the ASCII suffix, drawn as one text. -1 when
// the id is unknown (nothing drawn).
int OSD_StringDisplayWithID_Str(int x, int y, int colour, int background, int message_id, int font,
                                const char* prefix, int prefix_length, const char* suffix, int suffix_length,
                                int width_limit);
// The message text alone.
int OSD_StringDisplayWithID(int x, int y, int colour, int background, int message_id, int font, int width_limit);
// The translated item text of code (ICON_TEXT_), reversed for a right-to-left
// language; nothing drawn (-1) when the pack has no translation.
int OSD_StringDisplayWithIcon(int x, int y, int colour, int background, int code, int font, int width_limit);
// Builds prefix + message text (as the pack has it, never reversed) +
// suffix in UTF-16 into out, which holds out_length bytes (the text is cut
// to whole characters that fit). The bytes written, -1 for an unknown id.
int API_GetOSD_StringWithID(int message_id, const char* prefix, int prefix_length, const char* suffix,
                            int suffix_length, uint16_t* out, int out_length);

// Bitmap-font string (16 x 24 cells) and its blanking: cells of the text's
// length cleared to 0.
int OSD_StringDisplay(int x, int y, int colour, int background, const char* text);
int OSD_StringClear(int x, int y, const char* text);
