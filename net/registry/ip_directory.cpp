// IP device directory: the two installer maps and the video-resource list,
// their working lists and lookups, under one directory lock.
#include "net/registry/ip_directory.h"

#include "base/store/qel_table.h"
#include "base/util/util_net.h"
#include "net/udp/global_addr.h"
#include "net/resource/rs_registry.h"

#include <arpa/inet.h>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace {

using Lock = std::lock_guard<std::mutex>;

// State behind the map and video-resource lookups, guarded by lock. Lookups mostly read the parsed
// rows, not the tables, and the four lists hold positions in those rows, so rows and lists must be
// cleared and rebuilt together. The mutex is not recursive: code already holding it must use the
// _locked helpers and must not call a function that takes it again.
struct Directory {
    std::mutex lock;
    Qel_Table* ip_table = nullptr;
    Qel_Table* device_table = nullptr;
    std::vector<Ip_Map_Record> ip_rows;          // every IP-map row, parsed
    std::vector<Device_Map_Record> device_rows;  // every device-map row, parsed
    // The working lists: indexes into the rows above.
    std::vector<size_t> guard_pc_list, door_module_list, indoor_list, door_list;
    Qel_Table* monres_table = nullptr;
    std::vector<MonRes_Record> monres;  // the enabled resources, in table order
    // An index into monres, so it loses its meaning when monres is rebuilt; rebuild_monres_locked
    // sets it back to -1.
    int cached = -1;                    // the resource the last name lookup found
};
Directory dir;

// Kept equal to dir.monres.size() by rebuild_monres_locked and, like the list, read and written
// under dir.lock.
int monListCnt = 0;

// A field of the named column as text, cut to max characters; "" when absent.
std::string column_text(Qel_Table* t, int row, const char* column, int max)
{
    char buf[128] = {};
    // len goes in as the limit and is used afterwards as the length of the text. A max of 128 or
    // more is held to 127, which keeps the last byte of buf zero.
    int len = max < static_cast<int>(sizeof buf) ? max : static_cast<int>(sizeof buf) - 1;
    if (get_one_table_record_string(t, row, column, buf, &len) != 0) return {};
    return std::string(buf, static_cast<size_t>(len));
}

long column_number(Qel_Table* t, int row, const char* column)
{
    // An absent column gives an empty text, which atol turns into 0, so callers cannot tell a
    // missing number from a stored 0.
    return atol(column_text(t, row, column, 20).c_str());
}

// Cuts the text to size - 1 characters and always terminates it. Bytes after the terminator are
// left as they were, so records that are later copied out whole need zeroing first.
void copy_text(char* out, size_t size, const std::string& text)
{
    snprintf(out, size, "%s", text.c_str());
}

// The position in names is the Ip_Dev_Type value, so the order must follow the enum. The
// comparison is exact, case included: "GuardUnit" gives 3, "guardunit" gives IP_DEV_OTHER.
uint8_t type_of(const std::string& s)
{
    static constexpr const char* names[] = {"Gateway_IPG", "EntryUnit_IPG", "EntryUnit", "GuardUnit", "PCStation"};
    for (uint8_t i = 0; i < 5; i++)
        if (s == names[i]) return i;
    return IP_DEV_OTHER;
}

uint8_t extend_of(const std::string& s)
{
    // Same rule as in type_of: the order must follow Ip_Extend_Mode, since the index is the value
    // returned.
    static constexpr const char* names[] = {"NOEXTEND", "WQ_32", "WQ_128", "AT_SYS"};
    for (uint8_t i = 0; i < 4; i++)
        if (s == names[i]) return i;
    return IP_EXT_OTHER;
}

// Shared guard of the record readers; it lets them be called with a null table or with an index
// just past the end, and fail instead of reading.
bool row_exists(Qel_Table* t, int index)
{
    return t != nullptr && index >= 0 && index < t->record_count;
}

const char* type_text(uint8_t type)
{
    static constexpr const char* names[] = {"Gateway_IPG", "EntryUnit_IPG", "EntryUnit", "GuardUnit", "PCStation",
                                            "other"};
    return names[type <= IP_DEV_OTHER ? type : IP_DEV_OTHER];
}

// Takes the address in network order, as the rows hold it, so no byte swap is needed before
// inet_ntop.
std::string ip_text(uint32_t ip)
{
    char buf[INET_ADDRSTRLEN] = "0.0.0.0";
    in_addr a{};
    a.s_addr = ip;
    inet_ntop(AF_INET, &a, buf, sizeof buf);
    return buf;
}

// Reads dir.ip_rows through the list's indexes, so the caller must hold dir.lock and the list must
// belong to the present rows.
void print_ip_list(const char* title, const std::vector<size_t>& list)
{
    printf("ip directory: %s, %zu rows\n", title, list.size());
    for (size_t i : list) {
        const Ip_Map_Record& r = dir.ip_rows[i];
        printf("  node %u %s %s \"%s\" prefix \"%s\"\n", r.node_id, type_text(r.type), ip_text(r.ip).c_str(), r.name,
               r.input_prefix);
    }
}

