// Business log of gateway_bridge (task 109): numbered, time-stamped records
// appended to $HOME/mnt/nand1-2/business.log, kept below 4000 lines.
#pragma once

// Formats the text, prefixes the local time and queues the record for the
// log task; runs in the caller's thread. A full ring drops the record. 0.
int PushBusinessMessage(const char* format, ...) __attribute__((format(printf, 1, 2)));

// First step of start-up: counts the lines of the log file.
int InitialLogFileLines();

// Task 109 (inner ring only). Started last; stopped on SIGTERM or SIGINT.
int init_vdp_logfile_task();
int exit_vdp_logfile_task();
