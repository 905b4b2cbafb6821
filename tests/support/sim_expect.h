// Checks on the simulator's console replies, for GoogleTest tests.
#pragma once

#include "test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

namespace ut {

// Sends a command that must succeed; a failure marks the test failed and
// goes on. The reply lines.
inline std::string sim_ok(Sim_Control& ctl, const std::string& line)
{
    bool ok = false;
    std::string r = ctl.cmd(line, &ok);
    EXPECT_TRUE(ok) << line << ": " << r;
    return r;
}

}  // namespace ut

namespace ut {

// What a test asks the simulated board about it through the control
// socket: the LEDs, the bus, the outputs and their history, the beeper.
// A fixture derives from it and hands it its Sim_Control.
struct Sim_Probe {
    explicit Sim_Probe(Sim_Control& ctl) : probe_(ctl) {}

    std::string cmd(const std::string& line) { return sim_ok(probe_, line); }
    // The LEDs as a person sees them (the first line of mcu-leds).
    std::string leds()
    {
        const std::string r = cmd("mcu-leds");
        return r.substr(0, r.find('\n'));
    }
    bool wait_leds(const std::string& part)
    {
        return wait_until([&] { return leds().find(part) != std::string::npos; }, std::chrono::seconds(20));
    }
    int bus_count(const std::string& args) { return atoi(cmd("bus-count " + args).c_str()); }
    bool wait_bus(const std::string& args, int n)
    {
        return wait_until([&] { return bus_count(args) >= n; }, std::chrono::seconds(20));
    }
    // Simulator time of the last frame from sender with that command (-1: none).
    int64_t bus_time(const std::string& sender, int command)
    {
        std::istringstream in(cmd("bus-frames " + sender + " " + std::to_string(command)));
        std::string line;
        int64_t t = -1;
        while (std::getline(in, line))
            if (!line.empty()) t = atoll(line.c_str());
        return t;
    }
    int64_t bus_time(int command) { return bus_time("unit", command); }
    int64_t sim_now() { return atoll(cmd("now").c_str()); }
    int out(int nr) { return atoi(cmd("get " + std::to_string(nr)).c_str()); }
    bool wait_out(int nr, int value)
    {
        return wait_until([&] { return out(nr) == value; }, std::chrono::seconds(20));
    }
    // Simulator time of the last write of value to output nr (-1: none).
    int64_t out_time(int nr, int value)
    {
        std::istringstream in(cmd("history " + std::to_string(nr)));
        long long ms;
        int v;
        int64_t t = -1;
        while (in >> ms >> v)
            if (v == value) t = ms;
        return t;
    }

private:
    Sim_Control& probe_;
};

}  // namespace ut
