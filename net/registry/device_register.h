// Master and slave registration: the master's list of registered indoor
// units and phones (at most 15), the list an IP slave takes over from its
// master, their table files, the registration commands 0x9101-0x9108 that
// travel on port 25007, the one-second registration timer (list broadcast
// of the master, online countdown and link state of the slave) and the
// table functions the pages and the call legs use.
//
// What callers may rely on:
// - One lock guards the lists, counters and files; every getter hands out
//   a copy.
// - Files are replaced as a whole (temporary copy, sync, rename): a power
//   cut leaves the old or the new list.
// - A record whose texts could not be stored as they stand (empty, too
//   long for the reader, a ",", "=", line break, NUL or blank at either end
//   in them) is refused whole, so list and file always hold the same rows.
// - IPv4 addresses are network order; NODE_ID is little-endian on the wire.
#pragma once

#include <cstdint>
#include <cstring>

// One registered unit or phone, 50 bytes, in memory and on the wire.
struct Dev_Reg_Record {
    char MFG_SN[12];      // serial-number text, no terminator
    uint8_t NODE_ID[2];   // little-endian
    char TYPE[18];        // NUL-padded; a phone has "Phone" in it
    char NAME[14];        // NUL-padded
    uint8_t IP_ADDR[4];   // network order; FD FF FF FF marks a unit that has gone
};
static_assert(sizeof(Dev_Reg_Record) == 50, "Dev_Reg_Record is 50 bytes");

constexpr int DEV_REG_RECORD_SIZE = 50;
constexpr int DEV_REG_PACKET_RECORD_SIZE = 51;   // the record and its flag byte
constexpr int DEV_REG_LIST_MAX = 15;
constexpr int DEV_REG_LIST_HEAD = 52;            // 0x9106: sender's record, 0, count
constexpr uint32_t DEV_REG_IP_GONE = 0xFFFFFFFDu;  // same bytes in either order
constexpr int DEV_REG_ONLINE_PERIODS = 4;
constexpr int DEV_REG_ROLE_MASTER = 0;
constexpr int DEV_REG_ROLE_IP_SLAVE = 4;

constexpr const char* DEVICE_REGISTER_TABLE_FILE = "/mnt/nand1-2/device_register_table.csv";
constexpr const char* SLAVE_REGISTER_TABLE_FILE = "/mnt/nand1-2/slave_register_table.csv";

constexpr uint16_t DEVREG_CMD_SLAVE_APPLY = 0x9101;
constexpr uint16_t DEVREG_CMD_MASTER_REPLY = 0x9102;
constexpr uint16_t DEVREG_CMD_SLAVE_CONFIRM = 0x9103;
constexpr uint16_t DEVREG_CMD_MASTER_DISCOVERY = 0x9104;
constexpr uint16_t DEVREG_CMD_SLAVE_NOTIFY = 0x9105;
constexpr uint16_t DEVREG_CMD_LIST = 0x9106;
constexpr uint16_t DEVREG_CMD_SLAVE_UPDATE = 0x9107;
constexpr uint16_t DEVREG_CMD_LINK_STATE = 0x9108;
constexpr int DEVREG_LINK_STATE_SIZE = 6;

// Inform codes to the page on screen.
constexpr uint8_t DEVREG_INFORM_CONFIRMED = 11;   // data: the record
constexpr uint8_t DEVREG_INFORM_APPLY = 13;       // data: the applicant's record
constexpr uint8_t DEVREG_INFORM_PHONE = 15;       // data: the record
constexpr uint8_t DEVREG_INFORM_MASTER = 19;      // the master came, went offline or came back

inline uint32_t Dev_Reg_Ip(const Dev_Reg_Record& r)
{
    uint32_t v;
    memcpy(&v, r.IP_ADDR, 4);
    return v;
}

inline void Dev_Reg_Set_Ip(Dev_Reg_Record& r, uint32_t ip) { memcpy(r.IP_ADDR, &ip, 4); }

inline uint16_t Dev_Reg_Node(const Dev_Reg_Record& r)
{
    return static_cast<uint16_t>(r.NODE_ID[0] | r.NODE_ID[1] << 8);
}

// Start of the control task: both tables loaded, the period count zeroed,
// the one-second timer started, commands taken from then on. 0.
int Device_Regsiter_Init();
// The master table (filled on a master, else DevReg_Num 0; a missing file
// becomes an empty table). 0, or -1 when no file could be written.
int api_load_device_register();
// The slave table (on an IP slave with a row, that row is the master). 0 or -1.
int api_load_device_slaveregister();
// Frees and reloads the master table. 0 or -1.
int ReloadDeviceRegister();
// Refills the lists from the stored tables for the current role. 0 or -1.
int Api_DevReg_ModeChange();

