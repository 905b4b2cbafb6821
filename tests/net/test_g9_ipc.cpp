// The G9 command channel across two units: this test is unit 1 (the channel
// on its wlan0, the control task's queue read by the test), the test peer
// tools/udp_peer is unit 2.
#include "net/udp/g9_ipc.h"

#include "base/runtime/task_control.h"
#include "base/util/util_wait.h"
#include "net/udp/udp_cmd_msg.h"
#include "net_test_util.h"
#include "platform/plat_time.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

using namespace std::chrono_literals;
using nt::Bytes;

namespace {

// A posted control message, copied out of the ring.
struct Posted {
    Bytes bytes;
    Udp_Cmd_Msg msg;
    Bytes data() const { return Bytes(msg.data, msg.data + msg.length); }
};

std::string hex(const Bytes& b)
{
    static const char d[] = "0123456789abcdef";
    std::string s;
    for (uint8_t c : b) {
        s += d[c >> 4];
        s += d[c & 15];
    }
    return s.empty() ? "-" : s;
}

uint8_t frame_sum(uint16_t command, uint16_t id, const Bytes& data)
{
    uint8_t s = static_cast<uint8_t>((command >> 8) + command + id + (id >> 8));
    for (uint8_t c : data) s = static_cast<uint8_t>(s + c);
    return s;
}

class G9 : public ::testing::Test {
protected:
    // Brings unit 1 up with the unit time scale given (also the peer's), on
    // the first channel or the second.
    void start(int scale, bool second = false)
    {
        UT_REQUIRE_NETNS();
        setenv("UNIT_TIME_SCALE", std::to_string(scale).c_str(), 1);
        env_ = {{"UNIT_TIME_SCALE", std::to_string(scale)}};
        net_ = std::make_unique<ut::Netns_Group>(2);
        ASSERT_TRUE(net_->ok()) << net_->error();
        ASSERT_TRUE(net_->enter(1));
        unit_ = net_->address(1);
        peer_ip_ = net_->address(2);
        // The control task's queue without its thread: the test takes the messages.
        init_vdp_common_queue(&vdp_controller_mesg_queue, 1000, nullptr, &task_control);
        task_control.running.store(1);
        ASSERT_EQ(second ? init_g9_ipc2_instance() : init_g9_ipc_instance(), 0);
        const std::string port = second ? "25001" : "25000";
        peer_ = std::make_unique<ut::Child>(
            net_->exec_argv(2, {ut::build_path("tools/udp_peer/udp_peer"), "--port", port, "--remote-port", port}), env_);
        ASSERT_GE(peer_->wait_line("ready port=" + port, 10s), 0) << peer_->output();
        started_ = true;
    }

    void peer(const std::string& line) { peer_->write_stdin(line + "\n"); }
    // Index of the next peer line with text (from a line index on).
    int seen(const std::string& text, size_t from = 0, std::chrono::milliseconds t = 10s)
    {
        return peer_->wait_line(text, t, from);
    }
    std::string line(int i) { return peer_->lines().at(static_cast<size_t>(i)); }
    // The value of "key=" in a peer line.
    unsigned field(int i, const std::string& key)
    {
        std::string l = line(i);
        size_t at = l.find(" " + key + "=");
        return at == std::string::npos ? ~0u : static_cast<unsigned>(strtoul(l.c_str() + at + key.size() + 2, nullptr, 0));
    }

    bool next(Posted* p, int ms = 5000)
    {
        uint8_t* m = nullptr;
        int n = pop_vdp_common_queue(&vdp_controller_mesg_queue, &m, plat_time_scale() * ms);
        if (n <= 0) return false;
        p->bytes.assign(m, m + n);
        purge_vdp_common_queue(&vdp_controller_mesg_queue);
        return udp_cmd_msg_parse(p->bytes.data(), n, &p->msg) == 0;
    }
    bool nothing_posted()
    {
        uint8_t* m = nullptr;
        return pop_vdp_common_queue(&vdp_controller_mesg_queue, &m, 1) == 0;
    }

