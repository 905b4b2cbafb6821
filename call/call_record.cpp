// Call records: the circular table of calls, clips and photos, the unread
// missed-call count with its LED, the sub-lists of the record pages and the
// removal of the media files that belong to dropped records.
//
// Every change of the table file is one whole-file replace (temporary file,
// sync, rename), so a power cut leaves either the old table or the new one:
// a new row and the header that points past it are never stored apart. A
// media file is removed only after the table that no longer names it is
// stored.
#include "call/call_record.h"

#include "base/hw/led.h"
#include "base/util/mutex_guard.h"
#include "media/record/avi_record.h"
#include "media/record/memo.h"
#include "platform/fault_point.h"
#include "platform/plat_time.h"
#include "platform/unit_root.h"
#include "ui/video_menu.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <pthread.h>
#include <string>
#include <vector>

const char* const CALL_RECORD_KEYNAME_TAB[9] = {"EVENT_TYPE", "EVENT_SUB_TYPE", "EVENT_PROPERTY",
                                                 "TARGET_ID",  "TARGET_NODE",    "INPUT",
                                                 "NAME",       "TIME",           "RELATION"};

Qel_Table* pcall_record_table = nullptr;
Qel_Table* pcall_record_incoming = nullptr;
Qel_Table* pcall_record_outgoing = nullptr;
Qel_Table* pcall_record_missed = nullptr;
Qel_Table* pvideo_record = nullptr;
Record_Circle_Write RecordTb_CircleWrite_Run = {-1, 0};
std::atomic<int32_t> miss_call_cnt{0};
pthread_mutex_t Call_Record_Lock = PTHREAD_MUTEX_INITIALIZER;

namespace {

constexpr const char* kTablePath = "/mnt/nand1-2/call_record_table.csv";
constexpr int kColumns = 9;
constexpr int kColumnMax = 40;
constexpr int kInformMissedCall = 20;
constexpr int kPhotoRoomRows = 119;  // photo records kept before the oldest go
constexpr int kPhotoRoomFree = 20;

Record_Circle_Write& circle = RecordTb_CircleWrite_Run;

// ---- row texts ----

bool text_fits_row(const char* text, size_t size, size_t max, const char* field)
{
    const size_t n = strnlen(text, size);
    if (n > max) {
        printf("call record: %s of %zu characters (at most %zu): not stored\n", field, n, max);
        return false;
    }
    for (size_t i = 0; i < n; i++) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == ',' || c == '=' || c < 0x20) {
            printf("call record: %s holds a character a row cannot keep: not stored\n", field);
            return false;
        }
    }
    return true;
}

// The record's row text into out (at least CALL_RECORD_ROW_LEN + 1 bytes);
// its length, or -1 when a text is too long or the row would not have the
// fixed length.
int record_to_text(const Call_Record& r, char* out, size_t size)
{
    if (!text_fits_row(r.input, sizeof r.input, CALL_RECORD_INPUT_MAX, "input") ||
        !text_fits_row(r.name, sizeof r.name, CALL_RECORD_NAME_MAX, "name") ||
        !text_fits_row(r.time, sizeof r.time, sizeof r.time - 1, "time") ||
        !text_fits_row(r.relation, sizeof r.relation, CALL_RECORD_RELATION_MAX, "relation"))
        return -1;
    const int n = snprintf(out, size, "%02d,%02d,%02x,%04x,%04x,/%8.*s,/%20.*s,%.*s,/%39.*s", r.event_type,
                           r.sub_type, r.property, r.target_id, r.target_node, CALL_RECORD_INPUT_MAX, r.input,
                           CALL_RECORD_NAME_MAX, r.name, static_cast<int>(sizeof r.time - 1), r.time,
                           CALL_RECORD_RELATION_MAX, r.relation);
    if (n != CALL_RECORD_ROW_LEN) {
        printf("call record: row of %d characters (a row has %d): not stored\n", n, CALL_RECORD_ROW_LEN);
        return -1;
    }
    return n;
}

