// Task 109: the gateway's business log, its numbered lines, its trim at
// 4000 lines and the records pushed around the task's life.
#include "gateway_bridge/vdp_logfile.h"

#include "stdout_capture.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

constexpr const char* kLog = "/mnt/nand1-2/business.log";

// Lines "NNNN-old line NNNN" from..to.
std::string lines(int from, int to)
{
    std::string s;
    char b[40];
    for (int i = from; i <= to; i++) {
        // Each line takes 19 bytes: 4 digits, '-', the 9 of "old line ", 4 digits and the line
        // end. The tests below cut the log at 19, and at 24 for a line and the next one's "2002-",
        // so those numbers change with this format.
        snprintf(b, sizeof b, "%04d-old line %04d\n", i, i);
        s += b;
    }
    return s;
}

int count_lines(const std::string& s)
{
    int n = 0;
    // Only finished lines count, so a record whose line end is not written yet does not end a wait
    // early.
    for (char c : s) n += c == '\n';
    return n;
}

std::string last_line(const std::string& s)
{
    if (s.size() < 2) return s;
    // The search starts before the final line end, or it would find that one: for "a\nb\n" it
    // starts at index 2, finds the break at 1 and returns "b\n".
    size_t at = s.rfind('\n', s.size() - 2);
    return at == std::string::npos ? s : s.substr(at + 1);
}

// A record line: number, the ctime text in brackets, the text.
const std::regex kRecord(R"(^(\d{4})-\[\w{3} \w{3} [ \d]\d \d\d:\d\d:\d\d \d{4}\]-(.*)\n$)");

struct Gateway_Log : ::testing::Test {
    ut::Temp_Root root;
    std::string log() const { return root.read(kLog); }
    void start()
    {
        // The lines already there are counted before the task runs, because new records are
        // numbered on from them. A failed ASSERT below leaves start() only, not the test that
        // called it.
        InitialLogFileLines();
        ASSERT_EQ(init_vdp_logfile_task(), 0);
    }
    // Runs also where the task was never started in this process or was stopped by the test
    // itself, so the stop has to bear being repeated.
    void TearDown() override { exit_vdp_logfile_task(); }
    bool wait_lines(int n) const
    {
        // Equal, not at least: a log that goes past n runs into the 20 s limit and fails.
        return ut::wait_until([&] { return count_lines(log()) == n; }, 20s);
    }
};

TEST_F(Gateway_Log, AtFourThousandLinesTheFirstTwoThousandGoAndNumberingGoesOn)
{
    root.write(kLog, lines(1, 3999));
    ut::Stdout_Capture out;
    InitialLogFileLines();
    EXPECT_NE(out.text().find("log file lines = 3999\n"), std::string::npos);
    // Queued before the task runs: both come in its first batch.
    PushBusinessMessage("first %d\n", 1);
    PushBusinessMessage("second\n");
    ASSERT_EQ(init_vdp_logfile_task(), 0);
    ASSERT_TRUE(wait_lines(2001)) << count_lines(log());
    const std::string trimmed = log();
    EXPECT_EQ(trimmed.substr(0, 24), "2001-old line 2001\n2002-");
    std::smatch m;
    std::string l4000 = trimmed.substr(trimmed.find("3999-old line 3999\n") + 19);
    std::string first = l4000.substr(0, l4000.find('\n') + 1);
    ASSERT_TRUE(std::regex_match(first, m, kRecord)) << first;
    EXPECT_EQ(m[1], "4000");
    EXPECT_EQ(m[2], "first 1");
    EXPECT_TRUE(std::regex_search(last_line(trimmed), std::regex(R"(^4001-\[.*\]-second\n$)"))) << last_line(trimmed);

    PushBusinessMessage("third\n");
    ASSERT_TRUE(wait_lines(2002));
    // The first batch was numbered 4000 and 4001 before the trim, but the next number is the
    // trimmed count plus one, 2001 + 1, so 2002 then stands in the log twice.
    EXPECT_EQ(last_line(log()).substr(0, 5), "2002-");
    EXPECT_FALSE(root.exists(std::string(kLog) + ".tmp"));
    EXPECT_EQ(GetLogFileLines(), 2002);
}

