// The home page and the shortcut page in the test's process: the screen
// task, the parameter server and a test task that posts what no outside
// input produces yet (informs, the no-disturb period, the shortcut page).
// Judged on the frame buffer against the generated resources' manifest and
// on the parameters.
#include "pages/call/call_scene_page.h"
#include "pages/home_page.h"
#include "ui/page_framework.h"
#include "ui/video_menu.h"
#include "base/hw/sundry.h"
#include "base/mcu/hal_input.h"
#include "call/linphone_if.h"
#include "net/wifi/wifi.h"
#include "platform/hook.h"
#include "platform/post_trace.h"
#include "platform/plat_time.h"
#include "../base/io_server_harness.h"
#include "../ui/task_runner.h"
#include "../ui/ui_res.h"
#include "stdout_capture.h"
#include "wifi_link.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <future>
#include <atomic>
#include <cstring>

namespace {

using namespace std::chrono_literals;

void record(const char*, const char*) {}

using ui_test::run_on_task;

// A touch release at (x, y), stamped after everything before it.
void release_at(int x, int y)
{
    std::vector<uint8_t> m(HAL_INPUT_MSG_SIZE);
    hal_input_msg_build(10, Hal_Event{HAL_KIND_TOUCH_SCREEN, 0, INPUT_RELEASE, 0, static_cast<uint16_t>(x),
                                      static_cast<uint16_t>(y)},
                        false, m.data());
    timeval now;
    plat_gettimeofday(&now);
    const int64_t us = static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_usec + 1000;
    for (int i = 0; i < 4; i++) {
        m[4 + i] = static_cast<uint8_t>(static_cast<uint32_t>(us / 1000000) >> (8 * i));
        m[8 + i] = static_cast<uint8_t>(static_cast<uint32_t>(us % 1000000) >> (8 * i));
    }
    API_add_hal_message_to_VideoMenu_queue(m.data(), static_cast<int>(m.size()));
}

// A generated image, as the manifest's PNG holds it.
struct Art {
    int w = 0, h = 0;
    std::vector<uint16_t> px;
};
Art art(const std::string& name)
{
    ut::Screen s = ut::Screen::png(ui_test::res_build_path("manifest/" + name));
    EXPECT_TRUE(s.ok()) << name << ": " << s.error();
    Art a{s.width(), s.height(), {}};
    for (int y = 0; y < a.h; y++)
        for (int x = 0; x < a.w; x++) a.px.push_back(s.pixel(x, y));
    return a;
}
Art sprite(int n)
{
    char name[32];
    snprintf(name, sizeof name, "spri-%03d.png", n);
    return art(name);
}

// A rectangle of the screen, pixel by pixel.
std::vector<uint16_t> region(const ut::Screen& s, int x, int y, int w, int h)
{
    std::vector<uint16_t> out;
    for (int j = 0; j < h; j++)
        for (int i = 0; i < w; i++) out.push_back(s.pixel(x + i, y + j));
    return out;
}

class Home : public ::testing::Test {
protected:
    ut::Temp_Root root;
    std::unique_ptr<ut::Child> sim;
    ut::Sim_Control ctl{root};
    wifi_test::Wifi_Link wifi{root, ctl};

    // The simulator's radio and daemon, and the Wi-Fi task on them.
    void start_wifi()
    {
        // The screen is this process's own (its frame buffer file).
        sim = ut::start_sim(root, {"--without", "screen"});
        ASSERT_NE(sim, nullptr);
        ASSERT_TRUE(ctl.connect());
        ASSERT_NO_FATAL_FAILURE(wifi.start());
    }

