// The gateway's one timer: its callback runs on a thread, never in a signal
// handler, and only one timer is armed at a time.
#include "gateway_bridge/vdp_timer.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <pthread.h>

namespace {

using namespace std::chrono_literals;

// Written on the timer's thread and polled from the test's, hence the atomics. caller is filled in
// when the object is built, so a Fired must be built on the thread that starts the timer.
struct Fired {
    std::atomic<int> count{0};
    std::atomic<bool> on_caller_thread{false};
    pthread_t caller = pthread_self();
};

void on_expiry(void* arg)
{
    auto* f = static_cast<Fired*>(arg);
    // Stored before count is raised, so whoever sees the new count also sees the thread result
    // that belongs to it.
    f->on_caller_thread.store(pthread_equal(pthread_self(), f->caller) != 0);
    f->count++;
}

TEST(BridgeTimer, FiresOnceOnItsOwnThreadAndIsFreeAgainAfterwards)
{
    Bridge_Timer timer;
    Fired fired;
    // The last argument 0 makes the timer fire once; the repeating test passes 5 there.
    ASSERT_EQ(StartOneTimer(&timer, on_expiry, &fired, 20, 0), 0);
    struct sigaction now;
    ASSERT_EQ(sigaction(SIGALRM, nullptr, &now), 0);
    EXPECT_EQ(now.sa_handler, SIG_DFL) << "no signal handler is involved";
    // count is read right after this wait without polling, so the callback must have finished
    // before running drops to 0.
    ASSERT_TRUE(ut::wait_until([&] { return timer.running.load() == 0; }, 10s));
    EXPECT_EQ(fired.count.load(), 1);
    EXPECT_FALSE(fired.on_caller_thread.load());

    ASSERT_EQ(StartOneTimer(&timer, on_expiry, &fired, 1, 0), 0) << "free after its expiry";
    ASSERT_TRUE(ut::wait_until([&] { return fired.count.load() == 2; }, 10s));
}

TEST(BridgeTimer, OnlyOneTimerIsArmedAndADeletedOneNeverFires)
{
    Bridge_Timer a, b;
    Fired fa, fb;
    ASSERT_EQ(StartOneTimer(&a, on_expiry, &fa, 60000, 0), 0);
    EXPECT_EQ(StartOneTimer(&a, on_expiry, &fa, 1, 0), -1) << "refused while it runs";
    EXPECT_EQ(StartOneTimer(&b, on_expiry, &fb, 1, 0), -1) << "one timer at a time";
    EXPECT_EQ(DeleteOneTimer(&a), 0);
    EXPECT_EQ(a.running.load(), 0);
    EXPECT_EQ(a.callback, nullptr);
    // The refused start above must have left b usable, and deleting a must have freed the single
    // place.
    ASSERT_EQ(StartOneTimer(&b, on_expiry, &fb, 1, 0), 0);
    ASSERT_TRUE(ut::wait_until([&] { return fb.count.load() == 1; }, 10s));
    EXPECT_EQ(fa.count.load(), 0);

    EXPECT_EQ(StartOneTimer(&a, nullptr, &fa, 1, 0), -1);
    EXPECT_EQ(StartOneTimer(&a, on_expiry, &fa, -1, 0), -1);
}

TEST(BridgeTimer, ARepeatingTimerFiresUntilDeleted)
{
    Bridge_Timer t;
    Fired f;
    ASSERT_EQ(StartOneTimer(&t, on_expiry, &f, 1, 5), 0);
    ASSERT_TRUE(ut::wait_until([&] { return f.count.load() >= 3; }, 10s));
    EXPECT_EQ(InitialOneTimer(&t), 0);
    // Disarmed: another timer can be started and fires alone.
    Bridge_Timer other;
    Fired g;
    // This start is itself the check: it would return -1 if t were still armed.
    ASSERT_EQ(StartOneTimer(&other, on_expiry, &g, 1, 0), 0);
    ASSERT_TRUE(ut::wait_until([&] { return g.count.load() == 1; }, 10s));
}

}  // namespace
