// The framed UDP command stack: slots, the transmit API and ageing driven
// directly; then instances on a real wlan0 (a veth in a namespace of this
// test) with a plain socket in a second namespace playing the other unit.
#include "net/udp/udp_stack.h"

#include "base/util/util_wait.h"
#include "net_test_util.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <set>

using namespace std::chrono_literals;
using nt::Bytes;

namespace {

// Room for exactly three frames of the largest size, small enough that a test can fill the ring
// with three maximum items or a short flood.
constexpr uint32_t kRing = 3 * UDP_RING_LARGEST_FRAME;

// One instance shared by all the tests here. Whoever sets it up must also pass it to
// deinit_one_udp_comm_rt: Loopback_Target does so in its destructor and UdpInstance in TearDown,
// so that the next test does not start on old sockets, rings or slots.
Udp_Comm_Instance ins;

// What the process thread handed to the callback; a closed gate holds it.
struct Recorder {
    // Guards items and gate_open, which the process thread and the test thread both touch.
    std::mutex lock;
    std::condition_variable cond;
    std::vector<Bytes> items;
    bool gate_open = true;
} rec;

// Runs as the instance's callback. While the gate is closed it blocks here, which stalls whoever
// called it and lets the ring behind fill up. The wait gives up the lock, so item_count and item
// still work meanwhile. The bytes are copied, so a test can compare them after the callback has
// returned.
void record(uint8_t* item, int length)
{
    std::unique_lock<std::mutex> g(rec.lock);
    rec.cond.wait(g, [] { return rec.gate_open; });
    rec.items.emplace_back(item, item + length);
}

size_t item_count()
{
    std::lock_guard<std::mutex> g(rec.lock);
    return rec.items.size();
}

// Returns a copy, or an empty Bytes when there is no such item. An index that wrapped round, such
// as item_count() - 1 with nothing recorded, therefore gives an empty result and not an access out
// of range.
Bytes item(size_t i)
{
    std::lock_guard<std::mutex> g(rec.lock);
    return i < rec.items.size() ? rec.items[i] : Bytes{};
}

void set_gate(bool open)
{
    std::lock_guard<std::mutex> g(rec.lock);
    rec.gate_open = open;
    rec.cond.notify_all();
}

// Takes the post it finds, so a second call is true only if the semaphore was posted again. The
// tests rely on this to show that a later step posted nothing.
bool sem_posted(sem_t* s) { return sem_trywait(s) == 0; }

// A socket on 127.0.0.1 and an instance that sends to it, without threads:
// for the transmit API and the ageing, driven step by step.
struct Loopback_Target {
    int fd = -1;
    Loopback_Target()
    {
        fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in sin{};
        sin.sin_family = AF_INET;
        sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The port in sin is still 0, so the system picks a free one. getsockname reads it back,
        // and it becomes the instance's remote_port below; no fixed port can clash with another
        // process.
        bind(fd, reinterpret_cast<sockaddr*>(&sin), sizeof sin);
        socklen_t len = sizeof sin;
        getsockname(fd, reinterpret_cast<sockaddr*>(&sin), &len);
        ins.name = "loop";
        ins.raw = false;
        ins.send_socket = socket(AF_INET, SOCK_DGRAM, 0);
        // No receive socket: nothing comes in through the instance, and the tests call the ageing
        // themselves.
        ins.rcv_socket = -1;
        ins.remote_port = ntohs(sin.sin_port);
    }
    ~Loopback_Target()
    {
        close(fd);
        deinit_one_udp_comm_rt(&ins);
    }
    // A frame that arrived, or empty.
    Bytes take(int ms = 0)
    {
        // With the default of 0 ms this only looks at what has already arrived, which suits the
        // checks that nothing was sent. To wait for an expected frame, pass a time.
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, ms) <= 0) return {};
        // Larger than the largest frame of 1513 bytes, so a frame is never cut by this buffer.
        Bytes b(2048);
        ssize_t n = recv(fd, b.data(), b.size(), 0);
        b.resize(n > 0 ? static_cast<size_t>(n) : 0);
        return b;
    }
};

