// Memo recording and playback control: the clip (SD card) or photo (NAND
// flash) the unit takes of a visitor, named after the local time, with the
// recording indicator (inform 8) and the playback progress (inform 9).
#pragma once

#include <cstdint>

// What the memo tells the screen task: its informs 8 (recording shown or
// hidden) and the playback's progress. Filled by app/hooks.cpp; left null
// (a program without the screen) the informs are dropped and the callers
// get -1.
struct Memo_Hooks {
    int (*inform_with_data)(uint8_t code, const uint8_t* data, int length);
};
extern Memo_Hooks memo_hooks;

constexpr uint8_t INFORM_MEMO_RECORDING = 8;  // data: 1 byte, 1 shown, 0 hidden
constexpr uint8_t INFORM_MEMO_PROGRESS = 9;   // data: u32 count, u32 length in s (little-endian)
constexpr int MEMO_CLIP_SECONDS = 10;
constexpr int MEMO_NAME_SIZE = 100;

// Clear the recording and playback states (run by the parameter server's thread at start).
int memo_vd_record_init();
int memo_vd_playback_init();

// Starts a memo of a visitor when automatic recording (parameter 175) is on:
// any clip still recorded is ended first, then a 10-s clip on the SD card,
// or without a card a photo. 0 started, -1 recording off, or the recorder's
// or the photo's failure code (the file name is then "-").
int memo_video_record_start(const char* tag);
// The file name of the memo last started ("-" after a failed start), cut to
// size bytes with its terminator.
void memo_video_record_filename(char* name, int size);
// The kind of memo being recorded: 0 none, 1 clip, 2 photo.
int memo_video_record_kind();
// The recorder's and the photo's done callback: hides the indicator.
void memo_vd_record_stop();
// Posts inform 8 with on (1 shown, 0 hidden).
int memo_vd_record_notice_disp(int on);
// The file name for the local time now: "yymmdd_hhmmss.avi" with an SD
// card, else ".jpg". 100.
int create_video_record_filename(char* name);

// Plays a memo back: a name ending in "avi" through the AVI player, any
// other as a photo. 0, -1.
int memo_video_playback_start(const char* name, int value);
// 1 when a clip was playing (now paused), else 0.
int memo_video_playback_pause();
// 1 when a clip was paused (now playing), else 0.
int memo_video_playback_continue();
void memo_vd_playback_stop();
// The player's progress callback: count + 1, then inform 9 {count, length}.
int memo_vd_playback_second_step();
// Nothing to do on this unit; 0.
int memo_format_sdcard();
int memo_get_sdcard_inform();
