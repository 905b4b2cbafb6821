// Master and slave registration across units: indoor_app on simulated
// boards of their own, each in a network namespace (unit i at 198.18.0.i),
// paired through the page input of the master's simulator. The master's
// list goes out every 5 s of unit time (time scale 10: half a second).
#include "netns.h"
#include "test_support.h"
#include "tests/base/io_files.h"

#include <gtest/gtest.h>

#include <csignal>
#include <memory>

namespace {

using namespace std::chrono_literals;

// Serial numbers the chips give (see the identity: bytes 6..1 reversed).
const char* kChip[] = {"", "01A1B2C3D4E506FF", "0011223344550700", "0066554433220800"};
const char* kSerial[] = {"", "64e5d4c3b2a1", "745544332211", "842233445566"};

struct Unit {
    int n = 0;
    int role = 0;
    std::unique_ptr<ut::Temp_Root> root;
    std::unique_ptr<ut::Child> sim;
    std::unique_ptr<ut::Child> app;
    std::map<std::string, std::string> env;

    void cmd(const std::string& line)
    {
        ut::Sim_Control ctl(*root);
        ASSERT_TRUE(ctl.connect());
        bool ok = false;
        ctl.cmd(line, &ok);
        ASSERT_TRUE(ok) << line;
    }
    int count(const std::string& text)
    {
        int c = 0;
        for (const auto& l : app->lines())
            if (l.find(text) != std::string::npos) c++;
        return c;
    }
};

std::string script(const ut::Netns_Group& net, int i)
{
    return "#!/bin/sh\n/sbin/ifconfig lo 127.0.0.1 up\n/sbin/ifconfig wlan0 hw ether " + net.mac_text(i) +
           " #mac\n/sbin/ifconfig wlan0 " + net.address_text(i) +
           " up #ip\n/sbin/route add -net 224.0.0.0 netmask 255.255.255.0 dev wlan0 #mask\n"
           "/sbin/route add default gw 198.18.0.254 dev wlan0 #gateway\n";
}

void prepare(const ut::Netns_Group& net, Unit& u)
{
    u.root = std::make_unique<ut::Temp_Root>();
    ut::Child prepare({"/bin/sh", ut::source_path("scripts/prepare-root.sh"), u.root->dir(), ut::build_path("")});
    ASSERT_EQ(prepare.wait_exit(20s), 0) << prepare.output();
    u.root->write("/mnt/nand1-1/route.sh", script(net, u.n));
    u.root->write("/mnt/nand1-1/mfg_sn", "#mfg_sn 0200000000b" + std::to_string(u.n) + "\r\n#ip_node_id " +
                                             std::to_string(u.n) + "\n#dip_set_node_id 0\n");
    char role[8];
    snprintf(role, sizeof role, "0x%02X", u.role);
    std::string table = io_test::with_value(io_test::default_text(), ID_164_MASTER_SLAVE_SET, role);
    u.root->write(IO_DATA_TABLE_FILE, io_test::with_value(table, ID_177_MasterBroadcastTime, "0x05"));
    u.env = {{"UNIT_ROOT", u.root->dir()}, {"UNIT_TIME_SCALE", "10"}};
}

void start_app(const ut::Netns_Group& net, Unit& u);

// The unit's simulator (its chip) and the unit; returns once its lists are loaded.
void start(const ut::Netns_Group& net, Unit& u)
{
    u.sim = ut::start_sim(*u.root, {}, u.env);
    ASSERT_NE(u.sim, nullptr);
    u.cmd(std::string("serial ") + kChip[u.n]);
    start_app(net, u);
}

void start_app(const ut::Netns_Group& net, Unit& u)
{
    u.app = std::make_unique<ut::Child>(net.exec_argv(u.n, {ut::build_path("base/indoor_app")}), u.env);
    ASSERT_GE(u.app->wait_line("registration: role ", 40s), 0) << u.app->output();
}

void stop(Unit& u)
{
    u.app->signal(SIGKILL);
    u.app->wait_exit(10s);
}

class Pairing : public ::testing::Test {
protected:
    // Units 1.. with the roles given, and namespaces for peers after them.
    void bring_up(const std::vector<int>& roles, int peers = 0)
    {
        net = std::make_unique<ut::Netns_Group>(static_cast<int>(roles.size()) + peers);
        ASSERT_TRUE(net->ok()) << net->error();
        for (size_t i = 0; i < roles.size(); i++) {
            unit.push_back(std::make_unique<Unit>());
            unit.back()->n = static_cast<int>(i + 1);
            unit.back()->role = roles[i];
            prepare(*net, *unit.back());
            start(*net, *unit.back());
        }
    }
    std::unique_ptr<ut::Netns_Group> net;
    std::vector<std::unique_ptr<Unit>> unit;
};

const std::string kInform19 = "[post] API_add_Inform_to_VideoMenu_queue 19";

TEST_F(Pairing, MasterListsAdoptsRemovesAndGoesOffline)
{
    UT_REQUIRE_NETNS();
    bring_up({0, 4, 2});   // master, IP slave, a unit that is no IP slave
    Unit& master = *unit[0];
    Unit& slave = *unit[1];
    Unit& other = *unit[2];
    const std::string m_sn = kSerial[1], s_sn = kSerial[2], o_sn = kSerial[3];

    // The slave registered at an address it no longer has; the other unit too.
    master.cmd("reg-add-slave " + s_sn + " 2 198.18.0.99");
    master.cmd("reg-add-slave " + o_sn + " 3 198.18.0.3");
    ASSERT_GE(master.app->wait_line("page input: reg-add-slave " + o_sn + " 3 198.18.0.3: 0", 20s), 0)
        << master.app->output();

    // The slave adopts the master and tells its new address.
    ASSERT_GE(slave.app->wait_line("registration: master " + m_sn + " (198.18.0.1) adopted", 20s), 0)
        << slave.app->output();
    EXPECT_GE(slave.app->wait_line(kInform19, 5s), 0);
    EXPECT_NE(slave.root->read("/mnt/nand1-2/slave_register_table.csv")
                  .find("value=," + m_sn + ",1,KW208,Kw-Master,198.18.0.1\r\n"),
              std::string::npos);
    ASSERT_GE(master.app->wait_line("registration: unit " + s_sn + " now at 198.18.0.2, as 198.18.0.2 tells", 20s),
              0)
        << master.app->output();
    EXPECT_NE(master.root->read("/mnt/nand1-2/device_register_table.csv").find(",198.18.0.99\r\n"),
              std::string::npos)
        << "the file keeps the registered address";

    // The unit that is no IP slave asks to be removed: marked, then removed.
    ASSERT_GE(master.app->wait_line("registration: unit " + o_sn + " marked gone at the request of 198.18.0.3", 20s),
              0);
    ASSERT_GE(master.app->wait_line("registration: unit " + o_sn +
                                        " (198.18.0.3) removed by the second removal request of 198.18.0.3",
                                    20s),
              0);
    EXPECT_EQ(master.root->read("/mnt/nand1-2/device_register_table.csv").find(o_sn), std::string::npos);
    EXPECT_EQ(other.count("adopted"), 0);

    // Removed from the list: marked gone, forgotten after the second list, nothing posted.
    const int informs = slave.count(kInform19);
    master.cmd("reg-del " + s_sn);
    ASSERT_GE(slave.app->wait_line("left this unit out of its list: marked gone", 20s), 0) << slave.app->output();
    ASSERT_GE(slave.app->wait_line("left this unit out twice: forgotten", 20s), 0);
    EXPECT_EQ(slave.count(kInform19), informs);
    EXPECT_EQ(slave.root->read("/mnt/nand1-2/slave_register_table.csv").find("value="), std::string::npos);

    // Registered again, then the master dies: offline after four periods.
    master.cmd("reg-add-slave " + s_sn + " 2 198.18.0.2");
    const size_t mark = slave.app->line_count();
    ASSERT_GE(slave.app->wait_line("adopted", 20s, mark), 0);
    stop(master);
    const int offline = slave.app->wait_line("registration: master at 198.18.0.1 silent for 4 periods: offline", 20s,
                                             mark);
    ASSERT_GE(offline, 0);
    EXPECT_GE(slave.app->wait_line(kInform19, 5s, static_cast<size_t>(offline)), 0);

    // Restarts: both reload their lists.
    stop(slave);
    start_app(*net, slave);
    start_app(*net, master);
    slave.cmd("reg-list");
    EXPECT_GE(slave.app->wait_line("page input: reg-list: master " + m_sn + " node 1 KW208 Kw-Master 198.18.0.1", 20s),
              0)
        << slave.app->output();
    master.cmd("reg-list");
    EXPECT_GE(master.app->wait_line("page input: reg-list: 0 " + s_sn + " node 2 KW208 Kw-Slave 198.18.0.2", 20s), 0)
        << master.app->output();
}

TEST_F(Pairing, TheMastersBusRouteReachesTheSlaveAndIsReleased)
{
    UT_REQUIRE_NETNS();
    bring_up({0, 4});
    Unit& master = *unit[0];
    Unit& slave = *unit[1];
    master.cmd(std::string("reg-add-slave ") + kSerial[2] + " 2 198.18.0.2");
    ASSERT_GE(slave.app->wait_line("adopted", 20s), 0) << slave.app->output();

    // A bus unit takes the route on the master's bus.
    master.cmd("bus-send indoor2 unit route-taken");
    ASSERT_GE(slave.app->wait_line("registration: link state from 198.18.0.1: bus route taken by 0x88", 20s), 0)
        << slave.app->output() << master.app->output();
    master.cmd("bus-send indoor2 unit route-released");
    ASSERT_GE(slave.app->wait_line("registration: link state from 198.18.0.1: bus route released", 20s), 0)
        << slave.app->output();
    // Nothing calls: the slave stops its monitor.
    EXPECT_GE(slave.app->wait_line("monitor: stop: no monitor runs", 10s), 0);
}

}  // namespace
