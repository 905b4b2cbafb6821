// Call scene page and the no-disturb setting.
#pragma once

// 0 none, 1 for 8 hours, 2 always.
int Get_NoDisturbSetting();
