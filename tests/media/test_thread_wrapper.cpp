// The small worker thread: callbacks in order, a failed init, a stop that
// comes before the thread runs, cancellation, and a record freed by its own
// exit callback.
#include "media/thread_wrapper.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

struct Probe {
    One_Tiny_Task task;
    int init_result = 0;
    bool hold_init = false;      // init waits until released
    bool park_in_process = false;  // process sits in a cancellation point
    std::mutex lock;
    std::condition_variable cond;
    bool released = false;
    bool in_init = false;
    bool in_process = false;
    bool exited = false;
    std::string calls;

    void note(char c, bool* flag = nullptr)
    {
        std::lock_guard<std::mutex> g(lock);
        calls += c;
        if (flag != nullptr) *flag = true;
        cond.notify_all();
    }
    bool wait_for(bool* flag)
    {
        std::unique_lock<std::mutex> g(lock);
        return cond.wait_for(g, 10s, [&] { return *flag; });
    }
    void release()
    {
        std::lock_guard<std::mutex> g(lock);
        released = true;
        cond.notify_all();
    }
};

int on_init(void* d)
{
    Probe* p = static_cast<Probe*>(d);
    p->note('i', &p->in_init);
    if (p->hold_init) p->wait_for(&p->released);
    return p->init_result;
}

int on_process(void* d)
{
    Probe* p = static_cast<Probe*>(d);
    p->note('p', &p->in_process);
    if (p->park_in_process) {
        for (;;) pause();  // a cancellation point
    }
    while (one_tiny_task_is_running(&p->task) != 0) usleep(1000);
    return 0;
}

int on_exit(void* d)
{
    Probe* p = static_cast<Probe*>(d);
    p->note('e', &p->exited);
    return 0;
}

int start(Probe& p) { return one_tiny_task_start(&p.task, on_init, on_process, on_exit, &p); }

TEST(Thread_Wrapper, RunsInitProcessExitAndEndsOnStop)
{
    Probe p;
    ASSERT_EQ(start(p), 0);
    ASSERT_TRUE(p.wait_for(&p.in_process));
    EXPECT_EQ(one_tiny_task_is_running(&p.task), 1);
    EXPECT_EQ(one_tiny_task_stop(&p.task), 0);
    ASSERT_TRUE(p.wait_for(&p.exited));
    EXPECT_EQ(p.calls, "ipe");
}

TEST(Thread_Wrapper, FailedInitSkipsProcessButRunsExit)
{
    Probe p;
    p.init_result = -1;
    ASSERT_EQ(start(p), 0);
    ASSERT_TRUE(p.wait_for(&p.exited));
    EXPECT_EQ(p.calls, "ie");
    EXPECT_EQ(one_tiny_task_is_running(&p.task), 0);
}

TEST(Thread_Wrapper, StopBeforeTheThreadRunsHolds)
{
    Probe p;
    p.hold_init = true;
    ASSERT_EQ(start(p), 0);
    ASSERT_TRUE(p.wait_for(&p.in_init));
    one_tiny_task_stop(&p.task);
    p.release();
    ASSERT_TRUE(p.wait_for(&p.exited));
    EXPECT_EQ(p.calls, "ie");  // process never ran for ever
}

TEST(Thread_Wrapper, CancelledThreadRunsExit)
{
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
    // ThreadSanitizer loses the locks a cancelled thread takes while it
    // unwinds; the other builds run this case.
    GTEST_SKIP() << "pthread_cancel under ThreadSanitizer";
#endif
#endif
    Probe p;
    p.park_in_process = true;
    ASSERT_EQ(start(p), 0);
    ASSERT_TRUE(p.wait_for(&p.in_process));
    ASSERT_EQ(pthread_cancel(p.task.thread), 0);
    ASSERT_TRUE(p.wait_for(&p.exited));
    EXPECT_EQ(p.calls, "ipe");
}

// The download client's connection frees its record in its exit callback.
struct Owned {
    One_Tiny_Task task;
    std::mutex* lock;
    std::condition_variable* cond;
    bool* freed;
};

int owned_process(void* d)
{
    Owned* o = static_cast<Owned*>(d);
    while (one_tiny_task_is_running(&o->task) != 0) usleep(1000);
    return 0;
}

int owned_exit(void* d)
{
    Owned* o = static_cast<Owned*>(d);
    std::mutex* lock = o->lock;
    std::condition_variable* cond = o->cond;
    bool* freed = o->freed;
    one_tiny_task_release(&o->task);
    delete o;
    std::lock_guard<std::mutex> g(*lock);
    *freed = true;
    cond->notify_all();
    return 0;
}

TEST(Thread_Wrapper, ExitMayFreeTheRecord)
{
    std::mutex lock;
    std::condition_variable cond;
    bool freed = false;
    Owned* o = new Owned{{}, &lock, &cond, &freed};
    ASSERT_EQ(one_tiny_task_start(&o->task, nullptr, owned_process, owned_exit, o), 0);
    ASSERT_TRUE(ut::wait_until([&] { return one_tiny_task_is_running(&o->task) == 1; }, 10s));
    one_tiny_task_stop(&o->task);
    std::unique_lock<std::mutex> g(lock);
    EXPECT_TRUE(cond.wait_for(g, 10s, [&] { return freed; }));
    // ASan reports any touch of the freed record by the thread.
}

}  // namespace