TEST_F(Gateway_Log, TheFileFollowsHome)
{
    struct Case {
        const char* home;  // nullptr: unset; "ROOT": the unit root with a slash
        bool kept;
    };
    for (const Case& c : {Case{"/", true}, Case{"ROOT", true}, Case{nullptr, false}}) {
        SCOPED_TRACE(c.home != nullptr ? c.home : "(unset)");
        int status = ut::in_child([&] {
            if (c.home == nullptr) unsetenv("HOME");
            else if (std::string(c.home) != "ROOT") setenv("HOME", c.home, 1);
            ut::Stdout_Capture out;
            InitialLogFileLines();
            init_vdp_logfile_task();
            PushBusinessMessage("hello\n");
            bool said = out.text().find("HOME is not set: no business log") != std::string::npos;
            // The notice has to appear exactly when HOME is unset; status 3 sets a mismatch apart
            // from the 0 of the unset case.
            if (said != !c.kept) _exit(3);
            if (!c.kept) _exit(0);  // nothing to wait for
        }, [&] { return count_lines(log()) == 1; });
        if (c.kept) {
            EXPECT_EQ(status, 128 + SIGKILL);
            EXPECT_TRUE(std::regex_search(log(), std::regex(R"(^0001-\[.*\]-hello\n$)"))) << log();
        } else {
            EXPECT_EQ(status, 0);
            EXPECT_FALSE(root.exists(kLog));
        }
        // The child is waited for until the log has one line, so a log left by one case would
        // satisfy the next before it wrote anything.
        unlink(root.host(kLog).c_str());
    }
}

TEST_F(Gateway_Log, ARecordIsOneLineOfAtMost249Characters)
{
    root.write(kLog, "");
    start();
    PushBusinessMessage("%s\n", std::string(300, 'z').c_str());
    PushBusinessMessage("two\nlines\n");
    // The line end has to be supplied here, or the wait for three lines would run out.
    PushBusinessMessage("no end");
    ASSERT_TRUE(wait_lines(3));
    std::istringstream in(log());
    std::string l1, l2, l3;
    std::getline(in, l1);
    std::getline(in, l2);
    std::getline(in, l3);
    // Of the 249 characters, 26 go to the bracketed time and 1 to the '-' after it, so 222 of the
    // 300 z remain.
    EXPECT_EQ(l1.size(), 5u + 249u) << "number and '-', then the record cut to fit";
    EXPECT_EQ(l1.back(), 'z');
    EXPECT_TRUE(std::regex_search(l2, std::regex(R"(^0002-\[.*\]-two lines$)"))) << l2;
    EXPECT_TRUE(std::regex_search(l3, std::regex(R"(^0003-\[.*\]-no end$)"))) << l3;
}

TEST_F(Gateway_Log, AfterTheTaskStopsPushesAreDroppedCleanly)
{
    root.write(kLog, "");
    start();
    PushBusinessMessage("before\n");
    ASSERT_TRUE(wait_lines(1));
    EXPECT_EQ(exit_vdp_logfile_task(), 0);
    for (int i = 0; i < 100; i++) EXPECT_EQ(PushBusinessMessage("after %d\n", i), 0);
    // A record queued after the stop would not show in the file, so the queue is checked as well.
    EXPECT_EQ(pop_vdp_common_queue(&vdp_logfile_inner_queue, 0), 0) << "nothing queued";
    EXPECT_EQ(count_lines(log()), 1);
}

TEST_F(Gateway_Log, APowerCutInTheTrimLeavesTheOldLogOrTheTrimmedOne)
{
    for (const char* point : {"gateway_log_trim", "write_atomic_before_rename"}) {
        SCOPED_TRACE(point);
        root.write(kLog, lines(1, 3999));
        root.write(std::string(kLog) + ".tmp", "9999-stray line of an earlier cut\n");
        int status = ut::in_child([point] {
            setenv("UNIT_FAULT_POINT", point, 1);
            // Both records are queued before the task starts, so that one batch takes the log from
            // 3999 lines to 4001 and reaches the trim.
            PushBusinessMessage("a\n");
            PushBusinessMessage("b\n");
            InitialLogFileLines();
            init_vdp_logfile_task();
        });
        EXPECT_EQ(status, 128 + SIGKILL);
        const std::string after = log();
        const int n = count_lines(after);
        // 4001 is the old log with both records appended, 2001 the same log after the trim;
        // another count would mean a half-done change.
        EXPECT_TRUE(n == 4001 || n == 2001) << n;
        EXPECT_EQ(after.substr(0, 19), n == 4001 ? "0001-old line 0001\n" : "2001-old line 2001\n");
        // The last record is there at either point, since the records go into the log before the
        // trim replaces it.
        EXPECT_NE(after.find("-b\n"), std::string::npos);
        EXPECT_EQ(after.find("stray"), std::string::npos);
    }
}

}  // namespace