void print_device_list(const char* title, const std::vector<size_t>& list)
{
    printf("ip directory: %s, %zu rows\n", title, list.size());
    for (size_t i : list) {
        const Device_Map_Record& r = dir.device_rows[i];
        printf("  node %u addr %u input \"%s\" \"%s\"\n", r.node_id, r.addr, r.input, r.name);
    }
}

// Caller holds dir.lock. Frees both map tables and drops what was derived from them; the
// video-resource table has its own life and is not touched. Resetting the pointers lets this run
// again with nothing held.
void free_locked()
{
    if (dir.ip_table != nullptr) free_qel_table_file_buffer(dir.ip_table);
    if (dir.device_table != nullptr) free_qel_table_file_buffer(dir.device_table);
    dir.ip_table = nullptr;
    dir.device_table = nullptr;
    dir.ip_rows.clear();
    dir.device_rows.clear();
    dir.guard_pc_list.clear();
    dir.door_module_list.clear();
    dir.indoor_list.clear();
    dir.door_list.clear();
}

// IpTable_Resolve: parse every row and build the four lists.
void resolve_locked()
{
    // A null table just leaves its rows empty. Otherwise a row is pushed for each table record, so
    // a position in ip_rows is also the record's number in the table.
    if (dir.ip_table != nullptr)
        for (int i = 0; i < dir.ip_table->record_count; i++) {
            Ip_Map_Record r{};
            get_ip_table_record_items(dir.ip_table, i, &r);
            dir.ip_rows.push_back(r);
        }
    if (dir.device_table != nullptr)
        for (int i = 0; i < dir.device_table->record_count; i++) {
            Device_Map_Record r{};
            get_device_table_record_items(dir.device_table, i, &r);
            dir.device_rows.push_back(r);
        }
    const uint32_t own = GetLocalIp();
    // The outer loop runs over the types, so guard units come before PC stations whatever their
    // order in the table; within one type the table order stays. The unit's own row is left out by
    // its address.
    for (uint8_t type : {IP_DEV_GUARD_UNIT, IP_DEV_PC_STATION})
        for (size_t i = 0; i < dir.ip_rows.size(); i++)
            if (dir.ip_rows[i].type == type && dir.ip_rows[i].ip != own) dir.guard_pc_list.push_back(i);
    for (size_t i = 0; i < dir.ip_rows.size(); i++)
        if (dir.ip_rows[i].type == IP_DEV_ENTRY_UNIT_IPG) dir.door_module_list.push_back(i);
    // True when any IP-map row with this node id is a guard unit, even if an earlier row with the
    // same id has another type.
    auto is_guard_node = [](uint16_t node) {
        for (const auto& r : dir.ip_rows)
            if (r.type == IP_DEV_GUARD_UNIT && r.node_id == node) return true;
        return false;
    };
    for (size_t i = 0; i < dir.device_rows.size(); i++) {
        const Device_Map_Record& r = dir.device_rows[i];
        // ADDR is class x 32 + index, so classes 0 to 9 are addresses 0 to 319. Virtual devices
        // and devices behind a guard unit's node are kept out of the indoor list.
        if (r.addr / 32 <= 9 && r.virtual_device == 0 && !is_guard_node(r.node_id)) dir.indoor_list.push_back(i);
        // Class 10 covers addresses 320 to 351: 325 / 32 is 10, so it is listed here. Neither the
        // virtual flag nor the guard-unit test applies to doors.
        if (r.addr / 32 == 10) dir.door_list.push_back(i);
    }
    print_ip_list("guard and PC list", dir.guard_pc_list);
    print_ip_list("door-station module list", dir.door_module_list);
    print_device_list("indoor list", dir.indoor_list);
    print_device_list("door list", dir.door_list);
}

// Separates two failures for the caller: *named is false when the registry has no record for rid,
// while a null return with *named true means the file was named but did not load.
Qel_Table* load_map(uint32_t rid, bool* named)
{
    Resource_Record r;
    *named = API_ResourceTb_GetOneRecord(rid, &r) == 0;
    if (!*named) return nullptr;
    Qel_Table* t = load_qel_table_file(r.file_name);
    if (t != nullptr) printf("load table from \"%s\".\n", r.file_name);
    else printf("ip directory: \"%s\" (rid %u) did not load.\n", r.file_name, rid);
    return t;
}

// Address rule of the video resources: bus addresses 52..55 are ids 1..4.
// The bus address a resource is listed at: ids 1 to 4 are the door
// stations of bus addresses 52 to 55, every other id stands for itself.
int address_of_id(int id) { return id >= 1 && id <= 4 ? id + 51 : id; }

