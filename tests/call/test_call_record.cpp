// The call-record table as the record pages, the call scenes and a restart
// see it: the rows of the file, the media files beside it, the informs to
// the screen and the LED requests to the sundry task.
#include "base/hw/led.h"
#include "base/hw/sundry.h"
#include "base/runtime/vdp_task.h"
#include "call/call_record.h"
#include "media/record/avi_record.h"
#include "platform/hook.h"
#include "child_exit.h"

#include "stdout_capture.h"

#include <gtest/gtest.h>

#include <functional>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// Path as the program under test names it; root.host, root.read and root.write take it and reach
// the file below the test's temporary root.
constexpr const char* kTable = "/mnt/nand1-2/call_record_table.csv";
// The fixed first part of a table file, up to where the value lines start. The damaged-table tests
// put their own rows behind it, so it must name the columns in the order the loader accepts.
constexpr const char* kHeaderLines =
    "[TABLE_KEY_NAME]\r\nkey=,EVENT_TYPE,EVENT_SUB_TYPE,EVENT_PROPERTY,TARGET_ID,TARGET_NODE,INPUT,NAME,TIME,"
    "RELATION\r\nmax=,40,40,40,40,40,40,40,40,40\r\n[TABLE_KEY_VALUE]\r\n";

// Guards informs, which the hook observer fills and the tests read through a copy.
std::mutex seen_lock;
std::vector<std::string> informs;
// The observer gets calls of other names too; only informs to the screen are kept, as their
// argument text, such as "20".
void record_hook(const char* name, const char* args)
{
    if (strcmp(name, "API_add_Inform_to_VideoMenu_queue") != 0) return;
    std::lock_guard<std::mutex> g(seen_lock);
    informs.push_back(args);
}

// Builds a record without storing it. Event 0 is a call, with sub type 1 incoming and 0 outgoing;
// event 1 is a recording. The relation names the media file, or is "-" for none. The time is left
// zero here.
Call_Record make(int event, int sub, int property, const char* name, const char* relation, const char* input = "---")
{
    Call_Record r{};
    r.event_type = event;
    r.sub_type = sub;
    r.property = property;
    // 10 * 32 is 320, which a row shows in hexadecimal as 0140.
    r.target_id = 10 * 32 + 0;
    snprintf(r.input, sizeof r.input, "%s", input);
    snprintf(r.name, sizeof r.name, "%s", name);
    snprintf(r.relation, sizeof r.relation, "%s", relation);
    return r;
}

// Column n of a row, counted from 0: 2 is the property, 3 the target id, 6 the name, 7 the time
// and 8 the relation. An n past the last column gives the last column again, because a getline at
// the end of input leaves the string as it was.
std::string field(const std::string& row, int n)
{
    std::istringstream in(row);
    std::string f;
    for (int i = 0; i <= n; i++) std::getline(in, f, ',');
    return f;
}

// A text field as a row stores it: "/" and the text right-aligned to width.
std::string pad(const std::string& text, size_t width) { return "/" + std::string(width - 1 - text.size(), ' ') + text; }
// The name column is 21 wide: the slash and up to 20 characters. A longer text would make the
// padding count in pad wrap around, so pass only texts that fit.
std::string name_field(const std::string& name) { return pad(name, 21); }

// Each test works on a temporary root of its own and plays the sundry task itself, so files and
// LED requests can be checked directly after a call returns.
struct Records : ::testing::Test {
    ut::Temp_Root root;

    void SetUp() override
    {
        hook_set_quiet(true);
        hook_set_observer(record_hook);
        // The sundry task's queue with no task behind it: the test takes the LED requests.
        init_vdp_common_queue(&vdp_sundry_mesg_queue, SUNDRY_MSG_QUEUE_SIZE, nullptr, &task_sundry);
        // mkdir makes one level at a time, so the card's directory comes before its video
        // directory. Clips go to the card, photos to the flash.
        mkdir(root.host("/mnt/sdcard").c_str(), 0755);
        mkdir(root.host("/mnt/sdcard/video").c_str(), 0755);
        mkdir(root.host("/mnt/nand1-2/photo").c_str(), 0755);
    }
    void TearDown() override { hook_set_observer(nullptr); }

