// Master and slave registration: lists, table files, the commands
// 0x9101-0x9108 and the registration timer.
#include "net/registry/device_register.h"

#include "base/bus/unit_sr.h"
#include "base/runtime/os_timer.h"
#include "base/store/io_param.h"
#include "base/store/io_server.h"
#include "base/store/qel_table.h"
#include "base/supervise/device_identity.h"
#include "base/util/line_limit.h"
#include "base/util/util_net.h"
#include "net/udp/addr_convert.h"
#include "net/udp/global_addr.h"
#include "net/registry/device_search.h"
#include "platform/fault_point.h"
#include "platform/unit_root.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <sys/stat.h>

// Keeps the unit's registration state in one locked object, reg: for a master the registered units
// and phones, for a slave its master followed by the list that master broadcasts. The load
// functions fill it from two table files, incoming commands and a one-second timer update it, and
// the Api functions read or change it. A change meant to outlive a restart is written to its file
// first and to memory only when that succeeded. Packets and screen informs go out with the lock
// released. Commands are ignored until Device_Regsiter_Init has finished.
Device_Register_Hooks device_register_hooks{};

namespace {

// The hooks, each skipped while empty (a program without the layers above).
void tell_screen(uint8_t code)
{
    if (device_register_hooks.inform != nullptr) device_register_hooks.inform(code);
}

void tell_screen(uint8_t code, const uint8_t* data, int length)
{
    if (device_register_hooks.inform_with_data != nullptr) device_register_hooks.inform_with_data(code, data, length);
}

constexpr int kColumns = 5;
constexpr int kColumnWidth = 40;
// The longest texts a record can carry to the file and back: storable refuses longer ones and
// read_row cuts a column to them, so both depend on the same limits.
constexpr size_t kSerialMax = 12;
constexpr size_t kTypeMax = 17;
constexpr size_t kNameMax = 13;
constexpr const char* kRoleMaster = "Kw-Master";
constexpr const char* kRoleSlave = "Kw-Slave";

// One entry of the master's list: the record as the unit uses it (its
// address may be updated or marked gone) and the address its file row keeps.
struct Reg_Entry {
    Dev_Reg_Record record;
    // Kept apart from the record's address, so marking an entry gone or noting a new address does
    // not leak into the rows of the next rewrite. After a reload the file's address counts again.
    uint32_t file_ip;
};

struct Reg_State {
    std::mutex lock;
    int role = DEV_REG_ROLE_MASTER;            // ID_164 at load time
    // True only when the last load read the table or wrote an empty one. The page's register and
    // delete functions refuse while it is false, so they do not overwrite a table that could not
    // be loaded.
    bool master_loaded = false;
    bool slave_loaded = false;
    std::array<Reg_Entry, DEV_REG_LIST_MAX> DevReg_List{};
    int DevReg_Num = 0;
    // Slot 0 is the slave's own master and the master's list starts at slot 1, hence one slot more
    // than DEV_REG_LIST_MAX.
    std::array<Dev_Reg_Record, DEV_REG_LIST_MAX + 1> DevReg_SlaveList{};
    // Counts slot 0 as well: 0 is no master, 1 a master without a list yet, n + 1 a master with n
    // listed records.
    int SlaveDevReg_Num = 0;
    // Broadcast periods left before the master counts as offline. Each list that names this unit
    // refills it, each period takes one off, and 0 means offline.
    int KwMaster_Online = 0;
    // Timer calls since the last broadcast period ended.
    int Device_Regsiter_Time = 0;
    Os_Timer timer{};
    bool timer_made = false;
    // Atomic because DeviceRegister_Cmd_Process tests it before taking the lock.
    std::atomic<bool> Device_Regsiter_Init_flag{false};
    std::atomic<DevReg_Send> send{nullptr};
};
Reg_State reg;

// ---------------------------------------------------------------------------
// Texts of a record.

size_t field_length(const char* field, size_t size)
{
    // A field filled to its last byte has no NUL, so the scan must stop at size.
    size_t n = 0;
    while (n < size && field[n] != '\0') n++;
    return n;
}

std::string field_text(const char* field, size_t size) { return std::string(field, field_length(field, size)); }

// A text the table reader gives back as it was written.
bool storable(const char* field, size_t size, size_t max)
{
    const size_t n = field_length(field, size);
    if (n == 0 || n > max) return false;
    for (size_t i = n; i < size; i++)
        if (field[i] != '\0') return false;   // text after a NUL
    // A comma would split the column and a line end would split the row that row_of builds.
    for (size_t i = 0; i < n; i++) {
        const char c = field[i];
        if (c == ',' || c == '=' || c == '\r' || c == '\n') return false;
    }
    // The length is at least 1 here, so field[n - 1] is a valid index.
    return field[0] != ' ' && field[0] != '\t' && field[n - 1] != ' ' && field[n - 1] != '\t';
}

bool record_storable(const Dev_Reg_Record& r)
{
    return storable(r.MFG_SN, sizeof r.MFG_SN, kSerialMax) && storable(r.TYPE, sizeof r.TYPE, kTypeMax) &&
           storable(r.NAME, sizeof r.NAME, kNameMax);
}

// Phones are told from units by their TYPE text alone, case included. The duplicate check and the
// two kinds of getters depend on this.
bool is_phone(const Dev_Reg_Record& r) { return field_text(r.TYPE, sizeof r.TYPE).find("Phone") != std::string::npos; }

// Compares all 12 bytes and does not stop at a NUL, so a shorter serial matches only when the
// bytes behind it are equal too. read_row and DevReg_Own_Record pad with zeros for that reason.
bool same_serial(const Dev_Reg_Record& a, const Dev_Reg_Record& b) { return memcmp(a.MFG_SN, b.MFG_SN, 12) == 0; }

std::string serial_of(const Dev_Reg_Record& r) { return field_text(r.MFG_SN, sizeof r.MFG_SN); }

std::string ip_text(uint32_t ip)
{
    if (ip == DEV_REG_IP_GONE) return "gone";
    char b[NET_IP_STR_SIZE];
    ConvertIpInt2IpStr(ip, b);
    return b;
}

// The address is a separate argument because a stored entry is written with its file_ip, which may
// differ from the one in its record.
std::string row_of(const Dev_Reg_Record& r, uint32_t ip)
{
    char b[NET_IP_STR_SIZE];
    ConvertIpInt2IpStr(ip, b);
    return serial_of(r) + "," + std::to_string(Dev_Reg_Node(r)) + "," + field_text(r.TYPE, sizeof r.TYPE) + "," +
           field_text(r.NAME, sizeof r.NAME) + "," + b;
}

// ---------------------------------------------------------------------------
// Table files.

Qel_Table* empty_table()
{
    // Each number is the length of the name beside it, so a renamed column needs both changed.
    static const Qel_Key_Name names[kColumns] = {
        {6, "MFG_SN"}, {7, "NODE_ID"}, {4, "TYPE"}, {4, "NAME"}, {7, "IP_ADDR"}};
    static const int32_t widths[kColumns] = {kColumnWidth, kColumnWidth, kColumnWidth, kColumnWidth, kColumnWidth};
    return create_one_qel_table(kColumns, names, widths);
}

// Replaces the file with the rows given, in one step. 0 or -1.
int write_rows(const char* path, const std::vector<std::string>& rows, const char* fault_point)
{
    Qel_Table* t = empty_table();
    if (t == nullptr) return -1;
    int r = 0;
    for (const auto& row : rows) {
        Qel_Table_Record rec{static_cast<int32_t>(row.size()), row.c_str()};
        if (add_one_qel_record(t, &rec) != 0) r = -1;
    }
    // One row that cannot be added stops the whole write, so the old file stays complete instead
    // of being replaced by a shortened one.
    if (r == 0) {
        r = replace_qel_table_file_buffer(t, path) == 0 ? 0 : -1;
        if (r == 0) plat_fault_point(fault_point);  // the file new, the list in memory not yet
    }
    free_qel_table_file_buffer(t);
    if (r != 0) printf("registration: %s not written, it keeps its rows\n", path);
    return r;
}

// The caller holds reg.lock. The default of -1 matches no index and gives all rows; remove_locked
// passes the index to leave out, so it can write the file before it changes the list.
std::vector<std::string> master_rows_locked(int skip = -1)
{
    std::vector<std::string> rows;
    for (int i = 0; i < reg.DevReg_Num; i++)
        if (i != skip) rows.push_back(row_of(reg.DevReg_List[i].record, reg.DevReg_List[i].file_ip));
    return rows;
}

bool text_field(Qel_Table* t, int i, const char* column, char* out, int size)
{
    memset(out, 0, static_cast<size_t>(size));
    // The buffer is zeroed and one byte is kept back from the size offered to the reader, so the
    // text always ends in a NUL.
    int n = size - 1;
    return get_one_table_record_string(t, i, column, out, &n) == 0;
}

// Row i of a loaded table; false for a row that does not give a record.
bool read_row(Qel_Table* t, int i, Dev_Reg_Record* r, uint32_t* ip)
{
    char sn[kColumnWidth + 1], node[kColumnWidth + 1], type[kColumnWidth + 1], name[kColumnWidth + 1],
        addr[kColumnWidth + 1];
    if (!text_field(t, i, "MFG_SN", sn, sizeof sn) || !text_field(t, i, "NODE_ID", node, sizeof node) ||
        !text_field(t, i, "TYPE", type, sizeof type) || !text_field(t, i, "NAME", name, sizeof name) ||
        !text_field(t, i, "IP_ADDR", addr, sizeof addr))
        return false;
    char* end = nullptr;
    const unsigned long n = strtoul(node, &end, 10);
    // The number must use up the whole column: an empty text or "12x" is refused, and so is 65536,
    // which does not fit the two node bytes.
    if (end == node || *end != '\0' || n > 0xFFFF || ConvertIpStr2IpInt(addr, ip) != 0) return false;
    *r = Dev_Reg_Record{};
    // The record was zeroed just above, so a shorter text stays padded with NULs.
    memcpy(r->MFG_SN, sn, std::min(strlen(sn), kSerialMax));
    // Low byte first: node 258 (0x0102) is stored as 2, 1.
    r->NODE_ID[0] = static_cast<uint8_t>(n & 0xFF);
    r->NODE_ID[1] = static_cast<uint8_t>(n >> 8);
    memcpy(r->TYPE, type, std::min(strlen(type), kTypeMax));
    memcpy(r->NAME, name, std::min(strlen(name), kNameMax));
    Dev_Reg_Set_Ip(*r, *ip);
    return true;
}

// The rows of the table file at path. A missing file, or one that holds a
// header and no row, is an empty table; a file that is no table is kept
// aside as "<path>.bad" and an empty table takes its place. False when no
// empty table could be written.
bool load_rows(const char* path, std::vector<Reg_Entry>* out)
{
    out->clear();
    // The loader also gives null for a table without rows, so a null alone does not mean a broken
    // file; the text comparison further down decides that.
    if (Qel_Table* t = load_qel_table_file(path)) {
        for (int i = 0; i < t->record_count; i++) {
            Reg_Entry e{};
            if (read_row(t, i, &e.record, &e.file_ip)) out->push_back(e);
            else printf("registration: row %d of %s does not give a record, skipped\n", i + 1, path);
        }
        free_qel_table_file_buffer(t);
        return true;
    }
    std::string text, empty;
    Qel_Table* e = empty_table();
    // The exact text an empty table has on disk, the same that write_rows leaves after the last
    // entry is removed.
    qel_table_file_text(e, empty);
    free_qel_table_file_buffer(e);
    struct stat st;
    if (stat(plat_path(path).c_str(), &st) == 0) {
        FILE* f = plat_fopen(path, "rb");
        if (f != nullptr) {
            char b[512];
            size_t n;
            while ((n = fread(b, 1, sizeof b, f)) > 0) text.append(b, n);
            fclose(f);
        }
        // A list that is merely empty is accepted as it is, with no rename and no new write.
        if (text == empty) return true;
        const std::string aside = std::string(path) + ".bad";
        // Moved away before the empty table is written, as the replacement would otherwise destroy
        // the old content.
        rename(plat_path(path).c_str(), plat_path(aside.c_str()).c_str());
        printf("registration: %s is no registration table, kept as %s; the list starts empty\n", path,
               aside.c_str());
    }
    // Reached when there was no file, or when the old one has just been set aside.
    return write_rows(path, {}, "register_table_created") == 0;
}

// ---------------------------------------------------------------------------
// What happens outside the lock: sends and informs.

uint32_t group_ip()
{
    uint32_t ip = 0;
    ConvertIpStr2IpInt(DEVICE_UPDATE_GROUP, &ip);
    return ip;
}

int send_packet(uint32_t ip, uint16_t command, const uint8_t* payload, int length)
{
    // Loaded once, so the null test and the call use the same function even if devreg_set_send
    // stores another in between.
    if (DevReg_Send s = reg.send.load()) return s(ip, command, payload, length);
    return api_udp_device_update_send_data(ip, command, payload, length);
}

// Sends this unit's record, built afresh so that it carries the current address, followed by one
// flag byte. In DEVREG_CMD_SLAVE_UPDATE a flag of 1 asks for removal and 0 tells an address;
// DevRegList_Update reads it on the other side.
int send_own(uint32_t ip, uint16_t command, const char* role, uint8_t flag)
{
    Dev_Reg_Record own;
    DevReg_Own_Record(&own, role);
    uint8_t p[DEV_REG_PACKET_RECORD_SIZE];
    memcpy(p, &own, DEV_REG_RECORD_SIZE);
    p[DEV_REG_RECORD_SIZE] = flag;
    return send_packet(ip, command, p, sizeof p);
}

Line_Limit foreign_records;

// A record the page on screen answers or registers, from its own address only.
void inform_record(uint32_t sender, uint16_t command, uint8_t code, const Dev_Reg_Record& r)
{
    if (Dev_Reg_Ip(r) != sender) {
        // Each such packet is refused; only the printed line is limited, since a peer may repeat
        // them often.
        if (line_limit_take(foreign_records, "registration: records naming another address"))
            printf("registration: command 0x%04X from %s names %s (%s): refused, not its own address\n", command,
                   ip_text(sender).c_str(), ip_text(Dev_Reg_Ip(r)).c_str(), serial_of(r).c_str());
        return;
    }
    tell_screen(code, reinterpret_cast<const uint8_t*>(&r), DEV_REG_RECORD_SIZE);
}

int read_param(int index, int fallback)
{
    uint8_t value[IO_VALUE_MAX + 1] = {};
    if (API_Event_IoServer_InnerRead_All(index, value) != 0) return fallback;
    // Only the first byte of the value counts, so the result is 0 to 255 or the fallback.
    return value[0];
}

uint32_t own_ip()
{
    // Takes the address from the stored identity, not from GetLocalIp, and gives 0 when its text
    // is no address.
    Sys_Ver_Info id;
    GetSysVerInfo(&id);
    uint32_t ip = 0;
    return sys_ver_text_to_ip(id.ip, &ip) == 0 ? ip : 0;
}

bool own_serial(const Dev_Reg_Record& r)
{
    Sys_Ver_Info id;
    GetSysVerInfo(&id);
    // Needs a full 12-character serial. A unit without one does not find itself in any list, so it
    // adopts no master from a broadcast.
    return strlen(id.sn) == kSerialMax && memcmp(r.MFG_SN, id.sn, kSerialMax) == 0;
}

Dev_Reg_Record record_at(const uint8_t* p)
{
    Dev_Reg_Record r;
    // Copied because packet bytes need not be aligned for a record. The caller must already have
    // checked that a whole record is there.
    memcpy(&r, p, sizeof r);
    return r;
}

// ---------------------------------------------------------------------------
// Lists, under the lock.

int find_serial_locked(const Dev_Reg_Record& r)
{
    for (int i = 0; i < reg.DevReg_Num; i++)
        if (same_serial(reg.DevReg_List[i].record, r)) return i;
    return -1;
}

int remove_locked(int index, const char* who)
{
    // The file loses the row first. If that write fails, the entry stays in memory too and both
    // still agree.
    if (write_rows(DEVICE_REGISTER_TABLE_FILE, master_rows_locked(index), "device_register_replaced") != 0) return -1;
    // Copied out, because the shift below overwrites the slot and the printed line still needs the
    // entry.
    const Reg_Entry gone = reg.DevReg_List[index];
    for (int i = index; i + 1 < reg.DevReg_Num; i++) reg.DevReg_List[i] = reg.DevReg_List[i + 1];
    reg.DevReg_Num--;
    printf("registration: %s %s (%s) removed by %s\n", is_phone(gone.record) ? "phone" : "unit",
           serial_of(gone.record).c_str(), ip_text(gone.file_ip).c_str(), who);
    return 0;
}

int set_master_locked(const Dev_Reg_Record& r)
{
    // Only a slave may hold a master, and the texts are checked before they go to the file.
    if (reg.role != DEV_REG_ROLE_IP_SLAVE || !record_storable(r)) return -1;
    if (write_rows(SLAVE_REGISTER_TABLE_FILE, {row_of(r, Dev_Reg_Ip(r))}, "slave_register_replaced") != 0) return -1;
    reg.DevReg_SlaveList[0] = r;
    // A count of 1 drops the list received from an earlier master; the new master's next broadcast
    // fills it again.
    reg.SlaveDevReg_Num = 1;
    // A master just adopted counts as online before its first list has arrived.
    reg.KwMaster_Online = DEV_REG_ONLINE_PERIODS;
    return 0;
}

int forget_master_locked()
{
    // If the empty table cannot be written, the master is kept in memory as well, so it does not
    // vanish now and return at the next load.
    if (write_rows(SLAVE_REGISTER_TABLE_FILE, {}, "slave_register_replaced") != 0) return -1;
    reg.SlaveDevReg_Num = 0;
    reg.KwMaster_Online = 0;
    return 0;
}

bool has_master_locked() { return reg.role == DEV_REG_ROLE_IP_SLAVE && reg.SlaveDevReg_Num > 0; }

// The master's bus route carries a slave's call with a unit on the master's
// bus (a door station, a room, the guard). A call with another IP indoor
// unit, the master itself among them, runs over IP alone: a release of the
// route, which may well be the last call's broadcast arriving late, says
// nothing about it.
bool call_rides_master_bus()
{
    Global_Addr source{}, target{}, own{};
    if (device_register_hooks.call_parties != nullptr) device_register_hooks.call_parties(&source, &target);
    GetLocal_IpGlobalAddr(&own);
    // The other party is the end that is not this unit: the source when the call came in, the
    // target when it was made here.
    const Global_Addr& other = Global_Addr_Ip(source) != Global_Addr_Ip(own) ? source : target;
    return other.dev_class != DEV_CLASS_IP_IM;
}

// ---------------------------------------------------------------------------
// Commands.

void link_state(uint32_t sender, const uint8_t* p, int length)
{
    if (length < 5) return;
    const uint8_t flag = p[0];
    // Low byte first, so 34 12 is address 0x1234, the same order SendCmd_LinkState_Broadcast
    // writes.
    const uint16_t address = static_cast<uint16_t>(p[1] | p[2] << 8);
    const uint8_t type = p[3];
    int role;
    bool from_master = false;
    {
        // Role and sender are judged under the lock and used after it, because
        // Api_JudgeIsRegSlave_ByIp further down takes the same non-recursive lock itself.
        std::lock_guard<std::mutex> g(reg.lock);
        role = reg.role;
        // The sender must have the exact address held in slot 0, so a master marked gone is not
        // obeyed until a list restores its address.
        from_master = has_master_locked() && Dev_Reg_Ip(reg.DevReg_SlaveList[0]) == sender;
    }
    if (role == DEV_REG_ROLE_IP_SLAVE) {
        if (!from_master) return;
        if (flag != 0) {
            printf("registration: link state from %s: bus route taken by 0x%02X (type %u)\n", ip_text(sender).c_str(),
                   address, type);
            SR_SetState_Locate(type, address);
            return;
        }
        printf("registration: link state from %s: bus route released\n", ip_text(sender).c_str());
        // The master tells every clear, also of a route already free (its
        // bus leg closing one it never took): only the release of a route
        // this slave knew taken can end a call.
        const bool was_taken = SR_State().taken != 0;
        // Has to follow the read of the taken flag; in the other order was_taken would be lost
        // with the state.
        SR_ClearState_DeLocate();
        const Device_Register_Hooks& h = device_register_hooks;
        // A waiting call server comes first: then only the monitoring is stopped, and the call
        // itself is not reported as released.
        if (h.call_server_waiting != nullptr && h.call_server_waiting()) {
            if (h.monitor_stop != nullptr) h.monitor_stop();
        } else if (was_taken && call_rides_master_bus() && h.call_route_released != nullptr) {
            h.call_route_released();
        }
        return;
    }
    if (role != DEV_REG_ROLE_MASTER) return;
    const SR_State_Record s = SR_State();
    // A registered slave whose flag disagrees with the bus gets the real state by broadcast. If it
    // reports 1 because it missed a release while taken is 0 here, the broadcast of 0 makes it
    // clear its route. Equal flags send nothing, so reports do not echo back and forth.
    if (flag != s.taken && Api_JudgeIsRegSlave_ByIp(sender) == 1)
        SendCmd_LinkState_Broadcast(s.taken, s.address, s.type, s.talking, 0);
}

}  // namespace

