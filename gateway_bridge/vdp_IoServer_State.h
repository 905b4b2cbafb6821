// The gateway's parameter file and its built-in defaults (task 101's side;
// not indoor_app's parameter server).
//
// Eeprom_Vdr_File, "/mnt/nand1-2/eeprom.vdr": one text line per parameter,
// "0x%x=%s": the key in lowercase hex, '=', the value (a number written
// "0x%x", a text as it is), in key order. A reader ends a value at CR or LF
// and drops trailing blanks; a value that begins with "0x" is hex, any other
// decimal. Lines without '=' are skipped by readers and dropped by writers.
//
// The file holds the access password (index 16): it is kept mode 0600 and
// no diagnostic line shows that value. Every change replaces the file as a
// whole (a temporary beside it, synced, renamed over it), so a power cut
// leaves the old file or the new one.
//
// Only task 101's thread calls these.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int EEPROM_PARAM_COUNT = 24;
constexpr int EEPROM_VALUE_SIZE = 28;           // the value field of Bridge_Io_Msg
constexpr const char* EEPROM_VDR_FILE = "/mnt/nand1-2/eeprom.vdr";
constexpr int EEPROM_FILE_MODE = 0600;
constexpr int EEPROM_GROUP_DEFAULT = 2;          // the group bit of every row

enum Eeprom_Param_Index : uint8_t {
    ID_0_DeviceAddr = 0,
    ID_1_DeviceName,
    ID_2_DeviceModel,
    ID_3_Description,
    ID_4_FWRevision,
    ID_5_SWRevision,
    ID_6_ProtocolVersion,
    ID_7_SerialNumber,
    ID_8_MFgDate,
    ID_9_ControlCode,
    ID_10_DeviceTypeID,
    ID_11_DisplayName,
    ID_12_DisplayMode,
    ID_13_Installation,
    ID_14_Location,
    ID_15_UpdateDate,
    ID_16_AccessPassword,
    ID_17_EventUpload,
    ID_18_WaitVoltage,
    ID_19_WorkVoltage,
    ID_20_IPAddress,
    ID_21_MACAddress,
    ID_22_GWAddress,
    ID_23_Mask,
};

// One row of the parameter table: file key, attribute (0..4), value length
// (1..4 a number of that many bytes, more a text of up to that many
// characters), default-group bits.
struct Eeprom_Addr_Row {
    uint32_t key;
    uint8_t attr;
    uint8_t length;
    uint8_t group;
    uint8_t reserved;
};

// A row's default: a number row's minimum, maximum and default (no range
// check is made), a text row's default text.
struct Rom_Default {
    uint32_t min;
    uint32_t max;
    uint32_t number;
    const char* text;   // nullptr for a number row
};

extern const Eeprom_Addr_Row EEPROM_ADDR[EEPROM_PARAM_COUNT];
extern const Rom_Default ptrRomTab[EEPROM_PARAM_COUNT];

// True for a row whose value is a text.
bool eeprom_row_is_text(int index);

// The value of the line with the key text (e.g. "0x808016") into buffer
// (size bytes, at most EEPROM_VALUE_SIZE of it used), cut at CR or LF,
// trailing blanks dropped and cut to fit with its terminating zero.
// 1 found, 0 no such line (buffer untouched), -1 no file
// ("parse error:%s" printed).
int parse(const char* key_text, char* buffer, size_t size);
// The text of the parameter's line into buffer (EEPROM_VALUE_SIZE bytes):
// 1 found, 0 no line (untouched), -1 no file (buffer emptied).
int ReadString(uint32_t key, char* buffer);
// The number of the parameter's line: 1 with *value set, 0 no line or not a
// number (diagnostic), -1 no file.
int ReadHex(uint32_t key, uint32_t* value);

// Writes "0x%x=%s" for the key: replaces the line of that key in place, or
// inserts it before the first line of a greater key, or appends it. The text
// ends at its first CR or LF. Needs the file (only a resume creates it):
// 0, or -1 with a diagnostic (the file then stays as it was).
int WriteString(uint32_t key, const char* text);
// The same with the number written "0x%x".
int WriteHex(uint32_t key, uint32_t value);

// Rewrites the whole file from the defaults of the rows whose group bits
// include type (2 selects every row). 0, or -1 ("Parameter Resume Default
// error:%s"; a type that selects no row leaves the file alone).
int Parameter_Resume_Default(int type);

// Reads one line of eeprom.vdr: the key text before '=' and the value as a
// reader sees it (cut at CR or LF, trailing blanks dropped). False for a
// line without '='. Outside input: the fuzz target drives it.
bool eeprom_split_line(const char* line, size_t length, char* key, size_t key_size, char* value,
                       size_t value_size);
