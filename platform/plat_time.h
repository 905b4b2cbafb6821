// Time layer: every sleep, timed wait and clock read of the unit.
//
// Waits run on the monotonic clock, so a wall clock set by the user or by
// SNTP never stretches or cuts them. On the host UNIT_TIME_SCALE (default 1)
// makes unit time run that many times faster: every delay, the 25 ms tick
// included, is divided by it and every clock read is multiplied by it, so a
// scenario behaves the same, only sooner. The unit's wall clock on the host is
// virtual: setting it changes an offset kept under the unit root.
#pragma once

#include <cstdint>
#include <ctime>
#include <pthread.h>
#include <semaphore.h>
#include <sys/time.h>

int plat_time_scale();                 // 1 on the board

// Unit monotonic clock (scaled on the host).
int64_t plat_mono_us();
int64_t plat_mono_ms();

// Seconds the unit has run: on the host the unit's monotonic time since the
// process first used the time layer (scaled), on the board the system's
// uptime. -1 (errno set) when the system cannot tell.
int64_t plat_uptime_s();
#ifndef UNIT_BOARD
// Tests: the uptime reads as if the unit had started s seconds earlier.
void plat_set_uptime_shift_s(int64_t s);
#endif

// Sleeps of unit time; they resume after signals.
void plat_sleep_us(int64_t us);
void plat_sleep_ms(int64_t ms);

// Host microseconds that a unit delay takes (at least 1 for a positive delay).
int64_t plat_host_us(int64_t unit_us);

// Absolute CLOCK_MONOTONIC deadline unit_ms from now, for the waits below.
struct timespec plat_deadline_ms(int64_t unit_ms);

// A condition variable whose timed waits use the monotonic clock.
void plat_cond_init(pthread_cond_t* cond);
// 0 when signalled (or spuriously woken), ETIMEDOUT once the deadline passed.
int plat_cond_wait_until(pthread_cond_t* cond, pthread_mutex_t* mutex, const struct timespec& deadline);
int plat_cond_wait_ms(pthread_cond_t* cond, pthread_mutex_t* mutex, int64_t unit_ms);

// sem_wait with a time-out on the monotonic clock: 0, or -1 with errno
// ETIMEDOUT or EINTR (the caller decides whether to wait again).
int plat_sem_wait_until(sem_t* sem, const struct timespec& deadline);

// The period of the unit's interval timer in host microseconds (25 ms / scale).
int64_t plat_tick_host_us();

// The unit's wall clock.
int64_t plat_wall_us();
time_t plat_time();
void plat_gettimeofday(struct timeval* tv);
// Sets the unit's wall clock (the host's own clock is never touched). 0 or -1.
int plat_set_wall_time(time_t t);
// The same to the microsecond (time since 1970 in us).
int plat_set_wall_us(int64_t us);