// ---------------------------------------------------------------------------
// Loads.

int api_load_device_register()
{
    const int role = read_param(ID_164_MASTER_SLAVE_SET, DEV_REG_ROLE_MASTER);
    std::lock_guard<std::mutex> g(reg.lock);
    std::vector<Reg_Entry> rows;
    const bool ok = load_rows(DEVICE_REGISTER_TABLE_FILE, &rows);
    // The role is renewed even when the table could not be loaded.
    reg.role = role;
    reg.DevReg_Num = 0;
    // The file is read, or created, in each role, but its rows enter the list only on a master. A
    // unit switched to slave has an empty list in memory while its file keeps the rows.
    if (role == DEV_REG_ROLE_MASTER) {
        for (const auto& e : rows) {
            // Rows beyond the limit stay in the file only until the next rewrite, which is built
            // from the list in memory.
            if (reg.DevReg_Num == DEV_REG_LIST_MAX) {
                printf("registration: %s holds more than %d rows, the rest is not used\n", DEVICE_REGISTER_TABLE_FILE,
                       DEV_REG_LIST_MAX);
                break;
            }
            reg.DevReg_List[reg.DevReg_Num++] = e;
        }
    }
    reg.master_loaded = ok;
    return ok ? 0 : -1;
}

int api_load_device_slaveregister()
{
    const int role = read_param(ID_164_MASTER_SLAVE_SET, DEV_REG_ROLE_MASTER);
    std::lock_guard<std::mutex> g(reg.lock);
    std::vector<Reg_Entry> rows;
    const bool ok = load_rows(SLAVE_REGISTER_TABLE_FILE, &rows);
    reg.role = role;
    reg.SlaveDevReg_Num = 0;
    if (role == DEV_REG_ROLE_IP_SLAVE && !rows.empty()) {
        // The file holds the master alone. The list behind it is not stored and comes back with
        // the next broadcast, and the online count is not touched, so after a start the master is
        // offline until then.
        reg.DevReg_SlaveList[0] = rows[0].record;
        reg.SlaveDevReg_Num = 1;
    }
    reg.slave_loaded = ok;
    return ok ? 0 : -1;
}

