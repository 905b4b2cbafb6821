// Firmware upgrade pages.
#pragma once

// Keypad purposes 43 (download code) and 44 (upgrade server).
int FwUpgrade_Code_Verify(const char* text);
int Edit_FwUpgradeSer_Confirm(const char* text);
