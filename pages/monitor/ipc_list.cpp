// The camera list: the saved IP cameras in "/mnt/nand1-2/IPC_MonRes_table.csv"
// (ipcMonListTable), their checks, the whole-file saves and the DHCP matching
// setting. Every change is made on a copy of the list, written, and only then
// put in place, so a failed write changes nothing.
#include "pages/monitor/ipc_list.h"
#include "pages/monitor/monitor_pages.h"

#include "base/store/io_param.h"
#include "base/store/io_server.h"
#include "base/store/qel_table.h"
#include "media/onvif/onvif.h"
#include "platform/unit_root.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

// Keeps the saved cameras in one in-memory table and rewrites the whole CSV file at each change. A
// change takes list_lock, unpacks the table into records with cameras_locked, edits that vector
// and gives it to commit_locked, which encodes, writes and swaps. Rows pass the same unstorable()
// test when read and when written, so what is saved can be loaded again. Functions ending in
// _locked expect the caller to hold the lock, which is not recursive. IPC_MonRes_Table_Init must
// run first, or the list counts as empty.
Ipc_Camera_Record saveIPCMonList{};
Ipc_Camera_Record ipcRecord{};
// Atomic because it is read and set without list_lock. It starts at 1 and keeps its last value
// when the parameter cannot be read.
std::atomic<int> ipcDhcpEnable{1};