// The enabled resource listed at address: the first whose listed address it
// is (so a resource with id 53 is found at 53 as it is listed, and a door
// station's id 2 too). -1 when none.
int monres_at(int address)
{
    // Two ids can share a listed address, for example id 1 and id 52 both at 52; the one earlier
    // in the table wins.
    for (size_t i = 0; i < dir.monres.size(); i++)
        if (address_of_id(dir.monres[i].id) == address) return static_cast<int>(i);
    return -1;
}

// Writes the low byte first whatever the byte order of the processor: 300 (0x012C) becomes 0x2C,
// 0x01.
void put16(uint8_t* p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

// Fills exactly DIR_IP_ROW_LEN bytes: 2 + 1 + 1 + 4 + 1 + 9 + 21 = 39. The fields are placed one
// by one because the struct in memory may contain padding. Both texts are copied with their whole
// buffers, whose tails are zero because the records are cleared before they are filled.
void put_ip_row(uint8_t* p, const Ip_Map_Record& r)
{
    put16(p, r.node_id);
    p[2] = r.type;
    p[3] = r.property;
    memcpy(p + 4, &r.ip, 4);  // network order as held
    p[8] = r.extend_mode;
    memcpy(p + 9, r.input_prefix, 9);
    memcpy(p + 18, r.name, 21);
}

// Fills exactly DIR_DEVICE_ROW_LEN bytes: 2 + 9 + 21 + 2 + 2 = 36. A change of a text size must be
// carried into these offsets and the constant.
void put_device_row(uint8_t* p, const Device_Map_Record& r)
{
    put16(p, r.node_id);
    memcpy(p + 2, r.input, 9);
    memcpy(p + 11, r.name, 21);
    put16(p + 32, r.addr);
    put16(p + 34, r.virtual_device);
}

// Equality without regard to case. The lengths are compared first, which also keeps a[i] inside
// its text in the loop.
bool same_text(const char* a, const std::string& b)
{
    if (strlen(a) != b.size()) return false;
    for (size_t i = 0; i < b.size(); i++)
        if (toupper(static_cast<unsigned char>(a[i])) != toupper(static_cast<unsigned char>(b[i]))) return false;
    return true;
}

// Capped at 253 because 254 and 255 are reserved in the answer for "no table" and "no text"; 300
// matches are therefore reported as 253.
uint8_t code_of(size_t matches) { return static_cast<uint8_t>(matches > 253 ? 253 : matches); }

}  // namespace

// Fields that are not asked for keep their old values, so a caller must initialise the record
// itself. Numbers are narrowed by the casts: a GATEWAY_SN of 65537 would be stored as 1.
int get_ip_table_record_items_byfield(Qel_Table* t, int index, Ip_Map_Record* r, uint32_t fields)
{
    if (!row_exists(t, index) || r == nullptr) return -1;
    if (fields & DIR_F_NODE_ID) r->node_id = static_cast<uint16_t>(column_number(t, index, "GATEWAY_SN"));
    if (fields & DIR_F_TYPE) r->type = type_of(column_text(t, index, "DEVICE_TYPE", 20));
    if (fields & DIR_F_PROPERTY) r->property = static_cast<uint8_t>(column_number(t, index, "PROPERTY"));
    if (fields & DIR_F_IP) {
        in_addr a{};
        // A text that is not a dotted IPv4 address is stored as 0, which GatewayId_Trs2_IpAddr
        // then treats like a missing row.
        r->ip = inet_pton(AF_INET, column_text(t, index, "IP_ADDR", 20).c_str(), &a) == 1 ? a.s_addr : 0;
    }
    if (fields & DIR_F_EXTEND) r->extend_mode = extend_of(column_text(t, index, "EXTEND_MODE", 20));
    if (fields & DIR_F_INPUT) copy_text(r->input_prefix, sizeof r->input_prefix, column_text(t, index, "INPUT_PREFIX", 8));
    if (fields & DIR_F_NAME) copy_text(r->name, sizeof r->name, column_text(t, index, "NAME", 20));
    return 0;
}

int get_device_table_record_items_byfield(Qel_Table* t, int index, Device_Map_Record* r, uint32_t fields)
{
    if (!row_exists(t, index) || r == nullptr) return -1;
    if (fields & DIR_F_NODE_ID) r->node_id = static_cast<uint16_t>(column_number(t, index, "GATEWAY_SN"));
    if (fields & DIR_F_INPUT) copy_text(r->input, sizeof r->input, column_text(t, index, "INPUT", 8));
    if (fields & DIR_F_NAME) copy_text(r->name, sizeof r->name, column_text(t, index, "NAME", 20));
    if (fields & DIR_F_ADDR) r->addr = static_cast<uint16_t>(column_number(t, index, "ADDR"));
    if (fields & DIR_F_VIRTUAL) r->virtual_device = static_cast<uint16_t>(column_number(t, index, "VIRTUAL_DEVICE"));
    return 0;
}

int get_ip_table_record_items(Qel_Table* t, int index, Ip_Map_Record* r)
{
    // Cleared before the row is checked, so after a failure the caller holds a zeroed record. The
    // clearing also zeroes the text tails that put_ip_row copies out.
    if (r != nullptr) *r = {};
    return get_ip_table_record_items_byfield(t, index, r, DIR_F_ALL);
}

