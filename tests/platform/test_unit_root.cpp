// Unit paths placed under the root, and whole-file replaces.
#include "platform/unit_root.h"
#include "stdout_capture.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

TEST(UnitRoot, PathsStayUnderTheRoot)
{
    plat_set_root("/srv/unit");
    const std::pair<const char*, const char*> cases[] = {
        {"/dev/touch_key", "/srv/unit/dev/touch_key"},
        {"/mnt/nand1-2/io_data_table.csv", "/srv/unit/mnt/nand1-2/io_data_table.csv"},
        {"//tmp///otac_if_socket", "/srv/unit/tmp/otac_if_socket"},
        {"/mnt/./sdcard/../nand1-1/x", "/srv/unit/mnt/nand1-1/x"},
        {"/../../etc/passwd", "/srv/unit/etc/passwd"},   // cannot climb out
        {"/mnt/sdcard/video/../../../../etc", "/srv/unit/etc"},
        {"/", "/srv/unit"},
        {"mnt/nand1-2/business.log", "mnt/nand1-2/business.log"},  // relative: unchanged
    };
    for (auto& [unit, host] : cases) EXPECT_EQ(plat_path(unit), host) << unit;
    EXPECT_EQ(plat_unit_path("/srv/unit/mnt/sdcard/a.avi"), "/mnt/sdcard/a.avi");
    EXPECT_EQ(plat_unit_path("/srv/unitx/a"), "");
    EXPECT_EQ(plat_unit_path("/etc/passwd"), "");
}

