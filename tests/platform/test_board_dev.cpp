// The board control device served by the simulator.
#include "platform/board_dev.h"
#include "platform/unit_root.h"
#include "stdout_capture.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// Drives the board control device through the plat_dev calls, first against the simulator and then
// against a small socket server that refuses one output. An output write is posted: its 0 does not
// mean the board accepted it, and the board's answer is taken in by a later read or flush. The
// simulator tests look at the result from the other side, through Sim_Control. The root has to
// exist before the device is opened, because the device path resolves under it.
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
    // The serial read above waited for its answer, so both posted writes are applied by the time
    // this second connection asks.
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
    // Coordinates are little-endian 16-bit values: 300 is 0x012c and arrives as 0x2c, 0x01.
    EXPECT_EQ(ev[4] | ev[5] << 8, 300);
    EXPECT_EQ(ev[6] | ev[7] << 8, 200);
    plat_dev_close(fd);
}

TEST(BoardDev, PostedWritesKeepTheirOrderAndAReadOrFlushSeesThemApplied)
{
    ut::Temp_Root root;
    auto sim = ut::start_sim(root);
    ASSERT_NE(sim, nullptr);
    int fd = plat_dev_open("/dev/touch_key", O_RDWR);
    ASSERT_GE(fd, 0);
    ut::Sim_Control ctl(root);
    ASSERT_TRUE(ctl.connect());
    // Far more writes than may stay unanswered: none lost, none reordered.
    constexpr int kWrites = 300;
    for (int v = 1; v <= kWrites; v++) ASSERT_EQ(plat_dev_ioctl(fd, board_write(12), &v), 0) << v;
    uint8_t serial[8] = {};
    // This read is the barrier: without it the control connection could ask for the board's state
    // while posted writes are still on their way.
    ASSERT_EQ(plat_dev_ioctl(fd, 0x8008471c, serial), 0);
    std::string board = ctl.cmd("board");
    std::string g12 = board.substr(board.find("G12 "));
    g12 = g12.substr(0, g12.find('\n'));
    EXPECT_NE(g12.find(" 300 (last write at "), std::string::npos) << g12;
    EXPECT_NE(g12.find(", 300 writes)"), std::string::npos) << g12;
    std::istringstream in(ctl.cmd("history 12"));
    long ms;
    int value, expect = kWrites - 255;  // the last 256 are kept
    while (in >> ms >> value) EXPECT_EQ(value, expect++);
    // The loop checks only the entries it gets, so an empty or short history would slip through
    // it. Ending at 301 proves that all 256 values, 45 to 300, were there.
    EXPECT_EQ(expect, kWrites + 1);

    uint8_t vol[4] = {1, 7, 0, 0};
    ASSERT_EQ(plat_dev_ioctl(fd, board_write(29), vol), 0);
    ASSERT_EQ(plat_dev_flush(fd), 0);
    EXPECT_EQ(ctl.cmd("get volume-spk"), "7\n");
    plat_dev_close(fd);
}

// A board of the test's own at <root>/dev/touch_key that refuses writes of
// output 99 and answers the serial chip's read.
class Refusing_Board {
public:
    // The unnamed root parameter makes the caller create the root first, so that plat_path
    // resolves below it. The thread starts only once bind and listen have succeeded, which is why
    // ok() can simply ask whether it is joinable.
    explicit Refusing_Board(const ut::Temp_Root&)
    {
        std::string path = plat_path("/dev/touch_key");
        listen_ = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        struct sockaddr_un sa {};
        sa.sun_family = AF_UNIX;
        memcpy(sa.sun_path, path.c_str(), path.size());
        if (bind(listen_, reinterpret_cast<struct sockaddr*>(&sa), sizeof sa) == 0 && listen(listen_, 2) == 0)
            thread_ = std::thread([this] { serve(); });
    }
    ~Refusing_Board()
    {
        // Wakes an accept that is still waiting, so the join can return. A serve() already in its
        // loop leaves when the client closes its end. The descriptor is closed last, when the
        // thread no longer uses it.
        shutdown(listen_, SHUT_RDWR);
        if (thread_.joinable()) thread_.join();
        close(listen_);
    }
    bool ok() const { return thread_.joinable(); }

private:
    void serve()
    {
        // The order of connecting decides the roles: events first, control second. One opening
        // byte is taken from each before requests are read.
        int events = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
        int control = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
        uint8_t b[300];
        recv(events, b, 1, 0);
        recv(control, b, 1, 0);
        for (;;) {
            ssize_t n = recv(control, b, sizeof b, 0);
            // SEQPACKET keeps message boundaries, so one recv is one request; 0 at the client's
            // close ends the loop too.
            if (n < 8) break;
            uint32_t request = b[0] | b[1] << 8 | b[2] << 16 | static_cast<uint32_t>(b[3]) << 24;
            uint8_t rep[20] = {};
            // An answer is three 32-bit words, the result, the errno and the data length; the
            // serial read adds its 8 bytes, 12 + 8 = 20.
            size_t len = 12;
            if (request == board_write(99)) {
                rep[0] = rep[1] = rep[2] = rep[3] = 0xff;  // -1
                rep[4] = EINVAL;
            } else if (request == 0x8008471c) {
                rep[8] = 8;
                for (int i = 0; i < 8; i++) rep[12 + i] = static_cast<uint8_t>(0xa0 + i);
                len = 20;
            }
            send(control, rep, len, MSG_NOSIGNAL);
        }
        close(events);
        close(control);
    }
    int listen_ = -1;
    std::thread thread_;
};

TEST(BoardDev, ARefusedWriteIsSaidAndTheNextAnswerStillPairsWithItsRequest)
{
    ut::Temp_Root root;
    Refusing_Board board(root);
    ASSERT_TRUE(board.ok());
    ut::Stdout_Capture out;
    int fd = plat_dev_open("/dev/touch_key", O_RDWR);
    ASSERT_GE(fd, 0);
    int on = 1;
    EXPECT_EQ(plat_dev_ioctl(fd, board_write(99), &on), 0);  // posted: checked here only
    EXPECT_EQ(plat_dev_ioctl(fd, board_write(12), &on), 0);
    uint8_t serial[8] = {};
    // Two write answers, the first a refusal, come before this one. Bytes 0xa0 to 0xa7 show that
    // neither was mistaken for the serial's, and that the refusal did not fail the read.
    ASSERT_EQ(plat_dev_ioctl(fd, 0x8008471c, serial), 0);
    EXPECT_EQ(serial[0], 0xa0);
    EXPECT_EQ(serial[7], 0xa7);
    EXPECT_EQ(out.count("board device: write 0x40044763 refused by the board: Invalid argument\n"), 1u);

    EXPECT_EQ(plat_dev_ioctl(fd, board_write(99), &on), 0);
    errno = 0;
    EXPECT_EQ(plat_dev_flush(fd), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(plat_dev_flush(fd), 0);  // said once
    EXPECT_EQ(out.count("refused by the board"), 2u);
    // A write the seam itself can check fails at once.
    EXPECT_EQ(plat_dev_ioctl(fd, board_write(12), nullptr), -1);
    EXPECT_EQ(errno, EINVAL);
    plat_dev_close(fd);
}

TEST(BoardDev, MissingDeviceFailsToOpen)
{
    ut::Temp_Root root;
    EXPECT_EQ(plat_dev_open("/dev/touch_key", O_RDWR), -1);
}

}  // namespace
