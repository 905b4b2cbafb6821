// Gateway network management across network namespaces: gateway_bridge
// processes, each on eth0 with its own root (parameter 20 at 198.18.0.i)
// and simulated MCU, and an indoor_app on wlan0, all on one hub. The
// simulated MCU sends the network requests and shows the replies decoded.
#include "netns.h"
#include "sim_expect.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using namespace std::chrono_literals;

// Members go in reverse order of declaration, so the app ends before the control link, the
// simulator and, last of these, the root directory they work in. Moving a Device hands over its
// processes without restarting them.
struct Device {
    int n = 0;
    std::unique_ptr<ut::Temp_Root> root;
    std::unique_ptr<ut::Child> sim;
    std::unique_ptr<ut::Sim_Control> ctl;
    std::unique_ptr<ut::Child> app;
    std::map<std::string, std::string> env;
};

// Counts lines, not occurrences, from index from on. It looks at the output read so far and never
// waits, so a result of 0 says something only after a wait for a line that comes later.
int count(ut::Child& c, const std::string& text, size_t from = 0)
{
    auto lines = c.lines();
    int n = 0;
    for (size_t i = from; i < lines.size(); i++)
        if (lines[i].find(text) != std::string::npos) n++;
    return n;
}

// There is no SetUp: the tests need different networks, so each calls make_net first and then
// starts its devices, whose command lines come from net. As net is declared before the devices, it
// outlives their processes.
struct Gateway_Net : ::testing::Test {
    std::unique_ptr<ut::Netns_Group> net;
    std::vector<Device> gw;   // gw[i - 1] is gateway i
    Device indoor;

