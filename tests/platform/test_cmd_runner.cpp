// Programs the unit runs: file tools for real inside the root, everything
// else recorded, arguments never read as shell text.
#include "platform/cmd_runner.h"
#include "test_support.h"

#include <gtest/gtest.h>

namespace {

TEST(CmdRunner, FileToolsActInsideTheRoot)
{
    ut::Temp_Root root;
    root.write("/mnt/nand1-2/a.txt", "hello");
    EXPECT_EQ(plat_run({"cp", "/mnt/nand1-2/a.txt", "/mnt/sdcard/b.txt"}), 0);
    EXPECT_EQ(root.read("/mnt/sdcard/b.txt"), "hello");
    EXPECT_EQ(plat_run({"mkdir", "-p", "/mnt/sdcard/video"}), 0);
    EXPECT_TRUE(root.exists("/mnt/sdcard/video"));
    std::string out;
    EXPECT_EQ(plat_run({"ls", "/mnt/sdcard"}, &out), 0);
    EXPECT_NE(out.find("b.txt"), std::string::npos);
    EXPECT_EQ(plat_run({"rm", "-f", "/mnt/sdcard/b.txt"}), 0);
    EXPECT_FALSE(root.exists("/mnt/sdcard/b.txt"));
    EXPECT_NE(plat_run({"cp", "/mnt/nand1-2/missing", "/mnt/sdcard/x"}), 0);
}

TEST(CmdRunner, OutsideTextStaysOneArgument)
{
    ut::Temp_Root root;
    // A name from outside with shell syntax in it is a file name, nothing more.
    const std::string hostile = "/mnt/sdcard/x; rm -rf /mnt/nand1-2 $(touch /tmp/pwned)";
    root.write("/mnt/nand1-2/keep.csv", "keep");
    EXPECT_EQ(plat_run({"mkdir", "-p", hostile}), 0);
    EXPECT_TRUE(root.exists(hostile));
    EXPECT_EQ(root.read("/mnt/nand1-2/keep.csv"), "keep");
    EXPECT_FALSE(root.exists("/tmp/pwned"));
    // Relative paths may not climb out of the root.
    EXPECT_EQ(plat_run({"cp", "../../etc/passwd", "/mnt/sdcard/p"}), -1);
    EXPECT_FALSE(root.exists("/mnt/sdcard/p"));
}

TEST(CmdRunner, OtherProgramsAreRecordedStandIns)
{
    ut::Temp_Root root;
    EXPECT_EQ(plat_run({"reboot"}), 0);
    EXPECT_EQ(plat_run({"ifconfig", "wlan0", "192.168.1.9", "netmask", "255.255.255.0"}), 0);
    EXPECT_EQ(plat_run({"date", "-s", "2026-01-02 03:04:05"}), 0);
    std::string log = root.read("/sim/commands.log");
    EXPECT_NE(log.find(" reboot\n"), std::string::npos);
    EXPECT_NE(log.find(" ifconfig wlan0 192.168.1.9 netmask 255.255.255.0\n"), std::string::npos);
    EXPECT_NE(log.find(" date -s '2026-01-02 03:04:05'\n"), std::string::npos);

    std::string out;
    EXPECT_EQ(plat_run({"route", "-n"}, &out), 0);
    EXPECT_NE(out.find("UG"), std::string::npos);  // built-in answer
    root.write("/sim/canned/ping", "no answer\n");
    root.write("/sim/canned/ping.status", "1\n");
    EXPECT_EQ(plat_run({"ping", "-c", "1", "10.0.0.1"}, &out), 1);
    EXPECT_EQ(out, "no answer\n");
}

}  // namespace