namespace {

constexpr int kColumns = 6;
constexpr const char* kNames[kColumns] = {"IPC_NAME", "USER_NAME", "USER_PWD", "CHANNEL", "DEVICE_URL", "IPC_ID"};
// Names, maxima, the values in row_of and the field numbers in record_of all follow one column
// order; a change to one must be made in the others.
constexpr int32_t kMax[kColumns] = {IPC_NAME_MAX, IPC_USER_MAX, IPC_PASSWORD_MAX, IPC_CHANNEL_MAX, IPC_URL_MAX,
                                    IPC_ID_MAX};
constexpr int kPasswordColumn = 2, kChannelColumn = 3;
constexpr size_t kFileMax = 1u << 20;  // far more than any list of cameras
constexpr int kRowsSaid = 10;          // rows left out said one by one, the rest counted

std::mutex list_lock;
// Owned here as a raw pointer: whoever replaces it frees the old table first. Null means that
// nothing has been loaded.
Qel_Table* ipcMonListTable = nullptr;  // under list_lock

struct Table_Free {
    void operator()(Qel_Table* t) const { free_qel_table_file_buffer(t); }
};
using Table = std::unique_ptr<Qel_Table, Table_Free>;

Table empty_table()
{
    Qel_Key_Name names[kColumns];
    for (int i = 0; i < kColumns; i++) names[i] = {static_cast<int32_t>(strlen(kNames[i])), kNames[i]};
    return Table(create_one_qel_table(kColumns, names, kMax));
}

// Why a value cannot be stored in its column (null when it can): the reader
// splits at "," and "=", skips empty values, trims blanks at the ends, cuts
// at the column's maximum and stops at a line holding "[TABLE_END]", and a
// line break ends the row.
const char* unstorable(std::string_view v, int column)
{
    if (v.empty()) return "is empty";
    if (static_cast<int>(v.size()) > kMax[column]) return "is longer than its column";
    for (unsigned char c : v) {
        if (c == ',') return "holds \",\"";
        if (c == '=') return "holds \"=\"";
        // Bytes from 0x80 up pass, so UTF-8 names can be stored; the unsigned type keeps them from
        // comparing as negative numbers.
        if (c < 0x20 || c == 0x7F) return "holds a control character";
    }
    if (v.front() == ' ' || v.back() == ' ') return "has blanks at its ends";
    if (v.find("[TABLE_END]") != std::string_view::npos) return "holds \"[TABLE_END]\", where reading stops";
    return nullptr;
}

// The record's row text; false (with the line) when a value cannot be
// stored. Passwords are named, never shown.
bool row_of(const Ipc_Camera_Record& r, std::string& row)
{
    // Channels 0 to 9 fit; 10 would need two digits and is refused before any text is made.
    if (r.channel > 9) {
        printf("camera list: the channel %u does not fit its one-digit column: refused\n", r.channel);
        return false;
    }
    const std::string channel = std::to_string(r.channel);
    // strnlen bounds each view by its array, so a field filled to the last byte is not read past
    // its end. The views point into r and channel and hold no text of their own.
    const std::string_view values[kColumns] = {
        std::string_view(r.name, strnlen(r.name, sizeof r.name)),
        std::string_view(r.user, strnlen(r.user, sizeof r.user)),
        std::string_view(r.password, strnlen(r.password, sizeof r.password)),
        channel,
        std::string_view(r.device_url, strnlen(r.device_url, sizeof r.device_url)),
        std::string_view(r.camera_id, strnlen(r.camera_id, sizeof r.camera_id))};
    row.clear();
    for (int i = 0; i < kColumns; i++) {
        if (const char* why = unstorable(values[i], i)) {
            if (i == kPasswordColumn)
                printf("camera list: the %s of camera \"%.*s\" %s: refused\n", kNames[i],
                       static_cast<int>(values[0].size()), values[0].data(), why);
            else
                printf("camera list: the %s \"%.*s\" %s: refused\n", kNames[i], static_cast<int>(values[i].size()),
                       values[i].data(), why);
            // Cleared so that a refused record leaves no half-built row with the caller.
            row.clear();
            return false;
        }
        if (i > 0) row += ',';
        row += values[i];
    }
    return true;
}

void copy_field(char* out, size_t size, std::string_view v)
{
    // One byte is kept for the terminator: a size of 5 takes at most 4 characters. The size must
    // be at least 1, or the subtraction wraps.
    const size_t n = v.size() < size - 1 ? v.size() : size - 1;
    memcpy(out, v.data(), n);
    out[n] = '\0';
}

// A stored row into a record; the reason it cannot be a camera otherwise.
const char* record_of(const Qel_Table_Record& row, Ipc_Camera_Record& r)
{
    // Reset first, so a row that is refused leaves an empty record and not the data of an earlier
    // one.
    r = Ipc_Camera_Record{};
    char fields[kColumns][128] = {};
    int lengths[kColumns] = {};
    const char* why = nullptr;
    for (int i = 0; i < kColumns && why == nullptr; i++) {
        // The length goes in as the buffer's size and is used afterwards as the field's length.
        lengths[i] = static_cast<int>(sizeof fields[i]);
        if (get_one_record_string(&row, i, fields[i], &lengths[i]) != 0) why = "a field is missing";
        else why = unstorable(std::string_view(fields[i], static_cast<size_t>(lengths[i])), i);
    }
    if (why == nullptr && (fields[kChannelColumn][0] < '0' || fields[kChannelColumn][0] > '9'))
        why = "its CHANNEL is not a digit";
    if (why == nullptr) {
        const auto field = [&](int i) { return std::string_view(fields[i], static_cast<size_t>(lengths[i])); };
        copy_field(r.name, sizeof r.name, field(0));
        copy_field(r.user, sizeof r.user, field(1));
        copy_field(r.password, sizeof r.password, field(kPasswordColumn));
        // The digit's character becomes its value: '3' gives 3. The test above makes sure that it
        // is a digit.
        r.channel = static_cast<uint32_t>(fields[kChannelColumn][0] - '0');
        copy_field(r.device_url, sizeof r.device_url, field(4));
        copy_field(r.camera_id, sizeof r.camera_id, field(5));
    }
    // Runs whether or not the row was accepted. The record still holds the password, and clearing
    // that copy is up to the caller.
    explicit_bzero(fields[kPasswordColumn], sizeof fields[kPasswordColumn]);
    return why;
}

bool has_our_columns(const Qel_Table* t)
{
    if (t->column_count != kColumns) return false;
    // Names are compared by length and bytes at their own position, so a file with the same
    // columns in another order is refused.
    for (int i = 0; i < kColumns; i++)
        if (t->key_name[i].len != static_cast<int32_t>(strlen(kNames[i])) ||
            memcmp(t->key_name[i].name, kNames[i], strlen(kNames[i])) != 0)
            return false;
    return true;
}

// The header alone: what an empty list's file holds.
std::string empty_text()
{
    std::string text;
    Table t = empty_table();
    if (t != nullptr) qel_table_file_text(t.get(), text);
    return text;
}

// The cameras as a table. Null when one cannot be stored.
Table table_of(const std::vector<Ipc_Camera_Record>& cameras)
{
    Table t = empty_table();
    if (t == nullptr) return t;
    std::string row;
    for (const Ipc_Camera_Record& c : cameras) {
        // One camera that cannot be stored drops the whole table, so a list is written complete or
        // not at all.
        if (!row_of(c, row)) return nullptr;
        const Qel_Table_Record record{static_cast<int32_t>(row.size()), row.c_str()};
        if (add_one_qel_record(t.get(), &record) != 0) return nullptr;
    }
    // The row still holds the last camera's text, password included.
    explicit_bzero(row.data(), row.size());
    return t;
}

std::vector<Ipc_Camera_Record> cameras_locked()
{
    std::vector<Ipc_Camera_Record> out;
    if (ipcMonListTable == nullptr) return out;
    for (int i = 0; i < ipcMonListTable->record_count; i++) {
        Ipc_Camera_Record r;
        // Tables built by table_of hold only rows that pass these checks, which is what lets an
        // index into this vector stand for the same camera as an index into the table.
        if (record_of(ipcMonListTable->records[i], r) == nullptr) out.push_back(r);
    }
    return out;
}

void wipe(std::vector<Ipc_Camera_Record>& cameras)
{
    for (Ipc_Camera_Record& c : cameras) explicit_bzero(c.password, sizeof c.password);
}

// Writes the cameras as the list's file and puts them in place of the list.
// 0, -1 a value refused (nothing written), -3 the file not written.
int commit_locked(std::vector<Ipc_Camera_Record>& cameras)
{
    Table t = table_of(cameras);
    // The vector's passwords are gone from here on, on success and on failure, so callers must not
    // use it again.
    wipe(cameras);
    if (t == nullptr) return -1;
    std::string text;
    if (qel_table_file_text(t.get(), text) != 0) return -1;
    const int r = plat_write_file_atomic(IPC_MONRES_TABLE_FILE, text.data(), text.size(), IPC_MONRES_FILE_MODE);
    // Saved at once, because the calls that follow may change errno before the message is printed.
    const int e = errno;
    explicit_bzero(text.data(), text.size());
    if (r != 0) {
        printf("camera list: %s could not be written (%s): the list stays as it was\n", IPC_MONRES_TABLE_FILE,
               strerror(e));
        return -3;
    }
    // Reached only after the file is written, so memory and file hold the same list. The release
    // passes ownership to the raw pointer.
    if (ipcMonListTable != nullptr) free_qel_table_file_buffer(ipcMonListTable);
    ipcMonListTable = t.release();
    return 0;
}

// The file's bytes: never through a link, never a pipe, put to 0600 when it
// was open to others. 0; -1 missing; -2 refused (why says it).
int read_list_file(std::string& text, std::string& why)
{
    text.clear();
    const int fd = plat_open_regular(IPC_MONRES_TABLE_FILE, O_RDONLY | O_NOFOLLOW);
    if (fd < 0) {
        // A missing file is kept apart from the refusals: it leaves why empty, and the loader then
        // creates a new list without moving anything aside.
        if (errno == ENOENT) return -1;
        why = errno == ELOOP ? "is a link" : errno == EINVAL ? "is not a file" : strerror(errno);
        return -2;
    }
    struct stat st;
    // The mode is changed through the open descriptor, so it applies to the very file being read.
    // A file at 0644 is put to 0600; if that fails, reading goes on.
    if (fstat(fd, &st) == 0 && (st.st_mode & 0777) != IPC_MONRES_FILE_MODE) {
        if (fchmod(fd, IPC_MONRES_FILE_MODE) == 0)
            printf("camera list: %s had mode %03o: put to %03o, it holds passwords\n", IPC_MONRES_TABLE_FILE,
                   static_cast<unsigned>(st.st_mode & 0777), IPC_MONRES_FILE_MODE);
    }
    char buf[4096];
    int rc = 0;
    for (;;) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            why = "cannot be read";
            rc = -2;
        }
        if (n <= 0) break;
        // Tested before appending, so the text never grows past 1,048,576 bytes; a file of exactly
        // that size is still taken.
        if (text.size() + static_cast<size_t>(n) > kFileMax) {
            why = "is larger than a camera list can be";
            rc = -2;
            break;
        }
        text.append(buf, static_cast<size_t>(n));
    }
    // The buffer last held part of the file, which may include passwords.
    explicit_bzero(buf, sizeof buf);
    close(fd);
    return rc;
}

