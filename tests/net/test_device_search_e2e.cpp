// Device identity and device search across units: indoor_app on simulated
// boards of their own, each in a network namespace (units 1 to 3,
// 198.18.0.i), and tools/udp_peer in "SWITCH" mode as the search tool in
// namespace 4: the serial number the chip gives becomes the unit's MAC
// through its network script, and the units answer, filter and take the
// tool's requests on port 25007.
#include "netns.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using namespace std::chrono_literals;

// One simulated board. n is the namespace, the node number and the last part of the address at
// once. The processes are declared after the root, so they are destroyed before it.
struct Unit {
    int n;
    std::unique_ptr<ut::Temp_Root> root;
    std::unique_ptr<ut::Child> sim;
    std::unique_ptr<ut::Child> app;
    std::string script;  // the network script as installed
};

// The network script of unit i. The tests look for its #mac and #ip lines again after the unit has
// rewritten them, so they compare the spacing too.
std::string original_script(const ut::Netns_Group& net, int i)
{
    return "#!/bin/sh\n"
           "/sbin/ifconfig lo 127.0.0.1 up\n"
           "/sbin/ifconfig wlan0 hw ether " + net.mac_text(i) + " #mac\n"
           "/sbin/ifconfig wlan0 " + net.address_text(i) + " up #ip\n"
           "/sbin/route add -net 224.0.0.0 netmask 255.255.255.0 dev wlan0 #mask\n"
           "/sbin/route add default gw 198.18.0.254 dev wlan0 #gateway\n";
}

// Unit 1 gets the serial 0200000000b1, which differs from the MAC in its script, so a test can
// tell which of the two was used. The first line ends in CR LF and the others in LF, and a rewrite
// is expected to keep that.
std::string mfg_file(int i) { return "#mfg_sn 0200000000b" + std::to_string(i) + "\r\n#ip_node_id " + std::to_string(i) + "\n#dip_set_node_id 0\n"; }

// Starts unit i with the chip reading given ("fail": the chip does not answer).
void start_unit(const ut::Netns_Group& net, Unit& u, const std::string& chip)
{
    u.root = std::make_unique<ut::Temp_Root>();
    // The script fills the root and has to be finished before the test writes its own route.sh and
    // mfg_sn over it.
    ut::Child prepare({"/bin/sh", ut::source_path("scripts/prepare-root.sh"), u.root->dir(), ut::build_path("")});
    ASSERT_EQ(prepare.wait_exit(20s), 0) << prepare.output();
    u.script = original_script(net, u.n);
    u.root->write("/mnt/nand1-1/route.sh", u.script);
    u.root->write("/mnt/nand1-1/mfg_sn", mfg_file(u.n));
    std::map<std::string, std::string> env = {{"UNIT_ROOT", u.root->dir()}, {"UNIT_TIME_SCALE", "20"}};
    u.sim = ut::start_sim(*u.root, {}, env);
    ASSERT_NE(u.sim, nullptr);
    ut::Sim_Control ctl(*u.root);
    ASSERT_TRUE(ctl.connect());
    // The chip reading is set while the app is not yet running, so the first reading it takes is
    // already the one the test wants.
    bool ok = false;
    ctl.cmd("serial " + chip, &ok);
    ASSERT_TRUE(ok);
    u.app = std::make_unique<ut::Child>(net.exec_argv(u.n, {ut::build_path("base/indoor_app")}), env);
}

// exec_argv() with no command gives just the words that enter the namespace. Their first word is
// also the program to run inside it, so it is added again with the arguments that show wlan0.
std::string link_of(const ut::Netns_Group& net, int i)
{
    std::vector<std::string> argv = net.exec_argv(i, {});
    argv.insert(argv.end(), {argv[0], "addr", "show", "dev", "wlan0"});
    ut::Child ip(argv);
    ip.wait_exit(10s);
    return ip.output();
}

// Counts over everything the process has printed since its start, so callers have to compare with
// running totals.
int count(ut::Child& c, const std::string& text)
{
    int n = 0;
    for (const auto& l : c.lines())
        if (l.find(text) != std::string::npos) n++;
    return n;
}

