// Business log of gateway_bridge (task 109): numbered, time-stamped records
// appended to the log file, kept below 4000 lines.
//
// The file: HOME followed by "mnt/nand1-2/business.log". HOME is read as the
// gateway's own path ("/" on the device); on the host a HOME inside the unit
// root is taken as that place in it, and any other HOME lands under the
// root too. With HOME unset the gateway keeps no log (and says so).
//
// Each line is "%04d-%s": the line's number (the count plus one), '-', the
// record "[<ctime text>]-<text>" (at most 249 characters; one record is one
// line, so a line end inside it becomes a blank and a missing final one is
// added). At 4000 lines the log is replaced as a whole by its lines after
// the 2000th, and numbering goes on from the lines kept.
//
// Records are formatted in the callers' threads and queued on the log ring,
// which exists from the first push or count on, so records pushed before the
// task starts are written once it runs. Only the log thread writes the file.
// After exit_vdp_logfile_task pushes are dropped.
#pragma once

#include "gateway_bridge/vdp_controller.h"

#include <string>

constexpr int BRIDGE_LOG_RECORD_MAX = 249;       // characters of a record
constexpr int BRIDGE_LOG_MESSAGE = 250;          // bytes a record takes on the ring
constexpr int BRIDGE_LOG_TRIM_LINES = 4000;      // a batch ending here or beyond trims
constexpr int BRIDGE_LOG_TRIM_DROP = 2000;       // the lines a trim takes off the front
constexpr int BRIDGE_LOG_WAIT_MS = 50;

extern Bridge_Queue vdp_logfile_inner_queue;

// Formats the text, prefixes the local time and queues the record for the
// log task; runs in the caller's thread. A full ring, or a stopped log task,
// drops the record. 0.
int PushBusinessMessage(const char* format, ...) __attribute__((format(printf, 1, 2)));

// First step of start-up: forms the file name, counts the log's lines
// (creating it when missing) and prints "log file lines = %d". The count, or
// -1 (no log: HOME unset, or the file cannot be opened).
int InitialLogFileLines();
// Opens the log for appending: 0, or -1 ("open logfile error:%s").
int OpenLogFile();
// Writes the record as the next numbered line of the open log. The new
// count, or -1.
int vdp_logfile_inner_data_process(const char* record);
// With 4000 lines or more, keeps the lines after the 2000th. The count, or
// -1 when the log stays as it was.
int JudgeLogFileLength();

// Task 109 (inner ring only). Started last; stopped on SIGTERM or SIGINT.
// 0 or -1.
int init_vdp_logfile_task();
int exit_vdp_logfile_task();

// The log's line count and its unit path ("" without a log), for readers.
int GetLogFileLines();
std::string GetLogFileName();
