// The call record pages (page 4 with its lists 23 and 24, the detail page 25
// and the playback page 26) on the screen task in the test's process, over a
// call-record table file written by the test: the rows drawn newest first in
// pages of five, the missed tab marking its calls read (the table file and
// the LED request), the selection following records added and removed
// between two visits (a table of cases), page 26's ordinals, turning and
// delete (the information line, the sprites, the clip file and the table
// row), and page 25's lines and call back (the call server's queue, the beep).
#include "page_screen.h"

#include "pages/records/call_record_page.h"
#include "pages/menu_pages.h"
#include "base/hw/beep.h"
#include "base/hw/led.h"
#include "base/util/mutex_guard.h"
#include "call/call_record.h"
#include "call/call_server.h"
#include "ui/language.h"
#include "ui/text_codec.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace page_test;

constexpr const char* kTable = "/mnt/nand1-2/call_record_table.csv";
constexpr uint16_t kRowText = 0x5ACB, kInfo = 15, kConfirmFill = 0x3A0B;
constexpr int kHome = 1, kCallRecord = 4, kCallList = 23, kVideoList = 24, kPlayback = 26;

struct Row {
    int event, sub, property, id, node;
    std::string input, name, time, relation;
};

// A row as the table stores it: texts "/" and right-aligned.
std::string row_text(const Row& r)
{
    char text[160];
    snprintf(text, sizeof text, "%02d,%02d,%02x,%04x,%04x,/%8s,/%20s,%s,/%39s", r.event, r.sub, r.property, r.id,
             r.node, r.input.c_str(), r.name.c_str(), r.time.c_str(), r.relation.c_str());
    return text;
}

std::string table_text(const std::vector<Row>& rows)
{
    std::string t = "[TABLE_KEY_NAME]\r\nkey=,EVENT_TYPE,EVENT_SUB_TYPE,EVENT_PROPERTY,TARGET_ID,TARGET_NODE,INPUT,"
                    "NAME,TIME,RELATION\r\nmax=,40,40,40,40,40,40,40,40,40\r\n[TABLE_KEY_VALUE]\r\n";
    t += "value=," + row_text({3, 0, 0, static_cast<int>(rows.size()) + 1, 0, "-", "-", "26/12/01 09:00", "-"}) + "\r\n";
    for (const Row& r : rows) t += "value=," + row_text(r) + "\r\n";
    return t;
}

std::string minute(int m)
{
    char t[20];
    snprintf(t, sizeof t, "26/12/01 10:%02d", m);
    return t;
}

// A missed call from a door station, named Caller01.. (oldest first).
std::vector<Row> missed_calls(int n)
{
    std::vector<Row> rows;
    for (int i = 1; i <= n; i++) {
        char name[16];
        snprintf(name, sizeof name, "Caller%02d", i);
        rows.push_back({0, 1, CALL_RECORD_MISSED, 10 * 32, 0, "---", name, minute(i), "-"});
    }
    return rows;
}

int row_y(int r) { return 105 + 65 * r; }

struct Record_Pages : Page_Screen {
    std::vector<int> beeps, leds;

