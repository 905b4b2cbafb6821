// IP device directory: the IP map (RID 1002), the device map (RID 1001) and
// the video-resource list ("/mnt/nand1-2/rid1014_VideoResource.csv"), the
// working lists built from them and the lookups the rest of the unit makes.
// One directory lock serialises a reload against every lookup, so no lookup
// reads a table being freed. Lookups without a table fall back as told.
#pragma once

#include <cstddef>
#include <cstdint>

struct Qel_Table;
struct Global_Addr;

inline constexpr const char* MONRES_TABLE_FILE = "/mnt/nand1-2/rid1014_VideoResource.csv";

// Device types of the IP map (DEVICE_TYPE) and extend modes (EXTEND_MODE).
enum Ip_Dev_Type : uint8_t {
    IP_DEV_GATEWAY_IPG = 0,    // "Gateway_IPG"
    IP_DEV_ENTRY_UNIT_IPG = 1, // "EntryUnit_IPG"
    IP_DEV_ENTRY_UNIT = 2,     // "EntryUnit"
    IP_DEV_GUARD_UNIT = 3,     // "GuardUnit"
    IP_DEV_PC_STATION = 4,     // "PCStation"
    IP_DEV_OTHER = 5,
};
enum Ip_Extend_Mode : uint8_t {
    IP_EXT_NOEXTEND = 0, IP_EXT_WQ_32 = 1, IP_EXT_WQ_128 = 2, IP_EXT_AT_SYS = 3, IP_EXT_OTHER = 4,
};

struct Ip_Map_Record {
    uint16_t node_id;       // GATEWAY_SN
    uint8_t type;           // Ip_Dev_Type
    uint8_t property;       // PROPERTY
    uint32_t ip;            // IP_ADDR, network order (0 when not an address)
    uint8_t extend_mode;    // Ip_Extend_Mode
    char input_prefix[9];   // INPUT_PREFIX, at most 8 characters
    char name[21];          // NAME, at most 20 characters
};

struct Device_Map_Record {
    uint16_t node_id;         // GATEWAY_SN
    char input[9];            // INPUT, at most 8 characters
    char name[21];            // NAME, at most 20 characters
    uint16_t addr;            // ADDR: device class x 32 + index
    uint16_t virtual_device;  // VIRTUAL_DEVICE
};

struct MonRes_Record {
    uint16_t id;      // LOCAL_VRES_ID; 1..4 are the door stations of bus addresses 52..55
    char name[21];
    uint8_t enable;   // 1 when ENABLE is "1"
};

// Fields of the _byfield readers.
enum Dir_Field : uint32_t {
    DIR_F_NODE_ID = 1u << 0,
    DIR_F_TYPE = 1u << 1,       // IP map
    DIR_F_PROPERTY = 1u << 2,   // IP map
    DIR_F_IP = 1u << 3,         // IP map
    DIR_F_EXTEND = 1u << 4,     // IP map
    DIR_F_INPUT = 1u << 5,      // input prefix (IP map) or input (device map)
    DIR_F_NAME = 1u << 6,
    DIR_F_ADDR = 1u << 7,       // device map
    DIR_F_VIRTUAL = 1u << 8,    // device map
    DIR_F_ALL = 0x1FF,
};

// Loads both maps (the files the registry names for RIDs 1001 and 1002) in
// place of the tables held, says "load table from ..." for each, and builds
// and prints the four working lists. 0; -1 when the registry lacks either
// RID (no tables are held then).
int load_ip_device_table();
// Releases both maps and the lists. 0.
int free_ip_device_table();

// Loads the video-resource file in place of the one held and counts its
// enabled rows. 0 (also without a file: no resources).
int MonRes_Table_Init();
int MonRes_Table_ReFlash();

// Node id of the IP-map row with that address (network order); without a
// match or without a table, the last octet of the address.
uint16_t IpAddr_Trs2_GatewayId(uint32_t ip);
// IPv4 (network order) of the IP-map row with that node id; without a match,
// this unit's address with the last octet replaced by the node id.
uint32_t GatewayId_Trs2_IpAddr(uint16_t node_id);
// IPv4 (network order) of the IP-map row with that node id, or 0 when none.
uint32_t GetIpFromTableByNodeId(uint16_t node_id);
// 1 when the IP-map row of that node id is a guard unit, else 0.
int Judge_DevIsGs(uint16_t node_id);

// One row of a map table (any table with those columns) as a record; only
// the fields asked for are filled by the _byfield forms. 0, or -1 for a
// missing table or row.
int get_ip_table_record_items(Qel_Table* table, int index, Ip_Map_Record* record);
int get_device_table_record_items(Qel_Table* table, int index, Device_Map_Record* record);
int get_ip_table_record_items_byfield(Qel_Table* table, int index, Ip_Map_Record* record, uint32_t fields);
int get_device_table_record_items_byfield(Qel_Table* table, int index, Device_Map_Record* record,
                                          uint32_t fields);
int get_monres_table_record_items(Qel_Table* table, int index, MonRes_Record* record);

// Video resources. Addresses: resource ids 1..4 are bus addresses 52..55.
int Get_MonRes_Num();  // enabled resources (monListCnt)
// The n-th enabled resource's address and name (21 bytes). 0, or -1 past the end.
int Get_MonRes_Record(int n, uint16_t* address, char* name);
// Position among the enabled resources of the one at address, or -1.
int Get_MonResIndex_ByAddr(int address);
// The enabled resource's name at address. 0, or -1 when there is none.
int Get_MonResName_ByAddr(int address, char* name, size_t size);
// Logical addresses 320..323 and 384..387 give video-resource ids 257..260.
// 0, or -1 for any other address.
int DevLogicAddrTrs2VresId(uint16_t logical_address, uint16_t* id);

