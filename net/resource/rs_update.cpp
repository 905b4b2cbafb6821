// Resource update task (RsUpdate_Run): the pending list under its own mutex,
// the handlers run outside it on the task's thread.
#include "net/resource/rs_update.h"

#include "base/runtime/vdp_task.h"
#include "net/resource/rs_registry.h"
#include "net/resource/rs_sync.h"
#include "net/resource/rs_transfer.h"
#include "base/util/md5.h"
#include "platform/plat_time.h"
#include "platform/unit_root.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>

// Applies received resources on request and answers how far they are. An apply request enters at
// RsUpdateReq_Process, which checks the registry row and the digest and passes the rid to
// ReqOneRsUpdate. The two map rids run their handler right there; other rids join RsUpdate_Run's
// list, and a message wakes rsupdate_process on the task's thread. Both ways end in apply, which
// pairs the rid's handler with the registry's file name. The list and the running mark are what
// GetOneRsUpdateStatus reads. Queued rids wait until RsUpdate_Init has started the task.
char FW_Ver_Save[18] = {};
Rs_Update_Hooks rs_update_hooks;

namespace {

struct Rs_Pending {
    uint32_t rid;
    uint32_t time;
};

struct Rs_Update_Run {
    std::mutex lock;
    uint32_t requester_ip = 0;  // the last update request's peer and packet id
    uint16_t packet_id = 0;
    bool running = false;
    uint32_t rid = 0;           // the update being applied and when it was asked
    uint32_t time = 0;
    // Oldest first; slots from count on are stale and must not be read. The update being applied
    // has already left the list.
    Rs_Pending pending[RS_UPDATE_PENDING_MAX]{};
    int count = 0;
    bool started = false;
};
Rs_Update_Run RsUpdate_Run;

using Lock = std::lock_guard<std::mutex>;

Vdp_Common_Queue vdp_rsupdate_mesg_queue;
Vdp_Common_Queue vdp_rsupdate_sync_queue;

using Rs_Handler = int (*)(const char* path);
struct Rs_Handler_Row {
    uint32_t rid;
    Rs_Handler handler;
};
// A rid without a row here can still be queued; apply then prints that and drops it.
constexpr Rs_Handler_Row kHandlers[] = {
    {RID_FIRMWARE, Rid0000Firmwire_Update},
    {RID_IO_PARA, Rid1000IoPara_Update},
    {RID_DEVICE_MAP, Rid1001RoomTb_Update},
    {RID_IP_MAP, Rid1002GatewayTb_Update},
};

// Must be called without RsUpdate_Run.lock: the firmware handler takes that mutex itself, and a
// std::mutex cannot be locked twice by one thread. The handler's result is printed, not returned.
void apply(uint32_t rid)
{
    for (const auto& h : kHandlers) {
        if (h.rid != rid) continue;
        Resource_Record r;
        if (API_ResourceTb_GetOneRecord(rid, &r) != 0) {
            printf("rs update: rid %u has no registry row, not applied.\n", rid);
            return;
        }
        int rc = h.handler(r.file_name);
        printf("rs update: rid %u applied (%d)\n", rid, rc);
        return;
    }
    printf("rs update: rid %u has no handler.\n", rid);
}

// The wake-up message: apply until nothing is pending.
void rsupdate_process(uint8_t*, int)
{
    for (;;) {
        uint32_t rid;
        {
            Lock g(RsUpdate_Run.lock);
            if (RsUpdate_Run.count == 0) return;
            rid = RsUpdate_Run.pending[0].rid;
            RsUpdate_Run.time = RsUpdate_Run.pending[0].time;
            // With entries A, B, C the list becomes B, C, C and count 2; the next request
            // overwrites the last slot.
            for (int i = 1; i < RsUpdate_Run.count; i++) RsUpdate_Run.pending[i - 1] = RsUpdate_Run.pending[i];
            RsUpdate_Run.count--;
            // Set in the same locked step that removes the entry, so a status query finds the rid
            // either in the list or running, with no gap between.
            RsUpdate_Run.running = true;
            RsUpdate_Run.rid = rid;
        }
        apply(rid);
        Lock g(RsUpdate_Run.lock);
        RsUpdate_Run.running = false;
    }
}

void* vdp_rsupdate_task(void* arg)
{
    vdp_common_task_loop(static_cast<Vdp_Common_Task*>(arg));
    return nullptr;
}

int reload_maps()
{
    // Nothing is touched before both locks are held. If the second is refused the first is given
    // back, so the old directory stays and no lock is left behind.
    if (RsSync_Read(RID_DEVICE_MAP) != 0) return -1;
    if (RsSync_Read(RID_IP_MAP) != 0) {
        RsSync_Read_Release(RID_DEVICE_MAP);
        return -1;
    }
    if (rs_registry_hooks.directory_free != nullptr) rs_registry_hooks.directory_free();
    // A null loader counts as a successful load.
    int rc = rs_registry_hooks.directory_load != nullptr ? rs_registry_hooks.directory_load() : 0;
    RsSync_Read_Release(RID_IP_MAP);
    RsSync_Read_Release(RID_DEVICE_MAP);
    if (rs_registry_hooks.video_resources_init != nullptr) rs_registry_hooks.video_resources_init();
    return rc == 0 ? 0 : -1;
}

}  // namespace

