// On-screen widgets the video-menu task draws through: labels, texts by
// message id or given, the elapsed-time counter, the clock, the log window,
// screenshots and the remote-menu text. Each runs on the video-menu thread.
#pragma once

#include <cstdint>

int Lable_Show(int label);
int Lable_Hide(int label);
int Lable_Show_XY(int x, int y, int colour, int label);
int Lable_Hide_XY(int x, int y, int label);

// Bitmap-font string, and its blanking over the text's width.
int OSD_StringDisplay(int x, int y, int colour, int background, const char* text);
int OSD_StringClear(int x, int y, const char* text);
int OSD_StringClearExt(int x, int y, int width, int height);
int OSD_StringDisplayExt(int x, int y, int colour, int background, const char* text, int length, int font,
                         int encoding, int width_limit);
int OSD_StringDisplayWithID_Str(int x, int y, int colour, int background, int message_id, int font,
                                const char* prefix, int prefix_length, const char* suffix, int suffix_length,
                                int width_limit);
// The translated item text of an item text code, drawn as UTF-16; nothing
// when the pack has no translation.
int OSD_StringDisplayWithIcon(int x, int y, int colour, int background, int item_text_code, int font,
                              int width_limit);

// Elapsed-time counter: mode 0 counts up from seconds, 1 counts down.
int TimeLapseInit();
int TimeLapseStart(int mode, int seconds);
int TimeLapseShow();
int TimeLapseHide();
int TimeLapseStop();
int OSD_UpdateTimeLapseDisp(int show);
void TimeLapseTimerCallBack();

// Clock and date of the home page.
int DateTimeInit();
int OsdDateTimeSetState(int state);
int DateTimeDisplay();
int DateTimeClose();

// Log window (layer 4).
int init_log_win();
int turn_on_log_win();
int turn_off_log_win();
int clear_log_win();
int add_rec_to_log_view(const char* text);

// Screenshot of the OSD: 0 written.
int create_bmpfile_for_menu(int page, int sub_layout, int item);

// Remote-menu text: command is {length byte, at most 64 bytes}.
int Rm_Display(const uint8_t* command);
