// The real-time clock in the test process: the sundry task takes the clock
// messages, the platform's /dev/rtc0 serves the unit's virtual clock, the
// parameter server holds the night hours. The timers are ticked by the test.
#include "base/store/io_param.h"
#include "platform/post_trace.h"
#include "base/runtime/os_timer.h"
#include "base/hw/rtc.h"
#include "base/hw/sundry.h"
#include "io_server_harness.h"
#include "platform/plat_time.h"
#include "stdout_capture.h"
#include "sundry_idle.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

constexpr uint32_t time_word(uint8_t h, uint8_t m, uint8_t s) { return h | m << 8 | uint32_t(s) << 16; }
constexpr uint32_t date_word(uint8_t wday, uint8_t mon, uint8_t day, uint8_t year)
{
    return wday | mon << 8 | uint32_t(day) << 16 | uint32_t(year) << 24;
}

time_t utc(int y, int mo, int d, int h = 12, int mi = 0, int s = 0)
{
    struct tm t {};
    t.tm_year = y - 1900;
    t.tm_mon = mo - 1;
    t.tm_mday = d;
    t.tm_hour = h;
    t.tm_min = mi;
    t.tm_sec = s;
    return timegm(&t);
}

struct Rtc : ::testing::Test {
    ut::Temp_Root root;
    std::unique_ptr<ut::Stdout_Capture> out;

    // Unit time this many times faster than the host's (before first use).
    virtual const char* time_scale() const { return "1"; }
    void SetUp() override
    {
        setenv("TZ", "UTC", 1);
        tzset();
        setenv("UNIT_TIME_SCALE", time_scale(), 1);
        out = std::make_unique<ut::Stdout_Capture>();
        io_test::install_default(root);
        io_test::start_server();
        qel_TaskInit_sundry();
    }
    void TearDown() override {
        hook_set_observer(nullptr);
        post_trace_set_observer(nullptr);
    }

    // Every clock message posted so far has been handled.
    void idle() { ASSERT_TRUE(sundry_test::wait_idle()); }
    void post_step()
    {
        uint8_t m[RTC_MSG_LEN] = {TASK_ID_SUNDRY, 0, SUNDRY_MSG_CLOCK, 0, RTC_CMD_STEP};
        ASSERT_TRUE(ut::wait_until([&] { return push_vdp_common_queue(&vdp_sundry_mesg_queue, m, sizeof m) == 0; },
                                   10s));
    }
};

struct Rtc_Fast : Rtc {
    const char* time_scale() const override { return "20"; }
};

struct Date_Case {
    int y, m, d;
    uint32_t want;
};

TEST_F(Rtc, TheDateWordCarriesTheWeekdayOfTheCalendar)
{
    const Date_Case cases[] = {
        {2024, 3, 1, date_word(5, 0x03, 0x01, 0x24)},  {2024, 2, 29, date_word(4, 0x02, 0x29, 0x24)},
        {2024, 1, 1, date_word(1, 0x01, 0x01, 0x24)},  {2023, 2, 28, date_word(2, 0x02, 0x28, 0x23)},
        {2000, 1, 1, date_word(6, 0x01, 0x01, 0x00)},  {2000, 2, 29, date_word(2, 0x02, 0x29, 0x00)},
        {2100, 1, 1, date_word(5, 0x01, 0x01, 0x00)},  {2100, 2, 28, date_word(0, 0x02, 0x28, 0x00)},
        {2100, 3, 1, date_word(1, 0x03, 0x01, 0x00)},  {1999, 12, 31, date_word(5, 0x12, 0x31, 0x99)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.y) + "-" + std::to_string(c.m) + "-" + std::to_string(c.d));
        ASSERT_EQ(plat_set_wall_time(utc(c.y, c.m, c.d)), 0);
        EXPECT_EQ(RtcGetDate(), c.want);
    }
}

struct Night_Case {
    uint16_t delimit;
    uint8_t hour, minute;  // BCD
    int want;
};