int RsUpdate_Init()
{
    {
        Lock g(RsUpdate_Run.lock);
        if (RsUpdate_Run.started) return 0;
        RsUpdate_Run.started = true;
    }
    init_vdp_common_queue(&vdp_rsupdate_mesg_queue, RS_UPDATE_QUEUE_BYTES, rsupdate_process, &task_rsupdate);
    init_vdp_common_queue(&vdp_rsupdate_sync_queue, RS_UPDATE_QUEUE_BYTES, nullptr, &task_rsupdate);
    init_vdp_common_task(&task_rsupdate, TASK_ID_RS_UPDATE, vdp_rsupdate_task, &vdp_rsupdate_mesg_queue,
                         &vdp_rsupdate_sync_queue);
    // An apply request that came in before the task existed (the
    // parameter-access port serves before the control task starts it) was
    // queued without its wake-up.
    bool waiting;
    {
        // One wake-up is enough for several waiting entries, since the task drains the list.
        Lock g(RsUpdate_Run.lock);
        waiting = RsUpdate_Run.count > 0;
    }
    if (waiting) {
        const Task_Msg_Head wake{TASK_ID_RS_UPDATE, static_cast<uint8_t>(GetMsgIDAccordingPid(pthread_self())), 1, 0};
        push_vdp_common_queue(&vdp_rsupdate_mesg_queue, &wake, sizeof wake);
    }
    return 0;
}

int ReqOneRsUpdate(uint32_t rid)
{
    // The maps bypass the list and the running mark, so a status query does not show them. 0 means
    // the handler was tried, whatever it returned.
    if (rid == RID_DEVICE_MAP || rid == RID_IP_MAP) {
        apply(rid);
        return 0;
    }
    {
        Lock g(RsUpdate_Run.lock);
        if (RsUpdate_Run.running && RsUpdate_Run.rid == rid) return 1;
        for (int i = 0; i < RsUpdate_Run.count; i++)
            if (RsUpdate_Run.pending[i].rid == rid) return 1;
        // The running update does not count: with one being applied, ten more can wait and the
        // next new rid gets -1.
        if (RsUpdate_Run.count >= RS_UPDATE_PENDING_MAX) return -1;
        RsUpdate_Run.pending[RsUpdate_Run.count++] = {rid, static_cast<uint32_t>(plat_time())};
    }
    const Task_Msg_Head wake{TASK_ID_RS_UPDATE, static_cast<uint8_t>(GetMsgIDAccordingPid(pthread_self())), 1, 0};
    push_vdp_common_queue(&vdp_rsupdate_mesg_queue, &wake, sizeof wake);
    return 0;
}

