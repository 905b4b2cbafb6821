// The wired-bus link layer: frames built and handed to the MCU (read back
// from a pseudo-terminal the test holds as the MCU), the MCU's events fed in
// as checked packets, and the received frames filtered and unpacked.
#include "base/mcu/mcu_uart.h"
#include "base/bus/obj_L2Layer.h"
#include "base/bus/stack_ai.h"
#include "platform/hook.h"
#include "platform/post_trace.h"
#include "test_support.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

// What the notifiers saw: each received frame as L2_DataRead unpacked it,
// and each end of a transmission with its outcome.
struct Seen {
    // Status and return value are kept apart because a frame can be turned away in several ways.
    // The frame bytes stay empty unless the status is L2_RCV_FRAME and the result is positive.
    uint8_t status;
    int result;
    Bytes frame;
};
// Filled by the notifiers, which are plain functions with no object to write to. The vectors
// outlive a test, so the fixture clears them each time.
std::vector<Seen> frames;
std::vector<uint8_t> ends;

void on_frame()
{
    uint8_t buf[AI_FRAME_MAX];
    // 99 is a start value that stands out: a read that left the status unset would be recorded as
    // 99 and not as a plausible 0.
    uint8_t st = 99;
    int r = L2_DataRead(buf, &st);
    frames.push_back({st, r, st == L2_RCV_FRAME && r > 0 ? Bytes(buf, buf + r) : Bytes{}});
}

// Runs at the end of a transmission, not once per copy: a broadcast that sends two copies adds one
// entry here.
void on_end()
{
    uint8_t outcome = 99;
    L2_PollingWriteResult(&outcome);
    ends.push_back(outcome);
}

// Frames as other units put them on the bus.
Bytes old_frame(uint8_t src, uint8_t dst, uint8_t cmd, const Bytes& data = {})
{
    // Wire order is source, destination, command, checksum; without data the frame stops there, at
    // four bytes. With data a control byte of 5 + n follows, and it joins the sum along with the
    // data. For 0x84, 0x38, 0x51 and the data byte 0x07, the head sums to 0x0D modulo 256, control
    // is 6, and the checksum is 0x0D + 6 + 7 = 0x1A.
    Bytes f = {src, dst, cmd, 0};
    uint8_t sum = static_cast<uint8_t>(src + dst + cmd);
    if (!data.empty()) {
        f.push_back(static_cast<uint8_t>(5 + data.size()));
        f.insert(f.end(), data.begin(), data.end());
        for (size_t i = 4; i < f.size(); i++) sum = static_cast<uint8_t>(sum + f[i]);
    }
    f[3] = sum;
    return f;
}

// Complement of the XOR over the whole frame except index 3, the checksum's own place, so it gives
// the same value whether or not that byte is filled in. For 84 23 20 __ 64 01 AA BB CC the XOR is
// 0x3F and the checksum 0xC0.
uint8_t not_xor(const Bytes& f)
{
    uint8_t x = 0;
    for (size_t i = 0; i < f.size(); i++)
        if (i != 3) x = static_cast<uint8_t>(x ^ f[i]);
    return static_cast<uint8_t>(~x);
}

// The low nibble of the control byte counts the extension byte as well as the data, hence n + 1,
// and n can be at most 14 before it spills into the flag bits. Three data bytes with bits 0x20
// give 0x40 | 0x20 | 4 = 0x64.
Bytes short_frame(uint8_t src, uint8_t dst, uint8_t ext, uint8_t cmd, uint8_t bits, const Bytes& data)
{
    Bytes f = {src, dst, cmd, 0, static_cast<uint8_t>(0x40 | bits | (data.size() + 1)), ext};
    f.insert(f.end(), data.begin(), data.end());
    f[3] = not_xor(f);
    return f;
}

// Control is a fixed 0x80 here; the data count sits in a byte of its own after the extension byte,
// with bit 7 set, so two bytes of text give 0x82.
Bytes long_frame(uint8_t src, uint8_t dst, uint8_t ext, uint8_t cmd, const Bytes& data)
{
    Bytes f = {src, dst, cmd, 0, 0x80, ext, static_cast<uint8_t>(0x80 | data.size())};
    f.insert(f.end(), data.begin(), data.end());
    f[3] = not_xor(f);
    return f;
}

