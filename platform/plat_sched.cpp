// The scheduling class of the unit's event threads; see plat_sched.h.
#include "platform/plat_sched.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pthread.h>
#include <sched.h>

namespace {

bool sched_wanted()
{
    // Only the exact value "normal" opts out; an unset variable or any other text asks for the
    // real-time class.
    const char* v = getenv("UNIT_SCHED");
    return v == nullptr || strcmp(v, "normal") != 0;
}

std::atomic<bool> refusal_said{false};

}  // namespace

int plat_sched_event_thread()
{
    // Read once, on the first call; later changes to the environment have no effect.
    static const bool wanted = sched_wanted();
    if (!wanted) return -1;
    sched_param p{};
    p.sched_priority = sched_get_priority_min(SCHED_RR);
    // Returns the error number itself, which is why e goes to strerror.
    const int e = pthread_setschedparam(pthread_self(), SCHED_RR, &p);
    if (e == 0) return 0;
    if (!refusal_said.exchange(true))
        fprintf(stderr, "scheduling: the real-time class was refused (%s); event threads run in the normal class\n",
                strerror(e));
    return -1;
}