    void make_net(int units, const std::string& ifnames)
    {
        net = std::make_unique<ut::Netns_Group>(units, "gwn", ifnames);
        ASSERT_TRUE(net->ok()) << net->error();
    }
    // Gateway i's root, prepared as scripts/run.sh prepares one.
    void add_gateway(int i)
    {
        Device d;
        d.n = i;
        d.root = std::make_unique<ut::Temp_Root>();
        ut::Child prepare({"/bin/sh", ut::source_path("scripts/prepare-root.sh"), d.root->dir(), ut::build_path(""),
                           "--gateway", std::to_string(i)});
        ASSERT_EQ(prepare.wait_exit(20s), 0) << prepare.output();
        // The scale divides the waits of unit time: at 1 a gateway's 4 s wait takes 4 s, while at
        // the indoor unit's 20 it takes 0.2 s.
        d.env = {{"UNIT_ROOT", d.root->dir()}, {"HOME", d.root->dir() + "/"}, {"UNIT_TIME_SCALE", "1"}};
        // The device is stored before it is started, so start_gateway fills in the vector's own
        // element. A later add_gateway may move the elements, so a Device& taken earlier must not
        // be used after it.
        gw.push_back(std::move(d));
        start_gateway(gw.back());
    }
    void start_gateway(Device& d)
    {
        // The simulator comes first because the gateway sends its reset notice to the MCU as it
        // starts.
        d.sim = ut::start_sim(*d.root, {"--gateway"}, d.env);
        ASSERT_NE(d.sim, nullptr);
        d.ctl = std::make_unique<ut::Sim_Control>(*d.root);
        ASSERT_TRUE(d.ctl->connect());
        d.app = std::make_unique<ut::Child>(net->exec_argv(d.n, {ut::build_path("gateway_bridge/gateway_bridge")}),
                                            d.env);
        // Until this exchange is over the gateway does not read its MCU's requests, and a command
        // given earlier would be lost.
        ASSERT_GE(d.app->wait_line("reset notice answered", 30s), 0) << d.app->output();
    }
    // The root and the network namespace stay, so saved parameters, route.sh and the interface's
    // address carry over. The simulator is a new process with empty output: line indexes taken
    // before the restart no longer apply.
    void restart_gateway(Device& d)
    {
        d.app.reset();
        d.ctl.reset();
        d.sim.reset();
        start_gateway(d);
    }
    // Returns as soon as the process is started. The caller has to wait for the simulator's "the
    // unit takes input" before it relies on the unit.
    void start_indoor(int i)
    {
        indoor.n = i;
        indoor.root = std::make_unique<ut::Temp_Root>();
        ut::Child prepare({"/bin/sh", ut::source_path("scripts/prepare-root.sh"), indoor.root->dir(),
                           ut::build_path("")});
        ASSERT_EQ(prepare.wait_exit(20s), 0) << prepare.output();
        // The script names the MAC and address the network group has for unit i, so running it
        // keeps the unit at the place the hub's other members know.
        indoor.root->write("/mnt/nand1-1/route.sh",
                           "#!/bin/sh\n/sbin/ifconfig wlan0 hw ether " + net->mac_text(i) + " #mac\n"
                           "/sbin/ifconfig wlan0 " + net->address_text(i) + " up #ip\n"
                           "/sbin/route add -net 224.0.0.0 netmask 255.255.255.0 dev wlan0 #mask\n");
        indoor.env = {{"UNIT_ROOT", indoor.root->dir()}, {"UNIT_TIME_SCALE", "20"}};
        indoor.sim = ut::start_sim(*indoor.root, {}, indoor.env);
        ASSERT_NE(indoor.sim, nullptr);
        indoor.app = std::make_unique<ut::Child>(net->exec_argv(i, {ut::build_path("base/indoor_app")}), indoor.env);
    }
    // A request from gateway i's MCU and the decoded reply it waits for.
    void ask(int i, const std::string& command, const std::string& reply, std::chrono::milliseconds limit = 20s)
    {
        Device& d = gw[static_cast<size_t>(i - 1)];
        // Taken before the command is sent, so the same reply to an earlier request cannot satisfy
        // this wait.
        size_t from = d.sim->line_count();
        ut::sim_ok(*d.ctl, command);
        EXPECT_GE(d.sim->wait_line(reply, limit, from), 0) << command << "\n" << d.sim->output() << d.app->output();
    }
    std::string ip_addr(int i)
    {
        // With an empty command exec_argv gives just the prefix that enters the namespace. Its
        // first word is the ip tool itself, which is used again as the command to run inside.
        std::vector<std::string> argv = net->exec_argv(i, {});
        // The braced list holds copies, so argv[0] stays valid while the insert makes argv grow.
        argv.insert(argv.end(), {argv[0], "-4", "addr", "show", "dev", net->ifname(i)});
        ut::Child ip(argv);
        ip.wait_exit(10s);
        return ip.output();
    }
    void ip_cmd(int i, std::vector<std::string> args)
    {
        std::vector<std::string> argv = net->exec_argv(i, {});
        argv.push_back(argv[0]);
        argv.insert(argv.end(), args.begin(), args.end());
        ut::Child ip(argv);
        EXPECT_EQ(ip.wait_exit(10s), 0) << ip.output();
    }
};

