// The settings page's wireless tab and the Wi-Fi pages (15 and 16) through
// indoor_app on its simulated board, the unit in network namespace 1 with the
// real Wi-Fi task; the simulator's `wifi` part plays the access points and
// the network-service daemon. Judged: the screen as the shipped font and the
// generated sprites draw it, the saved-networks file, the parameter file,
// the daemon's requests, and the task's own lines (in the order it ran the
// pages' commands).
#include "netns.h"
#include "unit_on_screen.h"

#include "net/wifi/wifi.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

using namespace page_e2e;

constexpr uint16_t kRowText = 0x5ACB, kRed = 0xF000;
const std::string kSaved = WIFI_SSID_FILE;

std::string saved_file(const std::vector<std::pair<std::string, std::string>>& slots)
{
    std::string s = "[WIFI CONFIG]\n";
    for (size_t i = 0; i < 3; i++)
        s += "[SSID]=" + (i < slots.size() ? slots[i].first : "") + "[PWD]=" + (i < slots.size() ? slots[i].second : "") +
             "[END]\n";
    return s;
}

std::u16string u16(const std::string& s) { return std::u16string(s.begin(), s.end()); }

struct Art {
    int w = 0, h = 0;
    std::vector<uint16_t> px;
};
const Art& sprite_art(int n)
{
    static std::map<int, Art> cache;
    auto it = cache.find(n);
    if (it != cache.end()) return it->second;
    char name[32];
    snprintf(name, sizeof name, "manifest/spri-%03d.png", n);
    const ut::Screen img = ut::Screen::png(ui_test::res_build_path(name));
    Art a;
    if (img.ok()) {
        a.w = img.width();
        a.h = img.height();
        for (int j = 0; j < a.h; j++)
            for (int i = 0; i < a.w; i++) a.px.push_back(img.pixel(i, j));
    }
    return cache[n] = a;
}
// Every pixel of the sprite that is not transparent is on screen at (x, y).
bool shows(const ut::Screen& s, int x, int y, int sprite)
{
    const Art& a = sprite_art(sprite);
    if (a.w == 0 || !s.ok()) return false;
    for (int j = 0; j < a.h; j++)
        for (int i = 0; i < a.w; i++) {
            const uint16_t want = a.px[static_cast<size_t>(j * a.w + i)];
            if (want != 0 && s.pixel(x + i, y + j) != want) return false;
        }
    return true;
}
// Which of the signal sprites first..first+3 shows at (x, y); 0 for none.
int signal_at(const ut::Screen& s, int x, int y, int first)
{
    for (int n = first + 3; n >= first; n--)
        if (shows(s, x, y, n)) return n;
    return 0;
}

// A block of the OSD plane sampled on a thread of its own, from the watch's
// making until seen() is asked: whether the test held at any sample. What
// the unit shows for a moment (a busy sprite, "Searching...") is caught
// however slow the test's own steps are.
class Osd_Watch {
public:
    using Test = std::function<bool(const std::vector<uint16_t>&)>;
    Osd_Watch(Unit_On_Screen& u, int x, int y, int w, int h, Test t)
        : thread_([this, &u, x, y, w, h, t] {
              while (!stop_.load() && !hit_.load()) {
                  if (t(u.osd_block(x, y, w, h))) hit_.store(true);
                  else usleep(1000);
              }
          })
    {
    }
    ~Osd_Watch() { seen(); }
    bool seen()
    {
        stop_.store(true);
        if (thread_.joinable()) thread_.join();
        return hit_.load();
    }

private:
    std::atomic<bool> stop_{false}, hit_{false};
    std::thread thread_;
};

struct Wifi_Pages_E2E : Unit_On_Screen {
    std::unique_ptr<ut::Netns_Group> net;
    ui_test::Ref_Face face{22, 24};

    Wifi_Pages_E2E() { extra_env = {{"UNIT_TRACE", "1"}}; }

