// The media proxy link's wire in the test's own process, over a socket pair
// whose far end plays the proxy: a picture's packs, the store answers and a
// peer that closes, the register exchange with an answer in pieces, and the
// phone app's control requests (unlock and its debounce, codes, DTMF, stray
// bytes) as the proxy would see them answered.
#include "net/proxy/media_tcp.h"
#include "platform/plat_time.h"

#include "netns.h"
#include "test_support.h"

#include <arpa/inet.h>
#include <atomic>
#include <netinet/in.h>

#include <gtest/gtest.h>

#include <cstring>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t le32(const uint8_t* p) { return le16(p) | static_cast<uint32_t>(le16(p + 2)) << 16; }

using Bytes = std::vector<uint8_t>;

Bytes u16s(std::initializer_list<uint16_t> v)
{
    Bytes b;
    for (uint16_t x : v) {
        b.push_back(static_cast<uint8_t>(x));
        b.push_back(static_cast<uint8_t>(x >> 8));
    }
    return b;
}

Bytes operator+(Bytes a, const std::string& s)
{
    a.insert(a.end(), s.begin(), s.end());
    return a;
}

// The unit's end (unit) and the proxy's end (proxy) of a connection.
struct Link {
    int unit = -1, proxy = -1;
    Link()
    {
        int fds[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        unit = fds[0];
        proxy = fds[1];
        media_link_reset();
    }
    // The proxy's end of a real connection (the unit's link left alone).
    explicit Link(int accepted) : proxy(accepted) {}
    ~Link()
    {
        if (unit >= 0) close(unit);
        if (proxy >= 0) close(proxy);
    }
    void send(const Bytes& b) const { ASSERT_EQ(::send(proxy, b.data(), b.size(), 0), ssize_t(b.size())); }
    // Exactly n bytes from the unit, within 5 s; fewer when it stopped.
    Bytes read(size_t n) const
    {
        Bytes b(n);
        size_t got = 0;
        while (got < n) {
            pollfd p{proxy, POLLIN, 0};
            if (poll(&p, 1, 5000) != 1) break;
            const ssize_t r = recv(proxy, b.data() + got, n - got, 0);
            if (r <= 0) break;
            got += size_t(r);
        }
        b.resize(got);
        return b;
    }
    // Everything the unit has sent so far (nothing more comes within 100 ms).
    Bytes drain() const
    {
        Bytes all;
        uint8_t block[512];
        for (;;) {
            pollfd p{proxy, POLLIN, 0};
            if (poll(&p, 1, 100) != 1) break;
            const ssize_t r = recv(proxy, block, sizeof block, 0);
            if (r <= 0) break;
            all.insert(all.end(), block, block + r);
        }
        return all;
    }
};

Bytes store_answer(uint16_t result) { return u16s({0x1021, 0, 0, 0, 0, result}); }

// The hooks the control requests reach, recorded.
struct Calls {
    std::vector<std::string> seen;
    int busy = 0;
    std::string code = "1234";
};
Calls* calls = nullptr;

void record_hooks(Calls& c)
{
    calls = &c;
    media_trans_hooks = {};
    media_trans_hooks.call_busy = [] { return calls->busy; };
    media_trans_hooks.call_type = [] { return 3; };
    media_trans_hooks.call_server_post = [](uint8_t type, uint8_t call_type) {
        calls->seen.push_back("call " + std::to_string(type) + " " + std::to_string(call_type));
        return 0;
    };
    media_trans_hooks.monitor_post = [](uint8_t type) {
        calls->seen.push_back("monitor " + std::to_string(type));
        return 0;
    };
    media_trans_hooks.code_verify = [](int kind, const uint8_t* code, int length) {
        calls->seen.push_back("verify " + std::to_string(kind) + " " +
                              std::string(reinterpret_cast<const char*>(code), size_t(length)));
        return std::string(reinterpret_cast<const char*>(code), size_t(length)) == calls->code ? 1 : 0;
    };
    media_trans_hooks.start_monitor = [] { calls->seen.push_back("start monitor"); };
    media_trans_hooks.start_call = [] { calls->seen.push_back("start call"); };
    media_trans_hooks.monitor_talk_on = [] { calls->seen.push_back("talk on"); };
}

class PictureSend : public ::testing::Test {
protected:
    ut::Temp_Root root;
    Link link;
    Bytes picture;
    void SetUp() override
    {
        picture.resize(2400);
        for (size_t i = 0; i < picture.size(); ++i) picture[i] = uint8_t(i * 7 + 3);
        root.write(MEDIA_JPG_PATH, std::string(picture.begin(), picture.end()));
    }
    // Reads one store push: its pack index and its pack record's fields.
    struct Pack {
        uint16_t index, id, count, number, length;
        uint32_t size;
        Bytes data;
    };
    bool read_pack(Pack* p)
    {
        const Bytes head = link.read(22);
        if (head.size() != 22 || le16(head.data()) != 0x1020) return false;
        p->index = le16(&head[6]);
        const uint16_t record = le16(&head[8]);
        p->id = le16(&head[10]);
        p->size = le32(&head[12]);
        p->count = le16(&head[16]);
        p->number = le16(&head[18]);
        p->length = le16(&head[20]);
        if (record != 12 + p->length) return false;
        p->data = link.read(p->length);
        return p->data.size() == p->length;
    }
};

TEST_F(PictureSend, A2400BytePictureGoesInThreePacksTheLastIndexedFFFF)
{
    int result = -1;
    std::thread unit([&] { result = send_onejpg_to_ser(link.unit, MEDIA_JPG_PATH); });
    std::vector<Pack> packs;
    for (int i = 0; i < 3; ++i) {
        Pack p{};
        ASSERT_TRUE(read_pack(&p)) << "pack " << i;
        packs.push_back(p);
        // The answer in two pieces: the unit reads it whole.
        const Bytes a = store_answer(0);
        link.send(Bytes(a.begin(), a.begin() + 5));
        link.send(Bytes(a.begin() + 5, a.end()));
    }
    unit.join();
    EXPECT_EQ(result, 0);
    const uint16_t lengths[] = {1188, 1188, 24};
    const uint16_t indexes[] = {0, 1, 0xFFFF};
    Bytes whole;
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(packs[i].length, lengths[i]);
        EXPECT_EQ(packs[i].index, indexes[i]);
        EXPECT_EQ(packs[i].number, i);
        EXPECT_EQ(packs[i].count, 3);
        EXPECT_EQ(packs[i].size, 2400u);
        EXPECT_EQ(packs[i].id, packs[0].id);
        whole.insert(whole.end(), packs[i].data.begin(), packs[i].data.end());
    }
    EXPECT_EQ(whole, picture);
}