    // role: parameter 164; slots: parameters 168..171.
    void start(int role, const std::array<int, 4>& slots = {0, 0, 0, 0}, int call_scene = 0)
    {
        ui_test::install_ui_res(root);
        io_test::install_default(root);
        std::string table = io_test::with_value(io_test::default_text(), ID_164_MASTER_SLAVE_SET, std::to_string(role));
        table = io_test::with_value(table, ID_165_CallScene_SET, std::to_string(call_scene));
        for (int i = 0; i < 4; i++) table = io_test::with_value(table, 168 + i, std::to_string(slots[i]));
        root.write(IO_DATA_TABLE_FILE, table);
        init_vdp_common_queue(&vdp_sundry_mesg_queue, 4000, nullptr, &task_sundry);
        hook_set_quiet(true);
        post_trace_set_quiet(true);
        hook_set_observer(record);
        post_trace_set_observer(record);
        ASSERT_TRUE(io_test::start_io_server());
        qel_TaskInit_video_menu();
        bool answered = false;
        run_on_task([&] {
            for (int i = 0; i < 10 && !answered; i++) answered = API_GetIconPos(1) != 0;
        });
        ASSERT_TRUE(answered) << "the idle screen is drawn";
    }
    // Everything posted to the screen before is done.
    void settle()
    {
        run_on_task([] { API_GetIconPos(1); });
    }
    void open(int page)
    {
        run_on_task([&] { EXPECT_EQ(StartInitOneMenu(page, 0, 1), 1); });
    }
    ut::Screen screen()
    {
        ut::Screen s = ut::Screen::shared_file(root);
        EXPECT_TRUE(s.ok()) << s.error();
        return s;
    }
    // Every pixel of the image that is not transparent is on screen at (x, y).
    ::testing::AssertionResult shows(int x, int y, const Art& a)
    {
        const ut::Screen s = screen();
        for (int j = 0; j < a.h; j++)
            for (int i = 0; i < a.w; i++) {
                const uint16_t want = a.px[static_cast<size_t>(j) * a.w + i];
                if (want != 0 && s.pixel(x + i, y + j) != want)
                    return ::testing::AssertionFailure() << "(" << x + i << ", " << y + j << ") is " << s.pixel(x + i, y + j)
                                                         << ", the image has " << want;
            }
        return ::testing::AssertionSuccess();
    }
    // The rectangle shows what draw (run on a task, after clearing it) draws there.
    ::testing::AssertionResult drawn_as(int x, int y, int w, int h, const std::function<void()>& draw)
    {
        const std::vector<uint16_t> shown = region(screen(), x, y, w, h);
        if (std::all_of(shown.begin(), shown.end(), [&](uint16_t p) { return p == shown[0]; }))
            return ::testing::AssertionFailure() << "nothing drawn at (" << x << ", " << y << ")";
        run_on_task([&] {
            API_OsdStringClearExt(x, y, w, h);
            draw();
        });
        settle();
        if (region(screen(), x, y, w, h) != shown)
            return ::testing::AssertionFailure() << "(" << x << ", " << y << ") shows another text";
        return ::testing::AssertionSuccess();
    }
    ::testing::AssertionResult message_at(int x, int y, int w, uint16_t colour, int message_id)
    {
        return drawn_as(x, y, w, 40, [&] {
            API_OsdUnicodeStringDisplayWithIdAndAsc(x, y, colour, message_id, 1, nullptr, nullptr, w);
        });
    }
    int param(int index)
    {
        int v = -1;
        run_on_task([&] {
            uint8_t b[IO_VALUE_MAX + 1] = {};
            if (API_Event_IoServer_InnerRead_All(index, b) == 0) v = b[0] | b[1] << 8;
        });
        return v;
    }
    void set_param(int index, int value)
    {
        run_on_task([&] {
            const uint8_t b[2] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)};
            EXPECT_EQ(API_Event_IoServer_InnerWrite_All(index, b), 0);
        });
    }
    std::vector<int> beeps()
    {
        std::vector<int> out;
        uint8_t* p = nullptr;
        int n;
        while ((n = pop_vdp_common_queue(&vdp_sundry_mesg_queue, &p, 1)) > 0) {
            if (p[2] == SUNDRY_MSG_BEEP && n >= 5) out.push_back(p[4]);
            purge_vdp_common_queue(&vdp_sundry_mesg_queue);
        }
        return out;
    }
};

constexpr int kStateX = 421, kWifiX = 548, kBarY = 419;