    void SetUp() override
    {
        mkdir(root.host("/mnt/sdcard").c_str(), 0755);
        mkdir(root.host("/mnt/sdcard/video").c_str(), 0755);
        mkdir(root.host("/mnt/nand1-2/photo").c_str(), 0755);
        Page_Screen::SetUp();
        init_vdp_common_queue(&vdp_callserver_mesg_queue, 1000, nullptr, nullptr);
    }
    void load(const std::vector<Row>& rows)
    {
        root.write(kTable, table_text(rows));
        on_screen([] { ASSERT_EQ(api_load_call_record(), 0); });
        drain();
    }
    // The beeps and LED requests posted to the sundry task so far.
    void drain()
    {
        uint8_t* p = nullptr;
        int n;
        while ((n = pop_vdp_common_queue(&vdp_sundry_mesg_queue, &p, 1)) > 0) {
            if (p[2] == SUNDRY_MSG_BEEP && n >= 5) beeps.push_back(p[4]);
            if (p[2] == SUNDRY_MSG_LED && n >= 5) leds.push_back(p[4]);
            purge_vdp_common_queue(&vdp_sundry_mesg_queue);
        }
    }
    // Page 4 opened from the home page (a visit).
    void visit()
    {
        on_screen([] {
            ResetMenuStack();
            StartInitOneMenu(kHome, 0, 1);
            StartInitOneMenu(kCallRecord, 23, 1);
        });
    }
    void key(Menu_Process_Fn process, int code)
    {
        on_screen([&] {
            Menu_Win_Msg m{};
            m.msg_class = MSG_CLASS_KEY;
            m.state = INPUT_RELEASE;
            m.key = code;
            process(&m);
        });
    }
    // The text drawn exactly there: the ink of its colour in the region as
    // shown against the text drawn in its place (UTF-8, font 1); what lies
    // behind (the clip or photo on the video plane) does not count.
    ::testing::AssertionResult reads(int x, int y, int w, uint16_t colour, const std::string& text, int limit)
    {
        const std::vector<bool> shown = ink_mask(screen(), x, y, w, 40, colour);
        on_screen([&] {
            API_OsdStringClearExt(x, y, w, 40);
            API_OsdStringDisplayExt(x, y, colour, text.c_str(), static_cast<int>(text.size()), 1, TEXT_UTF8, limit);
        });
        const std::vector<bool> expected = ink_mask(screen(), x, y, w, 40, colour);
        for (size_t i = 0; i < shown.size(); i++)
            if (shown[i] != expected[i])
                return ::testing::AssertionFailure() << "(" << x << "," << y << ") is not \"" << text << "\" at "
                                                     << x + static_cast<int>(i) % w << "," << y + static_cast<int>(i) / w;
        return ::testing::AssertionSuccess();
    }
    ::testing::AssertionResult row_reads(int r, const std::string& text)
    {
        return reads(273, row_y(r), 497, kRowText, text, 770 - 273);
    }
    // Page 26's information line and ordinal.
    ::testing::AssertionResult plays(const std::string& time, const std::string& name, const std::string& ordinal)
    {
        if (current_page() != kPlayback) return ::testing::AssertionFailure() << "page " << current_page();
        auto a = reads(510, 4, 130, kInfo, ordinal + "             ", 0);
        if (!a) return a;
        return reads(10, 440, 630, kInfo, "20" + time + " " + name + std::string(40, ' '), 0);
    }
    // Fields of the table file's row whose name is name.
    std::vector<std::string> file_row(const std::string& name)
    {
        std::istringstream in(root.read(kTable));
        std::string line;
        while (std::getline(in, line)) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (line.find(name) == std::string::npos) continue;
            std::vector<std::string> f;
            std::istringstream w(line.substr(7));
            std::string s;
            while (std::getline(w, s, ',')) f.push_back(s);
            return f;
        }
        return {};
    }
    std::vector<Call_Server_Msg> posted()
    {
        std::vector<Call_Server_Msg> out;
        uint8_t* p = nullptr;
        while (pop_vdp_common_queue(&vdp_callserver_mesg_queue, &p, 1) >= static_cast<int>(sizeof(Call_Server_Msg))) {
            Call_Server_Msg m;
            memcpy(&m, p, sizeof m);
            out.push_back(m);
            purge_vdp_common_queue(&vdp_callserver_mesg_queue);
        }
        return out;
    }
};

