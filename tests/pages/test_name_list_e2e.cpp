// The name list page of indoor_app on the simulated board: opened from the
// intercom page over a name list file, its first entry drawn and, touched,
// invited on the bus.
#include "unit_on_screen.h"

namespace {

using namespace page_e2e;

TEST_F(Unit_On_Screen, NameListFromTheIntercomPageInvitesTheTouchedRoomOnTheBus)
{
    const std::string list = "[TABLE_KEY_NAME]\r\nkey=,NAME,ADDR\r\nmax=,40,40\r\n[TABLE_KEY_VALUE]\r\n"
                             "value=,Smith,07\r\nvalue=,Brown,12\r\n";
    ASSERT_NO_FATAL_FAILURE(start_unit({}, 4, {{"/mnt/nand1-2/rid1012_IMNameListTable.csv", list}}));
    const std::map<int, Rect> home = manifest_items(1), page3 = manifest_items(3), page14 = manifest_items(14);
    cmd("touch 400 300");
    ASSERT_TRUE(ut::wait_until([&] { return lit(); }, 20s));
    tap(home.at(2));
    ASSERT_TRUE(wait_screen([](const ut::Screen& s) { return s.has_ink(273, 105, 380, 40, 0x5ACB); })) << "page 3";
    const ut::Screen intercom = screen();
    tap(page3.at(7));
    ASSERT_TRUE(wait_screen([&](const ut::Screen& s) {
        return s.has_ink(273, 105, 380, 40, 0x5ACB) && s.has_ink(273, 170, 380, 40, 0x5ACB) && !same_page(s, intercom);
    })) << app->output();
    tap(page14.at(7));
    ASSERT_TRUE(wait_bus("unit 152", 1)) << cmd("bus-frames unit");
    // Room 7 is bus address 0x80 + 4 x 7 (this unit, room 1, is 0x84).
    EXPECT_NE(cmd("bus-frames unit 152").find("> 0x9C cmd 152 intercom-invite"), std::string::npos)
        << cmd("bus-frames unit 152");
}

}  // namespace
