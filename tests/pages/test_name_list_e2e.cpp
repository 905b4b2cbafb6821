// The name list page of indoor_app on the simulated board: opened from the
// intercom page over a name list file, its first entry drawn and, touched,
// invited on the bus; an IP slave's invite through its master on the
// network (udp_peer plays the master); a rename whose save is cut short by
// a kill, and the old list found at the next start.
#include "unit_on_screen.h"

#include "net/registry/device_register.h"
#include "net/registry/namelist.h"
#include "netns.h"

#include <csignal>

namespace {

using namespace page_e2e;

std::string table_text(const std::vector<std::string>& rows)
{
    std::string t = "[TABLE_KEY_NAME]\r\nkey=,NAME,ADDR\r\nmax=,40,40\r\n[TABLE_KEY_VALUE]\r\n";
    for (const std::string& r : rows) t += "value=," + r + "\r\n";
    return t;
}

const std::string kList = table_text({"Smith,07", "Brown,12", "Green,03"});

struct Name_List_E2E : Unit_On_Screen {
    // Home, the intercom page, then the name list's rows drawn.
    void open_list()
    {
        const std::map<int, Rect> home = manifest_items(1), page3 = manifest_items(3);
        cmd("touch 400 300");
        ASSERT_TRUE(ut::wait_until([&] { return lit(); }, 20s));
        tap(home.at(2));
        ASSERT_TRUE(wait_screen([](const ut::Screen& s) { return s.has_ink(273, 105, 380, 40, 0x5ACB); })) << "page 3";
        const ut::Screen intercom = screen();
        tap(page3.at(7));
        ASSERT_TRUE(wait_screen([&](const ut::Screen& s) {
            return s.has_ink(273, 105, 380, 40, 0x5ACB) && s.has_ink(273, 170, 380, 40, 0x5ACB) &&
                   !same_page(s, intercom);
        })) << app->output();
    }
    // The beeper's pulses so far.
    int beeps()
    {
        const std::string b = cmd("beeper");
        int n = 0;
        for (size_t at = b.find(" on "); at != std::string::npos; at = b.find(" on ", at + 1)) n++;
        return n;
    }
};

TEST_F(Name_List_E2E, FromTheIntercomPageInvitesTheTouchedRoomOnTheBus)
{
    ASSERT_NO_FATAL_FAILURE(start_unit({}, 4, {{NAMELIST_FILE, kList}}));
    ASSERT_NO_FATAL_FAILURE(open_list());
    tap(manifest_items(14).at(7));
    ASSERT_TRUE(wait_bus("unit 152", 1)) << cmd("bus-frames unit");
    // Room 7 is bus address 0x80 + 4 x 7 (this unit, room 1, is 0x84).
    EXPECT_NE(cmd("bus-frames unit 152").find("> 0x9C cmd 152 intercom-invite"), std::string::npos)
        << cmd("bus-frames unit 152");
}

// An IP slave (parameter 164 = 4) invites through its master: without a
// master record the touch is refused with a beep and nothing leaves; with
// the record (the next start) the intercom invite 0x1003 for number 12 goes
// to the master's address, where udp_peer plays the master.
TEST_F(Name_List_E2E, AnIpSlaveInvitesThroughItsMasterOnTheNetwork)
{
    UT_REQUIRE_NETNS();
    ut::Netns_Group net(2);
    ASSERT_TRUE(net.ok()) << net.error();
    wrap_argv = [&](const std::vector<std::string>& argv) { return net.exec_argv(1, argv); };
    ut::Child master(net.exec_argv(2, {ut::build_path("tools/udp_peer/udp_peer"), "--iface", "wlan0"}));
    ASSERT_GE(master.wait_line("ready port=25000", 10s), 0) << master.output();
    ASSERT_NO_FATAL_FAILURE(start_unit({{ID_164_MASTER_SLAVE_SET, "4"}}, 4,
                                       {{NAMELIST_FILE, kList},
                                        {"/mnt/nand1-1/route.sh", "/sbin/ifconfig wlan0 " + net.address_text(1) +
                                                                      " up #ip\n"}}));
    ASSERT_NO_FATAL_FAILURE(open_list());
    const Rect brown = manifest_items(14).at(8);
    const int before = beeps();
    tap(brown);
    ASSERT_TRUE(ut::wait_until([&] { return beeps() >= before + 3; }, 20s)) << cmd("beeper");
    EXPECT_EQ(master.wait_line("cmd=0x1003", 0s), -1) << master.output();

    // The master's record, as its registration left it, for the next start.
    root.write(SLAVE_REGISTER_TABLE_FILE, "[TABLE_KEY_NAME]\r\nkey=,MFG_SN,NODE_ID,TYPE,NAME,IP_ADDR\r\n"
                                          "max=,40,40,40,40,40\r\n[TABLE_KEY_VALUE]\r\n"
                                          "value=,000000000002,2,IndoorUnit,Master," +
                                              net.address_text(2) + "\r\n");
    ASSERT_NO_FATAL_FAILURE(start_app());
    ASSERT_NO_FATAL_FAILURE(open_list());
    tap(brown);
    const int at = master.wait_line("rx from=" + net.address_text(1) + " cmd=0x1003 ", 20s);
    ASSERT_GE(at, 0) << master.output();
    // The 6 data bytes: source class and number, then the callee's: room 12.
    const std::string line = master.lines()[static_cast<size_t>(at)];
    EXPECT_NE(line.find("len=6 data="), std::string::npos) << line;
    EXPECT_NE(line.find("000c"), std::string::npos) << line;
}

// A rename killed between its temporary file and the rename: the list's
// own file is the old one, no ".bak", and the next start shows the old name.
TEST_F(Name_List_E2E, ARenameCutShortLeavesTheOldListForTheNextStart)
{
    // Cut at the list's own replace only: the unit's other saves go on.
    extra_env = {{"UNIT_FAULT_POINT", std::string("write_atomic_before_rename@") + NAMELIST_FILE}};
    ASSERT_NO_FATAL_FAILURE(start_unit({}, 4, {{NAMELIST_FILE, kList}}));
    ASSERT_NO_FATAL_FAILURE(open_list());
    const ut::Screen before = screen();
    const std::map<int, Rect> page14 = manifest_items(14), letters = manifest_items(17);
    // Each touch taken before the next (the keypad opens on its own time).
    const auto press = [&](const Rect& r, int code) {
        const size_t from = app->line_count();
        tap(r);
        ASSERT_GE(app->wait_line("match is tab icon = " + std::to_string(code), 20s, from), 0) << code;
    };
    ASSERT_NO_FATAL_FAILURE(press(page14.at(256), 256));  // edit mode
    size_t from = app->line_count();
    ASSERT_NO_FATAL_FAILURE(press(page14.at(7), 7));
    ASSERT_GE(app->wait_line("keypad: purpose 17", 20s, from), 0);
    for (int code : {120, 117, 109, 126, 103, 112, 135}) {  // caps, "Jones", OK: the save, killed at its point
        ASSERT_EQ(letters.count(code), 1u) << code;
        ASSERT_NO_FATAL_FAILURE(press(letters.at(code), code));
    }
    ASSERT_EQ(app->wait_exit(30s), 128 + SIGKILL) << app->output();
    EXPECT_EQ(root.read(NAMELIST_FILE), kList);
    EXPECT_FALSE(root.exists(std::string(NAMELIST_FILE) + ".bak"));

    unit_env.erase("UNIT_FAULT_POINT");
    ASSERT_NO_FATAL_FAILURE(start_app());
    ASSERT_NO_FATAL_FAILURE(open_list());
    // Row 0 as before the rename: "[07]Smith".
    const ut::Screen after = screen();
    bool same = true;
    for (int y = 105; y < 145 && same; y++)
        for (int x = 273; x < 653 && same; x++) same = after.pixel(x, y) == before.pixel(x, y);
    EXPECT_TRUE(same) << "row 0 reads as before";
}

}  // namespace