    // Value lines of the table file, row 0 first.
    std::vector<std::string> rows() const
    {
        std::vector<std::string> out;
        std::istringstream in(root.read(kTable));
        std::string line;
        while (std::getline(in, line)) {
            // Lines end in CR LF and getline removes only the LF; the CR would otherwise count in
            // the row width and stick to the last column.
            if (!line.empty() && line.back() == '\r') line.pop_back();
            // Only value lines are rows; the key, max and section lines are passed over. The
            // prefix "value=," is 7 characters long, so the row starts at its first column.
            if (line.rfind("value=,", 0) == 0) out.push_back(line.substr(7));
        }
        return out;
    }
    // Row 0 is the table's own header. Its target id column holds, in hexadecimal, the number of
    // the row that is overwritten next once the table is full.
    std::string next_row() const { return field(rows().at(0), 3); }
    // LED requests posted since the last call.
    std::vector<int> leds()
    {
        std::vector<int> out;
        uint8_t* m = nullptr;
        // Empties the queue, purging each message before the next pop and dropping those that are
        // not LED requests. Tests also call this just to discard earlier requests before the step
        // they look at.
        while (pop_vdp_common_queue(&vdp_sundry_mesg_queue, &m, 1) > 0) {
            if (m[2] == SUNDRY_MSG_LED) out.push_back(m[4]);
            purge_vdp_common_queue(&vdp_sundry_mesg_queue);
        }
        return out;
    }
    std::vector<std::string> seen_informs()
    {
        std::lock_guard<std::mutex> g(seen_lock);
        return informs;
    }
    // Takes the record by value so that a record straight from make can be passed, though the call
    // needs an address.
    int add(Call_Record r) { return api_register_one_call_record(&r); }
    // The record at logical index i (0 the oldest).
    std::string logical_name(int i)
    {
        Call_Record r{};
        // The transfer turns an age into a row number, since after a wrap the oldest record no
        // longer sits in row 1. An index with no record gives "?".
        if (get_callrecord_table_record_items(pcall_record_table, RecordTb_CircleWrite_Add_IndexTransfer(i), &r) != 0)
            return "?";
        return r.name;
    }
    // Adds records n<from> up to but not including n<to>, each with a clip file of its own. A
    // failed ASSERT leaves only this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE to stop
    // the test as well.
    void add_clips(int from, int to)
    {
        for (int i = from; i < to; i++) {
            char name[16], clip[24];
            snprintf(name, sizeof name, "n%d", i);
            snprintf(clip, sizeof clip, "c%03d.avi", i);
            root.write(std::string("/mnt/sdcard/video/") + clip, "clip");
            ASSERT_EQ(add(make(0, 1, 0, name, clip)), 0) << i;
        }
    }
};

