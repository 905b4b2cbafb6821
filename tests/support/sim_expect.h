// Checks on the simulator's console replies, for GoogleTest tests.
#pragma once

#include "test_support.h"

#include <gtest/gtest.h>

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
