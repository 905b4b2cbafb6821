// Time layer: sleeps, timed waits, the monotonic clock and the unit's wall clock.
#include "platform/plat_time.h"

#include "platform/unit_root.h"

#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#ifdef UNIT_BOARD
#include <sys/sysinfo.h>
#endif

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define UNIT_TSAN_BUILD 1
#include <sanitizer/tsan_interface.h>
#endif
#endif

namespace {

struct Time_State {
    std::once_flag once;
    int scale = 1;
    // The pivot of the scaling: at this instant unit time equals host time, and only what elapses
    // after it is multiplied.
    int64_t host_mono_start_us = 0;   // host monotonic at first use
    int64_t host_wall_start_us = 0;   // host wall clock at first use
    std::atomic<int64_t> offset_us{0};  // unit wall clock minus scaled host time
    // Read and written under offset_lock; offset_us is atomic because readers take it without the
    // lock.
    bool offset_loaded = false;
    std::atomic<int64_t> uptime_shift_s{0};  // tests only
    std::mutex offset_lock;
};
Time_State ts;

#ifndef UNIT_BOARD
constexpr const char* kClockFile = "/var/unit_clock";  // the host's virtual wall clock
#endif

int64_t host_clock_us(clockid_t id)
{
    struct timespec t;
    clock_gettime(id, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
}

// Must run before scale or the two start times are read. call_once makes late callers wait until
// all three are set, so they need no lock afterwards.
void init_once()
{
    std::call_once(ts.once, [] {
#ifndef UNIT_BOARD
        const char* env = getenv("UNIT_TIME_SCALE");
        if (env != nullptr && env[0] != '\0') {
            // Text without a leading number parses as 0 and is refused like any value outside
            // 1..1000, leaving the scale at 1.
            long v = strtol(env, nullptr, 10);
            if (v >= 1 && v <= 1000) ts.scale = static_cast<int>(v);
            else fprintf(stderr, "UNIT_TIME_SCALE=%s ignored (1..1000)\n", env);
        }
#endif
        ts.host_mono_start_us = host_clock_us(CLOCK_MONOTONIC);
        ts.host_wall_start_us = host_clock_us(CLOCK_REALTIME);
    });
}

#ifndef UNIT_BOARD
void load_offset()
{
    std::lock_guard<std::mutex> g(ts.offset_lock);
    if (ts.offset_loaded) return;
    // Set before the read, so a missing or unreadable file leaves the offset at 0 and is not tried
    // again.
    ts.offset_loaded = true;
    std::string text;
    if (plat_read_file(kClockFile, text, 64) == 0) {
        ts.offset_us.store(strtoll(text.c_str(), nullptr, 10));
    }
}
#endif

}  // namespace

int plat_time_scale()
{
    init_once();
    return ts.scale;
}

int64_t plat_mono_us()
{
    init_once();
    int64_t now = host_clock_us(CLOCK_MONOTONIC);
    // With scale 10, 2 s of host time after the start reads as 20 s of unit time after it.
    return ts.host_mono_start_us + (now - ts.host_mono_start_us) * ts.scale;
}

int64_t plat_mono_ms() { return plat_mono_us() / 1000; }

int64_t plat_uptime_s()
{
#ifdef UNIT_BOARD
    struct sysinfo info;
    if (sysinfo(&info) != 0) return -1;
    return static_cast<int64_t>(info.uptime);
#else
    const int64_t now = plat_mono_us();  // starts the clock on first use
    return (now - ts.host_mono_start_us) / 1000000 + ts.uptime_shift_s.load();
#endif
}

#ifndef UNIT_BOARD
void plat_set_uptime_shift_s(int64_t s) { ts.uptime_shift_s.store(s); }
#endif

// Division rounds down: at scale 100, 25000 us become 250, while 50 us would become 0 and are
// raised to 1 so that a positive delay still waits. Zero and negative delays give 0.
int64_t plat_host_us(int64_t unit_us)
{
    if (unit_us <= 0) return 0;
    int64_t h = unit_us / plat_time_scale();
    return h > 0 ? h : 1;
}

void plat_sleep_us(int64_t us)
{
    int64_t host = plat_host_us(us);
    if (host <= 0) return;
    struct timespec until;
    clock_gettime(CLOCK_MONOTONIC, &until);
    // Carries surplus nanoseconds into the seconds, as tv_nsec must stay below 1000000000:
    // 900000000 ns plus 200000 us gives one more second and 100000000 ns.
    int64_t ns = until.tv_nsec + (host % 1000000) * 1000;
    until.tv_sec += static_cast<time_t>(host / 1000000 + ns / 1000000000);
    until.tv_nsec = static_cast<long>(ns % 1000000000);
    // The deadline is absolute, so restarting after a signal does not lengthen the sleep. The
    // error comes as the return value, not in errno.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
}

void plat_sleep_ms(int64_t ms) { plat_sleep_us(ms * 1000); }

// Starts from the raw host clock, not plat_mono_us(), because the kernel compares the deadline
// with unscaled time; only the delay is scaled.
struct timespec plat_deadline_ms(int64_t unit_ms)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    int64_t host = plat_host_us(unit_ms * 1000);
    int64_t ns = t.tv_nsec + (host % 1000000) * 1000;
    t.tv_sec += static_cast<time_t>(host / 1000000 + ns / 1000000000);
    t.tv_nsec = static_cast<long>(ns % 1000000000);
    return t;
}

