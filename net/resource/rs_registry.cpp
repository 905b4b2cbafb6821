// Resource registry (ResourceTb_Run): the table of "/mnt/nand1-2/
// ResourceTable.csv", its change counters and the auto-save timer.
#include "net/resource/rs_registry.h"

#include "base/runtime/os_timer.h"
#include "base/store/qel_table.h"
#include "platform/fault_point.h"
#include "platform/plat_time.h"
#include "platform/unit_root.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <unistd.h>

// Keeps a table in memory of which file holds each resource id and brings it to flash later, in
// batches. The public functions that use the table take the mutex and then call helpers that
// expect it held. Changes to rows are counted by note_change, and flush_locked reads those
// counters to decide whether to write and whether appending is enough. Loading creates and starts
// the timer that calls the flush, so without a load nothing is saved unless a caller flushes. The
// directory hook is called with the mutex released.
Rs_Registry_Hooks rs_registry_hooks;

namespace {

struct Resource_Tb_Run {
    std::mutex lock;
    Qel_Table* table = nullptr;
    int64_t last_change_ms = 0;  // monotonic
    uint32_t changed = 0;        // rows changed (or dropped) since the last save
    uint32_t added = 0;          // rows added since the last save
    Os_Timer timer{};
    bool timer_made = false;
};
Resource_Tb_Run ResourceTb_Run;

using Lock = std::lock_guard<std::mutex>;

constexpr const char* kColumns[] = {"RID", "FILENAME", "GET_TIME", "ERR_CODE", "LAST_UPDATE", "UPDATE_RESULT"};
constexpr int32_t kWidths[] = {40, RS_FILENAME_MAX, 40, 40, 40, 40};
constexpr int kColumnCount = 6;

Qel_Table* Init_ResourceTb_Head()
{
    Qel_Key_Name names[kColumnCount];
    for (int i = 0; i < kColumnCount; i++) names[i] = {static_cast<int32_t>(strlen(kColumns[i])), kColumns[i]};
    return create_one_qel_table(kColumnCount, names, kWidths);
}

// The order of the columns counts, not just their names: field() looks a value up by name, but
// row_text() writes values by position. A file with the same names in another order would get new
// rows with values in the wrong columns, so it is refused.
bool layout_ok(Qel_Table* t)
{
    if (t == nullptr || t->column_count != kColumnCount) return false;
    for (int i = 0; i < kColumnCount; i++)
        if (t->key_name[i].len != static_cast<int32_t>(strlen(kColumns[i])) ||
            memcmp(t->key_name[i].name, kColumns[i], strlen(kColumns[i])) != 0)
            return false;
    return true;
}

// len goes in as the column's width and comes back as the value's length; buf holds the widest
// column, 80 bytes, and a zero. A value that cannot be read comes back empty, which read_row turns
// into 0 for the numeric columns.
std::string field(Qel_Table* t, int row, int column)
{
    char buf[RS_FILENAME_MAX + 1] = {};
    int len = kWidths[column];
    if (get_one_table_record_string(t, row, kColumns[column], buf, &len) != 0) return {};
    return std::string(buf, static_cast<size_t>(len));
}

bool read_row(Qel_Table* t, int row, Resource_Record* r)
{
    std::string rid = field(t, row, 0);
    std::string name = field(t, row, 1);
    if (rid.empty() || name.empty()) return false;
    *r = {};
    r->rid = static_cast<uint32_t>(strtoul(rid.c_str(), nullptr, 10));
    snprintf(r->file_name, sizeof r->file_name, "%s", name.c_str());
    r->get_time = static_cast<uint32_t>(strtoul(field(t, row, 2).c_str(), nullptr, 10));
    r->err_code = static_cast<int32_t>(strtol(field(t, row, 3).c_str(), nullptr, 10));
    r->last_update = static_cast<uint32_t>(strtoul(field(t, row, 4).c_str(), nullptr, 10));
    r->update_result = static_cast<int32_t>(strtol(field(t, row, 5).c_str(), nullptr, 10));
    return true;
}

// Call with the lock held. The first row with the rid wins, and rows without a RID or file name
// are passed over. The index is good until a row is deleted.
int find_row(uint32_t rid, Resource_Record* r)
{
    Qel_Table* t = ResourceTb_Run.table;
    if (t == nullptr) return -1;
    for (int i = 0; i < t->record_count; i++) {
        Resource_Record rec;
        if (read_row(t, i, &rec) && rec.rid == rid) {
            if (r != nullptr) *r = rec;
            return i;
        }
    }
    return -1;
}

// The values must stand in the order of kColumns. The longest row has 10 + 80 + 10 + 11 + 10 + 11
// characters and 5 commas, 137 in all, so text[200] does not cut it. A comma in the file name
// would shift the later values, which is why ResourceTb_PlainFileName refuses one.
std::string row_text(const Resource_Record& r)
{
    char text[200];
    snprintf(text, sizeof text, "%u,%s,%u,%d,%u,%d", r.rid, r.file_name, r.get_time, r.err_code, r.last_update,
             r.update_result);
    return text;
}

// Each change restarts the 600 s wait, so a run of changes is written together after the last. The
// monotonic clock keeps the wait right when the time of day is set.
void note_change(bool addition)
{
    if (addition) ResourceTb_Run.added++;
    else ResourceTb_Run.changed++;
    ResourceTb_Run.last_change_ms = plat_mono_ms();
}

void drop_row(int row)
{
    delete_one_qel_record(ResourceTb_Run.table, row);
    note_change(false);
}

int flush_locked(int force)
{
    Resource_Tb_Run& s = ResourceTb_Run;
    if (s.table == nullptr || (s.changed == 0 && s.added == 0)) return 0;
    // Just the value 1 forces a write. A change exactly 600000 ms old still waits; the timer
    // writes it on a later run.
    if (force != 1 && plat_mono_ms() - s.last_change_ms <= RS_SAVE_AFTER_MS) return 0;
    plat_fault_point("resource_flush_before_write");
    int rc;
    // Added rows stand at the end of the table, so additions alone can be appended: with 10 rows
    // saved and 2 added, record_count is 12 and the write starts at row 10 for 2 rows. A changed
    // or dropped row alters what the file already holds, so the whole file is replaced.
    if (s.changed == 0 && s.added <= static_cast<uint32_t>(s.table->record_count))
        rc = save_qel_table_file_buffer(s.table, s.table->record_count - static_cast<int>(s.added),
                                        static_cast<int>(s.added), RESOURCE_TABLE_FILE);
    else
        rc = replace_qel_table_file_buffer(s.table, RESOURCE_TABLE_FILE);
    if (rc != 0) {
        // The counters and last_change_ms stay as they are, so the next timer run tries again
        // without a new wait.
        printf("ResourceTable: flush failed (%d), kept for the next try.\n", rc);
        return -1;
    }
    plat_fault_point("resource_flush_after_write");
    s.changed = 0;
    s.added = 0;
    return 0;
}

int verify_locked()
{
    Qel_Table* t = ResourceTb_Run.table;
    if (t == nullptr) return 0;
    // i moves on just when a row is kept; after drop_row the next row stands at the same index,
    // and stepping on would skip it.
    for (int i = 0; i < t->record_count;) {
        Resource_Record r;
        FILE* f = read_row(t, i, &r) ? plat_fopen(r.file_name, "r") : nullptr;
        if (f != nullptr) {
            fclose(f);
            i++;
            continue;
        }
        printf("ResourceTable: rid %u dropped, its file \"%s\" cannot be read.\n", r.rid, r.file_name);
        drop_row(i);
    }
    return flush_locked(1);
}

}  // namespace