TEST(UdpSlots, SixExchangesPerArrayAndOneKeyAtATime)
{
    Udp_Slot_Array slots;
    sem_t done[UDP_SLOT_COUNT];
    const uint8_t item[] = {1, 2, 3};
    for (int i = 0; i < UDP_SLOT_COUNT; i++) {
        sem_init(&done[i], 0, 0);
        // The return value is the index of the slot taken: ids 100 to 105 get slots 0 to 5.
        EXPECT_EQ(join_one_send_array(&slots, static_cast<uint16_t>(100 + i), UDP_CMD_ACK, 2000, 1, item, 3, &done[i]),
                  i);
    }
    EXPECT_EQ(join_one_send_array(&slots, 200, UDP_CMD_ACK, 2000, 1, item, 3, nullptr), -1) << "a seventh";
    EXPECT_EQ(trig_one_send_array(&slots, 102, UDP_CMD_ACK), 2);
    EXPECT_TRUE(sem_posted(&done[2]));
    // The first trigger freed the slot, so a duplicate acknowledge finds nothing to end.
    EXPECT_EQ(trig_one_send_array(&slots, 102, UDP_CMD_ACK), -1) << "already ended";
    EXPECT_EQ(trig_one_send_array(&slots, 103, 0x1003), -1) << "the command is part of the key";
    // Slot 2 is free at this point, so the refusal comes from the key 101 being in use and not
    // from a full array.
    EXPECT_EQ(join_one_send_array(&slots, 101, UDP_CMD_ACK, 2000, 1, item, 3, nullptr), -1) << "busy key";
    EXPECT_EQ(join_one_send_array(&slots, 200, UDP_CMD_ACK, 2000, 1, item, 3, nullptr), 2) << "first free slot";

    // A waiter that gave up is never posted.
    EXPECT_EQ(release_one_array_waiter(&slots, &done[4]), 1);
    // The exchange outlives its waiter: slot 4 stays busy after the release and still ends on its
    // acknowledge, just without a post.
    EXPECT_EQ(trig_one_send_array(&slots, 104, UDP_CMD_ACK), 4);
    EXPECT_FALSE(sem_posted(&done[4]));
    // Left are 100, 101, 103 and 105 in their first slots and 200 in slot 2; 104 has ended.
    EXPECT_EQ(count_busy_array(&slots), 5);
    // Id 200 was joined with a null semaphore, so this also ends an exchange that nobody waits
    // for.
    for (uint16_t id : {100, 101, 103, 105, 200}) trig_one_send_array(&slots, id, UDP_CMD_ACK);
    EXPECT_EQ(count_busy_array(&slots), 0);
    for (auto& s : done) sem_destroy(&s);
}

