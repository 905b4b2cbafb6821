// The scheduling class of the unit's event threads: the tasks, the serial
// line, the timer and the board input. They sleep until a frame, a message or
// a tick comes and then do little, but whatever else runs on the same cores
// must not hold them up: a door station waits for its receipt on the bus.
// plat_sched_event_thread() puts the calling thread in the real-time
// round-robin class at its lowest priority, so it runs as soon as it wakes.
// Without the privilege the thread stays in the normal class (said once).
// UNIT_SCHED=normal in the environment keeps every thread in the normal class.
#pragma once

// 0 when the calling thread now runs in the real-time class, -1 when it stays
// in the normal class.
int plat_sched_event_thread();
