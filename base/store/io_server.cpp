// Parameter server (vdp_IoServer): task 12, the parameter files, requests.
#include "base/store/io_server.h"

#include "platform/fault_point.h"
#include "platform/plat_time.h"
#include "platform/plat_trace.h"
#include "platform/unit_root.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_set>
#include <vector>

// Keeps the unit's parameter table in memory, answers reads and writes of it, and stores it in a
// file backed by a backup file and a factory file. A task posts an Io_Param_Msg to
// vdp_io_server_mesg_queue; vdp_io_server_mesg_data_process does the work on the server thread and
// the answer returns on the task's own sync queue. The server's own thread works on the table
// directly, as queueing to itself would block. A write replaces a row, marks the table dirty and
// restarts a timer whose callback posts the save. Loading tries the current file, then the backup,
// then the factory values, and repairs damaged rows on the way.
Io_Property ioProperty;
// 1 while the server thread handles a message. IfIoServerIsBusy polls it before a requester posts,
// so it has to drop back to 0 on every path out of the handler.
std::atomic<uint8_t> flag_switch_io{0};
// Links to the UDP, bus, table and startup code. A hook may stay null: the code tests it before
// the call and then drops the reply, reports a failure or uses its own default.
Io_Server_Hooks io_server_hooks;
Vdp_Common_Queue vdp_io_server_mesg_queue;
// Carries bus answers from API_IoServer_BeResponse to ToRead_ToWrite_WQ_Process. It has no handler
// of its own: the server thread takes entries off it while it waits.
Vdp_Common_Queue vdp_io_server_sync_queue;

namespace {

using Lock = std::lock_guard<std::mutex>;
using Table = std::unique_ptr<Qel_Table, int (*)(Qel_Table*)>;

// Files: loading, saving, restoring and reloading, one at a time (the
// server thread and the production-test page's reload). Taken before
// table_lock, never inside it.
std::mutex files_lock;
// The current file was repaired at load while the backup loads whole: the
// damaged file is not kept as the backup (files_lock).
bool backup_protected = false;
// The table pointers and every row access: the server's changes, its reads
// and the direct reads of other threads. A reader sees a row either before
// or after a change, and a reload never frees a table in use.
std::mutex table_lock;
// Raised by every change of the table (under table_lock), so that a save
// knows whether a write came in while it wrote the file.
std::atomic<uint32_t> write_generation{0};
// Timer calls are skipped until IoServerStateInit has created the timer. The flag stays set
// afterwards, so a second init does not create it again.
std::atomic<bool> timer_created{false};

// Takes ownership of a raw table, so that early returns free it. The deleter is a plain function
// pointer, which is why an empty Table is written own(nullptr).
Table own(Qel_Table* t) { return Table(t, free_qel_table_file_buffer); }

// Folds A to Z only and ignores the locale, so keys compare the same on any setting.
bool equal_nocase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); i++) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// Field column of record row (empty fields skipped, as the reader stores
// them); false when the row or the field does not exist.
bool field_of(Qel_Table* t, int row, int column, std::string& out)
{
    const Qel_Table_Record* r = get_one_qel_record_without_keyvalue(t, row);
    if (r == nullptr) return false;
    char buf[256];
    // In: the room in buf; out: the length of the field. The text is taken by that length, not up
    // to a NUL.
    int len = sizeof buf;
    if (get_one_record_string(r, column, buf, &len) != 0) return false;
    out.assign(buf, static_cast<size_t>(len));
    return true;
}

// Gives an empty string for a row that does not exist, so a comparison with it simply fails.
std::string record_text(Qel_Table* t, int row)
{
    const Qel_Table_Record* r = get_one_qel_record_without_keyvalue(t, row);
    return r == nullptr ? std::string() : std::string(r->text, static_cast<size_t>(r->len));
}

bool row_has_key(Qel_Table* t, int row, const std::string& key)
{
    std::string k;
    return field_of(t, row, 0, k) && equal_nocase(k, key);
}

// The row of a parameter: row index holds it in a sound file; otherwise the
// first row with its key. -1 when none.
int find_row(Qel_Table* t, int index)
{
    if (t == nullptr) return -1;
    std::string key = io_param_key(index);
    // The quick way: io_data_table_repair puts parameter j at row j, so the first look normally
    // hits. The key is still compared, because a missing row shifts the later ones up.
    if (index < t->record_count && row_has_key(t, index, key)) return index;
    // With a key stored twice the first row wins, the same choice as in rows_by_index, so loader
    // and server agree on the row.
    for (int r = 0; r < t->record_count; r++)
        if (row_has_key(t, r, key)) return r;
    return -1;
}

// The first row of each parameter's key ("0x" and eight hex digits of its
// id, in any case), -1 for parameters without one: one pass for the loader.
std::vector<int> rows_by_index(Qel_Table* t)
{
    std::vector<int> rows(IO_PARAM_COUNT, -1);
    for (int r = 0; t != nullptr && r < t->record_count; r++) {
        std::string key;
        uint32_t id = 0;
        // The length is tested first, so that reading 10 characters and key[1] stays inside the
        // string. A header-like or foreign key is passed over.
        if (!field_of(t, r, 0, key) || key.size() != 10 || key[0] != '0' || (key[1] != 'x' && key[1] != 'X') ||
            io_parse_number(key.data(), 10, &id) != 0 || id < IO_PARAM_ID_BASE ||
            id >= IO_PARAM_ID_BASE + IO_PARAM_COUNT)
            continue;
        // The distance from the base is the parameter's index: an id of IO_PARAM_ID_BASE + 5 fills
        // slot 5. The range test above keeps the subscript inside the vector.
        int& slot = rows[id - IO_PARAM_ID_BASE];
        // A later row with the same key leaves the slot alone; the repair then finds that row
        // unused and drops it.
        if (slot < 0) slot = r;
    }
    return rows;
}

// Characters that a stored text cannot hold and read back.
const char* unstorable_text(std::string_view text)
{
    // Returns a phrase for the log that names what is in the way, or null when the text can be
    // stored. The comma would split the row into another field.
    if (text.find(',') != std::string_view::npos) return "a comma";
    if (text.find('=') != std::string_view::npos) return "\"=\"";
    // The explicit length of 3 keeps the NUL in the search set; built from a plain literal the set
    // would end before it.
    if (text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos) return "a line break or NUL";
    if (text.find("[TABLE_END]") != std::string_view::npos) return "[TABLE_END]";
    return nullptr;
}

// Lowest byte first, whatever the processor's own order: 0x1234 with width 2 is stored as 34 12.
void put_le(uint8_t* p, uint32_t v, int width)
{
    for (int b = 0; b < width; b++) p[b] = static_cast<uint8_t>(v >> (8 * b));
}

// Reverses put_le by starting at the top byte: for 34 12 it takes 0x12, shifts it up and adds
// 0x34, which gives 0x1234.
uint32_t get_le(const uint8_t* p, int width)
{
    uint32_t v = 0;
    for (int b = width - 1; b >= 0; b--) v = v << 8 | p[b];
    return v;
}

// The reply to a remote unit goes through the UDP link's hook.
void reply_to_remote(const Io_Param_Msg& m)
{
    // Without a hook the reply is dropped; there is no other way out to the network here.
    if (io_server_hooks.reply_to_remote != nullptr) io_server_hooks.reply_to_remote(&m);
}

// Turns a number between the table side's low-byte-first order and the network's opposite order.
// Values wider than four bytes pass unchanged, because FourByteDataSwap acts on widths 1 to 4.
void reverse_number(Io_Param_Msg& m) { FourByteDataSwap(m.data, io_param_width(m.index)); }

// Variable-length values: "0x%04x 0x%04x text" of reserved word, length and
// a blank-free text; on the queues {reserved, length, text}.
void inner_read_write_var(Qel_Table* t, Io_Param_Msg& m, bool write)
{
    // The caller holds table_lock for both directions, as for InnerRead and InnerWrite, which hand
    // over to this function.
    if (m.index >= IO_PARAM_COUNT) {
        m.result = IO_RESULT_NO_ROW;
        m.length = 0;
        return;
    }
    int row = find_row(t, m.index);
    if (row < 0) {
        m.result = IO_RESULT_RANGE;
        m.length = 0;
        return;
    }
    if (write) {
        // The text length is the smallest of the declared length, the limit and the bytes really
        // in the message. A message of 12 bytes that declares 20 gives 12 - 4 = 8; one shorter
        // than its 4-byte head gives 0, not a negative length.
        int len = std::min<int>({static_cast<int>(get_le(m.data + 2, 2)), IO_VAR_TEXT_MAX, std::max(m.length - 4, 0)});
        std::string_view text(reinterpret_cast<const char*>(m.data + 4), static_cast<size_t>(len));
        // A blank is refused here although fixed-width texts may hold one: the read side scans
        // with %s, which stops at the first blank and would lose the rest.
        if (unstorable_text(text) != nullptr || text.find(' ') != std::string_view::npos) {
            m.result = IO_RESULT_BAD_INDEX;
            return;
        }
        char head[32];
        // A reserved word of 1 and the text "abc" become "0x0001 0x0003 abc".
        snprintf(head, sizeof head, "0x%04x 0x%04x ", get_le(m.data, 2), static_cast<unsigned>(len));
        std::string row_text = io_param_key(m.index) + "," + head + std::string(text);
        // The record borrows row_text's bytes, so row_text has to outlive the call that stores it.
        Qel_Table_Record r{static_cast<int32_t>(row_text.size()), row_text.data()};
        if (Modify_one_qel_record(&r, t, row) != 0) {
            m.result = IO_RESULT_RANGE;
            return;
        }
        // The dirty mark and the count change under the same table_lock as the row. save_locked
        // compares the count to see whether its copy is still the latest.
        ioProperty.dirty = 1;
        write_generation++;
        // Each write restarts the save timer.
        if (timer_created) OS_RetriggerTimer(&ioProperty.save_timer);
        m.result = IO_RESULT_OK;
        return;
    }
    std::string field;
    unsigned reserved = 0, len = 0;
    // Zeroed, so that a missing field or a scan that stops early leaves an empty text and a length
    // of 0 instead of an error.
    char text[IO_VAR_TEXT_MAX + 1] = {};
    if (field_of(t, row, 1, field)) sscanf(field.c_str(), "%x %x %60s", &reserved, &len, text);
    // The stored length is not taken at its word: "0x0000 0x0009 abc" yields 3, the characters
    // really there.
    len = std::min<unsigned>({len, static_cast<unsigned>(strlen(text)), IO_VAR_TEXT_MAX});
    put_le(m.data, reserved, 2);
    put_le(m.data + 2, len, 2);
    memcpy(m.data + 4, text, len);
    // The length counts the reserved word and the length word too; copy_out takes these 4 bytes
    // off again.
    m.length = static_cast<uint8_t>(len + 4);
    m.result = IO_RESULT_OK;
}