TEST(UdpSlots, ResponseIsCopiedClippedToTheCallersBuffer)
{
    Udp_Slot_Array slots;
    sem_t done;
    sem_init(&done, 0, 0);
    const uint8_t answer[] = {9, 8, 7, 6, 5, 4};
    // room is the caller's buffer size, sent the length of the answer, copied the smaller of the
    // two: 6 bytes into room for 4 give 4, 6 into 16 give 6, and an empty answer gives 0 but still
    // ends the wait.
    const struct {
        uint32_t room;
        int sent;
        uint32_t copied;
    } cases[] = {{4, 6, 4}, {16, 6, 6}, {16, 0, 0}};
    for (const auto& c : cases) {
        uint8_t buffer[16];
        // The fill value does not occur in answer, so a byte written past the copy shows up. The
        // largest copy is 6, so buffer[c.copied] stays inside the 16 bytes.
        memset(buffer, 0xEE, sizeof buffer);
        // Goes in as the room in the buffer and comes back as the number of bytes copied. It must
        // be set again for each case, because the trigger overwrites it.
        uint32_t length = c.room;
        ASSERT_EQ(join_one_business_recv_array(&slots, 7, 0x1081, 5000, buffer, &length, &done), 0);
        // The slot waits for the response command 0x1081. A frame with the same id but the request
        // command 0x1001 must leave it pending, or the trigger on the next line would fail.
        EXPECT_EQ(trig_one_business_recv_array(&slots, 7, 0x1001, answer, c.sent), -1) << "request command";
        EXPECT_EQ(trig_one_business_recv_array(&slots, 7, 0x1081, answer, c.sent), 0);
        EXPECT_TRUE(sem_posted(&done));
        EXPECT_EQ(length, c.copied);
        EXPECT_EQ(memcmp(buffer, answer, c.copied), 0);
        EXPECT_EQ(buffer[c.copied], 0xEE) << "nothing written past the copy";
    }
    // Deleted or aged out: freed, never posted.
    uint32_t length = 4;
    uint8_t buffer[4];
    join_one_business_recv_array(&slots, 8, 0x1081, 5000, buffer, &length, &done);
    EXPECT_EQ(dele_one_business_recv_array(&slots, 8, 0x1081), 0);
    join_one_business_recv_array(&slots, 9, 0x1081, 5000, buffer, &length, &done);
    // The life is 5000 ms: after 4900 the slot is still busy, and the further 100 reach the limit
    // and free it. The count of 1 in between also shows that deleting id 8 freed its slot.
    poll_all_business_recv_array(&slots, 4900);
    EXPECT_EQ(count_busy_array(&slots), 1);
    poll_all_business_recv_array(&slots, 100);
    EXPECT_EQ(count_busy_array(&slots), 0);
    EXPECT_EQ(trig_one_business_recv_array(&slots, 9, 0x1081, answer, 6), -1);
    EXPECT_FALSE(sem_posted(&done));
    sem_destroy(&done);
}

// Drives the ageing by hand with one retry allowed. No thread empties the ring, so the first copy
// stays queued there, and whatever reaches the target socket was sent by poll_all_send_array
// itself.
TEST(UdpSendSlots, ResendOnceAtTheLifeThenEndWithoutPosting)
{
    Loopback_Target target;
    ASSERT_EQ(init_udp_common_queue(&ins.trs_queue, kRing, nullptr), 0);
    sem_t done;
    sem_init(&done, 0, 0);
    const uint8_t data[] = {0x11, 0x22};
    ASSERT_EQ(one_udp_comm_trs_api(&ins, htonl(INADDR_LOOPBACK), 0x1003, 41, 1, data, 2, &done), 0);

    // One millisecond short of the slot's 2000 ms life, so nothing may go out yet; the next call
    // adds the missing one.
    poll_all_send_array(&ins, 1999);
    EXPECT_TRUE(target.take().empty());
    poll_all_send_array(&ins, 1);
    Bytes resent = target.take(1000);
    EXPECT_EQ(resent, nt::frame(0x1003, 41, {0x11, 0x22}, UDP_TYPE_DATA, htonl(INADDR_LOOPBACK)));
    EXPECT_EQ(count_busy_array(&ins.send_slots), 1);

    // The resend started a second life of 2000 ms. When that ends too, the one retry is used up
    // and the slot is freed without another frame.
    poll_all_send_array(&ins, 2000);
    EXPECT_EQ(count_busy_array(&ins.send_slots), 0);
    EXPECT_TRUE(target.take().empty()) << "sent at most twice";
    // Giving up is not signalled, so a waiter needs a timeout of its own.
    EXPECT_FALSE(sem_posted(&done));
    sem_destroy(&done);
}

