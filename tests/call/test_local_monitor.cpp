// The monitor task in the test process: what its post function gives each
// kind of caller, and the phone app's monitor over SIP ending every way it
// can, judged on the SIP agent's socket, the hardware requests the sundry
// task is handed (its queue read without its thread) and the snapshot push.
#include "call/local_monitor.h"
#include "platform/post_trace.h"

#include "../base/io_server_harness.h"
#include "base/hw/sundry.h"
#include "base/runtime/os_timer.h"
#include "call/linphone_if.h"
#include "stdout_capture.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using io_test::Hooks;

TEST(Monitor_Post, TheResultTellsWhatTheCallerMayWaitFor)
{
    ut::Temp_Root root;
    // No task yet: the post fails; the types a caller waits on give 1.
    struct Case {
        uint8_t type;
        int unposted;
        int posted;  // from a thread that is no task
    };
    const Case cases[] = {{MON_MSG_START, 1, 1},   {MON_MSG_STOP, 1, 1}, {MON_MSG_REMOTE_VIEW, 1, 1},
                          {MON_MSG_SWITCH, 255, 1}, {MON_MSG_TALK, 255, 255}, {MON_MSG_7, 255, 255},
                          {MON_MSG_10, 255, 255}, {MON_MSG_FISH_EYE, 255, 255}};
    for (const auto& c : cases) EXPECT_EQ(API_LocalMonitor_Common(c.type, 52, 0, 0), c.unposted) << int(c.type);
    // The queue without its thread: every post lands, byte for byte.
    init_vdp_common_queue(&vdp_localmon_mesg_queue, 1000, nullptr, &task_localmon);
    for (const auto& c : cases) {
        EXPECT_EQ(API_LocalMonitor_Common(c.type, 0x1234, 7, 0x0A0B0C0D), c.posted) << int(c.type);
        uint8_t* m = nullptr;
        const int n = pop_vdp_common_queue(&vdp_localmon_mesg_queue, &m, 1000);
        ASSERT_EQ(n, MONITOR_MSG_LEN);
        const uint32_t ip = 0x0A0B0C0D;
        uint8_t want[MONITOR_MSG_LEN] = {116, 0, c.type, 0, 0, 0x34, 0x12, 7};
        memcpy(want + 8, &ip, 4);
        EXPECT_EQ(std::vector<uint8_t>(m, m + n), std::vector<uint8_t>(want, want + MONITOR_MSG_LEN)) << int(c.type);
        purge_vdp_common_queue(&vdp_localmon_mesg_queue);
    }
    // A fish-eye report posts type 15 with the reporting door station.
    const uint8_t report[2] = {3, 53};
    EXPECT_EQ(API_FishEye_PhoneMonitor_Process(report), 255);
    uint8_t* m = nullptr;
    ASSERT_EQ(pop_vdp_common_queue(&vdp_localmon_mesg_queue, &m, 1000), MONITOR_MSG_LEN);
    EXPECT_EQ(m[2], MON_MSG_FISH_EYE);
    EXPECT_EQ(m[5], 53);
}

int connect_agent(const std::string& path)
{
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return fd;
    if (fd >= 0) close(fd);
    return -1;
}

struct Phone_Monitor : ::testing::Test {
    ut::Temp_Root root;
    int agent = -1;
    std::string agent_bytes;   // what the agent read so far
    std::vector<std::string> hardware;

