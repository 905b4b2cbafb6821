// A message posted to a task until its handler runs, directly and through the
// control task's routing, against a bare mutex-and-condition-variable handoff
// in the same run. Also counts heap allocations on the post and pop paths.
#include "base/runtime/task_control.h"
#include "base/runtime/vdp_task.h"
#include "platform/hook.h"
#include "platform/post_trace.h"
#include "platform/unit_root.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <mutex>
#include <thread>

// These are glibc's own entry points. The replacements below forward to them, since calling malloc
// from inside malloc would recurse without end.
extern "C" void* __libc_malloc(size_t);
extern "C" void* __libc_calloc(size_t, size_t);
extern "C" void* __libc_realloc(void*, size_t);

namespace {
// True only inside the timed loop of task_ns, so allocations made by set-up, thread creation and
// the bare handoff stay out of the count.
std::atomic<bool> counting{false};
std::atomic<long> allocations{0};
}  // namespace

// Defined in the program, this replaces the library's malloc for every thread, so an allocation on
// the handler's side of a queue counts as much as one by the poster.
extern "C" void* malloc(size_t n)
{
    if (counting.load(std::memory_order_relaxed)) allocations++;
    return __libc_malloc(n);
}
extern "C" void* calloc(size_t a, size_t b)
{
    if (counting.load(std::memory_order_relaxed)) allocations++;
    return __libc_calloc(a, b);
}
extern "C" void* realloc(void* p, size_t n)
{
    if (counting.load(std::memory_order_relaxed)) allocations++;
    return __libc_realloc(p, n);
}

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRounds = 200000;

// Handshake of a single round trip: the poster waits until the handler ran.
std::mutex done_lock;
std::condition_variable done_cond;
// Keeps a signal that arrives before the poster waits from being lost. One flag is enough because
// one message at most is under way.
bool done = false;

void signal_done()
{
    std::lock_guard<std::mutex> g(done_lock);
    done = true;
    done_cond.notify_one();
}

// Clears the flag under the same lock, so the next round can't be satisfied by the signal of this
// one.
void wait_done()
{
    std::unique_lock<std::mutex> g(done_lock);
    done_cond.wait(g, [] { return done; });
    done = false;
}

void handler(uint8_t*, int) { signal_done(); }

Vdp_Common_Queue sundry_q;

void* sundry_thread(void* arg)
{
    vdp_common_task_loop(static_cast<Vdp_Common_Task*>(arg));
    return nullptr;
}

// Times the least a handoff between two threads can cost here: lock, copy 32 bytes, wake the
// consumer, and be woken back through the same signal_done and wait_done that the task paths use.
double bare_handoff_ns()
{
    std::mutex m;
    std::condition_variable c;
    bool have = false, stop = false;
    uint8_t slot[32];
    std::thread consumer([&] {
        for (;;) {
            std::unique_lock<std::mutex> g(m);
            c.wait(g, [&] { return have || stop; });
            if (stop) return;
            // The volatile read makes the consumer really load from the slot, as a handler would.
            volatile uint8_t b = slot[0];
            (void)b;
            have = false;
            // Released before signalling, so the poster doesn't wake only to block on m when it
            // stores the next message.
            g.unlock();
            signal_done();
        }
    });
    uint8_t msg[32] = {2, 0, 1, 0};
    auto t0 = Clock::now();
    for (int i = 0; i < kRounds; i++) {
        {
            std::lock_guard<std::mutex> g(m);
            memcpy(slot, msg, sizeof msg);
            have = true;
        }
        c.notify_one();
        wait_done();
    }
    auto ns = std::chrono::duration<double, std::nano>(Clock::now() - t0).count() / kRounds;
    {
        std::lock_guard<std::mutex> g(m);
        stop = true;
    }
    c.notify_one();
    consumer.join();
    return ns;
}

// Posts one message per round and waits for its handler, either straight into sundry_q or through
// the control task. The result is the mean time of a round; allocs receives the count over all
// rounds, not per round.
double task_ns(bool routed, long* allocs)
{
    uint8_t msg[32] = {TASK_ID_SUNDRY, 0, 1, 0};
    allocations = 0;
    counting = true;
    auto t0 = Clock::now();
    for (int i = 0; i < kRounds; i++) {
        if (routed) API_add_message_to_suvey_queue(msg, sizeof msg);
        else push_vdp_common_queue(&sundry_q, msg, sizeof msg);
        wait_done();
    }
    auto ns = std::chrono::duration<double, std::nano>(Clock::now() - t0).count() / kRounds;
    counting = false;
    *allocs = allocations.load();
    return ns;
}

}  // namespace

int main()
{
    // A writable array, because mkdtemp replaces the X's in place.
    char root[] = "/tmp/bench-root-XXXXXX";
    if (mkdtemp(root) == nullptr) return 1;
    plat_set_root(root);
    hook_set_quiet(true);
    post_trace_set_quiet(true);
    init_vdp_common_queue(&sundry_q, 500, handler, &task_sundry);
    init_vdp_common_task(&task_sundry, TASK_ID_SUNDRY, sundry_thread, &sundry_q, nullptr);
    qel_TaskInit_survey();

    // Warm up all three paths once.
    bare_handoff_ns();
    // The warm-up stores its counts here too; the measured runs below overwrite them, so first-use
    // allocations don't reach the exit status.
    long a1, a2;
    task_ns(false, &a1);
    task_ns(true, &a2);

    // The bare handoff is timed before and after the task paths and averaged, which evens out
    // drift in machine speed. With 4,000 and 5,000 ns the base is 4,500 ns, and a direct post of
    // 9,000 ns shows ratio 2.00.
    double bare = bare_handoff_ns();
    double direct = task_ns(false, &a1);
    double routed = task_ns(true, &a2);
    double bare2 = bare_handoff_ns();
    double base = (bare + bare2) / 2;

    printf("round trips: %d each, 32-byte message\n", kRounds);
    printf("bare mutex+condvar handoff : %8.0f ns\n", base);
    printf("post to task, handler runs : %8.0f ns   ratio %.2f   heap allocations %ld\n", direct,
           direct / base, a1);
    printf("through control routing    : %8.0f ns   ratio %.2f   heap allocations %ld\n", routed,
           routed / base, a2);
    std::string rm = std::string("rm -rf ") + root;
    if (system(rm.c_str()) != 0) return 1;
    // Only allocations decide the result: a single one on either path gives 3, while slow timings
    // still give 0.
    return (a1 == 0 && a2 == 0) ? 0 : 3;
}