// Read (types 1, 3, 32): m.length holds the bytes wanted on entry. The
// caller holds table_lock.
void InnerRead(Qel_Table* t, Io_Param_Msg& m)
{
    int want = m.length;
    // Cleared before the checks, so that an error reply carries no data bytes.
    m.length = 0;
    if (m.index >= IO_PARAM_COUNT) {
        m.result = IO_RESULT_BAD_INDEX;
        return;
    }
    if (io_param_width(m.index) == IO_PARAM_WIDTH_VAR) {
        inner_read_write_var(t, m, false);
        return;
    }
    int row = find_row(t, m.index);
    if (row < 0) {
        m.result = IO_RESULT_NO_ROW;
        return;
    }
    std::string value;
    bool has = field_of(t, row, 1, value);
    // A stored number that does not parse or lies outside its limits is reported as an error, so a
    // requester never gets a value the parameter may not have.
    if (io_param_is_number(m.index)) {
        uint32_t v = 0;
        if (!has || io_parse_number(value.data(), static_cast<int>(value.size()), &v) != 0 ||
            !io_param_in_range(m.index, v)) {
            m.result = IO_RESULT_RANGE;
            return;
        }
        int w = io_param_width(m.index);
        // A number goes out at its own width, whatever length was asked for.
        put_le(m.data, v, w);
        m.length = static_cast<uint8_t>(w);
    } else {
        // Texts are cut to the smallest of the wanted length, the stored length and the message's
        // room. No NUL is sent; copy_out adds it. A row without a value field gives length 0 with
        // an OK result.
        size_t n = std::min<size_t>({static_cast<size_t>(want), value.size(), IO_VALUE_MAX});
        memcpy(m.data, value.data(), n);
        m.length = static_cast<uint8_t>(n);
    }
    m.result = IO_RESULT_OK;
}

// Write (types 2, 4). The caller holds table_lock.
void InnerWrite(Qel_Table* t, Io_Param_Msg& m)
{
    // Checks come before the row is touched, so a refused write leaves the table, the dirty mark
    // and the change count as they were.
    if (m.index >= IO_PARAM_COUNT) {
        m.result = IO_RESULT_BAD_INDEX;
        return;
    }
    if (io_param_width(m.index) == IO_PARAM_WIDTH_VAR) {
        inner_read_write_var(t, m, true);
        return;
    }
    int row = find_row(t, m.index);
    if (row < 0) {
        m.result = IO_RESULT_RANGE;
        return;
    }
    // The row is replaced whole, key included, so the key is written afresh in the form
    // io_param_key gives.
    std::string text = io_param_key(m.index) + ",";
    if (io_param_is_number(m.index)) {
        int w = io_param_width(m.index);
        // The message carries numbers low byte first; BeWriteByRemote has already turned the bytes
        // of a network write round.
        uint32_t v = get_le(m.data, w);
        if (!io_param_in_range(m.index, v)) {
            m.result = IO_RESULT_BAD_INDEX;
            return;
        }
        text += io_param_number_text(m.index, v);
    } else {
        // The text is taken by length, as the message need not end in a NUL.
        std::string_view value(reinterpret_cast<const char*>(m.data), std::min<size_t>(m.length, IO_VALUE_MAX));
        if (const char* why = unstorable_text(value)) {
            // The text itself stays out of the log: it may be a password.
            printf("io_server: parameter %d %s not written: the text holds %s.\n", m.index,
                   io_param_name(m.index), why);
            m.result = IO_RESULT_BAD_INDEX;
            return;
        }
        text += value;
    }
    Qel_Table_Record r{static_cast<int32_t>(text.size()), text.data()};
    // The record points into text, which stays alive until the function returns.
    if (Modify_one_qel_record(&r, t, row) != 0) {
        m.result = IO_RESULT_RANGE;
        return;
    }
    ioProperty.dirty = 1;
    write_generation++;
    if (timer_created) OS_RetriggerTimer(&ioProperty.save_timer);
    m.result = IO_RESULT_OK;
}

// Puts new tables in place; the old ones are freed once no reader can hold them.
void install(Table table, Table defaults, bool dirty)
{
    // Takes over both tables, null included: two nulls leave the server without a table, and
    // requests are then refused. Passing the same raw table for both would free it twice at the
    // next install.
    Qel_Table* old_table;
    Qel_Table* old_default;
    {
        Lock l(table_lock);
        old_table = ioProperty.table;
        old_default = ioProperty.default_table;
        ioProperty.table = table.release();
        ioProperty.default_table = defaults.release();
        // A table that already matches its file comes in clean; a repaired one, or one from the
        // backup, comes in dirty so that it gets written.
        ioProperty.dirty = dirty ? 1 : 0;
        // A new table counts as a change, so numbers remembered by io_server_read_number go stale
        // with it.
        write_generation++;
    }
    free_qel_table_file_buffer(old_table);
    free_qel_table_file_buffer(old_default);
}

// Writes a table that no other thread can reach yet, so it needs no table_lock. The text is built
// completely first: a table that cannot be stored leaves the file untouched.
int write_table_file(const char* path, Qel_Table* t)
{
    std::string text;
    if (qel_table_file_text(t, text) != 0) {
        printf("io_server: %s not written: the table cannot be stored.\n", path);
        return -1;
    }
    if (plat_write_file_atomic(path, text.data(), text.size(), IO_DATA_FILE_MODE) != 0) {
        printf("io_server: %s not written: %s.\n", path, strerror(errno));
        return -1;
    }
    return 0;
}

// A parameter file holds passwords: readable by the unit's own user only,
// however it came to the unit.
void keep_private(int fd, const char* path)
{
    // Works on the open descriptor and not on the path, so the mode lands on the very file that is
    // read afterwards, even if the path is switched meanwhile.
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & 0777) == IO_DATA_FILE_MODE) return;
    // A failure is logged and nothing more: the file is still loaded, because a unit without its
    // parameters would be worse off than one with a wide mode.
    if (fchmod(fd, IO_DATA_FILE_MODE) == 0)
        printf("io_server: %s had mode %03o: put to %03o, it holds passwords.\n", path,
               static_cast<unsigned>(st.st_mode & 0777), IO_DATA_FILE_MODE);
    else printf("io_server: %s has mode %03o and cannot be put to %03o: %s.\n", path,
                static_cast<unsigned>(st.st_mode & 0777), IO_DATA_FILE_MODE, strerror(errno));
}

// For a file that is not being loaded at the moment. A missing file is no error and passes without
// a message.
void keep_private(const char* path)
{
    int fd = plat_open_regular(path, O_RDONLY | O_NOFOLLOW);
    if (fd < 0) return;
    keep_private(fd, path);
    close(fd);
}