TEST_F(Rtc, NightFollowsParameter34OnceTheClockWasSet)
{
    io_test::Client_Task menu(task_VideoMenu, TASK_ID_VIDEO_MENU);
    EXPECT_EQ(GetRtcState(), RTC_STATE_UNSET);
    ASSERT_EQ(menu.run([] { return API_RtcSet(TASK_ID_VIDEO_MENU, date_word(0, 0x03, 0x01, 0x24), time_word(0x12, 0, 0)); }),
              1);
    const Night_Case cases[] = {
        // factory value: night from 18:00 to 06:00
        {0x0612, 0x18, 0x00, 1}, {0x0612, 0x05, 0x59, 1}, {0x0612, 0x06, 0x00, 0}, {0x0612, 0x17, 0x59, 0},
        {0x0612, 0x00, 0x00, 1}, {0x0612, 0x23, 0x59, 1},
        // 22:00 to 05:00
        {0x0516, 0x22, 0x00, 1}, {0x0516, 0x21, 0x59, 0}, {0x0516, 0x04, 0x59, 1}, {0x0516, 0x05, 0x00, 0},
        // a night within one day, 01:00 to 05:00
        {0x0501, 0x01, 0x00, 1}, {0x0501, 0x04, 0x59, 1}, {0x0501, 0x05, 0x00, 0}, {0x0501, 0x00, 0x59, 0},
        {0x0501, 0x12, 0x00, 0},
    };
    uint16_t current = 0x0612;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << "delimit 0x" << c.delimit << " at " << int(c.hour) << ":"
                                        << int(c.minute));
        if (c.delimit != current) ASSERT_EQ(menu.write_number(ID_34_DAY_NIGHIT_DELIMIT, c.delimit), 0);
        current = c.delimit;
        ASSERT_EQ(RtcSetTime(time_word(c.hour, c.minute, 0)), 0);
        EXPECT_EQ(GetRtcState(), c.want);
        // The same from a task, which asks the parameter server.
        EXPECT_EQ(menu.run([] { return GetRtcState(); }), c.want);
    }
}

TEST_F(Rtc_Fast, ASetFromATaskIsAnsweredAndTheSundryTasksOwnRunsAtOnce)
{
    io_test::Client_Task menu(task_VideoMenu, TASK_ID_VIDEO_MENU);
    const uint32_t date = date_word(0, 0x07, 0x14, 0x25);
    ASSERT_EQ(menu.run([&] { return API_RtcSet(TASK_ID_VIDEO_MENU, date, time_word(0x08, 0x15, 0)); }), 1);
    EXPECT_EQ(RtcGetDate(), date_word(1, 0x07, 0x14, 0x25));  // a Monday
    EXPECT_EQ(RtcGetTime() & 0xFFFF, time_word(0x08, 0x15, 0));
    EXPECT_NE(out->text().find("Adjust current RTC time as: 2025-07-14 08:15:00\n"), std::string::npos);

    // Requester 2 is handled in the caller's thread: set when the call returns.
    ASSERT_EQ(API_RtcSet(TASK_ID_SUNDRY, date_word(0, 0x12, 0x24, 0x26), time_word(0x19, 0x30, 0)), 1);
    EXPECT_EQ(RtcGetDate(), date_word(4, 0x12, 0x24, 0x26));
    EXPECT_EQ(RtcGetTime() & 0xFFFF, time_word(0x19, 0x30, 0));

    // A date the clock refuses: no reply within the 5 s, the clock as it was.
    EXPECT_EQ(menu.run([] { return API_RtcSet(TASK_ID_VIDEO_MENU, date_word(0, 0x13, 0x01, 0x25), time_word(0x08, 0, 0)); }),
              0);
    EXPECT_NE(out->text().find("ioctl RTC_SET_TIME  faild!!!\n"), std::string::npos);
    EXPECT_EQ(RtcGetDate(), date_word(4, 0x12, 0x24, 0x26));
}