    // The unit in namespace 1 with these saved networks and access points,
    // the radio switched on; it joins the first saved network.
    void up(int scale, const std::string& saved, const std::vector<std::string>& aps, const std::string& joins)
    {
        net = std::make_unique<ut::Netns_Group>(1);
        ASSERT_TRUE(net->ok()) << net->error();
        wrap_argv = [&](const std::vector<std::string>& argv) { return net->exec_argv(1, argv); };
        before_app = aps;
        ASSERT_NO_FATAL_FAILURE(start_unit(
            {{ID_152_WIFI_SWITCH, "1"}}, scale,
            {{"/mnt/nand1-1/route.sh", "/sbin/ifconfig wlan0 " + net->address_text(1) + " up #ip\n"}, {kSaved, saved}}));
        ASSERT_GE(app->wait_line("link up: \"" + joins + "\"", 60s), 0) << app->output();
        ASSERT_TRUE(face.ok());
        cmd("touch 400 300");
        ASSERT_TRUE(ut::wait_until([&] { return lit(); }, 20s));
    }
    // A touch, and the unit done with its press and its release: the line
    // after the release.
    size_t press(const Rect& r)
    {
        EXPECT_FALSE(closed_by_itself()) << "the menu closed itself (its 60-s auto-close) before this touch: a step "
                                            "took too long\n"
                                         << tail();
        const size_t from = app->line_count();
        tap(r);
        const int at = app->wait_line("menu-input-done", 20s, from);
        EXPECT_GE(at, 0) << "the press";
        const int done = at < 0 ? -1 : app->wait_line("menu-input-done", 20s, static_cast<size_t>(at) + 1);
        EXPECT_GE(done, 0) << "the release";
        return done < 0 ? app->line_count() : static_cast<size_t>(done) + 1;
    }
    size_t press(int page, int code) { return press(manifest_items(page).at(code)); }
    // The menu's last line is its close: no page shown since.
    bool closed_by_itself()
    {
        const std::vector<std::string> l = app->lines();
        for (size_t i = l.size(); i-- > 0;) {
            if (l[i].find("menu: closed") != std::string::npos) return true;
            if (l[i].find("menu: page ") != std::string::npos) return false;
        }
        return false;
    }
    // A touch of the wireless tab's item, which does nothing on the pages
    // showing it: the menu's 60-s auto-close starts again after a long wait.
    void stay(int page) { press(page, 27); }
    // A touch that opens a page (its "shown" line).
    void open(int page, int code, const std::string& shown)
    {
        const size_t from = app->line_count();
        press(page, code);
        ASSERT_GE(app->wait_line("menu: page " + shown + " shown", 20s, from), 0) << tail();
    }
    std::string tail()
    {
        const std::string o = app->output();
        return o.substr(o.size() > 4000 ? o.size() - 4000 : 0);
    }
    std::string page_input(const std::string& line)
    {
        const size_t from = app->line_count();
        cmd(line);
        const int at = app->wait_line("page input: " + line.substr(0, line.find(' ')), 20s, from);
        return at < 0 ? std::string() : app->lines()[static_cast<size_t>(at)];
    }
    // The line index of text at or after from, -1 when not within the wait.
    int line_of(const std::string& text, size_t from, std::chrono::milliseconds t = 30s)
    {
        return app->wait_line(text, t, from);
    }

    // Ink of colour c in a block of the OSD plane w wide: as wide as the text
    // the shipped font draws (the block's own sampled, not the screen's).
    bool block_shows(const std::vector<uint16_t>& b, int w, uint16_t c, const std::string& text) const
    {
        int first = -1, last = -1;
        for (size_t k = 0; k < b.size(); k++)
            if (b[k] == c) {
                const int i = static_cast<int>(k % static_cast<size_t>(w));
                if (first < 0 || i < first) first = i;
                if (i > last) last = i;
            }
        return first >= 0 && std::abs(last - first + 1 - face.width(u16(text))) <= 5;
    }
    // A text as the shipped font draws it: as wide as its glyphs' advances
    // (less the bearings at its ends); "" for no ink at all.
    bool drawn(const ut::Screen& s, int x, int y, int w, uint16_t c, const std::string& text) const
    {
        const int seen = ink_width(s, x, y, w, 40, c);
        if (text.empty()) return seen == 0;
        return seen > 0 && std::abs(seen - face.width(u16(text))) <= 5;
    }
    bool shows_text(int x, int y, int w, uint16_t c, const std::string& text)
    {
        return wait_screen([&](const ut::Screen& s) { return drawn(s, x, y, w, c, text); });
    }
    uint32_t saved_switch()
    {
        return static_cast<uint32_t>(
            strtoul(io_test::value_in(root.read(IO_DATA_TABLE_FILE), ID_152_WIFI_SWITCH).c_str(), nullptr, 0));
    }
};