TEST(UdpSendSlots, TransmitApiReportsWhatItQueued)
{
    Loopback_Target target;
    const uint8_t data[4] = {};
    uint32_t to = htonl(INADDR_LOOPBACK);
    // The ring has not been set up yet. The frame is refused, and the count below shows that no
    // slot stays taken for a frame that will never be sent.
    EXPECT_EQ(one_udp_comm_trs_api(&ins, to, 0x1003, 1, 1, data, 4, nullptr), UDP_TRS_REFUSED) << "no ring";
    EXPECT_EQ(count_busy_array(&ins.send_slots), 0);

    // 3 items of 1516 ring bytes fill the ring; a refused item keeps no slot.
    ASSERT_EQ(init_udp_common_queue(&ins.trs_queue, kRing, nullptr), 0);
    // 1500 data bytes with 12 of header and 1 of checksum make a frame of 1513, the largest there
    // is.
    Bytes big(1500, 0x33);
    for (uint16_t id = 1; id <= 3; id++)
        EXPECT_EQ(one_udp_comm_trs_api(&ins, to, 0x3002, id, 1, big.data(), 1500, nullptr), id - 1);
    EXPECT_EQ(one_udp_comm_trs_api(&ins, to, 0x3002, 4, 1, big.data(), 1500, nullptr), UDP_TRS_REFUSED);
    EXPECT_EQ(count_busy_array(&ins.send_slots), 3);
    // Each slot has one retry, so the first pass uses it and the second frees the slot. Otherwise
    // id 10 below could not get slot 0.
    poll_all_send_array(&ins, 4000);
    poll_all_send_array(&ins, 4000);

    // Without retries, and with a busy key, the frame is queued without a slot.
    uint8_t* p = nullptr;
    while (pop_udp_common_queue(&ins.trs_queue, &p, 1) > 0) purge_udp_common_queue(&ins.trs_queue);
    // UDP_TRS_NO_SLOT is not a failure: the frame is in the ring, but nothing will resend it or
    // report its acknowledge. Only UDP_TRS_REFUSED means it was not queued.
    EXPECT_EQ(one_udp_comm_trs_api(&ins, to, 0x1003, 9, 0, data, 4, nullptr), UDP_TRS_NO_SLOT);
    EXPECT_EQ(one_udp_comm_trs_api(&ins, to, 0x1003, 10, 1, data, 4, nullptr), 0);
    EXPECT_EQ(one_udp_comm_trs_api(&ins, to, 0x1003, 10, 1, data, 4, nullptr), UDP_TRS_NO_SLOT);
    int queued = 0;
    while (pop_udp_common_queue(&ins.trs_queue, &p, 1) > 0) {
        queued++;
        purge_udp_common_queue(&ins.trs_queue);
    }
    // Id 9 once and id 10 twice: all three were queued although only one of them holds a slot.
    EXPECT_EQ(queued, 3);
}

// Instances on wlan0 ---------------------------------------------------------------

class UdpInstance : public ::testing::Test {
protected:
    void SetUp() override
    {
        UT_REQUIRE_NETNS();
        net_ = std::make_unique<ut::Netns_Group>(2);
        ASSERT_TRUE(net_->ok()) << net_->error();
        // Must come before start(), so that the instance's sockets are opened where the test's
        // wlan0 is. The peer sockets name namespace 2 themselves.
        ASSERT_TRUE(net_->enter(1));
        unit_ = net_->address(1);
        other_ = net_->address(2);
    }
    // The gate is opened first, because a process thread held in record could not finish while the
    // instance is taken down. GoogleTest also calls this when SetUp failed or skipped, so the
    // deinit has to cope with an instance that was never started.
    void TearDown() override
    {
        set_gate(true);
        deinit_one_udp_comm_rt(&ins);
    }
    void start(bool raw = false, int kind = UDP_KIND_UNICAST, uint16_t port = 25000, const char* group = nullptr)
    {
        // The rings and the callback are set before the instance is started on its port, so a
        // datagram that arrives at once already has somewhere to go.
        ASSERT_EQ(init_one_udp_comm_rt_buff(&ins, kRing, record, kRing, nullptr), 0);
        int r = raw ? init_one_udp_comm_rt_type_ext(&ins, "test_raw", kind, port, port, group)
                    : init_one_udp_comm_rt_type(&ins, "test", kind, port, port, group);
        ASSERT_EQ(r, 0);
    }
    // Waits for at least n items, so a test that must rule out extra ones also checks item_count()
    // itself.
    bool wait_items(size_t n) { return ut::wait_until([&] { return item_count() >= n; }, 10s); }