// Takes the frame by value, so the caller's copy keeps its checksum. Adding 1 modulo 256 is
// certain to change the byte.
Bytes bad_sum(Bytes f)
{
    f[3] = static_cast<uint8_t>(f[3] + 1);
    return f;
}

// MCU events, as the serial thread hands them over.
void mcu_packet(const Bytes& packet) { api_uart_recv_callback(packet.data(), static_cast<int>(packet.size())); }
// The packet type goes in front of the raw bus frame, the form in which the receive callback gets
// it from the MCU.
void bus_in(const Bytes& frame)
{
    Bytes p = {UART_TYPE_BUS_FRAME};
    p.insert(p.end(), frame.begin(), frame.end());
    mcu_packet(p);
}
void send_result(uint8_t code) { mcu_packet({UART_TYPE_BUS_SEND_RESULT, code}); }

// Packet 2 as the unit sends it: {7, mode, frame}.
Bytes to_mcu(uint8_t mode, const Bytes& frame)
{
    // The length byte counts the packet type, the 7, the mode and the frame, hence size + 3; a
    // 4-byte frame gives 7 and 11 bytes on the wire. The sum starts at index 2, leaving out the
    // start byte and the length.
    Bytes f = {0x02, static_cast<uint8_t>(frame.size() + 3), 0x02, 0x07, mode};
    f.insert(f.end(), frame.begin(), frame.end());
    uint8_t sum = 0;
    for (size_t i = 2; i < f.size(); i++) sum = static_cast<uint8_t>(sum + f[i]);
    f.push_back(sum);
    f.push_back(0x03);
    return f;
}

// The root is declared before the pseudo-terminal, which is built from it. Tests that expect bytes
// on the wire call open_line first; the others run with no serial task behind the link.
struct Layer : ::testing::Test {
    ut::Temp_Root root;
    ut::Pty mcu{root, "/dev/ttyS0"};
    Layer()
    {
        hook_set_quiet(true);
        post_trace_set_quiet(true);
        frames.clear();
        ends.clear();
        // Address 0x84 is this unit's own, and the two notifiers are how the tests see results.
        // The records are emptied before this call, so nothing from an earlier test is left in
        // them.
        L2_Initial(0x84, 0, on_frame, on_end);
    }
    // The destructor body runs before the members are destroyed, so the port is closed while the
    // pseudo-terminal and the root still exist.
    ~Layer() override { close_vdp_uart(); }
    void open_line()
    {
        Init_vdp_uart();
        // The port is set up once a frame went out (the set-up flushes input).
        api_uart_send_pack(UART_TYPE_BUS_ACK, nullptr, 0);
        // Reading the marker here also takes it out of the stream, so the next read starts at the
        // test's own first frame. Its length byte is 1 because it carries a type and no payload.
        ASSERT_EQ(mcu.read(5, 10s), (Bytes{0x02, 0x01, 0x0D, 0x0D, 0x03}));
    }
    void expect_sent(uint8_t mode, const Bytes& frame, const char* what)
    {
        // Reads exactly as many bytes as the expected packet has; surplus bytes stay in the stream
        // and upset the next read.
        const Bytes wire = to_mcu(mode, frame);
        EXPECT_EQ(mcu.read(wire.size(), 10s), wire) << what;
    }
    // Nothing else was queued before this point: a marker packet comes next.
    void expect_nothing_more(const char* what)
    {
        // Packets leave in the order they were queued, so a stray frame would be read in place of
        // the marker and show as a mismatch. This proves absence without waiting for a timeout.
        api_uart_send_pack(UART_TYPE_BUS_ACK, nullptr, 0);
        EXPECT_EQ(mcu.read(5, 10s), (Bytes{0x02, 0x01, 0x0D, 0x0D, 0x03})) << what;
    }
};

