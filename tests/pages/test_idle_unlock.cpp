// The idle screen's unlock check: its prompt boxes on the screen while it
// asks the device manager about the unit, the refusal beep, and the screen
// left as it was.
#include "page_screen.h"

#include "ui/page_framework.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <mutex>
#include <string>
#include <thread>

using namespace page_test;

namespace {

// A generated sprite's pixels, as the manifest's PNG holds it.
struct Art {
    int w = 0, h = 0;
    std::vector<uint16_t> px;
};
Art sprite(int n)
{
    char name[32];
    snprintf(name, sizeof name, "manifest/spri-%03d.png", n);
    ut::Screen s = ut::Screen::png(ui_test::res_build_path(name));
    EXPECT_TRUE(s.ok()) << name << ": " << s.error();
    Art a{s.width(), s.height(), {}};
    for (int y = 0; y < a.h; y++)
        for (int x = 0; x < a.w; x++) a.px.push_back(s.pixel(x, y));
    return a;
}
// Every pixel of the sprite that is not transparent is on screen at (x, y).
bool shows(const ut::Screen& s, int x, int y, const Art& a)
{
    if (!s.ok() || a.px.empty()) return false;
    for (int j = 0; j < a.h; j++)
        for (int i = 0; i < a.w; i++) {
            const uint16_t want = a.px[static_cast<size_t>(j) * a.w + i];
            if (want != 0 && s.pixel(x + i, y + j) != want) return false;
        }
    return true;
}

std::mutex asked_lock;
std::string asked;
std::atomic<bool> box1_while_asking{false};
Art box1;
const ut::Temp_Root* shown_root = nullptr;

void observe(const char* name, const char* args)
{
    record(name, args);
    if (std::string(name) != "DeviceManageSingleLinkingReq") return;
    {
        std::lock_guard<std::mutex> g(asked_lock);
        asked = args;
    }
    box1_while_asking = shows(ut::Screen::shared_file(*shown_root), 66, 70, box1);
}

struct Idle_Unlock : Page_Screen {};

TEST_F(Idle_Unlock, AsksTheDeviceManagerShowsItsAnswerBeepsAndLeavesTheScreen)
{
    box1 = sprite(65);
    const Art box2 = sprite(66);
    shown_root = &root;
    hook_set_observer(observe);
    const ut::Screen before = screen();

    int result = 0;
    std::thread check([&] { on_screen([&] { result = IdleMenuUnlock(inet_addr("10.0.0.7"), 2); }); });
    // Nobody answers yet (no device manager): box 2 for the 2 s.
    const bool box2_shown = ut::wait_until([&] { return shows(screen(), 66, 70, box2); }, 20s);
    check.join();
    EXPECT_TRUE(box2_shown);
    EXPECT_TRUE(box1_while_asking) << "box 1 while the device manager is asked";
    EXPECT_EQ(result, -1);
    {
        std::lock_guard<std::mutex> g(asked_lock);
        EXPECT_EQ(asked, "ip=0a000007 saddr=0141") << "command 320 + lock - 1";
    }
    EXPECT_EQ(hw.count_beeps(2), 1);
    const ut::Screen after = screen();
    for (int y = 70; y < 70 + box2.h; y += 7)
        for (int x = 66; x < 66 + box2.w; x += 7) ASSERT_EQ(after.pixel(x, y), before.pixel(x, y)) << x << "," << y;
    hook_set_observer(nullptr);
}

}  // namespace