    std::unique_ptr<ut::Netns_Group> net_;
    uint32_t unit_ = 0, other_ = 0;
};

TEST_F(UdpInstance, ReliableFrameIsAcknowledgedPerReceptionAndPassedUpOnce)
{
    start();
    nt::Ns_Socket peer(*net_, 2, 25000);
    ASSERT_TRUE(peer.ok());
    // The address inside the frame is deliberately not the peer's: the expectations below show
    // that the receiver replaces it with the address the datagram came from.
    const Bytes sent = nt::frame(0x1003, 0x0102, {1, 2, 3}, UDP_TYPE_DATA, nt::ip("9.9.9.9"));
    const Bytes again = nt::frame(0x1003, 0x0103, {1, 2, 3}, UDP_TYPE_DATA, nt::ip("9.9.9.9"));
    const Bytes empty = nt::frame(0x2001, 5, {});
    // A copy within the resend window (its acknowledge lost, or replayed) is
    // acknowledged again but passed up once; a new packet id is a new frame.
    for (const Bytes* f : {&sent, &sent, &again, &empty}) {
        peer.send_to(unit_, 25000, *f);
        // Waiting for the acknowledge before the next send ties each acknowledge to its own frame,
        // so the repeated frame has to produce a second one.
        Bytes ack = peer.recv(5000);
        Udp_Stack_Frame a;
        ASSERT_EQ(udp_frame_parse(ack.data(), static_cast<int>(ack.size()), &a), UDP_FRAME_OK);
        EXPECT_EQ(a.command, UDP_CMD_ACK);
        EXPECT_EQ(a.packet_id, udp_get_le16(f->data() + 10));
        EXPECT_EQ(a.data_length, 0);
        EXPECT_EQ(a.address, other_) << "the acknowledge names its destination";
    }
    ASSERT_TRUE(wait_items(3));
    for (size_t i : {0u, 1u}) {
        // Builds the item from the frame as sent. Bytes 4 to 7 become the sender's address, and
        // the command 0x1003, 10 03 on the wire, becomes 03 10. The rest, including the checksum
        // byte, is passed up as received.
        Bytes expect = i == 0 ? sent : again;
        udp_put_ip(expect.data() + 4, other_);  // the sender's address
        expect[8] = 0x03;                        // command in host order
        expect[9] = 0x10;
        EXPECT_EQ(item(i), expect);
    }
    EXPECT_EQ(item(2).size(), 13u);
    EXPECT_EQ(item_count(), 3u);
}

