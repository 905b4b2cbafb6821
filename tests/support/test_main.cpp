// The main of every test program: GoogleTest, one test case per process.
// The unit's runtime (tasks, queues, timers, the parameter server) is
// process-wide and starts once, so a second case in the same process would
// meet the first one's threads and state; ctest runs each case on its own.
#include <gtest/gtest.h>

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
    const int result = RUN_ALL_TESTS();
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
    // The unit's tasks run until the process ends: the test's static records
    // are not destroyed under them (a race report has ended the process
    // already, scripts/test.sh sets halt_on_error). The other builds return
    // normally, so the leak check runs.
    fflush(stdout);
    fflush(stderr);
    _Exit(result);
#endif
#endif
    return result;
}
