// The start-up loads that reach every subsystem: run on the threads of the
// control task and the parameter server before their first message, so
// that nothing below app/ calls up into the folders that own the tables.
#pragma once

// On the control task's thread: identity, resource transfer, device
// registry, session routing, ring list, SIP settings, volumes, IP monitors.
void control_task_startup_loads();
// On the parameter server's thread: resources, IP directory, call records,
// memo states, video resources, the parameters, the name-list update state.
void io_server_startup_loads();
