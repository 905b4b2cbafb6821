// Settings tabs (page 11 with tabs 6-10 as sub-layouts).
#pragma once

// Opens page 11 with the tab, or changes the tab of page 11 on screen.
int EnterSettingMenu(int tab, int push);
