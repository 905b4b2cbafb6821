/*
 * Runs the group-object server: one thread that takes every message from a single queue and stands
 * between local tasks and the bus stack. A local read or write is packed with the caller's task
 * id, carried out on the server's thread through the stack, and answered by an event the caller
 * waits for. A bus indication is queued without waiting, matched to objects by group address,
 * filtered by flags and size, and handed to the object's callback. Callbacks reach the rest of the
 * program through optional hooks and a few atomics, and qel_TaskInit_go_server has to set up the
 * queues before either path is used.
 */
#include "base/bus/go_server.h"

#include "base/bus/stack_ai.h"
#include "base/runtime/vdp_task.h"
#include "platform/plat_time.h"

#include <array>
#include <cstdio>
#include <cstring>

std::atomic<uint8_t> gLightState{0};
// Written by the server's thread on a memo report and read from other threads through HaveNewMemo,
// hence atomic. The two counts are stored one after the other, so a reader may briefly see a new
// count beside an old total.
std::atomic<int> video_client_mem_new{0};
std::atomic<int> video_client_mem_total{0};
// Each hook is tested for null before it is called, so an unset one just drops its notification.
// The pointers are read here without a lock, so fill them in before the server starts.
Go_Server_Hooks go_server_hooks;

namespace {

constexpr uint32_t kMsgQueueSize = 500;
constexpr uint32_t kSyncQueueSize = 200;
constexpr int kAnswerWaitMs = 5000;
constexpr int kMemoPauseMs = 1000;
// Must differ from the GO_ request and indication types, or the wake-up record would be processed
// as a message.
constexpr uint8_t kWake = 0xFF;  // a record of no kind: lets the thread see its run flag

constexpr uint8_t kInformQuadSplit = 16;
constexpr uint8_t kInformFishEye = 22;

constexpr const char* kTooLong = "11111111111 ERROR -----------------ERROR ----------------ERROR";
constexpr const char* kFailed = "22222222 ERROR -----------------ERROR ----------------ERROR";
constexpr const char* kOk = "OK -----------------OK ----------------OK";

Vdp_Common_Queue vdp_go_server_mesg_queue;
Vdp_Common_Queue vdp_go_server_sync_queue;

void video_state(uint8_t state)
{
    if (go_server_hooks.video_state != nullptr) go_server_hooks.video_state(state);
}

void inform_with_data(uint8_t code, const uint8_t* data, int length)
{
    if (go_server_hooks.inform_with_data != nullptr) go_server_hooks.inform_with_data(code, data, length);
}

// Callbacks get {1, data} for a value from the bus; with a first byte 0 they
// are asked for the object's value and do nothing.
using Go_Callback = void (*)(uint8_t* value);

// Only the low five bits of the first data byte are tested. For example 0x40 & 0x1F is 0 and turns
// the video state to 0, while 0x41 & 0x1F is 1 and does nothing here.
void CobId1_Callback_VideoRequest(uint8_t* v)
{
    // A request withdrawn (server id 0): no video on the bus.
    if (v[0] == 1 && (v[1] & 0x1F) == 0) video_state(0);
}

void CobId2_Callback_VideoSercice(uint8_t* v)
{
    if (v[0] != 1) return;
    video_state(v[1]);
    Vdp_Common_Task* waiting =
        go_server_hooks.video_client_waiting != nullptr ? go_server_hooks.video_client_waiting() : nullptr;
    // The state hook has already run at this point, so the woken task resumes after the new state
    // was passed on. Only a value with bit 0x80 set wakes it: 0x85 does, 0x05 does not.
    if ((v[1] & 0x80) && waiting != nullptr) OS_SignalEvent(1, waiting);
}

void CobId3_Callback_MemPlayback(uint8_t*) {}

void CobId4_Callback_MemReport(uint8_t* v)
{
    if (v[0] != 1) return;
    const uint8_t* d = v + 1;
    // Report fields are 16 bits with the high byte first, unlike the group address inside the
    // queue messages, which is low byte first.
    const int to = d[0] << 8 | d[1];
    const uint8_t me = myAddr.load();
    // A report is taken when it names this unit's range (80 or 84, both decimal) or this unit's
    // own address with the two low bits cleared. With myAddr 0x86, reports to 80 and to 0x84 (132)
    // are accepted and one to 0x88 is ignored.
    const bool mine = (to == 80 && me >= 0x80 && me <= 0xBC) || (to == 84 && me >= 0xC0 && me <= 0xFC) ||
                      to == (me & 0xFC);
    if (!mine) return;
    video_client_mem_new.store(d[2] << 8 | d[3]);
    video_client_mem_total.store(d[4] << 8 | d[5]);
    printf("go_server: memo report, %d new of %d\n", video_client_mem_new.load(), video_client_mem_total.load());
    plat_sleep_ms(kMemoPauseMs);
}

void CobId5_Callback_MemOrder(uint8_t*) {}
void CobId6_Callback_RtcService(uint8_t*) {}
void CobId7_Callback_RtcClient(uint8_t*) {}
void CobId8_Callback_RtcSet(uint8_t*) {}
void CobId9_Callback_LightControl(uint8_t*) {}

void CobId10_Callback_LightReport(uint8_t* v)
{
    // Any non-zero value is stored as 1, so readers can compare with 0 and 1.
    if (v[0] == 1) gLightState.store(v[1] != 0 ? 1 : 0);
}

void CobId15_Callback_Heartbeat(uint8_t*) {}

void CobId40_Callback_QswQuarter(uint8_t* v)
{
    if (v[0] != 1) return;
    // The four quadrants' sources follow the first two bytes.
    if (go_server_hooks.quad_split != nullptr) go_server_hooks.quad_split(v + 3);
    inform_with_data(kInformQuadSplit, v + 3, 4);
}

void CobId41_Callback_FishEyeReport(uint8_t* v)
{
    if (v[0] != 1) return;
    if (go_server_hooks.fish_eye != nullptr) go_server_hooks.fish_eye(v + 1);
    inform_with_data(kInformFishEye, v + 1, 2);
}

void CobId42_Callback_FishEyeControl(uint8_t*) {}

struct Cobid_Dpt_Row {
    uint8_t cob_id;
    uint8_t size;  // bytes
    Go_Callback callback;
};
constexpr int TABLE_COBID_DPT_CALLBACK_NUMBERS = 14;
// Joins each object to the exact size its values must have and to its callback. The row order is
// shared with TAB_COBID_GA_MASK_DEFAULT and TABLE_CONFIG_DEFAULT: flags are found by row number,
// so a row added, removed or moved here needs the same change in both others.
constexpr std::array<Cobid_Dpt_Row, TABLE_COBID_DPT_CALLBACK_NUMBERS> TABLE_COBID_DPT_CALLBACK = {{
    {1, 5, CobId1_Callback_VideoRequest},    {2, 1, CobId2_Callback_VideoSercice},
    {3, 1, CobId3_Callback_MemPlayback},     {4, 6, CobId4_Callback_MemReport},
    {5, 3, CobId5_Callback_MemOrder},        {6, 8, CobId6_Callback_RtcService},
    {7, 1, CobId7_Callback_RtcClient},       {8, 8, CobId8_Callback_RtcSet},
    {9, 3, CobId9_Callback_LightControl},    {10, 1, CobId10_Callback_LightReport},
    {15, 2, CobId15_Callback_Heartbeat},     {40, 6, CobId40_Callback_QswQuarter},
    {41, 2, CobId41_Callback_FishEyeReport}, {42, 5, CobId42_Callback_FishEyeControl},
}};

struct Cobid_Ga_Row {
    uint8_t cob_id;
    uint16_t group_address;
};
constexpr int TAB_COBID_GA_MASK_DEFAULT_NUMBERS = 14;
constexpr std::array<Cobid_Ga_Row, TAB_COBID_GA_MASK_DEFAULT_NUMBERS> TAB_COBID_GA_MASK_DEFAULT = {{
    {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {6, 6}, {7, 7},
    {8, 8}, {9, 9}, {10, 10}, {15, 15}, {40, 40}, {41, 41}, {42, 42},
}};

constexpr int TABLE_CONFIG_DEFAULT_NUMBERS = 14;
// Flags by row, with no object id of their own. Object 40, for example, is row 11 in all three
// tables, so its flags are the twelfth entry.
constexpr std::array<uint8_t, TABLE_CONFIG_DEFAULT_NUMBERS> TABLE_CONFIG_DEFAULT = {
    0x0B, 0x09, 0x03, 0x09, 0x03, 0x0B, 0x03, 0x03, 0x03, 0x09, 0x09, 0x09, 0x09, 0x03,
};

// True only when all the bits asked for are set; one of two is not enough.
bool has(uint8_t flags, uint8_t bits) { return (flags & bits) == bits; }

const Cobid_Dpt_Row* object_of(uint8_t cob_id)
{
    for (const auto& r : TABLE_COBID_DPT_CALLBACK)
        if (r.cob_id == cob_id) return &r;
    return nullptr;
}

// The object's row number plus one when length is its size, else 0.
int Judge_DPT(uint8_t cob_id, uint8_t length)
{
    for (int i = 0; i < TABLE_COBID_DPT_CALLBACK_NUMBERS; i++)
        if (TABLE_COBID_DPT_CALLBACK[i].cob_id == cob_id)
            return TABLE_COBID_DPT_CALLBACK[i].size == length ? i + 1 : 0;
    return 0;
}

// An event the stack posted after an earlier request gave up waiting must not
// answer the next one.
void drain_stale_event() { OS_WaitSingleEventTimed(0xFF, 1); }

// Carries out a local request on the server's thread and returns the event bit for the waiting
// caller. The first fitting row decides the result. A read needs no flag, while a write needs the
// enabled and local write flags and the exact object size.
uint8_t Group_Value_ToRead_ToWriteProcess(uint8_t type, uint8_t cob_id, uint8_t length, const uint8_t* data)
{
    for (int i = 0; i < TAB_COBID_GA_MASK_DEFAULT_NUMBERS; i++) {
        const Cobid_Ga_Row& row = TAB_COBID_GA_MASK_DEFAULT[i];
        if (row.cob_id != cob_id) continue;
        if (type == GO_READ) {
            drain_stale_event();
            return API_GroupValue_Read(row.group_address) == 0 ? GO_ANSWER_OK : GO_ANSWER_FAILED;
        }
        if (type == GO_WRITE && has(TABLE_CONFIG_DEFAULT[i], GO_FLAG_ENABLED | GO_FLAG_LOCAL_WRITE) &&
            Judge_DPT(cob_id, length) != 0) {
            drain_stale_event();
            return API_GroupValue_Write(row.group_address, length, data) == 0 ? GO_ANSWER_OK : GO_ANSWER_FAILED;
        }
    }
    // Reached when no row accepted the request, so the rest only finds out what to log. The
    // pointer difference is the object's row number, which picks its flags.
    const Cobid_Dpt_Row* o = object_of(cob_id);
    if (o == nullptr) printf("go_server: no object %d\n", cob_id);
    else if (type == GO_WRITE)
        printf("go_server: write of object %d with %d bytes refused (it holds %d, flags 0x%02X)\n", cob_id, length,
               o->size, TABLE_CONFIG_DEFAULT[o - TABLE_COBID_DPT_CALLBACK.data()]);
    return GO_ANSWER_FAILED;
}

// Delivers a written or updated value to each object on the group address. The loop doesn't stop
// at the first match, so objects sharing an address would all get the value; a row of the wrong
// size is skipped and the others are still tried.
void Group_Value_BeWrite_BeUpdate_Process(uint8_t type, uint16_t group_address, uint8_t length,
                                          const uint8_t* data)
{
    const uint8_t need =
        type == GO_BE_WRITTEN ? GO_FLAG_ENABLED | GO_FLAG_BUS_WRITE : GO_FLAG_ENABLED | GO_FLAG_BUS_UPDATE;
    for (int i = 0; i < TAB_COBID_GA_MASK_DEFAULT_NUMBERS; i++) {
        const Cobid_Ga_Row& row = TAB_COBID_GA_MASK_DEFAULT[i];
        if (row.group_address != group_address || !has(TABLE_CONFIG_DEFAULT[i], need)) continue;
        const int at = Judge_DPT(row.cob_id, length);
        if (at == 0) {
            printf("go_server: group 0x%03X with %d bytes ignored (object %d holds %d)\n", group_address, length,
                   row.cob_id, object_of(row.cob_id)->size);
            continue;
        }
        // The leading 1 tells the callback that a bus value follows. The copy fits because the
        // message handler has already refused lengths above GO_DATA_MAX.
        uint8_t value[1 + GO_DATA_MAX] = {1};
        memcpy(value + 1, data, length);
        TABLE_COBID_DPT_CALLBACK[at - 1].callback(value);
    }
}

void Group_Value_BeRead_Process(uint16_t group_address)
{
    for (int i = 0; i < TAB_COBID_GA_MASK_DEFAULT_NUMBERS; i++) {
        const Cobid_Ga_Row& row = TAB_COBID_GA_MASK_DEFAULT[i];
        if (row.group_address != group_address ||
            !has(TABLE_CONFIG_DEFAULT[i], GO_FLAG_ENABLED | GO_FLAG_BUS_READ))
            continue;
        // The leading 0 keeps the callback from treating the buffer as a received value. The value
        // itself starts one byte later, which is why value + 1 is what gets sent.
        uint8_t value[1 + GO_DATA_MAX] = {0};
        uint8_t size = 0;
        for (const auto& r : TABLE_COBID_DPT_CALLBACK)
            if (r.cob_id == row.cob_id) {
                r.callback(value);
                size = r.size;
            }
        drain_stale_event();
        API_GroupValue_Response(group_address, size, value + 1);
        // One read gets one response, from the first readable row, even if more rows carry the
        // address.
        return;
    }
}

uint16_t get_u16le(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

void* vdp_go_server_task(void* arg)
{
    vdp_common_task_loop(static_cast<Vdp_Common_Task*>(arg));
    return nullptr;
}

}  // namespace

// Handles one queue record on the server's thread. Lengths are checked before any field is read,
// since the two record kinds have different layouts and sizes. Local: type, object id, length,
// data from byte 3, task id in bytes 20 to 23. Bus: type, a zero byte, group address, source,
// length, data from byte 7.
void vdp_go_server_mesg_data_process(uint8_t* m, int length)
{
    if (length < 1) return;
    const uint8_t type = m[0];
    if (type == GO_READ || type == GO_WRITE) {
        if (length < GO_LOCAL_MSG_LEN || m[2] > GO_DATA_MAX) {
            printf("go_server: local request of %d bytes dropped\n", length);
            return;
        }
        const uint32_t id = static_cast<uint32_t>(m[20]) | static_cast<uint32_t>(m[21]) << 8 |
                            static_cast<uint32_t>(m[22]) << 16 | static_cast<uint32_t>(m[23]) << 24;
        const uint8_t answer = Group_Value_ToRead_ToWriteProcess(type, m[1], m[2], m + 3);
        // Id 0 means the sender was no task, so nobody is signalled.
        if (id != 0) OS_SignalEvent(answer, GetTaskAccordingMsgID(static_cast<int>(id)));
        return;
    }
    if (type >= GO_BE_READ && type <= GO_BE_UPDATED) {
        if (length < GO_BUS_MSG_LEN || m[6] > GO_DATA_MAX) {
            printf("go_server: bus indication of %d bytes dropped\n", length);
            return;
        }
        const uint16_t group_address = get_u16le(m + 2);
        if (type == GO_BE_READ) Group_Value_BeRead_Process(group_address);
        else Group_Value_BeWrite_BeUpdate_Process(type, group_address, m[6], m + 7);
        return;
    }
    if (type != kWake) printf("go_server: message type %d dropped\n", type);
}

int qel_TaskInit_go_server()
{
    // Both queues are set up before the task, because its thread begins to take messages from them
    // once it runs.
    init_vdp_common_queue(&vdp_go_server_mesg_queue, kMsgQueueSize, vdp_go_server_mesg_data_process,
                          &task_go_server);
    init_vdp_common_queue(&vdp_go_server_sync_queue, kSyncQueueSize, nullptr, &task_go_server);
    init_vdp_common_task(&task_go_server, TASK_ID_GO_SERVER, vdp_go_server_task, &vdp_go_server_mesg_queue,
                         &vdp_go_server_sync_queue);
    printf("group-object server started\n");
    return 0;
}

int exit_vdp_Go_server_task()
{
    // The thread waits for a message without limit: a record of no kind wakes it.
    task_go_server.running.store(0);
    const uint8_t wake[1] = {kWake};
    push_vdp_common_queue(&vdp_go_server_mesg_queue, wake, 1);
    // The queues go after the task, since its thread works on them until it ends.
    exit_vdp_common_task(&task_go_server);
    exit_vdp_common_queue(&vdp_go_server_mesg_queue);
    exit_vdp_common_queue(&vdp_go_server_sync_queue);
    return 0;
}

// Queues a local read or write and blocks until the server's thread answers, at most 5000 ms.
// Returns 0 only on GO_ANSWER_OK, and 1 on refusal, failure or timeout. Don't call it from a
// callback of this server: the thread that should answer would be the one waiting.
int API_GoServer_NormalCommon(uint8_t type, uint8_t cob_id, uint8_t length, const uint8_t* data)
{
    if (type != GO_READ && type != GO_WRITE) {
        printf("API_GoServer_NormalCommon: request type %d refused\n", type);
        return 1;
    }
    if (type == GO_READ) length = 0;  // a read carries no value
    if (length > GO_DATA_MAX) {
        puts(kTooLong);
        return 1;
    }
    if (length > 0 && data == nullptr) {
        printf("API_GoServer_NormalCommon: write of object %d without its data refused\n", cob_id);
        return 1;
    }
    Vdp_Common_Task* self = OS_GetTaskID();
    const bool can_wait = OS_GetOwnSyncQueue() != nullptr;
    if (can_wait) OS_WaitSingleEventTimed(GO_ANSWER_FAILED | GO_ANSWER_OK, 1);  // a late answer to an earlier request

    uint8_t m[GO_LOCAL_MSG_LEN] = {type, cob_id, length};
    if (length > 0) memcpy(m + 3, data, length);
    const uint32_t id = self != nullptr ? static_cast<uint32_t>(self->task_id) : 0;
    // The id travels low byte first, as the message handler reads it back: task id 10 gives 10, 0,
    // 0, 0.
    m[20] = static_cast<uint8_t>(id);
    m[21] = static_cast<uint8_t>(id >> 8);
    m[22] = static_cast<uint8_t>(id >> 16);
    m[23] = static_cast<uint8_t>(id >> 24);
    if (push_vdp_common_queue(&vdp_go_server_mesg_queue, m, sizeof m) != 0) {
        printf("API_GoServer_NormalCommon: the server's queue is full\n");
        puts(kFailed);
        return 1;
    }
    // The request is already queued here and will still be processed; the 1 says only that its
    // outcome is not known to the caller.
    if (!can_wait) {
        printf("API_GoServer_NormalCommon: the caller is no task, its answer is not awaited\n");
        puts(kFailed);
        return 1;
    }
    if (OS_WaitSingleEventTimed(GO_ANSWER_FAILED | GO_ANSWER_OK, kAnswerWaitMs) == GO_ANSWER_OK) {
        puts(kOk);
        return 0;
    }
    puts(kFailed);
    return 1;
}

// Turns a bus indication into a queue record and returns at once, so the stack never waits for
// callbacks. Returns 1 for a refused indication, otherwise the result of the push.
int API_GoServer_StackCommon(uint8_t type, uint16_t group_address, uint16_t source, uint8_t length,
                             const uint8_t* data)
{
    if (type < GO_BE_READ || type > GO_BE_UPDATED) return 1;
    if (type == GO_BE_READ) length = 0;  // a read carries no value
    if (length > GO_DATA_MAX || (length > 0 && data == nullptr)) {
        printf("API_GoServer_StackCommon: group 0x%03X with %d bytes refused (at most %d)\n", group_address, length,
               GO_DATA_MAX);
        return 1;
    }
    // Group address and source go low byte first: 0x0128 is stored as 0x28, 0x01. Bytes not filled
    // stay zero.
    uint8_t m[GO_BUS_MSG_LEN] = {type,
                                 0,
                                 static_cast<uint8_t>(group_address),
                                 static_cast<uint8_t>(group_address >> 8),
                                 static_cast<uint8_t>(source),
                                 static_cast<uint8_t>(source >> 8),
                                 length};
    if (length > 0) memcpy(m + 7, data, length);
    return push_vdp_common_queue(&vdp_go_server_mesg_queue, m, sizeof m);
}

// Gives the number of new memos, not a yes or no. It is 0 both before any report and after a
// report of none.
int HaveNewMemo() { return video_client_mem_new.load(); }

void GoServer_Data_Init()
{
    video_state(0);
    // A report can only store 0 to 65535, so -1 marks a total that has not been received yet.
    video_client_mem_total.store(-1);
    video_client_mem_new.store(0);
}
