// The monitor pages in the test's process: page 2 (the monitor list over a
// video-resource file, watching and renaming) and page 28 (the monitor
// view: the monitor task's reports, the quad-split names, camera switching,
// the fish-eye view). Judged on the frame buffer, the file and the beeps;
// what the pages ask of the monitor task is read from its entry point's
// calls, since the task itself does not run here.
#include "pages/monitor/monitor_pages.h"
#include "call/local_monitor.h"
#include "net/registry/ip_directory.h"
#include "pages/keypad.h"
#include "platform/unit_root.h"
#include "page_screen.h"

#include <fstream>
#include <sstream>

// The monitor task's queue, where the task is linked (the test reads it without the task); until
// then its entry point is a stand-in and the posts are read from its calls.
extern Vdp_Common_Queue vdp_localmon_mesg_queue __attribute__((weak));

namespace {

using namespace page_test;


// Seven values a row, the name sixth, as the installer's tool writes them.
const char* const kTable =
    "[TABLE_KEY_NAME]\r\n"
    "key=,LOCAL_VRES_ID,TYPE,NODE,INPUT,CHANNEL,NAME,ENABLE\r\n"
    "max=,20,4,8,8,4,20,1\r\n"
    "[TABLE_KEY_VALUE]\r\n"
    "value=,1,0,0,0101,0,Front door,1\r\n"
    "value=,2,0,0,0102,0,Back door,0\r\n"
    "value=,3,0,0,0103,0,Garden,1\r\n"
    "value=,21,1,0,0201,1,Quad,1\r\n"
    "value=,22,1,0,0202,2,Drive camera,1\r\n"
    "value=,23,1,0,0203,3,Garage entrance,1\r\n"
    "value=,24,1,0,0204,4,Yard,1\r\n";

constexpr int kList = 2, kView = 28, kFishEye = 31, kKeypad = 19;

std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) out.push_back(line);
    return out;
}

// A generated sprite as its PNG holds it; shown when every inked pixel is on screen.
struct Art {
    int w = 0, h = 0;
    std::vector<uint16_t> px;
};
Art sprite(int n)
{
    char name[40];
    snprintf(name, sizeof name, "manifest/spri-%03d.png", n);
    ut::Screen s = ut::Screen::png(ui_test::res_build_path(name));
    EXPECT_TRUE(s.ok()) << name << ": " << s.error();
    Art a{s.width(), s.height(), {}};
    for (int y = 0; y < a.h; y++)
        for (int x = 0; x < a.w; x++) a.px.push_back(s.pixel(x, y));
    return a;
}
bool shows(const ut::Screen& s, int x, int y, const Art& a)
{
    for (int j = 0; j < a.h; j++)
        for (int i = 0; i < a.w; i++) {
            const uint16_t want = a.px[static_cast<size_t>(j) * a.w + i];
            if (want != 0 && s.pixel(x + i, y + j) != want) return false;
        }
    return true;
}

class Monitor_Pages : public Page_Screen {
protected:
    std::string table_path;

    void SetUp() override
    {
        Page_Screen::SetUp();
        table_path = root.host(MONRES_TABLE_FILE);
        std::ofstream(table_path, std::ios::binary) << kTable;
        ASSERT_EQ(MonRes_Table_Init(), 0);
        ASSERT_EQ(Get_MonRes_Num(), 6);
        if (&vdp_localmon_mesg_queue != nullptr) init_vdp_common_queue(&vdp_localmon_mesg_queue, 4000, nullptr, nullptr);
    }
    void TearDown() override { MonRes_Table_Install(nullptr); }

    void watch(uint16_t address)
    {
        on_screen([address] {
            Mon_Run.state = 2;
            Mon_Run.address = address;
            Mon_Run.talk = 0;
            Mon_Run.role = 0;
        });
        inform(INFORM_MONITOR_STARTED);  // as the monitor task opens the view
        ASSERT_EQ(current_page(), kView);
    }
    void inform(int code, std::vector<uint8_t> data = {})
    {
        if (data.empty()) ASSERT_EQ(API_add_Inform_to_VideoMenu_queue(static_cast<uint8_t>(code)), 0);
        else
            ASSERT_EQ(API_add_Inform_with_data_to_VideoMenu_queue(static_cast<uint8_t>(code), data.data(),
                                                                   static_cast<int>(data.size())),
                      0);
    }
    // What was posted to the monitor task: its queue's messages {target, sender, type, 0, 0, address
    // (16-bit little-endian), value, IPv4} where the task is linked, else its stand-in's calls.
    std::vector<std::string> posted;
    std::vector<std::string> monitor_posts()
    {
        if (&vdp_localmon_mesg_queue == nullptr) return calls_with("API_LocalMonitor_Common ");
        uint8_t* p = nullptr;
        int n;
        while ((n = pop_vdp_common_queue(&vdp_localmon_mesg_queue, &p, 1)) >= 12) {
            char line[120];
            const uint32_t ip = static_cast<uint32_t>(p[8]) << 24 | static_cast<uint32_t>(p[9]) << 16 |
                                static_cast<uint32_t>(p[10]) << 8 | p[11];
            snprintf(line, sizeof line, "API_LocalMonitor_Common type=%d address=%d value=%d ip=0x%08x", p[2],
                     p[5] | p[6] << 8, p[7], ip);
            posted.push_back(line);
            purge_vdp_common_queue(&vdp_localmon_mesg_queue);
        }
        return posted;
    }
    void clear_posts()
    {
        monitor_posts();
        posted.clear();
        clear_calls();
    }
};