// The index the record replaces: the first camera of the same id (DHCP
// matching) or URL; -1 when none.
int match_locked(const std::vector<Ipc_Camera_Record>& cameras, const Ipc_Camera_Record& r)
{
    // Read once, so the whole search follows one rule. A known camera saved at a new URL replaces
    // its row when matched by id, but is added as a second row when matched by URL.
    const bool by_id = ipcDhcpEnable.load() != 0;
    for (size_t i = 0; i < cameras.size(); i++) {
        const bool same = by_id ? strncmp(cameras[i].camera_id, r.camera_id, sizeof r.camera_id) == 0
                                : strncmp(cameras[i].device_url, r.device_url, sizeof r.device_url) == 0;
        if (same) return static_cast<int>(i);
    }
    return -1;
}

int read_dhcp_setting()
{
    uint8_t v[IO_VALUE_MAX + 1] = {};
    // Any nonzero stored byte counts as 1; a failed read leaves the setting as it was.
    if (API_Event_IoServer_InnerRead_All(ID_184_IPC_DHCP_Enable, v) == 0) ipcDhcpEnable = v[0] != 0 ? 1 : 0;
    return ipcDhcpEnable.load();
}

}  // namespace

int IPC_MonRes_Parse_Text(std::string_view text, std::vector<Ipc_Camera_Record>* cameras)
{
    if (cameras != nullptr) cameras->clear();
    Table t(load_qel_table_text(text, IPC_MONRES_TABLE_FILE));
    // The loader can give no table for a header without rows, so that exact text is accepted as an
    // empty list; other text without a table is an error.
    if (t == nullptr) return text == empty_text() ? 0 : -1;
    if (!has_our_columns(t.get())) return -1;
    int left_out = 0;
    for (int i = 0; i < t->record_count; i++) {
        Ipc_Camera_Record r;
        if (const char* why = record_of(t->records[i], r)) {
            // With 14 bad rows, 10 are named and the last line says 4 more. The count returned is
            // not an error, which is why callers test for a result below 0.
            if (left_out++ < kRowsSaid) printf("camera list: row %d left out: %s\n", i + 1, why);
            continue;
        }
        if (cameras != nullptr) cameras->push_back(r);
        explicit_bzero(r.password, sizeof r.password);
    }
    if (left_out > kRowsSaid) printf("camera list: %d more rows left out\n", left_out - kRowsSaid);
    return left_out;
}

