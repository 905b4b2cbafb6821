// Timer expiry, retrigger, period changes and the table limit.
#include "base/runtime/os_timer.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

std::atomic<int> fired_a{0}, fired_b{0};
Os_Timer timer_a, timer_b;
void on_a() { fired_a++; }
void on_b() { fired_b++; }
void on_b_repeat()
{
    fired_b++;
    OS_RetriggerTimer(&timer_b);
}

void ticks(int n)
{
    for (int i = 0; i < n; i++) signal_func();
}

TEST(OsTimer, ExpiresOnceAfterItsPeriod)
{
    ASSERT_EQ(OS_CreateTimer(&timer_a, on_a, 40), 1);
    ticks(10);
    EXPECT_EQ(fired_a, 0);  // created stopped
    OS_StartTimer(&timer_a);
    ticks(39);
    EXPECT_EQ(fired_a, 0);
    ticks(1);
    EXPECT_EQ(fired_a, 1);
    EXPECT_EQ(timer_a.running, 0);
    ticks(200);
    EXPECT_EQ(fired_a, 1);
}

TEST(OsTimer, RetriggerAndStop)
{
    OS_CreateTimer(&timer_a, on_a, 40);
    OS_StartTimer(&timer_a);
    ticks(30);
    OS_RetriggerTimer(&timer_a);  // 10 ticks before expiry
    ticks(39);
    EXPECT_EQ(fired_a, 0);
    ticks(1);
    EXPECT_EQ(fired_a, 1);
    OS_StartTimer(&timer_a);
    ticks(20);
    OS_StopTimer(&timer_a);
    ticks(100);
    EXPECT_EQ(fired_a, 1);
}

TEST(OsTimer, SetPeriodBelowCountExpiresAtNextTick)
{
    OS_CreateTimer(&timer_a, on_a, 40);
    OS_StartTimer(&timer_a);
    ticks(5);
    OS_SetTimerPeriod(&timer_a, 2);
    EXPECT_EQ(timer_a.running, 1);
    EXPECT_EQ(timer_a.ticks, 5);
    ticks(1);
    EXPECT_EQ(fired_a, 1);
    // A stopped timer keeps its new period.
    OS_StartTimer(&timer_a);
    ticks(2);
    EXPECT_EQ(fired_a, 2);
}

TEST(OsTimer, CallbackRetriggeringItselfRepeats)
{
    OS_CreateTimer(&timer_b, on_b_repeat, 3);
    OS_StartTimer(&timer_b);
    ticks(30);
    EXPECT_EQ(fired_b, 10);
}

TEST(OsTimer, CreationLimits)
{
    static Os_Timer many[51];
    EXPECT_EQ(OS_CreateTimer(&many[0], on_a, 0), -1);
    EXPECT_EQ(OS_CreateTimer(&many[0], on_a, -3), -1);
    EXPECT_EQ(OS_CreateTimer(&many[0], nullptr, 5), -1);
    EXPECT_EQ(OS_CreateTimer(nullptr, on_a, 5), -1);
    for (int i = 0; i < 50; i++) EXPECT_EQ(OS_CreateTimer(&many[i], on_a, 5), i + 1);
    EXPECT_EQ(OS_CreateTimer(&many[50], on_b, 5), -1);
    EXPECT_EQ(os_timer_count(), 50);
}

TEST(OsTimer, TimerThreadCountsAndWakesForAStartWhileIdle)
{
    setenv("UNIT_TIME_SCALE", "10", 1);
    OS_CreateTimer(&timer_b, on_b_repeat, 4);  // 100 ms of unit time
    OS_StartTimer(&timer_b);                   // started before the thread: counts once it runs
    init_mul_timer();
    ASSERT_TRUE(ut::wait_until([] { return fired_b >= 5; }, 10s));
    // Stray SIGALRMs sent to the process stay blocked: they end nothing.
    for (int i = 0; i < 20; i++) kill(getpid(), SIGALRM);
    int before = fired_b;
    ASSERT_TRUE(ut::wait_until([&] { return fired_b >= before + 3; }, 10s));
    // With nothing running the thread sleeps without a deadline; a start
    // wakes it, and the timer counts from there.
    OS_StopTimer(&timer_b);
    OS_CreateTimer(&timer_a, on_a, 2);
    OS_StartTimer(&timer_a);
    ASSERT_TRUE(ut::wait_until([] { return fired_a == 1; }, 10s));
    OS_SetTimerPeriod(&timer_a, 400);  // 10 s of unit time, 1 s here
    OS_StartTimer(&timer_a);
    OS_SetTimerPeriod(&timer_a, 1);  // brought forward while the thread sleeps
    ASSERT_TRUE(ut::wait_until([] { return fired_a == 2; }, 500ms));
}

}  // namespace
