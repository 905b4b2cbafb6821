// Name-list task (id 108): resolves a call target name to the peer gateway's
// IPv4 address and the device id behind it.
#pragma once

// Starts task 108 (it keeps running after SIGTERM or SIGINT).
int init_vdp_namelist_manage_task();
