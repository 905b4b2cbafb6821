// A test that opens the simulator's /dev/ttyS0 as the unit does and plays
// the unit's side of the MCU line.
#pragma once

#include "sim_expect.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

struct Mcu_Line_Test : ::testing::Test {
    using Bytes = std::vector<uint8_t>;

    ut::Temp_Root root;
    std::unique_ptr<ut::Child> sim;
    ut::Sim_Control ctl{root};
    int port = -1;

    ~Mcu_Line_Test() override
    {
        if (port >= 0) close(port);
    }
    // Starts the simulator with these arguments and opens the line raw.
    void start(const std::vector<std::string>& sim_args)
    {
        sim = ut::start_sim(root, sim_args);
        ASSERT_NE(sim, nullptr);
        ASSERT_TRUE(ctl.connect());
        port = open(root.host("/dev/ttyS0").c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(port, 0) << "no /dev/ttyS0 link to the simulated MCU";
        struct termios t;
        ASSERT_EQ(tcgetattr(port, &t), 0);
        cfmakeraw(&t);
        tcsetattr(port, TCSANOW, &t);
    }
    void cmd_ok(const std::string& line) { ut::sim_ok(ctl, line); }
    // Reads until n bytes came or 10 s passed; what came.
    Bytes read_port(size_t n)
    {
        Bytes out;
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (out.size() < n && std::chrono::steady_clock::now() < end) {
            struct pollfd p = {port, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            uint8_t buf[256];
            ssize_t got = read(port, buf, n - out.size() < sizeof buf ? n - out.size() : sizeof buf);
            if (got > 0) out.insert(out.end(), buf, buf + got);
        }
        return out;
    }
    void write_port(const Bytes& b) { ASSERT_EQ(write(port, b.data(), b.size()), static_cast<ssize_t>(b.size())); }
};