// A parameter file, loaded only when it is sound: at most
// IO_DATA_FILE_MAX_BYTES, a table, with the parameter file's header. It
// holds passwords, so it is put to mode 0600 when found wider. *text gets
// its bytes, *cut the rows the reader cut short. Null otherwise, with a
// diagnostic (none for a missing file).
Table load_param_file(const char* path, std::string* text = nullptr, std::vector<Qel_Cut_Record>* cut = nullptr)
{
    // Never through a link (it would carry the passwords, and the mode put
    // on them, to another file) and never a pipe or a device.
    int fd = plat_open_regular(path, O_RDONLY | O_NOFOLLOW);
    if (fd < 0) {
        // With O_NOFOLLOW the open fails with ELOOP when the last part of the path is a link,
        // which tells a link from other failures.
        if (errno == ELOOP) printf("io_server: %s is a link: refused, it holds passwords.\n", path);
        else if (errno != ENOENT) printf("io_server: %s unreadable: %s.\n", path, strerror(errno));
        return own(nullptr);
    }
    keep_private(fd, path);
    std::string content;
    char buf[8192];
    bool too_big = false, failed = false;
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        // A signal that interrupts the read is no failure; the read is simply repeated.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) failed = true;
        if (n <= 0) break;
        // Tested before the append, so content never grows past the limit. A file of exactly the
        // limit is still accepted.
        if (content.size() + static_cast<size_t>(n) > IO_DATA_FILE_MAX_BYTES) {
            too_big = true;
            break;
        }
        content.append(buf, static_cast<size_t>(n));
    }
    // Kept aside because close may change errno before the message is printed.
    int e = errno;
    close(fd);
    if (failed) {
        printf("io_server: %s unreadable: %s.\n", path, strerror(e));
        return own(nullptr);
    }
    if (too_big) {
        printf("io_server: %s is larger than %zu bytes, far more than the parameters need: damaged, not loaded.\n",
               path, IO_DATA_FILE_MAX_BYTES);
        return own(nullptr);
    }
    Table t = own(load_qel_table_text(content, path));
    if (t == nullptr) return t;
    if (!io_data_table_layout_ok(t.get())) {
        printf("io_server: %s does not have the parameter file's header (key=,ADDR,VALUE max=,10,100): damaged, "
               "not loaded.\n", path);
        return own(nullptr);
    }
    // The cut rows are worked out from content, so this has to come before content is moved into
    // *text. Neither output is touched when the load fails, and load_locked relies on that when it
    // passes the same vector for two files.
    if (cut != nullptr) *cut = qel_table_cut_records(content);
    if (text != nullptr) *text = std::move(content);
    return t;
}

// Keeps the current file as the backup before it is replaced. A current
// file that does not load as a parameter file is not kept: it would push
// out a good backup. 0, or -1 when the backup could not be written.
// Whether every parameter has a sound row in t: present, not cut short, a
// number within its limits.
bool loads_whole(Qel_Table* t, const std::vector<Qel_Cut_Record>& cut)
{
    // t must not be null. A record count below zero is taken as no rows.
    std::vector<bool> cut_rows(static_cast<size_t>(std::max(t->record_count, 0)));
    for (const Qel_Cut_Record& c : cut)
        if (c.record >= 0 && static_cast<size_t>(c.record) < cut_rows.size()) cut_rows[static_cast<size_t>(c.record)] = true;
    const std::vector<int> rows = rows_by_index(t);
    for (int j = 0; j < IO_PARAM_COUNT; j++) {
        const int r = rows[static_cast<size_t>(j)];
        // One lost or shortened row is enough: a backup counts as whole only when it could replace
        // the current file without help.
        if (r < 0 || cut_rows[static_cast<size_t>(r)]) return false;
        // A text has no limits to test, so being present and uncut is enough for it.
        if (!io_param_is_number(j)) continue;
        std::string v;
        uint32_t n = 0;
        if (!field_of(t, r, 1, v) || io_parse_number(v.data(), static_cast<int>(v.size()), &n) != 0 ||
            !io_param_in_range(j, n))
            return false;
    }
    return true;
}

bool same_rows(Qel_Table* a, Qel_Table* b)
{
    // Compares the tables as they would be stored, not the files' bytes, so a difference that
    // loading drops does not count. A null table, or one that cannot be stored, equals nothing.
    std::string ta, tb;
    return a != nullptr && b != nullptr && qel_table_file_text(a, ta) == 0 && qel_table_file_text(b, tb) == 0 &&
           ta == tb;
}

// Runs before the current file is replaced, under files_lock. The result 0 also covers the cases
// where the old backup is deliberately left in place; -1 tells the caller not to replace the
// current file.
int backup_current_file()
{
    if (backup_protected) {
        printf("io_server: %s was repaired at load: the backup %s, which loads whole, is kept.\n",
               IO_DATA_TABLE_FILE, IO_DATA_BACKUP_FILE);
        return 0;
    }
    // The file's own bytes go into the backup, not a table written out again, so the backup is an
    // exact copy.
    std::string old;
    Table current = load_param_file(IO_DATA_TABLE_FILE, &old);
    if (current == nullptr) {
        // Tells a file that is there but does not load from one that is missing; the latter is
        // normal at a first start and gets no message.
        if (access(plat_path(IO_DATA_TABLE_FILE).c_str(), F_OK) == 0)
            printf("io_server: %s did not load: backup kept as it is.\n", IO_DATA_TABLE_FILE);
        return 0;
    }
    // A backup of the factory values holds nothing the factory file does
    // not: it never pushes out a backup that holds the user's own settings.
    if (Table defaults = load_param_file(IO_DATA_DEFAULT_FILE);
        same_rows(current.get(), defaults.get()) && load_param_file(IO_DATA_BACKUP_FILE) != nullptr) {
        // This needs a backup that loads. With none, or a damaged one, the factory values are
        // copied after all, since some backup is better than none.
        printf("io_server: %s holds the factory values: the backup %s is kept.\n", IO_DATA_TABLE_FILE,
               IO_DATA_BACKUP_FILE);
        return 0;
    }
    if (plat_write_file_atomic(IO_DATA_BACKUP_FILE, old.data(), old.size(), IO_DATA_FILE_MODE) != 0) {
        printf("io_server: backup %s not written: %s.\n", IO_DATA_BACKUP_FILE, strerror(errno));
        return -1;
    }
    return 0;
}

// The caller holds files_lock.
int save_locked()
{
    // Returns 0 when saved or when nothing was to be saved, 1 when the backup failed and 2 when
    // the table or its file could not be written. On failure the dirty mark stays, so the timer
    // leads to another try.
    if (ioProperty.dirty == 0) return 0;
    std::string text;
    uint32_t generation;
    {
        Lock l(table_lock);
        if (ioProperty.table == nullptr) return 0;
        // The count and the text are taken under one lock and so belong together. The slow file
        // work below runs without table_lock, and reads and writes go on meanwhile.
        generation = write_generation;
        if (qel_table_file_text(ioProperty.table, text) != 0) {
            printf("io_server: parameters not saved: the table cannot be stored.\n");
            return 2;
        }
    }
    // The backup comes first: a stop between the two writes then leaves the current file as it
    // was, with a copy beside it.
    if (backup_current_file() != 0) {
        printf("io_server: parameters not saved, retried later.\n");
        return 1;
    }
    plat_fault_point("io_save_after_backup");
    if (plat_write_file_atomic(IO_DATA_TABLE_FILE, text.data(), text.size(), IO_DATA_FILE_MODE) != 0) {
        printf("io_server: parameters not saved to %s (%s), retried later.\n", IO_DATA_TABLE_FILE, strerror(errno));
        return 2;
    }
    plat_fault_point("io_save_after_replace");
    // Cleared only after the replacement succeeded; until then the damaged file is still on disk
    // and must not become the backup.
    backup_protected = false;  // the current file is sound again
    Lock l(table_lock);
    // If the count was 7 at the copy and a write made it 8 during the file work, the new value is
    // not in the file: the table stays dirty and the timer keeps running, so another save follows.
    if (generation == write_generation) {
        ioProperty.dirty = 0;
        if (timer_created) OS_StopTimer(&ioProperty.save_timer);
    }
    return 0;
}

// The caller holds files_lock.
int load_locked()
{
    // Tries the current file, the backup and the factory file in that order. Returns -1 only when
    // none of them loads; a failed save afterwards still counts as loaded.
    keep_private(IO_DATA_BACKUP_FILE);  // also when it is not loaded now
    std::vector<Qel_Cut_Record> cut;
    Table current = load_param_file(IO_DATA_TABLE_FILE, nullptr, &cut);
    bool from_backup = false;
    if (current == nullptr) {
        // cut still belongs to the file that was loaded, because a failed load leaves it alone.
        current = load_param_file(IO_DATA_BACKUP_FILE, nullptr, &cut);
        if (current != nullptr) {
            from_backup = true;
            printf("io_server: %s missing or unreadable: the backup %s is loaded.\n", IO_DATA_TABLE_FILE,
                   IO_DATA_BACKUP_FILE);
        }
    }
    if (current == nullptr) {
        Table defaults = load_param_file(IO_DATA_DEFAULT_FILE);
        if (defaults == nullptr) {
            printf("io_server: no parameter table: %s, %s and %s do not load; reads and writes are refused.\n",
                   IO_DATA_TABLE_FILE, IO_DATA_BACKUP_FILE, IO_DATA_DEFAULT_FILE);
            // Without a table find_row gives -1, so requests get an error reply instead of
            // touching a null pointer.
            install(own(nullptr), own(nullptr), false);
            return -1;
        }
        printf("io_server: %s missing or unreadable: factory values from %s.\n", IO_DATA_TABLE_FILE,
               IO_DATA_DEFAULT_FILE);
        // If the new current file cannot be written, the table goes in dirty and the save is tried
        // again later.
        bool written = write_table_file(IO_DATA_TABLE_FILE, defaults.get()) == 0;
        // The factory file is read a second time because the working table and the default table
        // are owned and freed separately, and writes change only the first.
        Table again = load_param_file(IO_DATA_DEFAULT_FILE);
        install(std::move(defaults), std::move(again), !written);
    } else {
        Table defaults = load_param_file(IO_DATA_DEFAULT_FILE);
        // The backup lends the rows that damage took from the current file;
        // when it loads whole, a repaired current file never replaces it.
        std::vector<Qel_Cut_Record> backup_cut;
        // Not loaded when the current table already came from the backup, nor without factory
        // values, because then no repair runs that could use it.
        Table backup = from_backup || defaults == nullptr ? own(nullptr)
                                                          : load_param_file(IO_DATA_BACKUP_FILE, nullptr, &backup_cut);
        const bool backup_whole = backup != nullptr && loads_whole(backup.get(), backup_cut);
        if (defaults == nullptr) {
            printf("io_server: %s missing or unreadable: parameters are not checked at load and factory values "
                   "cannot be read.\n", IO_DATA_DEFAULT_FILE);
            // No repair without the factory file: the rows stay as found, and InnerRead still
            // refuses a number outside its limits.
            install(std::move(current), own(nullptr), from_backup);
        } else {
            int repairs = 0;
            Table fixed = own(io_data_table_repair(current.get(), defaults.get(), &repairs, cut, backup.get(),
                                                   backup_cut));
            if (fixed == nullptr) {
                printf("io_server: parameters not checked: out of memory.\n");
                install(std::move(current), std::move(defaults), from_backup);
            } else {
                // Has to be set before save_locked below, which asks backup_current_file whether
                // the file on disk may become the backup. A repaired file replaces a backup only
                // when that backup is not whole itself.
                backup_protected = repairs > 0 && backup_whole;
                // The old current table is freed when this block ends; only the repaired copy
                // lives on.
                install(std::move(fixed), std::move(defaults), from_backup || repairs > 0);
            }
        }
    }
    // Repairs and a table from the backup reach the file at once. The result is not needed: after
    // a failure the dirty mark is still set, and the next line starts the timer for a retry.
    save_locked();
    if (ioProperty.dirty != 0 && timer_created) OS_RetriggerTimer(&ioProperty.save_timer);
    return 0;
}