TEST_F(Monitor_Pages, ListShowsTheResourcesWatchesAndRenamesOneFieldOfOneRow)
{
    on_screen([] { StartInitOneMenu(kList, 0, 1); });
    ASSERT_EQ(current_page(), kList);
    {
        const ut::Screen s = screen();
        for (int r = 0; r < 5; r++)
            EXPECT_TRUE(s.has_ink(273, 105 + 65 * r, 380, 40, 0x5ACB)) << "row " << r << ": an enabled resource";
        EXPECT_FALSE(s.all(770, 84, 20, 260, 0)) << "the scroll bar of two pages";
    }
    // Page 2 of the list: the sixth enabled resource alone.
    touch(kList, 201);
    {
        const ut::Screen s = screen();
        EXPECT_TRUE(s.has_ink(273, 105, 380, 40, 0x5ACB));
        for (int r = 1; r < 5; r++) EXPECT_FALSE(s.has_ink(273, 105 + 65 * r, 380, 40, 0x5ACB)) << "row " << r;
    }
    touch(kList, 11);  // past the end: nothing
    EXPECT_TRUE(monitor_posts().empty());
    touch(kList, 7);
    touch(kList, 202);
    touch(kList, 8);  // the second enabled one: Garden, resource 3 (door station 3, 54)
    EXPECT_EQ(monitor_posts(), (std::vector<std::string>{"API_LocalMonitor_Common type=1 address=24 value=0 ip=0x00000000",
                                                          "API_LocalMonitor_Common type=1 address=54 value=0 ip=0x00000000"}));

    // Rename mode: the keypad opens on the entry's name; the new name lands in that row's sixth value.
    const std::string before = read_file(table_path);
    const int watch_title = ink_right(screen(), 273, 20, 300, 40, 0xFFFF);
    touch(kList, 256);
    EXPECT_GT(ink_right(screen(), 273, 20, 300, 40, 0xFFFF), watch_title) << "\"Monitor edit\" in place of \"Monitor\"";
    clear_posts();
    touch(kList, 8);
    ASSERT_EQ(current_page(), kKeypad);
    EXPECT_TRUE(monitor_posts().empty()) << "renaming watches nothing";
    on_screen([] { EXPECT_EQ(keypad_host_input("porch"), 1); });
    ASSERT_EQ(current_page(), kList);
    const auto old_lines = lines_of(before), new_lines = lines_of(read_file(table_path));
    ASSERT_EQ(new_lines.size(), old_lines.size());
    for (size_t i = 0; i < old_lines.size(); i++) {
        if (old_lines[i].rfind("value=,3,", 0) == 0) EXPECT_EQ(new_lines[i], "value=,3,0,0,0103,0,porch,1\r");
        else EXPECT_EQ(new_lines[i], old_lines[i]) << "line " << i;
    }
    char name[21] = "";
    ASSERT_EQ(Get_MonResName_ByAddr(54, name, sizeof name), 0);
    EXPECT_STREQ(name, "porch");

    // A comma or "=" would shift the row's values: beep 2, the file as it was.
    const std::string renamed = read_file(table_path);
    for (const char* bad : {"a,b", "a=b"}) {
        SCOPED_TRACE(bad);
        const int beeps = hw.count_beeps(2);
        touch(kList, 8);
        ASSERT_EQ(current_page(), kKeypad);
        on_screen([bad] { EXPECT_EQ(keypad_host_input(bad), 1); });
        EXPECT_EQ(hw.count_beeps(2), beeps + 1);
        EXPECT_EQ(read_file(table_path), renamed);
    }
}

