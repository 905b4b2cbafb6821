// Talk audio of this process's unit (in network namespace 1, on the
// simulated board's sound card) with a scripted peer: a socket in namespace
// 2 that receives the unit's datagrams and sends its own, a third address in
// namespace 3. Judged on the wire, on what the speaker played (the card's
// recording) and on the unit's output.
#include "talk_test_util.h"

#include "netns.h"
#include "sim_expect.h"
#include "sound_rec.h"
#include "stdout_capture.h"
#include "test_support.h"
#include "tests/net/net_test_util.h"

#include <gtest/gtest.h>

#include <sched.h>

#include <arpa/inet.h>
#include <cmath>
#include <map>

using namespace std::chrono_literals;
using namespace talk_test;

namespace {

struct Talk : ::testing::Test {
    ut::Temp_Root root;
    std::unique_ptr<ut::Child> sim;
    std::unique_ptr<ut::Sim_Control> ctl;
    std::unique_ptr<ut::Netns_Group> net;
    std::unique_ptr<nt::Ns_Socket> peer, third;
    std::unique_ptr<ut::Stdout_Capture> out;

    void SetUp() override
    {
        UT_REQUIRE_NETNS();
        sim = ut::start_sim(root);
        ASSERT_NE(sim, nullptr);
        ctl = std::make_unique<ut::Sim_Control>(root);
        ASSERT_TRUE(ctl->connect());
        net = std::make_unique<ut::Netns_Group>(3);
        ASSERT_TRUE(net->ok()) << net->error();
        peer = std::make_unique<nt::Ns_Socket>(*net, 2, TALK_AUDIO_PORT);
        third = std::make_unique<nt::Ns_Socket>(*net, 3, TALK_AUDIO_PORT);
        ASSERT_TRUE(peer->ok() && third->ok());
        ASSERT_TRUE(net->enter(1));  // the unit's threads start from here
        out = std::make_unique<ut::Stdout_Capture>();
    }
    void TearDown() override
    {
        if (net != nullptr && net->ok()) API_talk_off();
    }
    std::string cmd(const std::string& line) { return ut::sim_ok(*ctl, line); }
    bool printed(const std::string& text) { return out->text().find(text) != std::string::npos; }
    bool wait_printed(const std::string& text, std::chrono::milliseconds t = 10s)
    {
        return ut::wait_until([&] { return printed(text); }, t);
    }
    void to_unit(const nt::Ns_Socket& from, const std::vector<uint8_t>& d) { from.send_to(net->address(1), TALK_AUDIO_PORT, d); }
    void drain()
    {
        for (bool got = true; got;) peer->recv(0, &got);
    }
    // Waits until the unit sent n more datagrams to the peer (the capture's clock).
    std::vector<std::vector<uint8_t>> from_unit(int n)
    {
        std::vector<std::vector<uint8_t>> got;
        for (int i = 0; i < n; i++) {
            bool ok = false;
            auto d = peer->recv(5000, &ok);
            if (!ok) break;
            got.push_back(d);
        }
        return got;
    }
    // The speaker's one recording, as it stands.
    ut::Wav recording(bool* closed = nullptr)
    {
        auto recs = ut::sound_recordings(*ctl);
        if (closed != nullptr) *closed = !recs.empty() && recs[0].closed;
        return recs.empty() ? ut::Wav{} : ut::read_wav(root.host(recs[0].file));
    }
    // Waits until the recording holds a block of value v and, after the last
    // block that is not silent, at least `silence` silent blocks.
    bool wait_played(int16_t v, size_t silence = 8)
    {
        size_t seen = 0;
        return poll_until(
            [&] {
                auto recs = ut::sound_recordings(*ctl);
                const size_t frames = recs.empty() ? 0 : played_frames(recs[0].line);
                if (frames < seen + 8 * TALK_AUDIO_BLOCK) return false;
                seen = frames;
                auto b = blocks(ut::read_wav(root.host(recs[0].file)));
                size_t last = b.size(), hit = b.size();
                for (size_t i = 0; i < b.size(); i++) {
                    if (b[i][0] == v) hit = i;
                    if (!silent(b[i])) last = i;
                }
                return hit < b.size() && last < b.size() && b.size() - last - 1 >= silence;
            },
            20s);
    }
    // The closed recording as block values, runs of silence as one 0;
    // a block that is not constant shows as 1.
    std::vector<int> played_values()
    {
        bool closed = false;
        ut::Wav w;
        EXPECT_TRUE(poll_until([&] { recording(&closed); return closed; }, 10s));
        w = recording();
        std::vector<int> v;
        for (const auto& b : blocks(w)) {
            bool constant = true;
            for (int16_t s : b) constant = constant && s == b[0];
            const int value = constant ? b[0] : 1;
            if (value == 0 && !v.empty() && v.back() == 0) continue;
            v.push_back(value);
        }
        return v;
    }
};

}  // namespace

