// Remote upgrade: a peer on the unit's own subnet makes the unit fetch files
// by TFTP into "/mnt/nand1-2/tftp", checks the last one, then registers the
// fetched files as resources and installs a fetched firmware package.
#pragma once

#include "net/udp/udp_cmd_msg.h"

#include <cstdint>

constexpr uint16_t FW_CMD_START = 0x9001;
constexpr uint16_t FW_CMD_FETCH = 0x9002;
constexpr uint16_t FW_CMD_VERIFY = 0x9004;
constexpr uint16_t FW_CMD_APPLY = 0x9005;
constexpr uint16_t FW_ANS_START = 0x9081;
constexpr uint16_t FW_ANS_FETCH = 0x9082;
constexpr uint16_t FW_ANS_VERIFY = 0x9084;
constexpr uint16_t FW_ANS_APPLY = 0x9085;

constexpr int FW_UPDATER_MAX = 60;     // fetched files one upgrade holds
constexpr int FW_UPDATER_NAME = 40;    // name field on the wire
constexpr int FW_TFTP_TIMEOUT_S = 120; // one fetch, unit seconds

struct Udp_Updater_Entry {
    uint32_t rid;
    char name[FW_UPDATER_NAME];  // NUL-ended plain name
};

// Updater_Run: the requester and the files fetched so far.
struct Udp_Updater_List {
    uint32_t requester;  // network order
    uint32_t count;
    Udp_Updater_Entry entries[FW_UPDATER_MAX];
};
extern Udp_Updater_List Updater_Run;

// The remote-upgrade commands 0x9001 (start), 0x9002 (fetch a file by TFTP),
// 0x9004 (verify) and 0x9005 (apply) from the requesting peer. 0, or -1 for
// a command that was refused (said on a line).
int api_fireware_upgrade_cmd_process(const Udp_Cmd_Msg* message);
// Sends an upgrade command to ip with the command's fixed payload length
// (data holds at least that many bytes). As api_udp_g9_ipc_send_data.
int api_fireware_upgrade_cmd_send(uint32_t ip, uint16_t command, const void* data);
// The fixed payload length of an upgrade command or answer; 0 for others.
int get_upgrade_data_package_len(uint16_t command);
// Sends 0x9001 with the two bytes as a request to ip.
int api_fireware_upgrade_apply(uint32_t ip, const uint8_t data[2]);

// Whether a name from the wire (at most 40 bytes, NUL-ended within them) is
// a plain file name: letters, digits, '.', '_', '-', not starting with '.'
// or '-'. Copies it to out (40 bytes) when it is.
bool fw_remote_plain_name(const uint8_t* field, char* out);
// Fetches name from the TFTP server (network order) into
// "/mnt/nand1-2/tftp/<name>" and remembers it as the last fetched file. 0
// when tftp exited 0 and the file is there, -1 otherwise.
int start_tftp_download(uint32_t server, const char* name);
// Length and unsigned byte sum of the last fetched file. 0, or -1 when it
// cannot be read.
int get_tftp_file_checksum(uint32_t* length, uint32_t* sum);
// Records every fetched file in the resource registry as
// "/mnt/nand1-2/<name>" and moves it there. 0, or -1 at the first failure.
int UpdateResourceTable();
// Applies the fetched files: 1 done (nothing to reboot for), 0 the unit
// reboots into a fetched package, -1 refused.
int UpdateFwAndResource();
