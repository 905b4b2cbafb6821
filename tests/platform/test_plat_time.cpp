// Unit time: scaled delays, monotonic waits, the virtual wall clock.
#include "platform/plat_time.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace {

using namespace std::chrono;

// Checks how unit time relates to host time under UNIT_TIME_SCALE, and that setting the unit's
// wall clock leaves the host's alone. Delays shrink by the scale while clock reads grow by it, so
// a unit delay still measures its full length on the unit's own clock. At 20, a 25000 us tick
// lasts 1250 us.
TEST(PlatTime, ScaleDividesDelaysAndMultipliesClockReads)
{
    setenv("UNIT_TIME_SCALE", "20", 1);
    EXPECT_EQ(plat_time_scale(), 20);
    auto t0 = steady_clock::now();
    int64_t u0 = plat_mono_ms();
    plat_sleep_ms(2000);  // 100 ms of host time
    auto host_ms = duration_cast<milliseconds>(steady_clock::now() - t0).count();
    int64_t unit_ms = plat_mono_ms() - u0;
    EXPECT_GE(host_ms, 95);
    EXPECT_LT(host_ms, 1000);
    EXPECT_GE(unit_ms, 2000);
    EXPECT_LT(unit_ms, 20000);
    EXPECT_EQ(plat_tick_host_us(), 1250);

    pthread_mutex_t m = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t c;
    plat_cond_init(&c);
    pthread_mutex_lock(&m);
    u0 = plat_mono_ms();
    // 1000 unit ms are 50 ms of host time. The mutex must be held on entry, and the timeout comes
    // back as the return value.
    EXPECT_EQ(plat_cond_wait_ms(&c, &m, 1000), ETIMEDOUT);
    EXPECT_GE(plat_mono_ms() - u0, 1000);
    pthread_mutex_unlock(&m);
}

TEST(PlatTime, UnscaledByDefault)
{
    unsetenv("UNIT_TIME_SCALE");
    EXPECT_EQ(plat_time_scale(), 1);
    EXPECT_EQ(plat_tick_host_us(), 25000);
    EXPECT_EQ(plat_host_us(1), 1);
}

TEST(PlatTime, WallClockIsVirtualAndKeptUnderTheRoot)
{
    ut::Temp_Root root;
    time_t host_before = time(nullptr);
    EXPECT_LE(std::llabs(static_cast<long long>(plat_time() - host_before)), 2);
    const time_t target = 1893456000;  // 2030-01-01
    ASSERT_EQ(plat_set_wall_time(target), 0);
    EXPECT_LE(std::llabs(static_cast<long long>(plat_time() - target)), 1);
    EXPECT_LE(std::llabs(static_cast<long long>(time(nullptr) - host_before)), 5);  // host clock untouched
    EXPECT_TRUE(root.exists("/var/unit_clock"));
    // A timed wait is not stretched by the clock change.
    sem_t s;
    sem_init(&s, 0, 0);
    auto t0 = steady_clock::now();
    // Nobody posts the semaphore, so only the deadline ends this wait. A deadline mixing the 2030
    // clock with the host's would lie years ahead.
    EXPECT_EQ(plat_sem_wait_until(&s, plat_deadline_ms(50)), -1);
    EXPECT_LT(steady_clock::now() - t0, seconds(2));
}

}  // namespace