TEST_F(Layer, FramesAreBuiltWithTheirChecksumsAndTheStoredCopyIsMarkedAsARepeat)
{
    open_line();
    struct Case {
        const char* what;
        Bytes ai;          // Ai_Frame to send
        uint8_t mode;
        Bytes first;       // the frame handed to the MCU
        Bytes repeat;      // the same frame written again
    };
    // On the sending side the fifth byte is the data count for old frames and the control byte for
    // the new formats. Short frames go out with the nibble raised by one and bit 0x20 set on the
    // first copy; the repeat lacks that bit, so its checksum changes too, 0xC0 against 0xE0 in the
    // third case.
    const Case cases[] = {
        {"old, no data: 4 bytes, sum of the head", {0x84, 0x34, 0x00, 0x81, 0}, L2_MODE_OLD,
         {0x84, 0x34, 0x81, 0x39}, {0x84, 0x34, 0x81, 0x39}},
        {"old, 3 data bytes: control 8, sum over control and data", {0x84, 0x34, 0x00, 0x81, 3, 1, 2, 3},
         L2_MODE_OLD, {0x84, 0x34, 0x81, 0x47, 0x08, 1, 2, 3}, {0x84, 0x34, 0x81, 0x47, 0x08, 1, 2, 3}},
        {"short, control 0x43: first copy 0x64, stored 0x44", {0x84, 0x23, 0x01, 0x20, 0x43, 0xAA, 0xBB, 0xCC},
         L2_MODE_NEW, {0x84, 0x23, 0x20, 0xC0, 0x64, 0x01, 0xAA, 0xBB, 0xCC},
         {0x84, 0x23, 0x20, 0xE0, 0x44, 0x01, 0xAA, 0xBB, 0xCC}},
        {"short with ack request, no data", {0x84, 0x34, 0x00, 0xFE, 0x50}, L2_MODE_NEW_ACK,
         short_frame(0x84, 0x34, 0x00, 0xFE, 0x30, {}), short_frame(0x84, 0x34, 0x00, 0xFE, 0x10, {})},
        {"long: count from the length byte", {0x84, 0x90, 0x00, 0x49, 0x80, 0x82, 'h', 'i'}, L2_MODE_NEW,
         long_frame(0x84, 0x90, 0x00, 0x49, {'h', 'i'}), long_frame(0x84, 0x90, 0x00, 0x49, {'h', 'i'})},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(UpdateL2DataWrite(c.ai.data(), static_cast<int>(c.ai.size())), 1) << c.what;
        ASSERT_EQ(L2_DataWrite(0, c.mode), 1) << c.what;
        expect_sent(c.mode, c.first, c.what);
        // The result must come in before the repeat, since a write is refused while the previous
        // one is still pending.
        send_result(0);
        // No new frame is stored in between, so this write sends the copy the layer kept.
        ASSERT_EQ(L2_DataWrite(0, c.mode), 1) << c.what << " (repeat)";
        expect_sent(c.mode, c.repeat, c.what);
        send_result(0);
    }
    EXPECT_EQ(ends, Bytes(2 * std::size(cases), L2_TRS_SENT));
}

TEST_F(Layer, FramesThatBreakTheirFormatAreNotBuilt)
{
    const Bytes cases[] = {
        {0x84, 0x34, 0x00, 0x81, 59},                     // old: control would reach 0x40
        {0x84, 0x34, 0x00, 0x81, 3, 1, 2},                // old: fewer data bytes than counted
        {0x84, 0x34, 0x00, 0x20, 0x4F},                   // short: 15 data bytes do not fit the nibble
        {0x84, 0x34, 0x00, 0x20, 0x42, 1},                // short: one byte missing
        {0x84, 0x34, 0x00, 0x49, 0x80, 0x85, 1, 2, 3},    // long: two bytes missing
        {0x84, 0x34, 0x00, 0x81},                         // no fifth byte
    };
    // A valid frame goes in first, so the refusals below are those of a layer that can store
    // frames and already holds one. The first bad case has 59 data bytes, and 5 + 59 = 64 is 0x40,
    // the bit that marks a short frame.
    const Bytes good = {0x84, 0x34, 0x00, 0x81, 0};
    ASSERT_EQ(UpdateL2DataWrite(good.data(), 5), 1);
    for (const auto& c : cases) EXPECT_EQ(UpdateL2DataWrite(c.data(), static_cast<int>(c.size())), 0) << c.size();
}

