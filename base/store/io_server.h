// Parameter server task (id 12) and the parameter API of the rest of the system.
//
// The server holds the parameters as a Qel_Table loaded from the parameter
// file, answers requests of other tasks on their sync queues, checks numbers
// against the catalogue's limits, saves the file 5 s after the last write and
// restores factory values. Requests from threads outside task_tab have no
// sync queue: their reads are served in the caller's thread, their writes
// refused.
#pragma once

#include "base/store/io_param.h"
#include "base/runtime/os_timer.h"
#include "base/store/qel_table.h"
#include "base/runtime/vdp_task.h"

#include <atomic>
#include <cstdint>
#include <vector>

// Files, all in the table-file form. The current file and its backup hold
// passwords: they are created readable by the unit's own user only.
inline constexpr const char* IO_DATA_TABLE_FILE = "/mnt/nand1-2/io_data_table.csv";
inline constexpr const char* IO_DATA_DEFAULT_FILE = "/mnt/nand1-2/io_data_default_table.csv";
inline constexpr const char* IO_DATA_BACKUP_FILE = "/mnt/nand1-2/io_data_bak_table.csv";
constexpr unsigned IO_DATA_FILE_MODE = 0600;
// A parameter file larger than this is refused as damaged: the catalogue's
// rows need some 25 KiB, and newer firmware's extra rows fit many times over.
constexpr size_t IO_DATA_FILE_MAX_BYTES = 256 * 1024;

// Message types (byte 2 of the head); a reply carries type | 0x80.
enum Io_Msg_Type : uint8_t {
    IO_MSG_READ = 1,
    IO_MSG_WRITE = 2,
    IO_MSG_REMOTE_READ = 3,      // read by a remote unit (UDP)
    IO_MSG_REMOTE_WRITE = 4,     // write by a remote unit (UDP)
    IO_MSG_READ_REMOTE = 5,      // read a remote unit's parameter
    IO_MSG_WRITE_REMOTE = 6,     // write a remote unit's parameter
    IO_MSG_SAVE = 9,
    IO_MSG_READ_BUS = 10,        // read a bus device's property
    IO_MSG_WRITE_BUS = 11,       // write a bus device's property
    IO_MSG_FACTORY = 12,         // restore factory values (local request)
    IO_MSG_REMOTE_FACTORY = 13,  // restore factory values asked by a remote unit
    IO_MSG_TABLE_QUERY = 30,
    IO_MSG_TABLE_QUERY_NO_REPLY = 31,
    IO_MSG_READ_DEFAULT = 32,
    IO_MSG_BUS_RESPONSE = 0x8A,  // a bus device's property answer, on the server's sync queue
};

// Server result codes (the result byte).
enum Io_Result : uint8_t {
    IO_RESULT_OK = 0,
    IO_RESULT_NO_ROW = 1,        // read: no row; remote/bus: no reply or refused send; factory: failed
    IO_RESULT_RANGE = 2,         // read: value out of range; write: no row; remote/bus: refused
    IO_RESULT_BAD_INDEX = 3,     // index above 193, or a number out of range (write)
    IO_RESULT_REQUEST = 1,       // what a request carries before the server answers
};

constexpr uint32_t IO_IP_THIS_UNIT = 0xFFFFFFFF;
constexpr uint16_t IO_ADDR_THIS_UNIT = 0xFFFF;
constexpr int IO_VALUE_MAX = 64;
constexpr int IO_VAR_TEXT_MAX = 60;

// The request and reply on the server's queues. It never leaves the
// process: fields are in the host's byte order, the value least significant
// byte first. Packed, so that a message of 23 + value length bytes holds the
// head and that many value bytes.
#pragma pack(push, 1)
struct Io_Param_Msg {
    Task_Msg_Head head;  // target 12, source task id, type, sub-type 0
    uint32_t ip;         // remote IPv4 as held by the UDP layer; 0xFFFFFFFF this unit
    uint32_t command;    // UDP command (0x1101 read, 0x1102 write, 0x1103 factory)
    uint32_t packet_id;  // UDP packet id (low 16 bits used)
    uint16_t address;    // device address; 0xFFFF this unit
    uint16_t index;      // parameter index
    uint8_t length;      // value length (a read request: the bytes wanted)
    uint8_t flags;       // passed through to bus and remote requests
    uint8_t result;      // requests carry 1; the server sets an Io_Result
    uint8_t data[IO_VALUE_MAX];
};
#pragma pack(pop)
constexpr int IO_MSG_HEAD_LEN = 23;  // the message without its value
static_assert(sizeof(Io_Param_Msg) == 87);