int IPC_MonRes_File_Text(const std::vector<Ipc_Camera_Record>& cameras, std::string* text)
{
    Table t = table_of(cameras);
    if (t == nullptr || text == nullptr) return -1;
    return qel_table_file_text(t.get(), *text) == 0 ? 0 : -1;
}

int IPC_MonRes_Table_Init()
{
    read_dhcp_setting();
    std::string text, why;
    std::vector<Ipc_Camera_Record> cameras;
    const int read = read_list_file(text, why);
    if (read == 0 && IPC_MonRes_Parse_Text(text, &cameras) < 0) why = "does not hold a camera list";
    explicit_bzero(text.data(), text.size());
    std::lock_guard<std::mutex> g(list_lock);
    if (ipcMonListTable != nullptr) free_qel_table_file_buffer(ipcMonListTable);
    // Set to null right after freeing, because commit_locked below frees whatever the pointer
    // still holds.
    ipcMonListTable = nullptr;
    if (read == 0 && why.empty()) {
        // Rows left out stay in the file until the next change.
        Table t = table_of(cameras);
        wipe(cameras);
        // If the table cannot be built, an empty one stands in, so the pages see no cameras.
        ipcMonListTable = t != nullptr ? t.release() : empty_table().release();
        return 0;
    }
    if (!why.empty()) {
        // Kept beside, never overwritten: the installer may want it back.
        const std::string bad = std::string(IPC_MONRES_TABLE_FILE) + ".bad";
        // When the rename fails the function returns before commit_locked, which would otherwise
        // replace the file.
        if (rename(plat_path(IPC_MONRES_TABLE_FILE).c_str(), plat_path(bad).c_str()) != 0) {
            printf("camera list: %s %s and cannot be moved aside (%s): no cameras, the file left alone\n",
                   IPC_MONRES_TABLE_FILE, why.c_str(), strerror(errno));
            ipcMonListTable = empty_table().release();
            return -1;
        }
        printf("camera list: %s %s: kept as %s, an empty list in its place\n", IPC_MONRES_TABLE_FILE, why.c_str(),
               bad.c_str());
    }
    std::vector<Ipc_Camera_Record> none;
    // Reached when the file was missing or has been moved aside: this writes one with the header
    // alone. If that fails too, the list is empty in memory and the result is -1.
    if (commit_locked(none) == 0) return 0;
    ipcMonListTable = empty_table().release();
    return -1;
}

