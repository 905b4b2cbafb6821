// The generic serial task against a pseudo-terminal the test holds.
#include "base/util/serial_task.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <termios.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// Guards rx, since on_rx can append while a test body is looking at it.
std::mutex rx_lock;
std::vector<uint8_t> rx;

// The receive callback given to each started task. It reads bytes[length], so the caller must own
// one zeroed byte past the block. That zero is no length mark, as data may hold zeros itself.
void on_rx(const uint8_t* bytes, int length)
{
    std::lock_guard<std::mutex> g(rx_lock);
    EXPECT_EQ(bytes[length], 0) << "block not NUL-terminated";
    rx.insert(rx.end(), bytes, bytes + length);
}

// Holds the lock for one look only, so a polling wait never keeps on_rx out for long.
size_t rx_size()
{
    std::lock_guard<std::mutex> g(rx_lock);
    return rx.size();
}

// Counts up from tag and wraps at 256: frame(0xA0, 3) is A0 A1 A2. Different tags make a lost,
// repeated or swapped frame show in the byte stream.
std::vector<uint8_t> frame(uint8_t tag, size_t len)
{
    std::vector<uint8_t> f(len);
    for (size_t i = 0; i < len; i++) f[i] = static_cast<uint8_t>(tag + i);
    return f;
}

// A null result from push_serial_data means the frame was not taken. An empty vector goes in as
// length 0.
bool push(Serial_Task_Info& info, const std::vector<uint8_t>& f)
{
    return push_serial_data(&info, f.data(), static_cast<int>(f.size())) != nullptr;
}

// Every test gets a fresh record; the 1 s reopen wait runs 20 times faster.
struct Serial : ::testing::Test {
    ut::Temp_Root root;
    Serial_Task_Info info{};
    // The scale is in place before start() can launch the thread that waits by it.
    Serial() { setenv("UNIT_TIME_SCALE", "20", 1); }
    // Stops the thread while info and root still exist, because members are destroyed after this
    // body. It also runs for a record that never started.
    ~Serial() override { stop_serial_task(&info); }
    void start() { ASSERT_EQ(start_serial_task(&info, "/dev/ttyS1", 115200, 8, 'N', 1, on_rx), 0); }
};

// One call of set_serial_opt and what tcgetattr must report afterwards; speed is checked for both
// directions.
struct Opt_Case {
    int baud, data_bits;
    char parity;
    int stop_bits;
    speed_t speed;
    tcflag_t set, clear;  // c_cflag bits that must be set / clear
};

TEST(SerialOpt, RawModeWithTheLineSettings)
{
    ut::Temp_Root root;
    ut::Pty pty(root, "/dev/ttyS1");
    ASSERT_TRUE(pty.ok());
    // A pty always keeps 8 bits without parity generation, so only the bits
    // it keeps are checked here: odd parity, stop bits, receiver and modem lines.
    const Opt_Case cases[] = {
        {115200, 8, 'N', 1, B115200, CLOCAL | CREAD, PARODD | CSTOPB},
        {19200, 7, 'E', 2, B19200, CSTOPB, PARODD},
        {2400, 8, 'O', 1, B2400, PARODD, CSTOPB},
        {57600, 8, 'S', 2, B57600, 0, PARODD | CSTOPB},  // space: no parity, one stop bit
        {1234, 8, 'N', 1, B9600, 0, PARODD},              // unknown speeds give 9600
    };
    for (const auto& c : cases) {
        // All rows use the same line, so a row must also undo the one before: 19200 turns CSTOPB
        // on and 2400 needs it off, 2400 turns PARODD on and 57600 needs it off.
        ASSERT_EQ(set_serial_opt(pty.slave(), c.baud, c.data_bits, c.parity, c.stop_bits), 0) << c.baud;
        struct termios t;
        ASSERT_EQ(tcgetattr(pty.slave(), &t), 0);
        EXPECT_EQ(cfgetispeed(&t), c.speed) << c.baud;
        EXPECT_EQ(cfgetospeed(&t), c.speed) << c.baud;
        EXPECT_EQ(t.c_cflag & c.set, c.set) << c.baud;
        EXPECT_EQ(t.c_cflag & c.clear, 0u) << c.baud;
        // With these bits on, the line would hold input until a line end, echo it, or change and
        // swallow single byte values, which breaks binary frames.
        EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
        EXPECT_EQ(t.c_iflag & (ICRNL | IXON | ISTRIP | BRKINT), 0u);
        EXPECT_EQ(t.c_oflag & OPOST, 0u);
        // VMIN 1 lets a blocking read wait for its first byte without limit; VTIME is in tenths of
        // a second and starts counting only after that byte.
        EXPECT_EQ(t.c_cc[VMIN], 1);
        EXPECT_EQ(t.c_cc[VTIME], 10);
    }
    // Unlike an unknown speed, unsupported data bits or parity are refused, as is a bad
    // descriptor.
    EXPECT_EQ(set_serial_opt(pty.slave(), 115200, 6, 'N', 1), -1);
    EXPECT_EQ(set_serial_opt(pty.slave(), 115200, 8, 'X', 1), -1);
    EXPECT_EQ(set_serial_opt(-1, 115200, 8, 'N', 1), -1);
}