// A refused pack, a wrong answer or a peer that goes away ends the picture
// with 253 at that pack; a missing file is 255 and no connection 254.
TEST_F(PictureSend, FailuresEndThePicture)
{
    for (const int fault : {0, 1, 2}) {
        SCOPED_TRACE(fault);
        Link l;
        int result = -1;
        std::thread unit([&] { result = send_onejpg_to_ser(l.unit, MEDIA_JPG_PATH); });
        ASSERT_EQ(l.read(22 + 1188).size(), 22u + 1188u);
        if (fault == 0) l.send(store_answer(3));
        if (fault == 1) l.send(u16s({0x1005, 0, 0, 0, 0, 0}));
        if (fault == 2) {
            close(l.proxy);
            l.proxy = -1;
        }
        unit.join();
        EXPECT_EQ(result, 253);
        if (l.proxy >= 0) EXPECT_TRUE(l.drain().empty()) << "a pack after the failed one";
    }
    EXPECT_EQ(send_onejpg_to_ser(link.unit, "/tmp/none.jpg"), 255);
    EXPECT_EQ(send_onejpg_to_ser(0, MEDIA_JPG_PATH), 254);
}

TEST_F(PictureSend, AControlRequestWhileWaitingForTheStoreAnswerIsAnsweredEvenInPieces)
{
    Calls c;
    record_hooks(c);
    int result = -1;
    std::thread unit([&] { result = send_onejpg_to_ser(link.unit, MEDIA_JPG_PATH); });
    Pack p{};
    ASSERT_TRUE(read_pack(&p));
    // The request in two pieces, the first taken by the unit before the
    // second comes: it is read whole, not taken for a wrong answer.
    const Bytes request = u16s({0x1010, 0, 1, 1});
    link.send(Bytes(request.begin(), request.begin() + 3));
    ASSERT_TRUE(ut::wait_until(
        [&] {
            int pending = -1;
            return ioctl(link.unit, FIONREAD, &pending) == 0 && pending == 0;
        },
        std::chrono::seconds(5)));
    link.send(Bytes(request.begin() + 3, request.end()));
    const Bytes answer = link.read(10);
    EXPECT_EQ(answer, u16s({0x1011, 0, 1, 1, 0}));
    link.send(store_answer(0));
    for (int i = 1; i < 3; ++i) {
        ASSERT_TRUE(read_pack(&p));
        link.send(store_answer(0));
    }
    unit.join();
    EXPECT_EQ(result, 0);
    EXPECT_EQ(c.seen, std::vector<std::string>{"monitor 4"});
}

