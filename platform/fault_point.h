// Fault injection for power-cut tests (host only).
//
// A module calls plat_fault_point("name") between the steps of a change that
// must survive a power cut. When the environment variable UNIT_FAULT_POINT
// names that point, the process is killed there with SIGKILL, as a power cut
// would stop it: no clean-up, no buffered output. Unset, or on the board, the
// call does nothing. When UNIT_STALL_POINT names it, the thread that reaches
// it blocks there for ever, as a hung task would (host only too). A test in
// the same process may also watch the points pass (and hold a thread there)
// through an observer.
#pragma once

// A refusal point: plat_fail_point("name") is true when UNIT_FAIL_POINT
// names that point, and the caller then fails as the device or the system
// would refuse the step there (a stand-in's mapping, say). Always false
// on the board or unset.
bool plat_fail_point(const char* name);

using Fault_Observer = void (*)(const char* name);

void plat_fault_point(const char* name);
// The same point, reached for one file (or other detail): it is cut there
// when UNIT_FAULT_POINT names the point alone, or as "name@tail" where the
// detail ends with tail ("write_atomic_before_rename@/mnt/nand1-2/x.csv"
// cuts only the replace of that file, so a unit lives through the others).
void plat_fault_point_at(const char* name, const char* detail);

// Tests: called at every point, on the thread that reaches it (host only).
// nullptr stops it.
void plat_fault_set_observer(Fault_Observer observer);
