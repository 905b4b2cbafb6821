// Resource update task (id 121): applies a received resource by running the
// handler of its RID (0 firmware package, 1000 parameters, 1001 device map,
// 1002 IP map) with the file the registry names for it. The device and IP
// maps are applied at once in the requester's thread; any other resource is
// queued (10 at most) and applied by the task, one after another.
#pragma once

#include <cstdint>

constexpr int RS_UPDATE_PENDING_MAX = 10;
constexpr int RS_UPDATE_QUEUE_BYTES = 200;

// Starts task 121 (message and sync queue of 200 bytes each); a second call
// does nothing. 0.
int RsUpdate_Init();
// Applies or queues rid: 0 applied (1001, 1002) or queued; 1 already pending
// or being applied; -1 when 10 are pending.
int ReqOneRsUpdate(uint32_t rid);
// 1 while rid is pending or being applied, else 0.
int GetOneRsUpdateStatus(uint32_t rid);

// The apply request 0x3011 from requester: remembered as the one to tell
// how the firmware went; result 1 when rid has no row, when md5 is given
// (may be null) and the file's differs, or when the queue is full; else 0
// (also when rid is already pending: it is queued once). Answers 0x3091. 0.
int RsUpdateReq_Process(uint32_t requester, uint16_t packet_id, uint32_t rid, const uint8_t* md5);
// The version request 0x3012: result 1 while rid is pending or applied;
// 255 when it has no row or its file cannot be read; else its length, MD5
// and the firmware version text of the last package check (result 1 when
// that text is empty). The file of rid 0, the installed package, is deleted
// after it was measured; every other rid's file stays. Answers 0x3092. 0.
int GetFwVerReq_Process(uint32_t requester, uint16_t packet_id, uint32_t rid);

// The peer of the last apply request (network order), told how the firmware went.
uint32_t RsUpdate_Requester();

// The handlers (path: the registry's file of the resource).
// Read-locks the package, runs the upgrade and reports a failure to the
// requester; after a started upgrade (the unit reboots) it waits 10 s.
// The upgrade's result, or -1 while the package is being written.
int Rid0000Firmwire_Update(const char* path);
int Rid1000IoPara_Update(const char* path);  // nothing to do: 0
// Read-lock both maps, reload the directory, release, reload the video
// resources. 0, or -1 when a lock is taken or the reload failed.
int Rid1001RoomTb_Update(const char* path);
int Rid1002GatewayTb_Update(const char* path);
// Reloads the video-resource list (registered for no RID). 0.
int Rid1014MonVresTb_Update(const char* path);

// The firmware version text of the last package check (NUL-ended; empty
// until a package was checked), answered to the version request; the
// upgrade above (net/upgrade) writes it.
extern char FW_Ver_Save[18];

// The firmware upgrade above (net/upgrade) that installs a received package
// (filled in app/hooks.cpp).
struct Rs_Update_Hooks {
    // The RID-0 install: 0 when the reboot is under way, 1 done without one
    // (the done report sent), -1 refused. May be null (a program without
    // the upgrade): the package is refused (-1).
    int (*firmware_install)(const char* path);
};
extern Rs_Update_Hooks rs_update_hooks;