// A code without its '#' right before the store answer (one receive): the
// code is dropped unanswered, the answer is kept and the picture goes on.
TEST_F(PictureSend, ACodeWithoutHashBeforeTheStoreAnswerLeavesTheAnswer)
{
    Calls c;
    record_hooks(c);
    int result = -1;
    std::thread unit([&] { result = send_onejpg_to_ser(link.unit, MEDIA_JPG_PATH); });
    Pack p{};
    ASSERT_TRUE(read_pack(&p));
    Bytes both = u16s({0x1010, 0, 2}) + "7391";
    const Bytes answer = store_answer(0);
    both.insert(both.end(), answer.begin(), answer.end());
    link.send(both);
    for (int i = 1; i < 3; ++i) {
        ASSERT_TRUE(read_pack(&p)) << "pack " << i;
        link.send(store_answer(0));
    }
    unit.join();
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(c.seen.empty());
    EXPECT_TRUE(link.drain().empty()) << "no answer to the code";
}

// A control request 2 s into the wait for a store answer starts its 3 s
// again: the answer 2 s after the request still counts.
TEST_F(PictureSend, AControlRequestInTheWaitStartsItsThreeSecondsAgain)
{
    Calls c;
    record_hooks(c);
    int result = -1;
    std::thread unit([&] { result = send_onejpg_to_ser(link.unit, MEDIA_JPG_PATH); });
    Pack p{};
    ASSERT_TRUE(read_pack(&p));
    plat_sleep_ms(2000);
    link.send(u16s({0x1010, 0, 1, 1}));
    EXPECT_EQ(link.read(10), u16s({0x1011, 0, 1, 1, 0}));
    plat_sleep_ms(2000);  // 4 s after the pack, 2 s after the request
    link.send(store_answer(0));
    for (int i = 1; i < 3; ++i) {
        ASSERT_TRUE(read_pack(&p));
        link.send(store_answer(0));
    }
    unit.join();
    EXPECT_EQ(result, 0);
}

