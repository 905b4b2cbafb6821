// Semaphore waits with their two time-out results, and waits that go on
// through signals.
#include "base/util/util_wait.h"

#include "platform/plat_time.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <pthread.h>
#include <thread>
#include <unistd.h>

namespace {

// Checks semaphore and select waits for their results on time-out and for carrying on when signals
// interrupt them. An Interrupter sends SIGUSR1 to the waiting thread, and the handler counts each
// one in signals_taken. Tests reset that counter first, then use it to prove that the wait really
// was interrupted.
std::atomic<int> signals_taken{0};
void on_signal(int) { signals_taken++; }

// Interrupts the thread with SIGUSR1 (no SA_RESTART) until stopped.
class Interrupter {
public:
    explicit Interrupter(pthread_t target) : target_(target)
    {
        struct sigaction sa = {};
        sa.sa_handler = on_signal;
        sigemptyset(&sa.sa_mask);
        // Installed before the thread starts, because the default action of SIGUSR1 ends the
        // process.
        sigaction(SIGUSR1, &sa, nullptr);
        thread_ = std::thread([this] {
            while (!stop_) {
                pthread_kill(target_, SIGUSR1);
                usleep(2000);
            }
        });
    }
    // Has to run while the target thread still exists, since the loop signals it until the join.
    ~Interrupter()
    {
        stop_ = true;
        thread_.join();
    }

private:
    pthread_t target_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

struct Sem {
    sem_t s;
    Sem() { sem_init(&s, 0, 0); }
    ~Sem() { sem_destroy(&s); }
};

TEST(UtilWait, TimeOutIsZeroForThePollingWaitAndMinusOneForTheCheckedOne)
{
    struct Case {
        int (*wait)(sem_t*, int);
        const char* name;
        int on_timeout;
    };
    const Case cases[] = {{sem_wait_ex, "sem_wait_ex", 0}, {sem_wait_ex2, "sem_wait_ex2", -1}};
    for (const auto& c : cases) {
        Sem s;
        int64_t t0 = plat_mono_ms();
        // Cleared so that ETIMEDOUT below can only come from this wait.
        errno = 0;
        EXPECT_EQ(c.wait(&s.s, 30), c.on_timeout) << c.name;
        EXPECT_GE(plat_mono_ms() - t0, 30) << c.name;
        if (c.on_timeout < 0) {
            EXPECT_EQ(errno, ETIMEDOUT);
        }

        sem_post(&s.s);
        EXPECT_EQ(c.wait(&s.s, 30), 0) << c.name << " with the semaphore raised";
        int value = -1;
        sem_getvalue(&s.s, &value);
        // A count of 0 shows that the wait consumed the post and did not merely see it.
        EXPECT_EQ(value, 0) << c.name << " took the semaphore";
    }
}

TEST(UtilWait, ZeroOrLessWaitsWithoutLimitThroughSignals)
{
    for (int ms : {0, -5}) {
        for (auto wait : {sem_wait_ex, sem_wait_ex2}) {
            Sem s;
            signals_taken = 0;
            std::atomic<bool> done{false};
            int result = -2;
            pthread_t self = pthread_self();
            std::thread poster([&] {
                Interrupter irq(self);
                while (signals_taken < 5) usleep(1000);
                // done is set only after the wait returns, so false after five signals means that
                // none of them ended it.
                EXPECT_FALSE(done.load()) << "returned before the semaphore was raised";
                sem_post(&s.s);
            });
            result = wait(&s.s, ms);
            done = true;
            poster.join();
            EXPECT_EQ(result, 0) << "ms " << ms;
        }
    }
}

TEST(UtilWait, PollingWaitGoesOnThroughSignalsUntilItsTime)
{
    Sem s;
    signals_taken = 0;
    // Signals arrive about every 2 ms, so a wait that ended on the first would fall far short of
    // 200.
    Interrupter irq(pthread_self());
    int64_t t0 = plat_mono_ms();
    EXPECT_EQ(sem_wait_ex(&s.s, 200), 0);
    EXPECT_GE(plat_mono_ms() - t0, 200);
    EXPECT_GT(signals_taken.load(), 0);
}

TEST(UtilWait, SelectGoesOnThroughSignals)
{
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    signals_taken = 0;
    pthread_t self = pthread_self();
    std::thread writer([&] {
        Interrupter irq(self);
        while (signals_taken < 5) usleep(1000);
        ASSERT_EQ(write(p[1], "x", 1), 1);
    });
    fd_set rd;
    FD_ZERO(&rd);
    FD_SET(p[0], &rd);
    // Ten seconds is only an upper limit: the writer sends its byte after five signals, and a
    // time-out would return 0.
    struct timeval tv = {10, 0};
    EXPECT_EQ(select_ex(p[0] + 1, &rd, nullptr, nullptr, &tv), 1);
    EXPECT_TRUE(FD_ISSET(p[0], &rd));
    writer.join();
    close(p[0]);
    close(p[1]);
}

}  // namespace