TEST_F(Rtc, SettingTheTimeKeepsTheDateAndMovesOnlyTheUnitsClock)
{
    const time_t host_before = time(nullptr);
    ASSERT_EQ(RtcSetDate(date_word(0, 0x03, 0x01, 0x24)), 0);
    ASSERT_EQ(RtcSetTime(time_word(0x12, 0x34, 0x56)), 0);
    EXPECT_EQ(RtcGetDate(), date_word(5, 0x03, 0x01, 0x24));
    const uint32_t t = RtcGetTime();
    EXPECT_EQ(t & 0xFFFF, time_word(0x12, 0x34, 0));
    EXPECT_GE(rtc_second(t), 0x56);
    EXPECT_NE(out->text().find("Adjust current RTC time as: 2024-03-01 12:34:56\n\n"), std::string::npos);
    // The offset under the root took the step; the host's clock did not.
    const long long offset_s = std::atoll(root.read("/var/unit_clock").c_str()) / 1000000;
    EXPECT_NEAR(static_cast<double>(offset_s), static_cast<double>(utc(2024, 3, 1, 12, 34, 56) - host_before), 10.0);
    EXPECT_LT(std::llabs(static_cast<long long>(time(nullptr) - host_before)), 60);
}

struct Missing_Case {
    const char* name;
    bool directory;  // a node that is no clock in its place
    const char* read_message;
    const char* set_message;
};

TEST_F(Rtc, WithoutTheDeviceEveryFieldIsZeroAndTheFailureIsPrinted)
{
    const Missing_Case cases[] = {
        {"no device", false, "\topen /dev/rtc faild!!!\n", "\topen /dev/rtc faild!!!\n"},
        {"a node that is no clock", true, "ioctl RTC_RD_TIME  faild!!!\n", "ioctl RTC_SET_TIME  faild!!!\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        unlink(root.host("/dev/rtc0").c_str());
        rmdir(root.host("/dev/rtc0").c_str());
        if (c.directory) ASSERT_EQ(mkdir(root.host("/dev/rtc0").c_str(), 0755), 0);
        const size_t reads = out->count(c.read_message);
        EXPECT_EQ(RtcGetTime(), 0u);
        EXPECT_EQ(RtcGetDate(), 0u);
        EXPECT_EQ(out->count(c.read_message), reads + 2);
        const size_t sets = out->count(c.set_message);
        EXPECT_EQ(RtcSetTime(time_word(0x12, 0, 0)), -1);
        EXPECT_GT(out->count(c.set_message), sets);
    }
    EXPECT_FALSE(root.exists("/var/unit_clock"));
}

TEST_F(Rtc, TheSlowStepReadsTheClockOnItsFirstRunAndThenEvery1200th)
{
    // Without the device each read shows: two failed opens, date and time.
    unlink(root.host("/dev/rtc0").c_str());
    const char* read = "\topen /dev/rtc faild!!!\n";
    for (int i = 0; i < RTC_TIMER_TICKS - 1; i++) signal_func();
    idle();  // room in the queue for the step
    EXPECT_EQ(out->count(read), 0u);
    signal_func();  // 75 s: the first step
    ASSERT_TRUE(ut::wait_until([&] { return out->count(read) == 2; }, 10s));
    // The timer restarted itself: step 2 comes 75 s later and reads nothing.
    for (int i = 0; i < RTC_TIMER_TICKS - 1; i++) signal_func();
    idle();
    signal_func();
    for (int step = 3; step <= RTC_SYNC_EVERY; step++) post_step();
    idle();
    EXPECT_EQ(out->count(read), 2u);
    post_step();  // step 1201
    EXPECT_TRUE(ut::wait_until([&] { return out->count(read) == 4; }, 10s));
    // A read request reads at once.
    ASSERT_EQ(API_RtcSyncSend(), 0);
    EXPECT_TRUE(ut::wait_until([&] { return out->count(read) == 6; }, 10s));
}

}  // namespace