TEST_F(Home, InformsDrawTheStateAndWifiSpritesByTheUnitsRole)
{
    ASSERT_NO_FATAL_FAILURE(start(0));
    struct Row {
        int inform;
        int sip_code;      // Get_SipReg_ErrCode before the inform
        int master, bus_slave, ip_slave;  // the sprite at (421, 419) for roles 0, 2, 4; -1 unchanged
        int wifi;          // the sprite at (548, 419), -1 unchanged
    };
    const Row rows[] = {
        {INFORM_WIFI_DISCONNECTED, 0, -1, -1, -1, 93},
        {INFORM_WIFI_CONNECTED, 0, -1, -1, -1, 97},  // "Home", level 85, the internet reached
        {INFORM_SIP_REGISTERED, 0, 116, -1, -1, -1},
        {INFORM_SIP_UNREGISTERED, 0, 117, -1, -1, -1},
        {INFORM_SIP_UNREGISTERED, 401, 118, -1, -1, -1},
        {INFORM_MASTER_ONLINE, 0, -1, -1, 120, -1},  // no master registered
    };
    ASSERT_NO_FATAL_FAILURE(start_wifi());
    ASSERT_NO_FATAL_FAILURE(wifi.join(85, true));
    for (int role : {0, 2, 4}) {
        set_param(ID_164_MASTER_SLAVE_SET, role);
        open(1);
        for (const Row& r : rows) {
            SCOPED_TRACE("role " + std::to_string(role) + ", inform " + std::to_string(r.inform) + ", code " +
                         std::to_string(r.sip_code));
            Set_SipAccount_State(SIP_REG_NOT_REGISTERED, r.sip_code);
            const ut::Screen before = screen();
            API_add_Inform_to_VideoMenu_queue(static_cast<uint8_t>(r.inform));
            settle();
            const int state = role == 0 ? r.master : role == 2 ? r.bus_slave : r.ip_slave;
            if (state >= 0) EXPECT_TRUE(shows(kStateX, kBarY, sprite(state)));
            else EXPECT_EQ(region(screen(), kStateX, kBarY, 48, 48), region(before, kStateX, kBarY, 48, 48));
            if (r.wifi >= 0) EXPECT_TRUE(shows(kWifiX, kBarY, sprite(r.wifi)));
            else EXPECT_EQ(region(screen(), kWifiX, kBarY, 48, 48), region(before, kWifiX, kBarY, 48, 48));
        }
        if (role == 2) {
            EXPECT_TRUE(screen().all(kStateX, kBarY, 48, 48, screen().pixel(kStateX + 60, kBarY + 20)))
                << "a bus slave shows no state at all";
        }
    }
    // The connected network's SSID beside its sprite, in 0xF000.
    API_add_Inform_to_VideoMenu_queue(INFORM_WIFI_CONNECTED);
    settle();
    EXPECT_TRUE(screen().has_ink(598, 434, 70, 40, 0xF000));
    API_add_Inform_to_VideoMenu_queue(INFORM_WIFI_DISCONNECTED);
    settle();
    EXPECT_FALSE(screen().has_ink(598, 434, 70, 40, 0xF000)) << "disconnected: the SSID goes";
}

TEST_F(Home, WifiQualityBySignalLevelAndInternet)
{
    ASSERT_NO_FATAL_FAILURE(start(2));
    open(1);  // informs reach the page while the menu is on
    ASSERT_NO_FATAL_FAILURE(start_wifi());
    const struct {
        int level, internet, sprite;
    } rows[] = {{81, 1, 97}, {80, 1, 96}, {51, 1, 96}, {50, 1, 95}, {31, 1, 95}, {30, 1, 94}, {0, 1, 94},
                {255, 0, 159}, {60, 0, 158}, {40, 0, 157}, {10, 0, 156}};
    for (const auto& r : rows) {
        SCOPED_TRACE(std::to_string(r.level) + " " + std::to_string(r.internet));
        ASSERT_NO_FATAL_FAILURE(wifi.join(r.level, r.internet != 0));
        API_add_Inform_to_VideoMenu_queue(INFORM_WIFI_CONNECTED);
        settle();
        EXPECT_TRUE(shows(kWifiX, kBarY, sprite(r.sprite)));
    }
    // The home page drawn afresh: radio off, and on but not connected.
    ASSERT_NO_FATAL_FAILURE(wifi.leave());
    open(1);
    EXPECT_TRUE(shows(kWifiX, kBarY, sprite(93)));
    ASSERT_NO_FATAL_FAILURE(wifi.radio_off());
    open(1);
    EXPECT_TRUE(shows(kWifiX, kBarY, sprite(105)));
}

