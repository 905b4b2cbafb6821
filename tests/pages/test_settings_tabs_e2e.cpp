// The settings page of indoor_app on its simulated board: the DIP switch
// opening the installer tab from any page, the tabs switched in place (no
// full-screen update), the installer's unlock settings on the bus and its
// reboot through the MCU, a ring tune chosen and heard, and the device
// information tab in a network namespace of its own. Judged on the screen,
// the bus, the MCU's records, the speaker's recordings and the parameter file.
#include "unit_on_screen.h"

#include "netns.h"
#include "ring_tunes.h"

namespace {

using namespace page_e2e;

constexpr uint16_t kRowText = 0x5ACB, kValue = 0xF000;

struct Settings_E2E : Unit_On_Screen {
    Settings_E2E() { extra_env = {{"UNIT_TRACE", "1"}}; }

    // A touch, and the unit done with its press and its release.
    void press(const Rect& r)
    {
        const size_t from = app->line_count();
        tap(r);
        ASSERT_GE(ut::wait_touch_taken(*app, from, 20s), 0) << "the touch's press and release";
    }
    void press(int page, int code) { ASSERT_NO_FATAL_FAILURE(press(manifest_items(page).at(code))); }
    // The MCU link keeps its own first report and the screen's first only
    // arms the switch: the third report is the first change a page sees. The
    // last one leaves room 8 (bus address 0xA0).
    void dip_to_installer()
    {
        const size_t from = app->line_count();
        for (const char* bits : {"1", "3", "2"}) cmd(std::string("mcu-dip ") + bits);
        ASSERT_GE(app->wait_line("menu: page 11 view 8 shown", 20s, from), 0) << app->output();
    }
    void wake()
    {
        cmd("touch 400 300");
        ASSERT_TRUE(ut::wait_until([&] { return lit(); }, 20s));
    }
    // The beeper's pulses so far.
    int pulses()
    {
        const std::string b = cmd("beeper");
        int n = 0;
        for (size_t at = b.find(" on "); at != std::string::npos; at = b.find(" on ", at + 1)) n++;
        return n;
    }
    uint32_t saved(int index)
    {
        const std::string v = io_test::value_in(root.read(IO_DATA_TABLE_FILE), index);
        return static_cast<uint32_t>(strtoul(v.c_str(), nullptr, 0));
    }
    bool wait_saved(int index, uint32_t value)
    {
        return ut::wait_until([&] { return saved(index) == value; }, 30s);
    }
    // The rows' texts (not their values) as ink.
    std::vector<bool> row_texts() { return ink_of(273, 105, 380, 300, kRowText); }
    std::vector<bool> ink_of(int x, int y, int w, int h, uint16_t c)
    {
        const ut::Screen s = screen();
        std::vector<bool> m;
        for (int j = y; j < y + h; j++)
            for (int i = x; i < x + w; i++) m.push_back(s.pixel(i, j) == c);
        return m;
    }
    int updates()
    {
        const std::string info = cmd("screen-info");
        const size_t at = info.find("updates: ");
        return at == std::string::npos ? -1 : atoi(info.c_str() + at + 9);
    }
    // The rows' texts once the frame buffer has had no update for 300 ms:
    // a list page is drawn a row at a time, and a reference taken half-way
    // would never be seen again.
    std::vector<bool> settled_row_texts()
    {
        using clock = std::chrono::steady_clock;
        int seen = updates();
        auto since = clock::now();
        ut::wait_until(
            [&] {
                const int now = updates();
                if (now != seen) {
                    seen = now;
                    since = clock::now();
                }
                return clock::now() - since >= 300ms;
            },
            20s);
        return row_texts();
    }
    std::string lines_since(size_t from)
    {
        const std::vector<std::string> all = app->lines();
        std::string out;
        for (size_t i = from; i < all.size(); i++) out += all[i] + "\n";
        return out;
    }
    // The update rectangles after the count `since`.
    std::string updates_since(int since)
    {
        std::istringstream in(cmd("screen-info"));
        std::string out;
        for (std::string line; std::getline(in, line);) {
            int k = 0;
            if (sscanf(line.c_str(), "update %d:", &k) == 1 && k > since) out += line + "\n";
        }
        return out;
    }
};

TEST_F(Settings_E2E, TheDipSwitchOpensTheInstallerTabFromHomeAndPage2AndOnItReturnsToItsFirstListPage)
{
    ASSERT_NO_FATAL_FAILURE(start_unit({}, 4));
    ASSERT_NO_FATAL_FAILURE(wake());
    ASSERT_NO_FATAL_FAILURE(dip_to_installer());
    press(11, 200);
    size_t from = app->line_count();
    cmd("page-open 2");
    ASSERT_GE(app->wait_line("page input: page-open 2: ", 20s, from), 0);
    cmd("mcu-dip 3");
    ASSERT_GE(app->wait_line("menu: page 11 view 8 shown", 20s, from), 0) << app->output();

    ASSERT_TRUE(wait_screen([](const ut::Screen& s) { return s.has_ink(273, 105, 380, 40, kRowText); }));
    const std::vector<bool> first = settled_row_texts();
    press(11, 201);
    ASSERT_TRUE(ut::wait_until([&] { return row_texts() != first; }, 20s)) << "the second list page";
    from = app->line_count();
    cmd("mcu-dip 4");
    EXPECT_TRUE(ut::wait_until([&] { return row_texts() == first; }, 20s))
        << "back on the first list page; the unit since the DIP:\n" << lines_since(from);
}

TEST_F(Settings_E2E, ATabTouchSwitchesTheRowsWithoutAFullScreenUpdateAndTheTabOnShowDoesNothing)
{
    ASSERT_NO_FATAL_FAILURE(start_unit({}, 4));
    ASSERT_NO_FATAL_FAILURE(wake());
    size_t from = app->line_count();
    press(1, 6);  // settings: the call-tune tab
    ASSERT_GE(app->wait_line("menu: page 11 view 6 shown", 20s, from), 0);
    press(11, 25);
    ASSERT_GE(app->wait_line("menu: page 11 tab 7 shown", 20s, from), 0);
    ASSERT_TRUE(wait_screen([](const ut::Screen& s) { return s.has_ink(273, 105, 380, 40, kRowText); }));
    const std::vector<bool> general = row_texts();
    from = app->line_count();
    press(11, 25);
    EXPECT_EQ(app->wait_line("menu: page 11 tab", 0s, from), -1) << "the tab on show: nothing";
    EXPECT_TRUE(row_texts() == general);

    const int before = updates();
    press(11, 26);
    ASSERT_GE(app->wait_line("menu: page 11 tab 8 shown", 20s, from), 0);
    ASSERT_TRUE(ut::wait_until([&] { return row_texts() != general; }, 20s)) << "the installer's rows";
    EXPECT_EQ(updates_since(before).find(": 0,0 800x480"), std::string::npos) << updates_since(before);
}

TEST_F(Settings_E2E, TheInstallersUnlockSettingsGoOnTheBusAndItsRebootIsTheMcusGlobalReset)
{
    ASSERT_NO_FATAL_FAILURE(start_unit({}, 4));
    ASSERT_NO_FATAL_FAILURE(wake());
    ASSERT_NO_FATAL_FAILURE(dip_to_installer());
    press(11, 201);  // rows 5-9

    // Unlock time: "0" refused with beep 2 (three pulses), the keypad stays; "07" stored and sent.
    const size_t from = app->line_count();
    press(11, 8);
    ASSERT_GE(app->wait_line("keypad: purpose 39", 20s, from), 0);
    int beeps = pulses();
    cmd("keypad 0");
    ASSERT_TRUE(ut::wait_until([&] { return pulses() >= beeps + 3; }, 20s)) << cmd("beeper");
    EXPECT_EQ(bus_count("unit 66"), 0);
    cmd("keypad 7");
    ASSERT_TRUE(wait_bus("unit 66", 1)) << cmd("bus-frames unit");
    std::string frames = cmd("bus-frames unit 66");
    EXPECT_NE(frames.find("> 0x38(all) cmd 66"), std::string::npos) << frames;
    EXPECT_NE(frames.find("data 37 30"), std::string::npos) << frames;
    EXPECT_TRUE(wait_saved(ID_65_UNLOCK_TIME, 7)) << root.read(IO_DATA_TABLE_FILE);

    // Unlock mode "Close": parameter 66 = 1 and the settings sent again.
    press(11, 9);
    ASSERT_GE(app->wait_line("menu: page 12 shown", 20s, from), 0);
    press(12, 8);
    ASSERT_TRUE(wait_bus("unit 66", 2)) << cmd("bus-frames unit");
    frames = cmd("bus-frames unit 66");
    EXPECT_NE(frames.find("data 37 31"), std::string::npos) << frames;
    EXPECT_TRUE(wait_saved(ID_66_UNLOCK_MODE, 1));

    // Reboot: the first touch marks the row, the second asks the MCU for the reset.
    press(11, 11);
    EXPECT_TRUE(wait_osd(640 + 60, 345, 0xC618, true)) << "sprite 101's frame at (640, 345)\n" << app->output();
    EXPECT_NE(cmd("mcu-heartbeat").find("global resets: 0"), std::string::npos);
    beeps = pulses();
    tap(manifest_items(11).at(11));
    EXPECT_TRUE(wait_screen([](const ut::Screen& s) { return s.has_ink(273, 430, 300, 40, kValue); }))
        << "\"Waiting for reboot\"";
    EXPECT_TRUE(ut::wait_until([&] { return cmd("mcu-heartbeat").find("global resets: 1") != std::string::npos; },
                               20s))
        << cmd("mcu-heartbeat");
    // The simulated MCU resets nothing: 5 s later the unit says so with beep 2.
    ASSERT_GE(app->wait_line("settings: the board did not reset", 30s, from), 0);
    EXPECT_TRUE(ut::wait_until([&] { return pulses() >= beeps + 4; }, 20s)) << "beep 6, then beep 2: " << cmd("beeper");
}

TEST_F(Settings_E2E, ATuneChosenForDoor1IsStoredAndItsSamplesAreHeard)
{
    const std::string one = ut::pcm_noise(4000, 1, 41), two = ut::pcm_noise(4000, 1, 43);
    const std::vector<ut::Ring_Tune> tunes = {{1, "/mnt/nand1-2/rings/one.wav", "One", ut::wav_file(8000, 1, one)},
                                              {2, "/mnt/nand1-2/rings/two.wav", "Two", ut::wav_file(8000, 1, two)}};
    std::string list;
    std::map<std::string, std::string> files;
    for (const ut::Ring_Tune& t : tunes) {
        list += "< " + std::to_string(t.id) + " \"" + t.file + "\" \"" + t.name + "\" 0 >\n";
        files[t.file] = t.content;
    }
    files["/mnt/nand1-2/rings/default.txt"] = list;
    ASSERT_NO_FATAL_FAILURE(start_unit({}, 4, files));
    ASSERT_NO_FATAL_FAILURE(wake());
    size_t from = app->line_count();
    press(1, 6);
    ASSERT_GE(app->wait_line("menu: page 11 view 6 shown", 20s, from), 0);
    press(11, 9);  // door 1's tune
    ASSERT_GE(app->wait_line("menu: page 12 shown", 20s, from), 0);
    press(12, 8);  // "[02] two.wav"
    EXPECT_TRUE(wait_saved(ID_156_DS1_TUNE_SELECT, 2)) << root.read(IO_DATA_TABLE_FILE);
    std::vector<ut::Recording> recs;
    ASSERT_TRUE(ut::wait_until(
        [&] {
            recs = ut::closed_playbacks(ctl);
            return !recs.empty();
        },
        30s))
        << cmd("sound-rec");
    EXPECT_TRUE(ut::wav_data_bytes(root.host(recs.back().file)) == two) << "tune 2's samples";
}

// The identity of a unit in its namespace: model, version, the serial chip's
// number, its address linked, MAC, mask and route; the M/S line by parameter
// 164; a device at the unit's own bus address marked and the address
// reported to the MCU; the "Software update" row on the third page.
TEST_F(Settings_E2E, TheAboutTabShowsTheIdentityAndMarksADeviceAtTheUnitsOwnAddress)
{
    UT_REQUIRE_NETNS();
    ut::Netns_Group net(1);
    ASSERT_TRUE(net.ok()) << net.error();
    wrap_argv = [&](const std::vector<std::string>& argv) { return net.exec_argv(1, argv); };
    ASSERT_NO_FATAL_FAILURE(start_unit({{ID_164_MASTER_SLAVE_SET, "0x04"}}, 4,
                                       {{"/mnt/nand1-1/route.sh", "/sbin/ifconfig wlan0 " + net.address_text(1) +
                                                                      " up #ip\n"}}));
    ASSERT_NO_FATAL_FAILURE(wake());
    ASSERT_NO_FATAL_FAILURE(dip_to_installer());
    cmd("bus-add door " + std::to_string(0x80 | 8 << 2));  // room 8: the address the DIP switch gave
    const int reports = atoi(cmd("mcu-count dip").c_str());
    size_t from = app->line_count();
    press(11, 28);
    ASSERT_GE(app->wait_line("menu: page 11 tab 10 shown", 20s, from), 0);
    EXPECT_GE(app->wait_line("settings: another device answers at bus address 0x", 20s, from), 0) << app->output();
    EXPECT_TRUE(wait_screen([](const ut::Screen& s) { return s.has_ink(530, 295, 20, 40, kValue); })) << "the \"!\"";
    EXPECT_TRUE(ut::wait_until([&] { return atoi(cmd("mcu-count dip").c_str()) > reports; }, 20s))
        << "the DIP address reported to the MCU";
    for (int y : {100, 165, 230, 295, 360}) {
        EXPECT_TRUE(screen().has_ink(273, y, 157, 40, kValue)) << "label at " << y;
        EXPECT_TRUE(screen().has_ink(430, y, 340, 40, kRowText)) << "value at " << y;
    }
    press(11, 201);
    EXPECT_TRUE(wait_screen([](const ut::Screen& s) { return s.has_ink(430, 230, 340, 40, kRowText); }))
        << "page 2: line 8, \"KW-Slave\"";
    press(11, 201);
    from = app->line_count();
    press(11, 7);  // "Software update"
    EXPECT_GE(app->wait_line("menu: page 69 shown", 20s, from), 0);
}

}  // namespace
