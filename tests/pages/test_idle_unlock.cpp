// The idle screen's unlock check: its prompt boxes on the screen while it
// asks the device manager about the unit, the refusal beep, and the screen
// left as it was.
#include "page_screen.h"

#include "ui/page_framework.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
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

struct Idle_Unlock : Page_Screen {};

TEST_F(Idle_Unlock, AsksTheDeviceManagerShowsItsAnswerBeepsAndLeavesTheScreen)
{
    const Art box2 = sprite(66);
    const ut::Screen before = screen();

    int result = 0;
    // The unit at 10.0.0.7 is asked about command 320 + lock - 1 (sub-address
    // 0x141); nobody answers here, so the question runs its 5.1 s.
    std::thread check([&] { on_screen([&] { result = IdleMenuUnlock(inet_addr("10.0.0.7"), 2); }); });
    // No answer: box 2 for the 2 s.
    const bool box2_shown = ut::wait_until([&] { return shows(screen(), 66, 70, box2); }, 20s);
    check.join();
    EXPECT_TRUE(box2_shown);
    EXPECT_EQ(result, -1);
    EXPECT_EQ(hw.count_beeps(2), 1);
    const ut::Screen after = screen();
    for (int y = 70; y < 70 + box2.h; y += 7)
        for (int x = 66; x < 66 + box2.w; x += 7) ASSERT_EQ(after.pixel(x, y), before.pixel(x, y)) << x << "," << y;
}

}  // namespace
