// The business log task (120) in the test process: records posted to its
// queue, the sync timer ticked by the test, the file on the unit's flash
// read back. Starts that must find what an earlier run left run the earlier
// run in a forked child.
#include "base/supervise/debug_sbu.h"
#include "base/runtime/os_timer.h"
#include "platform/plat_time.h"
#include "stdout_capture.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

constexpr const char* kLog = "/mnt/nand1-2/business.log";
constexpr const char* kTmp = "/mnt/nand1-2/business.log.tmp";

// Lines from..to as the unit writes them.
std::string lines(int from, int to, const char* what = "event")
{
    std::string s;
    char b[64];
    for (int i = from; i <= to; i++) {
        snprintf(b, sizeof b, "%04d %s %d\n", i, what, i);
        s += b;
    }
    return s;
}

// A record: its length byte (cut to 255), the text, its NUL.
void post(const std::string& text)
{
    std::string m(1, static_cast<char>(text.size() > 255 ? 255 : text.size()));
    m += text;
    m += '\0';
    ASSERT_TRUE(ut::wait_until(
        [&] { return push_vdp_common_queue(&vdp_debug_sbu_inner_queue, m.data(), static_cast<int>(m.size())) == 0; },
        10s));
}

void post_sync()
{
    const uint8_t zero = 0;
    ASSERT_EQ(push_vdp_common_queue(&vdp_debug_sbu_inner_queue, &zero, 1), 0);
}

void tick(int n)
{
    for (int i = 0; i < n; i++) signal_func();
}

using ut::in_child;

struct Business_Log : ::testing::Test {
    ut::Temp_Root root;
    std::string log() const { return root.read(kLog); }
    bool wait_log(const std::string& want) const
    {
        return ut::wait_until([&] { return log() == want; }, 10s);
    }
};

struct Start_Case {
    const char* name;
    bool file;  // a log there before the start
    std::string before;
    std::string after;  // once the record "next" was written
};

