// The unit's clock on its simulated board: the restore at start from the
// MCU's clock or the saved file, and the date and time page (29) through the
// screen and the keypad. Judged on the saved file's bytes, "hwclock -w" in
// the command log, the MCU's record and the home page's clock against the
// manifest's digit sprites.
#include "../base/io_files.h"
#include "../ui/screen_unit.h"
#include "../ui/ui_res.h"
#include "base/store/io_param.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <array>
#include <ctime>
#include <regex>
#include <sstream>
#include <sys/stat.h>

namespace {

using namespace std::chrono_literals;

constexpr int kSpriteAm = 12, kSpritePm = 13;  // the clock's sprites: digits 0-9, colon 10, separator 11

time_t local(int year, int month, int day, int hour, int minute, int second = 0)
{
    struct tm t = {};
    t.tm_year = year - 1900, t.tm_mon = month - 1, t.tm_mday = day;
    t.tm_hour = hour, t.tm_min = minute, t.tm_sec = second, t.tm_isdst = -1;
    return mktime(&t);
}

std::string saved_line(time_t t)
{
    struct tm tm;
    localtime_r(&t, &tm);
    char b[64];
    strftime(b, sizeof b, "date -s \"%Y-%m-%d %H:%M:%S\"\n", &tm);
    return b;
}

// The saved file: its time (-1 when line 1 is not the form) and its flag.
struct Saved {
    time_t time = -1;
    int flag = -1;
};
Saved parse_saved(const std::string& file)
{
    std::smatch m;
    Saved s;
    if (!std::regex_match(file, m, std::regex("date -s \"(\\d{4})-(\\d\\d)-(\\d\\d) (\\d\\d):(\\d\\d):(\\d\\d)\"\n"
                                              "update falg=(\\d)\n")))
        return s;
    s.time = local(std::stoi(m[1]), std::stoi(m[2]), std::stoi(m[3]), std::stoi(m[4]), std::stoi(m[5]),
                   std::stoi(m[6]));
    s.flag = std::stoi(m[7]);
    return s;
}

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

// The home clock's date row (y 420) in the order of the date mode.
bool date_row_shows(const ut::Screen& s, time_t t, int date_mode)
{
    struct tm tm;
    localtime_r(&t, &tm);
    const int yy = tm.tm_year % 100, mm = tm.tm_mon + 1, dd = tm.tm_mday, S = 11;
    std::vector<int> row;
    if (date_mode == 1) row = {dd / 10, dd % 10, S, mm / 10, mm % 10, S, 2, 0, yy / 10, yy % 10};
    else if (date_mode == 2) row = {2, 0, yy / 10, yy % 10, S, mm / 10, mm % 10, S, dd / 10, dd % 10};
    else row = {mm / 10, mm % 10, S, dd / 10, dd % 10, S, 2, 0, yy / 10, yy % 10};
    for (int i = 0; i < 10; i++)
        if (!shows(s, row[i], 10 + 14 * i, 420)) return false;
    return true;
}

// The page's items, by code, from the generator's manifest.
struct Rect {
    int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
};
std::map<int, Rect> page_items(int page)
{
    std::istringstream in(ui_test::read_host_file(ui_test::res_build_path("manifest/manifest.txt")));
    std::map<int, Rect> items;
    std::string line;
    bool in_page = false;
    while (std::getline(in, line)) {
        if (line.rfind("page ", 0) == 0) in_page = line.rfind("page " + std::to_string(page) + " ", 0) == 0;
        int code = 0, tab = 0;
        Rect r;
        if (in_page && sscanf(line.c_str(), "item %d tab %d rect %d %d %d %d", &code, &tab, &r.x1, &r.y1, &r.x2,
                              &r.y2) == 6)
            items[code] = r;
    }
    return items;
}

// indoor_app at real time on its board, the unit's clock at unit_now when it
// starts and the MCU's answer set before it asks.
struct Clock_Unit : ui_test::Screen_Unit {
    time_t unit_start = 0;
    time_t host_start = 0;