TEST_F(Monitor_Pages, ViewShowsWhatTheMonitorReportsAndGoesBackOnAFailure)
{
    on_screen([] { StartInitOneMenu(kList, 0, 1); });
    watch(52);
    const Art connecting = sprite(114), talk = sprite(53), unlocked = sprite(54), failed = sprite(112);
    inform(INFORM_MONITOR_CLEAR_NAME);
    ASSERT_TRUE(ut::wait_until([&] { return shows(screen(), 230, 193, connecting); }, 10s));
    inform(INFORM_MONITOR_VIDEO_ON);
    on_screen([] {});
    EXPECT_FALSE(shows(screen(), 230, 193, connecting)) << "removed once the picture is on";
    inform(INFORM_MONITOR_TALK_ON);
    on_screen([] {});
    EXPECT_TRUE(shows(screen(), 280, 8, talk));
    // Unlocked: the mark for a second.
    inform(INFORM_MONITOR_UNLOCKED_1);
    ASSERT_TRUE(ut::wait_until([&] { return shows(screen(), 305, 8, unlocked); }, 10s));
    on_screen([] {});
    EXPECT_FALSE(shows(screen(), 305, 8, unlocked));

    // Failure 3: its sprite for 1.5 s, beep 2, back to the list.
    const int beeps = hw.count_beeps(2);
    inform(INFORM_MONITOR_FAILED, {3, 0, 0, 0});
    ASSERT_TRUE(ut::wait_until([&] { return shows(screen(), 230, 193, failed); }, 10s));
    EXPECT_EQ(current_page(), kList);
    EXPECT_EQ(hw.count_beeps(2), beeps + 1);

    // The monitor's end goes back too.
    watch(52);
    inform(INFORM_MONITOR_STOPPED);
    EXPECT_EQ(current_page(), kList);
}

TEST_F(Monitor_Pages, ViewAsksTheMonitorTaskForTalkUnlockStopAndRefusesWhatDoesNotApply)
{
    watch(52);
    touch(kView, 211);
    touch(kView, 209);
    touch(kView, 210);
    touch(kView, 212);  // watching: only the stop is asked; the page waits for the report
    EXPECT_EQ(current_page(), kView);
    EXPECT_EQ(monitor_posts(), (std::vector<std::string>{"API_LocalMonitor_Common type=2 address=52 value=0 ip=0x00000000",
                                                          "API_LocalMonitor_Common type=4 address=52 value=0 ip=0x00000000",
                                                          "API_LocalMonitor_Common type=5 address=52 value=0 ip=0x00000000",
                                                          "API_LocalMonitor_Common type=9 address=52 value=0 ip=0x00000000"}));
    // Volume without talk, recording on an IP slave: beep 2. No unlock or talk for a camera source.
    clear_posts();
    int beeps = hw.count_beeps(2);
    touch(kView, 207);  // the adjustment view
    touch(32, 236);
    EXPECT_EQ(hw.count_beeps(2), ++beeps);
    on_screen([] { Mon_Run.role = 4; });
    touch(kView, 208);
    EXPECT_EQ(hw.count_beeps(2), ++beeps);
    on_screen([] { Mon_Run.address = 29; });
    touch(kView, 209);
    touch(kView, 211);
    EXPECT_TRUE(monitor_posts().empty());
}

