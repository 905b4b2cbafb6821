// Network helpers on a real wlan0: a veth in a network namespace of this
// test, with peers on the same bridge (scripts/netns.sh).
#include "base/util/util_net.h"

#include "netns.h"
#include "platform/plat_time.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace std::chrono_literals;

namespace {

// Checks the network helpers on plain values, against canned ifconfig output and on an interface
// inside a network namespace made for the test. The namespace tests build a group and enter a unit
// before they open sockets or look up addresses, because both use the namespace of the calling
// thread. Addresses are held in network byte order throughout, as this conversion returns them.
// The interface name set by util_net_set_interface stays in force for later calls, so several
// tests set it before relying on it.
uint32_t ip(const char* text)
{
    in_addr a;
    EXPECT_EQ(inet_pton(AF_INET, text, &a), 1);
    return a.s_addr;
}

// Groups joined in this thread's namespace, as the kernel lists them.
bool igmp_lists(uint32_t group)
{
    // Read through thread-self because a namespace belongs to a thread, and the process's main
    // thread may be in another one.
    std::ifstream f("/proc/thread-self/net/igmp");
    std::stringstream s;
    s << f.rdbuf();
    char hex[9];
    snprintf(hex, sizeof hex, "%08X", group);
    return s.str().find(hex) != std::string::npos;
}

TEST(UtilNet, AddressConversions)
{
    const struct {
        const char* text;
        uint32_t host_order;
    } good[] = {{"192.168.1.10", 0xC0A8010A}, {"0.0.0.0", 0}, {"255.255.255.255", 0xFFFFFFFF}, {"10.0.5.23", 0x0A000517}};
    for (const auto& g : good) {
        uint32_t a = 1;
        EXPECT_EQ(ConvertIpStr2IpInt(g.text, &a), 0) << g.text;
        EXPECT_EQ(a, htonl(g.host_order)) << g.text;
        char back[NET_IP_STR_SIZE];
        EXPECT_EQ(ConvertIpInt2IpStr(htonl(g.host_order), back), 0);
        EXPECT_STREQ(back, g.text);
    }
    for (const char* bad : {"", "1.2.3", "1.2.3.256", "abc", "1.2.3.4 ", "1.2.3.4.5"}) {
        uint32_t a = 77;
        EXPECT_EQ(ConvertIpStr2IpInt(bad, &a), -1) << '"' << bad << '"';
        EXPECT_EQ(a, 77u) << "unchanged for " << bad;
    }
}

TEST(UtilNet, InterfaceSettingRefusesBadNames)
{
    EXPECT_STREQ(util_net_interface(), "wlan0");
    EXPECT_EQ(util_net_set_interface(""), -1);
    // This has 19 characters, while a Linux interface name holds at most 15. A refused name leaves
    // the earlier setting in place.
    EXPECT_EQ(util_net_set_interface("a-name-far-too-long"), -1);
    EXPECT_STREQ(util_net_interface(), "wlan0");
    EXPECT_EQ(util_net_set_interface("eth0"), 0);
    EXPECT_STREQ(util_net_interface(), "eth0");
    // Puts the usual name back, since the setting outlives this test.
    util_net_set_interface("wlan0");
}

TEST(UtilNet, AddressAndMacOfTheInterface)
{
    UT_REQUIRE_NETNS();
    ut::Netns_Group net(1);
    ASSERT_TRUE(net.ok()) << net.error();
    ASSERT_TRUE(net.enter(1));
    ASSERT_EQ(util_net_set_interface("wlan0"), 0);

    char text[NET_IP_STR_SIZE];
    EXPECT_EQ(GetLocalIp(), net.address(1));
    EXPECT_EQ(GetLocalIpStr(text), net.address(1));
    EXPECT_EQ(text, net.address_text(1));
    uint32_t mask = 0;
    ASSERT_EQ(GetLocalNetmask(&mask), 0);
    EXPECT_EQ(mask, htonl(0xFFFFFF00u));
    char mac[NET_MAC_STR_SIZE];
    // Filled with 'x' so that the length of 17, six pairs and five colons, shows that the function
    // wrote its own terminator.
    memset(mac, 'x', sizeof mac);
    ASSERT_EQ(GetLocalMacStr(mac), 0);
    EXPECT_EQ(mac, net.mac_text(1));
    EXPECT_EQ(strlen(mac), 17u);

    int index = -1;
    uint32_t address = 0;
    uint8_t hw[6] = {};
    ASSERT_EQ(read_interface("wlan0", &index, &address, hw), 0);
    EXPECT_EQ(index, static_cast<int>(if_nametoindex("wlan0")));
    EXPECT_EQ(address, net.address(1));
    uint8_t expected[6];
    net.mac(1, expected);
    EXPECT_EQ(memcmp(hw, expected, 6), 0);

    // An interface that is not there.
    ASSERT_EQ(util_net_set_interface("nosuch0"), 0);
    EXPECT_EQ(GetLocalIp(), NET_IP_NONE);
    EXPECT_EQ(GetLocalIpStr(text), NET_IP_NONE);
    // On failure the address text is emptied, whereas the netmask keeps its old value.
    EXPECT_STREQ(text, "");
    EXPECT_EQ(GetLocalNetmask(&mask), -1);
    EXPECT_EQ(mask, htonl(0xFFFFFF00u)) << "unchanged";
    EXPECT_EQ(GetLocalMacStr(mac), -1);
    EXPECT_EQ(read_interface("nosuch0", &index, &address, hw), -1);
    EXPECT_EQ(read_interface("lo", &index, nullptr, nullptr), 0) << "items not asked for are skipped";
}

TEST(UtilNet, ReceiveSocketHasItsOptions)
{
    UT_REQUIRE_NETNS();
    ut::Netns_Group net(1);
    ASSERT_TRUE(net.ok()) << net.error();
    ASSERT_TRUE(net.enter(1));

    // Keeps the first socket open while the second binds, so the second call succeeds only if the
    // port can be shared.
    std::vector<int> open_fds;
    for (int blocking : {0, 1}) {
        // The second one shares the port with the first.
        int fd = create_rcv_udp_socket("wlan0", 25007, blocking);
        ASSERT_GE(fd, 0);
        // A blocking argument of 0 must set O_NONBLOCK, and 1 must leave it clear.
        EXPECT_EQ((fcntl(fd, F_GETFL) & O_NONBLOCK) != 0, blocking == 0);
        int on = 0;
        socklen_t len = sizeof on;
        getsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, &len);
        EXPECT_EQ(on, 1);
        char dev[IFNAMSIZ] = {};
        len = sizeof dev;
        getsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, dev, &len);
        EXPECT_STREQ(dev, "wlan0");
        unsigned char loop = 0;
        len = sizeof loop;
        getsockopt(fd, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, &len);
        EXPECT_EQ(loop, 1);
        sockaddr_in sin;
        len = sizeof sin;
        getsockname(fd, reinterpret_cast<sockaddr*>(&sin), &len);
        EXPECT_EQ(ntohs(sin.sin_port), 25007);
        EXPECT_EQ(sin.sin_addr.s_addr, htonl(INADDR_ANY));
        open_fds.push_back(fd);
    }
    for (int fd : open_fds) close(fd);
    EXPECT_EQ(create_rcv_udp_socket("nosuch0", 25008, 1), -1);
    EXPECT_EQ(create_rcv_udp_socket(nullptr, 25008, 1), -1);
}