TEST_F(Home, NoDisturbShowsTheTimeLeftThenTheCallSceneParameter)
{
    ASSERT_NO_FATAL_FAILURE(start(0, {0, 0, 0, 0}, 3));
    const time_t start_at = plat_time();
    run_on_task([] { EXPECT_EQ(Set_NoDisturbSetting(1), 1); });
    ASSERT_EQ(plat_set_wall_time(start_at + 7 * 3600 + 59 * 60), 0);
    open(1);
    EXPECT_TRUE(shows(167, kBarY, sprite(91)));
    // The bar's text is the text "(00:01)" as the unit draws it there.
    const std::vector<uint16_t> shown = region(screen(), 217, 434, 78, 40);
    EXPECT_TRUE(screen().has_ink(217, 434, 78, 40, 0xF000));
    run_on_task([] {
        API_OsdStringClearExt(217, 434, 78, 40);
        API_OsdStringDisplayExt(217, 434, 0xF000, "(00:01)", 7, 1, 4, 0);
    });
    settle();
    EXPECT_EQ(region(screen(), 217, 434, 78, 40), shown) << "the time left reads (00:01)";

    // A minute later the period is over: the mode of parameter 165 (3, divert).
    ASSERT_EQ(plat_set_wall_time(start_at + 8 * 3600), 0);
    open(1);
    EXPECT_TRUE(shows(167, kBarY, sprite(92)));
    EXPECT_FALSE(screen().has_ink(217, 434, 78, 40, 0xF000)) << "no time left shown";
}

TEST_F(Home, ANameListSlotShowsItsEntryAsNumberThenName)
{
    root.write("/mnt/nand1-2/rid1012_IMNameListTable.csv",
               "[TABLE_KEY_NAME]\r\nkey=,NAME,ADDR\r\nmax=,40,40\r\n[TABLE_KEY_VALUE]\r\nvalue=,Smith,07\r\n"
               "value=,Brown,12\r\n");
    ASSERT_NO_FATAL_FAILURE(start(0, {0x201, 0x205, 0, 0}));
    open(1);
    EXPECT_TRUE(drawn_as(30, 91, 168, 40, [] { API_OsdStringDisplayExt(30, 91, 0xFFFF, "[12]Brown", 9, 1, 4, 168); }));
    const ut::Screen s = screen();
    EXPECT_TRUE(s.all(30, 175, 168, 30, s.pixel(25, 175))) << "an entry past the list shows no name";
}

TEST_F(Home, SlotsDrawTheirKindAndAnUnknownKindNothing)
{
    ASSERT_NO_FATAL_FAILURE(start(0, {0x300, 0x400, 0, 0x502}));
    open(1);
    EXPECT_TRUE(shows(160, 91 - 45, sprite(131)));
    EXPECT_TRUE(shows(160, 175 - 45, sprite(131)));
    const ut::Screen s = screen();
    for (int y : {259, 343}) {
        EXPECT_TRUE(s.all(160, y - 45, 40, 40, s.pixel(150, y - 45))) << "slot at " << y << ": no mark";
        EXPECT_TRUE(s.all(30, y, 168, 30, s.pixel(25, y))) << "slot at " << y << ": no name";
    }
    EXPECT_TRUE(message_at(30, 91, 168, 0xFFFF, 139)) << "\"Inner call\"";
    EXPECT_TRUE(message_at(30, 175, 168, 0xFFFF, 140)) << "\"Guard station\"";

    // Touching the slots: tests/pages/test_home_e2e.cpp.
}

