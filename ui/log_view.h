// The full-screen log window (obj_LogView) on layer 4: a ring of ten lines
// of 40 characters on the log background, records written in pieces of 38
// characters, the first line of each marked "#". Texts are GB2312. Runs on
// the video-menu thread.
#pragma once

constexpr int LOG_VIEW_LINES = 10;
constexpr int LOG_VIEW_LINE_CHARS = 40;
constexpr int LOG_VIEW_PIECE = 38;
constexpr int LOG_VIEW_RECORD_MAX = 76;
constexpr int LOG_VIEW_LINE_HEIGHT = 24;

// One line of the ring: used is 1 on a record's first line.
struct Log_View_Line {
    int used;
    char text[LOG_VIEW_LINE_CHARS + 1];
};

struct Log_View_Page {
    Log_View_Line lines[LOG_VIEW_LINES];
    int write_index;
    int display_index;
    int shown;  // lines on screen, 0..10
};

// Layer 4 disabled and filled with the background; the ring emptied.
int init_log_win();
// Shows the window alone (layers 0-3 off), or the pages again; full update.
int turn_on_log_win();
int turn_off_log_win();
// Window filled with the background and updated; no line on screen.
int clear_log_win();
// Writes a record (cut to 76 characters, never inside a two-byte
// character) into the ring and draws the lines not drawn yet; a full
// window is cleared first and starts with the record being drawn.
int add_rec_to_log_view(const char* text);
