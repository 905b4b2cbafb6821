// The simulator's screen part reading what the unit drew: screenshots as a
// person sees them (the display power, the OSD's state, the pan offset),
// and a touch on the screen as the board's input device delivers it.
#include "ui/osd_layers.h"

#include "platform/board_dev.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fb.h>
#include <sys/mman.h>

namespace {

using namespace std::chrono_literals;

constexpr uint16_t kRed = 0xF800, kCyan = 0x07FF;

void board_output(int fd, int nr, int value)
{
    ASSERT_EQ(plat_dev_ioctl(fd, 0x40044700ul + static_cast<unsigned long>(nr), &value), 0);
    // An output write is posted: the simulator has applied it once the
    // seam is flushed, before the test asks the simulator what it shows.
    ASSERT_EQ(plat_dev_flush(fd), 0);
}

int exit_status_of(const std::vector<std::string>& argv)
{
    ut::Child c(argv);
    return c.wait_exit(30s);
}

TEST(ScreenSim, ScreenshotsShowWhatAPersonSees)
{
    ut::Temp_Root root;
    auto sim = ut::start_sim(root);
    ASSERT_NE(sim, nullptr);
    ut::Sim_Control ctl(root);
    ASSERT_TRUE(ctl.connect());
    bool ok = true;
    ctl.cmd("screen " + root.dir() + "/none.png", &ok);
    EXPECT_FALSE(ok) << "no frame buffer before the unit opens it";

    ASSERT_EQ(osd_Initial(), 0);
    SetOneOsdLayerRectColor(1, 100, 100, 50, 40, kRed);
    UpdateOsdLayerBuf2(100, 100, 50, 40);
    const std::string dark = root.dir() + "/dark.png", lit = root.dir() + "/lit.png";
    std::string reply = ctl.cmd("screen " + dark, &ok);
    ASSERT_TRUE(ok) << reply;
    EXPECT_NE(reply.find("display power off (black)"), std::string::npos) << reply;
    EXPECT_EQ(exit_status_of({"/usr/bin/pngcheck", "-q", dark}), 0) << "pngcheck takes the screenshot";
    ut::Screen s = ut::Screen::png(dark);
    ASSERT_TRUE(s.ok()) << s.error();
    EXPECT_EQ(s.width(), 800);
    EXPECT_EQ(s.height(), 480);
    std::string why;
    EXPECT_TRUE(s.all(0, 0, 800, 480, 0, &why)) << "black with the display power off: " << why;

    // With the LCD taken as on, the PNG holds the RGB565 values the unit drew.
    ctl.cmd("screen --lcd-on " + lit, &ok);
    ASSERT_TRUE(ok);
    s = ut::Screen::png(lit);
    ut::Screen shared = ut::Screen::shared_file(root);
    ASSERT_TRUE(shared.ok()) << shared.error();
    EXPECT_TRUE(s.all(100, 100, 50, 40, kRed, &why)) << why;
    EXPECT_FALSE(s.has_ink(0, 0, 800, 100, kRed));
    EXPECT_EQ(ctl.cmd("screen-pixel --lcd-on 120 110"), "0xF800\n");

    // The display powered by the board's outputs 10 and 33.
    int board = plat_dev_open("/dev/touch_key", O_RDWR);
    ASSERT_GE(board, 0);
    board_output(board, 10, 1);
    EXPECT_EQ(ctl.cmd("screen-pixel 120 110"), "0x0000\n") << "one power output is not enough";
    board_output(board, 33, 1);
    EXPECT_EQ(ctl.cmd("screen-pixel 120 110"), "0xF800\n");
    std::string info = ctl.cmd("screen-info");
    for (const char* line : {"geometry: 800x480 visible, 800x960 virtual, 16 bpp, line 1600 bytes",
                             "osd: shown, format 0xAB09", "pan: y 0 (screen 1 of 2)", "display power: on",
                             "updates: 2", "update 2: 100,100 50x40", "update 1: 0,0 800x480"})
        EXPECT_NE(info.find(line), std::string::npos) << line << " in\n" << info;

    // The second screen of the video plane, shown by the pan offset, under
    // the OSD; the video alone while the OSD is hidden.
    int fb = plat_dev_open("/dev/fb0", O_RDWR);
    ASSERT_GE(fb, 0);
    void* map = plat_dev_mmap(fb, 800 * 960 * 2, PROT_READ | PROT_WRITE, MAP_SHARED, 0);
    ASSERT_NE(map, MAP_FAILED);
    auto* video = static_cast<uint16_t*>(map);
    for (size_t i = 800 * 480; i < 800 * 960; i++) video[i] = kCyan;
    EXPECT_EQ(ctl.cmd("screen-pixel 5 5"), "0x0000\n");
    struct fb_var_screeninfo var;
    ASSERT_EQ(plat_dev_ioctl(fb, FBIOGET_VSCREENINFO, &var), 0);
    var.yoffset = 480;
    ASSERT_EQ(plat_dev_ioctl(fb, FBIOPAN_DISPLAY, &var), 0);
    EXPECT_EQ(ctl.cmd("screen-pixel 5 5"), "0x07FF\n");
    EXPECT_EQ(ctl.cmd("screen-pixel 120 110"), "0xF800\n");
    _hidden_osd();
    EXPECT_EQ(ctl.cmd("screen-pixel 120 110"), "0x07FF\n");
    EXPECT_NE(ctl.cmd("screen-info").find("osd: hidden"), std::string::npos);
    _enable_osd();
    EXPECT_EQ(ctl.cmd("screen-pixel 120 110"), "0xF800\n");
    clearosdscreen();
    EXPECT_EQ(ctl.cmd("screen-pixel 120 110"), "0x07FF\n");
    munmap(map, 800 * 960 * 2);
    plat_dev_close(fb);
    plat_dev_close(board);
}

TEST(ScreenSim, ATouchIsATapOfPressAndRelease)
{
    ut::Temp_Root root;
    auto sim = ut::start_sim(root);
    ASSERT_NE(sim, nullptr);
    ut::Sim_Control ctl(root);
    ASSERT_TRUE(ctl.connect());
    int fd = plat_dev_open("/dev/touch_key", O_RDWR);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(ut::wait_until([&] { return sim->wait_line("unit opened /dev/touch_key", 0ms) >= 0; }, 10s));
    struct Case {
        const char* command;
        std::vector<int> statuses;
    } cases[] = {
        {"touch 120 80", {1, 4}},
        {"touch 120 80 press", {1}},
        {"touch 120 80 hold", {2}},
        {"touch 120 80 release", {4}},
        {"touch 120 80 5", {5}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.command);
        bool ok = false;
        ctl.cmd(c.command, &ok);
        ASSERT_TRUE(ok);
        for (int want : c.statuses) {
            uint8_t ev[8] = {};
            ASSERT_EQ(plat_dev_read(fd, ev, sizeof ev), 8);
            EXPECT_EQ(ev[0], 4);
            EXPECT_EQ(ev[2], want);
            EXPECT_EQ(ev[4] | ev[5] << 8, 120);
            EXPECT_EQ(ev[6] | ev[7] << 8, 80);
        }
    }
    bool ok = true;
    ctl.cmd("touch 120 80 sideways", &ok);
    EXPECT_FALSE(ok);
    plat_dev_close(fd);
}

}  // namespace