// A wait on the speaker that did not come true fails the test, unless the
// host starved the unit meanwhile (its speaker then repeats stale audio).
#define ASSERT_PLAYED(cond)                                                                               \
    do {                                                                                                  \
        if (!(cond)) {                                                                                    \
            if (!starved(out->text()).empty()) GTEST_SKIP() << "the host starved the unit: " << starved(out->text()); \
            FAIL() << #cond << "\n" << cmd("sound-rec") << out->text();                                  \
        }                                                                                                 \
    } while (0)

// The unit's datagrams: 90 bytes, the head with seq 1, 2, ..., the
// microphone's blocks in mu-law, in order.
TEST_F(Talk, SendsTheMicrophoneNumberedFromOne)
{
    cmd("mic tone 1000 8000");
    ASSERT_EQ(API_talk_on_by_unicast(net->address(2), TALK_AUDIO_PORT, TALK_AUDIO_PORT), 0);
    const auto got = from_unit(20);
    ASSERT_EQ(got.size(), 20u) << out->text();
    for (size_t k = 0; k < got.size(); k++) {
        ASSERT_EQ(got[k].size(), 90u);
        const Switch_Pack_Head h = switch_pack_head_get(got[k].data());
        EXPECT_EQ(std::string(h.magic.data(), 6), "SWITCH");
        EXPECT_EQ(h.kind, 1);
        EXPECT_EQ(h.seq, k + 1);
        EXPECT_EQ(h.len_lo, 64);
        EXPECT_EQ(h.frag_max, 1200);
        for (int i = 0; i < 64; i++) {
            const long n = static_cast<long>(k) * 64 + i;  // the microphone's frame
            const auto s = static_cast<int16_t>(std::lround(8000 * std::sin(2 * M_PI * 1000 * n / 8000.0)));
            ASSERT_EQ(got[k][26 + static_cast<size_t>(i)], _af_linear2ulaw(s)) << "seq " << h.seq << " sample " << i;
        }
    }
}

