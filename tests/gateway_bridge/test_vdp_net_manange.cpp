// Task 100's own work without the network: the network script's tagged
// lines, the DIP-set address, the quality grades from ping's output, the
// parameter checks and the gateway list's rules.
#include "gateway_bridge/vdp_net_manange_ip_list.h"
#include "gateway_bridge/vdp_net_manange_process.h"

#include "stdout_capture.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <unistd.h>

namespace {

constexpr const char* kScript = "/mnt/nand1-1/route.sh";

// The tag at the end of a line tells which value belongs there. The usleep line has no tag, but
// its "//" keeps it in a rewrite, which drops lines without a '/'.
const std::string kPartScript = "#!/bin/sh\n"
                                "usleep 1000000 //\n"
                                "/sbin/ifconfig eth0 down\n"
                                "/sbin/ifconfig eth0 hw ether 02:00:00:00:00:01 #mac\n"
                                "/sbin/ifconfig eth0 10.0.5.100 up #ip\n"
                                "/sbin/route add -net 224.0.0.0 netmask 255.255.255.0 dev eth0 #mask\n"
                                "/sbin/route add default gw 10.0.5.1 dev eth0 #gateway\n";

std::string with(std::string text, const std::string& from, const std::string& to)
{
    size_t at = text.find(from);
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

TEST(NetScript, DipSetRewritesOnlyTheIpLineUnpadded)
{
    ut::Temp_Root root;
    ut::Stdout_Capture out;
    root.write(kScript, kPartScript + "echo without a path\n");
    // Room for the longest dotted address, 15 characters, and its end.
    char ip[16] = "";
    EXPECT_EQ(DipSetNetWork("10.0.5.100", 23, ip), 1);
    EXPECT_STREQ(ip, "10.0.5.23");
    EXPECT_EQ(root.read(kScript), with(kPartScript, "10.0.5.100 up", "10.0.5.23 up"))
        << "the line without a '/' is dropped, every other stays";

    // Zero-padded octets are decimal ("010" is ten, not eight) and go unpadded.
    EXPECT_EQ(DipSetNetWork("192.168.010.151 ", 7, ip), 1);
    EXPECT_NE(root.read(kScript).find("\n/sbin/ifconfig eth0 192.168.10.7 up #ip\n"), std::string::npos);

    // A DIP value of 0 or 255 is refused as the last octet, and so is a parameter that is not four
    // whole groups. A refusal returns 0 and must not touch the script.
    const std::string kept = root.read(kScript);
    for (auto [param, dip] : std::vector<std::pair<const char*, int>>{
             {"10.0.5.100", 0}, {"10.0.5.100", 255}, {"10.0.5", 4}, {"10.0.5.1; reboot", 4}, {"", 4}}) {
        SCOPED_TRACE(std::string(param) + " dip " + std::to_string(dip));
        EXPECT_EQ(DipSetNetWork(param, dip, ip), 0);
    }
    EXPECT_EQ(root.read(kScript), kept);
}

TEST(NetScript, EachTaggedLineTakesOnlyAValueThatPassesItsCheck)
{
    ut::Temp_Root root;
    ut::Stdout_Capture out;
    root.write(kScript, kPartScript);
    // A MAC is checked as six decimal groups: letters keep the old line.
    EXPECT_EQ(SetNetWork("64:e5:d4:c3:b2:a1", "198.18.0.9", "255.255.000.0", "198.18.0.254"), 1);
    std::string want = with(kPartScript, "10.0.5.100 up", "198.18.0.9 up");
    want = with(want, "netmask 255.255.255.0", "netmask 255.255.0.0");
    want = with(want, "gw 10.0.5.1 ", "gw 198.18.0.254 ");
    EXPECT_EQ(root.read(kScript), want);
    // A null value leaves its tagged line alone, so one value can be changed by itself.
    EXPECT_EQ(SetNetWork("02:00:00:00:00:99", nullptr, nullptr, nullptr), 1);
    EXPECT_NE(root.read(kScript).find("ether 02:00:00:00:00:99 #mac\n"), std::string::npos);

    EXPECT_EQ(SetNetWork(nullptr, nullptr, nullptr, nullptr), 0) << "no value: nothing to do";
    unlink(root.host(kScript).c_str());
    EXPECT_EQ(SetNetWork(nullptr, "198.18.0.9", nullptr, nullptr), 0);
    EXPECT_FALSE(root.exists(kScript)) << "a missing script is not made up";
}

TEST(NetScript, AssertParamReadsDecimalGroups)
{
    // Kind 0 wants six groups parted by colons, kinds 1 to 3 four parted by dots, and kind 4 is
    // refused whatever the text. A group is a decimal number up to 255, padded or not, so "0a"
    // fails in a MAC. One blank at the end passes, other text after the last group does not.
    const struct {
        int kind;
        const char* text;
        int ok;
    } cases[] = {
        {0, "02:00:00:00:00:01", 1}, {0, "255:0:1:2:3:4", 1},  {0, "02:00:00:00:00:0a", 0},
        {0, "02:00:00:00:00", 0},    {0, "256:0:0:0:0:0", 0},  {0, "02:00:00:00:00:01:07", 0},
        {1, "192.168.010.151", 1},   {3, "192.168.010.158 ", 1}, {2, "255.255.255.000", 1},
        {1, "192.168.1", 0},         {1, "192.168.1.256", 0},  {1, "1.2.3.4 up", 0},
        {1, "1.2.3.4;reboot", 0},    {1, "", 0},               {4, "1.2.3.4", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(AssertParam(c.kind, c.text), c.ok) << c.kind << " " << c.text;
}

TEST(NetQuality, GradesPingsOutputByTheWholeAverage)
{
    ut::Temp_Root root;
    ut::Stdout_Capture out;
    const std::string stats = "2 packets transmitted, 2 packets received, 0% packet loss\n";
    // Grade 0 is no answer, 1 fast, and 2 and 3 slower. The fraction is cut off, so 50.9 counts as
    // 50 and stays in grade 1. An average of 300 held in one byte would become 44 and pass for
    // fast; it has to give 3.
    const struct {
        std::string output;
        int grade;
    } cases[] = {
        {stats + "round-trip min/avg/max = 1.2/63.5/80.1 ms\n", 2},
        {"2 packets transmitted, 0 packets received, 100% packet loss\n", 0},
        {stats + "round-trip min/avg/max = 280.0/300.2/320.4 ms\n", 3},  // not 300 mod 256
        {stats + "round-trip min/avg/max = 1.0/50.9/90.0 ms\n", 1},
        {stats + "round-trip min/avg/max = 1.0/100.0/190.0 ms\n", 2},
        {"PING 10.0.0.1 (10.0.0.1): 1400 data bytes\n", 1},  // no summary
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output);
        // What is written here is what ping prints in the next call, so the grade depends on this
        // text and not on a network.
        root.write("/sim/canned/ping", c.output);
        EXPECT_EQ(NetworkQualityTest("192.168.010.158 "), c.grade);
    }
    // The gateway parameter goes to ping as one unpadded argument.
    EXPECT_NE(root.read("/sim/commands.log").find(" ping -c 2 -s 1400 192.168.10.158\n"), std::string::npos)
        << root.read("/sim/commands.log");
    unlink(root.host("/sim/canned/ping").c_str());
    EXPECT_EQ(NetworkQualityTest("10.0.0.1"), 1) << "the stand-in's own answer: fast";

    // A refused parameter gives 0, the same grade as total loss. The unchanged command log is what
    // shows that ping was not run at all.
    const std::string before = root.read("/sim/commands.log");
    for (const char* bad : {"10.0.0.1 -f", "10.0.0.1;reboot", "", "host.example"})
        EXPECT_EQ(NetworkQualityTest(bad), 0) << bad;
    EXPECT_EQ(root.read("/sim/commands.log"), before) << "no ping for a parameter that is not an address";
}

// The gateway list while an update runs: node 0 is this gateway.
struct Ipg : ::testing::Test {
    // A member, so that output is captured from before SetUp starts the update until the test is
    // over; the last test counts a message from that whole time.
    ut::Stdout_Capture out;
    void SetUp() override
    {
        // The list is global and outlives a test. Clearing comes first because a start is refused
        // while an earlier update still runs.
        ipg_list_clear();
        ASSERT_EQ(ipg_list_start_update(100, 0x0100a8c0, "192.168.0.1", "02:00:00:00:00:01"), 1);
    }
    void TearDown() override { ipg_list_clear(); }
    // One digit for each counted node, in list order: "1221" means that nodes 0 and 3 have
    // attribute 1 and nodes 1 and 2 have 2.
    std::string attrs()
    {
        std::string s;
        for (uint32_t i = 0; i < ipg_list.count; i++) s += std::to_string(ipg_list.node[i].attr);
        return s;
    }
};

TEST_F(Ipg, AttributeRulesMarkTheDecidingNode)
{
    EXPECT_EQ(ipg_list_start_update(100, 0, "x", "y"), 0) << "one update at a time";
    // The steps build on one another and their order matters. The value returned is the new node's
    // attribute, except 3, which is for a repeat and is not stored. A clash also marks the older
    // node it was found against.
    const struct {
        const char* ip;
        const char* mac;
        int attr;
        const char* list;  // the attributes afterwards
    } steps[] = {
        {"192.168.0.2", "02:00:00:00:00:02", 0, "00"},
        {"192.168.0.2", "02:00:00:00:00:02", 3, "00"},   // a repeat: not added, nothing marked
        {"192.168.0.3", "02:00:00:00:00:02", 2, "022"},  // the MAC of node 1, another IP
        {"192.168.0.1", "02:00:00:00:00:09", 1, "1221"}, // the IP of node 0, another MAC
        {"192.168.0.4", "02:00:00:00:00:04", 0, "12210"},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.ip);
        EXPECT_EQ(ipg_list_add_one_node(s.ip, s.mac), s.attr);
        EXPECT_EQ(attrs(), s.list);
    }
    // The repeat took no place, so the fourth node added to the list, counting node 0, is at index
    // 3.
    EXPECT_STREQ(ipg_list.node[3].ip, "192.168.0.1");
    EXPECT_STREQ(ipg_list.node[3].mac, "02:00:00:00:00:09");
    uint8_t wire[IPG_NODE_SIZE];
    // Packed, the IP text starts at byte 1 and the MAC text at byte 17, which leaves 16 bytes for
    // the IP with its end. Both are read here up to their zero byte.
    ipg_node_pack(ipg_list.node[4], wire);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(wire + 1)), "192.168.0.4");
    EXPECT_EQ(std::string(reinterpret_cast<char*>(wire + 17)), "02:00:00:00:00:04");
}