// The names drawn by each pattern of equal addresses among the four quadrants.
TEST_F(Monitor_Pages, QuadSplitPatternsDrawTheirNamesAtTheirLayoutPlaces)
{
    watch(21);
    struct Place {
        int x, y, h;
    };
    const Place places[5] = {{8, 220, 40}, {328, 220, 40}, {8, 460, 20}, {328, 460, 20}, {100, 100, 40}};
    // The width each address's name takes, drawn alone.
    std::map<int, int> width;
    for (int a = 21; a <= 24; a++) {
        char name[21] = "";
        ASSERT_EQ(Get_MonResName_ByAddr(a, name, sizeof name), 0);
        const std::string n = name;
        on_screen([n] { API_OsdStringDisplayExt(8, 300, 0xFFFF, n.c_str(), static_cast<int>(n.size()), 1, 4, 300); });
        width[a] = ink_right(screen(), 8, 300, 300, 40, 0xFFFF) - 8;
        on_screen([] { API_OsdStringClearExt(8, 300, 320, 40); });
    }
    ASSERT_EQ(std::set<int>({width[21], width[22], width[23], width[24]}).size(), 4u) << "names tell apart";
    struct Case {
        std::array<uint8_t, 4> q;
        std::array<int, 5> at;  // the address named at each place, 0 none
    };
    const Case cases[] = {
        {{21, 21, 21, 21}, {0, 0, 0, 0, 21}},       {{21, 21, 21, 22}, {0, 21, 21, 22, 0}},
        {{21, 21, 22, 21}, {0, 0, 0, 0, 0}},        {{21, 21, 22, 22}, {21, 21, 22, 0, 0}},
        {{21, 21, 22, 23}, {0, 0, 0, 0, 0}},        {{21, 22, 21, 21}, {0, 22, 21, 0, 0}},
        {{21, 22, 21, 22}, {0, 0, 0, 0, 0}},        {{21, 22, 21, 23}, {0, 22, 21, 23, 0}},
        {{21, 22, 22, 21}, {21, 22, 22, 21, 0}},    {{21, 22, 22, 22}, {21, 0, 22, 0, 0}},
        {{21, 22, 22, 23}, {21, 22, 22, 23, 0}},    {{21, 22, 23, 21}, {21, 22, 23, 21, 0}},
        {{21, 22, 23, 22}, {21, 22, 23, 22, 0}},    {{21, 22, 23, 23}, {21, 22, 23, 0, 0}},
        {{21, 22, 23, 24}, {21, 22, 23, 24, 0}},    {{3, 3, 3, 3}, {0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.q[0]) << "," << int(c.q[1]) << "," << int(c.q[2]) << "," << int(c.q[3]));
        inform(INFORM_QUAD_SPLIT, {c.q[0], c.q[1], c.q[2], c.q[3]});
        on_screen([] {});
        const ut::Screen s = screen();
        EXPECT_EQ(ink_right(s, 100, 10, 300, 40, 0xFFFF) - 100, width[21]) << "the source's own name";
        for (int p = 0; p < 5; p++) {
            const Place& at = places[p];
            const int right = ink_right(s, at.x, at.y, 310, at.h, 0xFFFF);
            if (c.at[p] == 0) EXPECT_EQ(right, -1) << "nothing at place " << p;
            else if (at.h == 40) EXPECT_EQ(right - at.x, width[c.at[p]]) << "place " << p;
            else EXPECT_GE(right, at.x) << "place " << p << " (its top rows on screen)";
        }
    }
}

TEST_F(Monitor_Pages, QuadrantTouchSwitchesToItsCameraAndAGridTouchSwitchesBack)
{
    watch(21);
    touch(kFishEye, 250);  // no report yet: nothing
    EXPECT_TRUE(monitor_posts().empty());
    inform(INFORM_QUAD_SPLIT, {52, 53, 54, 55});
    on_screen([] {});
    const struct {
        int item;
        int address;
    } quadrants[] = {{238, 52}, {243, 53}, {247, 54}, {253, 55}};
    for (const auto& q : quadrants) {
        clear_posts();
        touch(kFishEye, q.item);
        EXPECT_EQ(monitor_posts(), std::vector<std::string>{"API_LocalMonitor_Common type=11 address=" +
                                                            std::to_string(q.address) + " value=0 ip=0x00000000"});
    }
    EXPECT_FALSE(screen().has_ink(8, 220, 600, 40, 0xFFFF)) << "the names cleared before the switch";
    // The monitor now shows one camera of the picture: any touch goes back to the quad-split source.
    on_screen([] { Mon_Run.address = 55; });
    clear_posts();
    touch(kFishEye, 245);
    EXPECT_EQ(monitor_posts(), std::vector<std::string>{"API_LocalMonitor_Common type=11 address=21 value=0 ip=0x00000000"});
}

TEST_F(Monitor_Pages, FishEyeItemTwiceSelectsItsModeAndThenTheWholePicture)
{
    watch(52);
    inform(INFORM_FISH_EYE, {0, 52});
    on_screen([] {});
    const Art whole = sprite(144), corner = sprite(153), mark_whole = sprite(134), mark_back = sprite(143),
              up_left = sprite(139);
    EXPECT_TRUE(shows(screen(), 0, 426, whole)) << "mode 0 on the report";
    EXPECT_TRUE(shows(screen(), 304, 225, mark_whole));
    touch(kFishEye, 241);
    EXPECT_TRUE(shows(screen(), 0, 426, corner)) << "mode 9";
    EXPECT_TRUE(shows(screen(), 304, 225, mark_back));
    EXPECT_TRUE(shows(screen(), 30, 55, up_left));
    plat_sleep_ms(450);  // no double click (that takes a screenshot)
    touch(kFishEye, 241);
    EXPECT_TRUE(shows(screen(), 0, 426, whole)) << "mode 0 again";
    EXPECT_TRUE(shows(screen(), 304, 225, mark_whole));
    EXPECT_FALSE(shows(screen(), 30, 55, up_left));
}

}  // namespace
