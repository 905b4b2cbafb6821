// An indoor_app on a simulated board of its own in a network namespace
// (unit n at 198.18.0.n), as the call tests across units drive it: its root,
// simulator and program, the simulator's commands, the unit's lines and the
// frames on its bus.
#pragma once

#include "netns.h"
#include "sim_expect.h"
#include "test_support.h"
#include "tests/base/io_files.h"
#include "tests/call/fork_units.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>

namespace ip_units {

struct Unit {
    int n = 0;
    int role = 0;  // parameter 164: 0 master, 4 IP slave
    std::unique_ptr<ut::Temp_Root> root;
    std::unique_ptr<ut::Child> sim;
    std::unique_ptr<ut::Child> app;
    std::map<std::string, std::string> env;
    // On a network (set before start): the open network "Home" in range and
    // saved, the radio switched on; start waits until the unit joined it.
    bool wifi = false;

    std::string cmd(const std::string& line)
    {
        ut::Sim_Control ctl(*root);
        EXPECT_TRUE(ctl.connect());
        return ut::sim_ok(ctl, line);
    }
    size_t mark() const { return app->line_count(); }
    bool says(const std::string& text, size_t from,
              std::chrono::milliseconds limit = std::chrono::seconds(20))
    {
        return app->wait_line(text, limit, from) >= 0;
    }
    int count(const std::string& text, size_t from = 0)
    {
        const auto lines = app->lines();
        int c = 0;
        for (size_t i = from; i < lines.size(); i++)
            if (lines[i].find(text) != std::string::npos) c++;
        return c;
    }
    int bus_count(const std::string& args) { return atoi(cmd("bus-count " + args).c_str()); }
    bool wait_bus(const std::string& args, int count)
    {
        return ut::wait_until([&] { return bus_count(args) >= count; }, std::chrono::seconds(20));
    }
};

// The unit's root (its role and a 5-period master list) and its
// environment, unit time running scale times faster.
inline void prepare(const ut::Netns_Group& net, Unit& u, const char* scale)
{
    u.root = std::make_unique<ut::Temp_Root>();
    ASSERT_EQ(fork_units::prepare(net, *u.root, u.n, u.role, "0x05"), 0);
    u.env = {{"UNIT_ROOT", u.root->dir()}, {"UNIT_TIME_SCALE", scale}};
}

// The simulator, with the unit's own serial chip, and the unit in its
// namespace, until its control task takes messages.
inline void start(const ut::Netns_Group& net, Unit& u)
{
    u.sim = ut::start_sim(*u.root, {}, u.env);
    ASSERT_NE(u.sim, nullptr);
    // The board's MCU answers each frame the unit puts on its bus in time.
    ut::realtime(u.sim->pid());
    u.cmd(std::string("serial ") + fork_units::kChip[u.n]);
    if (u.wifi) {
        u.root->write("/mnt/nand1-2/wifi_ssid.txt", "[WIFI CONFIG]\n[SSID]=Home[PWD]=[END]\n[SSID]=[PWD]=[END]\n"
                                                     "[SSID]=[PWD]=[END]\n");
        u.root->write(IO_DATA_TABLE_FILE, io_test::with_value(u.root->read(IO_DATA_TABLE_FILE), ID_152_WIFI_SWITCH, "1"));
        u.cmd("ap-add Home open level 70");
    }
    u.app = std::make_unique<ut::Child>(net.exec_argv(u.n, {ut::build_path("base/indoor_app")}), u.env);
    ASSERT_GE(u.app->wait_line("registration: role ", std::chrono::seconds(40)), 0) << u.app->output();
    // The control task takes messages once its start-up loads are done.
    ASSERT_GE(u.app->wait_line("camera list loaded", std::chrono::seconds(40)), 0) << u.app->output();
    if (u.wifi)
        ASSERT_GE(u.app->wait_line("link up: \"Home\"", std::chrono::seconds(60)), 0)
            << u.app->output();
}

}  // namespace ip_units