// Factory values: the current file is kept as the backup and replaced by
// the factory file. Nothing changes when that file is missing. 0 or 1.
uint8_t restore_factory_values()
{
    Lock files(files_lock);
    // Loaded twice for the same reason as in load_locked: one copy will be changed by writes, the
    // other stays as the factory values.
    Table defaults = load_param_file(IO_DATA_DEFAULT_FILE);
    Table again = load_param_file(IO_DATA_DEFAULT_FILE);
    if (defaults == nullptr || again == nullptr) {
        printf("io_server: factory values not restored: %s missing or unreadable.\n", IO_DATA_DEFAULT_FILE);
        return IO_RESULT_NO_ROW;
    }
    // The files are done before the memory. If the backup fails, the second call is not made, and
    // the table in use stays in place on any failure.
    if (backup_current_file() != 0 || write_table_file(IO_DATA_TABLE_FILE, defaults.get()) != 0) {
        printf("io_server: factory values not restored.\n");
        return IO_RESULT_NO_ROW;
    }
    // The table installed next equals its file, so a pending save has nothing left to write.
    if (timer_created) OS_StopTimer(&ioProperty.save_timer);
    install(std::move(defaults), std::move(again), false);
    printf("io_server: factory values restored; the previous values are kept in %s.\n", IO_DATA_BACKUP_FILE);
    return IO_RESULT_OK;
}

// Replies.

// The answer on the requester's sync queue.
void post_reply(Io_Param_Msg& m)
{
    Vdp_Common_Task* requester = GetTaskAccordingMsgID(m.head.source);
    // A requester that has no task entry or no sync queue gets no reply; the work itself is
    // already done.
    if (requester == nullptr || requester->sync_queue == nullptr) return;
    // The requester becomes the target and the server the source. The top bit marks a reply: type
    // 1 comes back as 0x81.
    m.head = {m.head.source, TASK_ID_IO_SERVER, static_cast<uint8_t>(m.head.type | 0x80), 0};
    m.length = std::min<uint8_t>(m.length, IO_VALUE_MAX);
    // Sends the head and the used data bytes only, not the whole message structure.
    push_vdp_common_queue(requester->sync_queue, &m, IO_MSG_HEAD_LEN + m.length);
}

void reply_local(Io_Param_Msg& m)
{
    // The work is done: a requester that gets this reply and asks again at
    // once must not find the server busy and sleep 100 ms.
    flag_switch_io = 0;
    post_reply(m);
}

// Types 5 and 6 answered from their own worker: the server is not busy then.
void ReadWriteRemoteResponse(Io_Param_Msg& m) { post_reply(m); }

void BeReadByRemote(Io_Param_Msg& m)
{
    // A request for another address gets no reply at all, not even an error.
    if (m.address != IO_ADDR_THIS_UNIT) return;
    if (io_param_is_secret(m.index)) {
        // Passwords never leave the unit over the network.
        m.result = IO_RESULT_RANGE;
        m.length = 0;
        reply_to_remote(m);
        return;
    }
    {
        Lock l(table_lock);
        InnerRead(ioProperty.table, m);
    }
    // InnerRead leaves numbers low byte first and the network wants the opposite. An error reply
    // has no data to turn.
    if (m.result == IO_RESULT_OK) reverse_number(m);
    reply_to_remote(m);
}

void BeWriteByRemote(Io_Param_Msg& m)
{
    if (m.address != IO_ADDR_THIS_UNIT) return;
    // Must come before InnerWrite, which reads the number low byte first and checks its limits on
    // that reading.
    reverse_number(m);
    {
        Lock l(table_lock);
        InnerWrite(ioProperty.table, m);
    }
    // A refused write sends none of the requester's data back.
    if (m.result != IO_RESULT_OK) m.length = 0;
    reply_to_remote(m);
}

void BeInviteFactoryDefault(Io_Param_Msg& m)
{
    // Unlike a read or a write, a request for another address is answered here, with an error.
    m.result = m.address == IO_ADDR_THIS_UNIT ? restore_factory_values() : uint8_t{IO_RESULT_NO_ROW};
    m.length = 0;
    reply_to_remote(m);
}

// Types 5 and 6: another unit's parameter over UDP.
void ToReadToWriteRemote(Io_Param_Msg& m)
{
    bool write = m.head.type == IO_MSG_WRITE_REMOTE;
    int len = std::min<int>(m.length, IO_VALUE_MAX);
    uint8_t req[7 + IO_VALUE_MAX];
    // Head of the request: kind, address, index, length, flags, with the two-byte values high byte
    // first. Address 0x0102 and index 5 give 01 02 00 05 after the kind.
    req[0] = write ? 0x02 : 0x01;
    req[1] = static_cast<uint8_t>(m.address >> 8);
    req[2] = static_cast<uint8_t>(m.address);
    req[3] = static_cast<uint8_t>(m.index >> 8);
    req[4] = static_cast<uint8_t>(m.index);
    req[5] = static_cast<uint8_t>(len);
    req[6] = m.flags;
    int n = 7;
    if (write) {
        memcpy(req + 7, m.data, static_cast<size_t>(len));
        n += len;
    } else {
        // A read carries two bytes from the start of the data and is therefore always 9 bytes
        // long.
        memcpy(req + 7, m.data, 2);
        n += 2;
    }
    uint8_t reply[36] = {};
    int reply_len = sizeof reply;
    // No hook, a failed exchange and a reply shorter than its 8-byte head count as the same error.
    // Only after this test may reply[5] and reply[7] be used.
    if (io_server_hooks.remote_request == nullptr ||
        io_server_hooks.remote_request(m.ip, write ? 0x1102 : 0x1101, req, n, reply, &reply_len) != 0 ||
        reply_len < 8) {
        m.result = IO_RESULT_NO_ROW;
        m.length = 0;
    } else if (reply[7] != 0) {
        m.result = IO_RESULT_RANGE;
        m.length = 0;
    } else {
        // The smallest of the declared length, the message's room and the bytes received after the
        // head: a 12-byte reply that declares 10 gives 4.
        int got = std::min({static_cast<int>(reply[5]), IO_VALUE_MAX, reply_len - 8});
        memcpy(m.data, reply + 8, static_cast<size_t>(got));
        m.length = static_cast<uint8_t>(got);
        m.result = IO_RESULT_OK;
    }
}

// Types 10 and 11: a bus device's property, answered on the server's own
// sync queue by API_IoServer_BeResponse.
void ToRead_ToWrite_WQ_Process(Io_Param_Msg& m)
{
    int len = std::min<int>(m.length, IO_VALUE_MAX);
    Io_Param_Msg reply{};
    // Throws away up to four old answers, stopping once the queue has none. An answer that came
    // after an earlier request gave up would otherwise be taken for this one's.
    for (int i = 0; i < 4; i++) {
        int n = sizeof reply;
        if (WaitForBusinessACK(&vdp_io_server_sync_queue, IO_MSG_READ_BUS, &reply, &n, 1) == 0) break;
    }
    // Starts as a failure, so that a missing hook is reported as one and not waited for.
    int rc = 1;
    if (m.head.type == IO_MSG_READ_BUS) {
        if (io_server_hooks.bus_property_read != nullptr)
            rc = io_server_hooks.bus_property_read(m.index, len, m.flags, m.address);
    } else if (io_server_hooks.bus_property_write != nullptr) {
        rc = io_server_hooks.bus_property_write(m.index, len, m.flags, m.address, m.data);
    }
    m.length = 0;
    if (rc != 0) {
        m.result = IO_RESULT_NO_ROW;
        return;
    }
    reply = {};
    int n = sizeof reply;
    // Reads and writes wait with the same type, because API_IoServer_BeResponse posts one kind of
    // message for both. The server thread is held here until the answer or the timeout, and other
    // requests queue up.
    if (WaitForBusinessACK(&vdp_io_server_sync_queue, IO_MSG_READ_BUS, &reply, &n, IO_REQUEST_WAIT_MS) == 0) {
        m.result = IO_RESULT_RANGE;
    } else if (reply.result != 0) {
        m.result = IO_RESULT_NO_ROW;
    } else {
        m.length = std::min<uint8_t>(reply.length, IO_VALUE_MAX);
        memcpy(m.data, reply.data, m.length);
        m.result = IO_RESULT_OK;
    }
}

