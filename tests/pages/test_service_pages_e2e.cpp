// The small settings and service pages of indoor_app on its simulated board:
// the restore page's five restores (the unit root's tree and parameter file
// afterwards, the OK sprite, the beeps and the MCU's global reset), the SD
// card pages (the sizes of a 4 GB card, the card missing, the photos copied
// onto it, the update row), the DIP help's lines and way back, the doorbell key (the
// tune in the speaker's recording, the external ringer) and the production
// test page's two ways to the home page.
#include "tests/support/ring_tunes.h"
#include "unit_on_screen.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>

namespace {

using namespace std::chrono_literals;
using page_e2e::Rect;

constexpr const char* kPhoto = "/mnt/nand1-2/photo/20260101_120000_1.jpg";

// Every pixel of the sprite that is not transparent is on screen at (x, y).
bool shows(const ut::Screen& s, int sprite, int x, int y)
{
    char name[40];
    snprintf(name, sizeof name, "manifest/spri-%03d.png", sprite);
    const ut::Screen img = ut::Screen::png(ui_test::res_build_path(name));
    if (!img.ok()) return false;
    for (int j = 0; j < img.height(); j++)
        for (int i = 0; i < img.width(); i++)
            if (img.pixel(i, j) != 0 && s.pixel(x + i, y + j) != img.pixel(i, j)) return false;
    return true;
}

std::string trimmed(std::string s)
{
    while (!s.empty() && s.back() == ' ') s.pop_back();
    while (!s.empty() && s.front() == ' ') s.erase(0, 1);
    return s;
}

// The beeper's sounding spans (ms) after the first n of its changes.
std::vector<long> beeps_after(const std::string& beeper, size_t skip)
{
    std::vector<long> out;
    std::istringstream in(beeper);
    std::string line;
    while (std::getline(in, line)) {
        long at = 0, lasted = 0;
        char what[8] = {};
        if (sscanf(line.c_str(), "%ld %7s %ld", &at, what, &lasted) == 3 && strcmp(what, "on") == 0)
            out.push_back(lasted);
    }
    if (skip >= out.size()) return {};
    return std::vector<long>(out.begin() + static_cast<long>(skip), out.end());
}

struct Service_Pages : page_e2e::Unit_On_Screen {
    size_t mark() { return app->line_count(); }
    bool says(const std::string& text, size_t from, std::chrono::milliseconds t = 20s)
    {
        return app->wait_line(text, t, from) >= 0;
    }
    void open(int page)
    {
        const size_t at = mark();
        cmd("page-open " + std::to_string(page));
        ASSERT_TRUE(says("menu: page " + std::to_string(page) + " shown", at)) << app->output();
    }
    void touch_item(int page, int item)
    {
        const std::map<int, Rect> items = page_e2e::manifest_items(page);
        ASSERT_EQ(items.count(item), 1u) << "page " << page << " item " << item;
        tap(items.at(item));
    }
    void wake()
    {
        cmd("touch 400 300");
        ASSERT_TRUE(ut::wait_until([&] { return lit(); }, 20s)) << app->output();
    }
    // The external ringer (output 34) was switched on at some write.
    bool ringer_was_on() { return (cmd("history 34") + "\n").find(" 1\n") != std::string::npos; }
    int beeper_ons() { return static_cast<int>(beeps_after(cmd("beeper"), 0).size()); }
    // The unit and its simulator ended, for the next case on the same root
    // (its files written again by start_unit).
    void restart_clean()
    {
        if (app == nullptr) return;
        app.reset();
        sim.reset();
    }
};

// ---- restore ---------------------------------------------------------------

// The fixture root's files (unit path, content); the video-resource table
// differs from its default copy.
const std::map<std::string, std::string>& fixture_files()
{
    static const std::map<std::string, std::string> f = {
        {kPhoto, "jpeg bytes"},
        {"/mnt/nand1-2/call_record_table.csv", "record table\n"},
        {"/mnt/sdcard/video/20260101_120000.avi", "clip bytes"},
        {"/mnt/nand1-2/IPC_MonRes_table.csv", "camera table\n"},
        {"/mnt/nand1-2/rid1014_VideoResource.csv", "changed resources\n"},
        {"/mnt/nand1-2/rid1014_VideoResource_default.csv", "default resources\n"},
        {"/mnt/nand1-2/device_register_table.csv", "device table\n"},
        {"/mnt/nand1-2/slave_register_table.csv", "slave table\n"},
        {"/mnt/nand1-2/sipcfg.cfg", "account=7001\n"},
    };
    return f;
}

// Changed parameters: one of each restore's groups, and one no restore but
// the factory default touches (the ring tune of the doorbell).
// The SIP settings, rewritten with the unit's default accounts by the restores that reset them.
constexpr const char* kSipCfg = "/mnt/nand1-2/sipcfg.cfg";

const std::map<int, std::string> kChanged = {
    {ID_146_SSID1, "home"}, {ID_62_TIME_FORMAT, "1"}, {ID_23_DAY_CALL_VOLUME, "3"},
    {ID_65_UNLOCK_TIME, "9"}, {ID_166_IntercomEnable, "0"}, {ID_160_DOORBELL_TUNE_SELECT, "2"}};


struct Restore_Case {
    const char* name;
    int row;
    std::set<std::string> removed;       // fixture files gone afterwards
    std::set<std::string> changed;       // fixture files whose bytes may change (tables rewritten)
    bool resources_default;              // the video-resource table is the default copy
    std::set<int> restored;              // changed parameters back at their defaults
    std::vector<std::string> lines;      // the unit's lines of the restores of other modules
};

TEST_F(Service_Pages, EachRestoreChangesItsFilesAndParametersOnlyAndEndsInTheRestart)
{
    const std::string photo_dir = "/mnt/nand1-2/photo", records = "/mnt/nand1-2/call_record_table.csv";
    const std::vector<Restore_Case> cases = {
        {"clear call record and pictures", 0, {kPhoto, records}, {}, false, {}, {}},
        {"clear Wi-Fi settings", 1, {}, {"/mnt/nand1-2/device_register_table.csv", "/mnt/nand1-2/slave_register_table.csv", kSipCfg},
         false, {ID_146_SSID1}, {"wifi: saved networks forgotten, the radio switch to its factory value", "rm /mnt/nand1-2/sipcfg.cfg"}},
        {"restore general settings", 2, {}, {}, false, {ID_62_TIME_FORMAT, ID_23_DAY_CALL_VOLUME}, {}},
        {"restore installer settings", 3, {"/mnt/nand1-2/IPC_MonRes_table.csv"}, {}, true,
         {ID_65_UNLOCK_TIME, ID_166_IntercomEnable}, {}},
        {"restore factory default", 4,
         {kPhoto, records, "/mnt/sdcard/video/20260101_120000.avi", "/mnt/nand1-2/IPC_MonRes_table.csv",
          "/mnt/nand1-2/device_register_table.csv", "/mnt/nand1-2/slave_register_table.csv"},
         {kSipCfg}, true,
         {ID_146_SSID1, ID_62_TIME_FORMAT, ID_23_DAY_CALL_VOLUME, ID_65_UNLOCK_TIME, ID_166_IntercomEnable,
          ID_160_DOORBELL_TUNE_SELECT},
         {"rm /mnt/nand1-2/sipcfg.cfg"}},
    };
    std::map<int, std::string> parameters = kChanged;
    const std::string defaults = io_test::default_text();
    for (const Restore_Case& c : cases) {
        SCOPED_TRACE(c.name);
        restart_clean();
        ASSERT_NO_FATAL_FAILURE(start_unit(parameters, 2, fixture_files()));
        const std::string table_before = root.read(IO_DATA_TABLE_FILE);
        // The tree as the started unit keeps it (it mends some files at start).
        std::map<std::string, std::string> tree;
        for (const auto& [path, content] : fixture_files())
            if (root.exists(path)) tree[path] = root.read(path);
        ASSERT_NO_FATAL_FAILURE(wake());
        ASSERT_NO_FATAL_FAILURE(open(46));
        const std::map<int, Rect> items = page_e2e::manifest_items(46);
        // The first touch confirms only; another row moves the confirmation.
        const int other = c.row == 4 ? 1 : 4;
        tap(items.at(7 + other));
        ASSERT_TRUE(wait_screen([&](const ut::Screen& s) { return shows(s, 101, 640, 85 + 65 * other); }));
        tap(items.at(7 + c.row));
        ASSERT_TRUE(wait_screen([&](const ut::Screen& s) {
            return shows(s, 101, 640, 85 + 65 * c.row) && !shows(s, 101, 640, 85 + 65 * other);
        }));
        for (const auto& [path, content] : tree) EXPECT_EQ(root.read(path), content) << "nothing done yet: " << path;
        const size_t before_second = mark();
        const size_t beeps_before = static_cast<size_t>(beeper_ons());
        page_e2e::Osd_Watch ok(sprite_look(100, 310, 193));
        tap(items.at(7 + c.row));
        ASSERT_TRUE(ok.seen()) << "the OK sprite" << app->output();
        ASSERT_TRUE(ut::wait_until([&] { return cmd("mcu-heartbeat").find("global resets: 1") != std::string::npos; },
                                   20s));
        ASSERT_TRUE(says("menu: closed", before_second, 30s)) << app->output();
        // The press, the long beep 6, then the three short of beep 2.
        std::vector<long> ons;
        ASSERT_TRUE(ut::wait_until([&] { return (ons = beeps_after(cmd("beeper"), beeps_before)).size() >= 5; }, 20s))
            << cmd("beeper");
        EXPECT_EQ(ons.size(), 5u) << cmd("beeper");
        EXPECT_GT(ons[1], ons[2]) << "beep 6 is one long";
        for (const std::string& l : c.lines) EXPECT_TRUE(says(l, before_second, 1s)) << l;

        if (c.changed.count(kSipCfg) != 0)
            EXPECT_EQ(root.read(kSipCfg).find("account=7001"), std::string::npos) << "the SIP settings reset";
        for (const auto& [path, content] : tree) {
            if (c.removed.count(path) != 0) {
                EXPECT_FALSE(root.exists(path)) << path;
            } else if (path == "/mnt/nand1-2/rid1014_VideoResource.csv" && c.resources_default) {
                EXPECT_EQ(root.read(path), "default resources\n");
            } else if (c.changed.count(path) == 0) {
                ASSERT_TRUE(root.exists(path)) << path;
                EXPECT_EQ(root.read(path), content) << path;
            }
        }
        if (c.removed.count(kPhoto) != 0) EXPECT_FALSE(root.exists(photo_dir));
        ASSERT_TRUE(ut::wait_until([&] { return root.read(IO_DATA_TABLE_FILE) != table_before || c.restored.empty(); },
                                   20s));
        const std::string after = root.read(IO_DATA_TABLE_FILE);
        for (const auto& [index, value] : kChanged) {
            const std::string want = c.restored.count(index) != 0 ? io_test::value_in(defaults, index) : value;
            // (A blank text default is written back as an empty text.)
            EXPECT_EQ(trimmed(io_test::value_in(after, index)), trimmed(want)) << "parameter " << index;
        }
    }
}

// ---- SD card ---------------------------------------------------------------

TEST_F(Service_Pages, SdCardPagesShowTheSizesCopyThePhotosAndOfferAnOldPackage)
{
    ASSERT_NO_FATAL_FAILURE(start_unit({}, 4, {{kPhoto, "jpeg bytes"}}));
    cmd("sd-card size 3900000");
    cmd("sd-card free 2000000");
    ASSERT_NO_FATAL_FAILURE(wake());
    size_t at = mark();
    ASSERT_NO_FATAL_FAILURE(open(40));
    EXPECT_TRUE(says("sd card: total 3808 MB, free 1953 MB", at)) << app->output();
    touch_item(40, 200);
    ASSERT_TRUE(says("menu: page 1 shown", at)) << "item 200 goes back";

    // Without the card: the message, then back by itself.
    cmd("sd-card remove");
    at = mark();
    cmd("page-open 40");
    ASSERT_TRUE(says("sd card: no card", at));
    ASSERT_TRUE(says("menu: page 1 shown", at)) << app->output();
    cmd("sd-card insert");

    // Page 45: two rows, "Copy image" copies the photos and shows OK.
    ASSERT_NO_FATAL_FAILURE(open(45));
    const ut::Screen two_rows = screen();
    touch_item(45, 8);
    ASSERT_TRUE(wait_screen([&](const ut::Screen& s) { return shows(s, 100, 310, 193); })) << app->output();
    ASSERT_TRUE(root.exists("/mnt/sdcard/photo/20260101_120000_1.jpg"));
    EXPECT_EQ(root.read("/mnt/sdcard/photo/20260101_120000_1.jpg"), "jpeg bytes");

    // An old-style package on the card: row 2 drawn.
    root.write("/mnt/sdcard/Kw208_FwUpdate/update.zip", "zip");
    touch_item(45, 200);
    ASSERT_NO_FATAL_FAILURE(open(45));
    // (The row's text may come a moment after the page says it is shown.)
    const Rect row2 = page_e2e::manifest_items(45).at(9);
    int differing = 0;
    EXPECT_TRUE(wait_screen([&](const ut::Screen& three_rows) {
        differing = 0;
        for (int y = row2.y1; y <= row2.y2; y++)
            for (int x = row2.x1; x <= row2.x2; x++) differing += three_rows.pixel(x, y) != two_rows.pixel(x, y);
        return differing > 50;
    })) << "the firmware update row's text: " << differing << " pixels differ";
}

// The DIP help shows the help lines its definition names (labels of the
// menu file, their pictures in the generator's manifest) and goes back.
TEST_F(Service_Pages, DipHelpShowsItsLabelsAndGoesBackOnItsBackItemAndOnADipChange)
{
    ASSERT_NO_FATAL_FAILURE(start_unit({}, 4));
    ASSERT_NO_FATAL_FAILURE(wake());
    ASSERT_NO_FATAL_FAILURE(open(39));
    int lines = 0;
    for (const ui_test::Manifest_Label& l : ui_test::manifest_labels()) {
        if (l.page != 39) continue;
        lines++;
        const ut::Screen img = ut::Screen::png(ui_test::res_build_path("manifest/" + l.png));
        ASSERT_TRUE(img.ok()) << l.png;
        auto drawn = [&](const ut::Screen& s) {
            for (int y = 0; y < img.height(); y++)
                for (int x = 0; x < img.width(); x++)
                    if ((s.pixel(l.x + x, l.y + y) == l.colour) != (img.pixel(x, y) != 0)) return false;
            return true;
        };
        EXPECT_TRUE(wait_screen(drawn)) << l.png << " at " << l.x << ", " << l.y;
    }
    EXPECT_EQ(lines, 4) << "its four help lines";
    size_t at = mark();
    touch_item(39, 224);
    EXPECT_TRUE(says("menu: page 1 shown", at)) << app->output();
    // The MCU link keeps its own first report to itself and the screen's
    // first only arms the switch: the third report is a change.
    ASSERT_NO_FATAL_FAILURE(open(39));
    at = mark();
    cmd("mcu-dip 1");
    cmd("mcu-dip 2");
    cmd("mcu-dip 3");
    EXPECT_TRUE(says("menu: page 1 shown", at)) << app->output();
    EXPECT_FALSE(says("[hook] EnterSettingMenu", at, 0ms)) << "back, not to the installer tab";
}

// ---- doorbell ----------------------------------------------------------------

TEST_F(Service_Pages, DoorbellKeyRingsItsTuneOnAMasterOnlyAndTheRingsEndClosesItsPage)
{
    const std::string one = ut::pcm_noise(8000, 1, 11), two = ut::pcm_noise(8000, 1, 22);
    struct Case {
        const char* name;
        std::string role;  // parameter 164
        bool rings;
    } cases[] = {{"slave", "4", false}, {"master", "0", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        restart_clean();
        ut::Child prepare({"/bin/sh", ut::source_path("scripts/prepare-root.sh"), root.dir(), ut::build_path("")});
        ASSERT_EQ(prepare.wait_exit(60s), 0);
        ut::install_ring_tunes(root, {{1, "/mnt/nand1-2/rings/one.wav", "One", ut::wav_file(8000, 1, one), 1000},
                                      {2, "/mnt/nand1-2/rings/two.wav", "Two", ut::wav_file(8000, 1, two), 1000}});
        std::map<std::string, std::string> files;
        for (const char* f : {"/mnt/nand1-2/rings/default.txt", "/mnt/nand1-2/rings/one.wav", "/mnt/nand1-2/rings/two.wav"})
            files[f] = root.read(f);
        ASSERT_NO_FATAL_FAILURE(start_unit({{ID_164_MASTER_SLAVE_SET, c.role}, {ID_160_DOORBELL_TUNE_SELECT, "2"},
                                               {ID_154_CALL_TUNE_TIME_LIMIT, "8"}},
                                              4, files));
        const size_t at = mark();
        cmd("mcu-key 1");
        if (!c.rings) {
            ASSERT_TRUE(says("doorbell: key ignored (a slave unit)", at)) << app->output();
            EXPECT_FALSE(ringer_was_on());
            EXPECT_TRUE(ut::sound_recordings(ctl).empty());
            continue;
        }
        ASSERT_TRUE(says("menu: page 48 shown", at)) << app->output();
        EXPECT_TRUE(ut::wait_until([&] { return ringer_was_on(); }, 20s)) << "the external ringer";
        // The speaker plays tune 2 (parameter 160), not tune 1.
        const std::string head2 = two.substr(0, 2000), head1 = one.substr(0, 2000);
        std::string played;
        ASSERT_TRUE(ut::wait_until(
            [&] {
                for (const ut::Recording& r : ut::sound_recordings(ctl)) {
                    std::ifstream f(root.host(r.file), std::ios::binary);
                    played.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
                    if (played.find(head2) != std::string::npos) return true;
                }
                return false;
            },
            20s));
        EXPECT_EQ(played.find(head1), std::string::npos);
        // The ring ends by itself (inform 21): page 48 goes.
        ASSERT_TRUE(says("menu: closed", at, 60s)) << app->output();
    }
}

// ---- production test -----------------------------------------------------------

TEST_F(Service_Pages, ProductionTestPageLeavesToTheHomePageBothWays)
{
    ASSERT_NO_FATAL_FAILURE(start_unit({}, 4));
    ASSERT_NO_FATAL_FAILURE(wake());
    ASSERT_NO_FATAL_FAILURE(open(49));
    size_t at = mark();
    touch_item(49, 254);
    ASSERT_TRUE(says("menu: page 1 shown", at)) << app->output();
    ASSERT_NO_FATAL_FAILURE(open(49));
    at = mark();
    touch_item(49, 255);
    ASSERT_TRUE(says("production test: files installed (no change)", at)) << app->output();
    ASSERT_TRUE(says("menu: page 1 shown", at));
    EXPECT_TRUE(says("sip config: reloaded with the default accounts", at, 1s));
    EXPECT_EQ(cmd("mcu-heartbeat").find("global resets: 1"), std::string::npos);
}

}  // namespace