TEST(MediaRegister, SendsTheAccountsAndReadsAnAnswerInPieces)
{
    Link link;
    int port = 0, connection = -1;
    std::thread unit([&] { connection = Api_media_transfer_account_req(link.unit, "1001", "x", "2001", &port); });
    const Bytes m = link.read(52);
    ASSERT_EQ(m.size(), 52u);
    EXPECT_EQ(le16(m.data()), 0x1000);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&m[4])), "1001");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&m[20])), "x");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&m[36])), "2001");
    Bytes answer(58, 0);
    answer[0] = 0x01;
    answer[1] = 0x10;
    answer[52] = 0x3A;  // port 7738
    answer[53] = 0x1E;
    link.send(Bytes(answer.begin(), answer.begin() + 30));
    link.send(Bytes(answer.begin() + 30, answer.end()));
    unit.join();
    EXPECT_EQ(connection, link.unit);
    EXPECT_EQ(port, 7738);
}

TEST(MediaRegister, ARefusedRegisterClosesTheConnection)
{
    Link link;
    int port = 0, connection = -1;
    std::thread unit([&] { connection = Api_media_transfer_account_req(link.unit, "1001", "", "2001", &port); });
    ASSERT_EQ(link.read(52).size(), 52u);
    Bytes answer(58, 0);
    answer[0] = 0x01;
    answer[1] = 0x10;
    answer[56] = 1;
    link.send(answer);
    unit.join();
    EXPECT_EQ(connection, 0);
    uint8_t byte;
    EXPECT_EQ(recv(link.proxy, &byte, 1, 0), 0) << "the unit's end is closed";
    link.unit = -1;
}

// Control requests as the proxy sends them, in pieces and with noise.
class ControlRequests : public ::testing::Test {
protected:
    Calls c;
    Link link;
    void SetUp() override { record_hooks(c); }
    Bytes poll_unit()
    {
        RecvTry_QelTcpCtrlReq(link.unit);
        return link.drain();
    }
};

TEST_F(ControlRequests, UnlockIsDebouncedAndEveryRequestAnswered)
{
    link.send(u16s({0x1010, 0, 1, 1}));
    EXPECT_EQ(poll_unit(), u16s({0x1011, 0, 1, 1, 0}));
    link.send(u16s({0x1010, 0, 1, 1}));
    EXPECT_EQ(poll_unit(), u16s({0x1011, 0, 1, 1, 0}));
    EXPECT_EQ(c.seen, std::vector<std::string>{"monitor 4"});
    // Lock 2 has a record of its own; in a call it goes to the call server.
    c.busy = 1;
    link.send(u16s({0x1010, 0, 1, 2}));
    EXPECT_EQ(poll_unit(), u16s({0x1011, 0, 1, 2, 0}));
    EXPECT_EQ(c.seen.back(), "call 17 3");
}

TEST_F(ControlRequests, CodesAreCheckedAndAnsweredWithTheirResultOverTheHash)
{
    struct Case {
        uint16_t kind;
        std::string sent;
        Bytes answer;
        std::vector<std::string> seen;
    } cases[] = {
        // 5 characters: the result at data offset 6, over the '#'.
        {2, "1234#", u16s({0x1011, 0, 2, 0}) + "1234" + std::string("\0\0", 2),
         {"verify 0 1234", "start monitor"}},
        {2, "999#", u16s({0x1011, 0, 2, 0}) + "99" + std::string("\1\0", 2), {"verify 0 999"}},
        {3, "1234#", u16s({0x1011, 0, 3, 0}) + "1234" + std::string("\0\0", 2), {"verify 1 1234", "start call"}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.sent);
        c.seen.clear();
        link.send(u16s({0x1010, 0, k.kind}) + k.sent);
        EXPECT_EQ(poll_unit(), k.answer);
        EXPECT_EQ(c.seen, k.seen);
    }
}