TEST_F(Business_Log, TheNextRecordFollowsTheLinesTheFileHeldAtStart)
{
    const std::string long_line = "0001 " + std::string(300, 'x') + "\n";
    const Start_Case cases[] = {
        {"twelve lines", true, lines(1, 12), lines(1, 12) + "0013 next\n"},
        {"a line of 300 characters counts once", true, long_line + "0002 b\n", long_line + "0002 b\n0003 next\n"},
        {"a last line cut short is ended, and counts", true, lines(1, 3) + "0004 cut sh",
         lines(1, 3) + "0004 cut sh\n0005 next\n"},
        {"an empty file", true, "", "0001 next\n"},
        {"no file yet", false, "", "0001 next\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        unlink(root.host(kLog).c_str());
        if (c.file) root.write(kLog, c.before);
        int status = in_child(
            [] {
                qel_TaskInit_debug_sbu();
                post("next\n");
            },
            [&] { return log() == c.after; });
        EXPECT_EQ(status, 128 + SIGKILL);
        EXPECT_EQ(log(), c.after);
    }
}

TEST_F(Business_Log, ASyncOfAThousandLinesKeepsTheLast500AndNumberingGoesOnFromThem)
{
    root.write(kLog, lines(1, 1000));
    qel_TaskInit_debug_sbu();
    post_sync();
    ASSERT_TRUE(wait_log(lines(501, 1000)));
    EXPECT_EQ(GetLogFileLines(), 500);
    post("after\n");
    EXPECT_TRUE(wait_log(lines(501, 1000) + "0501 after\n"));
    EXPECT_FALSE(root.exists(kTmp));
}

TEST_F(Business_Log, TheSyncComes600TicksAfterTheLastRecordAndNeverWithoutOne)
{
    const std::string start = lines(1, 1000);
    root.write(kLog, start);
    qel_TaskInit_debug_sbu();
    tick(2000);
    EXPECT_EQ(log(), start);
    // Had a sync been posted, the trim would come before this record.
    post("a\n");
    ASSERT_TRUE(wait_log(start + "1001 a\n"));
    tick(599);
    post("b\n");
    ASSERT_TRUE(wait_log(start + "1001 a\n1002 b\n"));
    tick(599);  // 1198 ticks after the first record: the second restarted the timer
    post("c\n");
    ASSERT_TRUE(wait_log(start + "1001 a\n1002 b\n1003 c\n"));
    tick(600);
    EXPECT_TRUE(wait_log(lines(501, 1000) + "1001 a\n1002 b\n1003 c\n"));
}

TEST_F(Business_Log, EachRecordIsOneNumberedLine)
{
    root.write(kLog, "");
    qel_TaskInit_debug_sbu();
    const std::string long_text = std::string(300, 'y');
    post(long_text + "\n");           // longer than its length byte can say
    post("two\nlines\n");             // a line end inside
    post("no end");                   // none at its end
    post("crlf\r\n");
    post("after\n");
    EXPECT_TRUE(wait_log("0001 " + long_text + "\n0002 two lines\n0003 no end\n0004 crlf\r\n0005 after\n"));
}

TEST_F(Business_Log, APowerCutInTheTrimLeavesTheOldLogOrTheTrimmedOneAndAStrayTmpIsNeverTakenIn)
{
    const std::string old_log = lines(1, 1000);
    const std::string kept = lines(501, 1000);
    for (const char* point : {"business_log_trim", "write_atomic_before_rename"}) {
        SCOPED_TRACE(point);
        root.write(kLog, old_log);
        root.write(kTmp, "9999 stray line of an earlier cut\n");
        int status = in_child([point] {
            setenv("UNIT_FAULT_POINT", point, 1);
            qel_TaskInit_debug_sbu();
            post_sync();
        });
        EXPECT_EQ(status, 128 + SIGKILL);
        const std::string after_cut = log();
        ASSERT_TRUE(after_cut == old_log || after_cut == kept) << after_cut.substr(0, 200);
        // The restart counts the log it finds; its next trim is clean.
        const std::string want = kept + (after_cut == old_log ? "1001" : "0501") + " after\n";
        status = in_child(
            [] {
                qel_TaskInit_debug_sbu();
                post("after\n");
                post_sync();
            },
            [&] { return log() == want; });
        EXPECT_EQ(status, 128 + SIGKILL);
        EXPECT_EQ(log(), want);
        EXPECT_FALSE(root.exists(kTmp));
    }
}

// Every line numbered one more than the one before, from 0001.
bool numbered_from_one(const std::string& text)
{
    std::istringstream in(text);
    std::string line;
    int want = 1;
    while (std::getline(in, line)) {
        char b[8];
        snprintf(b, sizeof b, "%04d ", want++);
        if (line.rfind(b, 0) != 0) return false;
    }
    return text.empty() || text.back() == '\n';
}

TEST_F(Business_Log, CopiesAndARemoveFromAnotherThreadMeetWholeLinesAndTheNumberingStartsAgain)
{
    root.write(kLog, "");
    qel_TaskInit_debug_sbu();
    std::atomic<bool> stop{false};
    std::atomic<int> copies{0}, bad{0};
    std::thread menu([&] {
        while (!stop.load()) {
            if (CopyLogFile("/mnt/sdcard/SIPBusiness_copy.log") != 0) continue;  // between a remove and a record
            copies++;
            if (!numbered_from_one(root.read("/mnt/sdcard/SIPBusiness_copy.log"))) bad++;
        }
    });
    for (int i = 1; i <= 200; i++) {
        post("record " + std::to_string(i) + "\n");
        if (i == 100) {
            ASSERT_TRUE(ut::wait_until([&] { return GetLogFileLines() >= 50; }, 10s));
            RemoveLogFile();
        }
    }
    ASSERT_TRUE(ut::wait_until([&] { return log().find("record 200\n") != std::string::npos; }, 10s));
    ASSERT_TRUE(ut::wait_until([&] { return copies.load() >= 5; }, 20s));
    stop = true;
    menu.join();
    EXPECT_EQ(bad.load(), 0);
    const std::string final_log = log();
    EXPECT_TRUE(numbered_from_one(final_log)) << final_log.substr(0, 300);
    EXPECT_EQ(final_log.find("record 1\n"), std::string::npos) << "the removed lines came back";
    EXPECT_EQ(CopyLogFile("/mnt/sdcard/no-such-folder/x.log"), -1);
}

// The modules' event items: dated records whose tag and text stay one field
// each, posted to the task; without the task an item is said, not lost
// silently.
TEST_F(Business_Log, EventItemsAreDatedRecordsOfOneFieldEach)
{
    root.write(kLog, lines(1, 2));
    {
        ut::Stdout_Capture out;
        API_add_log_item(10, "S_RING", "open file wrong");
        EXPECT_NE(out.text().find("business log: no log task: record dropped: "), std::string::npos) << out.text();
        EXPECT_NE(out.text().find(" S_RING open_file_wrong\n"), std::string::npos) << out.text();
    }
    // 2025-03-14 09:05:07 on the unit's clock (local time).
    struct tm t {};
    t.tm_year = 125;
    t.tm_mon = 2;
    t.tm_mday = 14;
    t.tm_hour = 9;
    t.tm_min = 5;
    t.tm_sec = 7;
    t.tm_isdst = -1;
    ASSERT_EQ(plat_set_wall_time(mktime(&t)), 0);
    qel_TaskInit_debug_sbu();
    API_add_log_item(200, "S_Tran", "T%04d^%s", 1, "End: talkover");
    API_add_log_item(10, "S_RING", "two\nlines\tand tab");
    API_add_log_item(0, "S_Video", "%s", std::string(400, 'z').c_str());
    ASSERT_TRUE(ut::wait_until([&] { return GetLogFileLines() == 5; }, 10s));
    std::istringstream in(log());
    std::vector<std::string> got;
    for (std::string l; std::getline(in, l);) got.push_back(l);
    ASSERT_EQ(got.size(), 5u);
    // The clock runs on meanwhile: the second may have moved.
    const std::regex dated("^(000[345]) 250314_09:0[5-6]:[0-9][0-9] (.*)$");
    const std::vector<std::string> rest = {"S_Tran T0001^End:_talkover", "S_RING two_lines_and_tab",
                                           "S_Video " + std::string(255 - 24, 'z')};
    for (size_t i = 0; i < rest.size(); i++) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(got[i + 2], m, dated)) << got[i + 2];
        EXPECT_EQ(m[2].str(), rest[i]);
        EXPECT_EQ(got[i + 2].size(), 5 + 16 + rest[i].size());
    }
}

}  // namespace