    void SetUp() override
    {
        setenv("UNIT_TIME_SCALE", "20", 1);  // the 36-s limit in under 2 s
        io_test::install_default(root);
        root.write(IO_DATA_TABLE_FILE, io_test::with_value(io_test::default_text(), ID_52_MONITOR_TIME_LIMIT, "6"));
        io_test::start_server();
        init_vdp_common_queue(&vdp_sundry_mesg_queue, 4000, nullptr, &task_sundry);
        init_mul_timer();
        ASSERT_EQ(init_linphone_if_service(), 0);
        ASSERT_TRUE(ut::wait_until([&] { return (agent = connect_agent(root.host(LINPHONEC_SOCKET_PATH))) >= 0; }, 10s));
        qel_TaskInit_LocalMonitor();
    }
    void TearDown() override
    {
        if (agent >= 0) close(agent);
        hook_set_observer(nullptr);
        post_trace_set_observer(nullptr);
    }
    // The sundry requests since the last look: "power <kind> <value>", "led <request>".
    void read_hardware()
    {
        uint8_t* p = nullptr;
        int n = 0;
        while ((n = pop_vdp_common_queue(&vdp_sundry_mesg_queue, &p, 1)) > 0) {
            if (n >= 7 && p[2] == SUNDRY_MSG_POWER) hardware.push_back("power " + std::to_string(p[5]) + " " + std::to_string(p[6]));
            if (n >= 5 && p[2] == SUNDRY_MSG_LED) hardware.push_back("led " + std::to_string(p[4]));
            purge_vdp_common_queue(&vdp_sundry_mesg_queue);
        }
    }
    bool wait_hardware(const std::string& what)
    {
        return ut::wait_until(
            [&] {
                read_hardware();
                return std::find(hardware.begin(), hardware.end(), what) != hardware.end();
            },
            20s);
    }
    // The agent got a text command (its 25-byte field holds the text).
    bool wait_agent(uint8_t code, const std::string& text)
    {
        std::string want = {'\xAA', '\x55', static_cast<char>(code), 25, 0, 0, 0, 0};
        want += text;
        return ut::wait_until(
            [&] {
                pollfd p{agent, POLLIN, 0};
                while (poll(&p, 1, 10) == 1) {
                    char b[256];
                    const ssize_t got = recv(agent, b, sizeof b, 0);
                    if (got <= 0) break;
                    agent_bytes.append(b, static_cast<size_t>(got));
                }
                const size_t at = agent_bytes.find(want);
                if (at == std::string::npos) return false;
                agent_bytes.erase(0, at + want.size());
                return true;
            },
            20s);
    }
    void start_phone_monitor()
    {
        hardware.clear();
        EXPECT_EQ(API_LocalMonitor_Common(MON_MSG_PHONE_APP, 52, 0, 0), 255);
        ASSERT_TRUE(wait_hardware("led 9"));
        ASSERT_TRUE(wait_hardware("power 4 1"));
        hardware.clear();
    }
};

TEST_F(Phone_Monitor, EveryEndTerminatesTheSipCallAndSwitchesPowerAndPushOff)
{
    struct Case {
        const char* how;
        uint8_t type;  // 0: its time limit (parameter 52 + 30 s)
    };
    const Case cases[] = {{"stopped by the user", MON_MSG_STOP}, {"forced stop", MON_MSG_FORCE_STOP}, {"time limit", 0}};
    // The snapshot push's stop request, as its line says.
    ut::Stdout_Capture out;
    auto stops = [&] {
        const std::string text = out.text();
        size_t n = 0;
        for (size_t at = text.find("media push: stop"); at != std::string::npos; at = text.find("media push: stop", at + 1))
            ++n;
        return n;
    };
    for (const auto& c : cases) {
        start_phone_monitor();
        // A second phone-app request answers the SIP call and is refused.
        EXPECT_EQ(API_LocalMonitor_Common(MON_MSG_PHONE_APP, 52, 0, 0), 255);
        EXPECT_TRUE(wait_agent(LINPHONEC_CMD_ANSWER, "answer")) << c.how;
        const size_t pushes = stops();
        if (c.type != 0) API_LocalMonitor_Common(c.type, 0, 0, 0);
        EXPECT_TRUE(wait_agent(LINPHONEC_CMD_TERMINATE, "terminate")) << c.how;
        EXPECT_TRUE(wait_hardware("led 10")) << c.how;
        EXPECT_TRUE(wait_hardware("power 1 0")) << c.how;
        EXPECT_TRUE(wait_hardware("power 4 0")) << c.how;
        EXPECT_TRUE(ut::wait_until([&] { return stops() > pushes; }, 20s))
            << c.how;
    }
}

}  // namespace
