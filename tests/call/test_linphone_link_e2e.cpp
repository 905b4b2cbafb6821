// The unit-to-unit video link on UDP port 28002: indoor_app on its simulated
// board in namespace 1 (198.18.0.1), started on first use by the host's
// video-link input; udp_peer in namespace 2 plays the other unit. Judged on
// the unit's answer lines (result, link state, mode), the frames the peer
// sees, and the programs the unit ran (its commands.log). Unit time runs ten
// times faster, so the 2-s and 12-s waits are short.
#include "tests/call/ip_units.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

using namespace std::chrono_literals;
using ip_units::Unit;

constexpr const char* kPeerIp = "198.18.0.2";

struct Linphone_Link : ::testing::Test {
    std::unique_ptr<ut::Netns_Group> net;
    Unit u;
    std::unique_ptr<ut::Child> peer;

    void SetUp() override
    {
        UT_REQUIRE_NETNS();
        net = std::make_unique<ut::Netns_Group>(2);
        ASSERT_TRUE(net->ok()) << net->error();
        u.n = 1;
        ASSERT_NO_FATAL_FAILURE(ip_units::prepare(*net, u, "10"));
        // The external program keeps running once started.
        u.root->write("/sim/canned/lumenhall.delay", "3600000");
        ASSERT_NO_FATAL_FAILURE(ip_units::start(*net, u));
        peer = std::make_unique<ut::Child>(
            net->exec_argv(2, {ut::build_path("tools/udp_peer/udp_peer"), "--iface", "wlan0", "--port", "28002",
                               "--remote-port", "28002"}),
            u.env);
        ASSERT_GE(peer->wait_line("ready port=", 10s), 0) << peer->output();
    }

    // A command to the peer, and the line it answers with (its first word by default).
    void peer_says(const std::string& command, std::string answer = "")
    {
        if (answer.empty()) answer = command.substr(0, command.find(' '));
        const size_t at = peer->line_count();
        peer->write_stdin(command + "\n");
        ASSERT_GE(peer->wait_line(answer, 10s, at), 0) << peer->output();
    }

    // The unit's answer to a video-link input: "<result>, link state <s>, mode <m>".
    std::string link(const std::string& input)
    {
        const size_t at = u.mark();
        u.cmd(input);
        const std::string head = "page input: " + input + ": ";
        const int line = u.app->wait_line(head, 60s, at);
        if (line < 0) {
            ADD_FAILURE() << u.app->output();
            return "no answer";
        }
        const std::string l = u.app->lines()[static_cast<size_t>(line)];
        return l.substr(l.find(head) + head.size());
    }

    int runs(const std::string& command_line)
    {
        const std::string log = u.root->read("/sim/commands.log");
        int n = 0;
        for (size_t at = 0; (at = log.find(command_line + "\n", at)) != std::string::npos; at++) n++;
        return n;
    }
};

// This unit asks: accepted (3) starts its own side, unlinked (9) stops it;
// refused (4), acknowledged without a response (2), never acknowledged (5).
TEST_F(Linphone_Link, RequestsEndInTheLinkStateThePeerGives)
{
    peer_says("respond 1 01000000 as=2");
    EXPECT_EQ(link(std::string("video-link client ") + kPeerIp + " auto"), "0, link state 3, mode 1")
        << peer->output() << u.app->output();
    EXPECT_GE(peer->wait_line("rx from=198.18.0.1 cmd=0x0001 id=", 10s), 0);
    EXPECT_NE(peer->output().find("data=0100000001000000"), std::string::npos) << "direction 1, auto talk";
    EXPECT_EQ(runs("/mnt/lumenhall/lumenhall -D -a"), 1);

    peer_says("respond 3 01000000 as=4");
    EXPECT_EQ(link(std::string("video-unlink client ") + kPeerIp), "0, link state 9, mode 0");
    EXPECT_GE(peer->wait_line("rx from=198.18.0.1 cmd=0x0003 id=", 10s), 0);

    peer_says("respond 1 02000000 as=2");
    EXPECT_EQ(link(std::string("video-link server ") + kPeerIp), "-1, link state 4, mode 0");
    EXPECT_EQ(runs("/mnt/lumenhall/lumenhall -C"), 0) << "a refused link starts nothing";

    peer_says("respond 1 off");
    EXPECT_EQ(link(std::string("video-link server ") + kPeerIp), "-1, link state 2, mode 0");

    peer_says("acks off");
    EXPECT_EQ(link(std::string("video-link server ") + kPeerIp), "-1, link state 5, mode 0");
    EXPECT_EQ(runs("/mnt/lumenhall/lumenhall -C"), 0);
}

// The peer asks: this unit takes the side it is given and answers 1, or 2
// when its program cannot run; short frames and echoes change nothing.
TEST_F(Linphone_Link, PeerRequestsStartThisUnitsSideOrAreRefused)
{
    // The link is started on first use: an unlink in mode 0 sends nothing.
    EXPECT_EQ(link(std::string("video-unlink server ") + kPeerIp), "0, link state 0, mode 0");

    // Direction 0: this unit is to watch (client).
    size_t at = peer->line_count();
    peer_says("send 198.18.0.1 1 0000000000000000", "sent to=");
    ASSERT_GE(peer->wait_line("rx from=198.18.0.1 cmd=0x0002 ", 20s, at), 0) << peer->output();
    EXPECT_GE(peer->wait_line("data=01000000", 1s, at), 0) << peer->output();
    EXPECT_EQ(runs("/mnt/lumenhall/lumenhall -D"), 1);

    // Unlinked again: the client stops after the SIP agent's close and quit.
    at = peer->line_count();
    peer_says("send 198.18.0.1 3 0000000000000000", "sent to=");
    ASSERT_GE(peer->wait_line("rx from=198.18.0.1 cmd=0x0004 ", 20s, at), 0) << peer->output();
    EXPECT_GE(peer->wait_line("data=01000000", 1s, at), 0) << peer->output();
    EXPECT_TRUE(u.says("linphone client turn off ok!", 0));

    // A program that ends at once (status 127): mode stays 0, result 2.
    u.root->write("/sim/canned/lumenhall.delay", "0");
    u.root->write("/sim/canned/lumenhall.status", "127");
    at = peer->line_count();
    peer_says("send 198.18.0.1 1 0000000000000000", "sent to=");
    ASSERT_GE(peer->wait_line("rx from=198.18.0.1 cmd=0x0002 ", 20s, at), 0) << peer->output();
    EXPECT_GE(peer->wait_line("data=02000000", 1s, at), 0) << peer->output();

    // Too short for its command, or not reliable data: dropped.
    const size_t m = u.mark();
    peer_says("send 198.18.0.1 1 01", "sent to=");
    EXPECT_TRUE(u.says("linphone link: command 1 from 0xc6120002 with 1 data bytes (8 needed): dropped", m));
    peer_says("echo 198.18.0.1", "sent");
    // The refusal's answer was acknowledged: the state says refused, not linked.
    EXPECT_EQ(link(std::string("video-unlink server ") + kPeerIp), "0, link state 4, mode 0");
}

}  // namespace