// The table is a ring of 121 records behind the header row. The names tell the age of each record,
// so the tests can follow which row each one lands in.
TEST_F(Records, TheTableFillsThenOverwritesTheOldest)
{
    ASSERT_EQ(api_load_call_record(), 0);
    ASSERT_EQ(rows().size(), 1u) << "a new table holds only its header";
    EXPECT_EQ(next_row(), "0001");
    ASSERT_NO_FATAL_FAILURE(add_clips(0, 121));
    std::vector<std::string> r = rows();
    ASSERT_EQ(r.size(), 122u);
    // Every row has the same width: 19 for the five number columns with their commas, 10 for the
    // input, 22 for the name, 15 for the time and 40 for the relation make 106.
    for (const auto& row : r) EXPECT_EQ(row.size(), 106u) << row;
    // The time comes from the clock, so the expected row borrows it from the row itself; all other
    // columns are fixed.
    EXPECT_EQ(r[1], "00,01,00,0140,0000," + pad("---", 9) + "," + name_field("n0") + "," + field(r[1], 7) + "," +
                        pad("c000.avi", 40));
    EXPECT_EQ(next_row(), "0001") << "the next row stays 1 while the table fills";
    EXPECT_EQ(logical_name(0), "n0");
    EXPECT_EQ(logical_name(120), "n120");

    // The 122nd overwrites row 1 and removes its clip.
    ASSERT_NO_FATAL_FAILURE(add_clips(121, 122));
    r = rows();
    ASSERT_EQ(r.size(), 122u);
    EXPECT_EQ(field(r[1], 6), name_field("n121"));
    EXPECT_EQ(next_row(), "0002");
    EXPECT_FALSE(root.exists("/mnt/sdcard/video/c000.avi"));
    EXPECT_TRUE(root.exists("/mnt/sdcard/video/c001.avi"));
    // With the next row at 2, the oldest record is the one in row 2, n1, and the newest is the one
    // just written to row 1, n121.
    EXPECT_EQ(logical_name(0), "n1");
    EXPECT_EQ(logical_name(120), "n121");
    // Valid indexes run from 0 to 120 even when the table is full, as the header row is no record.
    EXPECT_EQ(logical_name(121), "?");

    // After row 121 the next row is 1 again.
    ASSERT_NO_FATAL_FAILURE(add_clips(122, 242));
    // The 120 records n122 to n241 fill rows 2 to 121. The next row then goes back to 1 and not 0,
    // because row 0 is the header.
    EXPECT_EQ(field(rows()[121], 6), name_field("n241"));
    EXPECT_EQ(next_row(), "0001");
    EXPECT_EQ(logical_name(0), "n121");
    EXPECT_EQ(logical_name(120), "n241");

    // A restart finds the same order.
    ASSERT_EQ(api_load_call_record(), 0);
    // The order survives because the next row is stored in the file's header; n242 below must
    // therefore take row 1 from n121.
    EXPECT_EQ(logical_name(0), "n121");
    ASSERT_NO_FATAL_FAILURE(add_clips(242, 243));
    EXPECT_EQ(field(rows()[1], 6), name_field("n242"));
    EXPECT_EQ(next_row(), "0002");
}