TEST(UtilNet, MulticastJoinReceivesAndLeaveStops)
{
    UT_REQUIRE_NETNS();
    ut::Netns_Group net(2);
    ASSERT_TRUE(net.ok()) << net.error();
    ASSERT_TRUE(net.enter(1));
    const uint32_t group = ip("236.6.6.1");

    int rcv = create_rcv_udp_socket("wlan0", 25007, 1);
    ASSERT_GE(rcv, 0);
    // Not listed before the join, so the later hit can only come from it.
    EXPECT_FALSE(igmp_lists(group));
    ASSERT_EQ(join_multicast_group("wlan0", rcv, "236.6.6.1"), 0);
    EXPECT_TRUE(igmp_lists(group));

    // A peer unit sends to the group.
    int sent = -2;
    // Entering a namespace affects only the calling thread, so the sender runs in its own thread
    // while the test stays in unit 1.
    std::thread peer([&] {
        // A failed assertion here leaves only the lambda; sent then keeps -2 and the check after
        // the join fails.
        ASSERT_TRUE(net.enter(2));
        int trs = create_trs_udp_socket();
        ASSERT_GE(trs, 0);
        Udp_Send_Data d = {group, 25007, "search", 6};
        sent = send_comm_udp_data(trs, d);
        close(trs);
    });
    // The join comes before sent is read, so the plain int needs no lock.
    peer.join();
    EXPECT_EQ(sent, 6);
    pollfd p = {rcv, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 5000), 1) << "the group's datagram did not arrive";
    char buf[32];
    sockaddr_in from;
    socklen_t len = sizeof from;
    ASSERT_EQ(recvfrom(rcv, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len), 6);
    EXPECT_EQ(std::string(buf, 6), "search");
    // The source must be unit 2, which rules out a datagram looped back from this unit.
    EXPECT_EQ(from.sin_addr.s_addr, net.address(2));

    ASSERT_EQ(leave_multicast_group("wlan0", rcv, "236.6.6.1"), 0);
    EXPECT_FALSE(igmp_lists(group));
    EXPECT_EQ(leave_multicast_group("wlan0", rcv, "236.6.6.1"), -1) << "not a member any more";

    EXPECT_EQ(join_multicast_group("wlan0", rcv, "not-a-group"), -1);
    EXPECT_EQ(join_multicast_group("nosuch0", rcv, "236.6.6.1"), -1);
    // This variant picks the interface by its address in place of its name; the group was left
    // above, so joining again is possible.
    EXPECT_EQ(join_multicast_group_ip(rcv, group, net.address(1)), 0);
    EXPECT_TRUE(igmp_lists(group));
    close(rcv);
}