int ReloadDeviceRegister() { return api_load_device_register(); }

int Api_DevReg_ModeChange()
{
    // Both loads run before the results are combined, so a failure of the first does not leave the
    // second list with the old role.
    const int a = api_load_device_register();
    const int b = api_load_device_slaveregister();
    return a == 0 && b == 0 ? 0 : -1;
}

int Device_Regsiter_Init()
{
    // A failed load does not stop the start: the loaded flags then make the page's changes fail
    // while the commands and the timer still run.
    api_load_device_register();
    api_load_device_slaveregister();
    {
        std::lock_guard<std::mutex> g(reg.lock);
        reg.Device_Regsiter_Time = 0;
        // The timer is made once; a repeated call only starts it again.
        if (!reg.timer_made) {
            reg.timer_made = OS_CreateTimer(&reg.timer, DevReg_Timer_Callback, OS_TICKS_PER_SECOND) > 0;
            if (!reg.timer_made) printf("registration: no timer left, no list broadcast and no online countdown\n");
        }
    }
    // Started outside the lock, which DevReg_Timer_Callback takes itself.
    if (reg.timer_made) OS_StartTimer(&reg.timer);
    {
        std::lock_guard<std::mutex> g(reg.lock);
        const std::string master =
            reg.SlaveDevReg_Num > 0 ? "master " + serial_of(reg.DevReg_SlaveList[0]) : std::string("no master");
        printf("registration: role %d, %d registered, %s\n", reg.role, reg.DevReg_Num, master.c_str());
    }
    // Set last, so no command is handled before the role and the lists are in place.
    reg.Device_Regsiter_Init_flag.store(true);
    return 0;
}