TEST_F(Record_Pages, MissedTabListsNewestFirstInFivesAndMarksItsCallsRead)
{
    std::vector<Row> rows = missed_calls(12);
    rows[11].name = "---";  // the newest names no one: its node is shown
    rows[11].node = 33;
    load(rows);
    ASSERT_FALSE(leds.empty());
    EXPECT_EQ(leds.back(), LED_REQ_MISSED_CALL_ON);
    leds.clear();
    on_screen([] {
        ASSERT_EQ(set_cur_language_id(ui_test::language_id("Simplified Chinese").c_str()), 0);
        ASSERT_EQ(load_language_ini(), 0);
        ASSERT_EQ(load_menu_unicode_resource(), 0);
    });
    visit();
    ASSERT_EQ(current_page(), kCallRecord);
    EXPECT_TRUE(row_reads(0, "[2026/12/01 10:12]节点：33"));
    EXPECT_TRUE(row_reads(1, "[2026/12/01 10:11]Caller11"));
    EXPECT_TRUE(row_reads(4, "[2026/12/01 10:08]Caller08"));
    drain();
    ASSERT_FALSE(leds.empty());
    EXPECT_EQ(leds.back(), LED_REQ_MISSED_CALL_OFF) << "the missed-call LED put out";
    for (const char* name : {"Caller01", "Caller11"})
        EXPECT_EQ(std::stoi(file_row(name).at(2), nullptr, 16) & (CALL_RECORD_READ | CALL_RECORD_MISSED),
                  CALL_RECORD_READ | CALL_RECORD_MISSED)
            << name;

    touch(kCallList, 201);
    touch(kCallList, 201);
    EXPECT_TRUE(row_reads(0, "[2026/12/01 10:02]Caller02"));
    EXPECT_TRUE(row_reads(1, "[2026/12/01 10:01]Caller01"));
    const ut::Screen s = screen();
    for (int r = 2; r < 5; r++) EXPECT_FALSE(s.has_ink(273, row_y(r), 497, 40, kRowText)) << "row " << r << " cleared";

    // Each tab its own kind: no outgoing call, so an empty list.
    touch(kCallRecord, 19);
    for (int r = 0; r < 5; r++) EXPECT_FALSE(screen().has_ink(273, row_y(r), 497, 40, kRowText)) << "row " << r;
}

// Entries, the selection (list page and row) of the first visit, records
// added or removed before the second, and where the second visit's list
// shows the same record.
struct Follow_Case {
    int entries, page, row, added, removed_newest, removed_oldest, page_after, row_after;
    const char* record;  // the record then selected (played by OK)
};

TEST_F(Record_Pages, SelectionFollowsRecordsAddedAndRemovedBetweenVisits)
{
    const Follow_Case cases[] = {
        {12, 0, 2, 3, 0, 0, 1, 0, "Caller10"},  // three new calls push it onto the next page
        {12, 0, 0, 1, 0, 0, 0, 1, "Caller12"},
        {12, 1, 4, 0, 0, 0, 1, 4, "Caller03"},  // nothing changed
        {12, 2, 1, 0, 0, 2, 1, 4, "Caller03"},  // its record removed: the last entry
        {7, 1, 1, 0, 5, 0, 0, 1, "Caller01"},   // newer ones removed, the selection past the end
    };
    for (const Follow_Case& c : cases) {
        SCOPED_TRACE(c.record);
        load(missed_calls(c.entries));
        on_screen([] { set_call_record_page_type(CALL_LIST_MISSED); });
        visit();
        for (int p = 0; p < c.page; p++) touch(kCallList, 201);
        touch(kCallList, 7 + c.row);
        ASSERT_EQ(current_page(), kPlayback);
        touch(kPlayback, 225);
        ASSERT_EQ(current_page(), kCallRecord);

        on_screen([&] {
            for (int i = 0; i < c.added; i++) {
                Call_Record r{};
                r.event_type = 0;
                r.sub_type = 1;
                r.property = CALL_RECORD_MISSED;
                r.target_id = 10 * 32 + 1;
                snprintf(r.input, sizeof r.input, "---");
                snprintf(r.name, sizeof r.name, "New%d", i);
                snprintf(r.relation, sizeof r.relation, "-");
                ASSERT_EQ(api_register_one_call_record(&r), 0);
            }
            ASSERT_EQ(call_record_filter(2), 0);
            std::vector<Qel_Table_Record> gone;
            {
                Mutex_Guard g(&Call_Record_Lock);
                const int n = pcall_record_missed->record_count;
                for (int i = 0; i < c.removed_newest; i++) gone.push_back(pcall_record_missed->records[n - 1 - i]);
                for (int i = 0; i < c.removed_oldest; i++) gone.push_back(pcall_record_missed->records[i]);
            }
            for (const Qel_Table_Record& r : gone) ASSERT_EQ(call_record_modify(&r, 1), 0);
        });
        visit();
        on_screen([] {});
        char expected[64];
        const int minute_of = std::stoi(c.record + 6);
        snprintf(expected, sizeof expected, "[20%s]%s", minute(minute_of).c_str(), c.record);
        EXPECT_TRUE(row_reads(c.row_after, expected));
        key(MENU_023_CallRecordList_Process, KEY_OK);
        const int total = c.entries + c.added - c.removed_newest - c.removed_oldest;
        EXPECT_TRUE(plays(minute(minute_of), c.record,
                          std::to_string(c.page_after * 5 + c.row_after + 1) + "/" + std::to_string(total)));
        touch(kPlayback, 225);
    }
}