TEST_F(Gateway_Net, StartsDipSetsTheAddressAndItSurvivesARestart)
{
    UT_REQUIRE_NETNS();
    make_net(2, "eth0");
    add_gateway(1);
    Device& g = gw[0];
    // The reset notice went once: the MCU's answer came in time, no second try.
    EXPECT_GE(g.app->wait_line("not write to rout.sh", 1s), 0) << "parameter 20 is eth0's address already";
    EXPECT_GE(g.sim->wait_line("gateway -> reset notice", 1s), 0);
    EXPECT_GE(g.sim->wait_line("reset notice answer (0xD0)", 1s), 0);
    EXPECT_EQ(count(*g.app, "udp send len"), 0) << "nothing goes to the LAN at start";

    ask(1, "gw-dip 23", "gw reply dip: result 0 (done)");
    EXPECT_TRUE(ut::wait_until([&] { return ip_addr(1).find("inet 198.18.0.23/24 ") != std::string::npos; }, 20s))
        << ip_addr(1);
    EXPECT_TRUE(ut::wait_until([&] { return ip_addr(1).find("198.18.0.1/") == std::string::npos; }, 20s))
        << "the old address went: " << ip_addr(1);
    const std::string script = g.root->read("/mnt/nand1-1/route.sh");
    EXPECT_NE(script.find("\n/sbin/ifconfig eth0 198.18.0.23 up #ip\n"), std::string::npos) << script;
    EXPECT_NE(script.find("\nusleep 1000000 //\n/sbin/ifconfig eth0 down\n"), std::string::npos) << script;
    EXPECT_NE(g.root->read("/sim/commands.log").find(" /mnt/nand1-1/route.sh\n"), std::string::npos);
    // The parameter file is polled separately, as its write need not be finished when the
    // interface has the new address.
    EXPECT_TRUE(ut::wait_until(
        [&] { return g.root->read("/mnt/nand1-2/eeprom.vdr").find("\n0x808016=198.18.0.23\n") != std::string::npos; },
        10s))
        << g.root->read("/mnt/nand1-2/eeprom.vdr");

    // A peer (udp_peer in namespace 2) asks at the new address: answers go to
    // where a request came from, never to an address the request names.
    ut::Child peer(net->exec_argv(2, {ut::build_path("tools/udp_peer/udp_peer"), "--bridge", "--stay"}));
    ASSERT_GE(peer.wait_line("ready port=25050", 20s), 0) << peer.output();
    // In bytes: 64 64 is task 100 twice, 68 is command 104, and c6 12 00 17 is 198.18.0.23. The
    // answer carries the command with its top bit set, 68 + 80 = e8, then the same address and 01.
    peer.write_stdin("send 198.18.0.23 64646800c6120017\n");  // 104 for the gateway's own address
    EXPECT_GE(peer.wait_line("payload=6464e800c612001701", 20s), 0) << peer.output() << g.app->output();
    peer.write_stdin("send 198.18.0.23 64646700c612000900\n");  // 103 naming another requester
    EXPECT_GE(g.app->wait_line("online check from 198.18.0.2 names 198.18.0.9 as the requester: dropped", 20s), 0);
    // Here c6120002 matches the sender. The answer, e7 for 67, names the gateway's own address,
    // c6120017, not the requester's.
    peer.write_stdin("send 198.18.0.23 64646700c612000200\n");  // 103 from the peer itself
    EXPECT_GE(peer.wait_line("payload=6464e700c612001701", 20s), 0) << peer.output();
    EXPECT_GE(g.sim->wait_line("gateway -> online lamp: 198.18.0.2 asked", 20s), 0);
    // Counted after the later request was answered, so the dropped one has had its turn by then.
    EXPECT_EQ(count(peer, "payload=6464e7"), 1) << "nothing answered the request that named 198.18.0.9";

    restart_gateway(g);
    EXPECT_GE(g.app->wait_line("not write to rout.sh", 1s), 0) << g.app->output();
    EXPECT_NE(g.root->read("/mnt/nand1-1/route.sh").find(" 198.18.0.23 up #ip\n"), std::string::npos);
    EXPECT_NE(ip_addr(1).find("inet 198.18.0.23/24 "), std::string::npos);

    ask(1, "gw-dip 0", "gw reply dip: result 2 (disabled)");
    ask(1, "gw-quality", "gw reply quality: grade 1");
    EXPECT_NE(g.root->read("/sim/commands.log").find(" ping -c 2 -s 1400 198.18.0.254\n"), std::string::npos);
}