constexpr int kStateX = 273, kStateY = 430, kSignalY = 419, kStateSsidX = 337;
constexpr int kValueX = 673, kValueW = 130;
int row_y(int row) { return 105 + 65 * row; }

// Tab 9: the state line through connected at each signal step, connecting
// and disconnected; the switch with its busy sprite, "[OFF]", "[ON]" and the
// user's choice in parameter 152; "Wlan setting" only while the radio is on;
// the registered units and the rows to pages 33, 38 and 61.
TEST_F(Wifi_Pages_E2E, TheWirelessTabShowsTheLinkAndSwitchesTheRadio)
{
    UT_REQUIRE_NETNS();
    ASSERT_NO_FATAL_FAILURE(up(3, saved_file({{"Home", ""}}),
                               {"ap-add Home open level 85", "ap-add Cafe wpa2 password cafepass1 level 60"}, "Home"));
    for (const char* reg : {"reg-add-slave 745544332211 2 198.18.0.2", "reg-add-slave 745544332212 3 198.18.0.3",
                            "reg-add-phone 198.18.0.4"})
        EXPECT_NE(page_input(reg).find(": 0"), std::string::npos) << reg;
    ASSERT_NO_FATAL_FAILURE(open(1, 223, "11 view 9"));  // the home page's Wi-Fi item
    EXPECT_TRUE(shows_text(kValueX, row_y(0), kValueW, kRed, "[ON]"));
    EXPECT_TRUE(shows_text(kValueX, row_y(2), kValueW, kRed, "[02]")) << "two units, the phone not counted";

    // Joined: the signal sprite by the level, the SSID at (337, 430).
    const struct {
        int level, sprite;
    } levels[] = {{85, 110}, {55, 109}, {35, 108}, {10, 107}, {0, 0}};
    for (const auto& c : levels) {
        if (c.level != 85) {
            stay(11);
            cmd("ap-set Home level " + std::to_string(c.level));
            const size_t from = app->line_count();
            page_input("wifi-connect Home");
            ASSERT_GE(line_of("ssid \"Home\" had connected", from), 0);
        }
        EXPECT_TRUE(wait_screen([&](const ut::Screen& s) {
            return signal_at(s, kStateX, kSignalY, 107) == c.sprite && drawn(s, kStateSsidX, kStateY, 463, kRed, "Home");
        })) << "level " << c.level;
    }

    // Joining: the SSID being joined, then "Connecting"; after the wrong
    // password's twenty tries, "Disconnected" (nothing saved any more: no
    // poll joins another network meanwhile).
    page_input("wifi-forget Home");
    stay(11);
    size_t from = app->line_count();
    page_input("wifi-connect Cafe wrongpass");
    EXPECT_TRUE(wait_screen([&](const ut::Screen& s) {
        return drawn(s, kStateX, kStateY, 200, kRed, "Cafe") && drawn(s, 473, kStateY, 327, kRed, "Connecting") &&
               signal_at(s, kStateX, kSignalY, 107) == 0;
    })) << "connecting";
    stay(11);
    ASSERT_GE(line_of("WiFiConnect failed...", from, 60s), 0);
    EXPECT_TRUE(shows_text(kStateX, kStateY, 527, kRed, "Disconnected"));
    stay(11);

    // The switch: busy until the task says the radio is off, then "[OFF]";
    // the user's choice kept in parameter 152.
    const int busy_x = 750 + 19, busy_y = 20 + 3;  // sprite 106's green mark
    Osd_Watch busy(*this, busy_x, busy_y, 1, 1, [](const std::vector<uint16_t>& b) { return b[0] == 0x2E86; });
    press(11, 7);
    EXPECT_TRUE(shows_text(kValueX, row_y(0), kValueW, kRed, "[OFF]"));
    EXPECT_TRUE(busy.seen()) << "the busy sprite";
    EXPECT_TRUE(wait_osd(busy_x, busy_y, 0x2E86, false)) << "busy gone";
    EXPECT_TRUE(ut::wait_until([&] { return saved_switch() == 0; }, 30s)) << root.read(IO_DATA_TABLE_FILE);
    from = press(11, 8);  // "Wlan setting" with the radio off
    EXPECT_EQ(line_of("menu: page 15 shown", from, 0s), -1) << "nothing while the radio is off";
    press(11, 7);
    EXPECT_TRUE(shows_text(kValueX, row_y(0), kValueW, kRed, "[ON]"));
    EXPECT_TRUE(ut::wait_until([&] { return saved_switch() == 1; }, 30s));
    EXPECT_TRUE(shows_text(kStateX, kStateY, 527, kRed, "Disconnected")) << "on, nothing saved";

    // The other rows open their pages by number.
    for (const auto& [item, page] : std::vector<std::pair<int, int>>{{9, 33}, {10, 38}, {11, 61}}) {
        ASSERT_NO_FATAL_FAILURE(open(11, item, std::to_string(page)));
        ASSERT_NO_FATAL_FAILURE(open(page, 200, "11 view 9"));
    }
}

