/*
 * The waits here repeat their call while errno is EINTR, except the timed form of sem_wait_ex2,
 * which returns -1 on a signal. Both semaphore waits hand ms <= 0 to wait_forever.
 */
#include "base/util/util_wait.h"

#include "platform/plat_time.h"

#include <cerrno>
#include <sys/ioctl.h>

namespace {

int wait_forever(sem_t* semaphore)
{
    while (sem_wait(semaphore) != 0) {
        if (errno != EINTR) return -1;
    }
    return 0;
}

}  // namespace

int sem_wait_ex(sem_t* semaphore, int ms)
{
    if (ms <= 0) return wait_forever(semaphore);
    // Computed once, before the loop: with ms = 100, a signal after 60 leaves 40 to wait, not a
    // fresh 100.
    const struct timespec deadline = plat_deadline_ms(ms);
    for (;;) {
        if (plat_sem_wait_until(semaphore, deadline) == 0) return 0;
        if (errno == ETIMEDOUT) return 0;
        if (errno != EINTR) return -1;
    }
}

int sem_wait_ex2(sem_t* semaphore, int ms)
{
    if (ms <= 0) return wait_forever(semaphore);
    return plat_sem_wait_until(semaphore, plat_deadline_ms(ms)) == 0 ? 0 : -1;
}

int select_ex(int count, fd_set* read_set, fd_set* write_set, fd_set* error_set, struct timeval* timeout)
{
    // Linux select leaves the remaining time in timeout, so a retry after a
    // signal only waits for what is left.
    for (;;) {
        int r = select(count, read_set, write_set, error_set, timeout);
        if (r >= 0 || errno != EINTR) return r;
    }
}

int ioctlex(int descriptor, unsigned long request, void* argument)
{
    for (;;) {
        int r = ioctl(descriptor, request, argument);
        // Some requests return a positive value, so success is r >= 0, not r == 0.
        if (r >= 0 || errno != EINTR) return r;
    }
}