int get_device_table_record_items(Qel_Table* t, int index, Device_Map_Record* r)
{
    if (r != nullptr) *r = {};
    return get_device_table_record_items_byfield(t, index, r, DIR_F_ALL);
}

int get_monres_table_record_items(Qel_Table* t, int index, MonRes_Record* r)
{
    // Unlike the two map readers, this one leaves the record untouched on failure, because the
    // clearing comes after the check.
    if (!row_exists(t, index) || r == nullptr) return -1;
    *r = {};
    r->id = static_cast<uint16_t>(column_number(t, index, "LOCAL_VRES_ID"));
    copy_text(r->name, sizeof r->name, column_text(t, index, "NAME", 20));
    r->enable = column_text(t, index, "ENABLE", 1) == "1" ? 1 : 0;
    return 0;
}

// Takes ownership of both tables: they are freed at the next install or release. Freeing the old
// ones, storing the new ones and building the lists happen under one lock, so a lookup sees either
// the old directory or the new one. Passing a table that is already held would free it before it
// is used.
int IpTable_Install(Qel_Table* ip_map, Qel_Table* device_map)
{
    Lock g(dir.lock);
    free_locked();
    dir.ip_table = ip_map;
    dir.device_table = device_map;
    resolve_locked();
    return 0;
}

// The files are read before any lock is taken, so lookups go on with the old tables during the
// slow part. A registry without one of the two records drops everything, including the tables held
// so far. A file that is named but does not load is not such a failure: its null table is
// installed and lookups fall back.
int load_ip_device_table()
{
    bool named_device = false, named_ip = false;
    Qel_Table* ip = load_map(RID_IP_MAP, &named_ip);
    Qel_Table* device = load_map(RID_DEVICE_MAP, &named_device);
    if (!named_ip || !named_device) {
        // These tables were not handed to the directory yet, so they must be freed here.
        if (ip != nullptr) free_qel_table_file_buffer(ip);
        if (device != nullptr) free_qel_table_file_buffer(device);
        free_ip_device_table();
        printf("ip directory: the registry names no %s.\n", !named_device ? "device map (rid 1001)" : "IP map (rid 1002)");
        return -1;
    }
    return IpTable_Install(ip, device);
}

int free_ip_device_table()
{
    Lock g(dir.lock);
    free_locked();
    return 0;
}

// The enabled resources of the table held, in table order.
static void rebuild_monres_locked()
{
    // Caller holds dir.lock. Runs after each change of the table, so that the list, its count and
    // the cached index agree again.
    dir.monres.clear();
    dir.cached = -1;
    Qel_Table* t = dir.monres_table;
    if (t != nullptr)
        for (int i = 0; i < t->record_count; i++) {
            MonRes_Record r;
            if (get_monres_table_record_items(t, i, &r) == 0 && r.enable == 1) dir.monres.push_back(r);
        }
    monListCnt = static_cast<int>(dir.monres.size());
}

int MonRes_Table_Install(Qel_Table* t)
{
    Lock g(dir.lock);
    if (dir.monres_table != nullptr) free_qel_table_file_buffer(dir.monres_table);
    dir.monres_table = t;
    rebuild_monres_locked();
    printf("video resources: %d enabled\n", monListCnt);
    return 0;
}

// Record `record` of the video-resource table with the value of one column
// replaced (the other values as they were, a missing value at the end
// filled), then the whole file replaced in one step. 0; -1 no such record
// or column; -3 the file could not be written (the row put back).
static int replace_value_locked(int record, const char* column_name, const char* value)
{
    Qel_Table* t = dir.monres_table;
    const int column = t == nullptr ? -1 : get_keyname_index(t, column_name);
    const Qel_Table_Record* old = column < 0 ? nullptr : get_one_qel_record_without_keyvalue(t, record);
    if (old == nullptr) return -1;
    // A copy, because the text is needed again for putting the row back after the record itself
    // has been replaced.
    const std::string before(old->text, static_cast<size_t>(old->len));
    // Starts with one empty field, since a row holds one field more than it has commas. Text after
    // a last comma, even an empty one, thus gets a field of its own.
    std::vector<std::string> fields(1);
    for (char c : before) {
        if (c == ',') fields.emplace_back();
        else fields.back() += c;
    }
    // Pads short rows so the wanted column exists: "5,Gate" in a table of four columns becomes
    // "5,Gate,,". Longer rows keep their extra fields. The value set next must hold no comma, or
    // it would shift the columns after it.
    if (fields.size() < static_cast<size_t>(t->column_count)) fields.resize(static_cast<size_t>(t->column_count));
    fields[static_cast<size_t>(column)] = value;
    std::string after;
    for (size_t i = 0; i < fields.size(); i++) after += (i == 0 ? "" : ",") + fields[i];
    const Qel_Table_Record changed{static_cast<int32_t>(after.size()), after.c_str()};
    if (Modify_one_qel_record(&changed, t, record) != 0) return -1;
    // One whole-file replace: the old file stays until the new one is complete.
    if (replace_qel_table_file_buffer(t, MONRES_TABLE_FILE) != 0) {
        const Qel_Table_Record back{static_cast<int32_t>(before.size()), before.c_str()};
        Modify_one_qel_record(&back, t, record);
        return -3;
    }
    rebuild_monres_locked();
    return 0;
}