// Page 15 from the tab: the scan with "Searching..." and the busy sprite and
// no touch taken until it ends, then the list: the hand-typed row, the
// joined network first and marked, saved names in 0xF000, the signal
// sprites by level and the paging over count + 1 rows. Page 16: a saved
// network's password prefilled (one asterisk a character), its SSID row
// deaf; the empty form typed on the keypad and joined (save, disconnect,
// connect in that order); auto connect cleared forgets at once and the
// connect then neither saves; "Disconnect" on the joined network alone; a
// 49-character name in the scan table, its copy on the form 32 long.
TEST_F(Wifi_Pages_E2E, TheWifiPagesListScanAndJoinForgetAndLeaveNetworks)
{
    UT_REQUIRE_NETNS();
    const struct {
        std::string name;
        int level, sprite;
    } aps[] = {{"Home", 90, 83}, {"Zero", 0, 0},  {"Edge", 30, 80}, {"Low", 31, 81},
               {"Mid", 51, 82},  {"High", 81, 83}, {"Cafe", 60, 82}};
    std::vector<std::string> add;
    for (const auto& a : aps)
        add.push_back("ap-add " + a.name + (a.name == "Home"   ? " wpa2 password homepass1"
                                             : a.name == "Cafe" ? " wpa2 password zebracat"
                                                                : " open") +
                      " level " + std::to_string(a.level));
    ASSERT_NO_FATAL_FAILURE(up(2, saved_file({{"Home", "homepass1"}}), add, "Home"));
    ASSERT_NO_FATAL_FAILURE(open(1, 223, "11 view 9"));

    // The scan: four reads of "not yet" keep it running while a row is touched.
    cmd("scan-delay 4");
    size_t from = app->line_count();
    Osd_Watch searching(*this, kStateX, kStateY, 527, 40,
                        [&](const std::vector<uint16_t>& b) { return block_shows(b, 527, kRed, "Searching..."); });
    Osd_Watch busy(*this, 750 + 19, 20 + 3, 1, 1, [](const std::vector<uint16_t>& b) { return b[0] == 0x2E86; });
    ASSERT_NO_FATAL_FAILURE(open(11, 8, "15"));
    const size_t released = press(15, 7);
    const int done = line_of("[screen] inform 7", from);
    ASSERT_GE(done, 0);
    ASSERT_LT(released - 1, static_cast<size_t>(done)) << "the touch came after the scan's end: nothing proved";
    EXPECT_EQ(line_of("menu: page 16 shown", from, 0s), -1) << "no touch taken while the scan runs";
    EXPECT_TRUE(searching.seen()) << "\"Searching...\"";
    EXPECT_TRUE(busy.seen()) << "the busy sprite";

    // The list: page 0 holds the hand-typed row and four networks, page 1 the rest.
    auto page_shows = [&](int page) {
        return wait_screen([&](const ut::Screen& s) {
            for (int r = 0; r < 5; r++) {
                const int k = page * 5 + r, y = row_y(r);
                if (k == 0) {
                    if (!drawn(s, 273, y, 497, kRowText, "Input SSID and PWD")) return false;
                    continue;
                }
                const bool here = k <= 7;
                const std::string name = here ? aps[k - 1].name : "";
                const uint16_t colour = name == "Home" ? kRed : kRowText;
                if (!drawn(s, 273, y, 380, colour, name)) return false;
                if (signal_at(s, 723, y - 5, 80) != (here ? aps[k - 1].sprite : 0)) return false;
            }
            return page != 0 || shows(s, 245, row_y(1), 84);
        });
    };
    EXPECT_TRUE(page_shows(0)) << "page 0";
    EXPECT_TRUE(wait_screen([](const ut::Screen& s) { return !shows(s, 750, 20, 106); })) << "busy gone";
    EXPECT_TRUE(shows_text(kStateX, kStateY, 527, kRed, "")) << "\"Searching...\" gone";
    press(15, 201);
    EXPECT_TRUE(page_shows(1)) << "page 1";
    press(15, 201);
    EXPECT_TRUE(page_shows(0)) << "8 rows: two pages, and round again";

    // The joined, saved network: its password from the saved list, its name
    // not to be changed, "Connected" and "Disconnect".
    ASSERT_NO_FATAL_FAILURE(open(15, 8, "16"));
    EXPECT_TRUE(shows_text(523, row_y(0), 200, kRed, "Home"));
    EXPECT_TRUE(shows_text(523, row_y(1), 277, kRed, "*********")) << "nine asterisks";
    EXPECT_TRUE(shows_text(kStateX, kStateY, 527, kRed, "Connected"));
    EXPECT_TRUE(shows_text(273, row_y(3), 250, kRowText, "Disconnect"));
    EXPECT_TRUE(wait_screen([](const ut::Screen& s) { return shows(s, 245, row_y(2), 84); })) << "auto connect";
    EXPECT_TRUE(wait_screen([](const ut::Screen& s) { return shows(s, 723, row_y(0) + 3, 83); })) << "its signal";
    from = press(16, 7);
    EXPECT_EQ(line_of("keypad: purpose 0", from, 0s), -1) << "a listed network's name stays";
    from = app->line_count();
    ASSERT_NO_FATAL_FAILURE(open(16, 200, "15"));
    EXPECT_TRUE(page_shows(0)) << "back: the list as it was";
    EXPECT_EQ(line_of("[screen] inform 6", from, 0s), -1) << "no new scan";

    // The hand-typed form: empty, its SSID and password on the keypad (the
    // password touched key by key), then joined and remembered in front.
    ASSERT_NO_FATAL_FAILURE(open(15, 7, "16"));
    EXPECT_TRUE(shows_text(523, row_y(0), 277, kRed, ""));
    EXPECT_TRUE(shows_text(kStateX, kStateY, 527, kRed, "")) << "no state for a typed network";
    EXPECT_TRUE(shows_text(273, row_y(3), 250, kRowText, "Connect"));
    from = app->line_count();
    press(16, 7);
    ASSERT_GE(line_of("keypad: purpose 0 on the text keyboard, at most 32 characters", from), 0);
    page_input("keypad Cafe");
    ASSERT_GE(line_of("menu: page 16 shown", from), 0);
    EXPECT_TRUE(shows_text(523, row_y(0), 277, kRed, "Cafe"));
    from = app->line_count();
    press(16, 8);
    ASSERT_GE(line_of("keypad: purpose 1 on the text keyboard, at most 32 characters", from), 0);
    ASSERT_GE(line_of("menu: page 19 view 17 shown", from), 0);
    for (int key : {121, 103, 125, 104, 111, 123, 111, 105, 135}) press(17, key);  // z e b r a c a t OK
    ASSERT_GE(line_of("menu: page 16 shown", from), 0);
    EXPECT_TRUE(shows_text(523, row_y(1), 277, kRed, "********"));
    from = app->line_count();
    ASSERT_NO_FATAL_FAILURE(open(16, 10, "11 view 9"));
    const int saved = line_of("saved 0: ssid \"Cafe\"", from);
    const int left = saved < 0 ? -1 : line_of("[screen] inform 3", static_cast<size_t>(saved));
    const int joins = left < 0 ? -1 : line_of("WiFiConnect ssid \"Cafe\": trying", static_cast<size_t>(left));
    EXPECT_TRUE(saved >= 0 && left >= 0 && joins >= 0) << "save, disconnect, connect:\n" << tail();
    ASSERT_GE(line_of("WiFiConnect ssid \"Cafe\": connected", from), 0) << tail();
    EXPECT_EQ(root.read(kSaved), saved_file({{"Cafe", "zebracat"}, {"Home", "homepass1"}}));
    const std::string sent = cmd("netsvc-sent");
    EXPECT_NE(sent.find("sub 3 ifname \"\" ssid \"Cafe\" password <8 chars>"), std::string::npos) << sent;
    EXPECT_EQ(app->output().find("zebracat"), std::string::npos) << "the password in no line";
    EXPECT_EQ(sent.find("zebracat"), std::string::npos);
    stay(11);

    // A saved network not joined: auto connect cleared forgets it at once;
    // "Connect" then leaves and joins without saving it again.
    from = app->line_count();
    ASSERT_NO_FATAL_FAILURE(open(11, 8, "15"));
    ASSERT_GE(line_of("[screen] inform 7", from), 0);
    EXPECT_TRUE(shows_text(273, row_y(1), 380, kRed, "Cafe")) << "the joined network first";
    EXPECT_TRUE(shows_text(273, row_y(2), 380, kRed, "Home")) << "saved";
    ASSERT_NO_FATAL_FAILURE(open(15, 9, "16"));
    EXPECT_TRUE(shows_text(523, row_y(1), 277, kRed, "*********"));
    EXPECT_TRUE(shows_text(kStateX, kStateY, 527, kRed, "Disconnected"));
    EXPECT_TRUE(shows_text(273, row_y(3), 250, kRowText, "Connect"));
    press(16, 9);
    EXPECT_TRUE(wait_screen([](const ut::Screen& s) { return !shows(s, 245, row_y(2), 84); })) << "mark gone";
    EXPECT_TRUE(ut::wait_until([&] { return root.read(kSaved) == saved_file({{"Cafe", "zebracat"}}); }, 20s))
        << root.read(kSaved);
    from = app->line_count();
    ASSERT_NO_FATAL_FAILURE(open(16, 10, "11 view 9"));
    const int home = line_of("WiFiConnect ssid \"Home\": trying", from);
    ASSERT_GE(home, 0) << tail();
    EXPECT_GE(line_of("[screen] inform 3", from), 0);
    const int resaved = line_of("saved 0: ssid", from, 0s);
    EXPECT_TRUE(resaved < 0 || resaved > home) << "not saved again";
    ASSERT_GE(line_of("WiFiConnect ssid \"Home\": connected", from), 0) << tail();
    EXPECT_EQ(root.read(kSaved), saved_file({{"Cafe", "zebracat"}}));

    // A daemon that names no network takes the SSID asked for as joined: a
    // 50-character one, of which the scan table's field holds 49. Listed
    // first as the joined network, its copy on the form is 32 long;
    // "Disconnect" leaves it and nothing more (the next try is the poll's,
    // of the saved network).
    const std::string lng = "L" + std::string(49, 'i');
    cmd("netsvc-on names none");
    from = app->line_count();
    page_input("wifi-connect " + lng);
    ASSERT_GE(line_of("link up: \"" + lng.substr(0, 49) + "\"", from), 0) << tail();
    cmd("netsvc-on names asked");
    stay(11);
    from = app->line_count();
    ASSERT_NO_FATAL_FAILURE(open(11, 8, "15"));
    ASSERT_GE(line_of("[screen] inform 7", from), 0);
    EXPECT_TRUE(wait_screen([](const ut::Screen& s) { return shows(s, 245, row_y(1), 84); })) << "joined";
    EXPECT_TRUE(wait_screen([](const ut::Screen& s) { return s.has_ink(273, row_y(1), 380, 40, kRowText); }));
    ASSERT_NO_FATAL_FAILURE(open(15, 8, "16"));
    EXPECT_TRUE(shows_text(523, row_y(0), 200, kRed, lng.substr(0, 32)));
    EXPECT_TRUE(shows_text(kStateX, kStateY, 527, kRed, "Connected"));
    from = app->line_count();
    ASSERT_NO_FATAL_FAILURE(open(16, 10, "11 view 9"));
    ASSERT_GE(line_of("[screen] inform 3", from), 0);
    const int next = line_of("WiFiConnect ssid \"", from, 60s);
    ASSERT_GE(next, 0) << tail();
    EXPECT_NE(app->lines()[static_cast<size_t>(next)].find("WiFiConnect ssid \"Cafe\": trying"), std::string::npos)
        << "the disconnect alone, then the poll's try: " << app->lines()[static_cast<size_t>(next)];
    EXPECT_EQ(root.read(kSaved), saved_file({{"Cafe", "zebracat"}}));
}

}  // namespace
