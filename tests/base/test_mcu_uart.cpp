// The MCU link: packets to the MCU, the frame parser and the packet handlers,
// through a pseudo-terminal the test holds as the MCU.
#include "base/supervise/device_identity.h"
#include "base/store/io_server.h"
#include "base/mcu/mcu_uart.h"
#include "base/bus/obj_L2Layer.h"
#include "base/runtime/os_timer.h"
#include "base/bus/stack_ai.h"
#include "platform/hook.h"
#include "platform/post_trace.h"
#include "platform/plat_time.h"
#include "io_files.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <mutex>

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

// Hooks arrive on the serial thread.
std::mutex calls_lock;
std::vector<std::string> calls;
void record(const char* name, const char* args)
{
    std::lock_guard<std::mutex> g(calls_lock);
    calls.push_back(std::string(name) + " " + args);
}
std::vector<std::string> calls_now()
{
    std::lock_guard<std::mutex> g(calls_lock);
    return calls;
}
void calls_clear()
{
    std::lock_guard<std::mutex> g(calls_lock);
    calls.clear();
}
// The identity's version text ends with the MCU's version as reported.
bool version_text_ends(const std::string& tail)
{
    Sys_Ver_Info r;
    GetSysVerInfo(&r);
    std::string v = r.sw_ver;
    return v.size() >= tail.size() && v.compare(v.size() - tail.size(), tail.size(), tail) == 0;
}

int count_calls(const std::string& prefix)
{
    int n = 0;
    for (auto& c : calls_now()) n += c.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
}

using ut::mcu_packet;

// The link layer takes every bus frame off the MCU link; the test reads them
// back as the link layer unpacks them.
std::mutex bus_lock;
std::vector<Bytes> bus_frames;
void on_bus_frame()
{
    uint8_t buf[AI_FRAME_MAX];
    uint8_t st = 0;
    int n = L2_DataRead(buf, &st);
    std::lock_guard<std::mutex> g(bus_lock);
    bus_frames.push_back(st == L2_RCV_FRAME ? Bytes(buf, buf + n) : Bytes{st});
}
std::vector<Bytes> bus_frames_now()
{
    std::lock_guard<std::mutex> g(bus_lock);
    return bus_frames;
}

// A long-format bus frame (always taken by the link layer) of n data bytes.
Bytes long_bus_frame(size_t n)
{
    Bytes f = {0x34, 0x84, 0x49, 0, 0x80, 0x00, static_cast<uint8_t>(0x80 | n)};
    for (size_t i = 0; i < n; i++) f.push_back(static_cast<uint8_t>(0x40 + i));
    uint8_t x = 0;
    for (size_t i = 0; i < f.size(); i++)
        if (i != 3) x = static_cast<uint8_t>(x ^ f[i]);
    f[3] = static_cast<uint8_t>(~x);
    return f;
}