// ---------------------------------------------------------------------------
// Commands.

int DeviceRegister_Cmd_Process(uint32_t ip, uint16_t command, const uint8_t* data, int length)
{
    if (!reg.Device_Regsiter_Init_flag.load() || data == nullptr || length < 0) return 0;
    // A broadcast to the group can come back to its sender. Both the stored and the live address
    // are compared, as they come from different sources.
    if (ip == own_ip() || ip == GetLocalIp()) return 0;
    // The link state is the one command that does not begin with a record, and link_state checks
    // its own length. For the others this test is what allows record_at(data) below.
    if (command != DEVREG_CMD_LINK_STATE && length < DEV_REG_RECORD_SIZE) {
        printf("registration: command 0x%04X from %s with %d bytes, short of a record: dropped\n", command,
               ip_text(ip).c_str(), length);
        return 0;
    }
    switch (command) {
    case DEVREG_CMD_SLAVE_APPLY: inform_record(ip, command, DEVREG_INFORM_APPLY, record_at(data)); break;
    case DEVREG_CMD_MASTER_REPLY:
    case DEVREG_CMD_SLAVE_CONFIRM: inform_record(ip, command, DEVREG_INFORM_CONFIRMED, record_at(data)); break;
    case DEVREG_CMD_MASTER_DISCOVERY: {
        bool slave;
        {
            std::lock_guard<std::mutex> g(reg.lock);
            // The role is copied out so that the answer is sent without the lock.
            slave = reg.role == DEV_REG_ROLE_IP_SLAVE;
        }
        if (slave) send_own(Dev_Reg_Ip(record_at(data)), DEVREG_CMD_SLAVE_NOTIFY, kRoleSlave, 0);
        break;
    }
    case DEVREG_CMD_SLAVE_NOTIFY: inform_record(ip, command, DEVREG_INFORM_PHONE, record_at(data)); break;
    case DEVREG_CMD_LIST: {
        if (length < DEV_REG_LIST_HEAD) {
            printf("registration: list from %s with %d bytes, short of its head: dropped\n", ip_text(ip).c_str(),
                   length);
            break;
        }
        // The head is the master's record with the count in its last byte, as
        // DevReg_Timer_Callback builds it.
        int count = data[DEV_REG_LIST_HEAD - 1];
        // The division drops a record cut off at the end. A list that counts 10 but carries bytes
        // for 8 and a half is taken as 8, so no read goes past the packet.
        const int arrived = (length - DEV_REG_LIST_HEAD) / DEV_REG_RECORD_SIZE;
        if (count > arrived) {
            printf("registration: list from %s counts %d records, %d arrived: taking those\n", ip_text(ip).c_str(),
                   count, arrived);
            count = arrived;
        }
        const Dev_Reg_Record master = record_at(data);
        KwSlave_RecvDevRegList(ip, &master, data + DEV_REG_LIST_HEAD, count);
        break;
    }
    case DEVREG_CMD_SLAVE_UPDATE: {
        // The flag lies behind the record, so a packet of one bare record passes the general
        // length check but not this one.
        if (length < DEV_REG_PACKET_RECORD_SIZE) break;
        const Dev_Reg_Record r = record_at(data);
        DevRegList_Update(ip, &r, data[DEV_REG_RECORD_SIZE]);
        break;
    }
    case DEVREG_CMD_LINK_STATE: link_state(ip, data, length); break;
    default: break;
    }
    return 0;
}