TEST_F(UdpInstance, MalformedDatagramsAreDroppedWithADiagnosticAndNoAcknowledge)
{
    nt::Stdout_Capture out;
    start();
    nt::Ns_Socket peer(*net_, 2, 25000);
    ASSERT_TRUE(peer.ok());
    const Bytes good = nt::frame(0x1003, 7, {1, 2, 3});
    // Copies the good frame with one byte changed. That frame has 16 bytes, 12 of header, 3 of
    // data and the checksum at 15, so index 15 spoils the sum and 0x11 at index 2 claims 17 bytes
    // instead of 16.
    auto with = [&](size_t at, uint8_t v) {
        Bytes b = good;
        b[at] = v;
        return b;
    };
    Bytes cut = good;
    cut.resize(10);
    // Starts as a valid frame of the largest size and is padded to 1600 bytes, so it is the size
    // that gets it refused.
    Bytes huge = nt::frame(0x3002, 8, Bytes(1500, 1));
    huge.resize(1600, 0);
    const struct {
        Bytes bytes;
        const char* reason;
    } cases[] = {
        {with(15, static_cast<uint8_t>(good[15] + 1)), "wrong sum"},
        {with(2, 0x11), "wrong length"},
        {cut, "truncated"},
        {{0xA1, 0x22, 0x05}, "truncated"},
        {{'S', 'W', 'I', 'T', 'C', 'H', 0x9A, 0x01}, "no 0xA1 mark"},
        {huge, "too long"},
    };
    // A valid frame with a new id follows each malformed one. Once that marker has been passed up,
    // the datagram before it has been dealt with, so the test needs no fixed delay to show that it
    // was dropped. The first marker is 101, hence marker - 100 items.
    uint16_t marker = 100;
    for (const auto& c : cases) {
        peer.send_to(unit_, 25000, c.bytes);
        peer.send_to(unit_, 25000, nt::frame(0x2001, ++marker, {}));
        ASSERT_TRUE(wait_items(marker - 100u)) << c.reason;
        std::string line = "test: dropped " + std::to_string(c.bytes.size()) + " bytes from 198.18.0.2: " + c.reason;
        EXPECT_TRUE(ut::wait_until([&] { return out.text().find(line) != std::string::npos; }, 5s)) << line;
    }
    for (size_t i = 0; i < item_count(); i++) EXPECT_EQ(udp_get_le16(item(i).data() + 10), 101 + i);
    // Only the markers were acknowledged.
    for (uint16_t id = 101; id <= marker; id++) {
        Bytes ack = peer.recv(5000);
        ASSERT_EQ(ack.size(), 13u);
        EXPECT_EQ(udp_get_le16(ack.data() + 10), id);
    }
    // Starts as true so that the check proves recv cleared it, meaning that no further datagram
    // was waiting.
    bool got = true;
    peer.recv(0, &got);
    EXPECT_FALSE(got);
}

TEST_F(UdpInstance, AcknowledgeEndsItsSendSlotOnly)
{
    start();
    nt::Ns_Socket peer(*net_, 2, 25000);
    ASSERT_TRUE(peer.ok());
    sem_t done;
    sem_init(&done, 0, 0);
    const uint8_t data[] = {0xAB};
    ASSERT_GE(one_udp_comm_trs_api(&ins, other_, 0x1005, 77, 1, data, 1, &done), 0);
    EXPECT_EQ(peer.recv(5000), nt::frame(0x1005, 77, {0xAB}, UDP_TYPE_DATA, other_));

    // No exchange has id 78, so this acknowledge must neither free the slot of 77 nor wake its
    // waiter.
    peer.send_to(unit_, 25000, nt::frame(UDP_CMD_ACK, 78, {}));
    peer.send_to(unit_, 25000, nt::frame(0x2001, 1, {}));  // handled after the stray acknowledge
    ASSERT_TRUE(wait_items(1));
    EXPECT_EQ(count_busy_array(&ins.send_slots), 1);
    EXPECT_FALSE(sem_posted(&done));

    peer.send_to(unit_, 25000, nt::frame(UDP_CMD_ACK, 77, {}));
    EXPECT_EQ(sem_wait_ex2(&done, 5000), 0);
    // Checked right after the wait returns, so the slot has to be free by the time the waiter is
    // woken.
    EXPECT_EQ(count_busy_array(&ins.send_slots), 0);
    EXPECT_EQ(item_count(), 1u) << "acknowledges are not passed up";
    sem_destroy(&done);
}

