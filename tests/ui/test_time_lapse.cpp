// The elapsed-time counter on the screen task, its timer in the timer thread.
#include "ui/osd_widgets.h"
#include "ui/osd_layers.h"
#include "ui/font_draw.h"
#include "ui/page_framework.h"
#include "ui/video_menu.h"
#include "base/hw/sundry.h"
#include "base/runtime/os_timer.h"
#include "platform/fb_shm.h"

#include "platform/hook.h"
#include "platform/post_trace.h"
#include "test_support.h"
#include "task_runner.h"
#include "ui_res.h"

#include <gtest/gtest.h>

#include <algorithm>

extern Vdp_Common_Queue vdp_sundry_mesg_queue;

namespace {

using namespace std::chrono_literals;

constexpr int kX = 10, kY = 8, kW = 90, kH = 30;

// The pixels of the counter's colour in its corner, as a mask.
std::vector<bool> ink(const ut::Screen& s)
{
    std::vector<bool> m;
    for (int y = kY; y < kY + kH; y++)
        for (int x = kX; x < kX + kW; x++) m.push_back(s.pixel(x, y) == 15);
    return m;
}

TEST(TimeLapse, CountDownFromFiveStopsAtZeroAndOnlyItsPageShowsIt)
{
    ut::Temp_Root root;
    ui_test::install_ui_res(root);
    // The texts a person should read, drawn first on an empty screen.
    ASSERT_EQ(osd_Initial(), 0);
    ASSERT_EQ(init_ext_font(), 0);
    std::vector<std::vector<bool>> want;
    for (const char* t : {"00:05", "00:04", "00:03", "00:02", "00:01", "00:00"}) {
        ClearOneOsdLayer(2);
        OSD_StringDisplayExt(kX, kY, 15, 0, t, 5, 1, 4, 0);
        want.push_back(ink(ut::Screen::shared_file(root)));
    }
    ClearOneOsdLayer(2);
    UpdateOsdLayerBuf();  // the screen empty again before the counter starts
    ASSERT_EQ(ink(ut::Screen::shared_file(root)), std::vector<bool>(want.back().size(), false));

    init_vdp_common_queue(&vdp_sundry_mesg_queue, 4000, nullptr, &task_sundry);
    hook_set_quiet(true);
    post_trace_set_quiet(true);
    init_mul_timer();
    qel_TaskInit_video_menu();
    API_TimeLapseStart(1, 5);
    // Each text stands for a second: a loaded host may look too late for
    // one, but what it sees comes in the counting order, down to 00:00.
    std::vector<size_t> seen;
    ASSERT_TRUE(ut::wait_until([&] {
        const std::vector<bool> now = ink(ut::Screen::shared_file(root));
        for (size_t i = 0; i < want.size(); i++)
            if (now == want[i] && (seen.empty() || seen.back() != i)) seen.push_back(i);
        return !seen.empty() && seen.back() == want.size() - 1;
    }, 20s)) << "counted down to 00:00";
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end())) << "it counts down, never up";
    EXPECT_GE(seen.size(), 2u) << "and was seen counting";
    // Two more ticks redraw it as it is.
    fb_shm::Snapshot shot;
    std::string why;
    auto updates = [&] {
        EXPECT_TRUE(fb_shm::read_snapshot(root.host(fb_shm::kUnitPath), shot, why)) << why;
        return shot.word(fb_shm::W_UPDATES);
    };
    const uint32_t before = updates();
    ASSERT_TRUE(ut::wait_until([&] { return updates() >= before + 2; }, 20s));
    EXPECT_TRUE(ut::wait_until([&] { return ink(ut::Screen::shared_file(root)) == want.back(); }, 20s))
        << "it stays at 00:00";

    // Started on page 27, drawn there; never on page 28.
    // From a task, a switch is answered once the page shows.
    ui_test::run_on_task([] {
        StartInitOneMenu(27, 0, 1);
        API_TimeLapseStart(0, 0);
    });
    const std::vector<bool> none(want.back().size(), false);
    ASSERT_TRUE(ut::wait_until([&] { return ink(ut::Screen::shared_file(root)) != none; }, 20s));
    ui_test::run_on_task([] { StartInitOneMenu(28, 0, 1); });
    EXPECT_FALSE(ut::wait_until([&] { return ink(ut::Screen::shared_file(root)) != none; }, 2500ms))
        << "the counter ticks on page 28 without being drawn";
}

}  // namespace
