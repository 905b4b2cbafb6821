// The aging file in the test's process: what a file says turns into the
// aging phase the LEDs follow, and the state is written back as the unit
// writes it.
#include "pages/service/movement_test.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

TEST(AgingConfig, TheFileGivesThePhaseTheLedsFollowAndIsWrittenBackLineForLine)
{
    ut::Temp_Root root;
    const struct {
        const char* name;
        std::string file;
        int state;
    } cases[] = {
        {"239 steps", "# Aging config file\r\n\r\nAgingEnable\t\t= 1\r\nAgingTime\t\t= 239\r\n", 1},
        {"240 steps", "# Aging config file\r\n\r\nAgingEnable\t\t= 1\r\nAgingTime\t\t= 240\r\n", 2},
        {"479 steps", "# Aging config file\r\n\r\nAgingEnable\t\t= 1\r\nAgingTime\t\t= 479\r\n", 2},
        {"480 steps", "# Aging config file\r\n\r\nAgingEnable\t\t= 1\r\nAgingTime\t\t= 480\r\n", 3},
        {"off", "AgingEnable = 0\nAgingTime = 300\n", 0},
        {"blanks anywhere, no line ends", "   AgingEnable   =   1   \n\tAgingTime=250", 2},
        {"the enable key without its value", "AgingEnable 1\r\nAgingTime = 300\r\n", 0},
        {"the time key without its value", "AgingEnable = 1\r\nAgingTime 300\r\n", 1},
        {"the time before the enable", "AgingTime = 300\r\nAgingEnable = 1\r\n", 1},
        {"no time", "AgingEnable = 1\r\n", 1},
        {"a negative time counts from 0", "AgingEnable = 1\r\nAgingTime = -40\r\n", 1},
        {"empty", "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        root.write(AGING_CONFIG_FILE, c.file);
        EXPECT_EQ(LoadAgingConfigFile(), 0);
        EXPECT_EQ(API_GetAutoAgingState(), c.state);
    }
    // No file, or a folder in its place: off.
    root.write(AGING_CONFIG_FILE, "AgingEnable = 1\nAgingTime = 300\n");
    ASSERT_EQ(LoadAgingConfigFile(), 0);
    ASSERT_EQ(API_GetAutoAgingState(), 2);
    ASSERT_EQ(unlink(root.host(AGING_CONFIG_FILE).c_str()), 0);
    EXPECT_EQ(LoadAgingConfigFile(), -1);
    EXPECT_EQ(API_GetAutoAgingState(), 0);
    ASSERT_EQ(mkdir(root.host(AGING_CONFIG_FILE).c_str(), 0755), 0);
    EXPECT_EQ(LoadAgingConfigFile(), -1);
    EXPECT_EQ(API_GetAutoAgingState(), 0);
    ASSERT_EQ(rmdir(root.host(AGING_CONFIG_FILE).c_str()), 0);

    // Read loosely, written back in the unit's own form.
    root.write(AGING_CONFIG_FILE, "AgingEnable=1\nAgingTime =  123\n");
    ASSERT_EQ(LoadAgingConfigFile(), 0);
    ASSERT_EQ(SaveAgingConfigFile(), 0);
    EXPECT_EQ(root.read(AGING_CONFIG_FILE), "# Aging config file\r\n\r\nAgingEnable\t\t= 1\r\nAgingTime\t\t= 123\r\n");
}

}  // namespace