int ICP_MonitorInit()
{
    if (monitor_pages_hooks.ipc_monitor_timer_init != nullptr) monitor_pages_hooks.ipc_monitor_timer_init();
    // The result is not passed on: start-up continues with whatever list was loaded, even an empty
    // one.
    IPC_MonRes_Table_Init();
    printf("camera list loaded: %d cameras, matched by %s\n", Get_IPC_MonRes_Num(),
           ipcDhcpEnable.load() != 0 ? "camera id (DHCP)" : "device URL");
    return 0;
}

int Get_IPC_MonRes_Num()
{
    std::lock_guard<std::mutex> g(list_lock);
    return ipcMonListTable != nullptr ? ipcMonListTable->record_count : 0;
}

int Get_IPC_MonRes_Record(int index, Ipc_Camera_Record* record)
{
    if (record == nullptr) return -1;
    std::lock_guard<std::mutex> g(list_lock);
    if (ipcMonListTable == nullptr || index < 0 || index >= ipcMonListTable->record_count) return -1;
    // The record includes the password in clear, so the caller should wipe it after use, as
    // IPC_MonRes_Get_Camera does.
    return record_of(ipcMonListTable->records[index], *record) == nullptr ? 0 : -1;
}

int Add_IPC_MonRes_Record(const Ipc_Camera_Record* record)
{
    if (record == nullptr) return -1;
    std::lock_guard<std::mutex> g(list_lock);
    std::vector<Ipc_Camera_Record> cameras = cameras_locked();
    // Appended without looking for a camera of the same id or URL; Add_Or_Modify_IPC_MonRes_Record
    // makes that search.
    cameras.push_back(*record);
    return commit_locked(cameras);
}

int Modify_IPC_MonRes_Record(int index, const Ipc_Camera_Record* record)
{
    if (record == nullptr) return -1;
    std::lock_guard<std::mutex> g(list_lock);
    std::vector<Ipc_Camera_Record> cameras = cameras_locked();
    if (index < 0 || index >= static_cast<int>(cameras.size())) {
        // commit_locked wipes the passwords on the normal path, so an early return has to do it
        // itself.
        wipe(cameras);
        return -1;
    }
    cameras[static_cast<size_t>(index)] = *record;
    return commit_locked(cameras);
}

int Delete_IPC_MonRes_Record(int index)
{
    std::lock_guard<std::mutex> g(list_lock);
    std::vector<Ipc_Camera_Record> cameras = cameras_locked();
    if (index < 0 || index >= static_cast<int>(cameras.size())) {
        wipe(cameras);
        return -1;
    }
    // Later cameras move down by one: after deleting 1, camera 2 is found at 1. An index kept from
    // before is then out of date.
    cameras.erase(cameras.begin() + index);
    return commit_locked(cameras);
}