// Server state.
struct Io_Property {
    Os_Timer save_timer;             // 200 ticks, SaveIoDataTimerCallback
    std::atomic<uint8_t> dirty{0};   // 1 when the table differs from the file
    Qel_Table* table = nullptr;      // current values, null until loaded
    Qel_Table* default_table = nullptr;  // factory values, for default reads
};
extern Io_Property ioProperty;
// 1 while the server handles a message; requesters wait for it to clear.
extern std::atomic<uint8_t> flag_switch_io;

// What the parameter server hands to the layers above: the start-up loads
// its thread runs before its first request (the tables of several
// subsystems and load_io_data_table among them: app/startup_loads.h; empty,
// load_io_data_table alone), and the property reads and writes of a bus
// device (the wired-bus stack's API_PropertyValue_Read and _Write; empty,
// not sent). app/hooks.cpp fills them before main.
struct Io_Server_Hooks {
    void (*startup_loads)();
    int (*bus_property_read)(int index, int length, int flags, int address);
    int (*bus_property_write)(int index, int length, int flags, int address, const uint8_t* value);
    // The UDP link of port 25008 (net/resource/udp_io_server.h): the reply to a remote
    // request (types 3, 4, 13) and a request to another unit (types 5, 6).
    // Empty: no reply leaves, a remote request fails.
    int (*reply_to_remote)(const Io_Param_Msg* message);
    int (*remote_request)(uint32_t ip, uint16_t command, const uint8_t* data, int length, uint8_t* reply,
                          int* reply_length);
    // The IP device directory's answer to a table query (types 30, 31):
    // IO_TABLE_QUERY_LEN bytes in, IO_TABLE_ANSWER_LEN bytes out. Empty:
    // answered with codes 254 (no table to look in).
    int (*table_query)(const uint8_t* query, uint8_t* answer);
};
extern Io_Server_Hooks io_server_hooks;

extern Vdp_Common_Queue vdp_io_server_mesg_queue;
extern Vdp_Common_Queue vdp_io_server_sync_queue;

constexpr int IO_SAVE_TICKS = 200;  // 5 s
constexpr int IO_REQUEST_WAIT_MS = 5000;

// Task. Creates both queues (500 bytes), clears the state, creates the save
// timer and starts task 12, whose thread runs the start-up loads of several
// modules and then serves messages. 0.
int qel_TaskInit_io_server();
// Stops the task and frees its queues (nothing calls it in the unit). 0.
int exit_vdp_io_server_task();
void IoServerStateInit();
void vdp_io_server_mesg_data_process(uint8_t* message, int length);

// Requests for the rest of the system. Each waits up to 5 s for a busy
// server (-4) and up to 5 s for the answer (-3); -2 when the server refused.

// Numbers fill the parameter's width, least significant byte first; texts
// fill up to min(width, 64) bytes followed by a NUL (the buffer holds width
// + 1 bytes). From a thread outside task_tab the read is served in the
// caller's thread. 0, -2, -3, -4.
int API_Event_IoServer_InnerRead_All(int index, void* buffer);
// Counts every change of the parameter table (writes, loads, restores); any
// thread, no request. A value read while the count stays the same is still
// the stored one.
uint32_t io_server_change_count();
// A number parameter (width 1 to 4) as API_Event_IoServer_InnerRead_All reads
// it; a value read earlier is given again, with no request, while the change
// count stays the same (the roads of a call read their settings each time,
// and each request costs its 1 ms drain). Other parameters are read as
// API_Event_IoServer_InnerRead_All does. Its results.
int io_server_read_number(int index, void* buffer);
// A number is width bytes at value; a text the NUL-terminated string, cut
// to 64 bytes (a text holding ",", "=" or a line break is refused: it would
// not load back). 0, -1 (caller outside task_tab: nothing written), -2, -3, -4.
int API_Event_IoServer_InnerWrite_All(int index, const void* value);
// The factory value, as the read; -1 for a caller outside task_tab.
int API_Event_IoServer_InnerReadDefault_All(int index, void* buffer);