TEST_F(Record_Pages, PlaybackCountsReadableRecordsTurnsAroundAndDeletesOnConfirm)
{
    load({{1, 2, 0, 10 * 32, 0, "---", "Door1", minute(1), "261201_100100.avi"},
          {1, 2, 0, 10 * 32, 0, "---", "Door2", minute(2), "261201_100200.jpg"},
          {1, 2, 0, 10 * 32, 0, "---", "Door3", minute(3), "261201_100300.avi"},
          {1, 2, 0, 10 * 32, 0, "---", "Door4", minute(4), "261201_100400.avi"}});
    for (const char* clip : {"261201_100100.avi", "261201_100300.avi", "261201_100400.avi"})
        root.write(std::string("/mnt/sdcard/video/") + clip, "RIFF");
    root.write("/mnt/nand1-2/photo/261201_100200.jpg", "\xFF\xD8");
    visit();
    touch(kCallRecord, 16);
    EXPECT_TRUE(row_reads(0, "[2026/12/01 10:04]Door4"));
    clear_calls();
    touch(kVideoList, 7);
    EXPECT_TRUE(plays(minute(4), "Door4", "1/4"));
    touch(kPlayback, 227);
    EXPECT_TRUE(plays(minute(3), "Door3", "2/4"));
    touch(kPlayback, 227);
    EXPECT_TRUE(plays(minute(2), "Door2", "3/4")) << "the photo";
    touch(kPlayback, 227);
    EXPECT_TRUE(plays(minute(1), "Door1", "4/4"));
    touch(kPlayback, 227);
    EXPECT_TRUE(plays(minute(4), "Door4", "1/4")) << "next from the oldest: the newest";
    touch(kPlayback, 228);
    EXPECT_TRUE(plays(minute(1), "Door1", "4/4")) << "previous from the newest: the oldest";
    touch(kPlayback, 227);

    // The first delete only asks; a turn withdraws the question.
    touch(kPlayback, 226);
    EXPECT_TRUE(screen().has_ink(659, 328, 130, 90, kConfirmFill));
    EXPECT_TRUE(root.exists("/mnt/sdcard/video/261201_100400.avi"));
    touch(kPlayback, 228);
    EXPECT_FALSE(screen().has_ink(659, 328, 130, 90, kConfirmFill));
    touch(kPlayback, 227);
    EXPECT_TRUE(plays(minute(4), "Door4", "1/4"));
    touch(kPlayback, 226);
    touch(kPlayback, 226);
    EXPECT_FALSE(root.exists("/mnt/sdcard/video/261201_100400.avi"));
    const std::vector<std::string> f = file_row("Door4");
    ASSERT_EQ(f.size(), 9u);
    EXPECT_NE(std::stoi(f[2], nullptr, 16) & CALL_RECORD_DELETED, 0);
    EXPECT_EQ(f[8].substr(f[8].find_first_not_of("/ ")), "-");

    // Back on the list its neighbour is selected: OK plays it.
    ASSERT_EQ(current_page(), kCallRecord);
    EXPECT_TRUE(row_reads(0, "[2026/12/01 10:03]Door3"));
    key(MENU_024_VideoRecordList_Process, KEY_OK);
    EXPECT_TRUE(plays(minute(3), "Door3", "1/3"));
}

