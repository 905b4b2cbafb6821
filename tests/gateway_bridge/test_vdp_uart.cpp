// The gateway's MCU link on a real pseudo-terminal: the test plays the MCU
// (its own pty, or the simulator's gateway MCU) and the link runs here.
#include "gateway_bridge/vdp_controller.h"
#include "gateway_bridge/vdp_uart.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <thread>

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

// Framed like any message: END, the bytes 01 01, their sum 02, END.
const Bytes kAck = {0xC0, 0x01, 0x01, 0x02, 0xC0};

// The 0 leaves the slot in the ring, so routed_to_106 can look again and again; a test takes it
// off with 1. An empty ring gives empty Bytes.
Bytes oldest(Bridge_Queue* q)
{
    Bridge_Slot* s = nullptr;
    if (pop_vdp_common_queue(q, 0, &s) != 1) return {};
    return Bytes(s->data, s->data + s->length);
}

// The link, the controller on a thread and task 106's uart ring.
struct Link_Base : ::testing::Test {
    ut::Temp_Root root;
    Bridge_Queue uart106;
    std::thread controller;

    // The ring is initialised before task 106 is registered with it, and the controller runs
    // before the link opens, so the first frame already has a way to its task. Init_vdp_uart
    // returning 0 doesn't mean the port is open, hence the wait for the descriptor.
    void start_link()
    {
        ASSERT_EQ(init_vdp_common_queue(&uart106, nullptr, nullptr, &task_call_survey), 0);
        ASSERT_EQ(vdp_task_setup(&task_call_survey, BRIDGE_TASK_CALL_SURVEY, nullptr, &uart106, nullptr, "t.c"), 0);
        ASSERT_EQ(init_vdp_controller_task(), 0);
        controller = std::thread(vdp_controller_task);
        ASSERT_EQ(Init_vdp_uart(), 0);
        ASSERT_TRUE(ut::wait_until([] { return ttyS0_sti.fd.load() >= 0; }, 20s)) << "port not open";
    }
    // The link closes first, then the controller is told to leave; joining before that would
    // block. joinable covers a set-up that failed before the thread was started, and the join is
    // needed because destroying a joinable std::thread ends the process.
    void TearDown() override
    {
        close_vdp_uart();
        exit_vdp_common_queue(&vdp_uart_sending_queue);
        exit_vdp_controller_task();
        if (controller.joinable()) controller.join();
    }
    // Compares the oldest entry only: a frame left over from an earlier step hides the expected
    // one until the wait runs out, so a test must pop what it has checked.
    bool routed_to_106(const Bytes& frame)
    {
        return ut::wait_until([&] { return oldest(&uart106) == frame; }, 20s);
    }
};

struct Mcu_Link : Link_Base {
    std::unique_ptr<ut::Pty> mcu;

    // The pty has to stand at the port's path before start_link, which waits for the link to open
    // it.
    void SetUp() override
    {
        mcu = std::make_unique<ut::Pty>(root, "/dev/ttyS0");
        ASSERT_TRUE(mcu->ok());
        start_link();
    }
    // One frame from the gateway, END to END.
    Bytes read_frame()
    {
        // Collects byte by byte until an END closes a frame with something in it. After 20 s it
        // returns what it has, which then fails the caller's comparison.
        Bytes f;
        auto end = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < end) {
            Bytes b = mcu->read(1, 100ms);
            if (b.empty()) continue;
            // Bytes ahead of the first END belong to no frame.
            if (f.empty() && b[0] != 0xC0) continue;
            f.push_back(b[0]);
            if (f.size() > 2 && b[0] == 0xC0) return f;
            // The closing END of one frame may be followed by the opening END of the next: C0 C0
            // 6A becomes C0 6A, with the second C0 taken as the start.
            if (f.size() == 2 && b[0] == 0xC0) f.pop_back();  // END codes between frames
        }
        return f;
    }
    bool nothing_more() { return mcu->read(1, 50ms).empty(); }
};

TEST_F(Mcu_Link, AGoodFrameIsAcknowledgedAtOnceAndRoutedWithItsSum)
{
    // The sum is 6A + 00 + 03 + 00 = 6D. The routed copy loses its END codes but keeps that sum as
    // its last byte, 109.
    ASSERT_TRUE(mcu->write({0xC0, 0x6A, 0x00, 0x03, 0x00, 0x6D, 0xC0}));
    EXPECT_EQ(mcu->read(kAck.size(), 20s), kAck);
    EXPECT_TRUE(routed_to_106({106, 0, 3, 0, 109}));
    EXPECT_EQ(vdp_uart_stats.frames.load(), 1u);
}

