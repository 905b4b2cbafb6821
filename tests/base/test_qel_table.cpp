// Table files: the reader's rules on stored files, the byte layout the
// writers produce, record refusals, look-ups and the lifetime of views.
#include "base/store/qel_table.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace {

using Table = std::unique_ptr<Qel_Table, int (*)(Qel_Table*)>;

// Ties a raw table to the function that frees it. A null result from a failed load or create stays
// null, and unique_ptr then skips the deleter, so tests can check the pointer directly.
Table own(Qel_Table* t)
{
    return Table(t, free_qel_table_file_buffer);
}

// The exact header the writers must produce for the table built by rooms(): CRLF line ends and a
// comma before the first name. If the columns or maximums of rooms() change, this text has to
// change with them.
const char kHeader[] = "[TABLE_KEY_NAME]\r\nkey=,NAME,ROOM\r\nmax=,8,4\r\n[TABLE_KEY_VALUE]\r\n";
const char kPath[] = "/mnt/nand1-2/test_table.csv";

// Reads in binary mode so that CRLF, LF and NUL bytes reach the test as stored.
std::string fixture(const std::string& name)
{
    std::ifstream f(ut::source_path("tests/base/fixtures/tables/" + name), std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Copies the records by their length, since the text is not taken to end in a NUL. The copies stay
// valid after the table is changed or freed.
std::vector<std::string> texts(const Qel_Table* t)
{
    std::vector<std::string> out;
    for (int i = 0; i < t->record_count; i++) out.emplace_back(t->records[i].text, t->records[i].len);
    return out;
}

std::vector<std::string> names(const Qel_Table* t)
{
    std::vector<std::string> out;
    for (int i = 0; i < t->column_count; i++) out.emplace_back(t->key_name[i].name, t->key_name[i].len);
    return out;
}

// The keys point into the strings of cols, which is enough because the table makes its own copies
// during the call. max needs one value for each column.
Table make_table(const std::vector<std::string>& cols, const std::vector<int32_t>& max)
{
    std::vector<Qel_Key_Name> keys;
    for (const auto& c : cols) keys.push_back({static_cast<int32_t>(c.size()), c.data()});
    return own(create_one_qel_table(static_cast<int>(cols.size()), keys.data(), max.data()));
}

// The record borrows the caller's text just for the call; the table stores a copy.
int add(Qel_Table* t, const std::string& text)
{
    Qel_Table_Record r{static_cast<int32_t>(text.size()), text.data()};
    return add_one_qel_record(t, &r);
}

int modify(Qel_Table* t, int index, const std::string& text)
{
    Qel_Table_Record r{static_cast<int32_t>(text.size()), text.data()};
    return Modify_one_qel_record(&r, t, index);
}

// The two-column table used by most tests here. EXPECT is used because gtest's ASSERT macros
// cannot be used in a function that returns a value.
Table rooms(const std::vector<std::string>& records)
{
    Table t = make_table({"NAME", "ROOM"}, {8, 4});
    for (const auto& r : records) EXPECT_EQ(add(t.get(), r), 0) << r;
    return t;
}

// Ends the capture begun with CaptureStdout and returns its text. gtest allows one stdout capture
// at a time, so each start needs one call of this before the next start.
std::string captured()
{
    fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

class QelTable : public testing::Test {
protected:
    ut::Temp_Root root;
};

// One file text and what loading it must give. The file is a std::string so that it can hold a
// NUL, and the records are compared only when a table is loaded.
struct Load_Case {
    const char* what;
    std::string file;
    bool loads;
    std::vector<std::string> records;
};

TEST_F(QelTable, LoadKeepsTheReaderRules)
{
    const std::string h = kHeader;
    // A value line needs as many commas as there are columns: "value=,Hall,12" has two for NAME
    // and ROOM. In the NUL row the three commas after the NUL would spoil that count if they were
    // read; the explicit length of 20 keeps them in the string. In the "=" row the line splits
    // into a, b and c, and the two columns take the first two.
    const Load_Case cases[] = {
        {"blanks around values, a value cut to its maximum", fixture("blanks.csv"), true,
         {"Hall,12", "Bob,3", "Living r,7"}},
        {"lines with another comma count are skipped", fixture("short_lines.csv"), true, {"Hall,12", "Eve,5"}},
        {"reading ends at [TABLE_END]", fixture("table_end.csv"), true, {"Hall,12", "Bob,3"}},
        {"no max line", fixture("malformed_header.csv"), false, {}},
        {"header without a record", fixture("header_only.csv"), false, {}},
        {"empty values are skipped", fixture("empty_fields.csv"), true, {"a,c", "0x01"}},
        {"LF ends, blanks in the header, last line open", fixture("lf_only.csv"), true, {"Hall,12", "Bob,3"}},
        {"a line longer than 198 bytes is one record", fixture("long_record.csv"), true,
         {"1," + std::string(190, 'x'), "2,short"}},
        {"a value line before the header is not a record", "value=,x,y\r\n" + h + "value=,Hall,12\r\n", true,
         {"Hall,12"}},
        {"\"=\" splits a value", h + "value=,a=b,c\r\n", true, {"a,b"}},
        {"a NUL ends the line", h + std::string("value=,Hall,12\0,,,\r\n", 20) + "value=,Bob,3\r\n", true,
         {"Hall,12", "Bob,3"}},
        {"[TABLE_END] before the first record", h + "[TABLE_END]\r\nvalue=,Hall,12\r\n", false, {}},
        {"a key line with an empty name", "[TABLE_KEY_NAME]\r\nkey=,NAME,,ROOM\r\nmax=,8,4,4\r\n"
                                          "[TABLE_KEY_VALUE]\r\nvalue=,a,b,c\r\n", false, {}},
        {"fewer maximums than columns", "[TABLE_KEY_NAME]\r\nkey=,NAME,ROOM\r\nmax=,8\r\n"
                                        "[TABLE_KEY_VALUE]\r\nvalue=,a,b\r\n", false, {}},
        {"a key line without columns", "[TABLE_KEY_NAME]\r\nkey=\r\nmax=\r\n[TABLE_KEY_VALUE]\r\nvalue=\r\n",
         false, {}},
        {"empty file", "", false, {}},
    };
    for (const auto& c : cases) {
        root.write(kPath, c.file);
        Table t = own(load_qel_table_file(kPath));
        // Stops the test on a mismatch. The check below is still needed, since rows that expect a
        // refusal get here with a null table.
        ASSERT_EQ(t != nullptr, c.loads) << c.what;
        if (t) {
            EXPECT_EQ(texts(t.get()), c.records) << c.what;
        }
    }
    EXPECT_EQ(load_qel_table_file("/mnt/nand1-2/missing.csv"), nullptr);
}

TEST_F(QelTable, LoadTakesTheHeaderAsWritten)
{
    root.write(kPath, fixture("lf_only.csv"));
    Table t = own(load_qel_table_file(kPath));
    ASSERT_TRUE(t);
    EXPECT_EQ(names(t.get()), (std::vector<std::string>{"NAME", "ROOM"}));
    EXPECT_EQ(t->max_len[0], 8);
    EXPECT_EQ(t->max_len[1], 4);
    root.write(kPath, "[TABLE_KEY_NAME]\r\nkey=,name,ROOM\r\nmax=,8,4\r\n[TABLE_KEY_VALUE]\r\n"
                      "value=, Hall , 12   \r\n");
    t = own(load_qel_table_file(kPath));
    ASSERT_TRUE(t);
    EXPECT_EQ(names(t.get()), (std::vector<std::string>{"name", "ROOM"}));  // case kept
    // Blanks around the values are gone from the stored text: 4 bytes, a comma and 2 bytes make 7.
    EXPECT_EQ(t->records[0].len, 7);
    EXPECT_EQ(std::string(t->records[0].text, 7), "Hall,12");
}

TEST_F(QelTable, SaveWritesTheHeaderOnceThenOnlyAppends)
{
    Table t = rooms({"Hall,12", "Bob,3"});
    // The arguments after the table are the index of the first record and the number of records.
    ASSERT_EQ(save_qel_table_file_buffer(t.get(), 0, 2, kPath), 0);
    const std::string first = std::string(kHeader) + "value=,Hall,12\r\nvalue=,Bob,3\r\n";
    EXPECT_EQ(root.read(kPath), first);
    ASSERT_EQ(add(t.get(), "Eve,5"), 0);
    // Names just the new record. The call appends the range it is given, so passing 0 and 3 would
    // store the first two records a second time.
    ASSERT_EQ(save_qel_table_file_buffer(t.get(), 2, 1, kPath), 0);
    EXPECT_EQ(root.read(kPath), first + "value=,Eve,5\r\n");
    // A count of 0 succeeds and leaves the file as it is.
    EXPECT_EQ(save_qel_table_file_buffer(t.get(), 0, 0, kPath), 0);
    EXPECT_EQ(root.read(kPath), first + "value=,Eve,5\r\n");
    // The temporary name used while a file is replaced must not stay behind.
    EXPECT_FALSE(root.exists(std::string(kPath) + ".tmp"));

    Table back = own(load_qel_table_file(kPath));
    ASSERT_TRUE(back);
    EXPECT_EQ(texts(back.get()), texts(t.get()));
}

TEST_F(QelTable, SaveErrorsLeaveTheFileAsItWas)
{
    Table t = rooms({"Hall,12", "Bob,3"});
    // The error codes tell the causes apart: -1 is a null table, -2 a range outside the records,
    // -3 a file that could not be written or does not belong to this table.
    EXPECT_EQ(save_qel_table_file_buffer(nullptr, 0, 1, kPath), -1);
    // Records 1 and 2 are asked for, but the table ends at index 1.
    EXPECT_EQ(save_qel_table_file_buffer(t.get(), 1, 2, kPath), -2);
    EXPECT_EQ(save_qel_table_file_buffer(t.get(), -1, 1, kPath), -2);
    // The range is checked before the file is touched, so a refused call does not even create it.
    EXPECT_FALSE(root.exists(kPath));

    testing::internal::CaptureStdout();
    EXPECT_EQ(save_qel_table_file_buffer(t.get(), 0, 2, "/mnt/nowhere/t.csv"), -3);
    EXPECT_NE(captured().find("open /mnt/nowhere/t.csv error."), std::string::npos);

    // A file of another table is not appended to.
    const std::string other = "[TABLE_KEY_NAME]\r\nkey=,A,B,C\r\nmax=,1,1,1\r\n[TABLE_KEY_VALUE]\r\n";
    root.write(kPath, other);
    EXPECT_EQ(save_qel_table_file_buffer(t.get(), 0, 2, kPath), -3);
    EXPECT_EQ(root.read(kPath), other);

    // The replace cannot complete (its temporary file is blocked): the old
    // file stays whole.
    root.write(kPath, std::string(kHeader) + "value=,Old,1\r\n");
    // A folder under the temporary name cannot be opened for writing, not even by root, for whom a
    // permission bit would be no obstacle.
    ASSERT_EQ(mkdir(root.host(std::string(kPath) + ".tmp").c_str(), 0755), 0);
    EXPECT_EQ(save_qel_table_file_buffer(t.get(), 0, 2, kPath), -3);
    EXPECT_EQ(replace_qel_table_file_buffer(t.get(), kPath), -3);
    EXPECT_EQ(root.read(kPath), std::string(kHeader) + "value=,Old,1\r\n");
}

TEST_F(QelTable, AppendStaysReadable)
{
    Table t = rooms({"Eve,5"});
    const std::string h = kHeader;
    const struct {
        const char* what;
        std::string before;
        std::string after;
    } cases[] = {
        {"empty file gets the header", "", h + "value=,Eve,5\r\n"},
        {"header only", h, h + "value=,Eve,5\r\n"},
        {"before the end mark", h + "value=,Hall,12\r\n[TABLE_END]\r\njunk\r\n",
         h + "value=,Hall,12\r\nvalue=,Eve,5\r\n[TABLE_END]\r\njunk\r\n"},
        {"a cut last line is closed", h + "value=,Hal", h + "value=,Hal\r\nvalue=,Eve,5\r\n"},
    };
    // The reader stops at the end mark, so a record placed after it would never load; it has to go
    // in before the mark. A last line without an end must be closed first, or it would run on as
    // "value=,Halvalue=,Eve,5".
    for (const auto& c : cases) {
        root.write(kPath, c.before);
        EXPECT_EQ(save_qel_table_file_buffer(t.get(), 0, 1, kPath), 0) << c.what;
        EXPECT_EQ(root.read(kPath), c.after) << c.what;
    }
}

TEST_F(QelTable, RewritesKeepTheFileMode)
{
    Table t = rooms({"Hall,12"});
    root.write(kPath, kHeader);
    // 0600 is narrower than the 0644 a new file gets under the common umask of 022, so a rewrite
    // through a new file that did not carry the mode over would show.
    ASSERT_EQ(chmod(root.host(kPath).c_str(), 0600), 0);
    ASSERT_EQ(save_qel_table_file_buffer(t.get(), 0, 1, kPath), 0);
    ASSERT_EQ(modify_qel_table_file_buffer(t.get(), 0, 1, kPath), 0);
    ASSERT_EQ(replace_qel_table_file_buffer(t.get(), kPath), 0);
    struct stat st;
    ASSERT_EQ(stat(root.host(kPath).c_str(), &st), 0);
    // The mask drops the file type bits, which st_mode holds as well.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(QelTable, RecordsWithFewerValuesSurviveASave)
{
    // A stored empty value loads as a record with fewer values; written back
    // with one comma per column it loads the same again.
    root.write(kPath, fixture("empty_fields.csv"));
    Table t = own(load_qel_table_file(kPath));
    ASSERT_TRUE(t);
    ASSERT_EQ(replace_qel_table_file_buffer(t.get(), kPath), 0);
    // Three columns need three commas. "a,c" has two values and gets one comma at its end, "0x01"
    // gets two; without them the loader would skip the lines for their comma count.
    EXPECT_EQ(root.read(kPath), "[TABLE_KEY_NAME]\r\nkey=,A,B,C\r\nmax=,8,8,8\r\n[TABLE_KEY_VALUE]\r\n"
                                "value=,a,c,\r\nvalue=,0x01,,\r\n");
    Table back = own(load_qel_table_file(kPath));
    ASSERT_TRUE(back);
    EXPECT_EQ(texts(back.get()), (std::vector<std::string>{"a,c", "0x01"}));

    Table r = rooms({"Hall"});
    ASSERT_EQ(replace_qel_table_file_buffer(r.get(), kPath), 0);
    // The same rule with two columns: one value, then one closing comma.
    EXPECT_EQ(root.read(kPath), std::string(kHeader) + "value=,Hall,\r\n");
}

TEST_F(QelTable, ReplaceStoresTheWholeTable)
{
    root.write(kPath, "junk that is no table\r\n");
    Table t = rooms({"Hall,12", "Bob,3"});
    // Replace does not look at what the file held before, unlike save, which refuses a file with
    // another table's header.
    ASSERT_EQ(replace_qel_table_file_buffer(t.get(), kPath), 0);
    EXPECT_EQ(root.read(kPath), std::string(kHeader) + "value=,Hall,12\r\nvalue=,Bob,3\r\n");
    std::string text;
    // The text built in memory must be the very bytes that replace writes.
    ASSERT_EQ(qel_table_file_text(t.get(), text), 0);
    EXPECT_EQ(text, root.read(kPath));
    EXPECT_EQ(replace_qel_table_file_buffer(nullptr, kPath), -1);
}

TEST_F(QelTable, RefusesTextsThatWouldNotLoadBack)
{
    const struct {
        // A std::string, because one of the texts contains a NUL and needs its full length of 7.
        std::string text;
        bool taken;
    } cases[] = {
        {"Hall,12", true},
        {"Hall", true},             // written with the missing comma
        {" Hall , 12", true},       // blanks are trimmed on load, as documented
        {"a,,", false},             // three values for two columns
        {"Hall,12,3", false},       // a value holding a comma
        {"Hall=1,12", false},       // "=" splits a value on load
        {"Hall\r\nvalue=,x,1", false},
        {std::string("Ha\0ll,1", 7), false},
        {"[TABLE_END],1", false},
    };
    for (const auto& c : cases) {
        // A new table for each text, so that the count checked below depends on this text alone.
        Table t = rooms({"Old,1"});
        testing::internal::CaptureStdout();
        EXPECT_EQ(add(t.get(), c.text) == 0, c.taken) << c.text;
        // Add and modify must take and refuse the same texts; otherwise a record could be changed
        // into one that does not load back.
        EXPECT_EQ(modify(t.get(), 0, c.text) == 0, c.taken) << c.text;
        std::string out = captured();
        // A refusal has to print a line, and an accepted text must not print one.
        EXPECT_EQ(out.find("refused") != std::string::npos, !c.taken) << c.text << ": " << out;
        // An accepted text makes two records, since add brings one and modify rewrites index 0. A
        // refused text leaves the single old record.
        EXPECT_EQ(t->record_count, c.taken ? 2 : 1);
        if (!c.taken) {
            EXPECT_EQ(std::string(t->records[0].text, t->records[0].len), "Old,1");
        }
        ASSERT_EQ(replace_qel_table_file_buffer(t.get(), kPath), 0);
        Table back = own(load_qel_table_file(kPath));
        ASSERT_TRUE(back);
        // The point of the refusals: what the table holds must come back with the same number of
        // records. A text with a line break, for instance, would load as two lines.
        EXPECT_EQ(back->record_count, t->record_count) << c.text;
    }
}

TEST_F(QelTable, RecordOperations)
{
    Table t = rooms({"Hall,12", "Bob,3", "Eve,5"});
    // The indexes are 0 to 2, so 3 is the first one past the end.
    EXPECT_EQ(delete_one_qel_record(t.get(), 3), -1);
    EXPECT_EQ(delete_one_qel_record(t.get(), -1), -1);
    EXPECT_EQ(delete_one_qel_record(nullptr, 0), -1);
    // Removing the middle record moves the later ones down: "Eve,5" goes from index 2 to 1, and
    // index 2 is refused further down.
    ASSERT_EQ(delete_one_qel_record(t.get(), 1), 0);
    EXPECT_EQ(texts(t.get()), (std::vector<std::string>{"Hall,12", "Eve,5"}));

    std::string caller = "Adam,44";
    ASSERT_EQ(modify(t.get(), 1, caller), 0);
    caller[0] = 'X';  // the table holds its own copy
    EXPECT_EQ(texts(t.get()), (std::vector<std::string>{"Hall,12", "Adam,44"}));
    EXPECT_EQ(modify(t.get(), 2, "A,1"), -1);
    EXPECT_EQ(Modify_one_qel_record(nullptr, t.get(), 0), -1);

    const Qel_Table_Record* r = get_one_qel_record_without_keyvalue(t.get(), 1);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(std::string(r->text, r->len), "Adam,44");
    EXPECT_EQ(get_one_qel_record_without_keyvalue(t.get(), 2), nullptr);
    EXPECT_EQ(get_one_qel_record_without_keyvalue(t.get(), -1), nullptr);
    EXPECT_EQ(add(nullptr, "A,1"), -1);
    EXPECT_EQ(add_one_qel_record(t.get(), nullptr), -1);
}

TEST_F(QelTable, CreateCopiesAndChecksItsArguments)
{
    std::vector<std::string> cols = {"NAME", "ROOM"};
    std::vector<Qel_Key_Name> keys = {{4, cols[0].data()}, {4, cols[1].data()}};
    int32_t max[] = {8, 4};
    Table t = own(create_one_qel_table(2, keys.data(), max));
    ASSERT_TRUE(t);
    // Changing the caller's names and maximums after the call shows that the table kept copies and
    // not pointers.
    cols[0] = "XXXX";
    max[0] = 1;
    EXPECT_EQ(names(t.get()), (std::vector<std::string>{"NAME", "ROOM"}));
    EXPECT_EQ(t->max_len[0], 8);
    EXPECT_EQ(t->record_count, 0);

    EXPECT_EQ(create_one_qel_table(0, keys.data(), max), nullptr);
    EXPECT_EQ(create_one_qel_table(2, nullptr, max), nullptr);
    EXPECT_EQ(create_one_qel_table(2, keys.data(), nullptr), nullptr);
    // A maximum of 0 is refused, as no value could be stored in such a column.
    int32_t zero[] = {8, 0};
    EXPECT_EQ(create_one_qel_table(2, keys.data(), zero), nullptr);
    // Names that the key line could not carry back are refused. "A,B", for example, would read as
    // two columns.
    for (const char* bad : {"MY NAME", "A,B", "A=B", ""}) {
        Qel_Key_Name k[] = {{static_cast<int32_t>(strlen(bad)), bad}};
        EXPECT_EQ(create_one_qel_table(1, k, max), nullptr) << bad;
    }
}

TEST_F(QelTable, FieldLookups)
{
    root.write(kPath, fixture("empty_fields.csv"));
    Table e = own(load_qel_table_file(kPath));
    ASSERT_TRUE(e);
    const Qel_Table_Record* ac = &e->records[0];  // "a,c"
    // This record belongs to no table; the field lookup works from the record's text alone.
    const Qel_Table_Record hall{7, "Hall,12"};
    const struct {
        const Qel_Table_Record* record;
        int field;
        int room;
        int result;
        std::string bytes;
        // The length goes both ways: the room on the way in, the bytes stored on the way out. On a
        // failure it keeps the room that was given.
        int length;
    } cases[] = {
        {ac, 0, 10, 0, "a", 1},
        {ac, 1, 10, 0, "c", 1},
        {ac, 2, 10, -1, "", 10},    // the empty value was skipped
        {&hall, 0, 2, 0, "Ha", 2},  // cut to the room given
        {&hall, 0, 4, 0, "Hall", 4},
        {&hall, 1, 10, 0, "12", 2},
        {&hall, -1, 10, -1, "", 10},
    };
    for (const auto& c : cases) {
        // Zeroed so that the bytes compare as a string in any case. With a room of 4, "Hall" fills
        // it completely and no NUL fits in.
        char buf[16] = {};
        int len = c.room;
        EXPECT_EQ(get_one_record_string(c.record, c.field, buf, &len), c.result) << c.field;
        EXPECT_EQ(std::string(buf), c.bytes);
        EXPECT_EQ(len, c.length);
    }

    Table t = rooms({"Hall,12", "Sally,3", "Bob,4"});
    EXPECT_EQ(get_keyname_index(t.get(), "NAME"), 0);
    EXPECT_EQ(get_keyname_index(t.get(), "ROOM"), 1);
    EXPECT_EQ(get_keyname_index(t.get(), "ROOMS"), 1);  // compared over the column name's length
    EXPECT_EQ(get_keyname_index(t.get(), "ROO"), -1);
    EXPECT_EQ(get_keyname_index(t.get(), "room"), -1);  // case unchanged here

    char buf[8] = {};
    int len = sizeof buf;
    // The column is found in lower case here, although get_keyname_index above refuses "room";
    // this lookup folds the case before it searches.
    EXPECT_EQ(get_one_table_record_string(t.get(), 1, "room", buf, &len), 0);
    EXPECT_EQ(std::string(buf, len), "3");
    // -3 stands for an unknown column and -2, below, for a table without records. A null table, an
    // index past the end and a record without that field all give -1.
    EXPECT_EQ(get_one_table_record_string(t.get(), 1, "FLOOR", buf, &len), -3);
    EXPECT_EQ(get_one_table_record_string(t.get(), 3, "NAME", buf, &len), -1);
    EXPECT_EQ(get_one_table_record_string(nullptr, 0, "NAME", buf, &len), -1);
    Table empty = rooms({});
    EXPECT_EQ(get_one_table_record_string(empty.get(), 0, "NAME", buf, &len), -2);
    EXPECT_EQ(get_one_table_record_string(e.get(), 0, "C", buf, &len), -1);  // "a,c" has no third field

    // Returns the match with number n, counted from 0, or "-" for none, so that a failure prints
    // readable text. "al" is found inside "Hall" and "Sally" in any case, so 0 and 1 give a record
    // and 2 does not.
    auto found = [&](const char* col, const char* value, int n) {
        const Qel_Table_Record* r = get_one_qel_record(t.get(), col, value, n);
        return r == nullptr ? std::string("-") : std::string(r->text, r->len);
    };
    EXPECT_EQ(found("name", "al", 0), "Hall,12");
    EXPECT_EQ(found("NAME", "AL", 1), "Sally,3");
    EXPECT_EQ(found("NAME", "al", 2), "-");
    EXPECT_EQ(found("ROOM", "4", 0), "Bob,4");
    EXPECT_EQ(found("FLOOR", "1", 0), "-");

    // Counts the delimiters, not the pieces between them: "a,b,,c" has three commas.
    EXPECT_EQ(GetStringDelimCnt("a,b,,c", ','), 3);
    EXPECT_EQ(GetStringDelimCnt("", ','), 0);
    EXPECT_EQ(GetStringDelimCnt(nullptr, ','), 0);
    // 0 still has one digit, and the largest int has ten.
    const std::pair<int, int> digits[] = {{0, 1}, {9, 1}, {10, 2}, {40, 2}, {200, 3}, {2147483647, 10}};
    for (auto [n, count] : digits) EXPECT_EQ(getNumberCount(n), count) << n;
    EXPECT_EQ(printf_one_table(t.get()), 0);
}

TEST_F(QelTable, SearchMatchesInUpperCase)
{
    Table t = rooms({"Hall,12", "Bob,3", "Sally,4", "ALBERT,5"});
    // Runs a search and copies the result before the view is released. "null" keeps a search that
    // gave no view apart from one whose view is empty.
    auto search = [&](const char* col, const char* value, int exact) {
        Qel_Table* v = search_qel_table_with_key_value(t.get(), col, value, exact);
        if (v == nullptr) return std::vector<std::string>{"null"};
        EXPECT_EQ(v->column_count, 2);
        // The same pointer, not just equal names: a view uses the columns of its base without
        // copying them.
        EXPECT_EQ(v->key_name, t->key_name);  // columns shared
        auto out = texts(v);
        release_one_qel_tabl(v);
        return out;
    };
    using V = std::vector<std::string>;
    EXPECT_EQ(search("NAME", "al", 0), (V{"Hall,12", "Sally,4", "ALBERT,5"}));
    // With exact set the whole value must match, and no name is "al". The result is an empty view,
    // while an unknown column or an empty table gives null.
    EXPECT_EQ(search("NAME", "al", 1), V{});
    EXPECT_EQ(search("name", "hall", 1), (V{"Hall,12"}));
    // Without exact a part is enough, so "1" finds room 12.
    EXPECT_EQ(search("ROOM", "1", 0), (V{"Hall,12"}));
    EXPECT_EQ(search("FLOOR", "1", 0), (V{"null"}));
    Table empty = rooms({});
    EXPECT_EQ(search_qel_table_with_key_value(empty.get(), "NAME", "a", 0), nullptr);
    EXPECT_EQ(search_qel_table_with_key_value(nullptr, "NAME", "a", 0), nullptr);
}

TEST_F(QelTable, ViewOutlivesChangesOfItsBase)
{
    Table base = rooms({"Hall,12", "Bob,3", "Sally,4"});
    // The view holds two of the three records, so its index 1 is index 2 of the base.
    Qel_Table* view = search_qel_table_with_key_value(base.get(), "NAME", "al", 0);
    ASSERT_NE(view, nullptr);
    ASSERT_EQ(view->record_count, 2);
    EXPECT_EQ(view->records[0].text, base->records[0].text);  // the same text
    ASSERT_EQ(modify(view, 1, "Sally,9"), 0);  // a view's change stays in the view
    EXPECT_EQ(std::string(base->records[2].text, base->records[2].len), "Sally,4");

    // "Hull,12" has the 7 bytes of "Hall,12", so the shared text is overwritten in place and the
    // view sees the change.
    ASSERT_EQ(modify(base.get(), 0, "Hull,12"), 0);  // same length: shown through
    EXPECT_EQ(std::string(view->records[0].text, view->records[0].len), "Hull,12");
    EXPECT_EQ(view->records[0].text, base->records[0].text);
    ASSERT_EQ(modify(base.get(), 2, "Sal,4"), 0);    // new length: the view keeps the old text
    EXPECT_NE(view->records[1].text, base->records[2].text);

    // A change made through the view gives it a text of its own and must not reach the base.
    ASSERT_EQ(modify(view, 0, "View,1"), 0);
    EXPECT_EQ(std::string(base->records[0].text, base->records[0].len), "Hull,12");
    // Same length as "View,1", so this may be written in place, but by now into the view's own
    // text.
    ASSERT_EQ(modify(view, 0, "Vie2,1"), 0);
    EXPECT_EQ(std::string(base->records[0].text, base->records[0].len), "Hull,12");

    while (base->record_count > 0) ASSERT_EQ(delete_one_qel_record(base.get(), 0), 0);
    // Many new records after the deletions make it likely that freed memory is used again, so a
    // view pointing at released text would show wrong values.
    for (int i = 0; i < 100; i++) ASSERT_EQ(add(base.get(), "New," + std::to_string(i)), 0);
    // Frees the base while the view is still in use. The texts and the column names the view
    // shares have to live on until the view is released as well.
    base.reset();
    EXPECT_EQ(texts(view), (std::vector<std::string>{"Vie2,1", "Sally,9"}));
    EXPECT_EQ(std::string(view->key_name[1].name, view->key_name[1].len), "ROOM");
    // A view can be stored like a table and writes the same header.
    ASSERT_EQ(replace_qel_table_file_buffer(view, kPath), 0);
    EXPECT_EQ(root.read(kPath), std::string(kHeader) + "value=,Vie2,1\r\nvalue=,Sally,9\r\n");
    EXPECT_EQ(release_one_qel_tabl(view), 0);
}

TEST_F(QelTable, ViewBuiltInTheCallersOrder)
{
    Table base = rooms({"Hall,12", "Bob,3", "Sally,4"});
    Table other = rooms({"Hall,12"});
    // This view goes through own(), so it is released by free_qel_table_file_buffer, where the
    // test before used release_one_qel_tabl.
    Table view = own(create_one_qel_view(base.get()));
    ASSERT_TRUE(view);
    EXPECT_EQ(view->record_count, 0);
    // The order of these calls sets the order in the view: base index 2 comes first, then 0.
    ASSERT_EQ(add_one_qel_view_record(view.get(), base.get(), 2), 0);
    ASSERT_EQ(add_one_qel_view_record(view.get(), base.get(), 0), 0);
    EXPECT_EQ(texts(view.get()), (std::vector<std::string>{"Sally,4", "Hall,12"}));
    EXPECT_EQ(view->records[0].text, base->records[2].text);

    Table sub = own(create_one_qel_view(view.get()));  // a view of a view shares the same columns
    // Accepted although sub was made from the view and not from base, because the three share one
    // set of columns.
    EXPECT_EQ(add_one_qel_view_record(sub.get(), base.get(), 1), 0);
    // This table has the same column names but its own set of columns, and that is what decides:
    // equal names are not enough.
    EXPECT_EQ(add_one_qel_view_record(view.get(), other.get(), 0), -1);
    EXPECT_EQ(add_one_qel_view_record(view.get(), base.get(), 3), -1);
    EXPECT_EQ(add_one_qel_view_record(base.get(), view.get(), 0), -1);  // the target must be a view
    // A view cannot be its own source.
    EXPECT_EQ(add_one_qel_view_record(view.get(), view.get(), 0), -1);
    EXPECT_EQ(create_one_qel_view(nullptr), nullptr);
}

TEST_F(QelTable, ModifyRewritesLinesInPlace)
{
    Table t = rooms({"Hall,12", "Bob,3", "Eve,5"});
    ASSERT_EQ(save_qel_table_file_buffer(t.get(), 0, 3, kPath), 0);
    // "Ann,7" and "Ida,8" have the 5 bytes of the records they replace, so their lines can be
    // rewritten without moving anything behind them.
    ASSERT_EQ(modify(t.get(), 1, "Ann,7"), 0);
    ASSERT_EQ(modify(t.get(), 2, "Ida,8"), 0);
    ASSERT_EQ(modify_qel_table_file_buffer(t.get(), 1, 2, kPath), 0);
    const std::string done = std::string(kHeader) + "value=,Hall,12\r\nvalue=,Ann,7\r\nvalue=,Ida,8\r\n";
    EXPECT_EQ(root.read(kPath), done);

    // The new text takes 10 bytes where the line in the file has room for 7.
    ASSERT_EQ(modify(t.get(), 0, "Hallway,12"), 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(modify_qel_table_file_buffer(t.get(), 0, 1, kPath), -1);  // would overwrite the next line
    EXPECT_NE(captured().find("length"), std::string::npos);
    // Records 1 and 2 would fit, but record 0 does not. The whole range is checked before the
    // first byte is written, so the file keeps its old contents.
    EXPECT_EQ(modify_qel_table_file_buffer(t.get(), 0, 3, kPath), -1);  // nothing of the range is written
    EXPECT_EQ(root.read(kPath), done);

    // Index 2 with a count of 2 reaches past the three records.
    EXPECT_EQ(modify_qel_table_file_buffer(t.get(), 2, 2, kPath), -1);
    EXPECT_EQ(modify_qel_table_file_buffer(t.get(), -1, 1, kPath), -1);
    EXPECT_EQ(modify_qel_table_file_buffer(nullptr, 0, 1, kPath), -1);
    // The call works on lines that exist, so a missing file is an error and is not created.
    EXPECT_EQ(modify_qel_table_file_buffer(t.get(), 1, 1, "/mnt/nand1-2/none.csv"), -1);
    EXPECT_FALSE(root.exists("/mnt/nand1-2/none.csv"));

    // The table holds more records than the file.
    ASSERT_EQ(add(t.get(), "Max,9"), 0);
    // Record 3 is valid in the table, but the file has just three value lines, so there is none to
    // rewrite.
    EXPECT_EQ(modify_qel_table_file_buffer(t.get(), 3, 1, kPath), -1);
    EXPECT_EQ(root.read(kPath), done);
}

TEST_F(QelTable, ModifyNumbersTheLinesTheLoaderReads)
{
    // A line the loader skips (wrong comma count) must not shift the
    // numbering; LF ends stay LF.
    root.write(kPath, "[TABLE_KEY_NAME]\nkey=,NAME,ROOM\nmax=,8,4\n[TABLE_KEY_VALUE]\n"
                      "value=,Hall,12\nvalue=,stale\nvalue=,Bob,3\n[TABLE_END]\nvalue=,Eve,5\n");
    Table t = own(load_qel_table_file(kPath));
    ASSERT_TRUE(t);
    ASSERT_EQ(texts(t.get()), (std::vector<std::string>{"Hall,12", "Bob,3"}));
    ASSERT_EQ(modify(t.get(), 1, "Ann,4"), 0);
    // Record 1 is the third value line of the file, as "value=,stale" has one comma too few and
    // gets no number. Counting plain lines would overwrite the stale one.
    ASSERT_EQ(modify_qel_table_file_buffer(t.get(), 1, 1, kPath), 0);
    EXPECT_EQ(root.read(kPath), "[TABLE_KEY_NAME]\nkey=,NAME,ROOM\nmax=,8,4\n[TABLE_KEY_VALUE]\n"
                                "value=,Hall,12\nvalue=,stale\nvalue=,Ann,4\n[TABLE_END]\nvalue=,Eve,5\n");

    // A file of another column count is not touched.
    Table three = make_table({"A", "B", "C"}, {4, 4, 4});
    ASSERT_EQ(add(three.get(), "a,b,c"), 0);
    // The file has two columns and this table three, so the record could not be read back from it.
    EXPECT_EQ(modify_qel_table_file_buffer(three.get(), 0, 1, kPath), -1);
}

TEST_F(QelTable, OperationsFromSeveralThreads)
{
    Table t = rooms({});
    constexpr int kAdds = 300;
    std::atomic<bool> stop{false};
    // Searches and reads while the other threads add and modify, so views are made and released as
    // the records change under them.
    std::thread searcher([&] {
        while (!stop) {
            Qel_Table* v = search_qel_table_with_key_value(t.get(), "NAME", "A", 0);
            // The search gives null as long as the table has no record, which can happen in the
            // first rounds.
            if (v != nullptr) {
                for (int i = 0; i < v->record_count; i++) EXPECT_GT(v->records[i].len, 0);
                release_one_qel_tabl(v);
            }
            char buf[8];
            // Set again in each round, because the call replaces it with the length it stored.
            int len = sizeof buf;
            // The result is ignored: the table may still be empty, and the aim here is a read that
            // runs beside the writers.
            get_one_table_record_string(t.get(), 0, "ROOM", buf, &len);
        }
    });
    std::vector<std::thread> adders;
    for (char c : {'A', 'B'})
        adders.emplace_back([&, c] {
            for (int i = 0; i < kAdds; i++) {
                EXPECT_EQ(add(t.get(), std::string(1, c) + "," + std::to_string(i)), 0);
                // Index 0 exists by now, as this thread has just added a record and nothing
                // deletes. The texts "A,0" and "B,0" are equally long, so the two threads
                // overwrite record 0 while views may share its text.
                if (i % 3 == 0) modify(t.get(), 0, std::string(1, c) + ",0");
            }
        });
    // The adders are joined first so that the searcher runs during all their work; it is told to
    // stop only after that.
    for (auto& a : adders) a.join();
    stop = true;
    searcher.join();
    // Modifying does not change the count, so two threads of 300 adds must leave exactly 600
    // records. A lost add would show here.
    EXPECT_EQ(t->record_count, 2 * kAdds);
}

}  // namespace
