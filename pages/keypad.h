// The keypad (page 19): a text (sub-layout 17) or numeric (18) on-screen
// keyboard whose confirmed text goes to the caller's buffer and to the
// handler of one of 45 input purposes.
#pragma once

#include "ui/menu_keyboard.h"

#include <cstdint>

// Keypad_Purpose: what the typed text is for.
enum Keypad_Purpose : int {
    KEYPAD_SSID = 0,
    KEYPAD_WIFI_PASSWORD = 1,
    KEYPAD_DATE = 2,
    KEYPAD_TIME = 3,
    KEYPAD_PHONE_NUMBER = 4,
    KEYPAD_PHONE_ADDRESS = 5,
    KEYPAD_PHONE_NAME = 6,
    KEYPAD_SIP_DOMAIN = 7,
    KEYPAD_SIP_PORT = 8,
    KEYPAD_SIP_USER = 9,
    KEYPAD_HOME_ID = 10,
    KEYPAD_HOME_PASSWORD = 11,
    KEYPAD_NUMBERS = 12,
    KEYPAD_MONITOR_CODE = 13,
    KEYPAD_CALL_CODE = 14,
    KEYPAD_UPDATE_CODE = 15,
    KEYPAD_UPDATE_SERVER = 16,
    KEYPAD_NAME_LIST_NAME = 17,
    KEYPAD_MONITOR_LIST_NAME = 18,
    KEYPAD_SYSTEM_PASSWORD = 19,
    KEYPAD_DIVERT_TIME = 20,
    KEYPAD_BROADCAST_TIME = 21,
    KEYPAD_MIC_VOLUME = 22,
    KEYPAD_SPEAKER_VOLUME = 23,
    KEYPAD_VIDEO_RESOLUTION = 24,
    KEYPAD_IPC_NAME = 25,
    KEYPAD_IPC_USER = 26,
    KEYPAD_IPC_PASSWORD = 27,
    KEYPAD_IPC_RENAME = 28,
    KEYPAD_IPC_ADDRESS = 29,
    KEYPAD_DIVERT_MIC_VOLUME = 30,
    KEYPAD_DIVERT_SPEAKER_VOLUME = 31,
    KEYPAD_DIVERT_VIDEO_RESOLUTION = 32,
    KEYPAD_DIVERT_PASSWORD = 33,
    KEYPAD_VIDEO_FORMAT = 34,
    KEYPAD_SIP_TEST_COUNT = 35,
    KEYPAD_SIP_TEST_INTERVAL = 36,
    KEYPAD_SIP_TEST_RETRY = 37,
    KEYPAD_SIP_TEST_QUALITY = 38,
    KEYPAD_UNLOCK_TIME = 39,
    KEYPAD_RING_TIME = 40,
    KEYPAD_TIME_SERVER = 41,
    KEYPAD_REMOTE_PASSWORD = 42,
    KEYPAD_DOWNLOAD_CODE = 43,
    KEYPAD_DOWNLOAD_SERVER = 44,
    KEYPAD_PURPOSE_COUNT = 45,
};
// The title (message id) of each purpose.
extern const uint16_t inputIdToDispId[KEYPAD_PURPOSE_COUNT];

constexpr int KEYPAD_ROW_MAX = 46;  // characters of the keypad's one text row

// Opens the keypad: type 1 text, 2 numeric; on confirmation at most
// max_length characters and a terminator go into buffer (max_length + 1
// bytes), then the purpose's handler runs. The text starts as initial
// (highlighted when asked: the first key typed replaces it). 
int EnterKeypadMenu(int type, int purpose, char* buffer, int max_length, uint32_t colour, const char* initial,
                    int highlight);
// The other keypad in place of the one on show (no push).
int SwitchKeypadType(int type);
// What the keypad does after a purpose's handler ran: back to the calling
// page, stay (the text refused), or nothing (the handler left the keypad).
enum Keypad_After : int { KEYPAD_AFTER_BACK = 0, KEYPAD_AFTER_STAY = 1, KEYPAD_AFTER_DONE = 2 };

// The purposes' handlers above the keypad (the pages' areas), filled in
// app/hooks.cpp with keypad_run_purpose (pages/keypad_purpose.h).
struct Keypad_Hooks {
    // The purpose's handler with the text typed: a Keypad_After. May be null
    // (a program without the pages): back to the calling page, which reads
    // its buffer.
    int (*run_purpose)(int purpose, const char* text);
};
extern Keypad_Hooks keypad_hooks;

// Purposes whose text is a password: shown as asterisks.
bool KeypadPurposeIsPassword(int purpose);

#ifndef UNIT_BOARD
// Host only (the simulator's page input): the text typed on the keypad on
// show, key by key, then confirmed as its confirm key does. 1, or -1 when no
// keypad shows.
int keypad_host_input(const char* text);
#endif
