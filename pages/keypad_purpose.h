// The keypad's input purposes' handlers (pages/keypad_purpose.cpp), at the
// top of pages/: app/hooks.cpp hands keypad_run_purpose to the keypad
// (keypad_hooks, pages/keypad.h).
#pragma once

// The purpose's handler, with the text typed: what the keypad does next
// (KEYPAD_AFTER_BACK, _STAY or _DONE).
int keypad_run_purpose(int purpose, const char* text);