// Posts a save (type 9, source 12). 0, or 1 when the queue is full.
int API_io_server_save_data_file();
// Restores this unit's factory values when called with (0xFFFFFFFF, 0xFFFF);
// other addresses change nothing and answer -2. 0, -1, -2, -3, -4.
int API_io_server_UDP_to_invite_factoryDefault(uint32_t ip, uint16_t address);
// Hands a request received over UDP (types 3, 4, 13) to the server's queue.
// The push result.
int API_io_server_UDP_CMD_process(const Io_Param_Msg* message, int length);
// Another unit's parameter over UDP (types 5, 6) and a bus device's property
// (types 10, 11); nothing in the unit calls them. *length holds the bytes
// wanted on entry and the bytes read on return. 0, -1, -2, -3, -4.
int API_io_server_UDP_to_read_remote(uint32_t ip, uint16_t address, int index, uint8_t* value, int* length,
                                     uint8_t flags);
int API_io_server_UDP_to_write_remote(uint32_t ip, uint16_t address, int index, const uint8_t* value,
                                      int length, uint8_t flags);
int API_io_server_read_WQ_device(uint16_t address, int index, uint8_t* value, int* length, uint8_t flags);
int API_io_server_write_WQ_device(uint16_t address, int index, const uint8_t* value, int length,
                                  uint8_t flags);
// Called by the wired-bus stack when a property response arrives: posts the
// type-0x8A answer on the server's own sync queue. 0.
int API_IoServer_BeResponse(int ignored, int index, int length, int flags, const uint8_t* data);

// Waits while the server is busy: 100 ms steps, at most 50. 0, or -4.
int IfIoServerIsBusy();
// Reverses a number's bytes for the wire (widths 1 to 4; others are left alone).
void FourByteDataSwap(uint8_t* data, int width);

// Loading and saving (the server thread's work; safe from any thread).

// Loads the current file (falling back to the backup, then to the factory
// file), repairs its rows from the factory file and saves when it repaired
// anything. 0, or -1 when no table could be loaded.
int load_io_data_table();
// Writes the table when dirty: the current file is copied to the backup,
// then replaced as a whole. 0 (saved or clean), 1 the backup failed, 2 the
// current file could not be written (both stay dirty).
int SaveIoDataTable();
// Frees both tables and loads the files again, for callers that replaced
// them (production test); changes not saved yet are dropped. Readers
// meanwhile see the old or the new table.
// 0, or -1 as load_io_data_table.
int ReloadIoDataTable();
void SaveIoDataTimerCallback();

// The rows of current checked against the catalogue and the factory table:
// one row per parameter in index order, each found by its key wherever it
// stands; a number row that is missing, has no value or lies outside its
// limits is replaced by the factory row. Rows of other keys beyond the
// catalogue are kept at the end; the factory table's own extra rows are
// appended. *repairs counts the rows that changed. Rows listed in cut (the
// reader cut their value at a "=" or a NUL, qel_table_cut_records) count as
// damaged: numbers and texts alike get their factory row. A new table, or
// null when memory is short. Neither table is changed. With a backup table
// (and the rows its reader cut, backup_cut), a row missing from current or
// cut short there takes the backup's row instead when that one is sound.
Qel_Table* io_data_table_repair(Qel_Table* current, Qel_Table* defaults, int* repairs,
                                const std::vector<Qel_Cut_Record>& cut = {}, Qel_Table* backup = nullptr,
                                const std::vector<Qel_Cut_Record>& backup_cut = {});

// Whether a loaded table has the parameter file's layout: the columns ADDR
// and VALUE with the maximums 10 and 100. A file of another header would cut
// every value to a wrong width: it counts as unreadable.
bool io_data_table_layout_ok(const Qel_Table* table);

// Parses a stored number: hexadecimal when the text holds "0x", decimal
// otherwise; the whole text must be digits and fit 32 bits. 0 or -1.
int io_parse_number(const char* text, int length, uint32_t* value);

// Table query (type 30; nothing in the unit calls it): a typed-in number
// resolved against the IP device directory. request holds
// IO_TABLE_QUERY_LEN bytes {0, 3, input prefix[9], input[9]}, result gets
// IO_TABLE_ANSWER_LEN bytes (net/registry/ip_directory.h tells the layout). From a
// task only. 0, -1 when no reply came within 5 s (or the caller is no task),
// -4 busy.
constexpr int IO_TABLE_QUERY_LEN = 20;
constexpr int IO_TABLE_ANSWER_LEN = 79;
constexpr uint8_t IO_MSG_TABLE_REPLY = IO_MSG_TABLE_QUERY | 0x80;
int API_io_server_inner_table_cmd_req(const uint8_t* request, uint8_t* result);
// The server's handling of types 30 and 31 (message: head and the query).
void io_server_table_cmd_process(const uint8_t* message, int length);

// Do nothing (nothing calls them).
void io_server_uart_table_cmd_rsp();
void* IoServer_Data_Init(void* p);