TEST(UtilNet, ArpProbeFindsTheAnsweringPeerAndWaitsTwoSecondsOtherwise)
{
    UT_REQUIRE_NETNS();
    // At scale 10 a wait of 2000 ms in unit time passes in about 200 ms of real time.
    setenv("UNIT_TIME_SCALE", "10", 1);  // taken when the clock is first read
    ut::Netns_Group net(2);
    ASSERT_TRUE(net.ok()) << net.error();
    ASSERT_TRUE(net.enter(1));
    ASSERT_EQ(util_net_set_interface("wlan0"), 0);
    uint8_t own_mac[6];
    net.mac(1, own_mac);

    // The results are 1 when a peer answers, 0 when none does in time and -1 when the interface is
    // missing.
    EXPECT_EQ(arpping(net.address(2), net.address(1), own_mac, "wlan0"), 1);
    int64_t t0 = plat_mono_ms();
    EXPECT_EQ(arpping(ip("198.18.0.250"), net.address(1), own_mac, "wlan0"), 0);
    EXPECT_GE(plat_mono_ms() - t0, 2000);
    EXPECT_EQ(arpping(net.address(2), net.address(1), own_mac, "nosuch0"), -1);

    // The conflict check reads the interface first.
    EXPECT_EQ(check_ip_repeat(net.address(2)), 1);
    // The check leaves what it read in server_config: the unit's own address, interface index and
    // hardware address.
    EXPECT_EQ(server_config.server, net.address(1));
    EXPECT_EQ(server_config.ifindex, static_cast<int>(if_nametoindex("wlan0")));
    EXPECT_EQ(memcmp(server_config.arp, own_mac, 6), 0);
    EXPECT_STREQ(server_config.interface, "wlan0");
    EXPECT_EQ(check_ip(ip("198.18.0.250")), 0);
}

