// Settings tabs (page 11 with tabs 6-10 as sub-layouts): call tunes,
// general settings, installer settings, wireless and device information,
// and the handlers the tabs' pickers and keypads store through.
#pragma once

struct WiFi_Run_State;

enum Setting_Tab : int {
    SETTING_TAB_CALL_TUNE = 6,
    SETTING_TAB_GENERAL = 7,
    SETTING_TAB_INSTALLER = 8,
    SETTING_TAB_WIRELESS = 9,
    SETTING_TAB_ABOUT = 10,
};
constexpr int SETTING_TAB_ITEM_FIRST = 24;  // the frame's tab items 24..28 (tabs 6..10)

// The tab on show (or shown last), 6..10.
extern int settingSubMenu;
// The system setting page's list page, put to 0 when the installer code opens it.
extern int systemSettingPageSelect;

// Opens page 11 with the tab, or changes the tab of page 11 on screen (the
// page is not redrawn). Also the DIP switch's action on every page.
int EnterSettingMenu(int tab, int push);

// The wireless tab's Wi-Fi state line from a copy of the Wi-Fi task's
// record: cleared when the connection state changed since it was drawn;
// nothing more with the radio off; joined: the signal sprite at (273, 419)
// and the SSID at (337, 430); joining: the SSID being joined at (273, 430)
// and "Connecting" at (473, 430); else "Disconnected".
void DisplayWifiState(const WiFi_Run_State* state);
// The signal sprite at (273, 419): level above 80 sprite 110, above 50 109,
// above 30 108, above 0 107, 0 none (the place is cleared first). 0.
int DisplayWifiStateQuality(int level);

// Keypad purposes 19 (installer access code: opens the system setting page
// itself), 39 (unlock time) and 40 (ring time); -1 refused (beep 2).
int SystemPasswordConfirm();
int SaveUnlockTimeSet();
int SaveRingTimeSet();

// The installer access code: exactly 8 digits equal to "%08u" of
// ID_16_AccessPassword.
bool installer_code_matches(const char* typed);

// Pickers' handlers (the option chosen).
void RingVolumeSet(int option);          // ring volume 1..5: parameter 23 = option + 6, a preview
void RingSelectSet(int option);          // the open tune row's parameter = that tune's id, a preview
void UpdateLanguageSet(int option);      // the language of that index current, texts reloaded
void UpdateMonitorTimeSet(int option);   // parameter 52 = 30 x option + 30
void SaveDivertWithMon(int option);      // parameter 189
void SaveDivertWithPttJpg(int option);   // parameter 193
void IntercomEnableSet(int option);      // parameter 166
void SaveUnlockModeSet(int option);      // parameter 66 and the unlock settings on the bus
void AutoRebootEnableSet(int option);    // the daily reboot
