// The remote menu of the door stations and the IP gateway on the whole
// unit: indoor_app on its simulated board, whose bus devices play the
// menu (the password's answer, the menu text, the input asked, the end).
// One unit walks the cases in turn from the device list (page 66): the
// fast link and the password on the numeric keypad (never shown), the
// device's text on page 67 and its six keys, the inputs the device asks
// for, and the ends (the device's, the back key's, a refused or unanswered
// password, a device that does not confirm the link). Judged on the bus
// frames the devices received, the pages shown, the screen and the beeper.
#include "unit_on_screen.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

using namespace std::chrono_literals;
using page_e2e::Rect;

constexpr int kList = 66, kMenu = 67, kKeypad = 19, kDigits = 18;
constexpr int kDs3Row = 9, kIpgRow = 11;  // rows 2 and 4
constexpr int kConfirm = 174, kCancel = 173, kBack = 200;

struct Remote_Menu : page_e2e::Unit_On_Screen {
    std::map<int, Rect> list = page_e2e::manifest_items(kList), menu = page_e2e::manifest_items(kMenu),
                        digits = page_e2e::manifest_items(kDigits);

    Remote_Menu() { extra_env = {{"UNIT_TRACE", "1"}}; }

    size_t mark() { return app->line_count(); }
    bool says(const std::string& text, size_t from, std::chrono::milliseconds t = 20s)
    {
        return app->wait_line(text, t, from) >= 0;
    }
    ::testing::AssertionResult shown(int page, size_t from)
    {
        if (says("menu: page " + std::to_string(page) + " ", from)) return ::testing::AssertionSuccess();
        std::string pages;
        std::istringstream in(app->output());
        for (std::string l; std::getline(in, l);)
            if (l.find("menu") != std::string::npos || l.find("keypad") != std::string::npos ||
                l.find("RmState") != std::string::npos)
                pages += l + "\n";
        return ::testing::AssertionFailure() << "page " << page << " not shown; the unit's pages:\n" << pages;
    }
    // The beeper's sounding count, and whether it is quiet now.
    int beeps(bool* quiet = nullptr)
    {
        std::istringstream in(cmd("beeper"));
        long long ms;
        std::string state, lasted, last = "off";
        int on = 0;
        while (in >> ms >> state >> lasted) {
            on += state == "on";
            last = state;
        }
        if (quiet != nullptr) *quiet = last == "off";
        return on;
    }
    // The refusal's three short beeps after `before` (a touch's click is one).
    bool refused(int before)
    {
        return ut::wait_until(
            [&] {
                bool quiet = false;
                return beeps(&quiet) >= before + 3 && quiet;
            },
            20s);
    }
    // The frames of a command a device received, as "data .." (or "" without data).
    std::vector<std::string> received(const std::string& device, int command)
    {
        std::vector<std::string> out;
        std::istringstream in(cmd("bus-received " + device + " " + std::to_string(command)));
        for (std::string l; std::getline(in, l);) {
            const size_t at = l.find(" data ");
            out.push_back(at == std::string::npos ? "" : l.substr(at + 1));
        }
        return out;
    }
    bool wait_received(const std::string& device, int command, size_t n)
    {
        return ut::wait_until([&] { return received(device, command).size() >= n; }, 20s);
    }
    // A touch, and the unit done with its press and its release.
    void press(const Rect& r)
    {
        const size_t from = mark();
        tap(r);
        ASSERT_GE(ut::wait_touch_taken(*app, from, 20s), 0) << "the touch's press and release";
    }
    // A device of the list chosen: its password keypad.
    void choose(int row)
    {
        const size_t from = mark();
        ASSERT_NO_FATAL_FAILURE(press(list.at(row)));
        ASSERT_TRUE(shown(kKeypad, from));
    }
    // Chosen and its password typed: the device's menu page.
    void enter(int row, const std::string& password = "1234")
    {
        ASSERT_NO_FATAL_FAILURE(choose(row));
        const size_t from = mark();
        EXPECT_EQ(cmd("keypad " + password).find(password), std::string::npos) << "the echo hides the password";
        ASSERT_TRUE(shown(kMenu, from));
    }
    // Ink brighter than the page's background in the text cells above the keys.
    static bool has_text(const ut::Screen& s)
    {
        int ink = 0;
        for (int y = 20; y < 200; y += 2)
            for (int x = 60; x < 420; x += 2) ink += s.pixel(x, y) == 0xFFFF;
        return ink > 50;
    }
    // The keypad's text row, as drawn.
    std::vector<uint16_t> text_row()
    {
        const ut::Screen s = screen();
        std::vector<uint16_t> out;
        for (int y = 40; y < 80; y++)
            for (int x = 0; x < 800; x++) out.push_back(s.pixel(x, y));
        return out;
    }
};

