// Fault injection for power-cut tests (host only).
//
// A module calls plat_fault_point("name") between the steps of a change that
// must survive a power cut. When the environment variable UNIT_FAULT_POINT
// names that point, the process is killed there with SIGKILL, as a power cut
// would stop it: no clean-up, no buffered output. Unset, or on the board, the
// call does nothing.
#pragma once

void plat_fault_point(const char* name);
