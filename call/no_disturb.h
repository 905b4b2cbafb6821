// The no-disturb setting: off, for 8 hours or always. Not saved: a restart
// returns to off. The LEDs follow it (requests 13 and 14).
#pragma once

// 0 off, 1 no-disturb for 8 hours, 2 no-disturb always. A setting of 1 whose
// 8 hours ran out reads (and becomes) 0.
int Get_NoDisturbSetting();
// Mode 1 or 2 turns no-disturb on (LED request 13), anything else off (LED
// request 14). Returns the new setting.
int Set_NoDisturbSetting(int mode);
// Minutes left of the 8-hour period (0 when none); hours and minutes are
// written when both are given.
int Get_NoDisturb8H_RemainTime(int* hours, int* minutes);
void NoDisturbTimer_Callback();