// n counts enabled rows only, as in Get_MonRes_Record, while replace_value_locked wants the row
// number in the table, so the table is walked to translate. An empty name is accepted.
int MonRes_Table_Rename(int n, const char* name)
{
    // The name goes unquoted into a comma-separated line, so a comma would split the field and a
    // line break the row. This needs no table and is checked before the lock.
    if (name == nullptr || strlen(name) > 20 || strpbrk(name, ",=\r\n") != nullptr) return -2;
    Lock g(dir.lock);
    Qel_Table* t = dir.monres_table;
    if (t == nullptr || n < 0) return -1;
    int record = -1;
    for (int i = 0, seen = 0; record < 0 && i < t->record_count; i++) {
        MonRes_Record r;
        // seen++ stands last so that it counts only enabled rows. With ENABLE values 1, 0, 1 and n
        // = 1, row 0 raises seen to 1, row 1 is skipped and row 2 matches.
        if (get_monres_table_record_items(t, i, &r) == 0 && r.enable == 1 && seen++ == n) record = i;
    }
    if (record < 0) return -1;
    const int rc = replace_value_locked(record, "NAME", name);
    if (rc == -3) printf("video resources: %s could not be written; the name stays\n", MONRES_TABLE_FILE);
    return rc;
}

int MonRes_Table_Row_Num()
{
    Lock g(dir.lock);
    return dir.monres_table != nullptr ? dir.monres_table->record_count : 0;
}

int MonRes_Table_Get_Row(int n, MonRes_Record* record)
{
    Lock g(dir.lock);
    return get_monres_table_record_items(dir.monres_table, n, record);
}

// n is the row number in the table, disabled rows included, not the position among the enabled
// ones that MonRes_Table_Rename takes. Positions among the enabled resources can shift after a
// success.
int MonRes_Table_Toggle_Enable(int n)
{
    Lock g(dir.lock);
    MonRes_Record r;
    if (get_monres_table_record_items(dir.monres_table, n, &r) != 0) return -1;
    const int rc = replace_value_locked(n, "ENABLE", r.enable == 1 ? "0" : "1");
    if (rc == -3) printf("video resources: %s could not be written; resource %u stays %s\n", MONRES_TABLE_FILE, r.id,
                         r.enable == 1 ? "enabled" : "disabled");
    return rc;
}

// The file is loaded before MonRes_Table_Install takes the lock. A failed load passes null, which
// replaces the held table with an empty list.
int MonRes_Table_ReFlash() { return MonRes_Table_Install(load_qel_table_file(MONRES_TABLE_FILE)); }

int MonRes_Table_Init() { return MonRes_Table_ReFlash(); }

uint16_t IpAddr_Trs2_GatewayId(uint32_t ip)
{
    {
        Lock g(dir.lock);
        for (const auto& r : dir.ip_rows)
            if (r.ip == ip) return r.node_id;
    }
    return static_cast<uint16_t>(ntohl(ip) & 0xFF);
}

// Takes dir.lock itself. The 0 has two sources: no row with this node id, or a first such row
// whose IP_ADDR was not a valid address.
uint32_t GetIpFromTableByNodeId(uint16_t node_id)
{
    Lock g(dir.lock);
    for (const auto& r : dir.ip_rows)
        if (r.node_id == node_id) return r.ip;
    return 0;
}

uint32_t GatewayId_Trs2_IpAddr(uint16_t node_id)
{
    uint32_t ip = GetIpFromTableByNodeId(node_id);
    if (ip != 0) return ip;
    return htonl((ntohl(GetLocalIp()) & 0xFFFFFF00u) | (node_id & 0xFFu));
}

// The first row with this node id decides, unlike is_guard_node in resolve_locked, which accepts
// any row with that id.
int Judge_DevIsGs(uint16_t node_id)
{
    Lock g(dir.lock);
    for (const auto& r : dir.ip_rows)
        if (r.node_id == node_id) return r.type == IP_DEV_GUARD_UNIT ? 1 : 0;
    return 0;
}

int Get_MonRes_Num()
{
    Lock g(dir.lock);
    return monListCnt;
}

int Get_MonRes_Record(int n, uint16_t* address, char* name)
{
    Lock g(dir.lock);
    if (n < 0 || n >= static_cast<int>(dir.monres.size())) return -1;
    const MonRes_Record& r = dir.monres[static_cast<size_t>(n)];
    if (address != nullptr) *address = static_cast<uint16_t>(address_of_id(r.id));
    // Copies the whole 21-byte field, so name must have room for that many bytes however short the
    // text is.
    if (name != nullptr) memcpy(name, r.name, sizeof r.name);
    return 0;
}