Bytes cat(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The unit's MCU link up on /dev/ttyS0, with the test as the MCU.
struct Link : ::testing::Test {
    ut::Temp_Root root;
    ut::Pty mcu{root, "/dev/ttyS0"};
    Link()
    {
        hook_set_quiet(true);
        post_trace_set_quiet(true);
        hook_set_observer(record);
        post_trace_set_observer(record);
        Init_vdp_uart();
    }
    ~Link() override
    {
        close_vdp_uart();
        hook_set_observer(nullptr);
        post_trace_set_observer(nullptr);
    }
    // The port is set up once a frame went out (the set-up flushes input).
    void wait_open()
    {
        api_uart_send_pack(UART_TYPE_BUS_ACK, nullptr, 0);
        ASSERT_EQ(mcu.read(5, 10s), (Bytes{0x02, 0x01, 0x0D, 0x0D, 0x03}));
    }
    // Writes bytes and waits until the parser has taken all of them.
    void feed(const Bytes& bytes)
    {
        uint32_t before = mcu_uart_rcv_stats.bytes.load();
        ASSERT_TRUE(mcu.write(bytes));
        ASSERT_TRUE(ut::wait_until([&] { return mcu_uart_rcv_stats.bytes.load() >= before + bytes.size(); }, 10s));
    }
};

TEST_F(Link, PacketsToTheMcuAreFramedByteExact)
{
    wait_open();
    struct Case {
        const char* what;
        std::function<void()> send;
        Bytes wire;
    };
    const Bytes bus = {0x84, 0x38, 0x01, 0xBD};
    const Case cases[] = {
        {"LED {1, 4}", [] { const uint8_t p[2] = {1, 4}; api_uart_send_pack(16, p, 2); },
         {0x02, 0x03, 0x10, 0x01, 0x04, 0x15, 0x03}},
        {"global reset", [] { api_notify_global_reset(); }, {0x02, 0x01, 0x15, 0x15, 0x03}},
        {"bus frame", [&] { Ph_DataWrite(bus.data(), 4, 0x81); },
         {0x02, 0x07, 0x02, 0x07, 0x81, 0x84, 0x38, 0x01, 0xBD, 0x04, 0x03}},
        {"Wi-Fi power", [] { wifi_power_control(1); }, {0x02, 0x02, 0x17, 0x01, 0x18, 0x03}},
        {"sum wraps", [] { const uint8_t p[2] = {0xFF, 0xFF}; api_uart_send_pack(0x30, p, 2); },
         {0x02, 0x03, 0x30, 0xFF, 0xFF, 0x2E, 0x03}},
    };
    for (const auto& c : cases) {
        c.send();
        EXPECT_EQ(mcu.read(c.wire.size(), 10s), c.wire) << c.what;
    }

    // 195 payload bytes is the most a frame to the MCU carries.
    Bytes big(196, 0x11);
    EXPECT_EQ(api_uart_send_pack(0x40, big.data(), 196), -1);
    EXPECT_EQ(api_uart_send_pack(0x40, big.data(), 195), 0);
    Bytes wire = mcu.read(200, 10s);
    ASSERT_EQ(wire.size(), 200u);
    EXPECT_EQ(wire[1], 196);
    EXPECT_EQ(wire[199], 0x03);
    api_notify_global_reset();
    EXPECT_EQ(mcu.read(5, 10s), (Bytes{0x02, 0x01, 0x15, 0x15, 0x03})) << "nothing of the refused packet went out";
}

TEST_F(Link, DipReportSendsTheRoomTwice200msApart)
{
    wait_open();
    myAddr = 0xC1;  // room 16, sub-unit 1
    int64_t t0 = plat_mono_ms();
    Dip_Report_Stm8();
    EXPECT_GE(plat_mono_ms() - t0, 200);
    const Bytes report = {0x02, 0x02, 0x06, 0x10, 0x16, 0x03};
    EXPECT_EQ(mcu.read(12, 10s), cat(report, report));
}

TEST_F(Link, GoodFramesAreTakenAndBadOnesDroppedUntilTheNextGoodOne)
{
    wait_open();
    // The padded version frame.
    feed({0x02, 0x02, 0x1A, 0x05, 0x1F, 0x03, 0x03, 0x03});
    EXPECT_EQ(STM8_CODE_VERSION, 5);
    EXPECT_TRUE(version_text_ends("-05"));

    struct Bad {
        const char* what;
        Bytes bytes;
        std::atomic<uint32_t> Mcu_Uart_Rcv_Stats::*counter;
    };
    Bytes len96 = {0x02, 0x60};
    len96.resize(100, 0x11);
    const Bad cases[] = {
        {"padding 00", {0x02, 0x02, 0x1A, 0x06, 0x20, 0x03, 0x03, 0x00}, &Mcu_Uart_Rcv_Stats::bad_padding},
        {"wrong sum", {0x02, 0x02, 0x1A, 0x06, 0x21, 0x03, 0x03, 0x03}, &Mcu_Uart_Rcv_Stats::bad_sum},
        {"LEN 96", len96, &Mcu_Uart_Rcv_Stats::too_long},
        {"LEN 0", {0x02, 0x00, 0x1A, 0x1A}, &Mcu_Uart_Rcv_Stats::too_long},
        {"garbage", {0xFF, 0x00, 0x11, 0x03, 0x1A}, &Mcu_Uart_Rcv_Stats::skipped},
        {"version without payload", {0x02, 0x01, 0x1A, 0x1A, 0x03, 0x03, 0x03, 0x03}, &Mcu_Uart_Rcv_Stats::refused},
    };
    uint8_t version = 10;
    for (const auto& c : cases) {
        uint32_t counted = (mcu_uart_rcv_stats.*c.counter).load();
        feed(cat(c.bytes, mcu_packet(26, {version})));
        EXPECT_EQ(STM8_CODE_VERSION, version) << c.what << ": the good frame after it was lost";
        EXPECT_TRUE(version_text_ends("-" + std::to_string(version))) << c.what;
        EXPECT_GT((mcu_uart_rcv_stats.*c.counter).load(), counted) << c.what;
        version++;
    }
}

TEST_F(Link, FramesSplitAcrossReadsAndBackToBack)
{
    wait_open();
    const Bytes f = mcu_packet(26, {0x33});
    for (uint8_t b : f) feed({b});
    EXPECT_EQ(STM8_CODE_VERSION, 0x33);

    // The largest bus frame, then a key, in one write; the link layer gets
    // all 91 bytes (a long frame of 84 data bytes).
    L2_Initial(0x84, 0, on_bus_frame, nullptr);
    const Bytes frame91 = long_bus_frame(84);
    ASSERT_EQ(frame91.size(), 91u);
    feed(cat(mcu_packet(1, frame91), mcu_packet(7, {1})));
    auto got = bus_frames_now();
    ASSERT_EQ(got.size(), 1u);
    Bytes unpacked = {0x34, 0x84, 0x00, 0x49, 0x80, 0xD4};
    unpacked.insert(unpacked.end(), frame91.begin() + 7, frame91.end());
    EXPECT_EQ(got[0], unpacked);
    EXPECT_EQ(count_calls("API_add_hal_message_to_VideoMenu_queue len=20 target=10 source=1 type=1 kind=3 data=1 "
                          "status=0"),
              1);
}

TEST_F(Link, SilenceDropsAPartialFrame)
{
    wait_open();
    const Bytes v7 = mcu_packet(26, {7});
    const Bytes v8 = mcu_packet(26, {8});
    const Bytes v9 = mcu_packet(26, {9});

    // 19 ticks are not silence enough: the cut frame swallows the next one.
    feed(Bytes(v7.begin(), v7.begin() + 5));
    for (int i = 0; i < MCU_RCV_RESET_TICKS - 1; i++) signal_func();
    feed(v8);
    EXPECT_EQ(STM8_CODE_VERSION, 0);
    EXPECT_EQ(mcu_uart_rcv_stats.cut_off, 0u);

    // 20 ticks (500 ms) without a byte drop what was gathered.
    for (int i = 0; i < MCU_RCV_RESET_TICKS; i++) signal_func();
    feed(Bytes(v7.begin(), v7.begin() + 5));
    for (int i = 0; i < MCU_RCV_RESET_TICKS; i++) signal_func();
    feed(v9);
    EXPECT_EQ(STM8_CODE_VERSION, 9);
    EXPECT_EQ(mcu_uart_rcv_stats.cut_off, 1u);
}

TEST_F(Link, DipReportsSetTheAddressAndOnlyLaterOnesTellTheScreen)
{
    wait_open();
    const char* dip_post = "API_add_hal_message_to_VideoMenu_queue len=20 target=11 source=1 type=1 kind=5 data=192";
    feed(mcu_packet(6, {0x01}));
    EXPECT_EQ(myAddr, 0xC0);
    EXPECT_EQ(count_calls("API_add_hal_message_to_VideoMenu_queue"), 0) << "the first report is silent";
    feed(mcu_packet(6, {0x01}));
    EXPECT_EQ(count_calls(dip_post), 1);

    // With sub-unit: the unit reads its master/slave setting (parameter 164),
    // directly, on the serial thread.
    myAddr = 0x84;
    feed(mcu_packet(9, {0x01}));
    EXPECT_EQ(myAddr, 0xC0) << "an unreadable setting counts as the master unit";
    io_test::install_default(root);
    root.write(IO_DATA_TABLE_FILE, io_test::with_value(io_test::default_text(), ID_164_MASTER_SLAVE_SET, "0x02"));
    ASSERT_EQ(load_io_data_table(), 0);
    feed(mcu_packet(9, {0x01}));
    EXPECT_EQ(myAddr, 0xC2);
    EXPECT_EQ(count_calls(dip_post), 1) << "type 9 does not tell the screen";
}

struct Dip_Case {
    uint8_t bits, sub, addr;
};

TEST(McuDip, RoomBitsAreReversedAndSubUnitsAboveThreeCountAsZero)
{
    const Dip_Case cases[] = {
        {0x01, 0, 0xC0},  // room 16
        {0x01, 2, 0xC2},
        {0x01, 4, 0xC0},  // an IP slave is the room's unit 0 on the bus
        {0x10, 0, 0x84},  // room 1
        {0x03, 1, 0xE1},  // room 24
        {0x1F, 3, 0xFF},
        {0xE0, 0, 0x80},  // bits above the five are not the switch
    };
    for (const auto& c : cases) EXPECT_EQ(mcu_dip_address(c.bits, c.sub), c.addr) << int(c.bits) << "/" << int(c.sub);
}

// The handlers themselves, straight from a checked packet (no port needed).
struct Dispatch_Case {
    Bytes packet;          // TYPE and payload
    const char* hook;      // the call expected, nullptr none
};

TEST(McuDispatch, EveryPacketTypeFromTheMcu)
{
    ut::Temp_Root root;
    hook_set_quiet(true);
    post_trace_set_quiet(true);
    hook_set_observer(record);
    post_trace_set_observer(record);
    const char* post = "API_add_hal_message_to_VideoMenu_queue len=20 target=10 source=1 type=1 ";
    const std::string key1 = std::string(post) + "kind=3 data=1 status=0";
    const std::string key9 = std::string(post) + "kind=3 data=9 status=0";
    const std::string tk_press = std::string(post) + "kind=1 data=5 status=1";
    const std::string tk_release = std::string(post) + "kind=1 data=5 status=4";
    const std::string tk_hold = std::string(post) + "kind=1 data=5 status=2";
    const Dispatch_Case cases[] = {
        {{7, 1}, key1.c_str()},
        {{11, 9}, key9.c_str()},
        {{15, 0, 5}, tk_press.c_str()},
        {{15, 1, 5}, tk_release.c_str()},
        {{15, 2, 5}, tk_hold.c_str()},
        {{20}, nullptr},  // the reset notice: the time to the MCU, the clock saved (below)
        {{26, 3}, nullptr},  // the identity's version text, below
        // The MCU's clock, taken by the clock store (tests/pages/test_clock_store.cpp).
        {{28, 0x78, 0x56, 0x34, 0x12}, nullptr},
        {{28, 0xFF, 0xFF, 0xFF, 0xFF}, nullptr},
        {{0}, nullptr},
        {{29, 1}, nullptr},
        {{255, 1}, nullptr},
        {{5, 1}, nullptr},
        // Too short for their type: refused, nothing read past the packet.
        {{7}, nullptr},
        {{15, 0}, nullptr},
        {{28, 1, 2, 3}, nullptr},
        {{1}, nullptr},
    };
    for (const auto& c : cases) {
        calls_clear();
        api_uart_recv_callback(c.packet.data(), static_cast<int>(c.packet.size()));
        auto got = calls_now();
        if (c.hook == nullptr) {
            EXPECT_TRUE(got.empty()) << "type " << int(c.packet[0]) << ": " << (got.empty() ? "" : got[0]);
            continue;
        }
        ASSERT_EQ(got.size(), 1u) << c.hook;
        EXPECT_EQ(got[0].rfind(c.hook, 0), 0u) << got[0];
    }
    EXPECT_EQ(STM8_CODE_VERSION, 3);
    EXPECT_TRUE(version_text_ends("-03"));
    EXPECT_NE(root.read("/mnt/nand1-2/timeTemp.txt").find("date -s \""), std::string::npos) << "the reset notice saved the clock";
    hook_set_observer(nullptr);
    post_trace_set_observer(nullptr);
}

TEST(McuDispatch, BusStateForTheLinkLayer)
{
    ut::Temp_Root root;
    hook_set_quiet(true);
    post_trace_set_quiet(true);
    uint8_t buf[MCU_BUS_FRAME_MAX];
    uint8_t flag = 9, result = 9;

    // What the link layer polls: a frame is reported once, then cleared.
    rcvData[0] = 0x84;
    rcvByteCnt = 1;
    phComRcvFlag = 1;
    ASSERT_EQ(Ph_PollingReadResult(buf, &flag), 1);
    EXPECT_EQ(flag, 1);
    EXPECT_EQ(Ph_PollingReadResult(buf, &flag), 0);
    EXPECT_EQ(flag, 0) << "a frame is reported once";
    phComRcvFlag = 2;
    EXPECT_EQ(Ph_PollingReadResult(buf, &flag), 0);
    EXPECT_EQ(flag, 2);
    Ph_PollingReadResult(buf, &flag);
    EXPECT_EQ(flag, 0);
    struct Result_Case {
        uint8_t stored, reported;
    };
    for (const auto& r : {Result_Case{1, 1}, Result_Case{4, 4}, Result_Case{3, 1}}) {
        phComTrsFlag = r.stored;
        EXPECT_EQ(Ph_PollingWriteResult(&result), 1);
        EXPECT_EQ(result, r.reported) << int(r.stored);
        EXPECT_EQ(phComTrsFlag, 0);
    }
    Ph_PollingWriteResult(&result);
    EXPECT_EQ(result, 1) << "no result yet reads as sent";

    // The packets store that state and run the link layer's service, which
    // takes it: a frame reaches the layer whole, an error or an oversized
    // frame brings none.
    L2_Initial(0x84, 0, on_bus_frame, nullptr);
    const Bytes frame = {1, 0x84, 0x38, 0x01, 0xBD};
    api_uart_recv_callback(frame.data(), 5);
    const uint8_t error[1] = {14};
    api_uart_recv_callback(error, 1);
    Bytes too_long(1 + MCU_BUS_FRAME_MAX + 1, 0x55);
    too_long[0] = 1;
    api_uart_recv_callback(too_long.data(), static_cast<int>(too_long.size()));
    EXPECT_EQ(bus_frames_now(), (std::vector<Bytes>{{0x84, 0x38, 0x00, 0x01, 0x00}}));
    EXPECT_EQ(phComRcvFlag, 0);
    for (uint8_t code : {0, 10, 7}) {
        const uint8_t p[2] = {3, code};
        api_uart_recv_callback(p, 2);
        EXPECT_EQ(phComTrsFlag, 0) << "a result with nothing on its way is dropped as stale";
    }
}

TEST(McuBytePool, FullPoolDropsTheOldestBytes)
{
    for (int i = 0; i < 700; i++) PushIntoBufferPool(static_cast<uint8_t>(i));
    EXPECT_LE(GetBufferLength(), MCU_BYTE_POOL_SIZE);
    std::vector<int> out;
    uint8_t b;
    while (PollOutBufferPool(&b)) out.push_back(b);
    ASSERT_GE(out.size(), 499u);
    // The newest bytes, in order, ending with the last one pushed.
    for (size_t i = 0; i < out.size(); i++)
        EXPECT_EQ(out[i], (700 - static_cast<int>(out.size()) + static_cast<int>(i)) & 0xFF) << i;
    EXPECT_EQ(PollOutBufferPool(&b), 0);
    EXPECT_EQ(GetBufferNextPos(MCU_BYTE_POOL_SIZE - 1), 0);
}

}  // namespace