// The video-resource map this build does not keep: no entries.
int Get_MonRes_MapEntryTb_Record(int n, uint16_t* address, char* name);
int Get_MonRes_MapEntryTb_Index(int address);
int Get_MonRes_ValidEntryTb_Record(int n, uint16_t* address, char* name);
int Get_MonRes_MapEntryTb_Num();
int Get_MonRes_ValidEntryTb_Num();
int GetMonResInput(int address, char* input);
void MonRes_Table_Release();

// The parameter server's table query: a typed-in number resolved against
// both maps. query: {0, 3, input prefix (9 bytes), input (9 bytes)}; answer:
// {query bytes 0 and 1; IP-map code; device-map code; the IP-map row
// (DIR_IP_ROW_LEN bytes); the device-map row (DIR_DEVICE_ROW_LEN bytes)}.
// Codes: 255 no text given, 254 no table to look in, 0 no row, 1 one row,
// otherwise the number of rows (at most 253); the first row is given.
// Rows: u16 node id, type, property, IPv4 (network order), extend mode,
// prefix[9], name[21]; and u16 node id, input[9], name[21], u16 address,
// u16 virtual flag; numbers least significant byte first. A query not
// starting {0, 3} gets codes 0. 0.
constexpr int DIR_QUERY_LEN = 20;
constexpr int DIR_IP_ROW_LEN = 39;
constexpr int DIR_DEVICE_ROW_LEN = 36;
constexpr int DIR_ANSWER_LEN = 4 + DIR_IP_ROW_LEN + DIR_DEVICE_ROW_LEN;  // 79
int IpDirectory_TableQuery(const uint8_t* query, uint8_t* answer);

// Puts the two maps in place of those held (taking them over; either may be
// null) and builds and prints the working lists, as load_ip_device_table
// does once it read the files; and the same for the video-resource table.
// For tools and tests that hold the tables' text. 0.
int IpTable_Install(Qel_Table* ip_map, Qel_Table* device_map);
int MonRes_Table_Install(Qel_Table* resources);
// Renames the n-th enabled video resource: its NAME value replaced, the
// other values of every row as they were, the whole file replaced in one
// step. 0; -2 a name that cannot be stored (more than 20 bytes, or holding
// ",", "=" or a line break); -1 no such resource; -3 the file could not be
// written (the name in memory stays the old one).
int MonRes_Table_Rename(int n, const char* name);
// Every row of the video-resource table, disabled ones too, in file order
// (the monitor list's own page): their number, and row n (0, or -1 past the
// end).
int MonRes_Table_Row_Num();
int MonRes_Table_Get_Row(int n, MonRes_Record* record);
// Switches row n on or off: its ENABLE value becomes "0" when the row is
// enabled ("1"), else "1" (a missing value too), the other values of every
// row as they were, the whole file replaced in one step, the enabled list
// counted again. 0; -1 no such row; -3 the file could not be written (the
// row stays as it was).
int MonRes_Table_Toggle_Enable(int n);

// Input search over the directory by a typed text (nothing in the unit
// calls it yet). Sources of a result: the guard and PC list, the
// video-resource map (this build keeps none, so it never gives a row) and
// the indoor list.
enum Input_Search_Source : uint8_t {
    INPUT_SEARCH_GUARD_PC = 0,
    INPUT_SEARCH_RES_MAP = 1,
    INPUT_SEARCH_INDOOR = 2,
};
constexpr int INPUT_SEARCH_TEXT_MAX = 20;
constexpr int INPUT_SEARCH_FIXED = 256;   // results kept from the start
constexpr int INPUT_SEARCH_WINDOW = 32;   // later ones, a window refilled on demand

struct Input_Search_Result {
    uint8_t source;   // Input_Search_Source
    uint16_t row;     // position in that source's list
};
struct Input_Search_Record {
    Input_Search_Result result;
    char input[9];    // the row's input text (the input prefix of a guard or PC row)
    char name[21];
};

// Searches kind 0 the guard and PC list, the resource map and the indoor
// list; 1 the guard and PC list and the indoor list; 2 the resource map; 3
// its entries with ids 1 to 4, for text (upper-cased, cut to 20
// characters). Mode 1: the first row whose input text equals it (1, or 0);
// any other mode: every row whose input text or name holds it, in list
// order. The number of results, or -1 for another kind or no text. The
// results stand until the next search.
int InputSearch_Act(int kind, int mode, const char* text);
// Copies results start .. start + count - 1 (as far as there are) with
// their texts. The number copied.
int InputSearch_ReadRecord(int start, int count, Input_Search_Record* records);
// The texts of one result; 0, or -1 when its row is gone.
int InputSearch_GetRecordDetail(const Input_Search_Result* result, Input_Search_Record* record);
// Refills the window of late results for position (from position - 16,
// never below 256). 0, or -1 past the results.
int InputSearch_TailFlush(int position);
// The address of a result: a guard or PC row class 16 with its node id and
// address; an indoor row its node id, the class and number of its ADDR and
// its gateway's address. detail (may be null) gets its texts. 0, or -1
// when the row is gone (a reload since the search) or of no source.
int InputSearch_GetAddr(const Input_Search_Result* result, Global_Addr* address, Input_Search_Record* detail);
// The comparisons: text upper-cased in place (cut to max characters); a
// substring test; an equality test. 1 or 0.
void InputSearch_Compare_PreProcess(char* text, size_t max);
int InputSearch_Compare_Fuzzy(const char* row_text, const char* pattern);
int InputSearch_Compare_WholeWord(const char* row_text, const char* pattern);
