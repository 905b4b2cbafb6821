// On-screen widgets the video-menu task draws through: labels, texts by
// message id or given, the elapsed-time counter, the clock, the log window,
// screenshots and the remote-menu text. Each runs on the video-menu thread.
#pragma once

#include "ui/osd_string.h"

#include <cstdint>

int Lable_Show(int label);
int Lable_Hide(int label);
int Lable_Show_XY(int x, int y, int colour, int label);
int Lable_Hide_XY(int x, int y, int label);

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