void* vdp_io_server_task(void* arg)
{
    // The table is loaded before the loop starts, so the first queued request already finds it. A
    // startup hook takes the place of the plain load.
    auto* task = static_cast<Vdp_Common_Task*>(arg);
    // Requests posted meanwhile wait in the queue.
    if (io_server_hooks.startup_loads != nullptr) io_server_hooks.startup_loads();
    else load_io_data_table();
    vdp_common_task_loop(task);
    return nullptr;
}

// Who is asking: a task with a sync queue sends a request; the server's own
// thread and threads without a sync queue are served in place.
enum class Caller { outside, server, task };

Caller caller_of(uint8_t* source, Vdp_Common_Queue** own_queue)
{
    int id = GetMsgIDAccordingPid(pthread_self());
    // Checked before the task look-up: the server's own thread has a sync queue too, but waiting
    // there for its own reply would never end before the timeout.
    if (id == TASK_ID_IO_SERVER) return Caller::server;
    Vdp_Common_Task* t = id == 0 ? nullptr : GetTaskAccordingMsgID(id);
    // A sync queue without a buffer cannot take a reply, so its task counts as outside. The two
    // outputs are set only for Caller::task.
    if (t == nullptr || t->sync_queue == nullptr || t->sync_queue->buffer == nullptr) return Caller::outside;
    *source = static_cast<uint8_t>(id);
    *own_queue = t->sync_queue;
    return Caller::task;
}

Io_Param_Msg new_request(uint8_t type, int index)
{
    Io_Param_Msg m{};
    m.head = {TASK_ID_IO_SERVER, 0, type, 0};
    m.ip = IO_IP_THIS_UNIT;
    m.address = IO_ADDR_THIS_UNIT;
    // An index that does not fit 16 bits becomes 0xFFFF; a plain cast would turn 70000 into 4464,
    // which may name another parameter.
    m.index = (index < 0 || index > 0xFFFF) ? 0xFFFF : static_cast<uint16_t>(index);
    m.result = IO_RESULT_REQUEST;
    return m;
}

// The request protocol: busy wait, drain a stale reply, post, wait 5 s.
int io_request(Io_Param_Msg& m, uint8_t source, Vdp_Common_Queue* own_queue)
{
    // Returns 0, or -4 when the server stays busy, -3 when the queue refuses the message or no
    // reply comes in time, and -2 when the server refused. m is overwritten only by a real reply.
    m.head.source = source;
    if (IfIoServerIsBusy() != 0) return -4;
    Io_Param_Msg scratch;
    int n = sizeof scratch;
    // Removes the answer to an earlier request of the same type that had timed out; otherwise this
    // request would end at once with old data.
    WaitForBusinessACK(own_queue, m.head.type, &scratch, &n, 1);
    if (push_vdp_common_queue(&vdp_io_server_mesg_queue, &m, IO_MSG_HEAD_LEN + std::min<int>(m.length, IO_VALUE_MAX)) !=
        0)
        return -3;
    // Another entry on the requester's sync queue (an event of its own task)
    // is dropped by the wait; the reply is still waited for, up to 5 s in all.
    Io_Param_Msg reply{};
    // A fixed end time, so dropped entries do not lengthen the wait: after one that arrives 2 s
    // into the 5 s, 3 s are left.
    const int64_t deadline = plat_mono_ms() + IO_REQUEST_WAIT_MS;
    for (;;) {
        const int64_t left = deadline - plat_mono_ms();
        if (left <= 0) return -3;
        n = sizeof reply;
        if (WaitForBusinessACK(own_queue, m.head.type, &reply, &n, static_cast<int>(left)) == 1) break;
    }
    m = reply;
    return m.result == IO_RESULT_OK ? 0 : -2;
}

// A read's answer into the caller's buffer.
void copy_out(int index, const Io_Param_Msg& m, uint8_t* out)
{
    int w = io_param_width(index);
    if (io_param_is_number(index)) {
        // The whole number is cleared first, so a reply shorter than its width leaves no old bytes
        // in the buffer.
        memset(out, 0, static_cast<size_t>(w));
        memcpy(out, m.data, std::min<size_t>(m.length, static_cast<size_t>(w)));
    } else if (w == IO_PARAM_WIDTH_VAR) {
        // Skips the reserved word and the length word. The caller's buffer needs IO_VAR_TEXT_MAX +
        // 1 bytes, the last for the NUL.
        size_t n = std::min<size_t>(m.length > 4 ? m.length - 4u : 0u, IO_VAR_TEXT_MAX);
        memcpy(out, m.data + 4, n);
        out[n] = 0;
    } else {
        size_t n = std::min<size_t>({m.length, static_cast<size_t>(w), IO_VALUE_MAX});
        memcpy(out, m.data, n);
        // Writes a NUL after the text, so the buffer may need one byte more than the parameter's
        // width.
        out[n] = 0;
    }
}

int read_request(uint8_t type, int index, void* buffer)
{
    // Returns -1 for a caller that may not ask and -2 for a null buffer or a refused read; a task
    // may also get the codes of io_request. The buffer is written only on success.
    if (buffer == nullptr) return -2;
    Io_Param_Msg m = new_request(type, index);
    m.length = static_cast<uint8_t>(std::min(io_param_width(index), IO_VALUE_MAX));
    uint8_t source = 0;
    Vdp_Common_Queue* own_queue = nullptr;
    switch (caller_of(&source, &own_queue)) {
    case Caller::outside:
        // A thread without a sync queue may read current values in place, but not the factory
        // values.
        if (type == IO_MSG_READ_DEFAULT) return -1;
        [[fallthrough]];
    case Caller::server: {
        Lock l(table_lock);
        // The table pointer is fetched under the lock as well, since a reload may swap and free
        // the table at any other moment.
        InnerRead(type == IO_MSG_READ_DEFAULT ? ioProperty.default_table : ioProperty.table, m);
        break;
    }
    case Caller::task: {
        plat_trace("io-read", "%d", index);
        int rc = io_request(m, source, own_queue);
        if (rc != 0) return rc;
        break;
    }
    }
    if (m.result != IO_RESULT_OK) return -2;
    copy_out(index, m, static_cast<uint8_t*>(buffer));
    return 0;
}

}  // namespace

// Strict: every character must be a digit, so blanks, signs and an empty text are refused. A
// leading zero does not mean octal: "010" is 10.
int io_parse_number(const char* text, int length, uint32_t* value)
{
    if (text == nullptr || length <= 0) return -1;
    std::string_view s(text, static_cast<size_t>(length));
    int base = 10;
    // "0x" needs at least one digit after it: "0x1F" gives 31, while a bare "0x" stays decimal and
    // fails at the x.
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        base = 16;
        s.remove_prefix(2);
    }
    uint64_t v = 0;
    for (char c : s) {
        int d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else return -1;
        v = v * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
        // Tested after each digit, so v is below 2^32 before the next multiplication and the
        // 64-bit sum cannot overflow. "4294967295" passes and "4294967296" is refused.
        if (v > 0xFFFFFFFFu) return -1;
    }
    // value may be null when the caller only wants to know whether the text is a number.
    if (value != nullptr) *value = static_cast<uint32_t>(v);
    return 0;
}

bool io_data_table_layout_ok(const Qel_Table* t)
{
    // The two columns must also stand in this order, because the rows are read by position: key
    // first, value second.
    if (t == nullptr || t->column_count != 2) return false;
    const std::string_view names[2] = {IO_PARAM_COLUMN_ADDR, IO_PARAM_COLUMN_VALUE};
    const int32_t max[2] = {IO_PARAM_ADDR_MAX, IO_PARAM_VALUE_MAX};
    for (int c = 0; c < 2; c++)
        if (!equal_nocase(std::string_view(t->key_name[c].name, static_cast<size_t>(t->key_name[c].len)), names[c]) ||
            t->max_len[c] != max[c])
            return false;
    return true;
}