int Get_MonResIndex_ByAddr(int address)
{
    Lock g(dir.lock);
    return monres_at(address);
}

// Tries the resource found last time before searching the list, which makes repeated lookups of
// one address cheap. The cached entry's address is compared again, so a lookup of another address
// simply falls through to monres_at. A null name or a size of 0 still tells whether the resource
// exists.
int Get_MonResName_ByAddr(int address, char* name, size_t size)
{
    Lock g(dir.lock);
    int found = -1;
    if (dir.cached >= 0 && dir.cached < static_cast<int>(dir.monres.size()) &&
        address_of_id(dir.monres[static_cast<size_t>(dir.cached)].id) == address)
        found = dir.cached;
    if (found < 0) found = monres_at(address);
    if (found < 0) return -1;
    dir.cached = found;
    if (name != nullptr && size > 0) snprintf(name, size, "%s", dir.monres[static_cast<size_t>(found)].name);
    return 0;
}

int DevLogicAddrTrs2VresId(uint16_t logical_address, uint16_t* id)
{
    uint16_t v;
    // Both ranges lead to the same four ids: 322 - 320 + 257 and 386 - 384 + 257 are both 259.
    if (logical_address >= 320 && logical_address <= 323) v = static_cast<uint16_t>(logical_address - 320 + 257);
    else if (logical_address >= 384 && logical_address <= 387) v = static_cast<uint16_t>(logical_address - 384 + 257);
    else return -1;
    if (id != nullptr) *id = v;
    return 0;
}

// The two record readers return 0 without writing address or name, so callers must go by the entry
// counts, which are 0.
int Get_MonRes_MapEntryTb_Record(int, uint16_t*, char*) { return 0; }
int Get_MonRes_MapEntryTb_Index(int) { return 0; }
int Get_MonRes_ValidEntryTb_Record(int, uint16_t*, char*) { return 0; }
int Get_MonRes_MapEntryTb_Num() { return 0; }
int Get_MonRes_ValidEntryTb_Num() { return 0; }
int GetMonResInput(int, char*) { return -1; }
void MonRes_Table_Release() {}

// Reads 20 bytes of query and writes DIR_ANSWER_LEN bytes of answer. The answer is cleared before
// the query is read, so the two buffers must not overlap.
int IpDirectory_TableQuery(const uint8_t* query, uint8_t* answer)
{
    memset(answer, 0, DIR_ANSWER_LEN);
    answer[0] = query[0];
    answer[1] = query[1];
    if (query[0] != 0 || query[1] != 3) return 0;
    // The length is bounded by the 9-byte field, so a text without a terminator does not run into
    // the next field.
    const std::string prefix(reinterpret_cast<const char*>(query + 2), strnlen(reinterpret_cast<const char*>(query + 2), 9));
    const std::string input(reinterpret_cast<const char*>(query + 11), strnlen(reinterpret_cast<const char*>(query + 11), 9));
    Lock g(dir.lock);
    // Points into dir.ip_rows and is used again by the device search below, so the lock has to
    // stay held until the answer is complete.
    const Ip_Map_Record* gateway = nullptr;
    if (prefix.empty()) {
        answer[2] = 255;
    } else if (dir.ip_table == nullptr || get_keyname_index(dir.ip_table, "INPUT_PREFIX") < 0) {
        answer[2] = 254;
    } else {
        size_t n = 0;
        // n++ is reached only for a match, so this counts the matches and keeps the first row in
        // one pass.
        for (const auto& r : dir.ip_rows)
            if (same_text(r.input_prefix, prefix) && n++ == 0) gateway = &r;
        answer[2] = code_of(n);
        if (gateway != nullptr) put_ip_row(answer + 4, *gateway);
    }
    if (input.empty()) {
        answer[3] = 255;
    } else if (dir.device_table == nullptr || get_keyname_index(dir.device_table, "INPUT") < 0) {
        answer[3] = 254;
    } else {
        size_t n = 0;
        const Device_Map_Record* first = nullptr;
        for (const auto& r : dir.device_rows)
            if (same_text(r.input, input) && (gateway == nullptr || r.node_id == gateway->node_id) && n++ == 0)
                first = &r;
        answer[3] = code_of(n);
        // The device row starts at byte 43 (4 + 39) and ends the answer at byte 78.
        if (first != nullptr) put_device_row(answer + 4 + DIR_IP_ROW_LEN, *first);
    }
    return 0;
}

// ---- input search ----

