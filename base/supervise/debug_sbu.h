// Business log task (id 120): numbered event lines in the business log,
// "<HOME>mnt/nand1-2/business.log". The task counts the file's lines at
// start, appends each record posted to its queue as the next numbered line
// ("%04d %s"), and 15 s after the last record closes the file, trims it to
// the lines after the 500th once it holds 1,000 or more, and reopens it.
//
// A message on vdp_debug_sbu_inner_queue (no Task_Msg_Head): byte 0 the
// text's length (1..255, for the diagnostics only), then the NUL-terminated
// text; byte 0 equal to 0 asks for a sync. A record is always one line: a
// line end inside the text becomes a blank and a missing final one is added.
//
// One lock covers the open file and the count: the pages' remove and copy
// run on their own thread while the task writes.
#pragma once

#include "base/runtime/os_timer.h"
#include "base/runtime/vdp_task.h"

#include <cstdint>
#include <cstdio>

constexpr int LOGFILE_NAME_MAX = 250;
constexpr int LOG_QUEUE_SIZE = 500;
constexpr int LOG_SYNC_TICKS = 600;      // 15 s after the last record
constexpr int LOG_TRIM_LINES = 1000;     // a sync trims from this count on
constexpr int LOG_TRIM_DROP = 500;       // the lines a trim takes off the front

// The log's name as formed at start ("" when the unit keeps no log: HOME
// unset, the name too long or, on the host, outside the unit root).
extern char logfile_name[LOGFILE_NAME_MAX + 1];
extern Vdp_Common_Queue vdp_debug_sbu_inner_queue;
extern Os_Timer log_sync_timer;

// Counts the lines, opens the log, creates the queue and the sync timer
// (stopped) and starts task 120 (no sync queue). 0.
int qel_TaskInit_debug_sbu();
// Stops the task, closes the log and frees the queue (nothing in the unit calls it). 0.
int exit_vdp_debug_sbu_task();

// The queue's handler, on the task's thread.
void vdp_debug_sbu_inner_data_process(uint8_t* message, int length);
// The sync timer's callback: posts a sync.
void LogSyncTimerCallback();

// The system's event hook: the modules hand it a log code, a tag such as
// "S_Tran" and a text. Each item is posted to the log task as one record
// "yymmdd_hh:mm:ss <tag> <text>" (the unit's local time; every blank or line
// end of the text an underscore, so the tag and the text stay one field each;
// cut to LOG_RECORD_MAX characters). A full queue is tried again for up to
// LOG_POST_WAIT_MS; a record that cannot be posted is printed as dropped.
// Any thread. Returns null.
void* API_add_log_item(int code, const char* tag, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
constexpr int LOG_RECORD_MAX = 255;
constexpr int LOG_POST_WAIT_MS = 1000;

// Forms the name, counts the file's lines (creating it when missing), prints
// "log file lines = %d". The count. A last line cut short by a power cut is
// ended, so that it counts as the line it is.
int InitialLogFileLines();
// Opens the log for appending and reading: 0, or -1.
int OpenLogFile();
// Closes the log if open, its data synced to the flash. 0.
int CloseLogFile();
// Appends the text as line count + 1: the new count, or -1 when the log is
// not open or the write failed (the count then stays).
int write_rec_to_log_doc(const char* text);
// With the log closed: when it holds LOG_TRIM_LINES lines or more, replaces
// it as a whole by the lines after the LOG_TRIM_DROP-th. The count, or -1
// when the log cannot be read or replaced (it then stays as it was).
int JustifyLogFileLength();
// Closes and deletes the log; the count starts again at 0 and the next
// record opens a new file. 0.
int RemoveLogFile();
// Copies the log to a unit path with cp: 0, or -1 when the copy failed.
int CopyLogFile(const char* path);
// Nothing reads the log back through the task. 0.
int read_rec_fm_log_doc();

// The log's line count, for readers of the file.
int GetLogFileLines();
// The log opened for reading, a handle of the caller's own (fclose it);
// nullptr when the unit keeps no log or it cannot be opened. Records are
// written whole and flushed, so a reader meets whole lines.
FILE* OpenLogFileForRead();
