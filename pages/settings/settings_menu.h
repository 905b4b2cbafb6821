// Settings tabs (page 11 with tabs 6-10 as sub-layouts).
#pragma once

// Opens page 11 with the tab, or changes the tab of page 11 on screen.
int EnterSettingMenu(int tab, int push);

// Keypad purposes 19 (installer access code: opens the system setting page
// itself), 39 (unlock time) and 40 (ring time); -1 refused.
int SystemPasswordConfirm();
int SaveUnlockTimeSet();
int SaveRingTimeSet();