TEST_F(ControlRequests, ACodeWithoutHashIsDroppedAndTheNextRequestStillHandled)
{
    // 21 characters and no '#': dropped with no answer, then a request cut
    // across two receives after stray bytes.
    link.send(u16s({0x1010, 0, 2}) + std::string(21, '1'));
    EXPECT_TRUE(poll_unit().empty());
    link.send(Bytes{0xAB, 0xCD});
    link.send(u16s({0x1010, 0, 4}));
    EXPECT_TRUE(poll_unit().empty());
    link.send(Bytes{} + "9#");
    EXPECT_EQ(poll_unit(), u16s({0x1011, 0, 4}) + std::string("9#\0\0", 4));
    EXPECT_EQ(c.seen, std::vector<std::string>{"talk on"});
    // '#' as the 21st character is taken.
    c.seen.clear();
    link.send(u16s({0x1010, 0, 2}) + (std::string(20, '2') + "#"));
    EXPECT_EQ(poll_unit().size(), 30u);  // the head, then 24 data bytes: 2 + 2 x ceil(21 / 2)
    EXPECT_EQ(c.seen, std::vector<std::string>{"verify 0 " + std::string(20, '2')});
}

TEST(MediaAnswers, PopAnswerNeedsItsWholeRecord)
{
    Media_Pack_Record r;
    uint8_t m[MEDIA_POP_RSP_MAX] = {};
    r.random_id = 77;
    r.file_size = 5;
    r.pack_count = 1;
    r.length = 5;
    memcpy(r.data, "hello", 5);
    const size_t n = media_store_encode(0xFFFF, r, m);
    m[0] = 0x23;  // the same layout as a pop answer
    Media_Pack_Record back;
    size_t used = 0;
    EXPECT_FALSE(media_pop_answer(m, n - 1, &back, &used));
    ASSERT_TRUE(media_pop_answer(m, n, &back, &used));
    EXPECT_EQ(used, n);
    EXPECT_EQ(back.random_id, 77);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(back.data), back.length), "hello");
    m[20] = 0xFF;  // a data length above 1188
    m[21] = 0xFF;
    EXPECT_FALSE(media_pop_answer(m, sizeof m, &back, &used));
}

// Over a real connection (a namespace of the test's own, the proxy on
// 127.0.0.1:8850): the wake-up push with its accounts, then a register on
// the same connection, as a start soon after a push does.
TEST(MediaConnect, AWakeUpPushKeepsItsConnectionForTheRegister)
{
    UT_REQUIRE_NETNS();
    using namespace std::chrono_literals;
    ut::Temp_Root root;
    ut::Netns_Group net(1);
    ASSERT_TRUE(net.ok()) << net.error();
    std::atomic<bool> ready{false};
    Bytes push, reg;
    std::thread proxy([&] {
        if (!net.enter(1)) return;
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(MEDIA_PROXY_PORT);
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int on = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || listen(fd, 4) != 0) return;
        ready = true;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 20000) != 1) return;
        Link l(accept(fd, nullptr, nullptr));
        push = l.read(88);
        Bytes answer(90, 0);
        answer[0] = 0x05;
        answer[1] = 0x10;
        l.send(answer);
        reg = l.read(52);
        Bytes ok(58, 0);
        ok[0] = 0x01;
        ok[1] = 0x10;
        ok[52] = 40;
        l.send(ok);
        l.read(1);  // until the unit closes
        close(fd);
    });
    ASSERT_TRUE(ut::wait_until([&] { return ready.load(); }, 10s));
    ASSERT_TRUE(net.enter(1));
    int result = -1, port = 0;
    const int s = Api_device_connect_push_req("127.0.0.1", "1001", "", "2001", &result);
    ASSERT_GT(s, 0);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(Api_media_transfer_account_req(s, "1001", "", "2001", &port), s);
    EXPECT_EQ(port, 40);
    Api_media_transfer_discennect(s);
    proxy.join();
    ASSERT_EQ(push.size(), 88u);
    EXPECT_EQ(le16(push.data()), 0x1004);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&push[4])), "1001");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&push[52])), "2001");
    ASSERT_EQ(reg.size(), 52u);
    EXPECT_EQ(le16(reg.data()), 0x1000);
    // No proxy listening: every attempt fails and no connection comes back.
    EXPECT_EQ(Api_media_transfer_cennect_req("127.0.0.1", "1001", "", "2001", &port), 0);
}

}  // namespace
