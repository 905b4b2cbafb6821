// The gateways' UDP link on eth0: frames sent and received against
// udp_peer --bridge in a second namespace, checked, and routed to the task
// named by byte 0 of their message.
#include "gateway_bridge/vdp_IoServer.h"
#include "gateway_bridge/vdp_controller.h"
#include "gateway_bridge/vdp_logfile.h"
#include "gateway_bridge/vdp_udp_manage.h"

#include "base/util/util_net.h"
#include "netns.h"
#include "stdout_capture.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;

constexpr const char* kLog = "/mnt/nand1-2/business.log";

// High digit first and in lower case, the form used both in the peer's commands and in the output
// it is compared with.
std::string hex_of(const std::vector<uint8_t>& b)
{
    static const char d[] = "0123456789abcdef";
    std::string s;
    for (uint8_t v : b) {
        s += d[v >> 4];
        s += d[v & 15];
    }
    return s;
}

// A frame as a peer sends it; sum_delta spoils the sum.
std::vector<uint8_t> frame(std::vector<uint8_t> payload, int sum_delta = 0)
{
    // The length byte counts the whole frame: four header bytes, the payload and the sum. 4 bytes
    // of payload give 9, and 242 give 247; above 250 the value would wrap.
    std::vector<uint8_t> f = {0xA1, 0xA5, 0x01, static_cast<uint8_t>(payload.size() + 5)};
    f.insert(f.end(), payload.begin(), payload.end());
    unsigned s = 0;
    for (uint8_t v : f) s += v;
    // The low byte of the sum over header and payload; a sum_delta of 1 leaves everything else in
    // the frame valid.
    f.push_back(static_cast<uint8_t>(s + sum_delta));
    return f;
}

// The gateway's side in namespace 1 (this process: the link, the controller,
// task 101 and the business log), the peer in namespace 2.
struct Bridge_Udp : ::testing::Test {
    ut::Temp_Root root;
    std::unique_ptr<ut::Netns_Group> net;
    std::unique_ptr<ut::Stdout_Capture> out;
    std::unique_ptr<ut::Child> peer;
    std::thread controller;

    void SetUp() override
    {
        UT_REQUIRE_NETNS();
        net = std::make_unique<ut::Netns_Group>(2, "gwu", "eth0");
        ASSERT_TRUE(net->ok()) << net->error();
        // Entered before any thread is started: on Linux a new thread inherits its creator's
        // network namespace, so the link and the controller end up on this side's eth0.
        ASSERT_TRUE(net->enter(1));
        util_net_set_interface("eth0");
        // Capturing begins here so that start can find the link's first message in the text.
        out = std::make_unique<ut::Stdout_Capture>();
    }
    // Kept apart from SetUp so that a test can change the network first or give the peer more
    // arguments. The log, the io server and the controller come up before the link that feeds
    // them.
    void start(const std::vector<std::string>& peer_args = {})
    {
        InitialLogFileLines();
        ASSERT_EQ(init_vdp_logfile_task(), 0);
        ASSERT_EQ(init_vdp_io_server_task(), 0);
        ASSERT_EQ(init_vdp_controller_task(), 0);
        controller = std::thread(vdp_controller_task);
        ASSERT_EQ(init_vdp_udp_manage_task(), 0);
        // The receiving thread starts on its own time, and a datagram sent before it listens could
        // be lost, as UDP doesn't repeat it.
        ASSERT_TRUE(said("wait_cmdin_data_task_thread starting")) << out->text();
        std::vector<std::string> argv = {ut::build_path("tools/udp_peer/udp_peer"), "--bridge", "--stay"};
        argv.insert(argv.end(), peer_args.begin(), peer_args.end());
        peer = std::make_unique<ut::Child>(net->exec_argv(2, argv));
        // Likewise the peer must have its port before the gateway sends to it.
        ASSERT_GE(peer->wait_line("ready port=25050", 20s), 0) << peer->output();
    }
    // The reverse of start: the link stops first, so no new frames arrive while the controller is
    // joined, and the log goes last of the tasks. Output is captured until the peer is gone.
    void TearDown() override
    {
        close_vdp_udp_manage_task();
        exit_vdp_controller_task();
        if (controller.joinable()) controller.join();
        exit_vdp_io_server_task();
        exit_vdp_logfile_task();
        peer.reset();
        out.reset();
    }
    // Counts over everything printed since SetUp, so a text that has appeared before needs its
    // earlier count plus one as times.
    bool said(const std::string& text, size_t times = 1)
    {
        return ut::wait_until([&] { return out->count(text) >= times; }, 20s);
    }
    void peer_do(const std::string& command) { peer->write_stdin(command + "\n"); }
};