TEST(UtilNet, ConflictCheckWithoutItsInterfaceEndsTheProgramAsAFailure)
{
    // In this style the statement runs in a child that starts the test program afresh, so neither
    // the exit nor the changed interface name reaches this process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            util_net_set_interface("nosuch0");
            check_ip_repeat(ip("198.18.0.2"));
        },
        ::testing::ExitedWithCode(1), "");
}

TEST(UtilNet, LinkStateFromIfconfig)
{
    ut::Temp_Root root;
    ASSERT_EQ(util_net_set_interface("wlan0"), 0);
    const struct {
        const char* output;
        int status;
    } cases[] = {
        {"wlan0     Link encap:Ethernet  HWaddr 02:00:00:00:00:01\n"
         "          UP BROADCAST RUNNING MULTICAST  MTU:1500  Metric:1\n", 1},
        {"wlan0     Link encap:Ethernet  HWaddr 02:00:00:00:00:01\n"
         "          UP BROADCAST MULTICAST  MTU:1500  Metric:1\n", 0},
        {"ifconfig: wlan0: error fetching interface information: Device not found\n", 0},
    };
    // Asked before any canned output is written, so this is the simulation's own answer.
    EXPECT_EQ(GetNetworkStatus(), 1) << "the simulated link is up";
    // The first two outputs differ only in RUNNING: an interface that is UP without it counts as
    // down, and so does a missing one.
    for (const auto& c : cases) {
        root.write("/sim/canned/ifconfig", c.output);
        EXPECT_EQ(GetNetworkStatus(), c.status) << c.output;
        // Polling stores the state that NetworkStatus_Last then returns, so it has to run after
        // each change of the output.
        NetworkStatus_Polling();
        EXPECT_EQ(NetworkStatus_Last(), c.status);
    }
    EXPECT_NE(root.read("/sim/commands.log").find("ifconfig wlan0"), std::string::npos);
}

TEST(UtilNet, NamespacesLeftByAnEndedTestAreRemovedByTheNext)
{
    UT_REQUIRE_NETNS();
    // A group whose owner has ended, as after a crash.
    pid_t gone = fork();
    // _exit skips the exit handlers and buffered output copied from the parent, which must not run
    // or print twice.
    if (gone == 0) _exit(0);
    ASSERT_GT(gone, 0);
    // Reaped so that the pid no longer names a process; an unreaped child would still appear to
    // exist.
    ASSERT_EQ(waitpid(gone, nullptr, 0), gone);
    // Has the same form as a live group's name, prefix and owner pid: for pid 4242 the first unit
    // is utgc-4242-1.
    const std::string stale = "utgc-" + std::to_string(gone);
    ut::Child up({"/bin/sh", ut::source_path("scripts/netns.sh"), "up", stale, "1"});
    ASSERT_EQ(up.wait_exit(30s), 0) << up.output();
    ASSERT_EQ(access(("/run/netns/" + stale + "-1").c_str(), F_OK), 0) << up.output();

    {
        // Building a group with the same prefix clears the stale one; the inner scope then ends
        // this group so that its own removal can be checked.
        ut::Netns_Group net(1, "utgc");
        ASSERT_TRUE(net.ok()) << net.error();
        EXPECT_NE(access(("/run/netns/" + stale + "-1").c_str(), F_OK), 0) << "stale group kept";
        EXPECT_NE(access(("/run/netns/" + stale + "-hub").c_str(), F_OK), 0);
        EXPECT_EQ(access(("/run/netns/" + net.name(1)).c_str(), F_OK), 0);
    }
    EXPECT_NE(access(("/run/netns/utgc-" + std::to_string(getpid()) + "-1").c_str(), F_OK), 0)
        << "the group outlived its owner object";
}

}  // namespace
