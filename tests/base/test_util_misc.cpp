// Time texts and the file-system test.
#include "base/util/util_fs.h"
#include "base/util/util_time_text.h"

#include "platform/plat_time.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <regex>
#include <string>

namespace {

// Checks the text form of the wall clock and the detection of a yaffs2 mount, each against a state
// the test sets up in a temporary root.
TEST(UtilTimeText, CtimeTextWithoutItsLineEnd)
{
    ut::Temp_Root root;
    setenv("TZ", "UTC", 1);
    tzset();
    ASSERT_EQ(plat_set_wall_time(1797267600), 0);  // 2026-12-14 17:00:00 UTC
    char text[TIME_TEXT_SIZE];
    int n = get_format_time(text);
    // The ctime form has 25 characters with its line end, so 24 remain.
    EXPECT_EQ(n, 24);
    EXPECT_EQ(static_cast<size_t>(n), strlen(text));
    // The clock runs on after being set, so any second from 0 to 9 is accepted.
    EXPECT_TRUE(std::regex_match(text, std::regex("Mon Dec 14 17:00:0[0-9] 2026"))) << text;
}

TEST(UtilFs, Yaffs2FromTheMountTable)
{
    ut::Temp_Root root;
    const struct {
        const char* mounts;
        int type;
    } cases[] = {
        {"rootfs on / type rootfs (rw)\n/dev/mtdblock2 on /mnt/nand1-1 type yaffs2 (rw,relatime)\n", 1},
        {"rootfs on / type rootfs (rw)\n/dev/mmcblk0p1 on /mnt/sdcard type vfat (rw)\n", 0},
        {"", 0},
    };
    for (const auto& c : cases) {
        // Replaces the mount output for each case; the empty one must give 0.
        root.write("/sim/canned/mount", c.mounts);
        EXPECT_EQ(GetFileSystemType(), c.type) << c.mounts;
    }
}

}  // namespace
