// The board control device served by the simulator.
#include "platform/board_dev.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>

namespace {

using namespace std::chrono_literals;

constexpr unsigned long board_write(int n) { return 0x40044700ul + static_cast<unsigned long>(n); }

TEST(BoardDev, IoctlsReachTheSimulatedBoard)
{
    ut::Temp_Root root;
    auto sim = ut::start_sim(root);
    ASSERT_NE(sim, nullptr);
    int fd = plat_dev_open("/dev/touch_key", O_RDWR);
    ASSERT_GE(fd, 0);
    int on = 1;
    EXPECT_EQ(plat_dev_ioctl(fd, board_write(12), &on), 0);
    uint8_t vol[4] = {1, 7, 0, 0};  // volume chip: speaker channel, value 7
    EXPECT_EQ(plat_dev_ioctl(fd, board_write(29), vol), 0);
    uint8_t serial[8] = {};
    EXPECT_EQ(plat_dev_ioctl(fd, 0x8008471c, serial), 0);
    EXPECT_EQ(serial[0], 0x01);
    EXPECT_EQ(serial[6], 0xcd);

    ut::Sim_Control ctl(root);
    ASSERT_TRUE(ctl.connect());
    EXPECT_EQ(ctl.cmd("get 12"), "1\n");
    EXPECT_EQ(ctl.cmd("get volume-spk"), "7\n");
    EXPECT_EQ(ctl.cmd("get 20"), "unset\n");
    ctl.cmd("serial fail");
    EXPECT_EQ(plat_dev_ioctl(fd, 0x8008471c, serial), -1);

    bool ok = false;
    ctl.cmd("event 4 0 1 300 200", &ok);
    ASSERT_TRUE(ok);
    uint8_t ev[8];
    EXPECT_EQ(plat_dev_read(fd, ev, sizeof ev), 8);
    EXPECT_EQ(ev[0], 4);
    EXPECT_EQ(ev[4] | ev[5] << 8, 300);
    EXPECT_EQ(ev[6] | ev[7] << 8, 200);
    plat_dev_close(fd);
}

TEST(BoardDev, MissingDeviceFailsToOpen)
{
    ut::Temp_Root root;
    EXPECT_EQ(plat_dev_open("/dev/touch_key", O_RDWR), -1);
}

}  // namespace
