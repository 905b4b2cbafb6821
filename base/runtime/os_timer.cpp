// Software timers: one-shot timers counted in 25 ms ticks by the timer
// thread, which sleeps until the moment the next one expires.
#include "base/runtime/os_timer.h"

#include "platform/plat_sched.h"
#include "platform/plat_time.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <ctime>

pthread_t task_Timer;

namespace {

struct Timer_Manage {
    Os_Timer* timers[OS_TIMER_MAX];
    std::atomic<int> count{0};
    // A tick in host microseconds (25 ms of unit time).
    int64_t tick_us = 25000;
    std::atomic<bool> counting{false};
    // Guards `wake`; the thread waits on `changed` for a start or a period
    // change that may bring its next expiry forward.
    pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t changed;
    bool wake = false;
};
Timer_Manage timer_manage;

int64_t host_now_us()
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
}

// Where a timer started now begins to count: the host's monotonic time,
// or 0 (from the moment the thread runs) before it does.
int64_t start_mark()
{
    return timer_manage.counting.load() ? host_now_us() : 0;
}

void wake_timer_thread()
{
    if (!timer_manage.counting.load()) return;
    pthread_mutex_lock(&timer_manage.lock);
    timer_manage.wake = true;
    pthread_cond_signal(&timer_manage.changed);
    pthread_mutex_unlock(&timer_manage.lock);
}

// Counts every running timer on, by one tick (`now` < 0: a step by hand)
// or by the whole ticks that passed since it was last counted up to the
// host time `now`: each timer counts from its own start, so none expires
// before its period has passed. The expired ones stop and their callbacks
// run, in table order.
void count_to(int64_t now)
{
    for (int slot = 0; slot < timer_manage.count.load(); slot++) {
        Os_Timer* t = timer_manage.timers[slot];
        pthread_mutex_lock(&t->lock);
        int64_t step = 1;
        if (now >= 0) {
            if (t->mark == 0) t->mark = now;  // started before the thread ran
            step = now > t->mark ? (now - t->mark) / timer_manage.tick_us : 0;
            t->mark += step * timer_manage.tick_us;
        }
        if (t->running && step > 0) {
            t->ticks = static_cast<int32_t>(std::min<int64_t>(t->ticks + step, INT32_MAX));
            if (t->ticks >= t->period) {
                t->running = 0;
                t->ticks = 0;
                Os_Timer_Callback cb = t->callback;
                pthread_mutex_unlock(&t->lock);
                cb();
                continue;
            }
        }
        pthread_mutex_unlock(&t->lock);
    }
}

// The host time at which the next running timer expires, or -1 when none runs.
int64_t next_expiry()
{
    int64_t next = -1;
    for (int slot = 0; slot < timer_manage.count.load(); slot++) {
        Os_Timer* t = timer_manage.timers[slot];
        pthread_mutex_lock(&t->lock);
        if (t->running) {
            // A period cut below the count expires at the next tick.
            const int64_t left = std::max<int64_t>(1, static_cast<int64_t>(t->period) - t->ticks);
            const int64_t due = t->mark + left * timer_manage.tick_us;
            if (next < 0 || due < next) next = due;
        }
        pthread_mutex_unlock(&t->lock);
    }
    return next;
}

void* qel_TaskProcessEvent_Timer(void*)
{
    plat_sched_event_thread();
    for (;;) {
        count_to(host_now_us());
        pthread_mutex_lock(&timer_manage.lock);
        // A start after next_expiry() looked sets `wake` before we wait.
        int64_t next = next_expiry();
        while (!timer_manage.wake) {
            if (next < 0) {
                pthread_cond_wait(&timer_manage.changed, &timer_manage.lock);
                continue;
            }
            struct timespec deadline;
            deadline.tv_sec = static_cast<time_t>(next / 1000000);
            deadline.tv_nsec = static_cast<long>(next % 1000000) * 1000;
            if (plat_cond_wait_until(&timer_manage.changed, &timer_manage.lock, deadline) == ETIMEDOUT &&
                host_now_us() >= next)
                break;
        }
        timer_manage.wake = false;
        pthread_mutex_unlock(&timer_manage.lock);
    }
    return nullptr;
}

}  // namespace

int OS_CreateTimer(Os_Timer* timer, Os_Timer_Callback callback, int period)
{
    if (timer == nullptr || callback == nullptr || period <= 0) return -1;
    // Leg and service threads create their timers at the same moment at start-up.
    static pthread_mutex_t create_lock = PTHREAD_MUTEX_INITIALIZER;
    pthread_mutex_lock(&create_lock);
    int n = timer_manage.count.load();
    if (n >= OS_TIMER_MAX) {
        pthread_mutex_unlock(&create_lock);
        return -1;
    }
    pthread_mutex_init(&timer->lock, nullptr);
    timer->running = 0;
    timer->ticks = 0;
    timer->mark = 0;
    timer->period = period;
    timer->callback = callback;
    timer->slot = static_cast<uint32_t>(n);
    timer_manage.timers[n] = timer;
    timer_manage.count.store(n + 1);  // visible to the tick only once filled in
    pthread_mutex_unlock(&create_lock);
    return n + 1;
}

void OS_StartTimer(Os_Timer* timer)
{
    pthread_mutex_lock(&timer->lock);
    timer->running = 1;
    timer->ticks = 0;
    timer->mark = start_mark();
    pthread_mutex_unlock(&timer->lock);
    wake_timer_thread();
}

void OS_RetriggerTimer(Os_Timer* timer) { OS_StartTimer(timer); }

int OS_RetriggerTimerWasStopped(Os_Timer* timer)
{
    pthread_mutex_lock(&timer->lock);
    int stopped = timer->running ? 0 : 1;
    timer->running = 1;
    timer->ticks = 0;
    timer->mark = start_mark();
    pthread_mutex_unlock(&timer->lock);
    wake_timer_thread();
    return stopped;
}

void OS_StopTimer(Os_Timer* timer)
{
    pthread_mutex_lock(&timer->lock);
    timer->running = 0;
    timer->ticks = 0;
    pthread_mutex_unlock(&timer->lock);
}

void OS_SetTimerPeriod(Os_Timer* timer, int period)
{
    pthread_mutex_lock(&timer->lock);
    timer->period = period;
    bool running = timer->running != 0;
    pthread_mutex_unlock(&timer->lock);
    if (running) wake_timer_thread();
}

int OS_DeleteTimer() { return 0; }

void signal_func() { count_to(-1); }

int init_mul_timer()
{
    if (timer_manage.counting.load()) return 0;
    plat_cond_init(&timer_manage.changed);
    timer_manage.tick_us = plat_tick_host_us();
    timer_manage.counting.store(true);
    if (pthread_create(&task_Timer, nullptr, qel_TaskProcessEvent_Timer, nullptr) != 0) {
        printf("Create pthread task_Timer error! ");
        fflush(stdout);
        exit(1);
    }
    return 0;
}

int destroy_mul_timer()
{
    timer_manage.count.store(0);
    return 0;
}

int os_timer_count() { return timer_manage.count.load(); }