TEST_F(Serial, StartRefusesMissingSettings)
{
    EXPECT_EQ(start_serial_task(nullptr, "/dev/ttyS1", 115200, 8, 'N', 1, on_rx), -1);
    EXPECT_EQ(start_serial_task(&info, nullptr, 115200, 8, 'N', 1, on_rx), -1);
    EXPECT_EQ(start_serial_task(&info, "/dev/ttyS1", 115200, 8, 'N', 1, nullptr), -1);
    EXPECT_EQ(start_serial_task(&info, "/dev/ttyS1", 0, 8, 'N', 1, on_rx), -1);
    // A device that does not exist is no reason to refuse a start, so this -1 comes from the
    // length of the name.
    EXPECT_EQ(start_serial_task(&info, std::string(200, 'a').c_str(), 115200, 8, 'N', 1, on_rx), -1);
    EXPECT_EQ(push(info, frame(1, 4)), false) << "a task that never started takes no frames";
}

TEST_F(Serial, RingHoldsSixteenFramesInOrder)
{
    start();  // no device yet: the thread keeps retrying and takes nothing
    // Refused frames must not use up a slot: all 16 pushes below still have to fit.
    EXPECT_FALSE(push(info, {}));
    EXPECT_FALSE(push(info, frame(0, SERIAL_FRAME_MAX + 1)));
    // The first frame has 300 bytes, a length that does not fit in one byte.
    for (int i = 0; i < 16; i++) EXPECT_TRUE(push(info, frame(static_cast<uint8_t>(i * 10), i == 0 ? 300 : 5)));
    EXPECT_FALSE(push(info, frame(0xEE, 5))) << "the 17th frame must be dropped";
    uint8_t buf[SERIAL_FRAME_MAX];
    int len = 0;
    for (int i = 0; i < 16; i++) {
        int r = pop_serial_data(&info, buf, &len);
        // The result tells what is left: 2 while more frames wait, 1 for the last one, 0 when
        // there was nothing to take.
        EXPECT_EQ(r, i == 15 ? 1 : 2);
        EXPECT_EQ(std::vector<uint8_t>(buf, buf + len), frame(static_cast<uint8_t>(i * 10), i == 0 ? 300 : 5));
    }
    EXPECT_EQ(pop_serial_data(&info, buf, &len), 0);
    EXPECT_TRUE(push(info, frame(1, 3))) << "room again once taken";
}

TEST_F(Serial, FramesQueuedBeforeThePortAppearsGoOutInOrder)
{
    start();
    // All 17 pushes come before the device exists; otherwise the thread could empty a slot and the
    // last frame would find room.
    for (int i = 0; i < 17; i++) push(info, frame(static_cast<uint8_t>(i * 8), 7));
    ut::Pty pty(root, "/dev/ttyS1");  // the device appears; the thread opens it within a retry
    ASSERT_TRUE(pty.ok());
    std::vector<uint8_t> want;
    for (int i = 0; i < 16; i++) {
        auto f = frame(static_cast<uint8_t>(i * 8), 7);
        want.insert(want.end(), f.begin(), f.end());
    }
    EXPECT_EQ(pty.read(want.size(), 10s), want);
    ASSERT_TRUE(push(info, frame(0xA0, 3)));
    // Had the 17th frame been kept, its first byte 0x80 would arrive here in place of 0xA0.
    EXPECT_EQ(pty.read(3, 10s), frame(0xA0, 3)) << "the dropped 17th frame must not follow";

    // The port was set up raw, 115200 8N1.
    struct termios t;
    // Line settings belong to the terminal, not to a descriptor, so the test's own slave
    // descriptor shows what the thread set.
    ASSERT_EQ(tcgetattr(pty.slave(), &t), 0);
    EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B115200));
    EXPECT_EQ(t.c_lflag & ICANON, 0u);

    ASSERT_TRUE(pty.write({1, 2, 3, 0, 4}));
    // The bytes may come in several blocks, hence the wait for the count. It must end before the
    // lock is taken below, as rx_size takes the same mutex.
    ASSERT_TRUE(ut::wait_until([] { return rx_size() >= 5; }, 10s));
    std::lock_guard<std::mutex> g(rx_lock);
    EXPECT_EQ(rx, (std::vector<uint8_t>{1, 2, 3, 0, 4}));
}