// A registration command 0x9101..0x9108 from ip; data holds length bytes.
// The commands that show a record to the page on screen (0x9101 inform 13,
// 0x9102 and 0x9103 inform 11, 0x9105 inform 15) are taken only when the
// record's IPv4 is ip: the pages answer and register that address, and no
// host may name another one. 0.
int DeviceRegister_Cmd_Process(uint32_t ip, uint16_t command, const uint8_t* data, int length);
// 0x9106 on any unit: master is the sender's record, records count of them.
void KwSlave_RecvDevRegList(uint32_t sender, const Dev_Reg_Record* master, const uint8_t* records, int count);
// 0x9107 on the master: flag 0 the slave's address changed, 1 remove it.
void DevRegList_Update(uint32_t sender, const Dev_Reg_Record* record, uint8_t flag);
// The registration timer's callback (timer thread, every second).
void DevReg_Timer_Callback();

// Master: adds a unit or phone. 0, or -1 (a phone whose IPv4 is registered
// as a phone, a unit whose serial is registered, a sixteenth entry, a
// record that cannot be stored, the file not written, not a master, the
// table never loaded).
int Api_Reg_OneKwSlave(const Dev_Reg_Record* record);
// Master: sends 0x9102 to the record's IPv4. 0 or -1.
int Api_KwMaster_RegisterReply(const Dev_Reg_Record* record);
// Master: removes the entry with the record's serial (0 also when none), the
// entry with that IPv4, every entry. 0, or -1 (file not written, table
// never loaded).
int Api_Del_OneKwSlave(const Dev_Reg_Record* record);
int Api_Del_OneLocalPhone(uint32_t ip);
int Api_Clear_AllKwSlave();
// Master: count and n-th entry of the units (TYPE without "Phone") and of
// the phones. 0 / -1 on another role or past the end.
int Api_Get_RegKwSlaveNum();
int Api_Get_OneRegKwSlaveItem(int index, Dev_Reg_Record* out);
int Api_Get_RegLocalPhoneNum();
int Api_Get_OneRegLocalPhoneItem(int index, Dev_Reg_Record* out);
// Both roles: the master's list (on an IP slave as last received, without
// the master). 0 / -1 on other roles or past the end.
int Api_Get_RegKwDevNum();
int Api_Get_OneRegKwDevItem(int index, Dev_Reg_Record* out);
// Master: 1 when a registered entry has that IPv4, else 0.
int Api_JudgeIsRegSlave_ByIp(uint32_t ip);

// Slave: adopts a master (list entry 0, file, inform 19, countdown). 0, or
// -1 (not an IP slave, record not storable, file not written).
int Api_KwSlave_Set_MasterInfo(const Dev_Reg_Record* record);
// Slave: copies the adopted master's record; -1 when not an IP slave or none.
int Api_KwSlave_Get_MasterInfo(Dev_Reg_Record* out);
// Slave: -2 no master registered, -1 registered but offline, 0 online.
int Api_KwSlave_GetMasterOnline();
// Slave: forgets the master, the slave file rewritten empty. 0 or -1.
int Api_KwSlave_Del_MasterInfo();

// Commands nothing in the unit sends by itself (other units' pages do). 0 or -1.
int Api_KwSlave_RegisterApply();
int Api_KwMaster_RegisterDiscovery();
int Api_KwSlave_RegisterComfirm(const Dev_Reg_Record* master);

// The wired-bus link state (command 0x9108): the bus resource's taken flag,
// holder's bus address, routing type, talking flag and a last byte 0,
// multicast to the group. 0 sent, -1 not.
int SendCmd_LinkState_Broadcast(uint8_t taken, uint16_t address, uint8_t type, uint8_t talking, uint8_t last);

// This unit's packet record: identity serial, node id, model, role name
// ("Kw-Master" / "Kw-Slave"), IPv4.
void DevReg_Own_Record(Dev_Reg_Record* out, const char* role);

// Seam: where packets go (nullptr: the device_update instance).
using DevReg_Send = int (*)(uint32_t ip, uint16_t command, const uint8_t* payload, int length);
void devreg_set_send(DevReg_Send send);

struct Global_Addr;
// What the registration tells the layers above: the screen task's informs
// and, at a released bus route, the call server and the local monitor.
// Filled by app/hooks.cpp; a member left null (a program without the
// layers above) is skipped, a null call_server_waiting reads as false.
struct Device_Register_Hooks {
    int (*inform)(uint8_t code);
    int (*inform_with_data)(uint8_t code, const uint8_t* data, int length);
    // The parties of the call the call server holds.
    void (*call_parties)(Global_Addr* source, Global_Addr* target);
    // True while the call server waits (no call): a released route then
    // ends the monitor.
    bool (*call_server_waiting)();
    void (*monitor_stop)();
    // The master's bus route carrying the call went away.
    void (*call_route_released)();
};
extern Device_Register_Hooks device_register_hooks;
