// indoor_app on the simulated board for the screen's tests: a prepared
// root, the simulator and the unit, the simulator's console, and what a
// person notices of the screen (the display power, the beeper).
#pragma once

#include "test_support.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <sstream>
#include <string>

namespace ui_test {

struct Screen_Unit {
    ut::Temp_Root root;
    std::unique_ptr<ut::Child> sim, app;
    ut::Sim_Control ctl{root};

    // The root as scripts/prepare-root.sh makes it (the unit's files may be
    // changed before start).
    void prepare()
    {
        using namespace std::chrono_literals;
        ut::Child prepare({"/bin/sh", ut::source_path("scripts/prepare-root.sh"), root.dir(), ut::build_path("")});
        EXPECT_EQ(prepare.wait_exit(60s), 0) << prepare.output();
    }
    // The simulator (in the real-time class when asked) and the unit, with
    // UNIT_ROOT and env; back once the idle screen is drawn and the board's
    // input thread has started.
    void start(std::map<std::string, std::string> env, bool realtime = false)
    {
        using namespace std::chrono_literals;
        env["UNIT_ROOT"] = root.dir();
        sim = ut::start_sim(root, {}, env);
        if (sim == nullptr) return;
        if (realtime) ut::realtime(sim->pid());
        app = std::make_unique<ut::Child>(std::vector<std::string>{ut::build_path("base/indoor_app")}, env);
        EXPECT_TRUE(ctl.connect());
        EXPECT_GE(app->wait_line("osd init ok", 60s), 0) << app->output();
        EXPECT_GE(app->wait_line("kind=7 data=1", 60s), 0) << app->output();
    }
    bool ready() const { return sim != nullptr && app != nullptr; }
    std::string cmd(const std::string& line)
    {
        bool ok = false;
        std::string r = ctl.cmd(line, &ok);
        EXPECT_TRUE(ok) << line << ": " << r;
        return r;
    }
    bool lit() { return cmd("screen-info").find("display power: on") != std::string::npos; }
    // How many times the beeper has sounded, and whether it is quiet now.
    int beeps(bool* quiet = nullptr)
    {
        std::istringstream in(cmd("beeper"));
        long long ms;
        std::string state, lasted, last = "off";
        int on = 0;
        while (in >> ms >> state >> lasted) {
            on += state == "on";
            last = state;
        }
        if (quiet != nullptr) *quiet = last == "off";
        return on;
    }
    // Waits until the beeper has sounded n times more than before and is quiet again.
    bool heard(int before, int n)
    {
        using namespace std::chrono_literals;
        return ut::wait_until(
            [&] {
                bool quiet = false;
                return beeps(&quiet) == before + n && quiet;
            },
            20s);
    }
};

}  // namespace ui_test