TEST_F(UdpInstance, LargestFramePassesBothWays)
{
    start();
    nt::Ns_Socket peer(*net_, 2, 25000);
    ASSERT_TRUE(peer.ok());
    // 100 bytes more than a frame can carry: the transmit API clips the data to 1500. The counting
    // pattern makes a shifted or wrongly cut copy visible.
    Bytes big(1600);
    for (size_t i = 0; i < big.size(); i++) big[i] = static_cast<uint8_t>(i);
    ASSERT_EQ(one_udp_comm_trs_api(&ins, other_, 0x3002, 3, 0, big.data(), 1600, nullptr), UDP_TRS_NO_SLOT);
    Bytes out = peer.recv(5000);
    ASSERT_EQ(out.size(), 1513u);
    // The length 1513 is 0x5E9: the low byte 0xE9 is in byte 2 and the 5 in the upper half of byte
    // 3.
    EXPECT_EQ(out[2], 0xE9);
    EXPECT_EQ(out[3], 0x5F);
    EXPECT_TRUE(std::equal(big.begin(), big.begin() + 1500, out.begin() + 12));

    peer.send_to(unit_, 25000, nt::frame(0x3002, 4, Bytes(big.begin(), big.begin() + 1500)));
    ASSERT_TRUE(wait_items(1));
    EXPECT_EQ(item(0).size(), 1513u);
    EXPECT_EQ(peer.recv(5000).size(), 13u) << "acknowledged";
}

TEST_F(UdpInstance, FloodFillsTheRingAndIsRefusedWithoutLossOfWhatWasAcknowledged)
{
    nt::Stdout_Capture out;
    start();
    nt::Ns_Socket peer(*net_, 2, 25000);
    ASSERT_TRUE(peer.ok());
    set_gate(false);  // the process thread holds its first item
    constexpr int kFrames = 90;  // some 76 fit the ring
    for (uint16_t id = 1; id <= kFrames; id++) peer.send_to(unit_, 25000, nt::frame(0x2001, id, Bytes(40, 0x5A)));

    // Every frame is either acknowledged or refused with a diagnostic (ten
    // lines a second, the rest counted in a line of their own).
    std::set<uint16_t> acked;
    // Adds the refusals printed one by one to those summed up in the tail lines. For "14 more like
    // it not shown", at is the space after the number and start the one before it, so the text
    // between them is "14".
    auto refused = [&] {
        size_t n = out.count("not acknowledged");
        const std::string text = out.text(), tail = " more like it not shown";
        for (size_t at = text.find(tail); at != std::string::npos; at = text.find(tail, at + 1)) {
            size_t start = text.rfind(' ', at - 1);
            n += std::stoul(text.substr(start + 1, at - start - 1));
        }
        return n;
    };
    ASSERT_TRUE(ut::wait_until(
        [&] {
            // Empties the peer's socket on each pass. The set drops duplicates and sorts by id,
            // which is also the order of sending.
            for (bool got = true; got;) {
                Bytes a = peer.recv(0, &got);
                if (got && a.size() == 13) acked.insert(udp_get_le16(a.data() + 10));
            }
            return acked.size() + refused() >= kFrames;
        },
        20s))
        << acked.size() << " acknowledged, " << refused() << " refused";
    // Both outcomes have to occur; a flood that was wholly accepted or wholly refused would prove
    // nothing about the full ring.
    EXPECT_GT(refused(), 0u);
    EXPECT_GT(acked.size(), 10u);

    set_gate(true);
    ASSERT_TRUE(wait_items(acked.size()));
    std::vector<uint16_t> ids;
    for (size_t i = 0; i < item_count(); i++) ids.push_back(udp_get_le16(item(i).data() + 10));
    // An acknowledge is a promise of delivery: the items passed up must be exactly the
    // acknowledged ids, so a frame is acknowledged only if it got into the ring.
    EXPECT_EQ(ids, std::vector<uint16_t>(acked.begin(), acked.end())) << "in order, none lost, none unacknowledged";

    // The instance goes on.
    peer.send_to(unit_, 25000, nt::frame(0x2001, 999, {}));
    ASSERT_TRUE(wait_items(acked.size() + 1));
    EXPECT_EQ(udp_get_le16(item(acked.size()).data() + 10), 999);
}