void KwSlave_RecvDevRegList(uint32_t sender, const Dev_Reg_Record* master, const uint8_t* records, int count)
{
    if (master == nullptr || (count > 0 && records == nullptr)) return;
    // This unit's place in the master's list, or -1 when it is left out. Together with the role
    // and the known master it decides everything below.
    int mine = -1;
    for (int i = 0; i < count && mine < 0; i++)
        if (own_serial(record_at(records + i * DEV_REG_RECORD_SIZE))) mine = i;

    // The answer is chosen under the lock and sent after it.
    enum { NOTHING, ASK_REMOVAL, ADDRESS_CHANGED } answer = NOTHING;
    bool adopted = false, back_online = false;
    {
        std::lock_guard<std::mutex> g(reg.lock);
        if (reg.role != DEV_REG_ROLE_IP_SLAVE) {
            // A unit that is no slave but still stands in a master's list asks to be taken out.
            if (mine >= 0) answer = ASK_REMOVAL;
        } else if (mine >= 0) {
            if (reg.SlaveDevReg_Num == 0) {
                // A slave without a master adopts the first one that lists it. If it cannot be
                // stored, nothing changes and no answer is sent, so the next list tries again.
                if (set_master_locked(*master) != 0) return;
                adopted = true;
                printf("registration: master %s (%s) adopted\n", serial_of(*master).c_str(), ip_text(sender).c_str());
            }
            if (!same_serial(reg.DevReg_SlaveList[0], *master)) {
                // Only one master is kept: a second one that lists this unit is asked to remove
                // it. Its first request marks the entry gone over there and the one after the next
                // list removes it.
                answer = ASK_REMOVAL;
            } else {
                // An entry the master has marked gone differs from the own address too, so a slave
                // that keeps this master tells its address and DevRegList_Update restores it.
                if (Dev_Reg_Ip(record_at(records + mine * DEV_REG_RECORD_SIZE)) != own_ip()) answer = ADDRESS_CHANGED;
                const int n = std::min(count, DEV_REG_LIST_MAX);
                // The whole record is replaced, so a new address of the master is followed and a
                // gone mark is lifted. This is in memory only; the file keeps the record as
                // adopted.
                reg.DevReg_SlaveList[0] = *master;
                for (int i = 0; i < n; i++)
                    reg.DevReg_SlaveList[i + 1] = record_at(records + i * DEV_REG_RECORD_SIZE);
                reg.SlaveDevReg_Num = n + 1;
                // Must be read before the next line refills the count. It is true only for the
                // list that ends an offline spell, so the screen is not told at every broadcast.
                back_online = !adopted && reg.KwMaster_Online == 0;
                reg.KwMaster_Online = DEV_REG_ONLINE_PERIODS;
            }
        } else if (reg.SlaveDevReg_Num > 0 && same_serial(reg.DevReg_SlaveList[0], *master)) {
            // Being left out takes two lists to have its full effect: the first sets the address
            // to gone, the next forgets the master in the file as well. A list that names this
            // unit in between starts this over. While the address is still known, a list from any
            // other address changes nothing.
            const uint32_t known = Dev_Reg_Ip(reg.DevReg_SlaveList[0]);
            if (known == DEV_REG_IP_GONE) {
                if (forget_master_locked() == 0)
                    printf("registration: master %s (%s) left this unit out twice: forgotten\n",
                           serial_of(*master).c_str(), ip_text(sender).c_str());
            } else if (known == sender) {
                Dev_Reg_Set_Ip(reg.DevReg_SlaveList[0], DEV_REG_IP_GONE);
                printf("registration: master %s (%s) left this unit out of its list: marked gone\n",
                       serial_of(*master).c_str(), ip_text(sender).c_str());
            }
        }
    }
    // The hook runs without the lock, so a screen that reads the state back through the Api
    // functions does not block on itself.
    if (adopted || back_online) tell_screen(DEVREG_INFORM_MASTER);
    if (answer == ASK_REMOVAL) send_own(sender, DEVREG_CMD_SLAVE_UPDATE, kRoleSlave, 1);
    if (answer == ADDRESS_CHANGED) send_own(sender, DEVREG_CMD_SLAVE_UPDATE, kRoleSlave, 0);
}

