// Internet time and remote menu pages.
#pragma once

#include <cstdint>

// A remote-menu command (65, 66 or 74) from the device the installer's
// remote menu is linked to, with its n data bytes (the wired-bus stack calls it).
void RmCmdProcess(uint8_t command, uint8_t n, const uint8_t* data);
