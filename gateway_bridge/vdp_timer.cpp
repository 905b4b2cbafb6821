// gateway_bridge's one timer, on a timer thread of its own.
#include "gateway_bridge/vdp_timer.h"

#include "gateway_bridge/bridge_trace.h"

#include "platform/plat_time.h"

#include <cerrno>
#include <cstring>
#include <pthread.h>

namespace {

// The lock guards these fields. armed and the timer's own running flag differ on purpose: a
// one-shot timer leaves armed before its callback but stays running until the callback has
// returned.
struct Timer_State {
    pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t cond;
    bool thread_up = false;
    Bridge_Timer* armed = nullptr;   // the one timer, while it is armed
    struct timespec due {};
    uint64_t generation = 0;         // bumped by every arm and disarm
};
Timer_State tm_state;

void* timer_thread(void*)
{
    pthread_mutex_lock(&tm_state.lock);
    for (;;) {
        if (tm_state.armed == nullptr) {
            pthread_cond_wait(&tm_state.cond, &tm_state.lock);
            continue;
        }
        // A wake before the deadline means that something was armed or disarmed, or nothing at
        // all; the loop starts over and reads armed and due afresh.
        if (plat_cond_wait_until(&tm_state.cond, &tm_state.lock, tm_state.due) != ETIMEDOUT) continue;
        Bridge_Timer* t = tm_state.armed;
        // Copied while the lock is held, since a disarm during the callback clears the record.
        Bridge_Timer_Callback cb = t->callback;
        void* arg = t->argument;
        // The next deadline counts from now, not from the last one, so delays add up over the
        // repeats.
        if (t->repeat_ms > 0) tm_state.due = plat_deadline_ms(t->repeat_ms);
        else tm_state.armed = nullptr;
        uint64_t gen = tm_state.generation;
        // Released so that the callback can itself call StartOneTimer or DeleteOneTimer, which
        // take this lock.
        pthread_mutex_unlock(&tm_state.lock);
        if (cb != nullptr) cb(arg);
        pthread_mutex_lock(&tm_state.lock);
        // Free again, unless the timer was disarmed or re-armed meanwhile.
        if (gen == tm_state.generation) t->running.store(0);
    }
    return nullptr;
}

void clear(Bridge_Timer* timer)
{
    timer->callback = nullptr;
    timer->argument = nullptr;
    timer->first_ms = 0;
    timer->repeat_ms = 0;
    timer->running.store(0);
}

}  // namespace

int StartOneTimer(Bridge_Timer* timer, Bridge_Timer_Callback callback, void* argument, int first_ms, int repeat_ms)
{
    if (timer == nullptr || callback == nullptr || first_ms < 0 || repeat_ms < 0) return -1;
    pthread_mutex_lock(&tm_state.lock);
    // Both are needed: a repeating timer is no longer marked running after its first expiry but is
    // still armed, and a one-shot timer in its callback is the reverse.
    if (timer->running.load() != 0 || tm_state.armed != nullptr) {
        pthread_mutex_unlock(&tm_state.lock);
        return -1;
    }
    if (!tm_state.thread_up) {
        // The condition must exist before the thread waits on it. If the thread cannot be created,
        // thread_up stays false and the next start tries again.
        plat_cond_init(&tm_state.cond);
        pthread_t th;
        int e = pthread_create(&th, nullptr, timer_thread, nullptr);
        if (e != 0) {
            pthread_mutex_unlock(&tm_state.lock);
            bridge_say_log("[E]-[vdp_timer.c]-[%04d]-timer thread err, msg=%s\n", __LINE__, strerror(e));
            return -1;
        }
        pthread_detach(th);
        tm_state.thread_up = true;
    }
    timer->callback = callback;
    timer->argument = argument;
    timer->first_ms = first_ms;
    timer->repeat_ms = repeat_ms;
    timer->running.store(1);
    tm_state.armed = timer;
    tm_state.due = plat_deadline_ms(first_ms);
    tm_state.generation++;
    pthread_cond_signal(&tm_state.cond);
    pthread_mutex_unlock(&tm_state.lock);
    return 0;
}

int DeleteOneTimer(Bridge_Timer* timer)
{
    if (timer == nullptr) return 0;
    pthread_mutex_lock(&tm_state.lock);
    // Another timer that is armed stays armed.
    if (tm_state.armed == timer) tm_state.armed = nullptr;
    tm_state.generation++;
    clear(timer);
    // Before the first start the condition is not initialised and nobody waits on it.
    if (tm_state.thread_up) pthread_cond_signal(&tm_state.cond);
    pthread_mutex_unlock(&tm_state.lock);
    return 0;
}

int InitialOneTimer(Bridge_Timer* timer)
{
    // A cleared record must not fire either.
    return DeleteOneTimer(timer);
}
