// Programs the unit runs: file tools for real inside the root, everything
// else recorded, arguments never read as shell text.
#include "platform/cmd_runner.h"
#include "netns.h"
#include "platform/unit_root.h"
#include "test_support.h"

#include <unistd.h>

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

// tftp: a stand-in in the host's namespace (no traffic leaves it); BusyBox's
// applet for real in a namespace of the unit's own, its local file under the
// root, a local file outside the root refused before anything runs.
TEST(CmdRunner, TftpRunsForRealOnlyInANamespaceOfTheUnitsOwn)
{
    ut::Temp_Root root;
    const std::vector<std::string> get = {"tftp", "-g", "-r", "a.bin", "-l", "/mnt/nand1-2/tftp/a.bin",
                                          "-b", "512", "198.18.0.2"};
    EXPECT_EQ(plat_run(get), 0);
    EXPECT_FALSE(root.exists("/mnt/nand1-2/tftp/a.bin"));
    EXPECT_NE(root.read("/sim/commands.log").find(" tftp -g -r a.bin -l /mnt/nand1-2/tftp/a.bin -b 512 198.18.0.2\n"),
              std::string::npos);
    if (geteuid() != 0) GTEST_SKIP() << "network namespaces need root";
    ut::Netns_Group net(1);
    ASSERT_TRUE(net.ok()) << net.error();
    ASSERT_TRUE(net.enter(1));
    plat_mkdirs("/mnt/nand1-2/tftp");
    std::string out;
    // No server there: the real client fails or is stopped at its limit (the
    // stand-in would have answered 0).
    EXPECT_NE(plat_run(get, &out, 3), 0);
    for (const char* local : {"a.bin", "/mnt/../../etc/x", "/mnt/nand1-2/.."}) {
        std::vector<std::string> bad = get;
        bad[5] = local;
        EXPECT_EQ(plat_run(bad), -1) << local;
    }
    const std::string log = root.read("/sim/commands.log");
    EXPECT_NE(log.find(" tftp -g -r a.bin -l a.bin "), std::string::npos);
}
