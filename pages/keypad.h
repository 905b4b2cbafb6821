// The on-screen keypad (page 19) and the list helpers the pages share.
#pragma once

#include <cstdint>

constexpr int KEYPAD_TYPE_TEXT = 1;
constexpr int KEYPAD_TYPE_NUMERIC = 2;
constexpr int KEYPAD_PURPOSE_INTERCOM_NUMBER = 12;

// Arms the keypad (type 1 text, 2 numeric) for a purpose and opens page 19,
// pushed; on confirmation the text lands in buffer (at most maximum
// characters and a terminator) and the keypad goes back.
int EnterKeypadMenu(int type, int purpose, char* buffer, int maximum, int colour, const char* initial,
                    int highlight);
// The scroll bar of a list: screen of screens at (x, y).
int DisplaySchedule(int x, int y, int screen, int screens);

#ifndef UNIT_BOARD
// Host only, until the keypad lands: confirms the text on the keypad page
// as its confirm key would (video-menu thread). 0, -1 when no keypad shows.
int keypad_stand_in_confirm(const char* text);
#endif