// Builds a new table with one row per parameter in index order and leaves its inputs unchanged. A
// value comes from the current row if it is sound, from the backup if the row was lost, else from
// the factory table. defaults and backup may be null. The caller owns the result; null means a
// table could not be built.
Qel_Table* io_data_table_repair(Qel_Table* current, Qel_Table* defaults, int* repairs,
                                const std::vector<Qel_Cut_Record>& cut, Qel_Table* backup,
                                const std::vector<Qel_Cut_Record>& backup_cut)
{
    if (repairs != nullptr) *repairs = 0;
    const Qel_Key_Name names[2] = {{4, IO_PARAM_COLUMN_ADDR}, {5, IO_PARAM_COLUMN_VALUE}};
    const int32_t max[2] = {IO_PARAM_ADDR_MAX, IO_PARAM_VALUE_MAX};
    Table out = own(create_one_qel_table(2, names, max));
    if (out == nullptr || current == nullptr) return nullptr;
    // Marks the rows of current that belong to a parameter; what is unmarked at the end is a later
    // parameter's row or gets dropped.
    std::vector<bool> used(static_cast<size_t>(std::max(current->record_count, 0)));
    std::vector<std::string> texts;
    int missing_from = -1;  // a run of missing rows, reported as one line
    auto report_missing = [&](int upto) {
        if (missing_from < 0) return;
        // upto is the last missing index, itself included.
        if (missing_from == upto) printf("io_server: parameter %d %s missing: factory value.\n", missing_from,
                                         io_param_name(missing_from));
        else printf("io_server: parameters %d to %d missing: factory values.\n", missing_from, upto);
        missing_from = -1;
    };
    // The column check on c.record matters: a cut reported for a row outside the table is ignored.
    std::vector<char> cut_at(used.size(), 0);  // 0 sound, else what cut the row
    for (const Qel_Cut_Record& c : cut)
        if (c.record >= 0 && static_cast<size_t>(c.record) < cut_at.size()) cut_at[static_cast<size_t>(c.record)] = c.what == '=' ? '=' : 'N';
    const std::vector<int> current_rows = rows_by_index(current);
    const std::vector<int> default_rows = rows_by_index(defaults);
    const std::vector<int> backup_rows = rows_by_index(backup);
    // Without a backup this is empty and backup_rows holds only -1, so from_backup returns before
    // it uses either.
    std::vector<char> backup_cut_at(static_cast<size_t>(backup != nullptr ? std::max(backup->record_count, 0) : 0), 0);
    for (const Qel_Cut_Record& c : backup_cut)
        if (c.record >= 0 && static_cast<size_t>(c.record) < backup_cut_at.size())
            backup_cut_at[static_cast<size_t>(c.record)] = 1;
    // The backup's value of parameter j when its row is sound there.
    auto from_backup = [&](int j, std::string& out) {
        // Fills out only on success, and applies the same number check as to the current file, so
        // a bad backup value never replaces anything.
        const int b = backup_rows[static_cast<size_t>(j)];
        if (b < 0 || backup_cut_at[static_cast<size_t>(b)] != 0) return false;
        std::string v;
        if (!field_of(backup, b, 1, v)) return false;
        if (io_param_is_number(j)) {
            uint32_t n = 0;
            if (io_parse_number(v.data(), static_cast<int>(v.size()), &n) != 0 || !io_param_in_range(j, n))
                return false;
        }
        out = std::move(v);
        return true;
    };
    for (int j = 0; j < IO_PARAM_COUNT; j++) {
        std::string key = io_param_key(j);
        int r = current_rows[static_cast<size_t>(j)];
        std::string value;
        bool has = r >= 0 && field_of(current, r, 1, value);
        // Marked even when the value turns out bad; its replacement takes the row's place, and the
        // old row must not show up again below.
        if (r >= 0) used[static_cast<size_t>(r)] = true;
        char why[96] = "";
        const char cut_by = r >= 0 ? cut_at[static_cast<size_t>(r)] : 0;
        // Asked first, because a shortened value can look sound: "12=3" cut at the "=" leaves 12,
        // a valid number but not what was stored.
        if (cut_by != 0) {
            snprintf(why, sizeof why, "has a value holding %s, cut short there",
                     cut_by == '=' ? "\"=\"" : "a NUL");
        } else if (r >= 0 && io_param_is_number(j)) {
            uint32_t v = 0;
            // For a secret parameter the message leaves out the value itself, so that it does not
            // reach the log.
            if (!has) snprintf(why, sizeof why, "has no value");
            else if (io_parse_number(value.data(), static_cast<int>(value.size()), &v) != 0)
                snprintf(why, sizeof why, "is not a number");
            else if (!io_param_in_range(j, v) && io_param_is_secret(j))
                snprintf(why, sizeof why, "is out of range");
            else if (!io_param_in_range(j, v))
                snprintf(why, sizeof why, "value %u is out of range %u..%u", v, io_param_min(j), io_param_max(j));
        }
        // An empty reason means the row is sound. It is still written again with the standard key
        // and at its own place.
        if (r >= 0 && why[0] == '\0') {
            // Ends a run of missing rows just before this one: with 5, 6 and 7 missing and 8
            // present, one line reports 5 to 7.
            report_missing(j - 1);
            if (r != j) printf("io_server: parameter %d %s found at row %d: moved to row %d.\n", j,
                               io_param_name(j), r, j);
            texts.push_back(has ? key + "," + value : key);
            continue;
        }
        // A row lost to damage (missing, or cut short) still stands in the
        // backup: the user's value comes from there before the factory's.
        std::string kept;
        // Only lost rows turn to the backup. A value that is complete but no number or out of
        // range goes on to the factory value.
        if ((r < 0 || cut_by != 0) && from_backup(j, kept)) {
            report_missing(j - 1);
            printf("io_server: parameter %d %s %s: the backup's value taken.\n", j, io_param_name(j),
                   r < 0 ? "missing" : why);
            texts.push_back(key + "," + kept);
            continue;
        }
        int d = default_rows[static_cast<size_t>(j)];
        std::string factory;
        bool factory_has = d >= 0 && field_of(defaults, d, 1, factory);
        // With nothing to put in its place, a damaged value is better kept than lost. A missing
        // one gets no row, so the rows after it move up and find_row has to search for them.
        if (d < 0) {
            report_missing(j - 1);
            if (r >= 0) {
                printf("io_server: parameter %d %s %s and has no factory row: kept.\n", j, io_param_name(j), why);
                texts.push_back(has ? key + "," + value : key);
            } else {
                printf("io_server: parameter %d %s missing and has no factory row.\n", j, io_param_name(j));
            }
            continue;
        }
        if (r < 0) {
            // Only rows filled with factory values join the run; the message is printed when the
            // run ends.
            if (missing_from < 0) missing_from = j;
        } else {
            report_missing(j - 1);
            printf("io_server: parameter %d %s %s: factory value restored.\n", j, io_param_name(j), why);
        }
        texts.push_back(factory_has ? key + "," + factory : key);
    }
    // Reports a run that reaches the last parameter, which no later row has closed.
    report_missing(IO_PARAM_COUNT - 1);
    // Rows of later parameters (a newer file) stay at the end; any other row
    // holds no parameter of this unit.
    auto later_key = [](Qel_Table* t, int row, std::string& key) {
        uint32_t id = 0;
        // Only the stored key form ("0x" and 8 digits) fits the column and loads back whole.
        return field_of(t, row, 0, key) && key.size() == 10 && key[0] == '0' &&
               (key[1] == 'x' || key[1] == 'X') &&
               io_parse_number(key.data(), static_cast<int>(key.size()), &id) == 0 &&
               id >= IO_PARAM_ID_BASE + IO_PARAM_COUNT;
    };
    auto key_and_value = [](Qel_Table* t, int row, const std::string& key) {
        std::string value;
        return field_of(t, row, 1, value) ? key + "," + value : key;
    };
    // Keys seen, in lower case: a look-up per row keeps the pass linear.
    std::unordered_set<std::string> later;
    auto first_time = [&later](std::string key) {
        // Lower case makes keys that differ only in the case of x or the hex digits count as one,
        // in line with equal_nocase.
        for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return later.insert(std::move(key)).second;
    };
    for (int r = 0; r < current->record_count; r++) {
        if (used[static_cast<size_t>(r)]) continue;
        std::string key;
        // first_time runs only for a key of the right form, so other rows do not enter the set. A
        // second row with the same later key is dropped, as is a second row of a known parameter.
        if (later_key(current, r, key) && first_time(key)) {
            texts.push_back(key_and_value(current, r, key));
            continue;
        }
        printf("io_server: row %d of the parameter file holds no parameter of this unit: dropped.\n", r);
    }
    // Adds later parameters that the factory file has and the current one lacks. The current rows
    // went into the set first, so their values win.
    for (int d = IO_PARAM_COUNT; defaults != nullptr && d < defaults->record_count; d++) {
        std::string key;
        if (!later_key(defaults, d, key) || !first_time(key)) continue;
        texts.push_back(key_and_value(defaults, d, key));
    }
    // Counts rows added or removed plus rows that differ at the same place: 10 rows grown to 12
    // with one changed gives 3. A moved row counts too, so any difference leads to a save.
    int changed = std::abs(static_cast<int>(texts.size()) - current->record_count);
    for (size_t i = 0; i < texts.size(); i++) {
        if (static_cast<int>(i) < current->record_count && texts[i] != record_text(current, static_cast<int>(i)))
            changed++;
        Qel_Table_Record r{static_cast<int32_t>(texts[i].size()), texts[i].data()};
        // On failure the half-built table is freed by its owner and the caller goes on with the
        // table it has.
        if (add_one_qel_record(out.get(), &r) != 0) return nullptr;
    }
    if (repairs != nullptr) *repairs = changed;
    return out.release();
}

int qel_TaskInit_io_server()
{
    // Queues, state and timer come before the task, whose thread uses them from its start.
    init_vdp_common_queue(&vdp_io_server_mesg_queue, 500, vdp_io_server_mesg_data_process, &task_io_server);
    init_vdp_common_queue(&vdp_io_server_sync_queue, 500, nullptr, &task_io_server);
    IoServerStateInit();
    init_vdp_common_task(&task_io_server, TASK_ID_IO_SERVER, vdp_io_server_task, &vdp_io_server_mesg_queue,
                         &vdp_io_server_sync_queue);
    return 0;
}

