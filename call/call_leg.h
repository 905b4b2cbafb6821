// Call legs: the four leg tasks (112 IP caller, 113 IP callee, 114 bus caller,
// 115 bus callee).
#pragma once

#include <cstdint>

int init_vdp_wqbecalled_task();
int init_vdp_wqcaller_task();
int init_vdp_ipbecalled_task();
int init_vdp_ipcaller_task();
