// The production-test folder of the SD card in the test's process: the list
// file of serial numbers read line by line and removed whatever it says,
// the folder's presence.
#include "base/supervise/device_identity.h"
#include "pages/service/service_pages.h"
#include "platform/hook.h"
#include "test_support.h"

#include <gtest/gtest.h>

namespace {

constexpr const char* kSerial = "0a1b2c3d4e5f";

TEST(ProductionTest, TheListSaysWhetherThisUnitWasTestedAndIsRemovedEitherWay)
{
    ut::Temp_Root root;
    hook_set_quiet(true);
    snprintf(sysVerInfo.sn, sizeof sysVerInfo.sn, "%s", kSerial);
    EXPECT_EQ(Judge_ProductionTestSdCardLink(), 0) << "no folder yet";
    EXPECT_EQ(IfUpdateProductionTestFile(), 0) << "no list";
    root.write("/mnt/sdcard/KW208_ProductionTest/other.bin", "x");
    EXPECT_EQ(Judge_ProductionTestSdCardLink(), 1);
    const struct {
        const char* name;
        std::string list;
        int listed;
    } cases[] = {
        {"its own line", "111111111111\n0a1b2c3d4e5f\n222222222222\n", 1},
        {"within a line, no newline at the end", "sn=0a1b2c3d4e5f;ok", 1},
        {"cut across two lines", "0a1b2c\n3d4e5f\n", 0},
        {"other units only", "111111111111\n222222222222\n", 0},
        {"empty", "", 0},
        {"binary around it", std::string("\0\xff", 2) + kSerial + std::string("\0", 1), 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        root.write("/mnt/sdcard/KW208_ProductionTest/temp.txt", c.list);
        EXPECT_EQ(IfUpdateProductionTestFile(), c.listed);
        EXPECT_FALSE(root.exists("/mnt/sdcard/KW208_ProductionTest/temp.txt"));
        EXPECT_TRUE(root.exists("/mnt/sdcard/KW208_ProductionTest/other.bin")) << "the rest of the folder stays";
    }
    // An empty serial (an unreadable identity) matches no list.
    sysVerInfo.sn[0] = '\0';
    root.write("/mnt/sdcard/KW208_ProductionTest/temp.txt", "\n\n");
    EXPECT_EQ(IfUpdateProductionTestFile(), 0);
}

}  // namespace