TEST_F(Remote_Menu, DevicesMenusOpenWithTheirPasswordRelayTheKeysAndInputsAndEndEitherSide)
{
    ASSERT_NO_FATAL_FAILURE(start_unit({}, 5));
    cmd("touch 400 300");
    ASSERT_TRUE(ut::wait_until([&] { return lit(); }, 20s));
    size_t from = mark();
    cmd("page-open 66");
    ASSERT_TRUE(shown(kList, from));

    // DS-3: the fast link to 54, then the keypad. The password shows as
    // stars: 1234 and 5678 look alike.
    ASSERT_NO_FATAL_FAILURE(choose(kDs3Row));
    EXPECT_EQ(received("door3", 254).size(), 1u) << "the fast link";
    for (int k : {136, 137, 138, 139}) ASSERT_NO_FATAL_FAILURE(press(digits.at(k)));
    ASSERT_TRUE(screen().has_ink(40, 40, 760, 40, 0xFFFF)) << "the typed row";
    const std::vector<uint16_t> stars = text_row();
    from = mark();
    tap(digits.at(kCancel));
    ASSERT_TRUE(shown(kList, from));
    ASSERT_NO_FATAL_FAILURE(choose(kDs3Row));
    for (int k : {140, 141, 142, 143}) ASSERT_NO_FATAL_FAILURE(press(digits.at(k)));
    EXPECT_TRUE(text_row() == stars) << "four stars again";

    // A wrong password: refused, back to the list.
    int before = beeps();
    from = mark();
    tap(digits.at(kConfirm));
    ASSERT_TRUE(wait_received("door3", 64, 1));
    EXPECT_EQ(received("door3", 64)[0], "data 00 84 04 35 36 37 38") << "{0, the unit, length, password}";
    EXPECT_TRUE(refused(before));
    EXPECT_TRUE(shown(kList, from));

    // The right one: the device's text on page 67; each key its command.
    ASSERT_NO_FATAL_FAILURE(enter(kDs3Row));
    EXPECT_EQ(received("door3", 64).back(), "data 00 84 04 31 32 33 34");
    EXPECT_TRUE(wait_screen(has_text)) << "the device's menu text";
    for (int key = 0; key < 6; key++) {
        tap(menu.at(270 + key));
        EXPECT_TRUE(wait_received("door3", 67 + key, 1)) << "key " << key + 1;
    }

    // Inputs the device asks for: at most what it asked (12 at the most the
    // frame carries), none when it is left. A request without its length
    // byte is dropped.
    from = mark();
    cmd("bus-send-new door3 unit 74");
    EXPECT_TRUE(says("remote menu: command 74 without its data byte dropped", from));
    const struct {
        int asked;
        const char* typed;  // nullptr: the keypad left
        const char* sent;
    } inputs[] = {
        {6, "12345678", "data 84 06 31 32 33 34 35 36"},
        {40, "98765432109876", "data 84 0C 39 38 37 36 35 34 33 32 31 30 39 38"},
        {4, nullptr, ""},
    };
    size_t typed = 0, left = 0;
    for (const auto& in : inputs) {
        SCOPED_TRACE(in.asked);
        from = mark();
        cmd("bus-rm door3 input " + std::to_string(in.asked));
        ASSERT_TRUE(shown(kKeypad, from));
        from = mark();
        if (in.typed != nullptr) {
            cmd(std::string("keypad ") + in.typed);
            ASSERT_TRUE(wait_received("door3", 76, ++typed));
            EXPECT_EQ(received("door3", 76).back(), in.sent);
        } else {
            tap(digits.at(kCancel));
            EXPECT_TRUE(wait_received("door3", 75, ++left));
        }
        EXPECT_TRUE(shown(kMenu, from));
    }
    EXPECT_EQ(received("door3", 66).size(), 0u) << "the menu stays open under the keypad";

    // The device ends its menu: back to the list, nothing sent back.
    from = mark();
    cmd("bus-rm door3 end");
    EXPECT_TRUE(shown(kList, from));
    EXPECT_EQ(received("door3", 75).size(), left);
    EXPECT_EQ(received("door3", 76).size(), typed);
    // The back key ends it from the unit's side (66).
    ASSERT_NO_FATAL_FAILURE(enter(kDs3Row));
    EXPECT_EQ(received("door3", 66).size(), 0u);
    from = mark();
    tap(menu.at(kBack));
    EXPECT_TRUE(shown(kList, from));
    EXPECT_TRUE(wait_received("door3", 66, 1));

    // A password no one answers: refused after its second.
    cmd("bus-rm door3 silent");
    ASSERT_NO_FATAL_FAILURE(choose(kDs3Row));
    before = beeps();
    from = mark();
    cmd("keypad 1234");
    EXPECT_TRUE(refused(before));
    EXPECT_TRUE(shown(kList, from));
    EXPECT_EQ(app->wait_line("menu: page 67 ", 0ms, from), -1);
    cmd("bus-rm door3 answer");

    // A device that does not confirm the link: no keypad.
    cmd("bus-answer door3 off");
    before = beeps();
    from = mark();
    tap(list.at(kDs3Row));
    EXPECT_TRUE(refused(before));
    EXPECT_EQ(app->wait_line("menu: page 19 ", 0ms, from), -1);
    cmd("bus-answer door3 on");

    // The IP gateway at 44 the same way; the screen closed (the close key,
    // as after a minute without input) ends its menu too.
    ASSERT_NO_FATAL_FAILURE(enter(kIpgRow));
    EXPECT_EQ(received("ipg", 254).size(), 1u);
    EXPECT_EQ(received("ipg", 64).back(), "data 00 84 04 31 32 33 34");
    tap(menu.at(272));
    EXPECT_TRUE(wait_received("ipg", 69, 1));
    from = mark();
    cmd("key 3");
    EXPECT_TRUE(says("menu: closed", from));
    EXPECT_TRUE(wait_received("ipg", 66, 1));
}

}  // namespace