// The ring as the peer sees it through the speaker: nothing until 10 were
// held, then the packets in arrival order; duplicates of held packets, the
// unit's own address, a third address and short datagrams dropped; a long
// one cut; a played seq taken again; silence when empty; a burst beyond 50
// held cut at 50 (one more when the speaker took one meanwhile).
TEST_F(Talk, PeerPacketsPlayThroughTheRing)
{
    ASSERT_EQ(API_talk_on_by_unicast(net->address(2), TALK_AUDIO_PORT, TALK_AUDIO_PORT), 0);
    ASSERT_TRUE(wait_printed("=======qel_TaskProcessEvent_Audio_enc ok======")) << out->text();
    nt::Ns_Socket own(*net, 1, 0);  // a socket of the unit's own address
    ASSERT_TRUE(own.ok());

    for (uint16_t s = 1; s <= 5; s++) to_unit(*peer, constant_datagram(s, static_cast<uint8_t>(0x80 + s)));
    to_unit(*peer, constant_datagram(3, 0xB3));           // held already
    to_unit(*peer, constant_datagram(6, 0x86, 120));      // long: cut to 90
    to_unit(*peer, constant_datagram(20, 0xB2, 60));      // short
    to_unit(*peer, constant_datagram(21, 0xB5, 89));      // short, within the second
    to_unit(own, constant_datagram(30, 0xB0));            // the unit's own address
    to_unit(*third, constant_datagram(31, 0xB1));         // not the peer
    for (uint16_t s = 7; s <= 9; s++) to_unit(*peer, constant_datagram(s, static_cast<uint8_t>(0x80 + s)));
    ASSERT_TRUE(wait_printed("...rec local pack...")) << out->text();
    // 9 held: 40 blocks later still nothing played.
    drain();
    ASSERT_EQ(from_unit(40).size(), 40u);
    EXPECT_TRUE(ut::sound_recordings(*ctl).empty()) << cmd("sound-rec");

    to_unit(*peer, constant_datagram(10, 0x8A));
    ASSERT_PLAYED(wait_played(ulaw_value(0x8A)));
    to_unit(*peer, constant_datagram(1, 0x90));           // played before: taken
    ASSERT_PLAYED(wait_played(ulaw_value(0x90)));
    {
        // The burst leaves at once, as the unit's own talk threads would send
        // it: a loaded host must not spread it over the speaker's blocks.
        sched_param rt{};
        rt.sched_priority = sched_get_priority_min(SCHED_RR);
        const bool raised = sched_setscheduler(0, SCHED_RR, &rt) == 0;
        std::vector<std::vector<uint8_t>> burst;
        for (uint16_t i = 0; i < 60; i++) burst.push_back(constant_datagram(static_cast<uint16_t>(100 + i), static_cast<uint8_t>(0x10 + i)));
        for (const auto& d : burst) to_unit(*peer, d);
        sched_param normal{};
        if (raised) sched_setscheduler(0, SCHED_OTHER, &normal);
    }
    ASSERT_PLAYED(wait_played(ulaw_value(0x10 + 49)));
    API_talk_off();

    if (!starved(out->text()).empty()) GTEST_SKIP() << "the host starved the unit: " << starved(out->text());
    std::vector<int> want;
    for (int s = 1; s <= 10; s++) want.push_back(ulaw_value(static_cast<uint8_t>(0x80 + s)));
    want.insert(want.end(), {0, ulaw_value(0x90), 0});
    const std::vector<int> played = played_values();
    ASSERT_GE(played.size(), want.size() + 51);
    EXPECT_EQ(std::vector<int>(played.begin(), played.begin() + static_cast<long>(want.size())), want);
    size_t n = 0;
    for (size_t i = want.size(); i < played.size() && played[i] != 0; i++, n++)
        EXPECT_EQ(played[i], ulaw_value(static_cast<uint8_t>(0x10 + n))) << "burst packet " << n;
    EXPECT_GE(n, 50u);
    EXPECT_LE(n, 52u);
    EXPECT_EQ(played.back(), 0);
    EXPECT_EQ(played.size(), want.size() + n + 1);
    // Reported at once, then the rest of that second at talk off.
    EXPECT_TRUE(printed("talk audio: 1 datagrams longer than 90 bytes cut to 90, 0 shorter dropped")) << out->text();
    EXPECT_TRUE(printed("talk audio: 0 datagrams longer than 90 bytes cut to 90, 2 shorter dropped")) << out->text();
    EXPECT_TRUE(printed("api_talk_turn_off"));
    // Talk is off: no more datagrams.
    drain();
    bool got = true;
    for (int i = 0; i < 3 && got; i++) peer->recv(300, &got);
    EXPECT_FALSE(got);
}