namespace {

// The last search and its results. kind, mode and pattern are kept so that tail_flush_locked can
// repeat the walk. Result number window_start + k is held in window[k]; both must change together.
// Code that needs both locks takes this one first, since walk locks the directory while the search
// lock is held.
struct Search_State {
    std::mutex lock;                 // taken before the directory's
    int kind = 0, mode = 0;
    std::string pattern;
    int count = 0;                   // results in all
    std::vector<Input_Search_Result> fixed;   // the first 256
    std::vector<Input_Search_Result> window;  // from window_start
    int window_start = INPUT_SEARCH_FIXED;
};
Search_State search;

std::string upper(const char* text, size_t max)
{
    std::string s(text, strnlen(text, max));
    for (char& c : s) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return s;
}

// Walks the matching rows in order under the directory lock, handing each
// its position; stops after mode 1's first match.
template <typename Take>
int walk(int kind, int mode, const std::string& pattern, Take take)
{
    Lock g(dir.lock);
    int n = 0;
    auto consider = [&](uint8_t source, size_t row, const char* input, const char* name) {
        if (mode == 1 && n > 0) return;
        const std::string in = upper(input, 8), nm = upper(name, 20);
        const bool hit = mode == 1 ? InputSearch_Compare_WholeWord(in.c_str(), pattern.c_str()) != 0
                                   : InputSearch_Compare_Fuzzy(in.c_str(), pattern.c_str()) != 0 ||
                                         InputSearch_Compare_Fuzzy(nm.c_str(), pattern.c_str()) != 0;
        // The row stored is the position in the working list, not in ip_rows or device_rows;
        // GetRecordDetail and GetAddr go through the same list to find it again.
        if (hit) take(n++, Input_Search_Result{source, static_cast<uint16_t>(row)});
    };
    if (kind == 0 || kind == 1)
        for (size_t i = 0; i < dir.guard_pc_list.size(); i++) {
            const Ip_Map_Record& r = dir.ip_rows[dir.guard_pc_list[i]];
            consider(INPUT_SEARCH_GUARD_PC, i, r.input_prefix, r.name);
        }
    // Kinds 0, 2 and 3 look in the resource map too: it has no entries here.
    if (kind == 0 || kind == 1)
        for (size_t i = 0; i < dir.indoor_list.size(); i++) {
            const Device_Map_Record& r = dir.device_rows[dir.indoor_list[i]];
            consider(INPUT_SEARCH_INDOOR, i, r.input, r.name);
        }
    return n;
}

// Caller holds search.lock. Repeats the search and keeps only the results inside the new window,
// with half of it before position: position 300 starts it at 284 and holds 284 to 315, while 260
// starts it at 256.
int tail_flush_locked(int position)
{
    if (position < INPUT_SEARCH_FIXED || position >= search.count) return -1;
    search.window_start = std::max(INPUT_SEARCH_FIXED, position - INPUT_SEARCH_WINDOW / 2);
    search.window.clear();
    walk(search.kind, search.mode, search.pattern, [](int n, const Input_Search_Result& r) {
        if (n >= search.window_start && n < search.window_start + INPUT_SEARCH_WINDOW) search.window.push_back(r);
    });
    return 0;
}

// Caller holds search.lock. Serves the first 256 results from fixed and later ones from the
// window, which is refilled when position lies outside it.
bool result_at(int position, Input_Search_Result* out)
{
    if (position < 0 || position >= search.count) return false;
    if (position < INPUT_SEARCH_FIXED) {
        if (position >= static_cast<int>(search.fixed.size())) return false;
        *out = search.fixed[static_cast<size_t>(position)];
        return true;
    }
    const int in_window = position - search.window_start;
    if (in_window < 0 || in_window >= static_cast<int>(search.window.size())) {
        if (tail_flush_locked(position) != 0) return false;
    }
    // Computed anew because the refill may have moved window_start. The bounds are checked again
    // too, since a directory reloaded after the search can give fewer results than count says.
    const int at = position - search.window_start;
    if (at < 0 || at >= static_cast<int>(search.window.size())) return false;
    *out = search.window[static_cast<size_t>(at)];
    return true;
}

}  // namespace

// The terminator may land at text[max], so the buffer needs max + 1 bytes.
void InputSearch_Compare_PreProcess(char* text, size_t max)
{
    if (text == nullptr) return;
    size_t n = strnlen(text, max);
    text[n] = '\0';
    for (size_t i = 0; i < n; i++) text[i] = static_cast<char>(toupper(static_cast<unsigned char>(text[i])));
}

int InputSearch_Compare_Fuzzy(const char* row_text, const char* pattern)
{
    return row_text != nullptr && pattern != nullptr && strstr(row_text, pattern) != nullptr ? 1 : 0;
}

int InputSearch_Compare_WholeWord(const char* row_text, const char* pattern)
{
    return row_text != nullptr && pattern != nullptr && strcmp(row_text, pattern) == 0 ? 1 : 0;
}