class DeviceSearch : public ::testing::Test {
protected:
    void start(int units, const std::vector<std::string>& chips)
    {
        // One namespace more than there are units; with three units the search tool gets number 4.
        net = std::make_unique<ut::Netns_Group>(units + 1);
        ASSERT_TRUE(net->ok()) << net->error();
        for (int i = 1; i <= units; i++) {
            unit.push_back(Unit{i, nullptr, nullptr, nullptr, {}});
            // A failed ASSERT in start_unit() leaves only that function, so it has to be checked
            // here for start() to stop as well.
            ASSERT_NO_FATAL_FAILURE(start_unit(*net, unit.back(), chips[static_cast<size_t>(i - 1)]));
        }
        // The units are all started first and waited for afterwards, so their starts overlap.
        for (auto& u : unit) ASSERT_GE(u.app->wait_line("identity: sn", 30s), 0) << u.app->output();
    }
    // Declared before unit, so the units' processes are destroyed before the namespaces they run
    // in.
    std::unique_ptr<ut::Netns_Group> net;
    std::vector<Unit> unit;
};

TEST_F(DeviceSearch, TheChipsSerialNumberBecomesTheMacThroughTheScript)
{
    UT_REQUIRE_NETNS();
    // Bytes two to six of the reading appear in reverse in the serial: A1 B2 C3 D4 E5 gives
    // e5d4c3b2a1. Before them stands 64 where the seventh byte is 06; the other test has 74 for 07
    // and 84 for 08. The first and last bytes do not appear.
    start(2, {"01A1B2C3D4E506FF", "fail"});
    Unit& u1 = unit[0];
    Unit& u2 = unit[1];
    // Only the serial differs from mfg_file(1); the other lines and all line ends stay.
    EXPECT_EQ(u1.root->read("/mnt/nand1-1/mfg_sn"), "#mfg_sn 64e5d4c3b2a1\r\n#ip_node_id 1\n#dip_set_node_id 0\n");
    EXPECT_EQ(u1.root->read("/mnt/nand1-1/mfg_sn.bak"), mfg_file(1));
    std::string want = u1.script;
    // 17 is the length of a MAC written with colons.
    want.replace(want.find("02:00:00:00:00:01"), 17, "64:e5:d4:c3:b2:a1");
    EXPECT_EQ(u1.root->read("/mnt/nand1-1/route.sh"), want) << "only the #mac line changes";
    // Shows that the script was run as well as rewritten. The interface state below is its effect.
    EXPECT_NE(u1.root->read("/sim/commands.log").find(" /mnt/nand1-1/route.sh\n"), std::string::npos);
    std::string link = link_of(*net, 1);
    EXPECT_NE(link.find("link/ether 64:e5:d4:c3:b2:a1 "), std::string::npos) << link;
    EXPECT_NE(link.find("inet 198.18.0.1/24 "), std::string::npos) << link;

    // Without the chip the file's serial number stays and gives the MAC.
    EXPECT_GE(u2.app->wait_line("read /dev/ds2411 error!", 1s), 0);
    EXPECT_EQ(u2.root->read("/mnt/nand1-1/mfg_sn"), mfg_file(2));
    // This MAC comes from the serial 0200000000b2 in the file; the script was installed with one
    // that ends in 02.
    EXPECT_NE(link_of(*net, 2).find("link/ether 02:00:00:00:00:b2 "), std::string::npos);

    // The software revision parameter follows the version V1.6.9: 2441.
    EXPECT_TRUE(ut::wait_until(
        [&] { return u1.root->read("/mnt/nand1-2/io_data_table.csv").find(",0x00001006,0x0989\r\n") != std::string::npos; },
        20s))
        << u1.root->read("/mnt/nand1-2/io_data_table.csv");
}

