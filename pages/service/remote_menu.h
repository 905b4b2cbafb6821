// Internet time and remote menu pages.
#pragma once

#include <cstdint>

// A remote-menu command (65, 66 or 74) from the device the installer's
// remote menu is linked to, with its n data bytes (the wired-bus stack calls it).
void RmCmdProcess(uint8_t command, uint8_t n, const uint8_t* data);

// The internet time page's server text (keypad purpose 41 types into it);
// TimeServerSet(1) takes the built-in server, 0 keeps the typed text.
constexpr int TIME_SERVER_TEXT_MAX = 50;
extern char timeServer[TIME_SERVER_TEXT_MAX + 1];
int TimeServerSet(int entry);
// Keypad purpose 42: the remote menu's password (opens the next page itself).
int Input_RM_Password_Process();