TEST_F(UdpInstance, BusyInstanceAgesItsSlotsByTheClock)
{
    start();
    nt::Ns_Socket peer(*net_, 2, 25000);
    ASSERT_TRUE(peer.ok());
    ASSERT_EQ(one_udp_comm_trs_api(&ins, other_, 0x1003, 500, 1, nullptr, 0, nullptr), 0);
    EXPECT_EQ(peer.recv(5000).size(), 13u);
    // Many datagrams in a short time: each wakes the receive thread.
    for (int i = 0; i < 100; i++) peer.send_to(unit_, 25000, nt::frame(0x97, 1, {}, UDP_TYPE_ECHO_RSP));
    peer.send_to(unit_, 25000, nt::frame(0x2001, 1, {}));
    ASSERT_TRUE(ut::wait_until(
        [&] {
            // With nothing recorded yet the index wraps and item returns an empty Bytes; the
            // conditions on the next line then keep the wait going.
            Bytes last = item(item_count() - 1);
            return item_count() > 0 && last.size() == 13 && last[1] == UDP_TYPE_DATA;
        },
        10s));
    // Whatever the unit sent before the marker's acknowledge came first.
    Bytes next = peer.recv(5000);
    ASSERT_EQ(next.size(), 13u);
    // On the wire the command is big-endian. A resend of 500 would have been sent before the
    // marker's acknowledge and would show 0x1003 here.
    EXPECT_EQ(udp_get_be16(next.data() + 8), UDP_CMD_ACK) << "no early resend";
    EXPECT_EQ(count_busy_array(&ins.send_slots), 1);
}

TEST_F(UdpInstance, RawInstancePassesEverythingAndNeverAcknowledges)
{
    nt::Stdout_Capture out;
    start(true, UDP_KIND_MULTICAST, 25007, "236.6.6.1");
    nt::Ns_Socket peer(*net_, 2, 25007, "236.6.6.1");
    ASSERT_TRUE(peer.ok());
    const Bytes framed = nt::frame(0x1003, 3, {1, 2});
    const Bytes search = {'S', 'W', 'I', 'T', 'C', 'H', 0x9A, 0x01, 0, 0};
    const Bytes big(1001, 0x42);
    // The framed datagram would be acknowledged by a framed instance; here it must come up
    // unchanged. The one of 1001 bytes is over the raw limit and is dropped.
    for (const Bytes* b : {&framed, &search, &big}) peer.send_to(unit_, 25007, *b);
    // Sent to the group: the peer gets it, the unit's own copy is dropped.
    const Bytes announce = {'S', 'W', 'I', 'T', 'C', 'H', 0x9F, 0x01, 7, 7};
    ASSERT_EQ(one_udp_comm_trs_api_ext(&ins, nt::ip("236.6.6.1"), announce.data(), 10), 0);
    EXPECT_EQ(peer.recv(5000), announce);
    const Bytes last = {'e', 'n', 'd'};
    // Sent after the announcement as an end mark: had the unit's own multicast copy been passed
    // up, it would add to the three items expected below.
    peer.send_to(unit_, 25007, last);

    ASSERT_TRUE(wait_items(3));
    std::vector<Bytes> expect;
    for (const Bytes* b : {&framed, &search, &last}) {
        // A raw item has 8 bytes in front of the datagram: the sender's address in 4 and the
        // datagram's length in 4, little-endian.
        Bytes e(8 + b->size());
        udp_put_ip(e.data(), other_);
        udp_put_le32(e.data() + 4, static_cast<uint32_t>(b->size()));
        std::copy(b->begin(), b->end(), e.begin() + 8);
        expect.push_back(e);
    }
    for (size_t i = 0; i < 3; i++) EXPECT_EQ(item(i), expect[i]) << i;
    EXPECT_EQ(item_count(), 3u);
    EXPECT_NE(out.text().find("test_raw: dropped 1001 bytes from 198.18.0.2: too long"), std::string::npos);
    bool got = true;
    peer.recv(200, &got);
    EXPECT_FALSE(got) << "nothing answered";
}

}  // namespace