bool read_number(const std::string& field, int base, int32_t* value)
{
    if (field.empty()) return false;
    errno = 0;
    char* end = nullptr;
    const long long v = strtoll(field.c_str(), &end, base);
    if (errno != 0 || end == field.c_str() || *end != '\0' || v < INT32_MIN || v > INT32_MAX) return false;
    *value = static_cast<int32_t>(v);
    return true;
}

// A text field: the leading "/" and up to blanks blanks after it skipped,
// then at most copy bytes.
void read_text(const std::string& field, int blanks, size_t copy, char* out, size_t size)
{
    size_t i = 0;
    if (!field.empty() && field[0] == '/') {
        i = 1;
        for (int b = 0; b < blanks && i < field.size() && field[i] == ' '; b++) i++;
    }
    const size_t n = std::min({field.size() - i, copy, size - 1});
    memcpy(out, field.data() + i, n);
    out[n] = '\0';
}

// A row text back into a record. Fields are split at "," with empty ones
// skipped, as the table reader does.
bool text_to_record(const char* text, int length, Call_Record* r)
{
    if (text == nullptr || length <= 0) return false;
    std::vector<std::string> fields;
    std::string field;
    for (int i = 0; i <= length; i++) {
        if (i == length || text[i] == ',') {
            if (!field.empty()) fields.push_back(field);
            field.clear();
            if (fields.size() == kColumns) break;
        } else {
            field.push_back(text[i]);
        }
    }
    if (fields.size() < kColumns) return false;
    Call_Record out{};
    if (!read_number(fields[0], 10, &out.event_type) || !read_number(fields[1], 10, &out.sub_type) ||
        !read_number(fields[2], 16, &out.property) || !read_number(fields[3], 16, &out.target_id) ||
        !read_number(fields[4], 16, &out.target_node))
        return false;
    read_text(fields[5], CALL_RECORD_INPUT_MAX, 9, out.input, sizeof out.input);
    read_text(fields[6], CALL_RECORD_NAME_MAX, 21, out.name, sizeof out.name);
    const size_t t = std::min(fields[7].size(), sizeof out.time - 1);
    memcpy(out.time, fields[7].data(), t);
    read_text(fields[8], CALL_RECORD_RELATION_MAX, 41, out.relation, sizeof out.relation);
    *r = out;
    return true;
}

void time_text(char* out, size_t size)
{
    const time_t now = plat_time();
    struct tm tm {};
    localtime_r(&now, &tm);
    snprintf(out, size, "%02d/%02d/%02d %02d:%02d", tm.tm_year % 100, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
             tm.tm_min);
}

std::string row_text(int row)
{
    const Qel_Table_Record* r = get_one_qel_record_without_keyvalue(pcall_record_table, row);
    return r != nullptr ? std::string(r->text, static_cast<size_t>(r->len)) : std::string();
}

bool read_row(int row, Call_Record* r)
{
    const Qel_Table_Record* rec = get_one_qel_record_without_keyvalue(pcall_record_table, row);
    return rec != nullptr && text_to_record(rec->text, rec->len, r);
}

// Puts text in place of row (in memory only).
int put_row(int row, const std::string& text)
{
    const Qel_Table_Record rec = {static_cast<int32_t>(text.size()), text.c_str()};
    return Modify_one_qel_record(&rec, pcall_record_table, row);
}

// ---- the file ----