void plat_cond_init(pthread_cond_t* cond)
{
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    // Without this the condition would measure deadlines from plat_deadline_ms() against the
    // real-time clock, so conditions passed to the timed waits below must be set up here.
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_cond_init(cond, &attr);
    pthread_condattr_destroy(&attr);
}

int plat_cond_wait_until(pthread_cond_t* cond, pthread_mutex_t* mutex, const struct timespec& deadline)
{
    return pthread_cond_timedwait(cond, mutex, &deadline);
}

// Each call counts the full delay from now. A caller that loops on its predicate should take one
// deadline and use plat_cond_wait_until(), or each wake-up extends the wait.
int plat_cond_wait_ms(pthread_cond_t* cond, pthread_mutex_t* mutex, int64_t unit_ms)
{
    return plat_cond_wait_until(cond, mutex, plat_deadline_ms(unit_ms));
}

int plat_sem_wait_until(sem_t* sem, const struct timespec& deadline)
{
    int r = sem_clockwait(sem, CLOCK_MONOTONIC, &deadline);
#if UNIT_TSAN_BUILD
    // ThreadSanitizer sees sem_post but not sem_clockwait: tell it that a
    // taken post orders what the poster wrote before what we read after.
    if (r == 0) __tsan_acquire(sem);
#endif
    return r;
}

int64_t plat_tick_host_us() { return 25000 / plat_time_scale() > 0 ? 25000 / plat_time_scale() : 1; }

int64_t plat_wall_us()
{
#ifdef UNIT_BOARD
    return host_clock_us(CLOCK_REALTIME);
#else
    init_once();
    load_offset();
    // The host's wall clock is sampled only at the start; progress comes from the monotonic clock,
    // so later steps of the host's clock do not show here.
    int64_t elapsed = host_clock_us(CLOCK_MONOTONIC) - ts.host_mono_start_us;
    return ts.host_wall_start_us + elapsed * ts.scale + ts.offset_us.load();
#endif
}

time_t plat_time() { return static_cast<time_t>(plat_wall_us() / 1000000); }

void plat_gettimeofday(struct timeval* tv)
{
    int64_t us = plat_wall_us();
    tv->tv_sec = static_cast<time_t>(us / 1000000);
    tv->tv_usec = static_cast<suseconds_t>(us % 1000000);
}

int plat_set_wall_time(time_t t) { return plat_set_wall_us(static_cast<int64_t>(t) * 1000000); }

int plat_set_wall_us(int64_t us)
{
#ifdef UNIT_BOARD
    struct timespec ts_set;
    ts_set.tv_sec = static_cast<time_t>(us / 1000000);
    ts_set.tv_nsec = static_cast<long>(us % 1000000) * 1000;
    return clock_settime(CLOCK_REALTIME, &ts_set);
#else
    init_once();
    // Loading first marks the file as read, so a later load cannot overwrite the offset stored
    // below.
    load_offset();
    // The wall clock as it would read with no offset: if it shows 1050 s with an offset of 50 s,
    // this is 1000 s, and setting 1200 s stores an offset of 200 s.
    int64_t current_without_offset = plat_wall_us() - ts.offset_us.load();
    int64_t offset = us - current_without_offset;
    // Takes effect before the save, so the clock has changed in this process even when writing the
    // file fails.
    ts.offset_us.store(offset);
    char text[32];
    int n = snprintf(text, sizeof text, "%" PRId64 "\n", offset);
    plat_mkdirs("/var");
    return plat_write_file_atomic(kClockFile, text, static_cast<size_t>(n));
#endif
}
