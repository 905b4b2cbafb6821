// The Wi-Fi task in the test's process against the simulator's radio and
// network-service daemon, for tests that need the unit on a network: the
// access point "Net" (open), the link joined or left, its signal level and
// whether the internet answers (the recorded ping's canned answer).
#pragma once

#include "net/time/sntp_client.h"
#include "net/wifi/wifi.h"
#include "sim_expect.h"
#include "test_support.h"
#include "../ui/task_runner.h"

#include <gtest/gtest.h>

#include <string>

namespace wifi_test {

using namespace std::chrono_literals;

struct Wifi_Link {
    const ut::Temp_Root& root;
    ut::Sim_Control& ctl;

    // The daemon's link and the task, the radio on. The simulator runs.
    void start()
    {
        ut::sim_ok(ctl, "ap-add Net open level 85");
        ASSERT_EQ(init_sntp_client(), 0);
        qel_TaskInit_WiFi();
        post(WIFI_CMD_OPEN);
        ASSERT_TRUE(ut::wait_until([] { return state().on == 1; }, 20s)) << "the radio comes on";
    }
    static WiFi_Run_State state()
    {
        static WiFi_Run_State w;
        GetWiFiState(&w);
        return w;
    }
    static void post(int command, const char* ssid = nullptr)
    {
        ui_test::run_on_task([&] { ASSERT_EQ(API_WifiConnect(command, ssid, nullptr), 0); });
    }
    // Joined to "Net" at this level, the internet answering or not.
    void join(int level, bool internet)
    {
        ut::sim_ok(ctl, "ap-set Net level " + std::to_string(level));
        if (internet) unlink(root.host("/sim/canned/ping").c_str());
        else root.write("/sim/canned/ping", "PING host: 56 data bytes\nping: sendto: Network unreachable\n");
        post(WIFI_CMD_CONNECT, "Net");
        // The daemon reports a level above 100 (dBm-like) as a percentage.
        const int reported = level > 100 ? level * 2 / 5 : level;
        ASSERT_TRUE(ut::wait_until(
            [&] {
                const WiFi_Run_State w = state();
                return w.state == WIFI_CONNECTED && w.current.level == reported && w.internet_ok == (internet ? 1 : 0);
            },
            30s))
            << "joined at level " << level;
    }
    void leave()
    {
        post(WIFI_CMD_DISCONNECT);
        ASSERT_TRUE(ut::wait_until([] { return state().state == WIFI_DISCONNECTED; }, 20s));
    }
    // The radio off: the interface listing must lose wlan0 for the task to
    // see it down (outside a namespace ifconfig is a stand-in).
    void radio_off()
    {
        root.write("/sim/canned/ifconfig", "lo        Link encap:Local Loopback\n");
        post(WIFI_CMD_CLOSE);
        ASSERT_TRUE(ut::wait_until([] { return state().on == 0; }, 20s));
        unlink(root.host("/sim/canned/ifconfig").c_str());
    }
};

}  // namespace wifi_test