TEST_F(Mcu_Link, FramesThatAreNotGoodMessagesGetNoAcknowledge)
{
    Bytes too_long_for_the_decoder = {0xC0};
    too_long_for_the_decoder.insert(too_long_for_the_decoder.end(), 200, 0x11);
    // 200 * 0x11 is 3400, or 0xD48, so the sum byte is 0x48. It's correct, which leaves the length
    // as the only reason to reject the frame.
    too_long_for_the_decoder.push_back(static_cast<uint8_t>(200 * 0x11));
    too_long_for_the_decoder.push_back(0xC0);
    Bytes too_long_for_a_slot(BRIDGE_MSG_MAX, 0x6A);  // already decoded, with its sum
    // The sum is right here too. This one skips the wire because the decoder already rejects
    // shorter frames, such as the one above, and the slot limit would never be reached.
    too_long_for_a_slot.push_back(UartCheckSum(too_long_for_a_slot.data(), BRIDGE_MSG_MAX));
    struct Case {
        const char* name;
        Bytes bytes;
        bool decoded;  // handed to the frame check directly
    } cases[] = {
        {"sum off by one", {0xC0, 0x6A, 0x00, 0x03, 0x00, 0x6E, 0xC0}, false},
        {"a sum and no message", {0xC0, 0x00, 0xC0}, false},
        {"longer than the decoder takes", too_long_for_the_decoder, false},
        {"longer than a ring slot", too_long_for_a_slot, true},
    };
    // Raised for each case so that every good frame differs from the one before it and can't be
    // mistaken for it in the ring.
    uint8_t cmd = 0;
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.decoded) vdp_uart_recv_data(c.bytes.data(), static_cast<int>(c.bytes.size()));
        else ASSERT_TRUE(mcu->write(c.bytes));
        // A good frame after it: its acknowledge must be the only one.
        cmd++;
        Bytes good = {0xC0, 106, 0, cmd, 0, static_cast<uint8_t>(106 + cmd), 0xC0};
        ASSERT_TRUE(mcu->write(good));
        EXPECT_EQ(mcu->read(kAck.size(), 20s), kAck);
        // Had the bad frame been acknowledged, the read above would have taken that acknowledge
        // and the good frame's would still turn up here.
        EXPECT_TRUE(nothing_more());
        EXPECT_TRUE(routed_to_106({106, 0, cmd, 0, static_cast<uint8_t>(106 + cmd)}));
        // Removes the good frame, or the next case would keep finding it as the oldest.
        pop_vdp_common_queue(&uart106, 1);
    }
    // Four bad inputs add up to 3 in these two counters, so at least one of them raises neither.
    // frames counts the 4 good ones.
    EXPECT_EQ(vdp_uart_stats.bad_sum.load(), 1u);
    EXPECT_EQ(vdp_uart_stats.refused.load(), 2u);
    EXPECT_EQ(vdp_uart_stats.frames.load(), 4u);
}

TEST_F(Mcu_Link, AnAcknowledgedMessageGoesOutOnceAndEscapesEndAndEsc)
{
    // The limit is 252 bytes: an END, 252 escaped pairs, the sum and an END make 1 + 504 + 1 + 1 =
    // 507. The sum is 00 because 252 * 0xC0 is a multiple of 256.
    Bytes all_end(BRIDGE_MSG_MAX, 0xC0);  // 507 bytes on the wire: more than one serial slot
    Bytes all_end_wire = {0xC0};
    for (int i = 0; i < BRIDGE_MSG_MAX; i++) all_end_wire.insert(all_end_wire.end(), {0xDB, 0xDC});
    all_end_wire.insert(all_end_wire.end(), {0x00, 0xC0});
    struct Case {
        Bytes message;
        Bytes wire;
    } cases[] = {
        {{106, 0, 3, 0}, {0xC0, 0x6A, 0x00, 0x03, 0x00, 0x6D, 0xC0}},
        {{0x6A, 0xC0, 0xDB, 0x00}, {0xC0, 0x6A, 0xDB, 0xDC, 0xDB, 0xDD, 0x00, 0x05, 0xC0}},
        {{0x60, 0x60}, {0xC0, 0x60, 0x60, 0xDB, 0xDC, 0xC0}},  // the sum 0xC0 is escaped too
        {all_end, all_end_wire},
    };
    // All four are queued before the first acknowledge, so the link has to hold the later ones
    // back and keep their order.
    for (auto& c : cases) ASSERT_EQ(vdp_uart_send_data(c.message.data(), static_cast<int>(c.message.size())), 0);
    for (auto& c : cases) {
        EXPECT_EQ(read_frame(), c.wire);  // a resend would come here in place of the next message
        // Releases the next message; without it the link would send the same one again.
        ASSERT_TRUE(mcu->write(kAck));
    }
    ASSERT_TRUE(ut::wait_until([] { return vdp_uart_stats.acks.load() == 4; }, 20s));
    EXPECT_EQ(vdp_uart_stats.resent.load(), 0u);
    EXPECT_EQ(oldest(&uart106), Bytes{}) << "acknowledges are not routed";
    EXPECT_TRUE(nothing_more()) << "acknowledges are not acknowledged";

    // With the full-size message accepted above, these two refusals fix the allowed length at 1 to
    // BRIDGE_MSG_MAX.
    Bytes one_too_many(BRIDGE_MSG_MAX + 1, 0x6A);
    EXPECT_EQ(vdp_uart_send_data(one_too_many.data(), BRIDGE_MSG_MAX + 1), -1);
    EXPECT_EQ(vdp_uart_send_data(all_end.data(), 0), -1);
}

