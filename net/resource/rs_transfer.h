// Resource transfer protocol: peers send resource files to the unit and fetch
// them from it in numbered packs over the framed UDP commands 0x3001-0x3004
// (write), 0x3101-0x3105 (read, file check) and the registry's 0x3011
// (apply) and 0x3012 (version). Requests come through the G9 dispatcher
// (port 25000) or the parameter-access instance (port 25008); every answer
// leaves from the 25008 instance to the requester's port 25008.
//
// What callers may rely on:
// - At most one write task and one read task exist at a time; a task idle
//   for 30 s is dropped with its temporary file and its lock.
// - Packs, cancels, read packs and read ends count only from the peer that
//   owns the task; another peer gets the answer for "no task".
// - A received file is stored in this order: its MD5 is checked in the
//   temporary folder, it is renamed to "/mnt/nand1-2/rid<RID>_<name>", the
//   registry row is replaced and flushed, then the old file (when its name
//   differs) is deleted. A mismatch changes nothing stored; a power cut at
//   any step leaves a row naming a whole file (old or new).
// - A name from the network is taken only when plain (letters, digits, ".",
//   "_", "-", not starting with "."); nothing from the network reaches a
//   shell.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr const char* RS_WRITE_TEMP_DIR = "/mnt/nand1-2/rswr_temp/";
inline constexpr const char* RS_READ_TEMP_DIR = "/mnt/nand1-2/rsrd_temp/";
constexpr int RS_TRS_NAME_MAX = 80;         // a request's name is cut to this
constexpr int RS_TRS_READ_PACK_SIZE = 1024;     // pack size of a read
constexpr int RS_TRS_READ_NAME_MAX = 44;    // name in the read answer
constexpr int RS_TRS_AGE_TICKS = 200;       // the ageing timer: 5 s
constexpr int RS_TRS_IDLE_MAX = 5;          // periods a task may stay idle
constexpr int RS_TRS_PACK_HEAD = 6;         // RID, pack number, data length
// The largest pack a frame carries.
constexpr int RS_TRS_PACK_MAX = 1500 - RS_TRS_PACK_HEAD;

enum Rs_Trs_Command : uint16_t {
    RS_TRS_WRITE_REQ = 0x3001,
    RS_TRS_WRITE_PACK = 0x3002,
    RS_TRS_WRITE_END = 0x3003,
    RS_TRS_WRITE_CANCEL = 0x3004,
    RS_TRS_APPLY_REQ = 0x3011,
    RS_TRS_VERSION_REQ = 0x3012,
    RS_TRS_APPLY_DONE = 0x3013,
    RS_TRS_READ_REQ = 0x3101,
    RS_TRS_READ_PACK = 0x3102,
    RS_TRS_READ_END = 0x3103,
    RS_TRS_READ_CANCEL = 0x3104,
    RS_TRS_FILE_CHECK = 0x3105,
};

// Starts the ageing timer (5 s), the lock list
// (RsSync_Init) and the update task (RsUpdate_Init). 0.
int RsTrsServer_Init();

// A transfer command from a peer (IPv4, network order); data holds length
// bytes, the frame's sum byte last. Decodes it, runs its handler and sends
// the answer. 0, or -1 for a command that is no transfer command or too
// short for its fields (dropped, said).
int RsTrsCmd_Process(uint32_t ip, uint16_t command, uint16_t packet_id, const uint8_t* data, int length);

// The ageing timer's work (timer thread): every task one period older; a
// task idle for more than 5 periods is dropped.
void RsTrsCtrl_Timer_Callback();

// Tells peer that applying rid ended with result (command 0x3013, a new
// command). 0, or -1 when it was not acknowledged.
int RsTrs_FwUpdateDoneReport(uint32_t peer, uint32_t rid, int result);
// The answers of the registry's two requests.
int RsTrs_FwUpdateRsp(uint32_t peer, uint16_t packet_id, uint32_t rid, int result);
int RsTrs_GetFwVerRsp(uint32_t peer, uint16_t packet_id, uint32_t rid, int result, const char* version,
                      uint32_t length, const uint8_t md5[16]);

// The MD5 of a file into md5: 0, or -1 when it cannot be read.
int GetFileMd5_Check(const char* path, uint8_t md5[16]);
// 0 when the file's MD5 equals expected; otherwise prints the expected and
// the computed sums and returns -1.
int FileMd5_Check(const char* path, const uint8_t expected[16]);

// Whether a name from the network may become part of a stored path: 1 to
// RS_TRS_NAME_MAX letters, digits, ".", "_" or "-", not starting with ".".
bool RsTrs_PlainName(const char* name);
