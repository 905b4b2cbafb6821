// Video fragment transport: frames cut by the sender and rebuilt by the
// receiver, from tables and over a real UDP socket pair; the receiver's
// checks, its choice of frame, and the mend for frames that lost a fragment.
#include "media/video/video_fragment.h"
#include "netns.h"
#include "video_frag_util.h"

#include "platform/plat_time.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <netinet/in.h>
#include <random>
#include <sys/socket.h>
#include <sys/time.h>
#include <thread>
#include <unistd.h>

using video_test::cut;
using video_test::head16;
using video_test::pattern;
using video_test::pick;

namespace {

struct Receiver_Fixture : ::testing::Test {
    void SetUp() override
    {
        CVideoPackProcessor_InitNode();
        init_send_fragment_head(send_fragment.data());  // as the send socket does when it opens
    }
    void TearDown() override { CVideoPackProcessor_ClearNode(); }

    static int feed(const std::vector<std::vector<uint8_t>>& datagrams)
    {
        int rejected = 0;
        for (const auto& d : datagrams)
            if (CVideoPackProcessor_ProcPack(d.data(), static_cast<int>(d.size())) != 0) rejected++;
        return rejected;
    }
};

}  // namespace

// The sender's heads for the sizes at the edges, and what a receiver makes
// of them.
TEST_F(Receiver_Fixture, FrameSizesCutAndRebuild)
{
    struct Case {
        size_t size;
        size_t datagrams;
        size_t last_payload;
        bool taken;
    };
    const Case cases[] = {
        {0, 1, 0, false}, {1200, 1, 1200, true}, {1201, 2, 1, true}, {70000, 59, 70000 - 58 * 1200, true},
        {120000, 100, 1200, true}, {120001, 101, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        const std::vector<uint8_t> frame = pattern(c.size, static_cast<uint32_t>(c.size));
        const auto ds = cut(frame);
        ASSERT_EQ(ds.size(), c.datagrams);
        for (size_t i = 0; i < ds.size(); i++) {
            const auto& d = ds[i];
            EXPECT_EQ(std::string(d.begin(), d.begin() + 6), "SWITCH");
            EXPECT_EQ(head16(d, 6), 0x8001);
            EXPECT_EQ(head16(d, 8), head16(ds[0], 8));  // one frame number for all
            EXPECT_EQ(head16(d, 14), c.size & 0xFFFF);
            EXPECT_EQ(head16(d, 16), c.size >> 16);
            EXPECT_EQ(head16(d, 18), (c.size + 1199) / 1200);
            EXPECT_EQ(head16(d, 20), c.size == 0 ? 1 : i + 1);
            EXPECT_EQ(head16(d, 24), 1200);
            const size_t payload = i + 1 == ds.size() ? c.last_payload : 1200;
            EXPECT_EQ(d.size(), 26 + payload);
            EXPECT_EQ(head16(d, 22), payload);
        }
        EXPECT_EQ(feed(ds), c.taken ? 0 : static_cast<int>(ds.size()));
        const auto got = pick();
        EXPECT_EQ(got.got, c.taken);
        if (c.taken) {
            EXPECT_EQ(got.seq, head16(ds[0], 8));
            EXPECT_TRUE(got.bytes == frame);
        }
    }
}

// Any order of arrival, the last fragment first, repeats: the same frame,
// byte for byte, and one completion only.
TEST_F(Receiver_Fixture, AnyOrderAndDuplicatesRebuildTheFrame)
{
    std::mt19937 rng(49);
    const std::vector<uint8_t> frame = pattern(30000, 7);
    for (int round = 0; round < 3; round++) {
        SCOPED_TRACE(round);
        auto ds = cut(frame);
        if (round == 0) std::reverse(ds.begin(), ds.end());
        if (round == 1) std::shuffle(ds.begin(), ds.end(), rng);
        if (round == 2) {
            const auto copy = ds;
            ds.insert(ds.end() - 1, copy.begin(), copy.end() - 1);  // every fragment twice before the last
            std::shuffle(ds.begin(), ds.end() - 1, rng);
        }
        EXPECT_EQ(feed(ds), 0);
        // A repeat after completion changes nothing either.
        EXPECT_EQ(CVideoPackProcessor_ProcPack(ds[3].data(), static_cast<int>(ds[3].size())), 0);
        EXPECT_EQ(CVideoPackProcessor_FullNodeCount(), 1);
        const auto got = pick();
        ASSERT_TRUE(got.got);
        EXPECT_TRUE(got.bytes == frame);
        EXPECT_FALSE(pick().got);
    }
}

// Frame 5 incomplete, frame 6 complete: 6 is picked and 5 given up.
TEST_F(Receiver_Fixture, NewerCompleteFrameIsPickedAndOlderIncompleteFreed)
{
    while (video_fragment_send_sn() < 5) cut({});
    auto five = cut(pattern(5000, 5));
    ASSERT_EQ(head16(five[0], 8), 5);
    five.erase(five.begin() + 2);
    const auto six_frame = pattern(3000, 6);
    const auto six = cut(six_frame);
    EXPECT_EQ(feed(five), 0);
    EXPECT_FALSE(pick().got);  // nothing complete yet
    EXPECT_EQ(feed(six), 0);
    const auto got = pick();
    ASSERT_TRUE(got.got);
    EXPECT_EQ(got.seq, 6);
    EXPECT_TRUE(got.bytes == six_frame);
    CVideoPackProcessor_LockNode();
    EXPECT_EQ(CVideoPackProcessor_NodeLength(), 0);
    CVideoPackProcessor_UnLockNode();
    EXPECT_FALSE(pick().got);
}

// Datagrams no receiver takes, and that change nothing held.
TEST_F(Receiver_Fixture, MalformedDatagramsAreRejected)
{
    const std::vector<uint8_t> frame = pattern(2500, 1);
    const auto good = cut(frame);
    auto with = [&](int offset, uint16_t value) {
        auto d = good[0];
        d[static_cast<size_t>(offset)] = static_cast<uint8_t>(value & 0xFF);
        d[static_cast<size_t>(offset) + 1] = static_cast<uint8_t>(value >> 8);
        return d;
    };
    auto magic = good[0];
    magic[0] = 's';
    auto frag_max = with(24, 60000);  // fragment 3 would end beyond the buffer
    frag_max[20] = 3;
    struct Case {
        const char* what;
        std::vector<uint8_t> d;
    };
    const Case cases[] = {
        {"short", std::vector<uint8_t>(good[0].begin(), good[0].begin() + 26)},
        {"magic", magic},
        {"kind 1", with(6, 1)},
        {"index 0", with(20, 0)},
        {"index over count", with(20, 4)},
        {"count 101", with(18, 101)},
        {"length over 120000", with(16, 2)},
        {"beyond buffer", frag_max},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(CVideoPackProcessor_ProcPack(c.d.data(), static_cast<int>(c.d.size())), -1);
    }
    EXPECT_EQ(CVideoPackProcessor_ProcPack(nullptr, 100), -1);
    CVideoPackProcessor_LockNode();
    EXPECT_EQ(CVideoPackProcessor_NodeLength(), 0);
    CVideoPackProcessor_UnLockNode();
    EXPECT_EQ(feed(good), 0);
    EXPECT_TRUE(pick().bytes == frame);
}

// Eleven frames each missing one fragment fill every node; a whole frame
// after them still starts, completes and is picked.
TEST_F(Receiver_Fixture, FramesThatLostAFragmentNeverBlockANewerFrame)
{
    for (int f = 0; f < 11; f++) {
        auto ds = cut(pattern(4000, static_cast<uint32_t>(f)));
        ds.erase(ds.begin() + 1);
        EXPECT_EQ(feed(ds), 0);
    }
    CVideoPackProcessor_LockNode();
    EXPECT_EQ(CVideoPackProcessor_NodeLength(), VIDEO_NODE_COUNT);
    CVideoPackProcessor_UnLockNode();
    const auto whole = pattern(9000, 99);
    const auto ds = cut(whole);
    EXPECT_EQ(feed(ds), 0);
    const auto got = pick();
    ASSERT_TRUE(got.got);
    EXPECT_EQ(got.seq, head16(ds[0], 8));
    EXPECT_TRUE(got.bytes == whole);
    // The given-up frames went back: ten new frames start again.
    for (int f = 0; f < VIDEO_NODE_COUNT; f++) EXPECT_EQ(feed(cut(pattern(100, 1))), 0);
    CVideoPackProcessor_LockNode();
    EXPECT_EQ(CVideoPackProcessor_FullNodeCount(), VIDEO_NODE_COUNT);
    CVideoPackProcessor_UnLockNode();
}

// Time stamps count ms since the head was started; the frame number wraps
// modulo 65,536 on the wire while the counter goes on.
TEST(VideoFragmentSender, TimeStampAndFrameNumberWrap)
{
    const int64_t before = plat_mono_ms();
    init_send_fragment_head(send_fragment.data());
    const int64_t after_init = plat_mono_ms();
    plat_sleep_ms(120);
    const int64_t lo = plat_mono_ms() - after_init;
    const auto d = cut(pattern(10));
    const int64_t hi = plat_mono_ms() - before;
    const uint32_t ts = head16(d[0], 10) | static_cast<uint32_t>(head16(d[0], 12)) << 16;
    EXPECT_GE(ts, lo);
    EXPECT_LE(ts, hi);
    EXPECT_EQ(std::string(send_fragment.begin(), send_fragment.begin() + 6), "SWITCH");

    while (video_fragment_send_sn() < 65535) start_send_fragment_head(send_fragment.data(), 0);
    EXPECT_EQ(head16(cut({})[0], 8), 65535);
    EXPECT_EQ(head16(cut({})[0], 8), 0);
    EXPECT_EQ(head16(cut({})[0], 8), 1);
    EXPECT_EQ(video_fragment_send_sn(), 65538u);
}

// The decode thread's loop: extra posts only make it look, find nothing and
// wait again; each frame still comes out once and whole.
TEST_F(Receiver_Fixture, ExtraSemaphorePostsOnlyMakeThePickerWaitAgain)
{
    std::atomic<int> empty_looks{0};
    std::atomic<int> frames{0};
    std::atomic<bool> stop{false};
    std::vector<std::vector<uint8_t>> got;
    std::thread picker([&] {
        while (ReleaseSemaphore() == 0 && !stop) {
            const auto p = pick();
            if (!p.got) {
                empty_looks++;
                continue;
            }
            got.push_back(p.bytes);
            frames++;
        }
    });
    TriggerSemaphore();
    TriggerSemaphore();
    ASSERT_TRUE(ut::wait_until([&] { return empty_looks == 2; }, std::chrono::milliseconds(5000)));
    const auto a = pattern(5000, 1), b = pattern(200, 2);
    feed(cut(a));
    TriggerSemaphore();
    feed(cut(b));
    ASSERT_TRUE(ut::wait_until([&] { return frames == 2 && empty_looks == 3; }, std::chrono::milliseconds(5000)));
    stop = true;
    TriggerSemaphore();
    picker.join();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_TRUE(got[0] == a);
    EXPECT_TRUE(got[1] == b);
}

// Frames sent as datagrams over UDP inside a namespace of the test's own and
// rebuilt from what the socket gives.
TEST_F(Receiver_Fixture, FramesOverARealSocketPair)
{
    UT_REQUIRE_NETNS();
    ut::Netns_Group net(1, "vfrag");
    ASSERT_TRUE(net.ok()) << net.error();
    ASSERT_TRUE(net.enter(1));
    const int rx_fd = socket(AF_INET, SOCK_DGRAM, 0), tx_fd = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(rx_fd, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = net.address(1);
    at.sin_port = htons(28101);
    ASSERT_EQ(bind(rx_fd, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    int size = 4 << 20;
    setsockopt(rx_fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size);
    timeval limit{20, 0};  // a lost datagram ends the test instead of hanging it
    setsockopt(rx_fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);

    std::vector<std::vector<uint8_t>> frames;
    for (size_t n : {1u, 1200u, 1201u, 20000u, 70000u, 119999u}) frames.push_back(pattern(n, static_cast<uint32_t>(n)));
    std::vector<std::vector<uint8_t>> got;
    std::thread receiver([&] {
        std::vector<uint8_t> buf(1500);
        while (got.size() < frames.size()) {
            const ssize_t n = recv(rx_fd, buf.data(), buf.size(), 0);
            if (n <= 0) break;
            CVideoPackProcessor_ProcPack(buf.data(), static_cast<int>(n));
            for (auto p = pick(); p.got; p = pick()) got.push_back(p.bytes);
        }
    });
    init_send_fragment_head(send_fragment.data());
    for (const auto& f : frames) {
        for (const auto& d : cut(f))
            ASSERT_EQ(sendto(tx_fd, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&at), sizeof at),
                      static_cast<ssize_t>(d.size()));
    }
    receiver.join();
    close(rx_fd);
    close(tx_fd);
    ASSERT_EQ(got.size(), frames.size());
    for (size_t i = 0; i < frames.size(); i++) EXPECT_TRUE(got[i] == frames[i]) << i;
}