int GetOneRsUpdateStatus(uint32_t rid)
{
    Lock g(RsUpdate_Run.lock);
    if (RsUpdate_Run.running && RsUpdate_Run.rid == rid) return 1;
    for (int i = 0; i < RsUpdate_Run.count; i++)
        if (RsUpdate_Run.pending[i].rid == rid) return 1;
    return 0;
}

uint32_t RsUpdate_Requester()
{
    Lock g(RsUpdate_Run.lock);
    return RsUpdate_Run.requester_ip;
}

int Rid0000Firmwire_Update(const char* path)
{
    if (RsSync_Read(RID_FIRMWARE) != 0) return -1;
    int rc = rs_update_hooks.firmware_install != nullptr ? rs_update_hooks.firmware_install(path) : -1;
    RsSync_Read_Release(RID_FIRMWARE);
    if (rc == -1) {
        uint32_t requester;
        {
            // Copied under the mutex so that the report is sent without holding it.
            Lock g(RsUpdate_Run.lock);
            requester = RsUpdate_Run.requester_ip;
        }
        RsTrs_FwUpdateDoneReport(requester, RID_FIRMWARE, 1);
    } else if (rc == 0) {
        // The running mark stays set during this wait, so the firmware still reads as being
        // applied and queued updates stand still.
        plat_sleep_ms(10000);  // the reboot is under way
    }
    return rc;
}

int Rid1000IoPara_Update(const char*) { return 0; }

int Rid1001RoomTb_Update(const char*) { return reload_maps(); }

int Rid1002GatewayTb_Update(const char*) { return reload_maps(); }

int Rid1014MonVresTb_Update(const char*)
{
    return rs_registry_hooks.video_resources_reflash != nullptr ? rs_registry_hooks.video_resources_reflash() : 0;
}


int RsUpdateReq_Process(uint32_t requester, uint16_t packet_id, uint32_t rid, const uint8_t* md5)
{
    {
        Lock g(RsUpdate_Run.lock);
        // Stored before the rid is queued: the task may start the firmware handler at once, and
        // that reads the requester when the install fails.
        RsUpdate_Run.requester_ip = requester;
        RsUpdate_Run.packet_id = packet_id;
    }
    int result = 0;
    Resource_Record r;
    if (API_ResourceTb_GetOneRecord(rid, &r) != 0) {
        printf("rs update: apply of rid %u refused: no registry row\n", rid);
        result = 1;
    } else if (md5 != nullptr && FileMd5_Check(r.file_name, md5) != 0) {
        printf("rs update: apply of rid %u refused: its file's md5 differs\n", rid);
        result = 1;
    } else if (ReqOneRsUpdate(rid) < 0) {
        printf("rs update: apply of rid %u refused: %d updates pending\n", rid, RS_UPDATE_PENDING_MAX);
        result = 1;
    }
    printf("rs update: apply request for rid %u answered %d\n", rid, result);
    RsTrs_FwUpdateRsp(requester, packet_id, rid, result);
    return 0;
}

int GetFwVerReq_Process(uint32_t requester, uint16_t packet_id, uint32_t rid)
{
    constexpr int kNoFile = 255;
    uint8_t md5[MD5_DIGEST_SIZE] = {};
    uint32_t length = 0;
    int result = 0;
    Resource_Record r;
    struct stat st;
    // Asked first, so that a package still waiting or being installed is not deleted below. The
    // answer then carries length 0 and a zero digest.
    if (GetOneRsUpdateStatus(rid) != 0) {
        result = 1;
    } else if (API_ResourceTb_GetOneRecord(rid, &r) != 0 || GetFileMd5_Check(r.file_name, md5) != 0 ||
               stat(plat_path(r.file_name).c_str(), &st) != 0) {
        result = kNoFile;
    } else {
        length = static_cast<uint32_t>(st.st_size);
        // Length and digest are already taken, so the answer still describes the deleted file.
        if (rid == RID_FIRMWARE) unlink(plat_path(r.file_name).c_str());
        result = FW_Ver_Save[0] != '\0' ? 0 : 1;
    }
    RsTrs_GetFwVerRsp(requester, packet_id, rid, result, FW_Ver_Save, length, md5);
    return 0;
}