TEST_F(Bridge_Udp, SendsFramesToPort25050AndRefusesOversizedPayloads)
{
    start();
    const uint8_t payload[4] = {100, 100, 103, 0};
    // The all-ones address is the broadcast address, so the peer gets the frame without being
    // named.
    EXPECT_EQ(vdp_udp_manage_send_cmd(0xFFFFFFFFu, payload, sizeof payload), 0);
    EXPECT_GE(peer->wait_line("rx-bridge from=198.18.0.1 port=", 20s), 0) << peer->output();
    // Header a1 a5 01 09, the payload, then the sum: the eight bytes add up to 0x27F, which leaves
    // 7f.
    EXPECT_GE(peer->wait_line("payload=64646700 to=255.255.255.255 frame=a1a501096464670" "07f", 20s), 0)
        << peer->output();

    // The largest payload goes as a 247-byte frame; one byte more is refused.
    std::vector<uint8_t> big(242, 0x5a);
    EXPECT_EQ(vdp_udp_manage_send_cmd(net->address(2), big.data(), 242), 0);
    EXPECT_GE(peer->wait_line("payload=" + hex_of(big) + " to=198.18.0.2", 20s), 0) << peer->output();
    big.push_back(0x5a);
    EXPECT_EQ(vdp_udp_manage_send_cmd(net->address(2), big.data(), 243), -1);
    EXPECT_TRUE(said("payload of 243 bytes refused"));
}

TEST_F(Bridge_Udp, ReceivedFramesAreCheckedAndRoutedByTheirTarget)
{
    start();
    // The second byte becomes 0x55 and the sum is moved by the same difference, so it still
    // matches. The case expects this frame to be dispatched: that byte alone doesn't get a frame
    // rejected.
    std::vector<uint8_t> wrong_magic = frame({101, 100, 6, 0});
    wrong_magic[1] = 0x55;
    wrong_magic.back() = static_cast<uint8_t>(wrong_magic.back() - 0xA5 + 0x55);
    std::vector<uint8_t> big(242, 0);
    big[0] = 101;
    const struct {
        std::string command;
        std::string line;  // what the gateway says of it
    } cases[] = {
        {"send 198.18.0.1 65640600", "dispatch [101] udp data"},
        {"send 198.18.0.1 65640600 port=25057", "[r25007:a1,a5,01,09,65,64,06,00"},
        {"send 198.18.0.1 65640600 port=25051", "[r25001:a1,a5,01,09,65,64,06,00"},
        {"raw 198.18.0.1 " + hex_of(wrong_magic), "dispatch [101] udp data"},
        // A frame of the largest size is taken whole.
        {"send 198.18.0.1 " + hex_of(big), "udp recv len = 247"},
        {"send 198.18.0.1 68640600", "no task [104]: udp data dropped"},
        {"raw 198.18.0.1 " + hex_of(frame({101, 100, 6, 0}, 1)), "checksum err = "},
        {"raw 198.18.0.1 " + hex_of(std::vector<uint8_t>(300, 0xA1)), "frame data err!"},
        {"raw 198.18.0.1 " + hex_of(frame(std::vector<uint8_t>(243, 101))), "frame data err!"},
    };
    size_t dispatched = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        // Taken before the command is sent, because several cases wait for the same text and an
        // earlier case's line would satisfy the wait at once.
        const size_t before = out->count(c.line);
        const size_t dispatched_before = out->count("dispatch [101] udp data");
        peer_do(c.command);
        EXPECT_TRUE(said(c.line, before + 1)) << out->text();
        // These cases wait for a line other than the dispatch. Waiting for the dispatch as well
        // keeps a late one from being counted in the next case.
        if (c.line.find("r2500") != std::string::npos || c.line.find("recv len = 247") != std::string::npos)
            EXPECT_TRUE(said("dispatch [101] udp data", dispatched_before + 1));
        dispatched = out->count("dispatch [101] udp data");
    }
    // The five are the plain frame, the two sent to ports 25057 and 25051, the one with the
    // changed second byte and the 247-byte one. Target 104 has no task, and the last three fail
    // the checks.
    EXPECT_EQ(dispatched, 5u) << "only the good frames reach task 101";
    // The bad sum and the oversized datagrams are in the business log too.
    EXPECT_TRUE(ut::wait_until([&] { return root.read(kLog).find("checksum err = ") != std::string::npos; }, 20s));
    // Polled, since the log file may be written after the text has reached stdout.
    EXPECT_TRUE(ut::wait_until([&] { return root.read(kLog).find("frame data err!") != std::string::npos; }, 20s));
}

TEST_F(Bridge_Udp, FramesFromOutsideTheSubnetAreDropped)
{
    // The peer gets a second address in another network; the gateway a
    // route back to it, so the kernel takes the datagram in.
    const std::string ip = net->exec_argv(1, {})[0];
    for (auto args : std::vector<std::vector<std::string>>{
             {"-n", net->name(2), "addr", "add", "198.51.100.2/24", "dev", "eth0"},
             {"-n", net->name(1), "route", "add", "198.51.100.0/24", "dev", "eth0"}}) {
        args.insert(args.begin(), ip);
        ut::Child c(args);
        EXPECT_EQ(c.wait_exit(10s), 0) << c.output();
    }
    // Started only now because the peer can't bind to an address its interface doesn't have yet.
    start({"--bind", "198.51.100.2"});
    peer_do("send 198.18.0.1 65640600");
    EXPECT_TRUE(said("frame from 198.51.100.2, outside the subnet of eth0: dropped")) << out->text();
    // Checked after the drop has been reported; before that, a count of 0 could just mean that the
    // frame hadn't arrived.
    EXPECT_EQ(out->count("dispatch [101]"), 0u);
}

}  // namespace