TEST_F(DeviceSearch, UnitsAnswerFilterAndTakeTheToolsRequests)
{
    UT_REQUIRE_NETNS();
    start(3, {"01A1B2C3D4E506FF", "0011223344550700", "0066554433220800"});
    // Place 0 is left empty so that unit numbers can be used as indexes. The serials follow from
    // the chip readings above: 0011223344550700 gives 745544332211.
    const char* sn[] = {"", "64e5d4c3b2a1", "745544332211", "842233445566"};
    const char* mac[] = {"", "64:e5:d4:c3:b2:a1", "74:55:44:33:22:11", "84:22:33:44:55:66"};
    // The whole line the tool prints for a 0x9a02 answer, so a single wrong field fails the match.
    // The address is a parameter of its own because unit 2 changes its address later.
    auto reply = [&](int i, const std::string& ip, const std::string& echo) {
        return "switch-rx from=" + ip + " cmd=0x9a02 len=68 ip=" + ip + " mask=255.255.255.0 gw=198.18.0.254 mac=" +
               mac[i] + " sn=" + sn[i] + " node=" + std::to_string(i) + " type=WQ-IPG36 echo=" + echo +
               " tail=000000000000000000000101";
    };
    const std::string echo = "000102030405060708090a0b0c0d0e0f";
    const std::string zeros(32, '0');

    ut::Child tool(net->exec_argv(4, {ut::build_path("tools/udp_peer/udp_peer"), "--switch", "--iface", "wlan0"}));
    ASSERT_GE(tool.wait_line("ready port=25007", 10s), 0) << tool.output();

    // Empty filters: every unit answers with its own values.
    tool.write_stdin("search 236.6.6.1\n");
    for (int i = 1; i <= 3; i++)
        EXPECT_GE(tool.wait_line(reply(i, net->address_text(i), echo), 10s), 0) << tool.output();

    // Filters pick one unit or none; a wrong sixth magic byte is dropped.
    // Each request is followed by one that every unit answers, so that a
    // reply that should not come would have come by then.
    struct Request {
        const char* line;
        int answers[4];  // 0x9A02 replies per unit
    } requests[] = {
        {"search 236.6.6.1 sn=745544332211", {0, 0, 1, 0}},
        {"search 236.6.6.1 node=3", {0, 0, 0, 1}},
        {"search 236.6.6.1 type=WQ-IPG36", {0, 1, 1, 1}},
        {"search 236.6.6.1 type=WQ-IPG37", {0, 0, 0, 0}},
        {"search 236.6.6.1 sn=000000000009", {0, 0, 0, 0}},
        {"raw 236.6.6.1 5357495443589a01000102030405060708090a0b0c0d0e0f000000000000000000000000000000000000000000"
         "000000000000",
         {0, 0, 0, 0}},
        {"ring 236.6.6.1", {0, 1, 1, 1}},
        {"ring 236.6.6.1 sn=000000000009", {0, 0, 0, 0}},
        {"ring 236.6.6.1 node=2 ip=198.18.0.2", {0, 0, 1, 0}},
    };
    // The first search has brought one answer from each unit already. The totals are carried on
    // through the loop because count() never starts afresh.
    int expected[4] = {0, 1, 1, 1};
    for (const auto& r : requests) {
        // Both commands go out in one write, the tested one first. The second has no filter, so
        // each unit answers it.
        tool.write_stdin(std::string(r.line) + "\nsearch 236.6.6.1 echo=ffffffffffffffffffffffffffffffff\n");
        for (int i = 1; i <= 3; i++) {
            // The request's own answers and one for the search behind it. After the first request
            // unit 2 is at 1 + 1 + 1 = 3, and units 1 and 3 are at 2.
            expected[i] += r.answers[i] + 1;
            EXPECT_TRUE(ut::wait_until(
                [&] { return count(tool, "switch-rx from=" + net->address_text(i) + " cmd=0x9a02") >= expected[i]; },
                10s))
                << r.line;
        }
        // The loop above accepts more answers than expected, so the exact numbers are compared
        // here, once all the closing answers are in.
        for (int i = 1; i <= 3; i++)
            EXPECT_EQ(count(tool, "switch-rx from=" + net->address_text(i) + " cmd=0x9a02"), expected[i])
                << r.line << " unit " << i;
    }
    EXPECT_GE(tool.wait_line(reply(2, "198.18.0.2", zeros), 1s), 0) << "a ring answer echoes the request";

    // A node query for unit 2's serial: unit 2 alone answers, high byte first.
    tool.write_stdin("node-query 236.6.6.1 745544332211\nsearch 236.6.6.1 node=1\n");
    EXPECT_GE(tool.wait_line("switch-rx from=198.18.0.2 cmd=0x9c03 len=51 sn=745544332211 node=2 last=1 "
                             "head=1011121314151617",
                             10s),
              0)
        << tool.output();
    EXPECT_TRUE(ut::wait_until([&] { return count(tool, "from=198.18.0.1 cmd=0x9a02") > expected[1]; }, 10s));
    EXPECT_EQ(count(tool, "cmd=0x9c03"), 1);

    // Writes a unit must refuse: nothing changes.
    const char* refused[][2] = {
        {"search-write 198.18.0.3 ip=224.1.1.1", "the address is not a unicast address"},
        {"search-write 198.18.0.3 ip=198.18.0.255", "the address is the subnet's broadcast address"},
        {"search-write 198.18.0.3 mask=255.0.255.0", "the mask is not contiguous"},
        {"search-write 198.18.0.3 gw=255.255.255.255", "the gateway is not a unicast address"},
        {"search-write 198.18.0.3 mac=01:00:5e:00:00:01", "the MAC is a group address"},
    };
    // Each write breaks one rule and goes to unit 3 alone; its log must name that rule and the
    // tool's address, 198.18.0.4.
    for (const auto& r : refused) {
        tool.write_stdin(std::string(r[0]) + "\n");
        EXPECT_GE(unit[2].app->wait_line(std::string("search write from 198.18.0.4 refused: ") + r[1], 10s), 0) << r[0];
    }
    // The script as installed, apart from the MAC the chip gave at the start, so none of the
    // refused writes has reached the file.
    EXPECT_EQ(unit[2].root->read("/mnt/nand1-1/route.sh"),
              std::string(unit[2].script).replace(unit[2].script.find("02:00:00:00:00:03"), 17, mac[3]));

    // A write by unit 2's serial to the group: only unit 2 takes the address.
    tool.write_stdin("search-write 236.6.6.1 sn=745544332211 ip=198.18.0.77\n");
    EXPECT_GE(tool.wait_line("switch-rx from=198.18.0.77 cmd=0x9b02 len=54 word=a55a0000 ip=198.18.0.77 "
                             "mask=255.255.255.0 gw=198.18.0.254 mac=74:55:44:33:22:11 sn=745544332211 node=2 "
                             "type=WQ-IPG36 tail=00000000000000000000",
                             20s),
              0)
        << tool.output() << unit[1].app->output();
    EXPECT_GE(unit[1].app->wait_line("search write from 198.18.0.4: ip 198.018.000.077 mask 255.255.255.000 "
                                     "gateway 198.018.000.254 mac 74:55:44:33:22:11",
                                     1s),
              0);
    // Matched from line end to line end, so the rest of the #ip line must be unchanged.
    EXPECT_NE(unit[1].root->read("/mnt/nand1-1/route.sh").find("\n/sbin/ifconfig wlan0 198.18.0.77 up #ip\n"),
              std::string::npos);
    // The new address has to replace the old one on the interface, not stand beside it.
    std::string link2 = link_of(*net, 2);
    EXPECT_NE(link2.find("inet 198.18.0.77/24 "), std::string::npos) << link2;
    EXPECT_EQ(link2.find("inet 198.18.0.2/"), std::string::npos) << link2;
    // Units 1 and 3 saw the same write, so both their interface and their script are checked for
    // the old address.
    for (int i : {1, 3}) {
        EXPECT_NE(link_of(*net, i).find("inet " + net->address_text(i) + "/24 "), std::string::npos);
        EXPECT_NE(unit[static_cast<size_t>(i - 1)].root->read("/mnt/nand1-1/route.sh").find(
                      "/sbin/ifconfig wlan0 " + net->address_text(i) + " up #ip\n"),
                  std::string::npos);
    }
    // The serial still finds unit 2, and its answer differs from the earlier one in the address
    // alone.
    tool.write_stdin("search 236.6.6.1 sn=745544332211\n");
    EXPECT_GE(tool.wait_line(reply(2, "198.18.0.77", echo), 10s), 0) << tool.output();

    // Unit 2's command channel answers on its new address.
    ut::Child g9(net->exec_argv(4, {ut::build_path("tools/udp_peer/udp_peer"), "-e", "echo 198.18.0.77", "-e",
                                    "wait 3000"}));
    EXPECT_GE(g9.wait_line("rx-echo-reply from=198.18.0.77", 10s), 0) << g9.output();
}

}  // namespace
