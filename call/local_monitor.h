// Monitor task (id 116).
#pragma once

#include <cstdint>

// The one monitor of the unit; changed on the monitor task's thread, its
// elapsed count also on the timer thread; read by other parts.
struct Mon_Run_Record {
    uint8_t state;       // 0 idle, 2 local, 3 watched by a remote unit, 4 phone-app monitor, 5 switching camera
    uint8_t talk;        // 1 while talk is on
    uint16_t address;    // the monitored source
    uint16_t elapsed;    // seconds
    uint8_t role;        // ID_164_MASTER_SLAVE_SET at a local start
    uint32_t peer;       // IPv4: the master, or the remote viewer
    uint16_t limit;      // seconds
};
extern Mon_Run_Record Mon_Run;

int qel_TaskInit_LocalMonitor();
