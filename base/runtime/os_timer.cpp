// Software timers: one-shot timers advanced every 25 ms tick by the timer thread.
#include "base/runtime/os_timer.h"

#include "platform/plat_sched.h"
#include "platform/plat_time.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sys/time.h>

pthread_t task_Timer;

namespace {

struct Timer_Manage {
    Os_Timer* timers[OS_TIMER_MAX];
    std::atomic<int> count{0};
    struct sigaction old_action;
    struct itimerval setting;
    struct itimerval old_setting;
};
Timer_Manage timer_manage;

void* qel_TaskProcessEvent_Timer(void*)
{
    plat_sched_event_thread();
    setitimer(ITIMER_REAL, &timer_manage.setting, &timer_manage.old_setting);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGALRM);
    for (;;) {
        int sig = 0;
        if (sigwait(&set, &sig) == 0 && sig == SIGALRM) signal_func();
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
    pthread_mutex_unlock(&timer->lock);
}

void OS_RetriggerTimer(Os_Timer* timer) { OS_StartTimer(timer); }

int OS_RetriggerTimerWasStopped(Os_Timer* timer)
{
    pthread_mutex_lock(&timer->lock);
    int stopped = timer->running ? 0 : 1;
    timer->running = 1;
    timer->ticks = 0;
    pthread_mutex_unlock(&timer->lock);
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
    pthread_mutex_unlock(&timer->lock);
}

int OS_DeleteTimer() { return 0; }

void signal_func()
{
    for (int slot = 0; slot < timer_manage.count.load(); slot++) {
        Os_Timer* t = timer_manage.timers[slot];
        pthread_mutex_lock(&t->lock);
        if (t->running) {
            t->ticks++;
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

int init_mul_timer()
{
    long us = static_cast<long>(plat_tick_host_us());
    timer_manage.setting.it_interval.tv_sec = us / 1000000;
    timer_manage.setting.it_interval.tv_usec = us % 1000000;
    timer_manage.setting.it_value = timer_manage.setting.it_interval;
    sigaction(SIGALRM, nullptr, &timer_manage.old_action);
    // sigwait needs the signal blocked in the timer thread, which inherits
    // the mask of its creator.
    sigset_t alrm;
    sigemptyset(&alrm);
    sigaddset(&alrm, SIGALRM);
    pthread_sigmask(SIG_BLOCK, &alrm, nullptr);
    if (pthread_create(&task_Timer, nullptr, qel_TaskProcessEvent_Timer, nullptr) != 0) {
        printf("Create pthread task_Timer error! ");
        fflush(stdout);
        exit(1);
    }
    return 0;
}

int destroy_mul_timer()
{
    int r = 0;
    if (sigaction(SIGALRM, &timer_manage.old_action, nullptr) != 0) r = -1;
    if (setitimer(ITIMER_REAL, &timer_manage.old_setting, nullptr) != 0) r = -1;
    timer_manage.count.store(0);
    return r;
}

int os_timer_count() { return timer_manage.count.load(); }