    // mcu: "clock-<seconds apart from the unit's clock>", "zero" or "silent".
    void boot(time_t unit_now, const std::string* saved_file, const std::string& mcu,
              const std::map<int, std::string>& parameters = {})
    {
        ASSERT_NO_FATAL_FAILURE(start(unit_now, saved_file, mcu, parameters));
        ASSERT_NO_FATAL_FAILURE(wait_started());
    }
    // The unit started; wait_started() waits for its clock to be restored
    // (several units may start at once and be waited for in turn).
    void start(time_t unit_now, const std::string* saved_file, const std::string& mcu,
               const std::map<int, std::string>& parameters = {})
    {
        prepare();
        std::string table = io_test::default_text();
        for (const auto& [index, value] : parameters) table = io_test::with_value(table, index, value);
        root.write(IO_DATA_TABLE_FILE, table);
        if (saved_file != nullptr) root.write("/mnt/nand1-2/timeTemp.txt", *saved_file);
        ut::set_unit_clock(root, unit_now);
        unit_start = unit_now;
        host_start = time(nullptr);
        std::map<std::string, std::string> env = {{"UNIT_ROOT", root.dir()}, {"UNIT_TIME_SCALE", "1"},
                                                  {"UNIT_TRACE", "1"}};
        sim = ut::start_sim(root, {}, env);
        ASSERT_NE(sim, nullptr);
        ASSERT_TRUE(ctl.connect());
        if (mcu.rfind("clock", 0) == 0) cmd("mcu-clock " + std::to_string(unit_clock() + std::stol(mcu.substr(6))));
        else cmd("mcu-clock " + mcu);
        app = std::make_unique<ut::Child>(std::vector<std::string>{ut::build_path("base/indoor_app")}, env);
    }
    void wait_started()
    {
        ASSERT_NE(app, nullptr);
        ASSERT_GE(app->wait_line("clock: ", 60s), 0) << app->output();
        ASSERT_GE(app->wait_line("kind=7 data=1", 60s), 0) << app->output();
    }
    // The unit's clock as it runs unset (real time from its start).
    time_t unit_clock() const { return unit_clock_at(time(nullptr)); }
    time_t unit_clock_at(time_t host) const { return unit_start + (host - host_start); }
    // When the saved file was last written, on the unit's clock.
    time_t saved_at() const
    {
        struct stat st;
        if (stat(root.host("/mnt/nand1-2/timeTemp.txt").c_str(), &st) != 0) return -1;
        return unit_clock_at(st.st_mtime);
    }
    std::string saved() const
    {
        return root.exists("/mnt/nand1-2/timeTemp.txt") ? root.read("/mnt/nand1-2/timeTemp.txt") : "";
    }
    int hwclock_runs() const
    {
        if (!root.exists("/sim/commands.log")) return 0;
        std::istringstream in(root.read("/sim/commands.log"));
        std::string line;
        int n = 0;
        while (std::getline(in, line)) n += line.find("hwclock -w") != std::string::npos;
        return n;
    }
    ut::Screen screen() { return ut::Screen::shared_file(root); }
    void tap(const Rect& r)
    {
        const size_t from = app->line_count();
        cmd("touch " + std::to_string((r.x1 + r.x2) / 2) + " " + std::to_string((r.y1 + r.y2) / 2));
        ASSERT_GE(ut::wait_touch_taken(*app, from, 20s), 0) << "the touch's press and release";
    }
    void wake()
    {
        cmd("touch 400 300");
        ASSERT_TRUE(ut::wait_until([&] { return lit(); }, 20s)) << app->output();
    }
};

struct Restore_Case {
    const char* name;
    time_t unit_now;
    int saved_offset;         // the saved time, seconds from the unit's clock at start
    int flag;                 // line 2's flag
    const char* saved_text;   // in place of a file from the two above: "-" none, or these bytes
    std::string mcu;          // clock-<seconds from the unit's clock>, zero or silent
    enum { KEPT, MCU, SAVED, NOTHING } outcome;
    int want_flag;            // the flag the saved file says afterwards
    int clock_drawn;          // the home clock: 1 drawn, 0 not, -1 not looked at
};

TEST(ClockRestore, AtStartTheMcuOrTheSavedFileSetsTheClockOrItIsKept)
{
    const time_t base = local(2026, 3, 14, 10, 0);
    const Restore_Case cases[] = {
        {"MCU 30 s behind", base, -300, 1, nullptr, "clock--30", Restore_Case::KEPT, 1, 1},
        {"MCU 90 s behind", base, -300, 1, nullptr, "clock--90", Restore_Case::MCU, 1, -1},
        {"MCU 10 s ahead", base, -300, 0, nullptr, "clock-10", Restore_Case::MCU, 0, -1},
        {"MCU 0, unit 2 h ahead", base, -7200, 1, nullptr, "zero", Restore_Case::SAVED, 0, 0},
        {"MCU silent, unit 2 h ahead", base, -7200, 1, nullptr, "silent", Restore_Case::SAVED, 0, -1},
        {"MCU silent, unit 30 min ahead", base, -1800, 1, nullptr, "silent", Restore_Case::KEPT, 1, -1},
        {"MCU 0, unit behind the saved time", base, 600, 1, nullptr, "zero", Restore_Case::SAVED, 0, -1},
        {"the month's end", local(2026, 2, 1, 0, 10), -1200, 1, nullptr, "zero", Restore_Case::KEPT, 1, -1},
        {"no file", base, 0, 0, "-", "clock-0", Restore_Case::NOTHING, -1, -1},
        {"line 1 short, no MCU", base, 0, 1, "date -s \"2026-03-14 09:58\"\nupdate falg=1\n", "zero",
         Restore_Case::NOTHING, -1, -1},
    };
    // Every case's unit starts at once (each on a board and root of its
    // own, at real time: the restore compares the clocks in seconds), then
    // each is judged in turn.
    constexpr size_t kCases = sizeof cases / sizeof cases[0];
    std::array<Clock_Unit, kCases> units;
    std::array<std::string, kCases> files;
    for (size_t i = 0; i < kCases; i++) {
        const Restore_Case& c = cases[i];
        SCOPED_TRACE(c.name);
        std::string& file = files[i];
        if (c.saved_text == nullptr) file = saved_line(c.unit_now + c.saved_offset) + "update falg=" + std::to_string(c.flag) + "\n";
        else if (std::string(c.saved_text) != "-") file = c.saved_text;
        ASSERT_NO_FATAL_FAILURE(units[i].start(c.unit_now, c.saved_text != nullptr && std::string(c.saved_text) == "-" ? nullptr : &file, c.mcu));
    }
    for (size_t i = 0; i < kCases; i++) {
        const Restore_Case& c = cases[i];
        SCOPED_TRACE(c.name);
        Clock_Unit& u = units[i];
        const std::string& file = files[i];
        ASSERT_NO_FATAL_FAILURE(u.wait_started());
        const std::string after = u.saved();
        if (c.outcome == Restore_Case::NOTHING) {
            EXPECT_EQ(after, file) << "nothing saved";
            EXPECT_EQ(u.hwclock_runs(), 0);
            continue;
        }
        const Saved s = parse_saved(after);
        ASSERT_NE(s.time, -1) << after;
        EXPECT_EQ(s.flag, c.want_flag) << after;
        // The unit's clock as the file was written (the units were judged in turn).
        time_t want = u.saved_at();
        if (c.outcome == Restore_Case::MCU) want += std::stol(c.mcu.substr(6));
        if (c.outcome == Restore_Case::SAVED) want = c.unit_now + c.saved_offset;
        EXPECT_NEAR(static_cast<double>(s.time), static_cast<double>(want), 3) << after;
        EXPECT_EQ(u.hwclock_runs(), c.outcome == Restore_Case::KEPT ? 0 : 1);
        if (c.clock_drawn < 0) continue;
        ASSERT_NO_FATAL_FAILURE(u.wake());
        if (c.clock_drawn == 1) {
            EXPECT_TRUE(ut::wait_until([&] { return date_row_shows(u.screen(), s.time, 0); }, 20s));
        } else {
            // A touch the home page takes after its first draw (an empty place):
            // by then that draw has come and gone without the clock.
            ASSERT_NO_FATAL_FAILURE(u.tap(Rect{230, 10, 240, 30}));
            const ut::Screen seen = u.screen();
            EXPECT_FALSE(date_row_shows(seen, s.time, 0));
            EXPECT_FALSE(shows(seen, kSpriteAm, 108, 450));
        }
    }
}

// Page 29 through the home page's clock item, the picker and the keypad.
struct Date_Time_Page : ::testing::Test {
    Clock_Unit u;
    std::map<int, Rect> home = page_items(1), page = page_items(29), picker = page_items(12),
                        keypad = page_items(19);

