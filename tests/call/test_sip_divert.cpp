// The divert statistics and the SIP log list read from business logs laid
// down by the test, as the log task writes them ("NNNN yymmdd_hh:mm:ss
// S_Tran T0001^<event>"), and the SIP request delays.
#include "base/supervise/debug_sbu.h"
#include "call/sip_divert.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr const char* kLog = "/mnt/nand1-2/business.log";

// A divert line numbered n: "NNNN 250314_09:05:07 S_Tran T<divert>^<event>".
std::string line(int n, int divert, const std::string& event, const char* time = "250314_09:05:07")
{
    char b[64];
    snprintf(b, sizeof b, "%04d %s S_Tran T%04d^", n, time, divert);
    return b + event + "\n";
}

std::string other(int n, const char* tag = "S_RING", const char* text = "open_file_wrong")
{
    char b[128];
    snprintf(b, sizeof b, "%04d 250314_09:05:07 %s %s\n", n, tag, text);
    return b;
}

struct Divert_Log : ::testing::Test {
    ut::Temp_Root root;
    // The log in place as the unit finds it at start.
    void start(const std::string& text)
    {
        root.write(kLog, text);
        InitialLogFileLines();
        Divert_Stat_Init();
    }
    std::vector<int> counts()
    {
        return {Get_Divert_TotalNum(), Get_Divert_SuccNum(), Get_Divert_HookNum(), Get_Divert_VideoConnectNum()};
    }
    std::vector<std::string> list()
    {
        std::vector<std::string> out;
        const int n = Create_SipLog_Index_Tb();
        EXPECT_EQ(n, Get_SipLog_Num());
        for (int i = 0; i < n; i++) {
            char text[SIP_LOG_TEXT_MAX];
            out.push_back(Get_One_SipLog(i, text, sizeof text) == 0 ? text : "-1");
        }
        return out;
    }
};

TEST_F(Divert_Log, TheResultLinesGiveTheCountsAndPercentages)
{
    start(line(1, 1, "Start:2001") + line(2, 1, "Target_Ring") + line(3, 1, "Result:T1,Call(S,0),Talk(S,0)") +
          other(4) + line(5, 2, "Result:T2,Call(S,2),Talk(F,3)") + line(6, 3, "Result:T3,Call(F,1)") +
          line(7, 4, "Result:T4,Call(S,0),Talk(S,2)") + line(8, 5, "Result:T5,Call(F,0)"));
    EXPECT_EQ(counts(), (std::vector<int>{5, 3, 3, 2}));
    EXPECT_FLOAT_EQ(Get_Divert_SuccPercent(), 60.0f);
    EXPECT_FLOAT_EQ(Get_Divert_OnceSuccPercent(), 40.0f);       // T1 and T4 rang at the first invite
    EXPECT_FLOAT_EQ(Get_Divert_VideoConnectPercent(), 200.0f / 3.0f);
    EXPECT_FLOAT_EQ(Get_Divert_OnceVideoConnectPercent(), 100.0f / 3.0f);  // T1 had video without a re-answer
    EXPECT_EQ(divert_log_index.load(), 5) << "the next divert follows the last";
}