TEST_F(Serial, FullLineKeepsReadingAndFinishesEveryFrame)
{
    ut::Pty pty(root, "/dev/ttyS1");
    ASSERT_TRUE(pty.ok());
    start();
    ASSERT_TRUE(push(info, frame(0x10, 2)));
    ASSERT_EQ(pty.read(2, 10s), frame(0x10, 2));  // the port is open

    // Fill the line towards the master until it takes nothing more.
    size_t filler = 0;
    const std::vector<uint8_t> block(1000, 0xAA);
    // Ends at the first write that takes nothing, which relies on the slave descriptor not
    // blocking. Short writes count by what they took.
    for (;;) {
        ssize_t n = write(pty.slave(), block.data(), block.size());
        if (n <= 0) break;
        filler += static_cast<size_t>(n);
    }
    ASSERT_GT(filler, 0u);
    std::vector<uint8_t> want;
    // Ten frames fit the 16 slots, so each push succeeds even if none can leave yet.
    for (int i = 0; i < 10; i++) {
        auto f = frame(static_cast<uint8_t>(i), 300);
        ASSERT_TRUE(push(info, f));
        want.insert(want.end(), f.begin(), f.end());
    }
    // Sending is stuck, receiving is not.
    ASSERT_TRUE(pty.write({9, 8, 7}));
    EXPECT_TRUE(ut::wait_until([] { return rx_size() >= 3; }, 10s));

    // Reading the filler is what makes room again, so the 3000 frame bytes follow it in the same
    // read.
    auto got = pty.read(filler + want.size(), 20s);
    ASSERT_EQ(got.size(), filler + want.size());
    EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.begin() + static_cast<long>(filler)),
              std::vector<uint8_t>(filler, 0xAA));
    EXPECT_EQ(std::vector<uint8_t>(got.begin() + static_cast<long>(filler), got.end()), want)
        << "frames written in pieces must arrive whole and in order";
}

TEST_F(Serial, ReopensAfterTheLineIsLost)
{
    auto first = std::make_unique<ut::Pty>(root, "/dev/ttyS1");
    start();
    ASSERT_TRUE(push(info, frame(0x20, 4)));
    ASSERT_EQ(first->read(4, 10s), frame(0x20, 4));
    first->close_all();  // the thread's reads now fail: it closes and retries

    ut::Pty second(root, "/dev/ttyS1");
    ASSERT_TRUE(second.ok());
    // Each try pushes the same frame again, so one lost with the old line does not matter. The
    // push result is ignored because repeated tries may fill the ring.
    ASSERT_TRUE(ut::wait_until(
        [&] {
            // Frames pushed while the port is down wait for the reopen.
            push(info, frame(0x30, 4));
            return second.read(4, 100ms) == frame(0x30, 4);
        },
        10s));
    ASSERT_TRUE(second.write({5, 6}));
    EXPECT_TRUE(ut::wait_until([] { return rx_size() >= 2; }, 10s));
}

TEST_F(Serial, DirectWriteAndStop)
{
    ut::Pty pty(root, "/dev/ttyS1");
    start();
    EXPECT_EQ(write_serial_data_direct(&info, nullptr, 3), -1);
    // A direct write needs an open port, and the arrival of this queued frame proves it is open.
    ASSERT_TRUE(push(info, frame(0x40, 1)));
    ASSERT_EQ(pty.read(1, 10s), frame(0x40, 1));
    EXPECT_EQ(write_serial_data_direct(&info, frame(0x50, 6).data(), 6), 0);
    EXPECT_EQ(pty.read(6, 10s), frame(0x50, 6));

    EXPECT_EQ(stop_serial_task(&info), 0);
    EXPECT_EQ(info.fd.load(), -1) << "the port is closed once the thread ended";
    EXPECT_FALSE(push(info, frame(1, 1)));
    EXPECT_EQ(write_serial_data_direct(&info, frame(0x50, 6).data(), 6), -1);
    // The record can be started again.
    start();
    // The frame refused after the stop must not have stayed in the ring, or its byte 0x01 would
    // come out before 0x60.
    ASSERT_TRUE(push(info, frame(0x60, 2)));
    EXPECT_EQ(pty.read(2, 10s), frame(0x60, 2));
}

}  // namespace