TEST_F(Record_Pages, PlaybackShowsTheTimeTheTalkSpriteAndKeysWithdrawTheConfirm)
{
    load({{1, 2, 0, 10 * 32, 0, "---", "Door1", minute(1), "261201_100100.avi"}});
    visit();
    touch(kCallRecord, 16);
    touch(kVideoList, 7);
    ASSERT_EQ(current_page(), kPlayback);
    EXPECT_TRUE(reads(10, 4, 200, kInfo, "00:00  ", 0));
    on_screen([] {
        Menu_Win_Msg m{};
        m.msg_class = MSG_CLASS_INFORM;
        m.state = 9;
        m.data_length = 8;
        m.data[0] = 75;  // 75 s, then the clip's length
        m.data[4] = 90;
        MENU_026_PLAYBACK_Process(&m);
    });
    EXPECT_TRUE(reads(10, 4, 200, kInfo, "01:15  ", 0));
    key(MENU_026_PLAYBACK_Process, KEY_OK);
    EXPECT_TRUE(screen().has_ink(659, 328, 130, 90, kConfirmFill));
    key(MENU_026_PLAYBACK_Process, KEY_TALK);
    EXPECT_FALSE(screen().has_ink(659, 328, 130, 90, kConfirmFill));
    // The player refused the file (no clip of the recorder's form): no sound to switch on.
    EXPECT_FALSE(screen().has_ink(300, 8, 24, 24, 0x2E86));
    key(MENU_026_PLAYBACK_Process, KEY_BACK);
    EXPECT_EQ(current_page(), kCallRecord);
}

TEST_F(Record_Pages, DetailPageShowsTheRecordAndCallsAnIpUnitBack)
{
    load({{0, 1, CALL_RECORD_MISSED, 10 * 32, 0, "---", "---", minute(1), "-"},
          {0, 1, CALL_RECORD_MISSED, 30 * 32 + 5, 9, "05", "Flat5", minute(2), "-"}});
    visit();
    on_screen([] { StartInitOneMenu(25, 0, 1); });
    ASSERT_EQ(current_page(), 25);
    const int x = 273 + 25;
    EXPECT_TRUE(reads(x, row_y(0), 800 - x, kRowText, "Property: missed", 800 - x));
    EXPECT_TRUE(reads(x, row_y(1), 800 - x, kRowText, "Target node:9", 800 - x));
    EXPECT_TRUE(reads(x, row_y(2), 800 - x, kRowText, "Name: [05]Flat5", 800 - x));
    EXPECT_TRUE(reads(x, row_y(3), 800 - x, kRowText, "Time:" + minute(2), 800 - x));
    EXPECT_TRUE(reads(x, row_y(4), 800 - x, kRowText, "Video:-", 800 - x));

    key(MENU_025_CallRecordDetail_Process, KEY_TALK);
    const std::vector<Call_Server_Msg> m = posted();
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0].type, CS_MSG_INVITE);
    EXPECT_EQ(m[0].call_type, CALL_TYPE_INTERCOM_OUT_IP);
    EXPECT_EQ(m[0].source.dev_class, 30);
    EXPECT_EQ(m[0].source.number, 5);
    EXPECT_EQ(Global_Addr_Node(m[0].source), 9);

    // A door station is not called back.
    on_screen([] {
        call_record_page.row = 1;
        StartInitOneMenu(25, 0, 0);
    });
    EXPECT_TRUE(reads(x, row_y(2), 800 - x, kRowText, "Target addr:320", 800 - x));
    drain();
    const size_t before = beeps.size();
    key(MENU_025_CallRecordDetail_Process, KEY_TALK);
    EXPECT_TRUE(posted().empty());
    drain();
    ASSERT_EQ(beeps.size(), before + 1);
    EXPECT_EQ(beeps.back(), BEEP_DI3);
}

}  // namespace
