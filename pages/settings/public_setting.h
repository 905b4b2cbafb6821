// The option picker (page 12): up to 30 options five to a screen; the
// option touched is applied through the calling page's callback.
#pragma once

#include <cstdint>

constexpr int PUBLIC_SETTING_ROWS_MAX = 30;
constexpr int PUBLIC_SETTING_TEXT_BYTES = 66;  // UTF-16LE, 33 characters

struct Public_Setting_Row {
    uint8_t length;  // bytes of text
    uint8_t text[PUBLIC_SETTING_TEXT_BYTES];
};
// The options' texts, filled by the calling page before it opens page 12.
extern Public_Setting_Row publicSettingDisplay[PUBLIC_SETTING_ROWS_MAX];

using Public_Setting_Apply = void (*)(int option);

// Header and title message ids, the option count (at most 30), the current
// option and the callback that applies a chosen one. The caller fills the
// rows and opens the page with StartInitOneMenu(12, 0, 1).
int EnterPublicSettingMenu(int header, int title, int count, int current, Public_Setting_Apply apply);
// The five rows of a screen with the marks, then the scroll bar.
void DisplayOnePagepublicSetting(int screen);
void publicSettingSelectFlagDisplay();
// The option's text from UTF-8 into row `option` (cut at 33 characters).
int PublicSettingSetRowText(int option, const char* utf8);