TEST_F(Divert_Log, AClearRestartsTheCountsAndBadLinesCountForNothing)
{
    struct Case {
        const char* what;
        std::string log;
        std::vector<int> counts;
        int index;
    };
    const Case cases[] = {
        {"an empty log", "", {0, 0, 0, 0}, 0},
        {"only the diverts after the last clear",
         line(1, 7, "Result:T7,Call(S,0),Talk(S,0)") + line(2, 7, "StatClear") + line(3, 8, "Result:T8,Call(F,0)"),
         {1, 0, 0, 0},
         8},
        {"the divert running at the clear is not counted",
         line(1, 7, "Start:2001") + line(2, 7, "StatClear") + line(3, 7, "Result:T7,Call(S,0)"), {0, 0, 0, 0}, 7},
        {"a second final line of one divert counts once",
         line(1, 3, "Result:T3,Call(S,0)") + line(2, 3, "Result:T3,Call(S,0)"), {1, 1, 0, 0}, 3},
        {"the number after 9999",
         line(1, 9999, "Result:T9999,Call(S,0)") + line(2, 0, "Result:T0,Call(S,1)"), {2, 2, 0, 0}, 0},
        {"short, cut and broken lines",
         "0001 250314_09:05:07 S_Tran T00\n" + line(2, 4, "Result:T4,Call(S") + line(3, 5, "Result:T5,Call(X,0)") +
             line(4, 6, "Result:T6,Call(S,a)") + "0005 250314_09:05:07 S_Tran Tx123^Result:T1,Call(S,0)\n" +
             line(6, 8, "Result:T8,Call(S,0),Talk(S") + line(7, 9, "Result:T9,Call(F,0)" + std::string(600, 'x')) +
             line(8, 10, "Result:T10,Call(F,0)").substr(0, 40),
         // T8 rang (its talk part is cut); the 600 characters and the last line are cut short.
         {1, 1, 0, 0},
         8},
        {"another tag's lines", other(1, "S_Code", "Result:T3,Call(S,0)") + other(2, "StatClear"), {0, 0, 0, 0}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        start(c.log);
        EXPECT_EQ(counts(), c.counts);
        EXPECT_EQ(divert_log_index.load(), c.index);
    }
}

TEST_F(Divert_Log, TheSipLogListStartsAfterTheClearNewestFirst)
{
    start(line(1, 1, "Start:2001") + line(2, 1, "StatClear") + line(3, 2, "Start:2001", "250401_23:59:58") +
          other(4) + line(5, 2, "End:_talkover", "250402_00:00:03") + line(6, 2, "StatClear") +
          line(7, 3, "Target_Ring", "251231_07:08:09") + "0008 250314_09:05:07 S_Tran\n" +
          line(9, 3, "ssid:My_Net,signal:3"));
    // Lines 7 to 9, the newest first; the one without its fields gives -1.
    EXPECT_EQ(list(), (std::vector<std::string>{"03/14 09:05:07 ssid:My Net,signal:3", "-1",
                                                "12/31 07:08:09 Target Ring"}));
    char text[SIP_LOG_TEXT_MAX];
    EXPECT_EQ(Get_One_SipLog(3, text, sizeof text), -1);
    EXPECT_EQ(Get_One_SipLog(-1, text, sizeof text), -1);
    // Cut to the caller's buffer.
    char small[8];
    ASSERT_EQ(Get_One_SipLog(2, small, sizeof small), 0);
    EXPECT_STREQ(small, "12/31 0");
    free_SipLog_Index_Tb();
    EXPECT_EQ(Get_SipLog_Num(), 0);
    EXPECT_EQ(Get_One_SipLog(0, text, sizeof text), -1) << "no list";

    // A clear now: the list waits for the lines after it.
    Divert_Stat_Clear();
    EXPECT_EQ(counts(), (std::vector<int>{0, 0, 0, 0}));
    EXPECT_EQ(list(), std::vector<std::string>{});
    root.write(kLog, root.read(kLog) + line(10, 3, "StatClear") + line(11, 4, "Start:2001"));
    EXPECT_EQ(list(), std::vector<std::string>{"03/14 09:05:07 Start:2001"});
    // Without a clear in the log every divert line is listed.
    start(line(1, 1, "Start:2001") + other(2) + line(3, 1, "Target_Answer"));
    EXPECT_EQ(list().size(), 2u);
}

TEST_F(Divert_Log, TheDelayAverageTakesTheFirstResponseOfEachRequest)
{
    sip_delay_stat_init();
    EXPECT_EQ(get_sip_delay_stat(), -1.0f);
    recv_one_sip_rsp();  // no request yet: the slot stays empty
    EXPECT_EQ(get_sip_delay_stat(), -1.0f);
    start_one_sip_req();
    recv_one_sip_rsp();
    const float first = get_sip_delay_stat();
    EXPECT_GE(first, 0.0f);
    EXPECT_LT(first, 1.0f);
    // Eleven requests: the oldest slot is reused, each answered once.
    for (int i = 0; i < 11; i++) {
        start_one_sip_req();
        recv_one_sip_rsp();
        recv_one_sip_rsp();
    }
    EXPECT_GE(get_sip_delay_stat(), 0.0f);
    EXPECT_LT(get_sip_delay_stat(), 1.0f);
    // A request that is never answered counts for nothing.
    sip_delay_stat_init();
    start_one_sip_req();
    EXPECT_EQ(get_sip_delay_stat(), -1.0f);
}

}  // namespace