TEST_F(Ipg, ReadsAreCutToTheListAndTheCountWraps)
{
    for (int i = 2; i <= 6; i++)
        ipg_list_add_one_node(("192.168.0." + std::to_string(i)).c_str(), ("02:00:00:00:00:0" + std::to_string(i)).c_str());
    ASSERT_EQ(ipg_list.count, 6u);
    // Each row is the start, the number asked for and the number given. From 3 there are 6 - 3 = 3
    // left; from 0 a request for 9 gives 5, not 6, so one read is also capped at 5. A start at or
    // past the count gives 0.
    const int reads[][3] = {{3, 9, 3}, {0, 9, 5}, {0, 2, 2}, {5, 1, 1}, {6, 1, 0}, {200, 5, 0}, {0, 0, 0}};
    for (auto& r : reads) EXPECT_EQ(ipg_list_read_count(r[0], r[1]), r[2]) << r[0] << " " << r[1];

    // 93 more nodes on top of 6 make 99. The new address and MAC prefixes keep them from being
    // taken as repeats of the first ones.
    for (int i = 7; i <= 99; i++)
        ipg_list_add_one_node(("10.0.0." + std::to_string(i)).c_str(), ("03:00:00:00:00:" + std::to_string(i)).c_str());
    EXPECT_EQ(ipg_list.count, 99u);
    // This add takes the count from 99 to 1 instead of 100, so a read bounded by the count then
    // reaches node 0 only.
    ipg_list_add_one_node("10.0.1.1", "04:00:00:00:00:01");
    EXPECT_EQ(ipg_list.count, 1u) << "after node 99 the count starts again at 1";
    EXPECT_STREQ(ipg_list.node[0].ip, "192.168.0.1") << "node 0 stays this gateway";
}

TEST_F(Ipg, AnswersCountOnlyWhileTheUpdateRuns)
{
    EXPECT_TRUE(ut::wait_until([] { return !ipg_list_updating(); }, std::chrono::seconds(20)));
    // Waited for separately, as the flag may be seen cleared before the message has been printed.
    EXPECT_TRUE(ut::wait_until([&] { return out.count("ipg list update over") == 1; }, std::chrono::seconds(5)));
    // Once the update is over an answer gets -1 and is not stored, but the list keeps what it had:
    // node 0 still counts.
    EXPECT_EQ(ipg_list_add_one_node("192.168.0.2", "02:00:00:00:00:02"), -1);
    EXPECT_EQ(ipg_list.count, 1u);
    // No clear is needed between updates that have run out; TearDown ends this one.
    EXPECT_EQ(ipg_list_start_update(100, 0, "192.168.0.1", "02:00:00:00:00:01"), 1) << "the next update starts";
}

}  // namespace
