// The call pages of indoor_app on the simulated board, as a person sees and
// uses them: door station 1 calls, the page over its video is answered,
// unlocked and hung up by touch, the fish-eye camera is steered, and the
// intercom pages follow their events. Judged on the screen (the frame
// buffer as the simulator composes it), the beeper and the bus. Unit time
// runs 5 times faster: the ring and talk limits stay long enough for the
// steps of a loaded host, and a sprite shown for 1 s is still seen.
#include "base/store/io_param.h"
#include "platform/fb_shm.h"
#include "sim_expect.h"
#include "unit_on_screen.h"
#include "tests/base/io_files.h"
#include "tests/ui/ui_res.h"

#include <gtest/gtest.h>

#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <set>
#include <sstream>

namespace {

using namespace std::chrono_literals;

// Colours of the generated art (tools/make_ui_res).
constexpr uint16_t kWhite = 0xFFFF, kGreen = 0x2E86, kAmber = 0xFD20, kBand = 0x2128, kGrey = 0x6B4D,
                   kPanel = 0x3A0B, kHomeBar = 0x2104;

using page_e2e::Rect;
using page_e2e::manifest_items;
using page_e2e::same_page;

struct Call_Pages : page_e2e::Unit_On_Screen {
    std::map<int, Rect> page27 = manifest_items(27), view31 = manifest_items(31), page3 = manifest_items(3),
                        page13 = manifest_items(13);
    void start(const std::map<int, std::string>& parameters = {}, int scale = 5) { start_unit(parameters, scale); }
    // The fish-eye camera's control object as the camera keeps it.
    std::string fish_eye_control()
    {
        std::istringstream in(cmd("bus-go fisheye"));
        std::string line;
        while (std::getline(in, line))
            if (line.rfind("  42:", 0) == 0) return line.substr(6);
        return "";
    }
    bool wait_fish_eye(const std::string& value)
    {
        return ut::wait_until([&] { return fish_eye_control() == value; }, 20s);
    }
    // Whether the OSD plane shows the sprite (its opaque pixels) anywhere
    // inside the rectangle.
    bool osd_has_sprite(const Rect& r, int sprite)
    {
        char name[40];
        snprintf(name, sizeof name, "manifest/spri-%03d.png", sprite);
        const ut::Screen img = ut::Screen::png(ui_test::res_build_path(name));
        if (!img.ok()) return false;
        const int w = r.x2 - r.x1 + 1, h = r.y2 - r.y1 + 1;
        const std::vector<uint16_t> block = osd_block(r.x1, r.y1, w, h);
        for (int y = 0; y + img.height() <= h; y++)
            for (int x = 0; x + img.width() <= w; x++) {
                bool all = true;
                for (int j = 0; all && j < img.height(); j++)
                    for (int i = 0; all && i < img.width(); i++)
                        if (img.pixel(i, j) != 0 && block[static_cast<size_t>((y + j) * w + x + i)] != img.pixel(i, j))
                            all = false;
                if (all) return true;
            }
        return false;
    }
    // The camera's sensor controls as the simulator lists them.
    std::string controls()
    {
        const std::string r = cmd("camera");
        const size_t at = r.find("controls:");
        return at == std::string::npos ? r : r.substr(at);
    }
    bool camera_shows(const std::string& part)
    {
        return ut::wait_until([&] { return controls().find(part) != std::string::npos; }, 20s);
    }
    // Door station 1 rings on page 27.
    void door_call()
    {
        cmd("bus-call door1");
        ASSERT_TRUE(ut::wait_until([&] { return lit(); }, 20s)) << app->output();
        ASSERT_TRUE(wait_screen([](const ut::Screen& s) {
            return s.pixel(790, 470) == kBand && s.has_ink(100, 10, 170, 40, kWhite);
        })) << "the button bar and the caller's name at (100, 10)";
    }
};

TEST_F(Call_Pages, DoorCallAnsweredUnlockedAndHungUpByTouch)
{
    start();
    door_call();
    const ut::Screen ringing = screen();
    EXPECT_EQ(osd_pixel(320, 240), 0) << "the page is transparent over the video area";
    EXPECT_FALSE(ringing.has_ink(280, 8, 24, 24, kGreen)) << "no talk mark while ringing";

    tap(page27.at(211));
    ASSERT_TRUE(wait_bus("unit 128", 1)) << "answered on the bus";
    EXPECT_TRUE(wait_screen([](const ut::Screen& s) { return s.has_ink(280, 8, 24, 24, kGreen); }))
        << "the talk sprite at (280, 8)";

    // The unlock sprite shows for a second of the unit's (a fifth of one
    // here): watched for from before the touch.
    {
        page_e2e::Osd_Watch unlock([&] { return osd_pixel(308, 20) == kAmber; });
        tap(page27.at(209));
        EXPECT_TRUE(unlock.seen()) << "the unlock sprite at (305, 8)";
    }
    ASSERT_TRUE(wait_bus("unit 129", 1)) << "unlocked";
    EXPECT_TRUE(wait_osd(308, 20, kAmber, false)) << "and gone a second later";

    tap(page27.at(212));
    ASSERT_TRUE(wait_bus("unit 130", 1)) << "hung up";
    EXPECT_TRUE(ut::wait_until([&] { return !lit(); }, 20s)) << "the screen goes dark";
    EXPECT_EQ(bus_count("unit 130"), 1);
}

// The bar's labels as a person reads them: each in the middle of its
// button's height, white on the button's own colour, the button's colour
// inside the letters too (never the bar's dark background showing through).
TEST_F(Call_Pages, ButtonLabelsStandInTheMiddleOfTheirButtons)
{
    // Unit time twice as fast only: the ring's limit must not end the call
    // while a slow (ThreadSanitizer, loaded) unit still draws the page.
    start({}, 2);
    door_call();
    constexpr uint16_t kRed = 0xC986, kBlue = 0x2B3F;
    const struct {
        int code;
        uint16_t fill;
    } buttons[] = {{211, kGreen}, {209, kAmber}, {210, kAmber}, {208, kRed}, {233, kBlue}, {207, kBlue}, {212, kRed}};
    // One button as the screen shows it: its label's white, the pixels of
    // neither colour, and the label's middle row against the button's.
    struct Seen {
        int ink = 0, other = 0, top = 10000, bottom = -1;
    };
    const auto look = [&](const ut::Screen& s, int code, uint16_t fill) {
        const Rect r = page27.at(code);
        Seen v;
        for (int y = r.y1 + 1; y < r.y2; y++)
            for (int x = r.x1 + 1; x < r.x2; x++) {
                const uint16_t p = s.pixel(x, y);
                if (p == kWhite) {
                    v.ink++;
                    v.top = std::min(v.top, y);
                    v.bottom = std::max(v.bottom, y);
                } else if (p != fill) {
                    v.other++;
                }
            }
        return v;
    };
    const auto centred = [&](const Seen& v, int code) {
        return v.ink > 20 && v.other == 0 && std::abs((v.top + v.bottom) / 2 - page27.at(code).cy()) <= 6;
    };
    // The screen may be read while the unit still draws the page (its
    // background first, then each button): judge it once it has settled; a
    // half-drawn page is no verdict, and a label off its middle never settles.
    wait_screen([&](const ut::Screen& s) {
        for (const auto& b : buttons)
            if (!centred(look(s, b.code, b.fill), b.code)) return false;
        return true;
    });
    const ut::Screen s = screen();
    for (const auto& b : buttons) {
        SCOPED_TRACE("item " + std::to_string(b.code));
        const Rect r = page27.at(b.code);
        const Seen v = look(s, b.code, b.fill);
        ASSERT_GT(v.ink, 20) << "its label";
        EXPECT_EQ(v.other, 0) << "only the label's white and the button's colour inside the button (the bar's is "
                              << kBand << ")";
        const int middle = (v.top + v.bottom) / 2;
        EXPECT_LE(std::abs(middle - r.cy()), 6) << "the label's rows " << v.top << " to " << v.bottom << ", the button "
                                                << r.y1 << " to " << r.y2;
    }
}

// A clip started from the call page is registered when the page is left:
// a recording record (event 1, sub type 2) naming the clip's file.
TEST_F(Call_Pages, AClipStartedOnThePageIsRegisteredWhenThePageIsLeft)
{
    // At x2: the steps below fit in the talk limit on a loaded host (at x5
    // the call ended by itself, and the page with it, before they were done).
    start({{ID_175_AUTO_RECORD_ENABLE, "1"}}, 2);
    auto clips = [&] {
        std::set<std::string> out;
        DIR* d = opendir(root.host("/mnt/sdcard/video").c_str());
        if (d == nullptr) return out;
        for (dirent* e; (e = readdir(d)) != nullptr;)
            if (strstr(e->d_name, ".avi") != nullptr) out.insert(e->d_name);
        closedir(d);
        return out;
    };
    door_call();
    tap(page27.at(211));
    ASSERT_TRUE(wait_bus("unit 128", 1)) << "answered";
    // The call's own clip runs: the first touch of the record item ends it,
    // the second starts the page's clip.
    ASSERT_TRUE(ut::wait_until([&] { return !clips().empty(); }, 20s)) << "the call's automatic clip";
    const std::set<std::string> before = clips();
    size_t from = app->line_count();
    tap(page27.at(208));
    ASSERT_GE(app->wait_line("API_add_Inform_with_data_to_VideoMenu_queue 8 len=1 data=00", 20s, from), 0)
        << "the call's clip ended";
    from = app->line_count();
    tap(page27.at(208));
    std::string clip;
    ASSERT_TRUE(ut::wait_until(
        [&] {
            for (const std::string& c : clips())
                if (before.count(c) == 0) clip = c;
            return !clip.empty();
        },
        20s))
        << "the page's clip";
    // The page's clip is registered (a call record line naming it) only when
    // the page is left; the call's own clip, ended above, may register at
    // any time.
    const auto registered = [&](const char* fields) {
        const std::vector<std::string> lines = app->lines();
        for (size_t i = from; i < lines.size(); i++)
            if (lines[i].find(fields) != std::string::npos && lines[i].find(clip) != std::string::npos) return true;
        return false;
    };
    EXPECT_FALSE(ut::wait_until([&] { return registered("\"01,02,"); }, 1s)) << "nothing registered while the page shows";
    tap(page27.at(212));
    ASSERT_TRUE(wait_bus("unit 130", 1)) << "hung up";
    EXPECT_TRUE(ut::wait_until([&] { return registered("\"01,02,00,"); }, 20s)) << app->output();
}

TEST_F(Call_Pages, TheDoorStationsHangUpClosesThePage)
{
    start();
    door_call();
    cmd("bus-hang-up door1");
    EXPECT_TRUE(ut::wait_until([&] { return !lit(); }, 20s));
    EXPECT_EQ(bus_count("unit 130"), 0);
}

TEST_F(Call_Pages, ViewsOfThePageKeepTheCallAndItsCounter)
{
    // In real time: on a loaded host the views take longer than the talk
    // limit's 18 s at five times the speed, and the call would end by itself.
    start({}, 1);
    door_call();
    tap(page27.at(211));
    ASSERT_TRUE(wait_bus("unit 128", 1));
    ASSERT_TRUE(wait_screen([](const ut::Screen& s) { return s.has_ink(280, 8, 24, 24, kGreen); }));
    auto talking = [&] { return cmd("status").find("talk path (audio switch) on") != std::string::npos; };
    ASSERT_TRUE(ut::wait_until(talking, 20s)) << "the talk path a second after the answer";
    const size_t from = app->line_count();
    tap(page27.at(207));
    ASSERT_TRUE(wait_screen([](const ut::Screen& s) { return s.has_ink(440, 110, 160, 90, kPanel); }))
        << "the adjustments view";
    tap(page27.at(233));
    ASSERT_TRUE(wait_screen([](const ut::Screen& s) { return !s.has_ink(440, 110, 160, 90, kPanel); }))
        << "the fish-eye view";
    EXPECT_TRUE(wait_screen([](const ut::Screen& s) { return s.has_ink(100, 10, 170, 40, kWhite); }))
        << "the caller's name drawn again";
    // The last release went through the page; the call still holds.
    EXPECT_GE(app->wait_line("match is tab icon = 233", 20s, from), 0);
    EXPECT_TRUE(talking()) << "still talking";
    EXPECT_EQ(bus_count("unit 130"), 0) << "no hang-up";
    // The elapsed-time counter at (10, 8) is drawn again and goes on counting.
    const std::vector<uint16_t> counter = osd_block(10, 8, 90, 30);
    EXPECT_TRUE(ut::wait_until([&] { return osd_block(10, 8, 90, 30) != counter; }, 20s)) << "the counter counts";

    // Without a call, 212 goes back to where the page was opened from.
    tap(page27.at(212));
    ASSERT_TRUE(ut::wait_until([&] { return !lit(); }, 20s));
    cmd("touch 400 300");
    ASSERT_TRUE(ut::wait_until([&] { return lit(); }, 20s));
    ASSERT_TRUE(wait_screen([](const ut::Screen& s) { return s.pixel(790, 470) != kBand; }));
    const ut::Screen home = screen();
    cmd("page-open 27 31");
    ASSERT_TRUE(wait_screen([](const ut::Screen& s) { return s.pixel(790, 470) == kBand; }));
    tap(page27.at(212));
    EXPECT_TRUE(wait_screen([&](const ut::Screen& s) { return same_page(s, home); })) << "back on the page it came from";
    EXPECT_TRUE(lit());
    EXPECT_EQ(bus_count("unit 130"), 1) << "nothing more on the bus";
}

// The mean luma and the darkest luma of a block of the screen.
struct Luma {
    double mean = 0;
    int darkest = 255;
};
Luma luma_of(const ut::Screen& s, int x0, int y0, int w, int h)
{
    Luma l;
    double sum = 0;
    for (int y = y0; y < y0 + h; y++)
        for (int x = x0; x < x0 + w; x++) {
            const uint16_t p = s.pixel(x, y);
            const int r = (p >> 11) << 3, g = ((p >> 5) & 63) << 2, b = (p & 31) << 3;
            const int v = (77 * r + 150 * g + 29 * b) >> 8;
            sum += v;
            l.darkest = std::min(l.darkest, v);
        }
    l.mean = sum / (w * h);
    return l;
}

// The adjustments view of a bus door call steps the local camera: the
// brightness digit beside 235 goes 5 -> 6, the sensor gets the PAL table's
// byte for step 6 and the picture brightens on the screen. The unit's video
// standard (parameter 185, PAL) was programmed at start, before the capture.
TEST_F(Call_Pages, TheAdjustmentsViewBrightensTheDoorStationsPicture)
{
    // At x2: the steps below fit in the ring limit on a loaded host (at x5
    // its 8 s of the host's ran out and the picture went black).
    start({}, 2);
    door_call();
    EXPECT_TRUE(camera_shows("standard 0 (PAL)")) << controls();
    ASSERT_TRUE(camera_shows("brightness 224, contrast 128, colour 0xc000c0")) << "step 5 of the PAL tables at the capture's start: " << controls();
    const std::map<int, Rect> view32 = manifest_items(32);
    tap(page27.at(207));
    ASSERT_TRUE(wait_screen([](const ut::Screen& s) { return s.has_ink(440, 110, 160, 90, kPanel); }))
        << "the adjustments view";
    ASSERT_TRUE(ut::wait_until([&] { return osd_has_sprite(view32.at(235), 5); }, 20s)) << "brightness 5";
    // The picture's left part, clear of the view's buttons.
    const Luma before = luma_of(screen(), 20, 100, 400, 280);
    tap(view32.at(235));
    EXPECT_TRUE(ut::wait_until([&] { return osd_has_sprite(view32.at(235), 6); }, 20s)) << "brightness 6";
    EXPECT_TRUE(camera_shows("brightness 0,")) << controls();
    Luma after;
    EXPECT_TRUE(wait_screen([&](const ut::Screen& s) {
        after = luma_of(s, 20, 100, 400, 280);
        return after.mean > before.mean + 20 && after.darkest > before.darkest + 20;
    }))
        << "the picture brightens, its black turns grey: mean " << before.mean << " -> " << after.mean
        << ", darkest " << before.darkest << " -> " << after.darkest;
    EXPECT_TRUE(osd_has_sprite(view32.at(234), 5)) << "the colour stays 5";
}

TEST_F(Call_Pages, FishEyeDoorIsSteeredFromTheView)
{
    start({{ID_172_FISH_EYE_CONTROL, "5"}});
    door_call();
    // The door station reports its fish-eye camera: mode 10, the whole-picture marks.
    cmd("bus-go-write fisheye 41 00 34");
    ASSERT_TRUE(wait_fish_eye("00 84 00 34 0A")) << cmd("bus-go fisheye");
    EXPECT_TRUE(wait_screen([](const ut::Screen& s) {
        return s.pixel(2 + 7, 426 + 2 + 7) == kGreen && s.pixel(2 + 37, 426 + 32 + 7) == kGreen &&
               s.has_ink(30, 225, 40, 40, kWhite) && !s.has_ink(30, 55, 40, 40, kWhite);
    })) << "mode 0: the whole grid lit, the side marks shown, the corners not";

    // Answered: 1 s later the mode of parameter 172.
    const long long touched = atoll(cmd("now").c_str());
    tap(page27.at(211));
    ASSERT_TRUE(wait_fish_eye("00 84 00 34 05")) << cmd("bus-go fisheye");
    std::istringstream frames(cmd("bus-frames unit 32"));
    long long sent = -1, ms = 0;
    std::string line;
    while (std::getline(frames, line))
        if (line.find("00 84 00 34 05") != std::string::npos && sscanf(line.c_str(), "%lld", &ms) == 1) sent = ms;
    EXPECT_GE(sent - touched, 1000 / 5) << "a second of unit time after the touch";

    // Item 241 twice: mode 9, then the whole picture again.
    tap(view31.at(241));
    ASSERT_TRUE(wait_fish_eye("00 84 00 34 09")) << cmd("bus-go fisheye");
    EXPECT_TRUE(wait_screen([](const ut::Screen& s) {
        return s.pixel(2 + 37, 426 + 32 + 7) == kGreen && s.pixel(2 + 7, 426 + 2 + 7) == kGrey &&
               s.has_ink(30, 55, 40, 40, kWhite);
    })) << "mode 9: its ninth lit, the top-left mark shown";
    tap(view31.at(241));
    ASSERT_TRUE(wait_fish_eye("00 84 00 34 00")) << cmd("bus-go fisheye");
    EXPECT_TRUE(wait_screen([](const ut::Screen& s) { return s.pixel(2 + 7, 426 + 2 + 7) == kGreen; }));
}

TEST_F(Call_Pages, IntercomByNumberFromPageThree)
{
    start();
    cmd("touch 400 300");
    ASSERT_TRUE(ut::wait_until([&] { return lit(); }, 20s));
    ASSERT_TRUE(wait_screen([](const ut::Screen& s) { return s.pixel(700, 475) == kHomeBar; })) << "the home page";
    cmd("page-open 3");
    ASSERT_GE(app->wait_line("page input: page-open 3: ", 20s), 0);
    size_t from = app->line_count();
    tap(page3.at(10));  // row 3, "Input numbers"
    ASSERT_GE(app->wait_line("keypad: purpose 12 on the numeric keyboard, at most 8 characters", 20s, from), 0) << app->output();
    for (const char* refused : {"0", "33", "7x"}) {
        from = app->line_count();
        const int before = beeps();
        cmd(std::string("keypad ") + refused);
        EXPECT_GE(app->wait_line("keypad: purpose 12 on the numeric keyboard, at most 8 characters", 20s, from), 0)
            << refused << ": the keypad opens again";
        EXPECT_TRUE(ut::wait_until([&] { return beeps() == before + 3; }, 20s)) << refused << ": beep pattern 2";
    }
    EXPECT_EQ(bus_count("unit 152"), 0);
    cmd("keypad 7");
    ASSERT_TRUE(wait_bus("unit 152", 1)) << "the intercom invite on the bus";
    EXPECT_NE(cmd("bus-frames unit 152").find("> 0x9C"), std::string::npos) << cmd("bus-frames unit 152");
}

TEST_F(Call_Pages, AnIpSlaveWithoutItsMasterRefusesANumber)
{
    start({{ID_164_MASTER_SLAVE_SET, "4"}});
    cmd("touch 400 300");
    ASSERT_TRUE(ut::wait_until([&] { return lit(); }, 20s));
    ASSERT_TRUE(wait_screen([](const ut::Screen& s) { return s.pixel(700, 475) == kHomeBar; })) << "the home page";
    cmd("page-open 3");
    ASSERT_GE(app->wait_line("page input: page-open 3: ", 20s), 0);
    tap(page3.at(10));
    ASSERT_GE(app->wait_line("keypad: purpose 12 on the numeric keyboard, at most 8 characters", 20s), 0);
    const size_t from = app->line_count();
    const int before = beeps();
    cmd("keypad 7");
    EXPECT_TRUE(ut::wait_until([&] { return beeps() == before + 3; }, 20s));
    EXPECT_GE(app->wait_line("keypad: purpose 12 on the numeric keyboard, at most 8 characters", 20s, from), 0);
    EXPECT_EQ(bus_count("unit 152"), 0);
}

TEST_F(Call_Pages, IntercomPageFollowsItsEvents)
{
    start();
    cmd("touch 400 300");
    ASSERT_TRUE(ut::wait_until([&] { return lit(); }, 20s));
    ASSERT_TRUE(wait_screen([](const ut::Screen& s) { return s.pixel(700, 475) == kHomeBar; })) << "the home page";
    const ut::Screen home = screen();
    cmd("inform 43");  // an intercom call goes out: page 13
    const Rect talk = page13.at(258);
    ASSERT_TRUE(wait_screen([&](const ut::Screen& s) { return s.has_ink(talk.x1, talk.y1, 40, 40, kGreen); }))
        << "talk and hang-up";
    cmd("inform 44");
    EXPECT_TRUE(wait_screen([](const ut::Screen& s) { return s.has_ink(310, 193, 180, 90, kPanel); }))
        << "the ringback sprite at (310, 193)";
    cmd("inform 46 03 49 4D 32");
    EXPECT_TRUE(wait_screen([](const ut::Screen& s) { return s.has_ink(100, 10, 170, 40, kWhite); })) << "the name";
    cmd("inform 45");
    EXPECT_TRUE(wait_screen([](const ut::Screen& s) { return !s.has_ink(310, 193, 180, 90, kPanel); }));
    cmd("inform 47");
    EXPECT_TRUE(wait_screen([](const ut::Screen& s) { return s.has_ink(280, 8, 24, 24, kGreen); })) << "talk mark";
    cmd("inform 60 02 00 00 00");
    EXPECT_TRUE(wait_osd(315, 238, kPanel, true)) << "the failure sprite";
    EXPECT_TRUE(wait_screen([&](const ut::Screen& s) { return same_page(s, home); })) << "then back";
    EXPECT_TRUE(lit());
}

}  // namespace
