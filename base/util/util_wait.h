// Waits that survive signals: semaphore waits with a time-out, select and
// ioctl retried after EINTR. Free of the task runtime, so every program links
// them.
//
// Time-outs are unit milliseconds on the monotonic clock: a wall clock set by
// the user or by SNTP never stretches or cuts a wait, and UNIT_TIME_SCALE
// shortens them on the host.
#pragma once

#include <semaphore.h>
#include <sys/select.h>

// ms <= 0 waits without limit. Otherwise waits up to ms. Returns 0 both when
// the semaphore was taken and when the time ran out, -1 only for another
// error (errno set). For polling loops: the caller cannot tell the two apart.
int sem_wait_ex(sem_t* semaphore, int ms);

// ms <= 0 waits without limit. Otherwise one timed wait: 0 when the semaphore
// was taken, -1 on time-out (errno ETIMEDOUT), interruption or error. For
// callers that must know an acknowledgement came in time.
int sem_wait_ex2(sem_t* semaphore, int ms);

// select(2) retried while it fails with EINTR (the time-out is not shortened
// by the retry). The select result.
int select_ex(int count, fd_set* read_set, fd_set* write_set, fd_set* error_set, struct timeval* timeout);

// ioctl(2) with a pointer argument, retried while it fails with EINTR.
int ioctlex(int descriptor, unsigned long request, void* argument);
