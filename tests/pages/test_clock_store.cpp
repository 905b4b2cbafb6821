// The clock store's minute chores in this process, over the unit's serial
// link to the simulator's MCU: the hourly save (the file and one packet 28)
// and the SNTP update asked every 8 hours once the internet is reachable.
#include "../base/io_files.h"
#include "base/mcu/mcu_uart.h"
#include "base/store/io_param.h"
#include "net/time/sntp_client.h"
#include "net/wifi/wifi.h"
#include "pages/settings/date_time.h"
#include "platform/hook.h"
#include "platform/post_trace.h"
#include "platform/plat_time.h"
#include "ui/osd_date_time.h"
#include "sim_expect.h"
#include "test_support.h"
#include "wifi_link.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <mutex>
#include <regex>
#include <sstream>

namespace {

using namespace std::chrono_literals;


struct Chores : ::testing::Test {
    ut::Temp_Root root;
    std::unique_ptr<ut::Child> sim;
    ut::Sim_Control ctl{root};
    wifi_test::Wifi_Link wifi{root, ctl};

    // SNTP on or off (parameter 174), zone 21 (UTC+9), the server 198.18.0.7.
    void start(int sntp_on)
    {
        sntp_on_ = sntp_on;
        hook_set_quiet(true);
        post_trace_set_quiet(true);
        std::string table = io_test::default_text();
        table = io_test::with_value(table, ID_174_TIME_AUTO_UPDATE, std::to_string(sntp_on));
        table = io_test::with_value(table, ID_173_TIME_ZONE, "21");
        table = io_test::with_value(table, ID_186_TIME_SERVER, "198.18.0.7");
        io_test::install_default(root);
        root.write(IO_DATA_TABLE_FILE, table);
        ASSERT_TRUE(io_test::start_io_server());
        sim = ut::start_sim(root);
        ASSERT_NE(sim, nullptr);
        ASSERT_TRUE(ctl.connect());
        // The SNTP requests go to the simulator's network-service daemon,
        // which the Wi-Fi task joins "Net" through.
        ASSERT_NO_FATAL_FAILURE(wifi.start());
        ASSERT_TRUE(ut::wait_until([&] { return cmd("netsvc").find("unit connected") != std::string::npos; }, 10s));
        Init_vdp_uart();
        // The link is up once a frame went through.
        api_uart_send_pack(UART_TYPE_BUS_ACK, nullptr, 0);
        ASSERT_TRUE(ut::wait_until([&] { return cmd("mcu-count bus-ack") != "0"; }, 10s));
        ASSERT_NO_FATAL_FAILURE(wifi.join(80, false));  // the internet not reachable
    }
    void TearDown() override
    {
        deinit_sntp_client();
        close_vdp_uart();
    }
    std::string cmd(const std::string& line)
    {
        std::string r = ut::sim_ok(ctl, line);
        while (!r.empty() && r.back() == '\n') r.pop_back();
        return r;
    }
    int time_sets() { return std::stoi(cmd("mcu-count time-set")); }
    // The SNTP requests the daemon got.
    std::vector<std::string> sntp_now()
    {
        std::vector<std::string> asked;
        std::istringstream in(cmd("netsvc-sent"));
        std::string line;
        while (std::getline(in, line))
            if (line.rfind("class 1 ", 0) == 0) asked.push_back(line);
        return asked;
    }
    void minutes(int n)
    {
        for (int i = 0; i < n; i++) OneHourSaveDateAndTime();
    }
    // The n-th packet 28 has come; what it and the file say.
    void expect_hourly_save(int n)
    {
        ASSERT_TRUE(ut::wait_until([&] { return time_sets() >= n; }, 10s));
        const time_t now = plat_time();
        // The last packet's four bytes, least significant first, are the time.
        std::istringstream in(cmd("mcu-sent time-set"));
        std::string line, last;
        while (std::getline(in, line)) last = line;
        unsigned b[4] = {};
        ASSERT_EQ(sscanf(last.substr(last.find(':') + 1).c_str(), "%x %x %x %x", &b[0], &b[1], &b[2], &b[3]), 4)
            << last;
        const long sent = static_cast<long>(b[0] | b[1] << 8 | b[2] << 16 | static_cast<uint32_t>(b[3]) << 24);
        EXPECT_NEAR(sent, static_cast<long>(now), 2);
        const std::string file = root.read(DATE_TIME_FILE);
        std::smatch m;
        ASSERT_TRUE(std::regex_match(file, m, std::regex("date -s \"(\\d{4})-(\\d\\d)-(\\d\\d) (\\d\\d):(\\d\\d):(\\d\\d)\"\n"
                                                         "update falg=1\n")))
            << file;
        struct tm t = {};
        t.tm_year = std::stoi(m[1]) - 1900, t.tm_mon = std::stoi(m[2]) - 1, t.tm_mday = std::stoi(m[3]);
        t.tm_hour = std::stoi(m[4]), t.tm_min = std::stoi(m[5]), t.tm_sec = std::stoi(m[6]), t.tm_isdst = -1;
        EXPECT_NEAR(static_cast<long>(mktime(&t)), static_cast<long>(now), 2) << file;
        unlink(root.host(DATE_TIME_FILE).c_str());
    }
    // Every minute until the count reaches 480 with the internet off, then
    // the first minute with it on.
    void eight_hours_then_internet()
    {
        SetTimeUpdateFlag(1);
        minutes(59);
        EXPECT_EQ(time_sets(), 0);
        EXPECT_FALSE(root.exists(DATE_TIME_FILE)) << "59 minutes: nothing saved";
        minutes(1);
        ASSERT_NO_FATAL_FAILURE(expect_hourly_save(1));
        minutes(480 - 60 + 25);  // past 480: the test repeats each minute
        EXPECT_TRUE(sntp_now().empty()) << "no internet, no SNTP request";
        ASSERT_TRUE(ut::wait_until([&] { return time_sets() >= 8; }, 10s));
        EXPECT_EQ(time_sets(), 8) << "one save an hour";
        unlink(root.host(DATE_TIME_FILE).c_str());
        ASSERT_NO_FATAL_FAILURE(wifi.join(81, true));
        // With the update on, the Wi-Fi task asks once itself as the
        // internet answers; the minute's own request comes after it.
        if (sntp_on_ != 0)
            ASSERT_TRUE(ut::wait_until([&] { return sntp_now().size() == 1; }, 10s)) << "the Wi-Fi task's update";
        minutes(1);
    }
    int sntp_on_ = 0;
};

TEST_F(Chores, AnHourlySaveAndTheSntpUpdateOfTheServerOnceTheInternetIsReached)
{
    ASSERT_NO_FATAL_FAILURE(start(1));
    ASSERT_NO_FATAL_FAILURE(eight_hours_then_internet());
    EXPECT_EQ(sntp_now(), std::vector<std::string>(2, "class 1 server 198.18.0.7 zone 9"));
    // The count starts again: the next save an hour later, no further request.
    minutes(59);
    minutes(1);
    ASSERT_NO_FATAL_FAILURE(expect_hourly_save(9));
    EXPECT_EQ(sntp_now().size(), 2u);
}

TEST_F(Chores, WithTheSntpUpdateOffTheCountStartsAgainAndNothingIsAsked)
{
    ASSERT_NO_FATAL_FAILURE(start(0));
    ASSERT_NO_FATAL_FAILURE(eight_hours_then_internet());
    EXPECT_TRUE(sntp_now().empty());
    minutes(59);
    EXPECT_FALSE(root.exists(DATE_TIME_FILE));
    minutes(1);
    ASSERT_NO_FATAL_FAILURE(expect_hourly_save(9));
}

// What the keypad's purposes refuse and take (the keypad beeps on a refusal).
TEST(ClockChecks, TheTypedDateMustExistAndTheTimeBeAClockReading)
{
    ut::Temp_Root root;
    const struct {
        const char* typed;
        int date;  // 1 the date check, 0 the time check
        int want;
    } cases[] = {
        {"20260314", 1, 0}, {"20050101", 1, 0}, {"20371231", 1, 0}, {"20240229", 1, 0},
        {"20380101", 1, -1},  // past 2037
        {"20041231", 1, -1}, {"20050230", 1, -1}, {"20230229", 1, -1}, {"20260431", 1, -1},
        {"20260001", 1, -1}, {"20261301", 1, -1}, {"20260100", 1, -1}, {"2026031", 1, -1},
        {"2026-3-1", 1, -1}, {"", 1, -1},
        {"0930", 0, 0}, {"0000", 0, 0}, {"2359", 0, 0},
        {"2360", 0, -1}, {"2400", 0, -1}, {"930", 0, -1}, {"09300", 0, -1}, {"9:30", 0, -1}, {"+930", 0, -1},
    };
    ReadDateTime(0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        snprintf(inputSet, sizeof inputSet, "%s", c.typed);
        EXPECT_EQ(c.date != 0 ? RtcSet_ParaCheckDate() : RtcSet_ParaCheckTime(), c.want);
    }
}

}  // namespace
