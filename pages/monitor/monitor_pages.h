// Monitor pages (page 2, the monitor list, and page 28, the monitor view):
// what the other pages use of the combined monitor list (saved cameras, then
// the enabled video resources) and of the monitor view.
#pragma once

#include <cstdint>

struct Menu_Win_Msg;

// Draws entry index's name at (x, y): cleared (x, y, width, 40), then the
// name in the colour, left (align 0) or centred. Nothing past the list's end.
int DisplayOneMonlist(int index, int x, int y, int colour, int align, int width);
// List page `page` of the combined list at the list rows, with its scroll bar.
int DisplayOnePageMonlist(int page);
// Starts watching entry index (a camera, or a video resource of the bus or
// the IP directory); beep 2 when a camera cannot be reached.
int StartMonlistMonitor(int index);

// Keypad purpose 18: the typed name stored for the list entry being renamed.
int ConfirmModifyOneMonlist();

// The camera view above (pages/ipc/ipc_pages.h), filled in app/hooks.cpp:
// a saved camera watched from the monitor list, the view's timer made when
// the camera list loads.
struct Monitor_Pages_Hooks {
    // As IPC_Monitor_Open: 0 or -1. May be null (a program without the
    // camera pages): the camera is not watched (-1).
    int (*ipc_monitor_open)(const char* rtsp, int channel, int width, int height);
    void (*ipc_monitor_timer_init)();  // may be null: no timer made
};
extern Monitor_Pages_Hooks monitor_pages_hooks;
// Entry index below the saved cameras' count: the camera's row read into
// saveIPCMonList, checked on line (onvif_check_online), its stream's address
// asked for (onvif_get_rtsp_rul_by_deviceUrl) and shown on page 56; beep 2
// and -1 when the camera cannot be reached.
int StartIPCMonitor(int index);

// The clip recorded on a monitor view (page 28, and page 56 for a camera)
// and not yet registered, and its file name; the registration of that clip
// as a call record, in the view's own naming.
extern int menu28_memo_flag;
extern char menu28_memofilename[100];
using Monitor_Clip_Register = void (*)();
// The record item (208): 500 ms, then a recording running ends, else an
// earlier clip is registered and a new recording starts.
void Monitor_RecordToggle(Monitor_Clip_Register register_clip);
// A recording ended (API_RecordEnd): its clip registered when it ended well
// and is not yet.
void Monitor_RecordEnd(Monitor_Clip_Register register_clip);
// Inform 8: the recording sprite at (330, 8) shown or hidden after data byte
// 0; a recording that ended is registered.
void Monitor_RecordInform(const Menu_Win_Msg* m, Monitor_Clip_Register register_clip);

// Page 28's quad-split picture: the four source addresses (top-left,
// top-right, bottom-left, bottom-right) of the last report, set once a
// report came (until the monitor ends), and the quad-split source whose
// quadrant was last chosen.
extern uint8_t QuardBuf[4];
extern int menu28_QSW_state;
extern int menu28_QSW_ID;
// The label layout (0..5) of the pattern of equal addresses among the four,
// or -1 where no names are drawn.
int GetQswMode(const uint8_t* addresses);
// With a quad-split source (21..24) in view: its own name at (100, 10) and
// the quadrants' names at their layout's places.
int DisplayQswDev();
// The two label rows cleared, before a camera switch.
int DisplayQswDevClear();
// Ends what page 28 keeps of a monitor: the quad-split state, the fish-eye
// mark, the counter, a recording (its clip registered).
int MonitorExit();