TEST_F(Layer, UnicastOutcomesFollowTheMcusResult)
{
    open_line();
    const Bytes ai = {0x84, 0x34, 0x00, 0x81, 0};
    ASSERT_EQ(UpdateL2DataWrite(ai.data(), 5), 1);
    struct Case {
        const char* what;
        Bytes event;
        uint8_t outcome;
    };
    const Case cases[] = {
        {"code 0: sent", {UART_TYPE_BUS_SEND_RESULT, 0}, L2_TRS_SENT},
        {"code 10: confirmed", {UART_TYPE_BUS_SEND_RESULT, 10}, L2_TRS_CONFIRMED},
        {"any other code counts as sent", {UART_TYPE_BUS_SEND_RESULT, 5}, L2_TRS_SENT},
        {"a bus receive error is an MCU event too", {UART_TYPE_BUS_RCV_ERROR}, L2_TRS_SENT},
    };
    for (const auto& c : cases) {
        ends.clear();
        // The frame stored before the loop is sent in each round; an old-format repeat carries no
        // mark, so the expected bytes stay the same.
        ASSERT_EQ(L2_DataWrite(0, L2_MODE_OLD), 1) << c.what;
        expect_sent(L2_MODE_OLD, {0x84, 0x34, 0x81, 0x39}, c.what);
        // A write while the frame is on its way is refused and leaves it be.
        EXPECT_EQ(L2_DataWrite(0, L2_MODE_OLD), 0) << c.what;
        EXPECT_EQ(L2_GetLastError(), L2_ERR_BUSY);
        // A refused write must not call the end notifier, or the caller would take it for the
        // outcome of the frame still under way.
        EXPECT_TRUE(ends.empty());
        mcu_packet(c.event);
        EXPECT_EQ(ends, Bytes{c.outcome}) << c.what;
        EXPECT_EQ(L2_IsBusy(), 0);
    }
    // Also shows that the refused writes queued nothing, since each round read just one frame.
    expect_nothing_more("one copy of each unicast");
}

TEST_F(Layer, BroadcastSendsTheSecondCopyOnlyAfterTheFirstIsReportedSent)
{
    open_line();
    const Bytes ai = {0x84, 0x38, 0x00, 0x51, 1, 0x07};  // routing taken, to every unit
    const Bytes frame = old_frame(0x84, 0x38, 0x51, {0x07});
    ASSERT_EQ(UpdateL2DataWrite(ai.data(), static_cast<int>(ai.size())), 1);
    ASSERT_EQ(L2_BoardcastWrite(), 1);
    expect_sent(L2_MODE_OLD, frame, "first copy");
    expect_nothing_more("the second copy waits for the first one's result");
    // The first copy has left but its result has not been fed in, so the layer must still be in
    // the first of its two broadcast steps.
    EXPECT_EQ(L2_GetTrsState(), L2_TRS_BROADCAST_FIRST);

    send_result(0);
    expect_sent(L2_MODE_OLD, frame, "second copy");
    EXPECT_TRUE(ends.empty()) << "not over before the second copy's result";
    EXPECT_EQ(L2_BoardcastWrite(), 0) << "busy until then";
    send_result(0);
    // Two copies, one end: the caller hears about the broadcast as a whole.
    EXPECT_EQ(ends, Bytes{L2_TRS_SENT});
    EXPECT_EQ(L2_GetSendMode(), L2_MODE_OLD);

    // Code 10 on a broadcast is a failure: no second copy.
    ends.clear();
    ASSERT_EQ(L2_BoardcastWrite(), 1);
    expect_sent(L2_MODE_OLD, frame, "first copy again");
    // The same code that means confirmed for a unicast is an error here.
    send_result(10);
    EXPECT_EQ(ends, Bytes{L2_TRS_FAILED});
    EXPECT_EQ(L2_GetLastError(), L2_ERR_TRS_FAILED);
    expect_nothing_more("no second copy after a failure");
}

TEST_F(Layer, AFrameArrivingDuringAUnicastIsDeliveredAndTheSendFails)
{
    open_line();
    const Bytes ai = {0x84, 0x34, 0x00, 0x81, 0};
    ASSERT_EQ(UpdateL2DataWrite(ai.data(), 5), 1);
    ASSERT_EQ(L2_DataWrite(0, L2_MODE_OLD), 1);
    expect_sent(L2_MODE_OLD, {0x84, 0x34, 0x81, 0x39}, "unicast");

    bus_in(old_frame(0x34, 0x84, 0x70));  // the door station calls meanwhile
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].status, L2_RCV_FRAME);
    // The four wire bytes unpack to five: the checksum is dropped, a zero extension byte goes in
    // before the command, and a zero count is added.
    EXPECT_EQ(frames[0].frame, (Bytes{0x34, 0x84, 0x00, 0x70, 0}));
    EXPECT_EQ(ends, Bytes{L2_TRS_FAILED});
    EXPECT_EQ(L2_GetLastError(), L2_ERR_TRS_FAILED);

    // The late result of the failed frame is stale: nothing more ends.
    send_result(0);
    // Without this a late result could be credited to a frame whose failure has already been
    // reported.
    EXPECT_EQ(ends.size(), 1u);
    EXPECT_EQ(frames.size(), 1u);
}