bool ResourceTb_PlainFileName(const char* path)
{
    if (path == nullptr) return false;
    const size_t folder = strlen(RESOURCE_FOLDER);
    if (strncmp(path, RESOURCE_FOLDER, folder) != 0) return false;
    const char* name = path + folder;
    if (*name == '\0' || strcmp(name, ".") == 0 || strcmp(name, "..") == 0) return false;
    // The limit is for the whole path: the folder takes 13 of the 80 bytes, which leaves 67 for
    // the name.
    if (strlen(path) > static_cast<size_t>(RS_FILENAME_MAX)) return false;
    // The table keeps inner blanks but trims them at a value's ends.
    if (name[0] == ' ' || path[strlen(path) - 1] == ' ') return false;
    for (const char* c = name; *c != '\0'; c++)
        if (*c == '/' || *c == ',' || *c == '=' || static_cast<unsigned char>(*c) < ' ' || *c == 0x7F) return false;
    return true;
}

int API_Load_ResourceTable()
{
    Resource_Tb_Run& s = ResourceTb_Run;
    {
        Lock g(s.lock);
        s.changed = 0;
        s.added = 0;
        if (s.table != nullptr) free_qel_table_file_buffer(s.table);
        s.table = nullptr;
        Qel_Table* t = load_qel_table_file(RESOURCE_TABLE_FILE);
        if (t != nullptr && !layout_ok(t)) {
            printf("ResourceTable: %s has another header, started empty.\n", RESOURCE_TABLE_FILE);
            free_qel_table_file_buffer(t);
            t = nullptr;
            s.table = Init_ResourceTb_Head();
            // Counted as a change, not an addition, because appending would put new rows under the
            // foreign header.
            note_change(false);  // the next flush replaces the file
        } else if (t == nullptr) {
            printf("ResourceTable: no %s, an empty registry.\n", RESOURCE_TABLE_FILE);
            s.table = Init_ResourceTb_Head();
        } else {
            s.table = t;
            for (int i = 0; i < t->record_count;) {
                Resource_Record r;
                if (read_row(t, i, &r) && ResourceTb_PlainFileName(r.file_name)) {
                    i++;
                    continue;
                }
                printf("ResourceTable: row %d dropped, \"%s\" is no file directly in %s.\n", i,
                       field(t, i, 1).c_str(), RESOURCE_FOLDER);
                drop_row(i);
            }
            // Runs after the name check, so no file outside the folder is opened. Its forced flush
            // also writes the rows dropped above.
            verify_locked();
            for (int i = 0; i < t->record_count; i++) {
                Resource_Record r;
                if (read_row(t, i, &r))
                    printf("ResourceTable: rid %u file \"%s\" time %u status %d\n", r.rid, r.file_name, r.get_time,
                           r.err_code);
            }
        }
        if (!s.timer_made) {
            OS_CreateTimer(&s.timer, ResourceTable_AutoSave_Timer_Callback, RS_AUTOSAVE_TICKS);
            s.timer_made = true;
        }
    }
    OS_StartTimer(&s.timer);
    return 0;
}

