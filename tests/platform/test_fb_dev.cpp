// The frame-buffer stand-in /dev/fb0: what it answers, what it refuses and
// what it puts in the shared file the simulator reads.
#include "platform/board_dev.h"
#include "platform/fb_dev.h"
#include "platform/fb_shm.h"
#include "stdout_capture.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <linux/fb.h>
#include <sys/mman.h>

namespace {

struct Osd_Request {
    uint32_t w[kFbOsdRequestWords] = {};
};

// Words 5 and 6 stay zero. The defaults let commands without a rectangle, such as enable or hide,
// be sent with the command alone.
int osd(int fd, uint32_t cmd, uint32_t x = 0, uint32_t y = 0, uint32_t width = 0, uint32_t height = 0,
        uint32_t format = fb_shm::kFormatRgb565)
{
    Osd_Request r;
    r.w[0] = cmd;
    r.w[1] = x;
    r.w[2] = y;
    r.w[3] = width;
    r.w[4] = height;
    r.w[7] = format;
    return plat_dev_ioctl(fd, kFbIoctlOsd, r.w);
}

fb_shm::Snapshot snapshot(const ut::Temp_Root& root)
{
    fb_shm::Snapshot s;
    std::string why;
    // EXPECT and not ASSERT, since gtest's ASSERT macros return without a value and cannot be used
    // in a function that returns one.
    EXPECT_TRUE(fb_shm::read_snapshot(root.host(fb_shm::kUnitPath), s, why)) << why;
    return s;
}

TEST(FbDev, AnswersTheScreenInformationAndPansBetweenItsTwoScreens)
{
    ut::Temp_Root root;
    int fd = plat_dev_open("/dev/fb0", O_RDWR);
    ASSERT_GE(fd, 0);
    struct fb_var_screeninfo var;
    ASSERT_EQ(plat_dev_ioctl(fd, FBIOGET_VSCREENINFO, &var), 0);
    EXPECT_EQ(var.xres, 800u);
    EXPECT_EQ(var.yres, 480u);
    EXPECT_EQ(var.xres_virtual, 800u);
    EXPECT_EQ(var.yres_virtual, 960u);
    EXPECT_EQ(var.bits_per_pixel, 16u);
    EXPECT_EQ(var.red.offset, 11u);
    EXPECT_EQ(var.green.length, 6u);
    struct fb_fix_screeninfo fix;
    ASSERT_EQ(plat_dev_ioctl(fd, FBIOGET_FSCREENINFO, &fix), 0);
    // 800 pixels of 2 bytes make 1600 bytes a line; the 960 lines of both screens make 1536000
    // bytes.
    EXPECT_EQ(fix.line_length, 1600u);
    EXPECT_EQ(fix.smem_len, 1600u * 960u);
    uint32_t osd_offset = 0;
    EXPECT_EQ(plat_dev_ioctl(fd, kFbIoctlGetOsdOffset, &osd_offset), 0);

    struct Pan {
        uint32_t x, y;
        int result;
    } pans[] = {{0, 480, 0}, {0, 0, 0}, {0, 100, -1}, {0, 960, -1}, {8, 0, -1}};
    for (auto& p : pans) {
        var.xoffset = p.x;
        var.yoffset = p.y;
        EXPECT_EQ(plat_dev_ioctl(fd, FBIOPAN_DISPLAY, &var), p.result) << p.x << "," << p.y;
    }
    var.xoffset = 0;
    var.yoffset = 480;
    ASSERT_EQ(plat_dev_ioctl(fd, FBIOPAN_DISPLAY, &var), 0);
    EXPECT_EQ(snapshot(root).word(fb_shm::W_PAN_Y), 480u);
    EXPECT_EQ(plat_dev_ioctl(fd, 0x4680, &var), -1) << "an unknown request";
    EXPECT_EQ(errno, ENOTTY);
    plat_dev_close(fd);
}

// A write carries the rows of the pending update rectangle, nothing else.
TEST(FbDev, AWriteAppliesThePendingRectangleOnly)
{
    ut::Temp_Root root;
    int fd = plat_dev_open("/dev/fb0", O_RDWR);
    ASSERT_GE(fd, 0);
    std::vector<uint16_t> rows(4 * 3, 0xF800);
    ut::Stdout_Capture out;
    EXPECT_EQ(plat_dev_write(fd, rows.data(), rows.size() * 2), -1);
    EXPECT_NE(out.text().find("no OSD update rectangle is pending"), std::string::npos) << out.text();

    EXPECT_EQ(osd(fd, FB_OSD_UPDATE, 10, 20, 4, 3), 0);
    // 4 x 3 pixels take 24 bytes and this write has 22. The refusal leaves the rectangle pending,
    // so the full write below still succeeds without a new request.
    EXPECT_EQ(plat_dev_write(fd, rows.data(), rows.size() * 2 - 2), -1);
    EXPECT_NE(out.text().find("the pending rectangle 10,20 4x3 takes 24 bytes"), std::string::npos) << out.text();
    EXPECT_EQ(plat_dev_write(fd, rows.data(), rows.size() * 2), 24);
    EXPECT_EQ(plat_dev_write(fd, rows.data(), rows.size() * 2), -1) << "one write per rectangle";

    struct Bad {
        // In turn: 797 + 4 = 801 passes the right edge, 478 + 3 = 481 passes the bottom, the width
        // is zero, and the format is not the 16-bit one.
        uint32_t x, y, w, h, format;
    } bad[] = {{797, 0, 4, 1, fb_shm::kFormatRgb565}, {0, 478, 1, 3, fb_shm::kFormatRgb565},
               {0, 0, 0, 1, fb_shm::kFormatRgb565}, {0, 0, 1, 1, fb_shm::kFormat32}};
    for (auto& b : bad) EXPECT_EQ(osd(fd, FB_OSD_UPDATE, b.x, b.y, b.w, b.h, b.format), -1) << b.x << "," << b.y;
    EXPECT_EQ(osd(fd, 9), -1) << "an unknown command";

    fb_shm::Snapshot s = snapshot(root);
    // One accepted write counts as one update; the refused writes and rectangles leave the count
    // alone.
    EXPECT_EQ(s.word(fb_shm::W_UPDATES), 1u);
    EXPECT_EQ(s.word(fb_shm::W_RECTS + 2), 4u);
    // Pixel 10,20 is at (20 * 800 + 10) * 2 = byte 32020. The two bytes before it belong to pixel
    // 9,20, outside the rectangle, and must still be zero.
    const size_t at = (20 * 800 + 10) * 2;
    EXPECT_EQ(s.osd[at] | s.osd[at + 1] << 8, 0xF800);
    EXPECT_EQ(s.osd[at - 2] | s.osd[at - 1] << 8, 0);
    EXPECT_EQ(s.word(fb_shm::W_SEQUENCE) % 2, 0u);

    EXPECT_EQ(osd(fd, FB_OSD_ENABLE), 0);
    EXPECT_EQ(snapshot(root).word(fb_shm::W_OSD_ENABLED), 1u);
    EXPECT_EQ(osd(fd, FB_OSD_HIDE), 0);
    EXPECT_EQ(snapshot(root).word(fb_shm::W_OSD_HIDDEN), 1u);
    // Clearing also switches the OSD off, so it has to be enabled again afterwards.
    EXPECT_EQ(osd(fd, FB_OSD_CLEAR), 0);
    s = snapshot(root);
    EXPECT_EQ(s.word(fb_shm::W_OSD_ENABLED), 0u);
    EXPECT_EQ(s.osd[at], 0) << "a clear empties the OSD plane";
    plat_dev_close(fd);
}

TEST(FbDev, MapsNoMoreThanItsMemory)
{
    ut::Temp_Root root;
    int fd = plat_dev_open("/dev/fb0", O_RDWR);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(plat_dev_mmap(fd, 1600 * 960 + 1, PROT_READ | PROT_WRITE, MAP_SHARED, 0), MAP_FAILED);
    // These 4096 bytes would fit in the memory; it is the offset other than 0 that is refused.
    EXPECT_EQ(plat_dev_mmap(fd, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, 4096), MAP_FAILED);
    void* m = plat_dev_mmap(fd, 1600 * 960, PROT_READ | PROT_WRITE, MAP_SHARED, 0);
    ASSERT_NE(m, MAP_FAILED);
    static_cast<uint8_t*>(m)[1600 * 480] = 0x5a;  // the second screen's first byte
    EXPECT_EQ(snapshot(root).video[1600 * 480], 0x5a);
    munmap(m, 1600 * 960);
    plat_dev_close(fd);
}

TEST(FbDev, UnitFbZeroMakesTheDeviceAbsent)
{
    ut::Temp_Root root;
    setenv("UNIT_FB", "0", 1);
    EXPECT_EQ(plat_dev_open("/dev/fb0", O_RDWR), -1);
    EXPECT_EQ(errno, ENOENT);
    // A refused open must not leave the shared file behind either.
    EXPECT_FALSE(root.exists(fb_shm::kUnitPath));
}

}  // namespace