TEST_F(Layer, AFrameTheMcuLinkCannotTakeIsRefusedNotLeftPending)
{
    // No serial task: the MCU link drops every frame.
    const Bytes ai = {0x84, 0x34, 0x00, 0x81, 0};
    ASSERT_EQ(UpdateL2DataWrite(ai.data(), 5), 1);
    EXPECT_EQ(L2_DataWrite(0, L2_MODE_OLD), 0);
    EXPECT_EQ(L2_BoardcastWrite(), 0);
    EXPECT_EQ(L2_GetLastError(), L2_ERR_TRS_FAILED);
    // No result can come for a frame that never left, so a layer left busy here would refuse all
    // later writes.
    EXPECT_EQ(L2_IsBusy(), 0);
}

struct Rcv_Case {
    const char* what;
    uint8_t my_addr;
    Bytes frame;
    uint8_t status;
    Bytes unpacked;    // the Ai_Frame for status 2
    // Compared just for frames that are not delivered; for L2_RCV_FRAME the result is checked
    // against the unpacked size instead.
    uint8_t error;
};

TEST_F(Layer, ReceivedFramesAreFilteredCheckedAndUnpacked)
{
    const Bytes text20(20, 'x');
    // The length byte 0x94 is 0x80 | 20. Unpacking keeps control and length byte but drops the
    // checksum.
    Bytes long20 = {0x34, 0x84, 0x00, 0x49, 0x80, 0x94};
    long20.insert(long20.end(), text20.begin(), text20.end());
    // Received old frames with data unpack differently from the form used for sending: the fifth
    // byte is n + 1 and the control byte follows it, so 9, 8, 7 gives 4, 8, 9, 8, 7. In short
    // frames the nibble drops by one to count data alone: 0x53 becomes 0x52.
    const Rcv_Case cases[] = {
        // Address filter (this unit 0x84: room 1, sub-unit 0).
        {"another room, command outside the ranges: ignored", 0x84, old_frame(0x34, 0x90, 112), L2_RCV_NONE, {}, 0},
        {"another room, bad checksum: bad", 0x84, bad_sum(old_frame(0x34, 0x90, 112)), L2_RCV_BAD, {}, 2},
        {"to this unit, bad checksum: bad", 0x84, bad_sum(old_frame(0x34, 0x84, 112)), L2_RCV_BAD, {}, 2},
        {"to 0x38: every unit", 0x84, old_frame(0x34, 0x38, 112), L2_RCV_FRAME, {0x34, 0x38, 0, 112, 0}, 0},
        {"to 0x38 at another address", 0xC2, old_frame(0x34, 0x38, 112), L2_RCV_FRAME, {0x34, 0x38, 0, 112, 0}, 0},
        {"another sub-unit of this room", 0x84, old_frame(0x34, 0x86, 112), L2_RCV_FRAME, {0x34, 0x86, 0, 112, 0}, 0},
        {"sent by a unit of this room", 0x84, old_frame(0x87, 0x90, 150), L2_RCV_FRAME, {0x87, 0x90, 0, 150, 0}, 0},
        {"command 64..111 to anyone", 0x84, old_frame(0x34, 0x90, 80), L2_RCV_FRAME, {0x34, 0x90, 0, 80, 0}, 0},
        {"command 123..126, same bit 6", 0x84, old_frame(0x34, 0x90, 124), L2_RCV_FRAME, {0x34, 0x90, 0, 124, 0}, 0},
        {"command 123..126, other bit 6", 0x84, old_frame(0x34, 0xD0, 124), L2_RCV_NONE, {}, 0},
        {"new-format group address", 0x84, short_frame(0x23, 0x45, 0x01, 32, 0x80, {1}), L2_RCV_FRAME,
         {0x23, 0x45, 0x01, 32, 0xC1, 1}, 0},
        {"long frames are always taken", 0x84, long_frame(0x34, 0x90, 0x00, 73, {'a'}), L2_RCV_FRAME,
         {0x34, 0x90, 0x00, 73, 0x80, 0x81, 'a'}, 0},
        {"from 0x27: taken off the link", 0x84, old_frame(0x27, 0x84, 112), L2_RCV_FROM_27, {}, 0},
        // Unpacking of each format.
        {"old with data: L = n + 1 and the control", 0x84, old_frame(0x34, 0x84, 112, {9, 8, 7}), L2_RCV_FRAME,
         {0x34, 0x84, 0, 112, 4, 8, 9, 8, 7}, 0},
        {"short: control low nibble = n", 0x84, short_frame(0x34, 0x84, 0x20, 65, 0x10, {5, 6}), L2_RCV_FRAME,
         {0x34, 0x84, 0x20, 65, 0x52, 5, 6}, 0},
        {"long: 20 text bytes from the length byte", 0x84, long_frame(0x34, 0x84, 0x00, 73, text20), L2_RCV_FRAME,
         long20, 0},
        {"old, trailing bytes beyond the count", 0x84, [] { Bytes f = old_frame(0x34, 0x84, 112, {1}); f.push_back(0xEE); return f; }(),
         L2_RCV_FRAME, {0x34, 0x84, 0, 112, 2, 6, 1}, 0},
        // Counts that do not fit the bytes that came.
        {"three bytes", 0x84, {0x34, 0x84, 112}, L2_RCV_BAD, {}, 7},
        {"old control 3 would count -2", 0x84, {0x34, 0x84, 112, 0xA7, 3}, L2_RCV_BAD, {}, 7},
        {"old control 1", 0x84, {0x34, 0x84, 112, 0xA5, 1, 0, 0, 0}, L2_RCV_BAD, {}, 7},
        {"old control counts more than came", 0x84, {0x34, 0x84, 112, 0, 9, 1, 2}, L2_RCV_BAD, {}, 7},
        {"old control with bit 7 counts past the buffer", 0x84, {0x34, 0x84, 112, 0, 0x85, 1, 2, 3}, L2_RCV_BAD, {}, 7},
        {"short count 0", 0x84, {0x34, 0x84, 65, 0, 0x40, 0}, L2_RCV_BAD, {}, 7},
        {"short counts more than came", 0x84, {0x34, 0x84, 65, 0, 0x45, 0, 1}, L2_RCV_BAD, {}, 7},
        {"long without its length byte", 0x84, {0x34, 0x84, 73, 0, 0x80, 0}, L2_RCV_BAD, {}, 7},
        {"long counts more than came", 0x84, {0x34, 0x84, 73, 0, 0x80, 0, 0xD4, 1, 2}, L2_RCV_BAD, {}, 7},
    };
    for (const auto& c : cases) {
        frames.clear();
        // Set directly, as the layer is not initialised again between cases. The cases share one
        // layer, so an expected error of 0 also shows that the code of an earlier bad frame does
        // not linger.
        myAddr = c.my_addr;
        bus_in(c.frame);
        // Even an ignored frame calls the notifier once; it is the status from L2_DataRead that
        // tells it apart.
        ASSERT_EQ(frames.size(), 1u) << c.what;
        EXPECT_EQ(frames[0].status, c.status) << c.what;
        EXPECT_EQ(frames[0].frame, c.unpacked) << c.what;
        if (c.status == L2_RCV_FRAME) {
            EXPECT_EQ(frames[0].result, static_cast<int>(c.unpacked.size())) << c.what;
        } else {
            // A frame from 0x27 returns 1 although no bytes are unpacked, so a positive result
            // alone does not mean there is a frame to use.
            EXPECT_EQ(frames[0].result, c.status == L2_RCV_FROM_27 ? 1 : 0) << c.what;
            EXPECT_EQ(L2_GetLastError(), c.error) << c.what;
        }
    }
    // A receive error reaches no one.
    frames.clear();
    // No transmission is running here, unlike in the unicast test, where the same event ends the
    // pending send.
    mcu_packet({UART_TYPE_BUS_RCV_ERROR});
    EXPECT_TRUE(frames.empty());
}

}  // namespace