void DevRegList_Update(uint32_t sender, const Dev_Reg_Record* record, uint8_t flag)
{
    if (record == nullptr) return;
    const std::string from = ip_text(sender);
    std::lock_guard<std::mutex> g(reg.lock);
    // Serials not in the list are ignored; an update never adds an entry.
    const int i = find_serial_locked(*record);
    if (i < 0) return;
    Reg_Entry& e = reg.DevReg_List[i];
    if (flag == 1) {
        // Removal takes two requests. The first only marks the address gone in memory, so a reload
        // or an address update in between undoes it; the second deletes the entry and its row.
        if (Dev_Reg_Ip(e.record) == DEV_REG_IP_GONE) {
            remove_locked(i, ("the second removal request of " + from).c_str());
            return;
        }
        Dev_Reg_Set_Ip(e.record, DEV_REG_IP_GONE);
        printf("registration: unit %s marked gone at the request of %s\n", serial_of(*record).c_str(), from.c_str());
        return;
    }
    if (flag != 0) return;
    // A slave tells its own new address; any other host could point the
    // calls forked to that slave at a third address.
    const uint32_t announced = Dev_Reg_Ip(*record);
    if (announced != sender) {
        printf("registration: address change of unit %s to %s from %s refused: not its own address\n",
               serial_of(*record).c_str(), ip_text(announced).c_str(), from.c_str());
        return;
    }
    // A repeated announcement of a known address ends here without a line.
    if (Dev_Reg_Ip(e.record) == announced) return;
    // Only the record changes; file_ip and the table row keep the address given at registration.
    Dev_Reg_Set_Ip(e.record, announced);
    printf("registration: unit %s now at %s, as %s tells\n", serial_of(*record).c_str(), from.c_str(), from.c_str());
}

void DevReg_Timer_Callback()
{
    // Set going again first, so the early return below does not end the cycle.
    if (reg.timer_made) OS_RetriggerTimer(&reg.timer);
    // Read at each call, so a changed setting takes effect without a restart; 20 stands in when it
    // cannot be read.
    const int period = read_param(ID_177_MasterBroadcastTime, 20);
    std::vector<uint8_t> list;
    bool report_state = false, offline = false;
    uint32_t master_ip = 0;
    {
        std::lock_guard<std::mutex> g(reg.lock);
        // With a period of 20, calls 1 to 19 return here and the 20th does the work. A period of 0
        // or 1 lets each call through.
        if (++reg.Device_Regsiter_Time < period) return;
        reg.Device_Regsiter_Time = 0;
        if (reg.role == DEV_REG_ROLE_MASTER) {
            // Sized for the head even when nobody is registered, so a master still broadcasts an
            // empty list, which tells slaves they were left out. Past the lock, a non-empty buffer
            // is also the sign that this unit is the master.
            list.resize(DEV_REG_LIST_HEAD + DEV_REG_RECORD_SIZE * static_cast<size_t>(reg.DevReg_Num));
            list[DEV_REG_LIST_HEAD - 1] = static_cast<uint8_t>(reg.DevReg_Num);
            for (int i = 0; i < reg.DevReg_Num; i++)
                memcpy(list.data() + DEV_REG_LIST_HEAD + i * DEV_REG_RECORD_SIZE, &reg.DevReg_List[i].record,
                       DEV_REG_RECORD_SIZE);
        } else if (reg.SlaveDevReg_Num > 0) {
            report_state = true;
            master_ip = Dev_Reg_Ip(reg.DevReg_SlaveList[0]);
            // The count reaches 0 only once per spell, so the screen is told at the change from
            // online to offline and not in each silent period.
            if (reg.KwMaster_Online > 0 && --reg.KwMaster_Online == 0) offline = true;
        }
    }
    if (!list.empty()) {
        Dev_Reg_Record own;
        DevReg_Own_Record(&own, kRoleMaster);
        memcpy(list.data(), &own, DEV_REG_RECORD_SIZE);
        send_packet(group_ip(), DEVREG_CMD_LIST, list.data(), static_cast<int>(list.size()));
    }
    // A master marked gone has no address to send to. Only a taken route is reported; if the
    // master's bus is in fact free, it broadcasts its state, and a release missed by this slave is
    // made good within a period.
    if (report_state && master_ip != DEV_REG_IP_GONE) {
        const SR_State_Record s = SR_State();
        if (s.taken != 0) {
            const uint8_t p[DEVREG_LINK_STATE_SIZE] = {s.taken, static_cast<uint8_t>(s.address & 0xFF),
                                                       static_cast<uint8_t>(s.address >> 8), s.type, s.talking, 0};
            send_packet(master_ip, DEVREG_CMD_LINK_STATE, p, sizeof p);
        }
    }
    if (offline) {
        printf("registration: master at %s silent for %d periods: offline\n", ip_text(master_ip).c_str(),
               DEV_REG_ONLINE_PERIODS);
        tell_screen(DEVREG_INFORM_MASTER);
    }
}

