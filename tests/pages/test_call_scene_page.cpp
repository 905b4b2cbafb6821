// The call scene page (page 5) and its no-disturb setting in the test's
// process: the 8-hour period ended by the minute timer and by a clock set
// back (the LED requests read from the sundry task's queue, whose thread
// does not run here), the keys' choice stored without a word to the call
// server, and the SIP test's informs.
#include "page_screen.h"

#include "pages/call/call_scene_page.h"
#include "pages/menu_pages.h"
#include "base/hw/led.h"
#include "base/store/io_param.h"
#include "base/store/io_server.h"
#include "call/call_server.h"
#include "../base/io_files.h"

#include <cstring>

namespace {

using namespace page_test;

struct Call_Scene_Page : Page_Screen {
    void SetUp() override
    {
        io_test::install_default(root);
        root.write(IO_DATA_TABLE_FILE, io_test::default_text());
        Page_Screen::SetUp();
        ASSERT_TRUE(io_test::start_io_server());
        init_vdp_common_queue(&vdp_callserver_mesg_queue, 1000, nullptr, nullptr);
    }
    // The LED requests asked for since the last look.
    std::vector<int> leds()
    {
        std::vector<int> out;
        uint8_t* p = nullptr;
        int n;
        while ((n = pop_vdp_common_queue(&vdp_sundry_mesg_queue, &p, 1)) > 0) {
            if (p[2] == SUNDRY_MSG_LED && n >= 5) out.push_back(p[4]);
            purge_vdp_common_queue(&vdp_sundry_mesg_queue);
        }
        return out;
    }
    int posted()
    {
        int count = 0;
        uint8_t* p = nullptr;
        while (pop_vdp_common_queue(&vdp_callserver_mesg_queue, &p, 1) > 0) {
            count++;
            purge_vdp_common_queue(&vdp_callserver_mesg_queue);
        }
        return count;
    }
    int param_165()
    {
        uint8_t v[IO_VALUE_MAX + 1] = {};
        on_screen([&] { API_Event_IoServer_InnerRead_All(ID_165_CallScene_SET, v); });
        return v[0];
    }
    void send(int msg_class, int state, int key = 0)
    {
        on_screen([=] {
            Menu_Win_Msg m{};
            m.msg_class = msg_class;
            m.state = state;
            m.key = key;
            MENU_005_CallScene_Process(&m);
        });
    }
};

TEST_F(Call_Scene_Page, TheMinuteTimerEndsTheEightHoursAndAClockSetBackEndsThemAtTheNextRead)
{
    const time_t start = plat_time();
    on_screen([] { EXPECT_EQ(Set_NoDisturbSetting(1), 1); });
    EXPECT_EQ(leds(), std::vector<int>{LED_REQ_NO_DISTURB_ON});

    ASSERT_EQ(plat_set_wall_time(start + 8 * 3600 - 60), 0);
    NoDisturbTimer_Callback();
    EXPECT_EQ(Get_NoDisturb8H_RemainTime(nullptr, nullptr), 1);
    EXPECT_TRUE(leds().empty()) << "a minute left: still on";
    ASSERT_EQ(plat_set_wall_time(start + 8 * 3600), 0);
    NoDisturbTimer_Callback();
    EXPECT_EQ(leds(), std::vector<int>{LED_REQ_NO_DISTURB_OFF});
    EXPECT_EQ(Get_NoDisturbSetting(), 0);
    EXPECT_TRUE(leds().empty()) << "the end is told once";

    // A new period, then the clock set back before its start.
    on_screen([] { EXPECT_EQ(Set_NoDisturbSetting(1), 1); });
    EXPECT_EQ(leds(), std::vector<int>{LED_REQ_NO_DISTURB_ON});
    ASSERT_EQ(plat_set_wall_time(start + 8 * 3600 - 120), 0);
    EXPECT_EQ(Get_NoDisturbSetting(), 0);
    EXPECT_EQ(leds(), std::vector<int>{LED_REQ_NO_DISTURB_OFF});
}

TEST_F(Call_Scene_Page, KeysChooseTheCursorRowWithoutTheCallServerAndTheTestsInformsShowAndClear)
{
    on_screen([] {
        StartInitOneMenu(1, 0, 1);
        StartInitOneMenu(5, 0, 1);
    });
    ASSERT_EQ(current_page(), 5);
    send(MSG_CLASS_INFORM, 73);
    EXPECT_TRUE(screen().has_ink(273, 430, 150, 40, 0xF000)) << "\"In testing\"";
    send(MSG_CLASS_INFORM, 71);
    EXPECT_FALSE(screen().has_ink(273, 430, 150, 40, 0xF000));

    send(MSG_CLASS_KEY, INPUT_RELEASE, KEY_UP);  // row 0 up: row 4, "Divert call always"
    send(MSG_CLASS_KEY, INPUT_RELEASE, KEY_OK);
    EXPECT_EQ(current_page(), 1);
    EXPECT_EQ(param_165(), 4);
    EXPECT_EQ(posted(), 0) << "the keys' choice posts nothing";
    EXPECT_EQ(leds(), std::vector<int>{LED_REQ_NO_DISTURB_OFF});

    // A row touched posts the test divert's hang-up.
    on_screen([] { StartInitOneMenu(5, 0, 1); });
    touch(5, 10);  // "Divert call if no answer"
    EXPECT_EQ(current_page(), 1);
    EXPECT_EQ(param_165(), 3);
    EXPECT_EQ(posted(), 1);
}

}  // namespace