    std::unique_ptr<ut::Netns_Group> net_;
    std::unique_ptr<ut::Child> peer_;
    std::map<std::string, std::string> env_;
    uint32_t unit_ = 0, peer_ip_ = 0;
    bool started_ = false;
};

TEST_F(G9, CommandsRequestsAndResponsesBothWays)
{
    start(1);
    if (!started_) return;
    // Unit to peer: acknowledged; packet ids count from 1.
    EXPECT_EQ(api_udp_g9_ipc_send_data(peer_ip_, 0x1003, Bytes{1, 2, 3}.data(), 3), 0);
    EXPECT_GE(seen("rx from=198.18.0.1 cmd=0x1003 id=1 len=3 data=010203"), 0);

    // Peer to unit: posted byte for byte, the sum byte counted in the data.
    peer("send 198.18.0.1 0x2001 aabb id=0x0304");
    EXPECT_GE(seen("acked id=772"), 0);
    Posted p;
    ASSERT_TRUE(next(&p));
    EXPECT_EQ(p.bytes, (Bytes{10, 13, 0, 0, 198, 18, 0, 2, 2, 0, 0, 0, 0x01, 0x20, 0, 0, 0x04, 0x03, 0, 0, 3, 0, 0, 0,
                              0xAA, 0xBB, frame_sum(0x2001, 0x0304, {0xAA, 0xBB})}));

    // A duplicate (the peer's resend, or a captured copy) is acknowledged
    // again and not posted twice.
    peer("rsp 198.18.0.1 0x2001 0x0304 aabb");
    EXPECT_GE(seen("acked id=772", static_cast<size_t>(seen("acked id=772")) + 1), 0);
    EXPECT_TRUE(nothing_posted());

    // Unit's request, peer's response: into the caller's buffer, not posted.
    peer("respond 0x1001 0a0b0c");
    ASSERT_GE(seen("respond cmd=0x1001"), 0);
    uint8_t buffer[16] = {};
    uint32_t length = sizeof buffer;
    ASSERT_EQ(api_udp_g9_ipc_send_req(peer_ip_, 0x1001, Bytes{0x34}.data(), 1, buffer, &length), 0);
    int rx = seen("rx from=198.18.0.1 cmd=0x1001");
    uint16_t id = static_cast<uint16_t>(field(rx, "id"));
    EXPECT_EQ(Bytes(buffer, buffer + length), (Bytes{0x0A, 0x0B, 0x0C, frame_sum(0x1081, id, {0x0A, 0x0B, 0x0C})}));
    length = 2;
    ASSERT_EQ(api_udp_g9_ipc_send_req(peer_ip_, 0x1001, nullptr, 0, buffer, &length), 0);
    EXPECT_EQ(length, 2u);
    EXPECT_EQ(buffer[1], 0x0B);
    EXPECT_TRUE(nothing_posted());

    // Peer's request, unit's response with the request's id.
    peer("req 198.18.0.1 0x1101 01");
    ASSERT_TRUE(next(&p));
    EXPECT_EQ(p.msg.command, 0x1101u);
    EXPECT_EQ(api_udp_g9_ipc_send_rsp(peer_ip_, 0x1181, static_cast<uint16_t>(p.msg.packet_id), Bytes{0x55}.data(), 1),
              0);
    EXPECT_GE(seen("rsp id=" + std::to_string(p.msg.packet_id) + " cmd=0x1181 len=1 data=55"), 0);
}

TEST_F(G9, LostAcknowledgeIsAnsweredByTheOneResend)
{
    start(4);
    if (!started_) return;
    // The resend reaches the peer 2 s later (on the 100 ms grain of the
    // ageing, so the caller's own 2 s wait may or may not still see its
    // acknowledge), once.
    peer("drop-acks 1");
    ASSERT_GE(seen("drop-acks 1"), 0);
    api_udp_g9_ipc_send_data(peer_ip_, 0x1005, Bytes{7}.data(), 1);
    int first = seen("rx from=198.18.0.1 cmd=0x1005 id=1 len=1 data=07");
    ASSERT_GE(first, 0);
    int second = seen("rx from=198.18.0.1 cmd=0x1005 id=1 len=1 data=07", static_cast<size_t>(first) + 1);
    ASSERT_GE(second, 0);
    EXPECT_GE(seen("tx-ack to=198.18.0.1 id=1", static_cast<size_t>(second)), 0);

    // The acknowledge of the resend completes the exchange (ageing never posts).
    peer("drop-acks 1");
    ASSERT_GE(seen("drop-acks 1", static_cast<size_t>(second)), 0);
    sem_t done;
    sem_init(&done, 0, 0);
    ASSERT_GE(one_udp_comm_trs_api(&one_g9_ipc_ins, peer_ip_, 0x1005, 40, 1, nullptr, 0, &done), 0);
    EXPECT_EQ(sem_wait_ex2(&done, 3900), 0);  // before the slot's end at 4000
    EXPECT_EQ(count_busy_array(&one_g9_ipc_ins.send_slots), 0);
    sem_destroy(&done);
    EXPECT_TRUE(nothing_posted()) << "acknowledges are not commands";
}

TEST_F(G9, SeventhExchangeIsRefused)
{
    start(4);
    if (!started_) return;
    peer("acks off");
    ASSERT_GE(seen("acks off"), 0);
    for (int i = 0; i < UDP_SLOT_COUNT; i++) EXPECT_EQ(api_udp_g9_ipc_send_data_without_ack(peer_ip_, 0x2001, nullptr, 0), 0);
    EXPECT_EQ(api_udp_g9_ipc_send_data_without_ack(peer_ip_, 0x2001, nullptr, 0), -1);
    // No free slot is a failure at once, not after 2 s, and not a success.
    int64_t t0 = plat_mono_ms();
    EXPECT_EQ(api_udp_g9_ipc_send_data(peer_ip_, 0x2001, nullptr, 0), -1);
    EXPECT_LT(plat_mono_ms() - t0, G9_ACK_WAIT_MS);
    uint8_t buffer[8];
    uint32_t length = sizeof buffer;
    EXPECT_EQ(api_udp_g9_ipc_send_req(peer_ip_, 0x1001, nullptr, 0, buffer, &length), -1);
    EXPECT_EQ(count_busy_array(&one_g9_ipc_ins.rsp_slots), 0) << "its response slot is gone";
    // The refused frames still went out once each: ids 7, 8 and 9.
    EXPECT_GE(seen("rx from=198.18.0.1 cmd=0x1001 id=9"), 0);
    EXPECT_GE(seen("rx from=198.18.0.1 cmd=0x2001 id=8"), 0);

    // Once the peer acknowledges the resends, the slots are free again.
    peer("acks on");
    ASSERT_TRUE(ut::wait_until([] { return count_busy_array(&one_g9_ipc_ins.send_slots) == 0; }, 10s));
    EXPECT_EQ(api_udp_g9_ipc_send_data(peer_ip_, 0x2001, nullptr, 0), 0);
}

TEST_F(G9, RepliesThatMatchNoWaitingRequestReachTheControlTask)
{
    start(4);
    if (!started_) return;
    uint8_t buffer[8];
    uint32_t length = sizeof buffer;
    int result = 0;
    std::thread requester([&] { result = api_udp_g9_ipc_send_req(peer_ip_, 0x1001, nullptr, 0, buffer, &length); });
    int rx = seen("rx from=198.18.0.1 cmd=0x1001");
    ASSERT_GE(rx, 0);
    const unsigned id = field(rx, "id");
    // Another id, or another command, does not complete the request.
    peer("rsp 198.18.0.1 0x1081 " + std::to_string(id + 1) + " 01");
    peer("rsp 198.18.0.1 0x1082 " + std::to_string(id) + " 02");
    Posted p;
    ASSERT_TRUE(next(&p));
    EXPECT_EQ(p.msg.command, 0x1081u);
    EXPECT_EQ(p.msg.packet_id, id + 1);
    ASSERT_TRUE(next(&p));
    EXPECT_EQ(p.msg.command, 0x1082u);
    requester.join();
    EXPECT_EQ(result, -1);
    EXPECT_EQ(length, sizeof buffer) << "nothing copied";
    EXPECT_EQ(count_busy_array(&one_g9_ipc_ins.rsp_slots), 0);

    // The right reply after the time-out is an ordinary command.
    peer("rsp 198.18.0.1 0x1081 " + std::to_string(id) + " 03");
    ASSERT_TRUE(next(&p));
    EXPECT_EQ(p.msg.command, 0x1081u);
    EXPECT_EQ(p.msg.packet_id, id);
    EXPECT_EQ(p.data(), (Bytes{0x03, frame_sum(0x1081, static_cast<uint16_t>(id), {0x03})}));
    EXPECT_EQ(length, sizeof buffer);
}

TEST_F(G9, EchoIsAnsweredAndRawDatagramsArePostedWhole)
{
    start(1);
    if (!started_) return;
    // The reply carries the request's head with the sender's address.
    peer("echo 198.18.0.1");
    EXPECT_GE(seen("rx-echo-reply from=198.18.0.1 bytes=a197085ac6120002"), 0);
    peer("raw 198.18.0.1 a196ffff01020304");  // no valid length, no sum
    EXPECT_GE(seen("rx-echo-reply from=198.18.0.1 bytes=a197ffffc6120002"), 0);
    peer("raw 198.18.0.1 a197085ac6120001");  // an echo reply produces nothing

    peer("raw 198.18.0.1 a122105a0000000001020304");
    Posted p;
    ASSERT_TRUE(next(&p));
    EXPECT_EQ(p.bytes, (Bytes{10, 13, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 12, 0, 0, 0,
                              0xA1, 0x22, 0x10, 0x5A, 198, 18, 0, 2, 1, 2, 3, 4}));
    EXPECT_TRUE(nothing_posted());
    for (const auto& l : peer_->lines()) EXPECT_EQ(l.find("rx-ack"), std::string::npos) << l;
}

TEST_F(G9, LargestDataBothWaysAndOversizedCommandsDropped)
{
    nt::Stdout_Capture out;
    start(1);
    if (!started_) return;
    Bytes big(1600);
    for (size_t i = 0; i < big.size(); i++) big[i] = static_cast<uint8_t>(i * 13);
    const Bytes first(big.begin(), big.begin() + 1500);
    EXPECT_EQ(api_udp_g9_ipc_send_data(peer_ip_, 0x3002, big.data(), 1600), 0);
    EXPECT_GE(seen("cmd=0x3002 id=1 len=1500 data=" + hex(first)), 0);

    peer("respond 0x3101 " + hex(first));
    ASSERT_GE(seen("respond cmd=0x3101"), 0);
    Bytes buffer(2000);
    uint32_t length = static_cast<uint32_t>(buffer.size());
    ASSERT_EQ(api_udp_g9_ipc_send_req(peer_ip_, 0x3101, nullptr, 0, buffer.data(), &length), 0);
    ASSERT_EQ(length, 1501u);
    EXPECT_TRUE(std::equal(first.begin(), first.end(), buffer.begin()));

    // A command the control task's message cannot hold is dropped, said so.
    peer("send 198.18.0.1 0x2001 " + hex(Bytes(900, 0x11)));
    EXPECT_TRUE(ut::wait_until(
        [&] { return out.text().find("command 0x2001 id 1 from 198.18.0.2 carries 901 bytes, more than 802: dropped") !=
                     std::string::npos; },
        10s));
    peer("send 198.18.0.1 0x2001 " + hex(Bytes(801, 0x22)));
    Posted p;
    ASSERT_TRUE(next(&p));
    EXPECT_EQ(p.msg.length, 802u);
}

// 500 small commands back to back (some 20 ms on the wire): the kernel's
// receive buffer holds what the rings cannot take yet, so every one is
// acknowledged exactly once and reaches the control task.
TEST_F(G9, ABurstOf500CommandsIsAcknowledgedWhole)
{
    nt::Stdout_Capture out;
    start(1);
    if (!started_) return;
    peer("flood 198.18.0.1 0x2001 500");  // 13-byte frames: the head and the sum
    std::set<uint32_t> posted;
    int result = -1;
    ASSERT_TRUE(ut::wait_until(
        [&] {
            Posted p;
            while (next(&p, 1)) posted.insert(p.msg.packet_id);
            if (result < 0) result = seen("flood acked=", 0, 1ms);
            return result >= 0 && posted.size() >= 500;
        },
        30s))
        << "posted " << posted.size() << "; " << (result >= 0 ? line(result).substr(0, 40) : "no flood result");
    EXPECT_EQ(field(result, "acked"), 500u);
    std::map<unsigned, int> acks;  // packet id -> acknowledges the peer got
    for (const std::string& l : peer_->lines())
        if (l.rfind("rx-ack from=198.18.0.1 id=", 0) == 0) acks[static_cast<unsigned>(atoi(l.c_str() + 26))]++;
    EXPECT_EQ(acks.size(), 500u);
    for (const auto& [id, n] : acks) EXPECT_EQ(n, 1) << "id " << id;
    EXPECT_EQ(posted.size(), 500u);
    EXPECT_EQ(out.text().find("lost in the receive buffer"), std::string::npos) << out.text();
    EXPECT_EQ(out.text().find("not acknowledged"), std::string::npos);
}

TEST_F(G9, FloodIsRefusedWithoutLosingAcknowledgedCommands)
{
    nt::Stdout_Capture out;
    start(1);
    if (!started_) return;
    // The control task takes nothing until the rings have refused frames.
    // Some 18 of these fit the process ring and the control queue.
    peer("flood 198.18.0.1 0x2001 60 " + hex(Bytes(700, 0x5A)));
    ASSERT_TRUE(ut::wait_until([&] { return out.text().find("not acknowledged") != std::string::npos; }, 20s));
    std::set<uint32_t> posted;
    int result = -1;
    ASSERT_TRUE(ut::wait_until(
        [&] {
            Posted p;
            while (next(&p, 1)) posted.insert(p.msg.packet_id);
            if (result < 0) result = seen("flood acked=", 0, 1ms);
            return result >= 0;
        },
        20s));
    std::string l = line(result);
    std::set<uint32_t> acked;
    std::string ids = l.substr(l.find("ids=") + 4);
    for (size_t at = 0; at < ids.size();) {
        acked.insert(static_cast<uint32_t>(strtoul(ids.c_str() + at, nullptr, 10)));
        size_t comma = ids.find(',', at);
        at = comma == std::string::npos ? ids.size() : comma + 1;
    }
    EXPECT_LT(acked.size(), 60u);
    ASSERT_TRUE(ut::wait_until(
        [&] {
            Posted p;
            while (next(&p, 1)) posted.insert(p.msg.packet_id);
            return posted.size() >= acked.size();
        },
        10s));
    EXPECT_EQ(posted, acked) << "every acknowledged command reached the control task";
    EXPECT_EQ(out.text().find("dropped"), std::string::npos);

    // The channel goes on.
    EXPECT_EQ(api_udp_g9_ipc_send_data(peer_ip_, 0x1003, nullptr, 0), 0);
}

TEST_F(G9, SecondChannelWaitsForTheAcknowledgeThenTheResponse)
{
    start(4, true);
    if (!started_) return;
    peer("respond 0x9101 aa");
    ASSERT_GE(seen("respond cmd=0x9101"), 0);
    uint8_t buffer[8];
    uint32_t length = sizeof buffer;
    ASSERT_EQ(api_udp_g9_ipc2_send_req(peer_ip_, 0x9101, nullptr, 0, buffer, &length), 0);
    EXPECT_EQ(length, 2u);
    EXPECT_EQ(buffer[0], 0xAA);

    // Answered but never acknowledged: the request fails and leaves no slot.
    peer("acks off");
    ASSERT_GE(seen("acks off"), 0);
    length = sizeof buffer;
    EXPECT_EQ(api_udp_g9_ipc2_send_req(peer_ip_, 0x9101, nullptr, 0, buffer, &length), -1);
    EXPECT_GE(seen("tx-rsp to=198.18.0.1 cmd=0x9181 id=2"), 0);
    EXPECT_EQ(count_busy_array(&one_g9_ipc2_ins.rsp_slots), 0);

    // Commands of the second channel carry node id 0. (The answer to the
    // request's resend may come first, as an ordinary command.)
    peer("send 198.18.0.1 0x9102 01");
    Posted p;
    ASSERT_TRUE(next(&p));
    if (p.msg.command == 0x9181u) {
        EXPECT_EQ(p.msg.packet_id, 2u);
        ASSERT_TRUE(next(&p));
    }
    EXPECT_EQ(p.msg.command, 0x9102u);
    EXPECT_EQ(p.msg.ip, peer_ip_);
    EXPECT_EQ(p.msg.node_id, 0);
}

TEST(G9Offline, WithoutWlan0TheChannelSaysSoAndTheApiFails)
{
    UT_REQUIRE_NETNS();
    nt::Stdout_Capture out;
    setenv("UNIT_TIME_SCALE", "8", 1);
    ut::Netns_Group net(1, "ut", "eth9");
    ASSERT_TRUE(net.ok()) << net.error();
    ASSERT_TRUE(net.enter(1));
    EXPECT_EQ(init_g9_ipc_instance(), -1);
    std::string text = out.text();
    EXPECT_NE(text.find("[G9-IPC]-[g9_ipc.cpp]-["), std::string::npos) << text;
    EXPECT_NE(text.find("g9_ipc is not up on wlan0 port 25000: the command channel is off"), std::string::npos) << text;
    EXPECT_EQ(text.find("init_one_g9_ipc ok!"), std::string::npos);
    EXPECT_EQ(api_udp_g9_ipc_send_data(net.address(1) ^ htonl(1), 0x1003, nullptr, 0), -1);
    uint8_t buffer[4];
    uint32_t length = sizeof buffer;
    EXPECT_EQ(api_udp_g9_ipc_send_req(htonl(0xC6120002), 0x1001, nullptr, 0, buffer, &length), -1);
}

}  // namespace