// The row widths set the limits: 8 characters of input, 20 of name and 39 of relation, each behind
// a slash. A comma would split the column. A refusal must leave no trace in the file, the missed
// count, the informs or the LED.
TEST_F(Records, TextsARowCannotHoldAreRefusedAndTheFileStaysAsItWas)
{
    ASSERT_EQ(api_load_call_record(), 0);
    ASSERT_EQ(add(make(0, 1, 0, "kept", "-")), 0);
    const std::string before = root.read(kTable);
    struct Case {
        const char* what;
        Call_Record r;
        int result;
    };
    // 35 letters and ".avi" make the 39 characters that just fit.
    const std::string n20(20, 'N'), r39(35, 'r');
    // The accepted case stands last: it changes the file and the missed count, which the refused
    // cases compare with their state before the loop.
    const Case cases[] = {
        {"input of 9", make(0, 1, 1, "x", "-", "123456789"), -1},
        {"name of 21", make(0, 1, 1, "NNNNNNNNNNNNNNNNNNNNN", "-"), -1},
        {"relation of 40", make(0, 1, 1, "x", "rrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrr.avi"), -1},
        {"a comma in the name", make(0, 1, 1, "a,b", "-"), -1},
        {"input of 8, name of 20, relation of 39", make(0, 1, 1, n20.c_str(), (r39 + ".avi").c_str(), "12345678"), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        leds();
        const size_t informs_before = seen_informs().size();
        EXPECT_EQ(add(c.r), c.result);
        if (c.result == 0) {
            // The header, the record "kept" and the new one.
            EXPECT_EQ(rows().size(), 3u);
            EXPECT_EQ(rows()[2].size(), 106u);
            EXPECT_EQ(get_miss_call_nums(), 1);
        } else {
            EXPECT_EQ(root.read(kTable), before);
            EXPECT_EQ(get_miss_call_nums(), 0) << "no count for a record never stored";
            EXPECT_EQ(seen_informs().size(), informs_before);
            EXPECT_TRUE(leds().empty());
        }
    }
}

// Follows the missed count through storing, restart, reading one and reading all. The count, the
// LED requests and the property column of the file have to change together.
TEST_F(Records, MissedCallsAreCountedShownAndMarkedRead)
{
    ASSERT_EQ(api_load_call_record(), 0);
    leds();
    ASSERT_EQ(add(make(0, 1, CALL_RECORD_MISSED, "DS-1", "-")), 0);
    EXPECT_EQ(get_miss_call_nums(), 1);
    EXPECT_EQ(seen_informs(), std::vector<std::string>{"20"});
    EXPECT_EQ(leds(), std::vector<int>{LED_REQ_MISSED_CALL_ON});
    ASSERT_EQ(add(make(0, 1, 0, "DS-1", "-")), 0);
    ASSERT_EQ(add(make(0, 1, CALL_RECORD_MISSED, "DS-2", "-")), 0);
    EXPECT_EQ(get_miss_call_nums(), 2);
    leds();

    // A restart recounts them and lights the LED again.
    ASSERT_EQ(api_load_call_record(), 0);
    EXPECT_EQ(get_miss_call_nums(), 2);
    EXPECT_EQ(leds(), std::vector<int>{LED_REQ_MISSED_CALL_ON});

    // One read from the missed list; reading it again writes nothing.
    ASSERT_EQ(call_record_filter(2), 0);
    // The list holds the two missed calls only, oldest first, so records[0] is DS-1 in row 1.
    ASSERT_EQ(pcall_record_missed->record_count, 2);
    ASSERT_EQ(call_record_modify(&pcall_record_missed->records[0], 0), 0);
    // Marking read adds 40 to the hexadecimal property, 01 becoming 41. The call stays a missed
    // one but no longer counts as unread.
    EXPECT_EQ(field(rows()[1], 2), "41");
    EXPECT_EQ(get_miss_call_nums(), 1);
    // The table is saved by renaming a new file over the old one, which changes the inode. An
    // equal inode therefore shows that nothing was written, which equal contents alone could not.
    struct stat a {}, b {};
    stat(root.host(kTable).c_str(), &a);
    const std::string before = root.read(kTable);
    ASSERT_EQ(call_record_modify(&pcall_record_missed->records[0], 0), 0);
    stat(root.host(kTable).c_str(), &b);
    EXPECT_EQ(a.st_ino, b.st_ino) << "the file was replaced";
    EXPECT_EQ(root.read(kTable), before);
    EXPECT_EQ(get_miss_call_nums(), 1);

    // All read: the LED goes out.
    leds();
    ASSERT_EQ(call_record_allmiss_mark_read(), 0);
    EXPECT_EQ(get_miss_call_nums(), 0);
    EXPECT_EQ(leds(), std::vector<int>{LED_REQ_MISSED_CALL_OFF});
    EXPECT_EQ(field(rows()[3], 2), "41");
    // The answered call in row 2 keeps its property, since only missed calls are marked.
    EXPECT_EQ(field(rows()[2], 2), "00");
    ASSERT_EQ(call_record_filter(4), 0);
    EXPECT_EQ(get_miss_call_nums(), 0);
}

TEST_F(Records, SubListsAndDeletions)
{
    ASSERT_EQ(api_load_call_record(), 0);
    root.write("/mnt/sdcard/video/in.avi", "clip");
    root.write("/mnt/nand1-2/photo/p.jpg", "photo");
    ASSERT_EQ(add(make(0, 1, CALL_RECORD_MISSED, "in", "in.avi")), 0);
    ASSERT_EQ(add(make(0, 0, 0, "out", "-")), 0);
    ASSERT_EQ(add(make(1, 2, 0, "photo", "p.jpg")), 0);
    // Kinds 0 to 3 are incoming, outgoing, missed and recordings. The missed call "in" is in both
    // the incoming and the missed list.
    const struct {
        int kind;
        std::vector<std::string> names;
    } lists[] = {{0, {"in"}}, {1, {"out"}}, {2, {"in"}}, {3, {"photo"}}};
    // Addresses of the list pointers, because call_record_filter sets a pointer when it builds its
    // list; a pointer copied here would be out of date.
    Qel_Table** views[] = {&pcall_record_incoming, &pcall_record_outgoing, &pcall_record_missed, &pvideo_record};
    for (const auto& l : lists) {
        SCOPED_TRACE(l.kind);
        ASSERT_EQ(call_record_filter(l.kind), 0);
        std::vector<std::string> got;
        Call_Record r{};
        // The call fails for the first index past the list, which ends the loop.
        for (int i = 0; get_callrecord_table_record_items(*views[l.kind], i, &r) == 0; i++) got.push_back(r.name);
        EXPECT_EQ(got, l.names);
    }
    // Deleting the photo with its file; the list drops it at its next build.
    ASSERT_EQ(call_record_modify(&pvideo_record->records[0], 2), 0);
    EXPECT_FALSE(root.exists("/mnt/nand1-2/photo/p.jpg"));
    // A deleted record keeps its row, so no other record moves: its property becomes 80 and its
    // relation "-", which no longer names a file.
    EXPECT_EQ(field(rows()[3], 2), "80");
    EXPECT_EQ(field(rows()[3], 8), pad("-", 40));
    ASSERT_EQ(call_record_filter(3), 0);
    EXPECT_EQ(pvideo_record->record_count, 0);

    // Factory reset: every media file goes and the table starts again.
    call_record_delete_all();
    EXPECT_FALSE(root.exists("/mnt/sdcard/video/in.avi"));
    EXPECT_EQ(rows().size(), 1u);
    EXPECT_EQ(next_row(), "0001");
    EXPECT_EQ(get_miss_call_nums(), 0);
    // The list was built from the records just deleted, so it has to go with them.
    EXPECT_EQ(pcall_record_incoming, nullptr);
}

// The older builders: the same lists from the raw column texts, owned by
// their caller and standing beside the filters' own.
TEST_F(Records, TheOlderBuildersListCallsAndRecordingsByTheirColumnTexts)
{
    EXPECT_EQ(create_call_record_index_table(1), nullptr) << "no table yet";
    EXPECT_EQ(create_video_record_index_table(), nullptr);
    ASSERT_EQ(api_load_call_record(), 0);
    ASSERT_EQ(add(make(0, 1, CALL_RECORD_MISSED, "in1", "-")), 0);
    ASSERT_EQ(add(make(0, 0, 0, "out", "-")), 0);
    ASSERT_EQ(add(make(1, 2, 0, "clip", "c.avi")), 0);
    ASSERT_EQ(add(make(0, 1, 0, "in2", "-")), 0);
    // Stored like the others, but carrying the deleted property: neither builder may list it.
    ASSERT_EQ(add(make(0, 1, CALL_RECORD_DELETED, "gone", "-")), 0);
    auto names = [](Qel_Table* view) {
        std::vector<std::string> got;
        Call_Record r{};
        for (int i = 0; view != nullptr && get_callrecord_table_record_items(view, i, &r) == 0; i++) got.push_back(r.name);
        return got;
    };
    // Each view is given back through the release function of its own kind.
    const struct {
        std::function<Qel_Table*()> build;
        void (*release)(Qel_Table*);
        std::vector<std::string> names;
    } cases[] = {
        {[] { return create_call_record_index_table(1); }, free_call_record_index_table, {"in1", "in2"}},
        {[] { return create_call_record_index_table(0); }, free_call_record_index_table, {"out"}},
        {[] { return create_video_record_index_table(); }, free_video_record_index_table, {"clip"}},
    };
    // The filter's incoming list is built first, so the check after the loop shows that building
    // and releasing the older views leaves it alone.
    ASSERT_EQ(call_record_filter(0), 0);
    for (const auto& c : cases) {
        Qel_Table* view = c.build();
        ASSERT_NE(view, nullptr);
        EXPECT_EQ(names(view), c.names);
        // A record of the view is a record of the table: it can be marked.
        ASSERT_EQ(call_record_modify(&view->records[0], 0), 0);
        c.release(view);
    }
    EXPECT_EQ(field(rows()[1], 2), "41") << "in1 marked read through the older list";
    EXPECT_EQ(names(pcall_record_incoming), (std::vector<std::string>{"in1", "in2"})) << "the filter's list stands";
    // The older call builder knows only 1 for incoming and 0 for outgoing; the filter's kind 2
    // gives no list. Releasing a null list below must do nothing.
    EXPECT_EQ(create_call_record_index_table(2), nullptr);
    free_call_record_index_table(nullptr);
}

// Two outcomes: with unknown columns or no table at all everything is dropped and one header row
// is left; with good columns but a bad row 0 a new header takes its place and the record in row 1
// stays.
TEST_F(Records, DamagedTablesStartWithAFreshHeader)
{
    auto header = [&](int next) {
        char id[8];
        snprintf(id, sizeof id, "%04x", next);
        // The 03 in the event type column is what marks a row as the header.
        return "03,00,00," + std::string(id) + ",0000," + pad("-", 9) + "," + pad("-", 21) + ",16/12/26 04:00," +
               pad("-", 40);
    };
    const std::string rec =
        "00,01,00,0140,0000," + pad("---", 9) + "," + pad("DS-1", 21) + ",16/12/26 04:00," + pad("-", 40);
    // The first two columns are swapped, so the same values would be read under the wrong names.
    const std::string other_columns =
        "[TABLE_KEY_NAME]\r\nkey=,EVENT_SUB_TYPE,EVENT_TYPE,EVENT_PROPERTY,TARGET_ID,TARGET_NODE,INPUT,NAME,TIME,"
        "RELATION\r\nmax=,40,40,40,40,40,40,40,40,40\r\n[TABLE_KEY_VALUE]\r\n";
    struct Case {
        const char* what;
        std::string file;
        size_t rows;  // after the load
    };
    const Case cases[] = {
        {"columns in another order", other_columns + "value=," + header(2) + "\r\nvalue=," + rec + "\r\n", 1},
        {"a header pointing past the rows", kHeaderLines + ("value=," + header(5)) + "\r\nvalue=," + rec + "\r\n", 2},
        {"a header pointing at itself", kHeaderLines + ("value=," + header(0)) + "\r\nvalue=," + rec + "\r\n", 2},
        {"a record in place of the header", kHeaderLines + ("value=," + rec) + "\r\nvalue=," + rec + "\r\n", 2},
        {"not a table", "garbage\r\n", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        root.write(kTable, c.file);
        ASSERT_EQ(api_load_call_record(), 0);
        ASSERT_EQ(rows().size(), c.rows);
        EXPECT_EQ(field(rows()[0], 0), "03");
        EXPECT_EQ(next_row(), "0001");
        ASSERT_EQ(add(make(0, 1, 0, "next", "-")), 0);
        // With the next row at 1 and the table not full, a record goes to the end and not over row
        // 1.
        EXPECT_EQ(rows().size(), c.rows + 1) << "the next record is appended";
    }
}

// A table file of 100,001 rows (the table holds a header and 121): the load
// reads no further than such a table reaches, says so, and the next call
// writes a table of at most 122 rows; the records within it stay.
TEST_F(Records, AnOversizedTableIsReadNoFurtherThanTheTableHolds)
{
    const std::string rec =
        "00,01,00,0140,0000," + pad("---", 9) + "," + pad("DS-1", 21) + ",16/12/26 04:00," + pad("-", 40);
    // Next row 5 is valid here because the table is full; the damaged-table test gives the same
    // number with only two rows and loses its header.
    const std::string header = "03,00,00,0005,0000," + pad("-", 9) + "," + pad("-", 21) + ",16/12/26 04:00," + pad("-", 40);
    std::string file = kHeaderLines + ("value=," + header + "\r\n");
    for (int i = 0; i < 100000; i++) file += "value=," + rec + "\r\n";
    root.write(kTable, file);
    ut::Stdout_Capture out;
    ASSERT_EQ(api_load_call_record(), 0);
    EXPECT_NE(out.text().find("is larger than a table of 121 records"), std::string::npos) << out.text().substr(0, 2000);
    // One line for each of the 100,000 rows would take at least 100,000 characters, if only for
    // the line ends.
    EXPECT_LT(out.text().size(), 100000u) << "no line per row";
    ASSERT_EQ(add(make(0, 1, 0, "next", "-")), 0);
    const std::vector<std::string> r = rows();
    EXPECT_EQ(r.size(), 122u);
    EXPECT_EQ(field(r[5], 6), name_field("next")) << "written at the row the header names";
    EXPECT_EQ(field(r[1], 6), pad("DS-1", 21));
}

// The call in row 1 and the 120 photos make exactly 121 records, so the table is full but no photo
// has been overwritten. Photo i is in row i + 2.
TEST_F(Records, ThePhotoRoomRemovesTheTwentyOldestPhotos)
{
    ASSERT_EQ(api_load_call_record(), 0);
    ASSERT_EQ(add(make(0, 1, 0, "call", "-")), 0);
    for (int i = 0; i < 120; i++) {
        char name[24];
        snprintf(name, sizeof name, "p%03d.jpg", i);
        root.write(std::string("/mnt/nand1-2/photo/") + name, "photo");
        ASSERT_EQ(add(make(1, 2, 0, "cam", name)), 0);
    }
    ASSERT_EQ(call_record_delete_last_20_jpeg(), 0);
    const std::vector<std::string> r = rows();
    for (int i = 0; i < 120; i++) {
        char name[40];
        snprintf(name, sizeof name, "/mnt/nand1-2/photo/p%03d.jpg", i);
        const std::string& row = r.at(static_cast<size_t>(i + 2));
        SCOPED_TRACE(name);
        EXPECT_EQ(root.exists(name), i >= 20);
        EXPECT_EQ(field(row, 2), i < 20 ? "80" : "00");
        // A removed photo's relation is padded "-", while a kept one ends in the "g" of ".jpg".
        EXPECT_EQ(field(row, 8).back() == '-', i < 20);
    }
    // 100 photos left: nothing more to free.
    ASSERT_EQ(call_record_delete_last_20_jpeg(), 0);
    EXPECT_TRUE(root.exists("/mnt/nand1-2/photo/p020.jpg"));
}

TEST_F(Records, ARelationThatIsNotAFileNameRemovesNothing)
{
    root.write("/mnt/nand1-2/x.jpg", "kept");
    root.write("/mnt/sdcard/kept", "kept");
    // Seen from the photo directory "../x.jpg" is the first kept file, and from the video
    // directory "../kept" is the second. Each name has to return 0 and remove nothing.
    for (const char* name : {"", ".", "..", "../x.jpg", "/mnt/nand1-2/x.jpg", "../kept"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(Delete_VideoFile(name), 0);
    }
    EXPECT_TRUE(root.exists("/mnt/nand1-2/x.jpg"));
    EXPECT_TRUE(root.exists("/mnt/sdcard/kept"));

    // A damaged row: the table still takes the record that overwrites it.
    ASSERT_EQ(api_load_call_record(), 0);
    // Fills the table so that the next record overwrites row 1, the row about to be damaged.
    ASSERT_NO_FATAL_FAILURE(add_clips(0, 121));
    std::string text = root.read(kTable);
    const std::string clip = pad("c000.avi", 40);
    const std::string bad = pad("../x.jpg", 40);
    // Both texts are 40 wide, so the row keeps its length and only the relation changes.
    text.replace(text.find(clip), clip.size(), bad);
    root.write(kTable, text);
    // The changed row takes effect only once the file is loaded again; the next record then
    // overwrites it and has to deal with its relation.
    ASSERT_EQ(api_load_call_record(), 0);
    ASSERT_NO_FATAL_FAILURE(add_clips(121, 122));
    EXPECT_TRUE(root.exists("/mnt/nand1-2/x.jpg"));
    EXPECT_EQ(next_row(), "0002");
}

// ---- power cuts ----

TEST_F(Records, APowerCutKeepsRowsAndHeaderInAgreement)
{
    struct Case {
        const char* point;
        bool stored;  // the new record survives
    };
    // The rename is the moment that decides: a cut before it leaves the old file whole, a cut
    // after it leaves the new one with rows and header both updated.
    const Case cases[] = {
        {"call_record_before_replace", false},
        {"write_atomic_before_rename", false},
        {"call_record_after_replace", true},
    };
    for (int full = 0; full < 2; full++) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.point) + (full ? " (full table)" : " (filling)"));
            // An empty file loads as a new table, so no case sees the records of the one before.
            root.write(kTable, "");
            ASSERT_EQ(api_load_call_record(), 0);
            ASSERT_NO_FATAL_FAILURE(add_clips(0, full ? 121 : 3));
            const std::string before = root.read(kTable);
            // Output still buffered would be copied into the child and could be printed twice.
            fflush(stdout);
            // The child is cut in the middle of storing. It shares the files with the test but has
            // its own memory, so the parent's table does not know of the record until it is loaded
            // again.
            const pid_t pid = fork();
            if (pid == 0) {
                // Set in the child alone, so that the parent's later records are not cut.
                setenv("UNIT_FAULT_POINT", c.point, 1);
                root.write("/mnt/sdcard/video/cut.avi", "clip");
                Call_Record r = make(0, 1, 0, "cut", "cut.avi");
                api_register_one_call_record(&r);
                // Reached only if the fault point did not fire; the status 3 then fails the check
                // for a kill. _exit runs none of the destructors or exit handlers the child took
                // over from the test.
                _exit(3);
            }
            ASSERT_EQ(ut::wait_child_exit(pid), 128 + SIGKILL);
            ASSERT_EQ(api_load_call_record(), 0);
            const std::vector<std::string> r = rows();
            if (!c.stored) {
                EXPECT_EQ(root.read(kTable), before);
            } else if (full) {
                EXPECT_EQ(field(r.at(1), 6), name_field("cut"));
                EXPECT_EQ(next_row(), "0002");
            } else {
                ASSERT_EQ(r.size(), 5u);
                EXPECT_EQ(field(r[4], 6), name_field("cut"));
            }
            // The next record lands after the newest.
            ASSERT_EQ(add(make(0, 1, 0, "after", "-")), 0);
            const std::vector<std::string> after = rows();
            // Full table: "cut" took row 1 if it was stored, so the next record goes to row 2,
            // otherwise to row 1. A filling table takes it as its last row.
            const size_t at = full ? (c.stored ? 2 : 1) : after.size() - 1;
            EXPECT_EQ(field(after.at(at), 6), name_field("after"));
            // A full table stays at 122 rows. A filling one has the header, three clips and
            // "after", and "cut" as a sixth row if it was stored.
            EXPECT_EQ(after.size(), full ? 122u : (c.stored ? 6u : 5u));
        }
    }
}

}  // namespace
