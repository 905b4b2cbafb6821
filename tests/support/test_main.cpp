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
    return RUN_ALL_TESTS();
}