int SendCmd_LinkState_Broadcast(uint8_t taken, uint16_t address, uint8_t type, uint8_t talking, uint8_t last)
{
    const uint8_t p[DEVREG_LINK_STATE_SIZE] = {taken, static_cast<uint8_t>(address & 0xFF),
                                               static_cast<uint8_t>(address >> 8), type, talking, last};
    return send_packet(group_ip(), DEVREG_CMD_LINK_STATE, p, sizeof p) == 0 ? 0 : -1;
}

// ---------------------------------------------------------------------------
// Table functions.

int Api_Reg_OneKwSlave(const Dev_Reg_Record* record)
{
    if (record == nullptr) return -1;
    const Dev_Reg_Record r = *record;
    std::lock_guard<std::mutex> g(reg.lock);
    const char* why = nullptr;
    // The first reason found stands, and the search for duplicates runs only when there is none so
    // far.
    if (!reg.master_loaded) why = "the table was never loaded";
    else if (reg.role != DEV_REG_ROLE_MASTER) why = "this unit is no master";
    else if (!record_storable(r)) why = "its texts cannot be stored";
    else if (reg.DevReg_Num >= DEV_REG_LIST_MAX) why = "the list is full";
    for (int i = 0; why == nullptr && i < reg.DevReg_Num; i++) {
        const Dev_Reg_Record& e = reg.DevReg_List[i].record;
        // A phone counts as the same by its registered address, a unit by its serial. So two
        // phones may carry one serial, and a phone and a unit do not block each other.
        if (is_phone(r) && is_phone(e) && reg.DevReg_List[i].file_ip == Dev_Reg_Ip(r)) why = "that phone is registered";
        if (!is_phone(r) && !is_phone(e) && same_serial(e, r)) why = "that serial is registered";
    }
    if (why != nullptr) {
        printf("registration: %s (%s) refused: %s\n", serial_of(r).c_str(), ip_text(Dev_Reg_Ip(r)).c_str(), why);
        return -1;
    }
    std::vector<std::string> rows = master_rows_locked();
    rows.push_back(row_of(r, Dev_Reg_Ip(r)));
    // The file takes the new row before the list does, so a failed write leaves the entry in
    // neither.
    if (write_rows(DEVICE_REGISTER_TABLE_FILE, rows, "device_register_replaced") != 0) return -1;
    reg.DevReg_List[reg.DevReg_Num++] = Reg_Entry{r, Dev_Reg_Ip(r)};
    printf("registration: %s %s (%s) registered by the page\n", is_phone(r) ? "phone" : "unit", serial_of(r).c_str(),
           ip_text(Dev_Reg_Ip(r)).c_str());
    return 0;
}

int Api_KwMaster_RegisterReply(const Dev_Reg_Record* record)
{
    if (record == nullptr) return -1;
    return send_own(Dev_Reg_Ip(*record), DEVREG_CMD_MASTER_REPLY, kRoleMaster, 1);
}

int Api_Del_OneKwSlave(const Dev_Reg_Record* record)
{
    if (record == nullptr) return -1;
    std::lock_guard<std::mutex> g(reg.lock);
    if (!reg.master_loaded) return -1;
    const int i = find_serial_locked(*record);
    // An entry that is not there counts as deleted, so a repeated request gives 0.
    return i < 0 ? 0 : remove_locked(i, "the page");
}

int Api_Del_OneLocalPhone(uint32_t ip)
{
    std::lock_guard<std::mutex> g(reg.lock);
    if (!reg.master_loaded) return -1;
    // Both addresses are tried, so an entry whose current address has changed or is marked gone
    // can still be found by the one it was registered with.
    for (int i = 0; i < reg.DevReg_Num; i++)
        if (Dev_Reg_Ip(reg.DevReg_List[i].record) == ip || reg.DevReg_List[i].file_ip == ip)
            return remove_locked(i, "the page");
    return 0;
}

int Api_Clear_AllKwSlave()
{
    std::lock_guard<std::mutex> g(reg.lock);
    if (!reg.master_loaded) return -1;
    // If the empty table cannot be written, the list in memory stays whole.
    if (write_rows(DEVICE_REGISTER_TABLE_FILE, {}, "device_register_replaced") != 0) return -1;
    printf("registration: all %d entries removed by the page\n", reg.DevReg_Num);
    reg.DevReg_Num = 0;
    return 0;
}

namespace {

// The n-th master entry that is (phone) or is not a phone; count when out is null.
int nth_of_kind(bool phone, int index, Dev_Reg_Record* out)
{
    std::lock_guard<std::mutex> g(reg.lock);
    if (reg.role != DEV_REG_ROLE_MASTER) return out == nullptr ? 0 : -1;
    int n = 0;
    for (int i = 0; i < reg.DevReg_Num; i++) {
        // The index counts within one kind only. In a list of unit, phone, unit, the unit with
        // index 1 is the third entry and the phone with index 0 the second.
        if (is_phone(reg.DevReg_List[i].record) != phone) continue;
        if (out != nullptr && n == index) {
            *out = reg.DevReg_List[i].record;
            return 0;
        }
        n++;
    }
    return out == nullptr ? n : -1;
}

}  // namespace