TEST(UnitRoot, AtomicWriteReplacesWholeFile)
{
    ut::Temp_Root root;
    ASSERT_EQ(plat_write_file_atomic("/mnt/nand1-2/t.csv", "first", 5), 0);
    EXPECT_EQ(root.read("/mnt/nand1-2/t.csv"), "first");
    ASSERT_EQ(plat_write_file_atomic("/mnt/nand1-2/t.csv", "second\r\n", 8, 0600), 0);
    EXPECT_EQ(root.read("/mnt/nand1-2/t.csv"), "second\r\n");
    struct stat st;
    ASSERT_EQ(stat(root.host("/mnt/nand1-2/t.csv").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_FALSE(root.exists("/mnt/nand1-2/t.csv.tmp"));
    // A folder that does not exist: the old file (none) stays, the call fails.
    EXPECT_EQ(plat_write_file_atomic("/mnt/none/t.csv", "x", 1), -1);
    std::string back;
    EXPECT_EQ(plat_read_file("/mnt/nand1-2/t.csv", back), 0);
    EXPECT_EQ(back, "second\r\n");
    EXPECT_EQ(plat_mkdirs("/mnt/sdcard/video/2026"), 0);
    EXPECT_TRUE(root.exists("/mnt/sdcard/video/2026"));
}

// A link planted where the temporary file goes, or at the final name, must
// never carry the write outside the root.
TEST(UnitRoot, AtomicWriteNeverGoesThroughALink)
{
    ut::Temp_Root outside;  // a folder of the host outside the unit root
    ut::Temp_Root root;     // made last: the unit's root
    const std::string victim = outside.host("/victim");
    struct Case {
        const char* what;
        const char* link_at;   // unit path of the planted link
        bool to_missing;       // the link points at a file that does not exist yet
    };
    const Case cases[] = {
        {"link at the temporary name, to a file", "/mnt/nand1-2/t.csv.tmp", false},
        {"link at the temporary name, to nothing yet", "/mnt/nand1-2/t.csv.tmp", true},
        {"link at the final name", "/mnt/nand1-2/t.csv", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        unlink(victim.c_str());
        unlink(root.host("/mnt/nand1-2/t.csv").c_str());
        unlink(root.host("/mnt/nand1-2/t.csv.tmp").c_str());
        if (!c.to_missing) outside.write("/victim", "keep me");
        ASSERT_EQ(plat_mkdirs("/mnt/nand1-2"), 0);
        ASSERT_EQ(symlink(victim.c_str(), root.host(c.link_at).c_str()), 0);
        ASSERT_EQ(plat_write_file_atomic("/mnt/nand1-2/t.csv", "secret", 6, 0600), 0);
        if (c.to_missing) EXPECT_FALSE(outside.exists("/victim"));
        else EXPECT_EQ(outside.read("/victim"), "keep me");
        struct stat st;
        ASSERT_EQ(lstat(root.host("/mnt/nand1-2/t.csv").c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));  // the file itself, not the link
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        EXPECT_EQ(root.read("/mnt/nand1-2/t.csv"), "secret");
        EXPECT_FALSE(root.exists("/mnt/nand1-2/t.csv.tmp"));
    }
    // A stale temporary file of an earlier, interrupted write is replaced.
    root.write("/mnt/nand1-2/t.csv.tmp", "half");
    ASSERT_EQ(plat_write_file_atomic("/mnt/nand1-2/t.csv", "whole", 5), 0);
    EXPECT_EQ(root.read("/mnt/nand1-2/t.csv"), "whole");
}

TEST(UnitRoot, OpenGoesThroughTheRoot)
{
    ut::Temp_Root root;
    root.write("/mnt/nand1-1/route.sh", "#ip 192.168.1.5\n");
    int fd = plat_open("/mnt/nand1-1/route.sh", O_RDONLY);
    ASSERT_GE(fd, 0);
    char buf[8] = {};
    EXPECT_EQ(read(fd, buf, 3), 3);
    close(fd);
    FILE* f = plat_fopen("/mnt/nand1-1/new.txt", "w");
    ASSERT_NE(f, nullptr);
    fclose(f);
    EXPECT_TRUE(root.exists("/mnt/nand1-1/new.txt"));
}

// A named pipe, a folder or a link where the unit expects a file of its own
// (sipcfg.cfg, the registration tables, business.log, menu.dat, the ring
// list): every open returns at once, refused with a line, instead of
// holding its task for ever; a file written in place replaces a link or a
// pipe at its name with a new file, the link's target untouched, and is
// never made in a folder that is a link.
TEST(UnitRoot, OnlyRegularFilesAreOpenedAndWritesNeverFollowALink)
{
    ut::Temp_Root outside;
    ut::Temp_Root root;
    ASSERT_EQ(plat_mkdirs("/mnt/nand1-2/folder"), 0);
    ASSERT_EQ(mkfifo(root.host("/mnt/nand1-2/pipe").c_str(), 0644), 0);
    ut::Stdout_Capture out;
    std::string text;
    EXPECT_EQ(plat_read_file("/mnt/nand1-2/pipe", text), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(plat_fopen("/mnt/nand1-2/pipe", "r"), nullptr);
    EXPECT_EQ(plat_fopen("/mnt/nand1-2/folder", "rb"), nullptr);
    EXPECT_NE(out.text().find("/mnt/nand1-2/pipe is a named pipe, not a file: refused."), std::string::npos)
        << out.text();
    EXPECT_NE(out.text().find("/mnt/nand1-2/folder is a folder, not a file: refused."), std::string::npos);

    // Appending (a log) to a pipe or through a link: a new file instead.
    outside.write("/victim", "keep me");
    ASSERT_EQ(symlink(outside.host("/victim").c_str(), root.host("/mnt/nand1-2/business.log").c_str()), 0);
    for (const char* path : {"/mnt/nand1-2/business.log", "/mnt/nand1-2/pipe"}) {
        SCOPED_TRACE(path);
        FILE* f = plat_fopen(path, "a+");
        ASSERT_NE(f, nullptr);
        fputs("0001 line\n", f);
        fclose(f);
        struct stat st;
        ASSERT_EQ(lstat(root.host(path).c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(root.read(path), "0001 line\n");
        EXPECT_NE(out.text().find(std::string(path) + " was "), std::string::npos) << out.text();
    }
    EXPECT_EQ(outside.read("/victim"), "keep me");
    // A link in place of the folder: nothing is made through it.
    ASSERT_EQ(symlink(outside.dir().c_str(), root.host("/mnt/linked").c_str()), 0);
    EXPECT_EQ(plat_fopen("/mnt/linked/clip.avi", "w+"), nullptr);
    EXPECT_FALSE(outside.exists("/clip.avi"));
    EXPECT_NE(out.text().find("/mnt/linked/clip.avi: its folder is a link: refused."), std::string::npos);
    // Reading through a link stays (the unit's own resources may be links).
    ASSERT_EQ(symlink(outside.host("/victim").c_str(), root.host("/mnt/nand1-2/res.csv").c_str()), 0);
    EXPECT_EQ(plat_read_file("/mnt/nand1-2/res.csv", text), 0);
    EXPECT_EQ(text, "keep me");
}

}  // namespace