// The function items' shortcut table: the name list's row opens page 14,
// the other three leave the page as it is.
TEST_F(Home, TheShortcutTableOpensTheNameListAndNothingElse)
{
    // A list to show: the page leaves at once when there is none.
    root.write("/mnt/nand1-2/rid1012_IMNameListTable.csv",
               "[TABLE_KEY_NAME]\r\nkey=,NAME,ADDR\r\nmax=,40,40\r\n[TABLE_KEY_VALUE]\r\nvalue=,Smith,07\r\n");
    ASSERT_NO_FATAL_FAILURE(start(0));
    const struct {
        int message_id;
        int page;  // shown after the row's handler ran on the home page
    } rows[] = {{138, 14}, {139, 1}, {140, 1}, {141, 1}};
    ASSERT_EQ(mainShortcutIconTable.size(), std::size(rows));
    for (size_t r = 0; r < std::size(rows); r++) {
        SCOPED_TRACE(rows[r].message_id);
        open(1);
        EXPECT_EQ(mainShortcutIconTable[r].message_id, rows[r].message_id);
        int page = -1;
        run_on_task([&] {
            mainShortcutIconTable[r].process();
            page = GetCurMenuCnt();
        });
        EXPECT_EQ(page, rows[r].page);
    }
}

TEST_F(Home, ShortcutPageWritesTheSlotAndMarksItsKind)
{
    ASSERT_NO_FATAL_FAILURE(start(0, {0x400, 0x201, 0, 0}));
    open(30);
    const auto marked = [&] {
        std::vector<int> rows;
        const Art mark = sprite(84);
        for (int r = 0; r < 5; r++) {
            const ut::Screen s = screen();
            bool all = true;
            for (int j = 0; j < mark.h && all; j++)
                for (int i = 0; i < mark.w && all; i++) {
                    const uint16_t want = mark.px[static_cast<size_t>(j) * mark.w + i];
                    if (want != 0 && s.pixel(245 + i, 105 + 65 * r + j) != want) all = false;
                }
            if (all) rows.push_back(r);
        }
        return rows;
    };
    EXPECT_EQ(marked(), std::vector<int>{4}) << "slot 1 is the guard call";
    // The options, each its message's text in the row colour.
    const int options[] = {187, 188, 138, 139, 140};
    for (int r = 0; r < 5; r++) EXPECT_TRUE(message_at(273, 105 + 65 * r, 380, 0x5ACB, options[r])) << "row " << r;
    // Slot 1's own text as the title: another than slot 2's, shown when that is chosen.
    const std::vector<uint16_t> title1 = region(screen(), 273, 20, 300, 40);
    EXPECT_TRUE(screen().has_ink(273, 20, 300, 40, 0xFFFF));

    release_at(400, 130);  // "Remove shortcut"
    settle();
    EXPECT_EQ(param(168), 0);
    EXPECT_TRUE(marked().empty());
    release_at(400, 330);  // "Inner call"
    settle();
    EXPECT_EQ(param(168), 768);
    EXPECT_EQ(marked(), std::vector<int>{3});
    release_at(400, 390);  // "Guard station"
    settle();
    EXPECT_EQ(param(168), 1024);
    EXPECT_EQ(marked(), std::vector<int>{4});

    // Slot 2 (a name-list entry): its kind marks the name-list row; the
    // name list shows its entry's row.
    release_at(100, 180);
    settle();
    EXPECT_EQ(marked(), std::vector<int>{2});
    EXPECT_TRUE(screen().has_ink(273, 20, 300, 40, 0xFFFF));
    EXPECT_NE(region(screen(), 273, 20, 300, 40), title1) << "slot 2's title";
    EXPECT_EQ(param(168), 1024) << "slot 1 kept";
    {
        ut::Stdout_Capture out;
        release_at(400, 260);  // "Namelist"
        settle();
        EXPECT_NE(out.text().find("---nameListTable is empty----"), std::string::npos) << "the (empty) name list";
    }
    EXPECT_EQ(marked(), std::vector<int>{1});
    release_at(400, 130);  // row 0: past the (empty) name list, nothing
    settle();
    EXPECT_EQ(param(169), 0x201);
    release_at(600, 450);  // back: the option list again
    settle();
    EXPECT_EQ(marked(), std::vector<int>{2});
    EXPECT_EQ(GetCurMenuCnt(), 30);
    release_at(600, 450);  // back from the option list: the page before
    settle();
    EXPECT_EQ(GetCurMenuCnt(), 1);
}

}  // namespace