int Api_Get_RegKwSlaveNum() { return nth_of_kind(false, 0, nullptr); }
// A null out must be caught here, since nth_of_kind takes it as a request for the count and would
// return a number instead of failing.
int Api_Get_OneRegKwSlaveItem(int index, Dev_Reg_Record* out) { return out ? nth_of_kind(false, index, out) : -1; }
int Api_Get_RegLocalPhoneNum() { return nth_of_kind(true, 0, nullptr); }
int Api_Get_OneRegLocalPhoneItem(int index, Dev_Reg_Record* out) { return out ? nth_of_kind(true, index, out) : -1; }

int Api_Get_RegKwDevNum()
{
    std::lock_guard<std::mutex> g(reg.lock);
    if (reg.role == DEV_REG_ROLE_MASTER) return reg.DevReg_Num;
    // Slot 0 is the master and is not counted. The list behind it is the master's own and still
    // includes this unit.
    if (reg.role == DEV_REG_ROLE_IP_SLAVE && reg.SlaveDevReg_Num > 0) return reg.SlaveDevReg_Num - 1;
    return 0;
}

int Api_Get_OneRegKwDevItem(int index, Dev_Reg_Record* out)
{
    if (out == nullptr || index < 0) return -1;
    std::lock_guard<std::mutex> g(reg.lock);
    if (reg.role == DEV_REG_ROLE_MASTER && index < reg.DevReg_Num) {
        *out = reg.DevReg_List[index].record;
        return 0;
    }
    // Index 0 is slot 1, the first record behind the master. With 3 slots in use, indexes 0 and 1
    // are valid.
    if (reg.role == DEV_REG_ROLE_IP_SLAVE && index + 1 < reg.SlaveDevReg_Num) {
        *out = reg.DevReg_SlaveList[index + 1];
        return 0;
    }
    return -1;
}

int Api_JudgeIsRegSlave_ByIp(uint32_t ip)
{
    std::lock_guard<std::mutex> g(reg.lock);
    if (reg.role != DEV_REG_ROLE_MASTER) return 0;
    for (int i = 0; i < reg.DevReg_Num; i++)
        if (Dev_Reg_Ip(reg.DevReg_List[i].record) == ip) return 1;
    return 0;
}

int Api_KwSlave_Set_MasterInfo(const Dev_Reg_Record* record)
{
    if (record == nullptr) return -1;
    {
        std::lock_guard<std::mutex> g(reg.lock);
        // Also fails when this unit is no slave or the record's texts cannot be stored, as
        // set_master_locked checks both.
        if (!reg.slave_loaded || set_master_locked(*record) != 0) return -1;
        printf("registration: master %s (%s) adopted by the page\n", serial_of(*record).c_str(),
               ip_text(Dev_Reg_Ip(*record)).c_str());
    }
    // Outside the block above, so the screen can ask for the new master without waiting for the
    // lock.
    tell_screen(DEVREG_INFORM_MASTER);
    return 0;
}

int Api_KwSlave_Get_MasterInfo(Dev_Reg_Record* out)
{
    if (out == nullptr) return -1;
    std::lock_guard<std::mutex> g(reg.lock);
    if (!has_master_locked()) return -1;
    *out = reg.DevReg_SlaveList[0];
    return 0;
}

int Api_KwSlave_GetMasterOnline()
{
    std::lock_guard<std::mutex> g(reg.lock);
    if (!has_master_locked()) return -2;
    // Three answers: 0 for a master that is online, -1 for one known but silent, and -2 above for
    // none at all.
    return reg.KwMaster_Online > 0 ? 0 : -1;
}

int Api_KwSlave_Del_MasterInfo()
{
    std::lock_guard<std::mutex> g(reg.lock);
    if (!reg.slave_loaded) return -1;
    if (forget_master_locked() != 0) return -1;
    printf("registration: master forgotten by the page\n");
    return 0;
}

// Sent to the group, as no master is known yet. An application, reply or confirmation only informs
// the receiver's screen; the lists change when Api_Reg_OneKwSlave or Api_KwSlave_Set_MasterInfo is
// called, or when a list naming this unit arrives.
int Api_KwSlave_RegisterApply() { return send_own(group_ip(), DEVREG_CMD_SLAVE_APPLY, kRoleSlave, 1); }

// Each slave that hears this answers by itself with DEVREG_CMD_SLAVE_NOTIFY, which goes to the
// address in the record sent here.
int Api_KwMaster_RegisterDiscovery() { return send_own(group_ip(), DEVREG_CMD_MASTER_DISCOVERY, kRoleMaster, 0); }

int Api_KwSlave_RegisterComfirm(const Dev_Reg_Record* master)
{
    if (master == nullptr) return -1;
    return send_own(Dev_Reg_Ip(*master), DEVREG_CMD_SLAVE_CONFIRM, kRoleSlave, 1);
}

void DevReg_Own_Record(Dev_Reg_Record* out, const char* role)
{
    Sys_Ver_Info id;
    GetSysVerInfo(&id);
    *out = Dev_Reg_Record{};
    memcpy(out->MFG_SN, id.sn, std::min(strlen(id.sn), kSerialMax));
    out->NODE_ID[0] = static_cast<uint8_t>(id.node_id & 0xFF);
    out->NODE_ID[1] = static_cast<uint8_t>(id.node_id >> 8);
    memcpy(out->TYPE, id.type, strnlen(id.type, sizeof id.type));
    // The role text takes the NAME field. The record was zeroed and the copy stops one byte short,
    // so the name ends in a NUL.
    strncpy(out->NAME, role, sizeof out->NAME - 1);
    uint32_t ip = 0;
    // If the stored text is no address, the record keeps the zero it was cleared to.
    if (sys_ver_text_to_ip(id.ip, &ip) == 0) Dev_Reg_Set_Ip(*out, ip);
}

// Null brings back the normal sender, as send_packet falls through to it.
void devreg_set_send(DevReg_Send send) { reg.send.store(send); }