// A rejected kind or a null text leaves the previous results in place. Otherwise the search state
// is replaced under search.lock, and walk takes dir.lock inside it.
int InputSearch_Act(int kind, int mode, const char* text)
{
    if (kind < 0 || kind > 3 || text == nullptr) return -1;
    std::lock_guard<std::mutex> g(search.lock);
    char pattern[INPUT_SEARCH_TEXT_MAX + 1] = {};
    // Copies at most 20 bytes into a zeroed buffer of 21, so the pattern is terminated even when
    // the text is longer.
    memcpy(pattern, text, strnlen(text, INPUT_SEARCH_TEXT_MAX));
    InputSearch_Compare_PreProcess(pattern, INPUT_SEARCH_TEXT_MAX);
    search.kind = kind;
    search.mode = mode;
    search.pattern = pattern;
    search.fixed.clear();
    search.window.clear();
    search.window_start = INPUT_SEARCH_FIXED;
    // The first walk also fills the window with results 256 to 287, matching the window_start set
    // above, so reading on past the fixed part needs no second walk at first. Later results are
    // only counted.
    search.count = walk(kind, mode, search.pattern, [](int n, const Input_Search_Result& r) {
        if (n < INPUT_SEARCH_FIXED) search.fixed.push_back(r);
        else if (n < INPUT_SEARCH_FIXED + INPUT_SEARCH_WINDOW) search.window.push_back(r);
    });
    return search.count;
}

int InputSearch_TailFlush(int position)
{
    std::lock_guard<std::mutex> g(search.lock);
    return tail_flush_locked(position);
}

// Takes dir.lock but not search.lock. The row is checked against the present list length, and
// record is written only on success.
int InputSearch_GetRecordDetail(const Input_Search_Result* result, Input_Search_Record* record)
{
    if (result == nullptr || record == nullptr) return -1;
    Lock g(dir.lock);
    Input_Search_Record out{};
    out.result = *result;
    if (result->source == INPUT_SEARCH_GUARD_PC && result->row < dir.guard_pc_list.size()) {
        const Ip_Map_Record& r = dir.ip_rows[dir.guard_pc_list[result->row]];
        snprintf(out.input, sizeof out.input, "%s", r.input_prefix);
        snprintf(out.name, sizeof out.name, "%s", r.name);
    } else if (result->source == INPUT_SEARCH_INDOOR && result->row < dir.indoor_list.size()) {
        const Device_Map_Record& r = dir.device_rows[dir.indoor_list[result->row]];
        snprintf(out.input, sizeof out.input, "%s", r.input);
        snprintf(out.name, sizeof out.name, "%s", r.name);
    } else {
        return -1;
    }
    *record = out;
    return 0;
}

// Stops at the first result that cannot be delivered, so the records copied are consecutive from
// start.
int InputSearch_ReadRecord(int start, int count, Input_Search_Record* records)
{
    if (records == nullptr || start < 0 || count <= 0) return 0;
    int copied = 0;
    for (int i = 0; i < count; i++) {
        Input_Search_Result r{};
        {
            // The search lock is released before the details are read under dir.lock, so neither
            // is held across the whole copy and a reload may come between two records.
            std::lock_guard<std::mutex> g(search.lock);
            if (!result_at(start + i, &r)) break;
        }
        if (InputSearch_GetRecordDetail(&r, &records[copied]) != 0) break;
        copied++;
    }
    return copied;
}

// The address is built in a local and stored last, so a failure leaves *address untouched.
int InputSearch_GetAddr(const Input_Search_Result* result, Global_Addr* address, Input_Search_Record* detail)
{
    if (result == nullptr || address == nullptr) return -1;
    Global_Addr a{};
    uint16_t node = 0;
    uint32_t ip = 0;
    {
        // This scope must end before the calls below: GatewayId_Trs2_IpAddr and
        // InputSearch_GetRecordDetail both take dir.lock themselves and would deadlock.
        Lock g(dir.lock);
        if (result->source == INPUT_SEARCH_GUARD_PC && result->row < dir.guard_pc_list.size()) {
            const Ip_Map_Record& r = dir.ip_rows[dir.guard_pc_list[result->row]];
            node = r.node_id;
            ip = r.ip;
            a.dev_class = 16;
            a.number = 0;
        } else if (result->source == INPUT_SEARCH_INDOOR && result->row < dir.indoor_list.size()) {
            const Device_Map_Record& r = dir.device_rows[dir.indoor_list[result->row]];
            node = r.node_id;
            // Splits ADDR back into class and index: 70 gives class 2, number 6.
            a.dev_class = static_cast<uint8_t>(r.addr / 32);
            a.number = static_cast<uint8_t>(r.addr % 32);
        } else {
            return -1;
        }
    }
    // Indoor rows carry no address, so ip is still 0 for them. A guard or PC row whose IP_ADDR was
    // invalid takes the same way.
    if (ip == 0) ip = GatewayId_Trs2_IpAddr(node);  // the gateway the indoor unit sits behind
    a.node_id[0] = static_cast<uint8_t>(node);
    a.node_id[1] = static_cast<uint8_t>(node >> 8);
    memcpy(a.ip, &ip, 4);  // network order: first octet first
    if (detail != nullptr && InputSearch_GetRecordDetail(result, detail) != 0) return -1;
    *address = a;
    return 0;
}