int exit_vdp_io_server_task()
{
    // Cleared before the save message is posted, so the loop sees it when that message wakes it.
    task_io_server.running.store(0);
    API_io_server_save_data_file();  // wakes the loop, which then ends
    exit_vdp_common_task(&task_io_server);
    // The queues and the tables go after the task, which still uses them while it ends.
    exit_vdp_common_queue(&vdp_io_server_mesg_queue);
    exit_vdp_common_queue(&vdp_io_server_sync_queue);
    install(own(nullptr), own(nullptr), false);
    return 0;
}

void IoServerStateInit()
{
    // Starts with no table at all: requests are refused until the load installs one.
    flag_switch_io = 0;
    install(own(nullptr), own(nullptr), false);
    if (!timer_created) {
        OS_CreateTimer(&ioProperty.save_timer, SaveIoDataTimerCallback, IO_SAVE_TICKS);
        timer_created = true;
    }
}

namespace {

// Another unit's parameter takes up to 7.1 s of network waits: a worker of
// its own runs it, so that the server serves local requests meanwhile.
void* remote_request_worker(void* arg)
{
    // Takes over the copy made by remote_request_off_thread and frees it on return.
    std::unique_ptr<Io_Param_Msg> m(static_cast<Io_Param_Msg*>(arg));
    ToReadToWriteRemote(*m);
    ReadWriteRemoteResponse(*m);
    return nullptr;
}

void remote_request_off_thread(const Io_Param_Msg& m)
{
    // The handler's message lives on its stack and is gone when it returns, so the worker needs a
    // copy of its own.
    auto* copy = new Io_Param_Msg(m);
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // Nobody joins the worker, so it is detached and its resources are released when it ends.
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    int r = pthread_create(&thread, &attr, remote_request_worker, copy);
    pthread_attr_destroy(&attr);
    if (r != 0) {
        printf("io_server: no worker for a remote request (%s), served in place.\n", strerror(r));
        // No thread took the copy, so the direct call uses and frees it. The server is held up for
        // the length of the network wait in this case.
        remote_request_worker(copy);
    }
}

}  // namespace

void vdp_io_server_mesg_data_process(uint8_t* message, int length)
{
    // The type is the third byte, so anything shorter cannot be told apart.
    if (message == nullptr || length < 3) return;
    // Table queries have a layout of their own and are taken out before the message is read as an
    // Io_Param_Msg.
    if (message[2] == IO_MSG_TABLE_QUERY || message[2] == IO_MSG_TABLE_QUERY_NO_REPLY) {
        flag_switch_io = 1;
        io_server_table_cmd_process(message, length);
        flag_switch_io = 0;
        return;
    }
    Io_Param_Msg m{};
    // A short message leaves the remaining fields zero, and a long one is cut to the structure.
    memcpy(&m, message, std::min<size_t>(static_cast<size_t>(length), sizeof m));
    // The length comes from the sender, and the code below copies by it.
    m.length = std::min<uint8_t>(m.length, IO_VALUE_MAX);
    flag_switch_io = 1;
    switch (m.head.type) {
    case IO_MSG_READ:
    case IO_MSG_READ_DEFAULT: {
        {
            Lock l(table_lock);
            InnerRead(m.head.type == IO_MSG_READ ? ioProperty.table : ioProperty.default_table, m);
        }
        reply_local(m);
        break;
    }
    case IO_MSG_WRITE: {
        {
            Lock l(table_lock);
            InnerWrite(ioProperty.table, m);
        }
        reply_local(m);
        break;
    }
    case IO_MSG_REMOTE_READ:
        BeReadByRemote(m);
        break;
    case IO_MSG_REMOTE_WRITE:
        BeWriteByRemote(m);
        break;
    case IO_MSG_READ_REMOTE:
    case IO_MSG_WRITE_REMOTE:
        // Returns at once, and the busy flag drops although the worker still runs; the worker
        // posts the reply itself.
        remote_request_off_thread(m);
        break;
    case IO_MSG_SAVE:
        SaveIoDataTable();
        break;
    case IO_MSG_READ_BUS:
    case IO_MSG_WRITE_BUS:
        ToRead_ToWrite_WQ_Process(m);
        reply_local(m);
        break;
    case IO_MSG_FACTORY:
        // A task can reset this unit only. An address or IP of another unit gets an error reply.
        m.result = (m.ip == IO_IP_THIS_UNIT && m.address == IO_ADDR_THIS_UNIT) ? restore_factory_values()
                                                                               : uint8_t{IO_RESULT_NO_ROW};
        m.length = 0;
        reply_local(m);
        break;
    case IO_MSG_REMOTE_FACTORY:
        BeInviteFactoryDefault(m);
        break;
    default:
        printf("io_server: message type %d from %d not served.\n", m.head.type, m.head.source);
        break;
    }
    // For the branches that do not go through reply_local, which has cleared the flag already.
    flag_switch_io = 0;
}

// Only equality with an earlier count means anything; the number wraps round and says nothing
// about which parameter changed.
uint32_t io_server_change_count() { return write_generation.load(); }

namespace {

// The numbers read through io_server_read_number, each with the table's
// change count at the time of its read.
struct Number_Memo {
    std::mutex lock;
    // Entries fill from the front and are overwritten in place for the same index; none is ever
    // thrown out for another.
    int count = 0;
    struct {
        int index;
        uint32_t changes;
        uint8_t bytes[4];
    } read[16];
};
Number_Memo number_memo;

}  // namespace

int io_server_read_number(int index, void* buffer)
{
    // Texts and a null buffer take the normal path, which also reports the null.
    if (buffer == nullptr || !io_param_is_number(index)) return API_Event_IoServer_InnerRead_All(index, buffer);
    const size_t width = static_cast<size_t>(io_param_width(index));
    // Taken before the read: a change during it makes the next use read again.
    const uint32_t changes = write_generation.load();
    {
        Lock g(number_memo.lock);
        // Both the index and the count must match. One write to any parameter therefore makes the
        // whole memo stale, and each number is read once more.
        for (int i = 0; i < number_memo.count; i++)
            if (number_memo.read[i].index == index && number_memo.read[i].changes == changes) {
                memcpy(buffer, number_memo.read[i].bytes, width);
                return 0;
            }
    }
    // Made without the memo's lock, because for a task it can wait seconds for the server and
    // would hold up other readers.
    const int r = API_Event_IoServer_InnerRead_All(index, buffer);
    if (r != 0) return r;
    Lock g(number_memo.lock);
    int slot = 0;
    while (slot < number_memo.count && number_memo.read[slot].index != index) slot++;
    if (slot == number_memo.count) {
        // With 16 other numbers remembered this one is not stored; the caller still has its value
        // and simply reads it again next time.
        if (number_memo.count == static_cast<int>(std::size(number_memo.read))) return 0;
        number_memo.count++;
    }
    number_memo.read[slot].index = index;
    number_memo.read[slot].changes = changes;
    memcpy(number_memo.read[slot].bytes, buffer, width);
    return 0;
}

int API_Event_IoServer_InnerRead_All(int index, void* buffer)
{
    return read_request(IO_MSG_READ, index, buffer);
}

int API_Event_IoServer_InnerReadDefault_All(int index, void* buffer)
{
    return read_request(IO_MSG_READ_DEFAULT, index, buffer);
}

int API_Event_IoServer_InnerWrite_All(int index, const void* value)
{
    // Returns 0, -1 for a caller without a sync queue, -2 for a null or refused value, and for a
    // task also the codes of io_request. Success means the table is changed, not that the file is
    // written.
    if (value == nullptr) return -2;
    Io_Param_Msg m = new_request(IO_MSG_WRITE, index);
    int w = io_param_width(index);
    if (io_param_is_number(index)) {
        memcpy(m.data, value, static_cast<size_t>(w));
        m.length = static_cast<uint8_t>(w);
    } else if (w == IO_PARAM_WIDTH_VAR) {
        // A text longer than the limit is cut there without an error. The reserved word in the
        // first two bytes stays 0.
        size_t n = strnlen(static_cast<const char*>(value), IO_VAR_TEXT_MAX);
        put_le(m.data + 2, static_cast<uint32_t>(n), 2);
        memcpy(m.data + 4, value, n);
        m.length = static_cast<uint8_t>(n + 4);
    } else if (w > 0) {
        size_t n = strnlen(static_cast<const char*>(value), IO_VALUE_MAX);
        memcpy(m.data, value, n);
        // The NUL is not sent; the length alone marks the end.
        m.length = static_cast<uint8_t>(n);
    }
    uint8_t source = 0;
    Vdp_Common_Queue* own_queue = nullptr;
    switch (caller_of(&source, &own_queue)) {
    case Caller::outside:
        // Unlike a read of current values, a write from such a thread is not done in place.
        printf("io_server: write of parameter %d refused: the caller is no task.\n", index);
        return -1;
    case Caller::server: {
        Lock l(table_lock);
        InnerWrite(ioProperty.table, m);
        return m.result == IO_RESULT_OK ? 0 : -2;
    }
    case Caller::task:
        break;
    }
    return io_request(m, source, own_queue);
}

int API_io_server_save_data_file()
{
    // Only asks for a save: the result tells whether the message was queued, not whether the file
    // was written. No reply comes, so any thread may call this without waiting.
    Io_Param_Msg m = new_request(IO_MSG_SAVE, 0);
    m.head.source = TASK_ID_IO_SERVER;
    return push_vdp_common_queue(&vdp_io_server_mesg_queue, &m, IO_MSG_HEAD_LEN);
}

