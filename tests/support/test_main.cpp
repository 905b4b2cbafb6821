// The main of every test program: GoogleTest, one test case per process.
// The unit's runtime (tasks, queues, timers, the parameter server) is
// process-wide and starts once, so a second case in the same process would
// meet the first one's threads and state; ctest runs each case on its own.
#include <gtest/gtest.h>
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/lsan_interface.h>
#endif
#endif

#include <cstdio>
#include <cstdlib>

namespace {

class One_Case_Only : public testing::EmptyTestEventListener {
    void OnTestProgramStart(const testing::UnitTest& unit) override
    {
        if (unit.test_to_run_count() <= 1) return;
        fprintf(stderr,
                "%d test cases selected: this program runs one per process; pick one with "
                "--gtest_filter=Suite.Case (ctest runs each on its own)\n",
                unit.test_to_run_count());
        fflush(stderr);
        _Exit(2);
    }
};

}  // namespace

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    testing::UnitTest::GetInstance()->listeners().Append(new One_Case_Only);
    int result = RUN_ALL_TESTS();
    // The unit's tasks run until the process ends: the test's static records
    // (the hook recorders' vectors among them) are never destroyed under
    // them, so the process ends without static destructors. The leak check
    // that would run at exit runs here, with every thread's stack and the
    // static records still in place.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
    if (__lsan_do_recoverable_leak_check() != 0 && result == 0) result = 1;
#endif
#endif
    fflush(stdout);
    fflush(stderr);
    _Exit(result);
}