// Remote port 0 sends nothing but plays; a second talk-on while talk runs
// changes nothing; after talk off the next talk starts afresh at seq 1.
TEST_F(Talk, RemotePortZeroAndASecondTalkOn)
{
    ASSERT_EQ(API_talk_on_by_unicast(net->address(2), TALK_AUDIO_PORT, 0), 0);
    ASSERT_TRUE(wait_printed("=======qel_TaskProcessEvent_Audio_enc ok======"));
    for (uint16_t s = 1; s <= 10; s++) to_unit(*peer, constant_datagram(s, static_cast<uint8_t>(0x80 + s)));
    ASSERT_PLAYED(wait_played(ulaw_value(0x8A)));
    EXPECT_EQ(API_talk_on_by_unicast(net->address(2), TALK_AUDIO_PORT, TALK_AUDIO_PORT), 0);
    const size_t before = blocks(recording()).size();
    ASSERT_PLAYED(poll_until([&] { return blocks(recording()).size() >= before + 40; }, 10s));
    bool got = false;
    peer->recv(0, &got);
    EXPECT_FALSE(got) << "a datagram with remote port 0";
    drain();

    API_talk_off();
    ASSERT_EQ(API_talk_on_by_unicast(net->address(2), TALK_AUDIO_PORT, TALK_AUDIO_PORT), 0);
    const auto first = from_unit(1);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(switch_pack_head_get(first[0].data()).seq, 1);
}

// Talk off while the capture device still refuses its parameters ends the
// capture thread once the open returns: the devices close and the next talk
// runs.
TEST_F(Talk, TalkOffDuringDeviceRetriesEndsTheThread)
{
    cmd("sound-fault refuse-params 1 1500");
    ASSERT_EQ(API_talk_on_by_unicast(net->address(2), TALK_AUDIO_PORT, TALK_AUDIO_PORT), 0);
    ASSERT_TRUE(wait_printed("alsa_open_r: Error setting params (for")) << out->text();
    API_talk_off();
    EXPECT_FALSE(printed("=======qel_TaskProcessEvent_Audio_enc ok======"));
    EXPECT_TRUE(ut::wait_until([&] { return cmd("sound").find("stream ") == std::string::npos; }, 10s)) << cmd("sound");
    bool got = true;
    peer->recv(200, &got);
    EXPECT_FALSE(got);

    ASSERT_EQ(API_talk_on_by_unicast(net->address(2), TALK_AUDIO_PORT, TALK_AUDIO_PORT), 0);
    const auto first = from_unit(1);
    ASSERT_EQ(first.size(), 1u) << out->text();
    EXPECT_EQ(switch_pack_head_get(first[0].data()).seq, 1);
}

// A receive port that cannot be bound fails the talk-on with -1 and leaves
// no side running.
TEST_F(Talk, BindFailureFailsTalkOn)
{
    nt::Ns_Socket taken(*net, 1, TALK_AUDIO_PORT);
    ASSERT_TRUE(taken.ok());
    EXPECT_EQ(API_talk_on_by_unicast(net->address(2), TALK_AUDIO_PORT, TALK_AUDIO_PORT), -1);
    EXPECT_TRUE(ut::wait_until([&] { return cmd("sound").find("stream ") == std::string::npos; }, 10s)) << cmd("sound");
    bool got = true;
    peer->recv(200, &got);
    EXPECT_FALSE(got);
    EXPECT_EQ(audio_state.load(), 0);
}

// The talk port is taken on the Wi-Fi interface only: the socket table of
// the unit's namespace (ss, as a person would look) shows it bound to wlan0,
// never on every interface.
TEST_F(Talk, TheTalkPortListensOnWifiOnly)
{
    ASSERT_EQ(API_talk_on_by_unicast(net->address(2), TALK_AUDIO_PORT, TALK_AUDIO_PORT), 0);
    const std::string port = std::to_string(TALK_AUDIO_PORT);
    std::string table;
    EXPECT_TRUE(ut::wait_until(
        [&] {
            ut::Child ss(net->exec_argv(1, {"ss", "-H", "-u", "-l", "-n", "sport", "=", ":" + port}));
            ss.wait_exit(10s);
            table = ss.output();
            return table.find(":" + port) != std::string::npos;
        },
        10s));
    EXPECT_NE(table.find("%wlan0:" + port), std::string::npos) << table;
    EXPECT_EQ(table.find("0.0.0.0:" + port), std::string::npos) << table;
}
