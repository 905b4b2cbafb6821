// The screen task in the test's process: the requests of other tasks and
// their answers, the back stack, the input filters and the informs, judged
// by what the pages are handed (their hooks), what the sundry task is asked
// for (beeps, the display power) and the frame buffer.
#include "ui/video_menu.h"
#include "ui/page_framework.h"
#include "pages/page_conventions.h"
#include "base/runtime/os_timer.h"
#include "ui/font_draw.h"
#include "base/hw/sundry.h"
#include "base/mcu/hal_input.h"
#include "platform/hook.h"
#include "platform/post_trace.h"
#include "platform/plat_fs.h"
#include "platform/plat_time.h"
#include "platform/unit_root.h"
#include "stdout_capture.h"
#include "task_runner.h"
#include "ui_res.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <unistd.h>

extern Vdp_Common_Queue vdp_sundry_mesg_queue;

namespace {

using namespace std::chrono_literals;

std::mutex calls_mu;
std::vector<std::string> calls;
// Runs on the thread that made the call (the screen task's): may hold it.
std::function<void(const std::string&)> on_call;

void record(const char* name, const char* args)
{
    const std::string s = std::string(name) + " " + args;
    std::function<void(const std::string&)> f;
    {
        std::lock_guard<std::mutex> l(calls_mu);
        calls.push_back(s);
        f = on_call;
    }
    if (f) f(s);
}

std::vector<std::string> calls_with(const std::string& part)
{
    std::lock_guard<std::mutex> l(calls_mu);
    std::vector<std::string> out;
    for (auto& c : calls)
        if (c.find(part) != std::string::npos) out.push_back(c);
    return out;
}

bool wait_call(const std::string& part, std::chrono::milliseconds t = 10s)
{
    return ut::wait_until([&] { return !calls_with(part).empty(); }, t);
}

void clear_calls()
{
    std::lock_guard<std::mutex> l(calls_mu);
    calls.clear();
}

// The sundry task's queue without its thread: what the screen asks of the hardware.
struct Hardware {
    std::vector<int> beeps;
    std::vector<int> display;  // display power requests
    std::vector<int> video;    // video power requests
    void take()
    {
        uint8_t* p = nullptr;
        int n;
        while ((n = pop_vdp_common_queue(&vdp_sundry_mesg_queue, &p, 1)) > 0) {
            if (p[2] == SUNDRY_MSG_BEEP && n >= 5) beeps.push_back(p[4]);
            if (p[2] == SUNDRY_MSG_POWER && n >= 7 && p[5] == 0) display.push_back(p[6]);
            if (p[2] == SUNDRY_MSG_POWER && n >= 7 && p[5] == 4) video.push_back(p[6]);
            purge_vdp_common_queue(&vdp_sundry_mesg_queue);
        }
    }
};

// A touch, key or DIP event as the board's input thread posts it, stamped
// at now + offset.
std::vector<uint8_t> input(uint8_t kind, uint8_t data, uint8_t status, int x, int y, int64_t offset_us = 1000)
{
    std::vector<uint8_t> m(HAL_INPUT_MSG_SIZE);
    hal_input_msg_build(10, Hal_Event{kind, data, status, 0, static_cast<uint16_t>(x), static_cast<uint16_t>(y)},
                        false, m.data());
    timeval now;
    plat_gettimeofday(&now);
    const int64_t us = static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_usec + offset_us;
    const uint32_t sec = static_cast<uint32_t>(us / 1000000), usec = static_cast<uint32_t>(us % 1000000);
    for (int i = 0; i < 4; i++) {
        m[4 + i] = static_cast<uint8_t>(sec >> (8 * i));
        m[8 + i] = static_cast<uint8_t>(usec >> (8 * i));
    }
    return m;
}

int post(const std::vector<uint8_t>& m)
{
    return API_add_hal_message_to_VideoMenu_queue(m.data(), static_cast<int>(m.size()));
}

using ui_test::run_on_task;
using ui_test::task_sync;

// Holds the screen task inside a page's Init until released.
struct Hold {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> held{false};
    void at(const std::string& init_hook)
    {
        std::lock_guard<std::mutex> l(calls_mu);
        auto r = released;
        on_call = [this, r, init_hook](const std::string& s) {
            if (s.rfind(init_hook, 0) != 0) return;
            held = true;
            r.wait();
        };
    }
    void let_go()
    {
        release.set_value();
        std::lock_guard<std::mutex> l(calls_mu);
        on_call = nullptr;
    }
};

// Probe pages in place of the unit's own at the rows these tests open:
// each reports its Init, Process and Exit as the calls above, whatever page
// the unit has there by now.
// Back on item 200, informs with data taken, the rest to the common handlers.
int probe_process(Menu_Win_Msg* m)
{
    switch (m->msg_class) {
    case MSG_CLASS_TOUCH:
        if (m->state == INPUT_RELEASE && GetCurIcon() == ICON_BACK) popDisplayLastMenu();
        break;
    case MSG_CLASS_INFORM_6: break;
    default: page_common_process(m); break;
    }
    return 0;
}

#define PROBE_PAGE(number, prefix)                                                                      \
    int prefix##_Probe_Init(int page)                                                                   \
    {                                                                                                   \
        record(#prefix "_Init", std::to_string(page).c_str());                                          \
        return 1;                                                                                       \
    }                                                                                                   \
    int prefix##_Probe_Process(Menu_Win_Msg* m)                                                         \
    {                                                                                                   \
        char args[96];                                                                                  \
        snprintf(args, sizeof args, "class=%d state=%d key=%d y=%d data=%d", m->msg_class, m->state, m->key, \
                 m->y, m->data_length);                                                                 \
        record(#prefix "_Process", args);                                                               \
        return probe_process(m);                                                                        \
    }                                                                                                   \
    int prefix##_Probe_Exit()                                                                           \
    {                                                                                                   \
        record(#prefix "_Exit", "");                                                                    \
        return 0;                                                                                       \
    }
#define PROBE_PAGES(X)                                                                                    \
    X(4, MENU_004_CallRecord) X(11, MENU_011_Settings) X(15, MENU_015_WlanSetting)                        \
    X(16, MENU_016_WifiInformation) X(23, MENU_023_CallRecordList) X(24, MENU_024_VideoRecordList)        \
    X(25, MENU_025_CallRecordDetail) X(26, MENU_026_PLAYBACK) X(40, MENU_040_SDCardInfo)                  \
    X(33, MENU_033_MasterDeviceManage) X(34, MENU_034_MasterRegister) X(35, MENU_035_SalveInfo)           \
    X(36, MENU_036_AddPhone) X(37, MENU_037_DeletePhone) X(47, MENU_047_PhoneManage)                      \
    X(44, MENU_044_VideoAdjust) X(45, MENU_045_SDCard)
PROBE_PAGES(PROBE_PAGE)
#undef PROBE_PAGE

// The unit's page table with the probes in their rows.
const Menu_Page_Table* probe_table(const Menu_Page_Table* unit)
{
    static Menu_Page_Table t;
    if (unit != nullptr) t = *unit;
#define PROBE_ROW(number, prefix) t[number] = {prefix##_Probe_Init, prefix##_Probe_Process, prefix##_Probe_Exit};
    PROBE_PAGES(PROBE_ROW)
#undef PROBE_ROW
    return &t;
}

class Screen_Task : public ::testing::Test {
protected:
    const Menu_Page_Table* unit_pages = nullptr;

    ut::Temp_Root root;
    Hardware hw;

    void SetUp() override
    {
        ui_test::install_ui_res(root);
        unit_pages = page_router_hooks.pages;
        page_router_hooks.pages = probe_table(unit_pages);
        init_vdp_common_queue(&vdp_sundry_mesg_queue, 4000, nullptr, &task_sundry);
        hook_set_quiet(true);
        post_trace_set_quiet(true);
        hook_set_observer(record);
        post_trace_set_observer(record);
        qel_TaskInit_video_menu();
        // The task takes requests once it has drawn the idle screen (the home page).
        bool answered = false;
        run_on_task([&] {
            for (int i = 0; i < 10 && !answered; i++) answered = API_GetIconPos(1) != 0;
        });
        ASSERT_TRUE(answered) << "the idle screen is drawn at start";
        EXPECT_EQ(GetCurMenuCnt(), 1);
        clear_calls();
    }
    void TearDown() override
    {
        std::lock_guard<std::mutex> l(calls_mu);
        on_call = nullptr;
    }
};

// The menu's RTC timer, ticked by hand: set to n x 100 ticks it expires
// once then, and a new setting restarts it.
TEST(MenuTimers, TheRtcTimerExpiresAfterItsSetPeriodAndRestartsWhenSet)
{
    setenv("UNIT_TRACE", "1", 1);
    ASSERT_GT(Rtc_Timer_Init(), 0);
    ut::Stdout_Capture out;
    auto ticks = [](int n) {
        for (int i = 0; i < n; i++) signal_func();
    };
    auto expiries = [&] {
        fflush(stdout);
        return out.count("rtc-timer expired");
    };
    ticks(300);
    EXPECT_EQ(expiries(), 0u) << "made stopped";
    const struct {
        int n;
        int before;  // ticks run before the setting
    } cases[] = {{1, 0}, {2, 0}, {3, 150}};
    size_t seen = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.n);
        if (c.before > 0) {
            Rtc_Timer_Set(c.n);
            ticks(c.before);  // a setting while it runs starts it again
        }
        Rtc_Timer_Set(c.n);
        ticks(c.n * 100 - 1);
        EXPECT_EQ(expiries(), seen);
        ticks(1);
        EXPECT_EQ(expiries(), ++seen);
        ticks(400);
        EXPECT_EQ(expiries(), seen) << "one-shot";
    }
}

TEST(ScreenTaskStart, InformsBeforeTheTaskStartsAreRefused)
{
    ut::Temp_Root root;
    EXPECT_EQ(API_add_Inform_to_VideoMenu_queue(INFORM_DOOR_CALL_RINGING), -1);
    const uint8_t data[4] = {1, 2, 3, 4};
    EXPECT_EQ(API_add_Inform_with_data_to_VideoMenu_queue(INFORM_DOOR_CALL_NAME, data, 4), -1);
    EXPECT_EQ(post(input(HAL_KIND_TOUCH_SCREEN, 0, 4, 10, 10)), -1);
}

TEST_F(Screen_Task, SwitchResultsInPlaceAnsweredHeldAndFull)
{
    // From a page handler (the screen's own thread): at once, the switch's result.
    std::promise<int> in_place;
    {
        std::lock_guard<std::mutex> l(calls_mu);
        on_call = [&](const std::string& s) {
            if (s.rfind("MENU_040_SDCardInfo_Init", 0) != 0) return;
            const int r = StartInitOneMenu(33, 0, 1);
            EXPECT_FALSE(calls_with("MENU_033_MasterDeviceManage_Init").empty()) << "switched before it returned";
            in_place.set_value(r);
        };
    }
    // From a thread that is no task: posted, not waited for.
    EXPECT_EQ(StartInitOneMenu(40, 0, 1), 0);
    auto got = in_place.get_future();
    ASSERT_EQ(got.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(got.get(), 1);
    {
        std::lock_guard<std::mutex> l(calls_mu);
        on_call = nullptr;
    }

    run_on_task([&] {
        EXPECT_EQ(StartInitOneMenu(34, 0, 1), 1);
        EXPECT_FALSE(calls_with("MENU_034_MasterRegister_Init 34").empty());

        // Held: no answer within 2 s.
        Hold hold;
        hold.at("MENU_044_VideoAdjust_Init");
        const int64_t t0 = plat_mono_ms();
        EXPECT_EQ(StartInitOneMenu(44, 0, 1), 0);
        EXPECT_GE(plat_mono_ms() - t0, VIDEO_MENU_WAIT_MS - 50);
        // Still held: the queue fills up and a request is refused at once.
        const uint8_t filler[100] = {TASK_ID_VIDEO_MENU, TASK_ID_CONTROL, 9, 0};
        const uint8_t small[4] = {TASK_ID_VIDEO_MENU, TASK_ID_CONTROL, 9, 0};
        while (push_vdp_common_queue(&vdp_video_menu_mesg_queue, filler, sizeof filler) == 0) {}
        while (push_vdp_common_queue(&vdp_video_menu_mesg_queue, small, sizeof small) == 0) {}
        EXPECT_EQ(StartInitOneMenu(11, 0, 1), -1);
        EXPECT_EQ(CloseOneMenu(), -1);
        EXPECT_EQ(API_RM_Display(reinterpret_cast<const uint8_t*>("AB"), 2), 255);
        EXPECT_EQ(API_menu_create_bitmap_file(-1, -1, -1), -1);
        hold.let_go();
        const uint8_t probe[16] = {TASK_ID_VIDEO_MENU, TASK_ID_CONTROL, 9, 0};
        ASSERT_TRUE(ut::wait_until(
            [&] { return push_vdp_common_queue(&vdp_video_menu_mesg_queue, probe, sizeof probe) == 0; }, 10s));
        // The late answer to page 44 is not taken for the next request's.
        ut::Stdout_Capture out;
        std::atomic<bool> page12_done{false};
        {
            std::lock_guard<std::mutex> l(calls_mu);
            on_call = [&](const std::string& s) {
                if (s.rfind("MENU_033_MasterDeviceManage_Init", 0) != 0) return;
                plat_sleep_ms(300);
                page12_done = true;
            };
        }
        EXPECT_EQ(StartInitOneMenu(33, 0, 1), 1);
        EXPECT_TRUE(page12_done.load()) << "answered before page 33 was opened";
        EXPECT_NE(out.text().find("late reply (type 0x95) to an earlier request dropped"), std::string::npos)
            << out.text();
    });
    hw.take();
    EXPECT_EQ(std::count(hw.beeps.begin(), hw.beeps.end(), 2), 1) << "the unanswered screenshot beeps 2";
}

TEST_F(Screen_Task, ElevenPushesKeepTenAndTenBacksCloseTheMenu)
{
    const int pages[] = {40, 33, 34, 44, 47, 36, 35, 45, 15, 16, 37};
    run_on_task([&] {
        for (int p : pages) EXPECT_EQ(StartInitOneMenu(p, 0, 1), 1) << p;
    });
    EXPECT_EQ(GetMenuOnState(), 1);
    clear_calls();
    // Page 16 was never pushed (the stack was full): going back skips it.
    const char* back_to[] = {"MENU_015", "MENU_045", "MENU_035", "MENU_036", "MENU_047",
                             "MENU_044", "MENU_034", "MENU_033", "MENU_040"};
    for (const char* page : back_to) {
        // Each back once the page before it is shown: input queued during a switch is dropped.
        post(input(HAL_KIND_TOUCH_KEY, KEY_BACK, INPUT_RELEASE, 0, 0));
        ASSERT_TRUE(wait_call(std::string(page))) << page;
    }
    // The tenth closes the menu: the idle screen (the home page) again.
    post(input(HAL_KIND_TOUCH_KEY, KEY_BACK, INPUT_RELEASE, 0, 0));
    ASSERT_TRUE(ut::wait_until([] { return GetMenuOnState() == 0; }, 10s));
    run_on_task([] { API_GetIconPos(1); });  // the close, home page drawn, is done
    EXPECT_EQ(GetCurMenuCnt(), 1);
    std::vector<std::string> shown;
    for (auto& c : calls_with("_Init ")) shown.push_back(c.substr(0, 8));
    EXPECT_EQ(shown, (std::vector<std::string>{"MENU_015", "MENU_045", "MENU_035", "MENU_036", "MENU_047",
                                               "MENU_044", "MENU_034", "MENU_033", "MENU_040"}));
    hw.take();
    ASSERT_FALSE(hw.display.empty());
    EXPECT_EQ(hw.display.back(), 0) << "closed: display off";
}

TEST_F(Screen_Task, InputStampedBeforeASwitchIsDropped)
{
    Hold hold;
    hold.at("MENU_040_SDCardInfo_Init");
    EXPECT_EQ(StartInitOneMenu(40, 0, 1), 0);
    ASSERT_TRUE(ut::wait_until([&] { return hold.held.load(); }, 10s));
    EXPECT_EQ(StartInitOneMenu(33, 0, 1), 0);
    // Queued behind the switch to page 33, stamped before it happens.
    post(input(HAL_KIND_TOUCH_SCREEN, 0, INPUT_RELEASE, 300, 120, 0));
    post(input(HAL_KIND_TOUCH_KEY, KEY_OK, INPUT_RELEASE, 0, 0, 0));
    hold.let_go();
    ASSERT_TRUE(wait_call("MENU_033_MasterDeviceManage_Init 33"));
    // Input after the switch reaches the page; it follows the dropped ones in the queue.
    post(input(HAL_KIND_TOUCH_KEY, KEY_DOWN, INPUT_RELEASE, 0, 0, 500000));
    ASSERT_TRUE(wait_call("MENU_033_MasterDeviceManage_Process class=3 state=4 key=6"));
    EXPECT_EQ(calls_with("_Process").size(), 1u) << "the stale touch and key were dropped";
}

TEST_F(Screen_Task, PageWithoutHandlersIsDrawnAndRunsNothing)
{
    run_on_task([] { EXPECT_EQ(StartInitOneMenu(40, 0, 1), 1); });
    clear_calls();
    run_on_task([] { EXPECT_EQ(StartInitOneMenu(42, 0, 1), 1) << "drawn: the display request's result"; });
    EXPECT_TRUE(calls_with("_Init").empty());
    EXPECT_EQ(calls_with("MENU_040_SDCardInfo_Exit").size(), 1u) << "the page before it exits";
    EXPECT_EQ(GetCurMenuCnt(), 42);
    post(input(HAL_KIND_TOUCH_SCREEN, 0, INPUT_RELEASE, 300, 120));
    post(input(HAL_KIND_TOUCH_KEY, KEY_CLOSE, INPUT_RELEASE, 0, 0, 2000));
    API_add_Inform_to_VideoMenu_queue(INFORM_DOOR_CALL_ENDED);
    // Answered once everything before it was handled.
    run_on_task([] { EXPECT_EQ(StartInitOneMenu(40, 0, 0), 1); });
    EXPECT_TRUE(calls_with("_Process").empty());
    EXPECT_EQ(GetMenuOnState(), 1) << "no handler closed it";
    hw.take();
    ASSERT_FALSE(hw.display.empty());
    EXPECT_EQ(hw.display.back(), 1);
}

TEST_F(Screen_Task, InformDataUpToNinetySixBytesReachesThePage)
{
    run_on_task([] { EXPECT_EQ(StartInitOneMenu(40, 0, 1), 1); });
    uint8_t data[97] = {};
    EXPECT_EQ(API_add_Inform_with_data_to_VideoMenu_queue(INFORM_MONITOR_NAME, data, 97), -1);
    EXPECT_EQ(API_add_Inform_with_data_to_VideoMenu_queue(INFORM_MONITOR_NAME, data, 96), 0);
    EXPECT_EQ(API_add_Inform_to_VideoMenu_queue(INFORM_MONITOR_VIDEO_ON), 0);
    ASSERT_TRUE(wait_call("MENU_040_SDCardInfo_Process class=7 state=24"));
    const auto got = calls_with("MENU_040_SDCardInfo_Process class=7");
    ASSERT_EQ(got.size(), 2u);
    EXPECT_NE(got[0].find("state=38 key=0 y=0 data=96"), std::string::npos) << got[0];
    // Informs the common handler acts on: 36 opens the monitor page with its view.
    API_add_Inform_to_VideoMenu_queue(INFORM_MONITOR_STARTED);
    ASSERT_TRUE(ut::wait_until([] { return GetShownMenuPage() == 28; }, 10s));
    run_on_task([] { API_GetIconPos(1); });  // the switch is done
    EXPECT_EQ(GetCurSubMenuCnt(), 31);
    API_add_Inform_to_VideoMenu_queue(INFORM_DOOR_CALL_ENDED);
    ASSERT_TRUE(ut::wait_until([] { return GetMenuOnState() == 0; }, 10s));
}

TEST_F(Screen_Task, VideoOnStopsOtherPicturesFirstAndOddTypesAreIgnored)
{
    API_VideoTurnOn();
    API_VideoTurnOff_KeepPower();
    API_VideoTurnOff();
    // The camera's power follows the view: on, kept at the first off, off.
    ASSERT_TRUE(ut::wait_until(
        [&] {
            hw.take();
            return hw.video.size() >= 2;
        },
        10s));
    EXPECT_EQ(hw.video, (std::vector<int>{1, 0}));
    // Before the view starts, whatever showed stops: the camera stream, the
    // clip player, the photo viewer and the picture adjustment, all built,
    // start and stop without a hook line (the camera stream's stop before a
    // door camera's view: tests/pages/test_ipc_pages_e2e.cpp).
    std::vector<std::string> order;
    for (auto& c : calls_with("")) {
        const std::string name = c.substr(0, c.find(' '));
        if (name != "API_VideoTurnOn" && name != "API_VideoTurnOff" && name != "API_VideoTurnOff_KeepPower")
            order.push_back(name);
    }
    EXPECT_EQ(order, std::vector<std::string>{});
    clear_calls();
    ut::Stdout_Capture out;
    run_on_task([] {
        const uint8_t nine[8] = {TASK_ID_VIDEO_MENU, TASK_ID_CONTROL, 9, 0};
        const uint8_t twenty_five[16] = {TASK_ID_VIDEO_MENU, TASK_ID_CONTROL, 25, 1};
        push_vdp_common_queue(&vdp_video_menu_mesg_queue, nine, sizeof nine);
        push_vdp_common_queue(&vdp_video_menu_mesg_queue, twenty_five, sizeof twenty_five);
        EXPECT_EQ(CloseOneMenu(), 1);
        uint8_t* p = nullptr;
        EXPECT_EQ(pop_vdp_common_queue(&task_sync, &p, 1), 0) << "nothing else was answered";
    });
    EXPECT_EQ(out.text().find("dropped"), std::string::npos) << out.text();
    hw.take();
    EXPECT_EQ(hw.video.size(), 2u) << "the odd types switch no video";
}

TEST_F(Screen_Task, TwoQuickReleasesOnNoItemTakeAScreenshot)
{
    run_on_task([] { EXPECT_EQ(StartInitOneMenu(40, 0, 1), 1); });
    struct Case {
        int gap_us;
        int dx;
        bool screenshot;
    };
    // The card is in: the screenshot of page 40, its sub-layout 0 and its current item (7) is written.
    ASSERT_EQ(plat_mkdirs(PLAT_SDCARD_DIR), 0);
    const std::string shot = root.host("/mnt/sdcard/menu_bmp/menu040_bmp0_7.bmp");
    int64_t t = 100000;
    for (const Case c : {Case{350000, 15, false}, Case{250000, 15, true}, Case{250000, 25, false}}) {
        SCOPED_TRACE(c.gap_us);
        clear_calls();
        t += 1000000;  // far from the last pair
        // In the title band, where page 40 has no item.
        post(input(HAL_KIND_TOUCH_SCREEN, 0, INPUT_RELEASE, 600, 30, t));
        post(input(HAL_KIND_TOUCH_SCREEN, 0, INPUT_RELEASE, 600 + c.dx, 32, t + c.gap_us));
        run_on_task([] { EXPECT_EQ(StartInitOneMenu(40, 0, 0), 1); });
        EXPECT_EQ(calls_with("MENU_040_SDCardInfo_Process class=3 state=4 key=240").size(), c.screenshot ? 1u : 0u);
        EXPECT_EQ(access(shot.c_str(), F_OK) == 0, c.screenshot);
        unlink(shot.c_str());
        EXPECT_TRUE(calls_with("MENU_040_SDCardInfo_Process class=2").empty()) << "a release on no item reaches no page";
    }
    hw.take();
    EXPECT_EQ(std::count(hw.beeps.begin(), hw.beeps.end(), 6), 1) << "the screenshot was written: beep 6";
    EXPECT_EQ(std::count(hw.beeps.begin(), hw.beeps.end(), 1), 0);
}

TEST_F(Screen_Task, TextsAndScreenshotsFromAnotherTaskAsInPlace)
{
    rmdir(root.host(PLAT_SDCARD_DIR).c_str());  // no card
    run_on_task([&] {
        EXPECT_EQ(StartInitOneMenu(40, 0, 1), 1);
        const std::string text(300, 'x');
        API_OsdStringDisplayExt(10, 200, 0xFFFF, text.c_str(), 300, 1, 4, 200);
        // Without an SD card the screenshot is not written: the answer carries 1.
        EXPECT_EQ(API_menu_create_bitmap_file(-1, -1, -1), 1);
    });
    // The text is cut with three dots inside its 200 pixels.
    ASSERT_TRUE(ut::wait_until([&] { return ut::Screen::shared_file(root).has_ink(10, 200, 200, 24, 0xFFFF); }, 10s));
    const ut::Screen s = ut::Screen::shared_file(root);
    std::string why;
    EXPECT_TRUE(s.all(10 + 200, 200, 273 - 210, 24, 0, &why)) << why << " (the page's rows start at 273)";
    EXPECT_NE(access(root.host("/mnt/sdcard").c_str(), F_OK), 0) << "nothing written without a card";
    hw.take();
    EXPECT_EQ(std::count(hw.beeps.begin(), hw.beeps.end(), 1), 1);
}

TEST_F(Screen_Task, LogWindowShowsRecordsAndATouchReleaseOnlyHidesIt)
{
    run_on_task([] { EXPECT_EQ(StartInitOneMenu(40, 0, 1), 1); });
    API_SetOsdLogViewState(1);
    API_OsdLogViewAddRec("door 1 called");
    auto window = [&] {
        const ut::Screen s = ut::Screen::shared_file(root);
        return s.all(600, 300, 200, 180, LOGVIEW_BACKGROUND) && s.has_ink(0, 0, 200, 24, 0xFFFF);
    };
    ASSERT_TRUE(ut::wait_until(window, 10s)) << "the window over the whole screen, the record on its first line";
    clear_calls();
    // A release on one of the page's items: the window goes, the page gets nothing.
    post(input(HAL_KIND_TOUCH_SCREEN, 0, INPUT_RELEASE, 400, 130));
    ASSERT_TRUE(ut::wait_until([&] { return !window(); }, 10s));
    run_on_task([] { EXPECT_EQ(StartInitOneMenu(40, 0, 0), 1); });
    EXPECT_TRUE(calls_with("MENU_040_SDCardInfo_Process").empty());
}

}  // namespace