int API_ResourceTb_GetOneRecord(uint32_t rid, Resource_Record* record)
{
    Lock g(ResourceTb_Run.lock);
    Resource_Record r;
    if (find_row(rid, &r) < 0) return -1;
    if (record != nullptr) *record = r;
    return 0;
}

// A replaced row starts afresh, with last_update and update_result back at 0. The old file is not
// deleted here, and its name is handed out even when it equals the new one, so a caller that
// deletes the old file must compare the two first.
int API_ResourceTb_AddOneRecord(uint32_t rid, int status, const char* file_name, char* old_file_name)
{
    if (old_file_name != nullptr) old_file_name[0] = '\0';
    if (!ResourceTb_PlainFileName(file_name)) {
        printf("ResourceTable: rid %u refused, \"%s\" is no file directly in %s.\n", rid,
               file_name != nullptr ? file_name : "", RESOURCE_FOLDER);
        return -1;
    }
    Lock g(ResourceTb_Run.lock);
    if (ResourceTb_Run.table == nullptr) ResourceTb_Run.table = Init_ResourceTb_Head();
    if (ResourceTb_Run.table == nullptr) return -1;
    Resource_Record r{};
    r.rid = rid;
    snprintf(r.file_name, sizeof r.file_name, "%s", file_name);
    r.get_time = static_cast<uint32_t>(plat_time());
    r.err_code = status;
    const std::string text = row_text(r);
    const Qel_Table_Record rec{static_cast<int32_t>(text.size()), text.c_str()};
    Resource_Record old;
    int row = find_row(rid, &old);
    if (row >= 0) {
        if (Modify_one_qel_record(&rec, ResourceTb_Run.table, row) != 0) return -1;
        if (old_file_name != nullptr) snprintf(old_file_name, RS_FILENAME_MAX + 1, "%s", old.file_name);
        note_change(false);
    } else {
        if (add_one_qel_record(ResourceTb_Run.table, &rec) != 0) return -1;
        note_change(true);
    }
    return 0;
}

int API_ResourceTb_Flush_Process(int force)
{
    Lock g(ResourceTb_Run.lock);
    return flush_locked(force);
}

int API_ResourceTb_Verify()
{
    Lock g(ResourceTb_Run.lock);
    return verify_locked();
}

int API_ResourceTb_ClearWithFail()
{
    {
        Lock g(ResourceTb_Run.lock);
        Resource_Tb_Run& s = ResourceTb_Run;
        if (s.table != nullptr) {
            for (int i = 0; i < s.table->record_count; i++) {
                Resource_Record r;
                if (read_row(s.table, i, &r) && ResourceTb_PlainFileName(r.file_name))
                    unlink(plat_path(r.file_name).c_str());
            }
            free_qel_table_file_buffer(s.table);
        }
        unlink(plat_path(RESOURCE_TABLE_FILE).c_str());
        sync();
        s.table = Init_ResourceTb_Head();
        s.changed = 0;
        s.added = 0;
    }
    // Called after the lock is released, so the hook may use registry functions that take it.
    if (rs_registry_hooks.directory_free != nullptr) rs_registry_hooks.directory_free();
    return 0;
}

// Removes the row alone; the file stays on flash, and its name is copied out for the caller.
int API_ResourceTb_DelOneRecord(uint32_t rid, char* file_name)
{
    Lock g(ResourceTb_Run.lock);
    Resource_Record r;
    int row = find_row(rid, &r);
    if (row < 0) return -1;
    if (file_name != nullptr) snprintf(file_name, RS_FILENAME_MAX + 1, "%s", r.file_name);
    drop_row(row);
    return 0;
}

// Rewrites the row from its stored values, so get_time and err_code keep what the arrival
// recorded.
int API_Resource_HaveUpdated(uint32_t rid, int result)
{
    Lock g(ResourceTb_Run.lock);
    Resource_Record r;
    int row = find_row(rid, &r);
    if (row < 0) return -1;
    r.last_update = static_cast<uint32_t>(plat_time());
    r.update_result = result;
    const std::string text = row_text(r);
    const Qel_Table_Record rec{static_cast<int32_t>(text.size()), text.c_str()};
    if (Modify_one_qel_record(&rec, ResourceTb_Run.table, row) != 0) return -1;
    note_change(false);
    return 0;
}

void ResourceTable_AutoSave_Timer_Callback()
{
    API_ResourceTb_Flush_Process(0);
    // Restarted after the flush whatever it returned, so a failed write is tried again 75 s later.
    OS_RetriggerTimer(&ResourceTb_Run.timer);
}
