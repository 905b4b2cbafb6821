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

#include <dirent.h>
#include <sys/resource.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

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

// Threads of the process alive now, and whether any thread but this one
// ever ran: the process's CPU time holds that of every thread, ended ones
// too; this thread's holds its own.
int threads_alive()
{
    int n = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') n++;
        closedir(d);
    }
    return n;
}

bool other_threads_ran()
{
    rusage self{}, me{};
    getrusage(RUSAGE_SELF, &self);
    getrusage(RUSAGE_THREAD, &me);
    auto us = [](const rusage& r) {
        return (r.ru_utime.tv_sec + r.ru_stime.tv_sec) * 1000000LL + r.ru_utime.tv_usec + r.ru_stime.tv_usec;
    };
    return us(self) - us(me) > 50;
}

// A program listed ONE_THREAD (cmake/unit.cmake) runs in the AddressSanitizer
// pass only, as nothing in it can race: its cases fail when a second thread
// ran after all (the list is then wrong). UNIT_THREADS_LOG=<file> appends
// each case's name and whether more threads ran, to draw the lists from.
int check_threads(int result)
{
    const int alive = threads_alive();
    const bool more = alive > 1 || other_threads_ran();
    const testing::TestInfo* t = nullptr;
    auto* unit = testing::UnitTest::GetInstance();
    for (int i = 0; i < unit->total_test_suite_count() && t == nullptr; i++) {
        const testing::TestSuite* s = unit->GetTestSuite(i);
        for (int j = 0; j < s->total_test_count(); j++)
            if (s->GetTestInfo(j)->should_run()) t = s->GetTestInfo(j);
    }
    if (const char* log = getenv("UNIT_THREADS_LOG"); log != nullptr && *log != 0 && t != nullptr) {
        if (FILE* f = fopen(log, "a")) {
            fprintf(f, "%s %s.%s %s %d\n", program_invocation_short_name, t->test_suite_name(), t->name(),
                    more ? "threads" : "one", alive);
            fclose(f);
        }
    }
    if (getenv("UNIT_ONE_THREAD") != nullptr && more) {
        fprintf(stderr,
                "%s runs more than one thread (%d alive at its end): take %s out of tests/one_thread.txt "
                "(or its folder's ONE_THREAD list), so the ThreadSanitizer pass runs it\n",
                t != nullptr ? t->name() : "this case", alive, program_invocation_short_name);
        return result == 0 ? 1 : result;
    }
    return result;
}

}  // namespace

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    testing::UnitTest::GetInstance()->listeners().Append(new One_Case_Only);
    int result = RUN_ALL_TESTS();
    // A listing of the tests (ctest's discovery) runs no case: no checks.
#ifdef GTEST_FLAG_GET
    const bool listing = GTEST_FLAG_GET(list_tests);
#else
    const bool listing = testing::GTEST_FLAG(list_tests);
#endif
    if (listing) {
        fflush(stdout);
        _Exit(result);
    }
    result = check_threads(result);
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
