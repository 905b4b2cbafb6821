// Parameter server task (id 12) and the parameter API of the rest of the system.
#pragma once

#include <cstdint>

int qel_TaskInit_io_server();

// Reads parameter index into buffer (numbers fill the parameter's width,
// texts are NUL-terminated). 0, or -2 refused, -3 time-out, -4 busy.
int API_Event_IoServer_InnerRead_All(int index, void* buffer);
// Writes parameter index. 0, or -1 (caller outside the task table), -2, -3, -4.
int API_Event_IoServer_InnerWrite_All(int index, const void* value);
// Reads the factory default of parameter index. As the read; -1 outside the task table.
int API_Event_IoServer_InnerReadDefault_All(int index, void* buffer);