// Against the simulator's gateway MCU.
struct Mcu_Link_On_Sim : Link_Base {
    std::unique_ptr<ut::Child> sim;
    std::unique_ptr<ut::Sim_Control> ctl;

    // Virtual so that a derived fixture can change the scale before SetUp starts the simulator.
    virtual const char* time_scale() const { return "5"; }
    void SetUp() override
    {
        // The variable outlives the test in this process, so the overwrite flag 1 is needed to
        // replace a value left by another fixture. The simulator gets the same scale.
        setenv("UNIT_TIME_SCALE", time_scale(), 1);
        sim = ut::start_sim(root, {"--gateway"}, {{"UNIT_TIME_SCALE", time_scale()}});
        ASSERT_NE(sim, nullptr);
        ctl = std::make_unique<ut::Sim_Control>(root);
        ASSERT_TRUE(ctl->connect());
        start_link();
    }
    // A refused command fails the test but doesn't stop it; the reply is returned either way, so
    // it can be used inside a wait.
    std::string cmd(const std::string& line)
    {
        bool ok = false;
        std::string r = ctl->cmd(line, &ok);
        EXPECT_TRUE(ok) << line << ": " << r;
        return r;
    }
};

// Real time: the simulator notes each message when it reads it, so the
// gaps it sees carry the scheduling delays of a loaded host at full size.
struct Silent_Mcu : Mcu_Link_On_Sim {
    const char* time_scale() const override { return "1"; }
};

TEST_F(Silent_Mcu, SeesEachMessageExactlyTwiceOneSecondApart)
{
    // With no acknowledges, each message goes out, is repeated once after a second and is then
    // given up, so a is seen at about 0 and 1 s and b at about 2 and 3 s.
    cmd("gw-ack off");
    const uint8_t a[] = {100, 100, 80, 0, 1};
    const uint8_t b[] = {106, 106, 11, 0};
    ASSERT_EQ(vdp_uart_send_data(a, sizeof a), 0);
    ASSERT_EQ(vdp_uart_send_data(b, sizeof b), 0);
    ASSERT_TRUE(ut::wait_until([&] { return cmd("gw-count") == "4\n"; }, 30s)) << cmd("gw-sent");

    std::istringstream sent(cmd("gw-sent"));
    std::vector<long> ms;
    std::vector<std::string> what;
    std::string line;
    while (std::getline(sent, line)) {
        // stol stops at the first character that isn't part of the number, which leaves the
        // leading milliseconds; the message bytes follow the first ": ".
        ms.push_back(std::stol(line));
        what.push_back(line.substr(line.find(": ") + 2));
    }
    // Fatal on a mismatch, because the checks below index four entries.
    ASSERT_EQ(what, (std::vector<std::string>{"64 64 50 00 01", "64 64 50 00 01", "6A 6A 0B 00", "6A 6A 0B 00"}));
    SCOPED_TRACE(cmd("gw-sent"));
    EXPECT_GE(ms[1] - ms[0], 900);
    EXPECT_LE(ms[1] - ms[0], 1600);
    EXPECT_GE(ms[2] - ms[1], 900) << "the second send waits its second for nothing";
    EXPECT_GE(ms[3] - ms[2], 900);
    EXPECT_LE(ms[3] - ms[2], 1600);
    EXPECT_EQ(vdp_uart_stats.resent.load(), 2u);
}

TEST_F(Mcu_Link_On_Sim, TheSimulatedMcuFramesSumsAndAcknowledges)
{
    cmd("gw-send 6a 00 03 00");
    EXPECT_TRUE(routed_to_106({106, 0, 3, 0, 109}));
    // Counted by the simulator, so this proves that the link's acknowledge reached the other end.
    EXPECT_TRUE(ut::wait_until([&] { return cmd("gw-count acks") == "1\n"; }, 20s));

    // 6A + 00 + C0 + DB is 0x205, so the sum on the wire is 05. The expected line shows the
    // message both unescaped and as sent, with C0 and DB each turned into a pair.
    const uint8_t m[] = {106, 0, 0xC0, 0xDB};
    ASSERT_EQ(vdp_uart_send_data(m, sizeof m), 0);
    EXPECT_GE(sim->wait_line("gateway -> message target=106 source=0 cmd=0xC0 flag=219: 6A 00 C0 DB "
                             "(wire C0 6A 00 DB DC DB DD 05 C0)",
                             20s),
              0);
    EXPECT_TRUE(ut::wait_until([] { return vdp_uart_stats.acks.load() == 1; }, 20s)) << "the MCU acknowledged it";
}

}  // namespace