int Add_Or_Modify_IPC_MonRes_Record(const Ipc_Camera_Record* record)
{
    if (record == nullptr) return -1;
    // Read before the lock is taken, so the match below follows the stored setting and the
    // parameter access does not hold up the list.
    read_dhcp_setting();
    std::lock_guard<std::mutex> g(list_lock);
    std::vector<Ipc_Camera_Record> cameras = cameras_locked();
    const int at = match_locked(cameras, *record);
    if (at >= 0) cameras[static_cast<size_t>(at)] = *record;
    else cameras.push_back(*record);
    return commit_locked(cameras);
}

int Clear_IPC_MonRes_Record()
{
    std::lock_guard<std::mutex> g(list_lock);
    std::vector<Ipc_Camera_Record> none;
    // An empty list has no value to refuse, so any failure is reported as the file not written.
    return commit_locked(none) == 0 ? 0 : -3;
}

int IPC_Camera_Defaults(Ipc_Camera_Record* record)
{
    if (record == nullptr) return -1;
    *record = Ipc_Camera_Record{};
    // Name, URL and id stay empty, and an empty value cannot be stored, so the caller must fill
    // them in before saving.
    onvif_default_credentials(record->user, sizeof record->user, record->password, sizeof record->password);
    record->channel = 1;
    return 0;
}

void IPC_DHCP_EnableSet(int option)
{
    uint8_t v[4] = {static_cast<uint8_t>(option != 0 ? 1 : 0), 0, 0, 0};
    if (API_Event_IoServer_InnerWrite_All(ID_184_IPC_DHCP_Enable, v) != 0)
        printf("camera list: parameter 184 could not be written\n");
    // Read back after the write, so the setting in memory follows what is stored, not what was
    // asked for.
    read_dhcp_setting();
}

void IPC_MonRes_Url_Host(const char* url, char* out, int size)
{
    if (out == nullptr || size <= 0) return;
    out[0] = '\0';
    if (url == nullptr) return;
    std::string_view u(url);
    constexpr std::string_view kScheme = "http://", kPath = "/onvif/device_service";
    if (u.substr(0, kScheme.size()) == kScheme) {
        const std::string_view rest = u.substr(kScheme.size());
        const size_t end = rest.find(kPath);
        // The path must end the URL. The scheme, then cam:80, then the path gives cam:80; with
        // anything after the path, the URL is copied whole.
        if (end != std::string_view::npos && end + kPath.size() == rest.size()) u = rest.substr(0, end);
    }
    snprintf(out, static_cast<size_t>(size), "%.*s", static_cast<int>(u.size()), u.data());
}

int IPC_MonRes_Get_Camera(int index, char* name, int name_size, char* url, int url_size)
{
    Ipc_Camera_Record r;
    const int rc = Get_IPC_MonRes_Record(index, &r);
    // A failed lookup still writes empty strings, so the caller never shows old text; a null or
    // zero-sized output is skipped.
    if (name != nullptr && name_size > 0) snprintf(name, static_cast<size_t>(name_size), "%s", rc == 0 ? r.name : "");
    if (url != nullptr && url_size > 0) snprintf(url, static_cast<size_t>(url_size), "%s", rc == 0 ? r.device_url : "");
    explicit_bzero(r.password, sizeof r.password);
    return rc;
}

int IPC_MonRes_Move_Camera(int index, const char* url)
{
    if (url == nullptr) return -1;
    std::lock_guard<std::mutex> g(list_lock);
    std::vector<Ipc_Camera_Record> cameras = cameras_locked();
    if (index < 0 || index >= static_cast<int>(cameras.size())) {
        wipe(cameras);
        return -1;
    }
    // Checked before the copy, because snprintf would cut a long URL silently and a different
    // address would be saved.
    if (strlen(url) > IPC_URL_MAX) {
        printf("camera list: the DEVICE_URL \"%.100s...\" is longer than its column: refused\n", url);
        wipe(cameras);
        return -1;
    }
    Ipc_Camera_Record& c = cameras[static_cast<size_t>(index)];
    // Only the URL changes; the id stays, so matching by id still finds this camera. An empty URL
    // is refused by the commit.
    snprintf(c.device_url, sizeof c.device_url, "%s", url);
    return commit_locked(cameras);
}
