// The IP camera pages that talk to cameras: the search (page 60), the login
// (page 55), the camera logged in to (page 58) and the camera's view (page
// 56). What they share with each other and with the monitor list (page 2).
// The video-menu thread's, but for the view's timer (the timer thread).
#pragma once

#include "media/onvif/onvif.h"

#include <cstddef>

// What the last login learnt (page 55): the device address, the stream's
// RTSP address (with the login in it: never printed), channel and size.
// Pages 58 and 56 show, preview and save it.
extern Onvif_Stream_Info ipcLoginResult;

// The device of the search's list (page 60) that page 55 logs in to.
extern int ipcSearchingIndex;

// What a camera announced (its name), cut to at most chars characters and
// size - 1 bytes, never inside a UTF-8 sequence, blanks at its ends dropped
// (the camera list's rows cannot hold them), into out (size bytes).
void IPC_Cut_Text(const char* text, int chars, char* out, size_t size);

// A stream larger than the 640 x 480 the view shows (it cannot be previewed
// or saved).
bool IPC_Stream_Too_Large(const Onvif_Stream_Info& stream);

// Page 56 opened over the page on screen (pushed), the connecting sprite 114
// at (230, 193) while the stream starts (api_onvif_start_mointor_one_stream,
// rate 0), 2 s, the sprite removed. 0, or -1 when the stream could not start
// (beep 2, back to the page it came from).
int IPC_Monitor_Open(const char* rtsp, int channel, int width, int height);

// The view's 1-s timer (timer_IPC_monitor_stop): created once at start
// (ICP_MonitorInit), its callback IPC_Monitor_Timer_Stop counts the viewing
// time IPC_monitor_time down and posts inform 70 when it is over.
void IPC_Monitor_Timer_Init();
void IPC_Monitor_Timer_Stop();

// Page 55's channel picker: the camera being added takes profile option.
void InputIPC_ChannelSave(int option);

// Starts the stream of entry index of the stream list (onvif_dis_get_dat)
// on page 56. 0, or -1 without such an entry or when it cannot start.
int StartIPC_MonlistMonitor(int index);