// The replace syncs the new file; this makes its rename stay too.
void flush_folder()
{
    const int fd = open(plat_path("/mnt/nand1-2").c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

// Stores the table in memory as the file, in one replace. 0 or -1.
int store_table()
{
    plat_fault_point("call_record_before_replace");
    const int rc = replace_qel_table_file_buffer(pcall_record_table, kTablePath);
    if (rc != 0) {
        printf("call record: \"%s\" not stored (%d): the table stays as it was\n", kTablePath, rc);
        return -1;
    }
    plat_fault_point("call_record_after_replace");
    return 0;
}

// The header row (row 0, added when the table has none) with next row, in
// memory. 0 or -1.
int header_in_memory(int next_row)
{
    Call_Record h{};
    h.event_type = 3;
    h.target_id = next_row;
    strcpy(h.input, "-");
    strcpy(h.name, "-");
    strcpy(h.relation, "-");
    time_text(h.time, sizeof h.time);
    char text[CALL_RECORD_ROW_LEN + 8];
    const int n = record_to_text(h, text, sizeof text);
    if (n < 0) return -1;
    const Qel_Table_Record rec = {n, text};
    const int rc = pcall_record_table->record_count == 0 ? add_one_qel_record(pcall_record_table, &rec)
                                                        : Modify_one_qel_record(&rec, pcall_record_table, 0);
    if (rc != 0) return -1;
    circle.next_row = next_row;
    circle.state = 0;
    return 0;
}

// A fresh header with next row 1, stored. 0 or -1.
int fresh_header()
{
    const std::string old = row_text(0);
    if (header_in_memory(1) != 0) return -1;
    if (store_table() != 0) {
        if (old.empty()) delete_one_qel_record(pcall_record_table, 0);
        else put_row(0, old);
        circle.state = -1;
        return -1;
    }
    flush_folder();
    return 0;
}

// Circular write initialisation.
int circle_init()
{
    circle.state = -1;
    circle.next_row = 0;
    if (pcall_record_table == nullptr) return -1;
    Call_Record h{};
    const int count = pcall_record_table->record_count;
    // Row 0 is a header whose next row is a record row present in the
    // table (0 would overwrite the header itself).
    if (read_row(0, &h) && h.event_type == 3 && h.target_id >= 1 && h.target_id < count &&
        h.target_id <= CALL_RECORD_MAX) {
        circle.next_row = h.target_id;
        circle.state = 0;
        return 0;
    }
    return fresh_header();
}

bool columns_match(const Qel_Table* t)
{
    if (t->column_count != kColumns) return false;
    for (int i = 0; i < kColumns; i++) {
        const size_t n = strlen(CALL_RECORD_KEYNAME_TAB[i]);
        if (t->key_name[i].len != static_cast<int32_t>(n) ||
            memcmp(t->key_name[i].name, CALL_RECORD_KEYNAME_TAB[i], n) != 0)
            return false;
    }
    return true;
}

// An empty table with only its header row, stored in place of the file.
void recreate_table()
{
    Qel_Key_Name names[kColumns];
    int32_t maximums[kColumns];
    for (int i = 0; i < kColumns; i++) {
        names[i] = {static_cast<int32_t>(strlen(CALL_RECORD_KEYNAME_TAB[i])), CALL_RECORD_KEYNAME_TAB[i]};
        maximums[i] = kColumnMax;
    }
    pcall_record_table = create_one_qel_table(kColumns, names, maximums);
    circle.state = -1;
    circle.next_row = 0;
    if (pcall_record_table == nullptr) {
        printf("call record: no memory for the table\n");
        return;
    }
    if (fresh_header() != 0) {
        free_qel_table_file_buffer(pcall_record_table);
        pcall_record_table = nullptr;
    }
}

void release_views()
{
    for (Qel_Table** v : {&pcall_record_incoming, &pcall_record_outgoing, &pcall_record_missed, &pvideo_record}) {
        if (*v != nullptr) release_one_qel_tabl(*v);
        *v = nullptr;
    }
}

int index_transfer(int index)
{
    if (circle.state != 0 || pcall_record_table == nullptr) return -1;
    const int count = pcall_record_table->record_count;
    if (index < 0 || index >= count - 1) return -1;
    int row = index + circle.next_row;
    if (row > CALL_RECORD_MAX) row -= CALL_RECORD_MAX;
    return row < count ? row : -1;
}

// The unread missed calls; true when the LED should be lit.
bool recount_missed()
{
    int32_t n = 0;
    Call_Record r;
    for (int i = 0; index_transfer(i) >= 0; i++)
        if (read_row(index_transfer(i), &r) && r.event_type == 0 && (r.property & CALL_RECORD_DELETED) == 0 &&
            (r.property & CALL_RECORD_MISSED) != 0 && (r.property & CALL_RECORD_READ) == 0)
            n++;
    miss_call_cnt.store(n);
    return n > 0;
}

// Adds the row text at the next circular row and stores the table; the row
// written in *row. On any failure the table and the file stay as they were.
int circle_add(const char* text, int length, int* row)
{
    if (pcall_record_table == nullptr || circle.state != 0) return -1;
    const Qel_Table_Record rec = {length, text};
    const std::string old_header = row_text(0);
    const int old_next = circle.next_row;
    const int count = pcall_record_table->record_count;
    std::string dropped_media;
    if (count > CALL_RECORD_MAX) {
        const int at = circle.next_row;
        if (at < 1 || at >= count) return -1;
        const std::string old_row = row_text(at);
        Call_Record old{};
        if (read_row(at, &old) && strcmp(old.relation, "-") != 0) dropped_media = old.relation;
        // A stored row of another length (a damaged file) is replaced all the
        // same: refusing it would stop the table at that row for good.
        if (Modify_one_qel_record(&rec, pcall_record_table, at) != 0) return -1;
        if (header_in_memory(at >= CALL_RECORD_MAX ? 1 : at + 1) != 0 || store_table() != 0) {
            put_row(at, old_row);
            put_row(0, old_header);
            circle.next_row = old_next;
            return -1;
        }
        *row = at;
    } else {
        if (circle.next_row != 1 && header_in_memory(1) != 0) return -1;
        if (add_one_qel_record(pcall_record_table, &rec) != 0) {
            put_row(0, old_header);
            circle.next_row = old_next;
            return -1;
        }
        if (store_table() != 0) {
            delete_one_qel_record(pcall_record_table, pcall_record_table->record_count - 1);
            put_row(0, old_header);
            circle.next_row = old_next;
            return -1;
        }
        *row = count;
    }
    if (!dropped_media.empty()) Delete_VideoFile(dropped_media.c_str());
    flush_folder();
    return 0;
}

// Rows changed in memory, stored together in one replace or put back.
struct Row_Changes {
    std::vector<std::pair<int, std::string>> before;

    // The record in place of row when its text keeps the row's length.
    bool put(int row, const Call_Record& r)
    {
        char text[CALL_RECORD_ROW_LEN + 8];
        const int n = record_to_text(r, text, sizeof text);
        std::string old = row_text(row);
        if (n < 0 || n != static_cast<int>(old.size())) return false;
        if (put_row(row, std::string(text, static_cast<size_t>(n))) != 0) return false;
        before.emplace_back(row, std::move(old));
        return true;
    }
    // 0, or -1 with every changed row back as it was.
    int store()
    {
        if (before.empty()) return 0;
        if (store_table() != 0) {
            for (const auto& b : before) put_row(b.first, b.second);
            return -1;
        }
        flush_folder();
        return 0;
    }
};

bool is_view(const Qel_Table* t)
{
    return t != nullptr && (t == pcall_record_incoming || t == pcall_record_outgoing || t == pcall_record_missed ||
                            t == pvideo_record);
}

// Lowers the missed count by one, never below 0; true when it reached 0.
bool lower_missed()
{
    int32_t n = miss_call_cnt.load();
    while (n > 0 && !miss_call_cnt.compare_exchange_weak(n, n - 1)) {
    }
    return n == 1;
}

}  // namespace

// ---- load ----

namespace {

// The table file, read no further than a table of the header and 121
// records can reach: a file grown past that (damage, or planted) is cut at
// the last whole line there, and rows past the 121 records are dropped,
// both with a line.
Qel_Table* load_bounded_table()
{
    constexpr size_t kMaxBytes = static_cast<size_t>(CALL_RECORD_MAX + 1) * (CALL_RECORD_ROW_LEN + 64) + 4096;
    std::string text;
    bool more = false;
    if (plat_read_file_lines(kTablePath, text, kMaxBytes, &more) != 0) return nullptr;
    if (more) {
        printf("call record: \"%s\" is larger than a table of %d records: read up to %zu bytes, the rest dropped\n",
               kTablePath, CALL_RECORD_MAX, text.size());
    }
    Qel_Table* t = load_qel_table_text(text, kTablePath);
    if (t != nullptr && t->record_count > CALL_RECORD_MAX + 1) {
        printf("call record: \"%s\" holds %d rows, the table %d: the rows past them dropped\n", kTablePath,
               t->record_count, CALL_RECORD_MAX + 1);
        while (t->record_count > CALL_RECORD_MAX + 1) delete_one_qel_record(t, t->record_count - 1);
    }
    return t;
}

}  // namespace

int api_load_call_record()
{
    bool light = false;
    {
        Mutex_Guard g(&Call_Record_Lock);
        Qel_Table* t = load_bounded_table();
        if (t != nullptr) {
            printf("load table from \"%s\".\n", kTablePath);
            printf_one_table(t);
            if (columns_match(t)) {
                if (pcall_record_table != nullptr) free_qel_table_file_buffer(pcall_record_table);
                pcall_record_table = t;
                if (circle_init() == 0) light = recount_missed();
            } else {
                printf("call record: \"%s\" has other columns\n", kTablePath);
                free_qel_table_file_buffer(t);
                t = nullptr;
            }
        }
        if (t == nullptr) {
            printf("call record: no table in \"%s\": made anew with no records\n", kTablePath);
            if (pcall_record_table != nullptr) free_qel_table_file_buffer(pcall_record_table);
            pcall_record_table = nullptr;
            recreate_table();
            miss_call_cnt.store(0);
        }
    }
    if (light) API_LedControl(LED_REQ_MISSED_CALL_ON, 0, 0);
    return 0;
}

// ---- registration ----

namespace {

// Whether relation names the clip the recorder still writes.
bool clip_still_open(const char* relation)
{
    if (relation == nullptr || API_RecordState() == 0 || memo_video_record_kind() != 1) return false;
    char name[MEMO_NAME_SIZE] = {};
    memo_video_record_filename(name, sizeof name);
    return strncmp(name, relation, sizeof(Call_Record{}.relation)) == 0;
}

int register_stamped(Call_Record* record);

// A record whose clip is still being written waits for the clip to close
// (the recorder's 10 s at most, then some room): it names the clip only
// once the clip is whole on the card.
constexpr int kClipWaitMs = 60000;
constexpr int kClipPollMs = 100;

void* register_after_clip(void* arg)
{
    std::unique_ptr<Call_Record> r(static_cast<Call_Record*>(arg));
    for (int waited = 0; clip_still_open(r->relation) && waited < kClipWaitMs; waited += kClipPollMs)
        plat_sleep_ms(kClipPollMs);
    register_stamped(r.get());
    return nullptr;
}

}  // namespace

int api_register_one_call_record(Call_Record* record)
{
    if (record == nullptr) return -1;
    char stamp[sizeof record->time];
    time_text(stamp, sizeof stamp);
    snprintf(record->time, 19, "%s", stamp);
    if (clip_still_open(record->relation)) {
        auto* copy = new Call_Record(*record);
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
        pthread_t thread;
        const int r = pthread_create(&thread, &attr, register_after_clip, copy);
        pthread_attr_destroy(&attr);
        if (r == 0) {
            printf("call record: \"%.40s\" is still being recorded: the record is stored once it is closed\n",
                   record->relation);
            return 0;
        }
        delete copy;  // no thread: stored now, as before
    }
    return register_stamped(record);
}

namespace {

int register_stamped(Call_Record* record)
{
    int result = -1;
    bool missed = false;
    {
        Mutex_Guard g(&Call_Record_Lock);
        if (pcall_record_table == nullptr) return -1;
        char text[CALL_RECORD_ROW_LEN + 8];
        const int n = record_to_text(*record, text, sizeof text);
        if (n < 0) return -1;
        int row = -1;
        result = circle_add(text, n, &row);
        if (result != 0) {
            printf("call record: not stored\n");
            return result;
        }
        printf("call record: row %d \"%.*s\"\n", row, n, text);
        fflush(stdout);
        if ((record->property & CALL_RECORD_MISSED) != 0) {
            miss_call_cnt.fetch_add(1);
            missed = true;
        }
    }
    if (missed) {
        API_add_Inform_to_VideoMenu_queue(kInformMissedCall);
        API_LedControl(LED_REQ_MISSED_CALL_ON, 0, 0);
    }
    return result;
}

}  // namespace

// ---- reading ----

int RecordTb_CircleWrite_Add_IndexTransfer(int index) { return index_transfer(index); }

int call_record_get_total_index_inner(const Qel_Table_Record* record)
{
    if (pcall_record_table == nullptr || record == nullptr) return -1;
    for (int i = 0; i < pcall_record_table->record_count; i++)
        if (pcall_record_table->records[i].text == record->text) return i;
    return -1;
}

int call_record_get_total_index(const Qel_Table_Record* record)
{
    Mutex_Guard g(&Call_Record_Lock);
    return call_record_get_total_index_inner(record);
}

int get_callrecord_table_record_items_inner(Qel_Table* table, int index, Call_Record* record)
{
    if (table == nullptr || record == nullptr) return -1;
    const Qel_Table_Record* rec = get_one_qel_record_without_keyvalue(table, index);
    if (rec == nullptr) return -1;
    if (is_view(table) && call_record_get_total_index_inner(rec) < 0) return -1;
    return text_to_record(rec->text, rec->len, record) ? 0 : -1;
}

int get_callrecord_table_record_items(Qel_Table* table, int index, Call_Record* record)
{
    Mutex_Guard g(&Call_Record_Lock);
    return get_callrecord_table_record_items_inner(table, index, record);
}

int call_record_filter(int kind)
{
    bool light = false;
    {
        Mutex_Guard g(&Call_Record_Lock);
        if (pcall_record_table == nullptr || kind < 0 || kind > 4) return -1;
        if (kind == 4) {
            light = recount_missed();
        } else {
            Qel_Table** views[] = {&pcall_record_incoming, &pcall_record_outgoing, &pcall_record_missed,
                                   &pvideo_record};
            Qel_Table*& view = *views[kind];
            if (view != nullptr) release_one_qel_tabl(view);
            view = create_one_qel_view(pcall_record_table);
            if (view == nullptr) return -1;
            Call_Record r;
            for (int i = 0; index_transfer(i) >= 0; i++) {
                const int row = index_transfer(i);
                if (!read_row(row, &r) || (r.property & CALL_RECORD_DELETED) != 0) continue;
                const bool take = kind == 0   ? r.event_type == 0 && r.sub_type == 1
                                  : kind == 1 ? r.event_type == 0 && r.sub_type == 0
                                  : kind == 2 ? r.event_type == 0 && (r.property & CALL_RECORD_MISSED) != 0
                                              : r.event_type == 1;
                if (take) add_one_qel_view_record(view, pcall_record_table, row);
            }
        }
    }
    if (light) API_LedControl(LED_REQ_MISSED_CALL_ON, 0, 0);
    return 0;
}

namespace {

// The older builders' match: raw column texts, as the rows store them.
Qel_Table* raw_text_view(const char* event_type, const char* sub_type)
{
    Mutex_Guard g(&Call_Record_Lock);
    if (pcall_record_table == nullptr) return nullptr;
    Qel_Table* view = create_one_qel_view(pcall_record_table);
    if (view == nullptr) return nullptr;
    auto column_is = [](int row, const char* column, const char* want) {
        char text[8] = {};
        int length = sizeof text - 1;
        return get_one_table_record_string(pcall_record_table, row, column, text, &length) == 0 &&
               strcmp(text, want) == 0;
    };
    Call_Record r;
    for (int i = 0; index_transfer(i) >= 0; i++) {
        const int row = index_transfer(i);
        if (!column_is(row, "EVENT_TYPE", event_type)) continue;
        if (sub_type != nullptr && !column_is(row, "EVENT_SUB_TYPE", sub_type)) continue;
        if (!read_row(row, &r) || (r.property & CALL_RECORD_DELETED) != 0) continue;
        add_one_qel_view_record(view, pcall_record_table, row);
    }
    return view;
}

}  // namespace

Qel_Table* create_call_record_index_table(int sub_type)
{
    if (sub_type != 0 && sub_type != 1) return nullptr;
    return raw_text_view("00", sub_type == 1 ? "01" : "00");
}

void free_call_record_index_table(Qel_Table* view)
{
    if (view != nullptr) release_one_qel_tabl(view);
}

Qel_Table* create_video_record_index_table() { return raw_text_view("01", nullptr); }

void free_video_record_index_table(Qel_Table* view)
{
    if (view != nullptr) release_one_qel_tabl(view);
}

int32_t get_miss_call_nums() { return miss_call_cnt.load(); }

// ---- changes ----

int call_record_modify(const Qel_Table_Record* record, int kind)
{
    bool all_read = false;
    {
        Mutex_Guard g(&Call_Record_Lock);
        const int row = call_record_get_total_index_inner(record);
        Call_Record r;
        if (row < 1 || !read_row(row, &r)) return -1;
        const bool unread_missed = r.event_type == 0 && (r.property & CALL_RECORD_MISSED) != 0 &&
                                   (r.property & CALL_RECORD_READ) == 0;
        std::string media;
        switch (kind) {
        case 0:
            if ((r.property & CALL_RECORD_READ) != 0) return 0;
            r.property |= CALL_RECORD_READ;
            break;
        case 1: r.property |= CALL_RECORD_DELETED; break;
        case 2:
            if (strcmp(r.relation, "-") != 0) media = r.relation;
            strcpy(r.relation, "-");
            r.property |= CALL_RECORD_DELETED;
            break;
        default: return -1;
        }
        Row_Changes change;
        if (!change.put(row, r) || change.store() != 0) return -1;
        if (!media.empty()) Delete_VideoFile(media.c_str());
        if (kind == 0 && unread_missed) all_read = lower_missed();
    }
    if (all_read) API_LedControl(LED_REQ_MISSED_CALL_OFF, 0, 0);
    return 0;
}

int call_record_allmiss_mark_read()
{
    {
        Mutex_Guard g(&Call_Record_Lock);
        if (pcall_record_table == nullptr) return -1;
        Row_Changes changes;
        Call_Record r;
        for (int row = 1; row < pcall_record_table->record_count; row++) {
            if (!read_row(row, &r) || r.event_type != 0 || (r.property & CALL_RECORD_DELETED) != 0 ||
                (r.property & CALL_RECORD_MISSED) == 0 || (r.property & CALL_RECORD_READ) != 0)
                continue;
            r.property |= CALL_RECORD_READ;
            changes.put(row, r);
        }
        if (changes.store() != 0) return -1;
        miss_call_cnt.store(0);
    }
    API_LedControl(LED_REQ_MISSED_CALL_OFF, 0, 0);
    return 0;
}

int call_record_delete_last_20_jpeg()
{
    Mutex_Guard g(&Call_Record_Lock);
    if (pcall_record_table == nullptr) return -1;
    if (pcall_record_table->record_count <= kPhotoRoomRows) return 0;
    std::vector<int> oldest;
    int photos = 0;
    Call_Record r;
    for (int i = 0; index_transfer(i) >= 0; i++) {
        const int row = index_transfer(i);
        if (!read_row(row, &r) || (r.property & CALL_RECORD_DELETED) != 0 || strstr(r.relation, ".jpg") == nullptr)
            continue;
        photos++;
        if (oldest.size() < kPhotoRoomFree) oldest.push_back(row);
    }
    if (photos <= kPhotoRoomRows) return 0;
    Row_Changes changes;
    std::vector<std::string> files;
    for (int row : oldest) {
        if (!read_row(row, &r)) continue;
        const std::string file = r.relation;
        r.property |= CALL_RECORD_DELETED;
        strcpy(r.relation, "-");
        if (!changes.put(row, r)) break;
        files.push_back(file);
    }
    if (changes.store() != 0) return -1;
    for (const auto& f : files) Delete_VideoFile(f.c_str());
    return 0;
}

void call_record_delete_all()
{
    std::vector<std::string> files;
    {
        Mutex_Guard g(&Call_Record_Lock);
        Call_Record r;
        for (int row = 1; pcall_record_table != nullptr && row < pcall_record_table->record_count; row++)
            if (read_row(row, &r) && r.event_type != 3 && strcmp(r.relation, "-") != 0) files.push_back(r.relation);
        if (pcall_record_table != nullptr) free_qel_table_file_buffer(pcall_record_table);
        pcall_record_table = nullptr;
        recreate_table();
        miss_call_cnt.store(0);
        release_views();
        if (pcall_record_table == nullptr) return;  // the old table stays in the file
    }
    for (const auto& f : files) Delete_VideoFile(f.c_str());
    API_LedControl(LED_REQ_MISSED_CALL_OFF, 0, 0);
}