int API_io_server_UDP_to_invite_factoryDefault(uint32_t ip, uint16_t address)
{
    Io_Param_Msg m = new_request(IO_MSG_FACTORY, 0);
    m.ip = ip;
    m.address = address;
    uint8_t source = 0;
    Vdp_Common_Queue* own_queue = nullptr;
    switch (caller_of(&source, &own_queue)) {
    case Caller::outside:
        return -1;
    case Caller::server:
        // On the server's own thread the reset runs directly and covers this unit only.
        if (ip != IO_IP_THIS_UNIT || address != IO_ADDR_THIS_UNIT) return -2;
        return restore_factory_values() == IO_RESULT_OK ? 0 : -2;
    case Caller::task:
        break;
    }
    return io_request(m, source, own_queue);
}

int API_io_server_UDP_CMD_process(const Io_Param_Msg* message, int length)
{
    if (message == nullptr) return 1;
    // Queues the link's message as it came; the handler limits its length and fields when it takes
    // it off.
    return push_vdp_common_queue(&vdp_io_server_mesg_queue, message, length);
}

namespace {

int remote_or_bus_request(uint8_t type, uint32_t ip, uint16_t address, int index, uint8_t* value, int* length,
                          uint8_t flags)
{
    Io_Param_Msg m = new_request(type, index);
    m.ip = ip;
    m.address = address;
    m.flags = flags;
    // A null length counts as 0, and a length outside the message's room is pulled to its nearest
    // end.
    int len = length != nullptr ? std::clamp(*length, 0, IO_VALUE_MAX) : 0;
    m.length = static_cast<uint8_t>(len);
    if (value != nullptr) memcpy(m.data, value, static_cast<size_t>(len));
    uint8_t source = 0;
    Vdp_Common_Queue* own_queue = nullptr;
    // These wait on the server's own sync queue or the network: never from its thread.
    if (caller_of(&source, &own_queue) != Caller::task) return -1;
    int rc = io_request(m, source, own_queue);
    if (rc != 0) return rc;
    bool read = type == IO_MSG_READ_REMOTE || type == IO_MSG_READ_BUS;
    if (read && value != nullptr && length != nullptr) {
        // *length is the buffer's room on entry and the bytes delivered on return, so a longer
        // answer is cut to what fits.
        int n = std::min<int>(m.length, *length);
        memcpy(value, m.data, static_cast<size_t>(std::max(n, 0)));
        *length = n;
    }
    return 0;
}

}  // namespace

int API_io_server_UDP_to_read_remote(uint32_t ip, uint16_t address, int index, uint8_t* value, int* length,
                                     uint8_t flags)
{
    return remote_or_bus_request(IO_MSG_READ_REMOTE, ip, address, index, value, length, flags);
}

int API_io_server_UDP_to_write_remote(uint32_t ip, uint16_t address, int index, const uint8_t* value,
                                      int length, uint8_t flags)
{
    // The cast takes nothing from the caller: for a write type value is only read from, and the
    // changed length is a local copy.
    return remote_or_bus_request(IO_MSG_WRITE_REMOTE, ip, address, index, const_cast<uint8_t*>(value), &length,
                                 flags);
}

int API_io_server_read_WQ_device(uint16_t address, int index, uint8_t* value, int* length, uint8_t flags)
{
    return remote_or_bus_request(IO_MSG_READ_BUS, IO_IP_THIS_UNIT, address, index, value, length, flags);
}

int API_io_server_write_WQ_device(uint16_t address, int index, const uint8_t* value, int length, uint8_t flags)
{
    // As for the remote write, value is not written to for this type.
    return remote_or_bus_request(IO_MSG_WRITE_BUS, IO_IP_THIS_UNIT, address, index, const_cast<uint8_t*>(value),
                                 &length, flags);
}

// Called with a device's answer; the server thread is waiting for it in ToRead_ToWrite_WQ_Process.
// The first argument is not used.
int API_IoServer_BeResponse(int, int index, int length, int flags, const uint8_t* data)
{
    Io_Param_Msg m{};
    m.head = {TASK_ID_IO_SERVER, TASK_ID_STACK_AI, IO_MSG_BUS_RESPONSE, 0};
    m.index = static_cast<uint16_t>(index);
    m.length = static_cast<uint8_t>(std::clamp(length, 0, IO_VALUE_MAX));
    m.flags = static_cast<uint8_t>(flags);
    m.result = IO_RESULT_OK;
    if (data != nullptr) memcpy(m.data, data, m.length);
    push_vdp_common_queue(&vdp_io_server_sync_queue, &m, IO_MSG_HEAD_LEN + m.length);
    return 0;
}

void FourByteDataSwap(uint8_t* data, int width)
{
    // Any other width, and a null pointer, leaves the data as it is. 01 02 03 04 becomes 04 03 02
    // 01; a single byte stays the same.
    if (data != nullptr && width >= 1 && width <= 4) std::reverse(data, data + width);
}

int IfIoServerIsBusy()
{
    // 50 looks 100 ms apart make up to 5 s, and one more look after the last sleep decides the
    // result.
    for (int i = 0; i < 50; i++) {
        if (flag_switch_io == 0) return 0;
        plat_sleep_ms(100);
    }
    return flag_switch_io == 0 ? 0 : -4;
}

int load_io_data_table()
{
    Lock files(files_lock);
    return load_locked();
}

int SaveIoDataTable()
{
    Lock files(files_lock);
    return save_locked();
}

int ReloadIoDataTable()
{
    // Reads everything anew from the files, so writes not yet saved are replaced by what the file
    // holds. Readers keep the old table until install swaps it.
    Lock files(files_lock);
    return load_locked();
}

void SaveIoDataTimerCallback()
{
    if (ioProperty.dirty == 0) {
        OS_StopTimer(&ioProperty.save_timer);
        return;
    }
    // Only posts a message, so the file work runs on the server thread and not in the timer's
    // callback.
    API_io_server_save_data_file();
    // Started again even though a save is on its way: if that save fails, the next round repeats
    // it, and once the table is clean the callback stops the timer.
    OS_RetriggerTimer(&ioProperty.save_timer);
}

void io_server_table_cmd_process(const uint8_t* message, int length)
{
    if (message == nullptr || length < 3) return;
    uint8_t query[IO_TABLE_QUERY_LEN] = {};
    // The 4-byte head is taken off. A short query is filled up with zeros and a long one is cut.
    const int n = std::clamp(length - 4, 0, IO_TABLE_QUERY_LEN);
    if (n > 0) memcpy(query, message + 4, static_cast<size_t>(n));
    uint8_t reply[4 + IO_TABLE_ANSWER_LEN] = {};
    uint8_t* answer = reply + 4;
    if (io_server_hooks.table_query != nullptr) {
        io_server_hooks.table_query(query, answer);
    } else {
        // Without a hook the first two bytes of the query come back, so the requester still gets
        // an answer and does not wait for the timeout.
        answer[0] = query[0];
        answer[1] = query[1];
        answer[2] = answer[3] = 254;
    }
    // The query without reply still runs the hook above; only the answer is not sent.
    if (message[2] != IO_MSG_TABLE_QUERY) return;
    reply[0] = message[1];
    reply[1] = TASK_ID_IO_SERVER;
    reply[2] = IO_MSG_TABLE_REPLY;
    Vdp_Common_Task* t = GetTaskAccordingMsgID(message[1]);
    if (t != nullptr && t->sync_queue != nullptr) push_vdp_common_queue(t->sync_queue, reply, sizeof reply);
}

int API_io_server_inner_table_cmd_req(const uint8_t* request, uint8_t* result)
{
    if (request == nullptr || result == nullptr) return -1;
    uint8_t message[4 + IO_TABLE_QUERY_LEN] = {TASK_ID_IO_SERVER, 0, IO_MSG_TABLE_QUERY, 0};
    // Copies a fixed number of bytes, so request must hold IO_TABLE_QUERY_LEN bytes and result
    // IO_TABLE_ANSWER_LEN.
    memcpy(message + 4, request, IO_TABLE_QUERY_LEN);
    uint8_t source = 0;
    Vdp_Common_Queue* own_queue = nullptr;
    if (caller_of(&source, &own_queue) != Caller::task) return -1;
    message[1] = source;
    if (IfIoServerIsBusy() != 0) return -4;
    uint8_t reply[4 + IO_TABLE_ANSWER_LEN];
    int n = sizeof reply;
    // Follows the same order as io_request: busy wait, drop an old reply, post, then wait against
    // a fixed end time.
    WaitForBusinessACK(own_queue, IO_MSG_TABLE_QUERY, reply, &n, 1);
    if (push_vdp_common_queue(&vdp_io_server_mesg_queue, message, sizeof message) != 0) return -1;
    const int64_t deadline = plat_mono_ms() + IO_REQUEST_WAIT_MS;
    for (;;) {
        const int64_t left = deadline - plat_mono_ms();
        if (left <= 0) return -1;
        n = sizeof reply;
        if (WaitForBusinessACK(own_queue, IO_MSG_TABLE_QUERY, reply, &n, static_cast<int>(left)) == 1) break;
    }
    // An answer that is too short is refused, since the copy below takes the full length.
    if (n < static_cast<int>(sizeof reply)) return -1;
    memcpy(result, reply + 4, IO_TABLE_ANSWER_LEN);
    return 0;
}

void io_server_uart_table_cmd_rsp() {}

void* IoServer_Data_Init(void* p) { return p; }