    void open_page()
    {
        ASSERT_NO_FATAL_FAILURE(u.wake());
        ASSERT_NO_FATAL_FAILURE(u.tap(home.at(219)));
        ASSERT_TRUE(ut::wait_until([&] { return value_inked(0); }, 20s)) << "page 29's rows";
    }
    // Row r's value (at 523, colour 0xF000) has ink.
    bool value_inked(int row) { return u.screen().has_ink(523, 105 + 65 * row, 247, 40, 0xF000); }
    std::vector<uint16_t> value_picture(int row)
    {
        std::vector<uint16_t> px;
        const ut::Screen s = u.screen();
        for (int y = 105 + 65 * row; y < 145 + 65 * row; y++)
            for (int x = 523; x < 770; x++) px.push_back(s.pixel(x, y));
        return px;
    }
    // Types on the keypad that shows and confirms. A keypad just opened has
    // its initial text highlighted (the first key replaces it); after a
    // refusal the highlight key marks the whole text again.
    void type(const std::string& text, bool replace = true)
    {
        if (replace) ASSERT_NO_FATAL_FAILURE(u.tap(keypad.at(180)));
        const size_t from = u.app->line_count();
        u.cmd("keypad " + text);
        ASSERT_GE(u.app->wait_line("page input: keypad " + text + ": 1", 20s, from), 0) << "a keypad showed";
    }
    void refused(const std::string& text, bool replace = true)
    {
        const int before = u.beeps();
        const std::string file = u.saved();
        ASSERT_NO_FATAL_FAILURE(type(text, replace));
        EXPECT_TRUE(ut::wait_until([&] {
            bool quiet = false;
            return u.beeps(&quiet) >= before + 3 && quiet;  // three short beeps (a key's click is one)
        }, 20s)) << text << ": the refusal beeps";
        EXPECT_EQ(u.saved(), file) << text << ": nothing set";
    }
    void pick(int row, int option)
    {
        ASSERT_NO_FATAL_FAILURE(u.tap(page.at(7 + row)));
        ASSERT_NO_FATAL_FAILURE(u.tap(picker.at(7 + option)));
    }
    void back_home()
    {
        ASSERT_NO_FATAL_FAILURE(u.tap(page.at(200)));
    }
};

TEST_F(Date_Time_Page, TheKeypadRefusesDaysThatDoNotExistAndSetsTheDateAndTheTime)
{
    ASSERT_NO_FATAL_FAILURE(u.boot(local(2025, 6, 1, 10, 0), nullptr, "clock-0"));
    ASSERT_NO_FATAL_FAILURE(open_page());
    for (int r = 0; r < 4; r++) EXPECT_TRUE(value_inked(r)) << "row " << r << "'s value";
    EXPECT_FALSE(value_inked(4)) << "the internet time row has none";

    ASSERT_NO_FATAL_FAILURE(u.tap(page.at(9)));  // Date:
    ASSERT_GE(u.app->wait_line("keypad: purpose 2 on the numeric keyboard, at most 8 characters", 20s), 0);
    ASSERT_NO_FATAL_FAILURE(refused("20380101", false));
    ASSERT_NO_FATAL_FAILURE(refused("20050230"));
    EXPECT_EQ(u.hwclock_runs(), 0);
    const std::string mcu_before = u.cmd("mcu-count time-set");
    ASSERT_NO_FATAL_FAILURE(type("20260314"));
    ASSERT_GE(u.app->wait_line("clock: set to 2026-03-14 10:", 20s), 0) << u.app->output();
    Saved s = parse_saved(u.saved());
    struct tm tm;
    localtime_r(&s.time, &tm);
    EXPECT_EQ(tm.tm_year + 1900, 2026);
    EXPECT_EQ(tm.tm_mon + 1, 3);
    EXPECT_EQ(tm.tm_mday, 14);
    EXPECT_EQ(tm.tm_hour, 10) << "the time of day kept";
    EXPECT_EQ(s.flag, 1);
    EXPECT_EQ(u.hwclock_runs(), 1);
    EXPECT_TRUE(ut::wait_until([&] { return u.cmd("mcu-count time-set") != mcu_before; }, 10s))
        << "the MCU's clock follows";

    ASSERT_TRUE(ut::wait_until([&] { return value_inked(3); }, 20s)) << "back on page 29";
    ASSERT_NO_FATAL_FAILURE(u.tap(page.at(10)));  // Time:
    ASSERT_GE(u.app->wait_line("keypad: purpose 3 on the numeric keyboard, at most 4 characters", 20s), 0);
    ASSERT_NO_FATAL_FAILURE(refused("2360", false));
    ASSERT_NO_FATAL_FAILURE(type("0930"));
    ASSERT_GE(u.app->wait_line("clock: set to 2026-03-14 09:30:00", 20s), 0) << u.app->output();
    EXPECT_EQ(u.saved(), "date -s \"2026-03-14 09:30:00\"\nupdate falg=1\n");
    EXPECT_EQ(u.hwclock_runs(), 2);

    // The home clock: 09:30 AM, 03/14/2026.
    ASSERT_TRUE(ut::wait_until([&] { return value_inked(3); }, 20s));
    ASSERT_NO_FATAL_FAILURE(back_home());
    EXPECT_TRUE(ut::wait_until([&] {
        const ut::Screen seen = u.screen();
        return date_row_shows(seen, local(2026, 3, 14, 9, 30), 0) && shows(seen, kSpriteAm, 108, 450) &&
               shows(seen, 0, 38, 450) && shows(seen, 9, 52, 450) && shows(seen, 3, 80, 450);
    }, 20s));
}

TEST_F(Date_Time_Page, ThePickersStoreTheFormatsAndTheHomeClockFollows)
{
    // A clock kept at start with the flag set: the home clock is drawn.
    const time_t now = local(2026, 3, 14, 15, 0);
    const std::string file = saved_line(now - 300) + "update falg=1\n";
    ASSERT_NO_FATAL_FAILURE(u.boot(now, &file, "clock-0", {{ID_62_TIME_FORMAT, "0"}, {ID_63_DATE_FORMAT, "0"}}));
    ASSERT_NO_FATAL_FAILURE(u.wake());
    ASSERT_TRUE(ut::wait_until([&] {
        const ut::Screen seen = u.screen();
        return date_row_shows(seen, now, 0) && shows(seen, kSpritePm, 108, 450);
    }, 20s)) << "03/14/2026, 12-hour with PM";

    ASSERT_NO_FATAL_FAILURE(u.tap(home.at(219)));
    ASSERT_TRUE(ut::wait_until([&] { return value_inked(0); }, 20s));
    const std::vector<uint16_t> month_first = value_picture(0);
    ASSERT_NO_FATAL_FAILURE(pick(0, 1));  // DD_MM_YYYY
    ASSERT_TRUE(ut::wait_until([&] { return value_inked(0) && value_picture(0) != month_first; }, 20s))
        << "row 0 shows the new mode";
    ASSERT_NO_FATAL_FAILURE(pick(1, 1));  // HOUR_24
    ASSERT_TRUE(ut::wait_until([&] { return value_inked(1); }, 20s));
    ASSERT_NO_FATAL_FAILURE(back_home());
    EXPECT_TRUE(ut::wait_until([&] {
        const ut::Screen seen = u.screen();
        return date_row_shows(seen, now, 1) && shows(seen, 1, 38, 450) && shows(seen, 5, 52, 450) &&
               !shows(seen, kSpritePm, 108, 450);
    }, 20s)) << "14/03/2026, 15:00 without AM or PM";
}

}  // namespace
