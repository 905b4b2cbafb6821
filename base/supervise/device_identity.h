// Device identity: the unit's model, software version, node id, serial
// number and network addresses (the record sysVerInfo), the manufacturing
// file "/mnt/nand1-1/mfg_sn" that keeps the serial number and node ids, and
// the default SIP accounts built from the serial number.
//
// What callers may rely on:
// - GetSysVerInfo copies the record under its lock, so a copy is never half
//   old and half new.
// - The manufacturing file is replaced as a whole (its previous content kept
//   in "/mnt/nand1-1/mfg_sn.bak"); every line of it is kept except the one
//   rewritten.
// - Number texts of the record are zero-padded ("%03d") and read back as
//   decimal numbers (sys_ver_text_to_ip), never as octal.
#pragma once

#include <cstdint>
#include <pthread.h>

constexpr const char* STR_FOR_DEVICE_TYPE = "KW208";
constexpr const char* STR_FOR_CODE_VERSION = "V1.6.9";
constexpr const char* MFG_SN_FILE = "/mnt/nand1-1/mfg_sn";
constexpr const char* MFG_SN_BAK_FILE = "/mnt/nand1-1/mfg_sn.bak";
constexpr const char* SYS_VER_INFO_FILE = "/mnt/nand1-2/SysVerInfo.vdr";
constexpr unsigned long DS2411_READ_IOCTL = 0x8008471c;

struct Sys_Ver_Info {
    char type[10];      // model text
    char sw_ver[60];    // "V1.6.9.yymmddhhmm-MM"
    uint16_t node_id;   // last number of the address
    char sn[13];        // 12 lower-case hex digits
    char ip[16];        // "%03d.%03d.%03d.%03d"
    char mac[18];       // "%02x:%02x:%02x:%02x:%02x:%02x"
    char mask[16];
    char gateway[16];
};

// What the identity asks of the layers above it (filled in app/hooks.cpp;
// empty: the IP map has no row).
struct Identity_Hooks {
    uint32_t (*ip_of_node)(uint16_t node_id);  // IPv4 of the IP map's row for the node id, 0 when none
};
extern Identity_Hooks identity_hooks;

// The live record (texts only; its lock is the module's). Read it with
// GetSysVerInfo.
extern Sys_Ver_Info sysVerInfo;

// Fills the record: model, version, node id, serial text (from the
// manufacturing file), address, MAC and gateway of wlan0, and its mask; then
// brings ID_2_DeviceModel and ID_5_SWRevision in line with it.
void SysVerInfoInit(int full);
void GetSysVerInfo(Sys_Ver_Info* copy);
uint16_t GetSysVerInfo_IP_NODE_ID();
// Applies a wanted identity: node id and serial to the manufacturing file,
// address, MAC, gateway and mask to the network script, which then runs.
void SetSysVerInfo(const Sys_Ver_Info* wanted);
// Rebuilds the version text (after the MCU reported its firmware version).
void UpdateSwVer();
// Writes the record to "/mnt/nand1-2/SysVerInfo.vdr". 0 or -1.
int OutputSysVerInfo();
// The older parameter-file layout at unit path path: puts text in place of
// the value of the row "value=,0x0080%04x,<value>[,...]" of parameter index
// (key index + 0x8001), the rest of the row kept, and replaces the file in
// one step through "<path>.temp". 0; -1 when the file cannot be read or
// replaced, holds no such row, or text holds a comma or a line end.
int updateIoDataFile(const char* path, int index, const char* text);

// Start of the control task: serial number from the chip, record, and the
// unit's MAC made to follow its serial number. 0.
int GetPhMFGSnInit();
// The 6 serial bytes from the serial-number chip: 0, or -1 with
// "read /dev/ds2411 error!".
int ReadDs2411Sn(uint8_t serial[6]);
// The 6 serial bytes of an 8-byte chip reading.
void Ds2411ToSerial(const uint8_t chip[8], uint8_t serial[6]);

// Manufacturing file. Getters: 0, or 1 when the file or the value is missing.
int API_GetLocalSn(uint8_t serial[6]);
// Setters rewrite their tagged line: 0, or 1 when the file cannot be read or
// written.
int API_SetLocalSn(const uint8_t serial[6]);
int API_SetLocalIpNodeId(int node_id);
int API_SetDipSetIpNodeId(int node_id);
// The "#dip_set_node_id" value, 0 when none.
int API_GetDipSetIpNodeId();
// The last number of wlan0's address (0 without one).
int API_GetLocalIpNodeId();
// The own address (network order) with its last number replaced.
uint32_t NodeIdToIp(int node_id);

// A "%03d.%03d.%03d.%03d" (or plain dotted) text read as four decimal
// numbers: 0 with the address in network order, -1 when it is no address.
int sys_ver_text_to_ip(const char* text, uint32_t* ip);
// The other way ("%03d" each); text holds 16 bytes.
void sys_ver_ip_to_text(uint32_t ip, char* text);

// Default SIP accounts, built from the serial number text.
struct Sip_Acc_Default {
    uint32_t created;
    char local_username[13];
    char local_password[6];
    char divert_username[13];
    char divert_password[6];
};
int api_create_default_sip_info();
// 0 with the value, or -1 and "" before the accounts are built. The buffer
// holds 13 bytes (user names) or 6 (passwords).
int api_get_default_sip_local_username(char* buffer);
int api_get_default_sip_local_password(char* buffer);
int api_get_default_sip_divert_username(char* buffer);
int api_get_default_sip_divert_password(char* buffer);
// The password of a SIP user name: the last two bytes of its MD5 digest as a
// big-endian number, in decimal. buffer holds 6 bytes.
void sip_default_password(const char* username, char* buffer);