TEST_F(Gateway_Net, ListOnlineAndConflictAmongThreeGatewaysBesideAnIndoorUnit)
{
    UT_REQUIRE_NETNS();
    make_net(4, "eth0,eth0,eth0,wlan0");
    // The unit boots while the gateways are started one by one; the wait for it comes after them.
    start_indoor(4);
    for (int i = 1; i <= 3; i++) add_gateway(i);
    ASSERT_GE(indoor.sim->wait_line("the unit takes input", 60s), 0) << indoor.app->output();

    // The list: the broadcast reaches gateways 2 and 3, whose answers make it.
    ask(1, "gw-list-update", "gw reply list-update: started");
    // This has to follow at once, while the first update still runs. The wait for its end comes
    // further down.
    ask(1, "gw-list-update", "gw reply list-update: one runs already");
    for (int i = 2; i <= 3; i++)
        EXPECT_GE(gw[static_cast<size_t>(i - 1)].app->wait_line("dispatch [100] udp data", 20s), 0);
    ASSERT_GE(gw[0].app->wait_line("ipg list update over", 20s), 0);
    // The node lines are searched from the start of the simulator's output. The second call still
    // proves a new list, because the restart in between gave gateway 1 a new simulator. The own
    // node must be number 0; the order of the other two is left open.
    auto read_list = [&] {
        ask(1, "gw-list-read 0 5", "gw reply list-read: size 3 first 0 nodes 3");
        Device& g = gw[0];
        EXPECT_GE(g.sim->wait_line("gw node 0: attr 0 ip 198.18.0.1 mac 02:00:00:00:00:01", 5s), 0);
        EXPECT_GE(g.sim->wait_line("attr 0 ip 198.18.0.2 mac 02:00:00:00:00:02", 5s), 0);
        EXPECT_GE(g.sim->wait_line("attr 0 ip 198.18.0.3 mac 02:00:00:00:00:03", 5s), 0);
    };
    read_list();
    // Nine nodes are asked for from index 2, but a list of 3 has just 3 - 2 = 1 left.
    ask(1, "gw-list-read 2 9", "gw reply list-read: size 3 first 2 nodes 1");

    // After a restart the list is empty until one update rebuilds it.
    restart_gateway(gw[0]);
    ask(1, "gw-list-read 0 5", "gw reply list-read: size 0 first 0 nodes 0");
    ask(1, "gw-list-update", "gw reply list-update: started");
    ASSERT_GE(gw[0].app->wait_line("ipg list update over", 20s), 0);
    read_list();

    // Online checks: a peer answers and its MCU gets the lamp notice; an
    // absent address gets no answer in two waits; the own one is answered here.
    ask(1, "gw-online 198.18.0.2", "gw reply online 198.18.0.2: 1");
    EXPECT_GE(gw[1].sim->wait_line("gateway -> online lamp: 198.18.0.1 asked", 20s), 0);
    EXPECT_GE(gw[1].sim->wait_line("online lamp answer (0xE7)", 20s), 0);
    const int checks = count(*gw[0].app, "udp send len = 14: ");
    ask(1, "gw-online 198.18.0.9", "gw reply online 198.18.0.9: 0", 30s);
    EXPECT_EQ(count(*gw[0].app, "udp send len = 14: "), checks + 2) << "an unanswered check goes twice";
    // This count takes sends of every length, so any datagram for the own address would show.
    const size_t sent = static_cast<size_t>(count(*gw[0].app, "udp send len"));
    ask(1, "gw-online 198.18.0.1", "gw reply online 198.18.0.1: 1");
    EXPECT_GE(gw[0].app->wait_line("ip just local!", 5s), 0);
    EXPECT_EQ(static_cast<size_t>(count(*gw[0].app, "udp send len")), sent) << "nothing sent for the own address";

    // Conflict: nobody else has gateway 1's address, then namespace 3 takes it.
    ask(1, "gw-conflict 198.18.0.1", "gw reply conflict 198.18.0.1: 0");
    ip_cmd(3, {"addr", "add", "198.18.0.1/24", "dev", "eth0"});
    ask(1, "gw-conflict 198.18.0.1", "gw reply conflict 198.18.0.1: 1");

    // The indoor unit and the gateways keep to their own traffic.
    for (auto& g : gw) {
        EXPECT_EQ(count(*g.app, "frame data err"), 0);
        EXPECT_EQ(count(*g.app, "checksum err"), 0);
        EXPECT_EQ(count(*g.app, "outside the subnet"), 0);
    }
    EXPECT_EQ(count(*indoor.app, "198.18.0.1:"), 0);
    EXPECT_TRUE(indoor.app->running());
}

}  // namespace
