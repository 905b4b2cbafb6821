// Call server (task 111): the current call, the call messages and their dispatch to the call scenes.
#include "call/call_server.h"

#include "base/store/io_server.h"
#include "base/store/qel_table.h"
#include "base/runtime/vdp_task.h"
#include "call/call_leg.h"
#include "call/call_scene.h"
#include "call/local_monitor.h"
#include "net/registry/ip_directory.h"
#include "net/registry/namelist.h"
#include "call/no_disturb.h"
#include "call/sip_test_state.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <mutex>

// Takes call messages from other threads and hands each one to a single scene handler.
// API_CallServer_Common queues a message by value, the task loop pops it into
// callserver_mesg_data_process, and CallServer_Business_Process picks the wrapper for the current
// state; dispatch then turns the message's call type into a scene and calls that scene's handler
// for the state. Replies travel the other way, onto the requester's sync queue. The handlers and
// the query functions share CallServer_Run, whose two parties have a lock of their own.
// init_vdp_callserver_task must run before anything is posted.
Call_Server_Run CallServer_Run;
Vdp_Common_Queue vdp_callserver_mesg_queue;

namespace {

// Has no processing callback, unlike the message queue: the task loop is given the message queue
// to serve, and this one is for answers addressed to the call server itself.
Vdp_Common_Queue vdp_callserver_sync_queue;

using Scene_Handler = void (*)(const Call_Server_Msg*);

// The position in by_state is the numeric value of Call_Server_State, so the order here, in
// SCENE_ROW and in that enum must change together.
struct Scene_Table {
    std::array<Scene_Handler, 7> by_state;  // Wait .. Transfer
};

// Pastes the scene number into seven handler names, so a scene must define all seven, even those
// with nothing to do, or the program does not link.
#define SCENE_ROW(n)                                                                        \
    Scene_Table{{KwCallScene##n##_Wait_Process, KwCallScene##n##_Invite_Process,            \
                 KwCallScene##n##_Ring_Process, KwCallScene##n##_Ack_Process,               \
                 KwCallScene##n##_SourceBye_Process, KwCallScene##n##_TargetBye_Process,    \
                 KwCallScene##n##_Transfer_Process}}

// Entry 0 holds scene 1, because scene number 0 means "none"; dispatch subtracts 1 for that
// reason.
const std::array<Scene_Table, 9> kScenes = {SCENE_ROW(1), SCENE_ROW(2), SCENE_ROW(3),
                                            SCENE_ROW(4), SCENE_ROW(5), SCENE_ROW(6),
                                            SCENE_ROW(7), SCENE_ROW(8), SCENE_ROW(9)};
#undef SCENE_ROW

// Scene of each call type 0..13 (0: none).
constexpr std::array<uint8_t, 14> kSceneOfCallType = {0, 1, 1, 2, 2, 3, 4, 4, 5, 5, 6, 6, 8, 9};

// The scene follows the message's own call type, not the type of the running call. Example: call
// type 8 in state Ring gives scene 5, so kScenes[4].by_state[2], which is
// KwCallScene5_Ring_Process.
void dispatch(const Call_Server_Msg* msg, int state)
{
    int scene = CallServer_SceneOfCallType(msg->call_type);
    // Catches call type 0 and those above 13. It has to come before the lookup, where scene - 1
    // would turn into a huge index.
    if (scene == 0) {
        printf("call server: message %d of call type %d reaches no scene: dropped\n", msg->type, msg->call_type);
        return;
    }
    kScenes[static_cast<size_t>(scene - 1)].by_state[static_cast<size_t>(state)](msg);
}

// Runs on the call server's thread for each queued message. Bytes beyond the 21 of the struct are
// ignored.
void callserver_mesg_data_process(uint8_t* message, int length)
{
    // A short message is not a call event; the rest of the layout is bytes.
    if (length < static_cast<int>(sizeof(Call_Server_Msg))) {
        printf("call server: message of %d bytes dropped\n", length);
        return;
    }
    Call_Server_Msg msg;
    memcpy(&msg, message, sizeof msg);
    CallServer_Business_Process(&msg);
}

void* vdp_callserver_task(void* arg)
{
    // The argument is the task object registered in init_vdp_callserver_task; the thread ends when
    // this loop returns.
    vdp_common_task_loop(static_cast<Vdp_Common_Task*>(arg));
    return nullptr;
}

uint8_t read_byte_param(int index, int* result = nullptr) { return CallServer_ReadByteParam(index, result); }

// Copies at most size - 1 bytes and always terminates a non-empty buffer. With size 8 and n 8,
// seven bytes and the NUL are written.
void copy_cut(char* text, size_t size, const char* from, size_t n)
{
    // With size 0, size - 1 would wrap to the largest value and the copy would overrun the buffer.
    if (size == 0) return;
    size_t len = n < size - 1 ? n : size - 1;
    memcpy(text, from, len);
    text[len] = '\0';
}

// The name-list row of an indoor unit's number: 0 found (name written),
// 1 no row or no list, -1 the list lacks its columns or a row cannot be read.
int name_from_list(int number, char* text, size_t size)
{
    // Held until return, so the table pointer and the rows read through it belong to one locked
    // pass.
    std::lock_guard<std::mutex> g(nameListLock);
    Qel_Table* list = nameListTable;
    if (list == nullptr) return 1;
    if (get_keyname_index(list, "NAME") < 0 || get_keyname_index(list, "ADDR") < 0) return -1;
    for (int i = 0; i < list->record_count; i++) {
        char addr[48] = {};
        // Leaves the last byte of the zeroed buffer outside the given length, which keeps the text
        // terminated for atoi.
        int len = static_cast<int>(sizeof addr) - 1;
        if (get_one_table_record_string(list, i, "ADDR", addr, &len) != 0) return -1;
        // The comparison is numeric, so a row holding "007" matches number 7. The first matching
        // row wins.
        if (atoi(addr) != number) continue;
        char name[48] = {};
        // The length is passed by address, so it is set afresh instead of reusing what the ADDR
        // read left in it.
        len = static_cast<int>(sizeof name) - 1;
        if (get_one_table_record_string(list, i, "NAME", name, &len) != 0) return -1;
        // Two limits apply: 8 bytes of the name, then the caller's buffer. A 12-byte name gives 8
        // bytes when size is 9 or more.
        copy_cut(text, size, name, strnlen(name, 8));
        return 0;
    }
    return 1;
}

}  // namespace

int CallServer_SceneOfCallType(uint8_t call_type)
{
    return call_type < kSceneOfCallType.size() ? kSceneOfCallType[call_type] : 0;
}

int API_CallServer_Common(uint8_t type, uint8_t call_type, const Global_Addr* source,
                          const Global_Addr* target)
{
    // Zeroed first, so a party passed as null arrives as an all-zero address.
    Call_Server_Msg msg{};
    msg.target = TASK_ID_CALL_SERVER;
    // Taken from the calling thread, because the answer is later routed by this id in
    // CallServer_Business_Respones.
    msg.sender = static_cast<uint8_t>(GetMsgIDAccordingPid(pthread_self()));
    msg.type = type;
    msg.sub_type = 0;
    msg.call_type = call_type;
    if (source != nullptr) msg.source = *source;
    if (target != nullptr) msg.target_addr = *target;
    if (type == CS_MSG_INVITE) {
        // A stale answer of an earlier invite must not be taken for this one's.
        Vdp_Common_Queue* own = OS_GetOwnSyncQueue();
        uint8_t* stale = nullptr;
        if (own != nullptr && pop_vdp_common_queue(own, &stale, 1) > 0) purge_vdp_common_queue(own);
    }
    // Posted after the drain: in the other order, a quick answer to this very invite could be
    // thrown away as stale.
    return push_vdp_common_queue(&vdp_callserver_mesg_queue, &msg, sizeof msg) == 0 ? 0 : -1;
}

int init_vdp_callserver_task()
{
    // Set before the task exists, so the first message meets the Wait state.
    CallServer_Run.state = CS_STATE_WAIT;
    init_vdp_common_queue(&vdp_callserver_mesg_queue, 1000, callserver_mesg_data_process,
                          &task_callserver);
    init_vdp_common_queue(&vdp_callserver_sync_queue, 100, nullptr, &task_callserver);
    init_vdp_common_task(&task_callserver, TASK_ID_CALL_SERVER, vdp_callserver_task,
                         &vdp_callserver_mesg_queue, &vdp_callserver_sync_queue);
    // The leg tasks come last because their rows post back to the call server's queue, which is
    // ready by now.
    init_vdp_wqbecalled_task();
    init_vdp_wqcaller_task();
    init_vdp_ipbecalled_task();
    init_vdp_ipcaller_task();
    return 0;
}

void exit_callserver_task() {}

uint8_t CallServer_ReadByteParam(int index, int* result)
{
    // One byte longer than the largest value and zeroed; just the first byte is used. A stored 0
    // and a failed read both return 0, so a caller that must tell them apart passes result.
    uint8_t buf[IO_VALUE_MAX + 1] = {};
    const int r = io_server_read_number(index, buf);
    if (result != nullptr) *result = r;
    return r == 0 ? buf[0] : 0;
}

void CallServer_Business_Process(const Call_Server_Msg* msg)
{
    // Done before dispatch, so the scene handler starts with the test stopped. The test's own
    // invite is exempt, or it would stop itself.
    if (msg->type == CS_MSG_INVITE && msg->call_type != CALL_TYPE_SIP_DIVERT_TEST) stop_sip_autotest();
    // The state is read once per message: a handler that changes it does not cause the same
    // message to reach a second handler.
    switch (CallServer_Run.state) {
    case CS_STATE_WAIT: CallServer_Wait_Process(msg); break;
    case CS_STATE_INVITE: CallServer_Invite_Process(msg); break;
    case CS_STATE_RING: CallServer_Ring_Process(msg); break;
    case CS_STATE_ACK: CallServer_Ack_Process(msg); break;
    case CS_STATE_SOURCE_BYE: CallServer_SourceBye_Process(msg); break;
    case CS_STATE_TARGET_BYE: CallServer_TargetBye_Process(msg); break;
    case CS_STATE_TRANSFER: CallServer_Transfer_Process(msg); break;
    default: break;
    }
}

void CallServer_Wait_Process(const Call_Server_Msg* msg) { dispatch(msg, CS_STATE_WAIT); }
void CallServer_Invite_Process(const Call_Server_Msg* msg) { dispatch(msg, CS_STATE_INVITE); }
void CallServer_Ring_Process(const Call_Server_Msg* msg) { dispatch(msg, CS_STATE_RING); }
void CallServer_Ack_Process(const Call_Server_Msg* msg) { dispatch(msg, CS_STATE_ACK); }
void CallServer_SourceBye_Process(const Call_Server_Msg* msg) { dispatch(msg, CS_STATE_SOURCE_BYE); }
void CallServer_TargetBye_Process(const Call_Server_Msg* msg) { dispatch(msg, CS_STATE_TARGET_BYE); }
void CallServer_Transfer_Process(const Call_Server_Msg* msg) { dispatch(msg, CS_STATE_TRANSFER); }
void CallServer_ExceptCall_Process(const Call_Server_Msg*) {}
void CallServer_StateInvalid_Process(const Call_Server_Msg*) {}
void CallServer_MsgInvalid_Process(const Call_Server_Msg*) {}
void CallServer_Timer_Callback() {}

void CallServer_Business_Respones(uint8_t requester, uint8_t type, uint8_t result)
{
    Vdp_Common_Task* task = GetTaskAccordingMsgID(requester);
    if (task == nullptr) return;
    // Bytes stand in the field order of Call_Server_Reply. Accepting an invite from task 50 gives
    // {50, 111, 0x80, 0, 0}.
    const uint8_t reply[sizeof(Call_Server_Reply)] = {requester, TASK_ID_CALL_SERVER,
                                                      static_cast<uint8_t>(type | 0x80), 0, result};
    push_vdp_common_queue(task->sync_queue, reply, sizeof reply);
}

namespace {
// Guards source and target of CallServer_Run. Each is an 8-byte struct, which a reader could
// otherwise see half written.
std::mutex party_lock;
}  // namespace

void CallServer_SetSource(const Global_Addr& source)
{
    std::lock_guard<std::mutex> g(party_lock);
    CallServer_Run.source = source;
}

void CallServer_SetTarget(const Global_Addr& target)
{
    std::lock_guard<std::mutex> g(party_lock);
    CallServer_Run.target = target;
}

void CallServer_GetParties(Global_Addr* source, Global_Addr* target)
{
    std::lock_guard<std::mutex> g(party_lock);
    if (source != nullptr) *source = CallServer_Run.source;
    if (target != nullptr) *target = CallServer_Run.target;
}

int IfCallServerBusy()
{
    // Checked first, so a call outranks the monitor when both are active.
    if (CallServer_Run.state != CS_STATE_WAIT) return 1;
    if (Mon_Run.state != 0) return 2;
    return 0;
}

int GetCallInfo_JudgeWithLocalMenu() { return (CallServer_Run.flags & CS_FLAG_LOCAL_CALL) ? 1 : 0; }

int GetCallInfo_JudgeIsLocalUnlock() { return (CallServer_Run.flags & CS_FLAG_LOCAL_UNLOCK) ? 1 : 0; }

int Load_CallRule_Para()
{
    int choice = Get_NoDisturbSetting();
    // A non-zero no-disturb setting overrides parameter 165; the parameter counts only when that
    // setting is 0.
    if (choice == 0) choice = read_byte_param(ID_165_CallScene_SET);
    // Defaults come first, so an unlisted choice leaves the normal rule with no local divert.
    CallServer_Run.call_rule = CALL_RULE_NORMAL;
    CallServer_Run.divert_with_local = 0;
    int result = 0;
    // A failed read yields role 0 and so takes the first branch; the caller sees the failure in
    // the return value.
    uint8_t role = read_byte_param(ID_164_MASTER_SLAVE_SET, &result);
    if (role == 0) {
        switch (choice) {
        case 0: CallServer_Run.call_rule = CALL_RULE_NORMAL; break;
        case 1:
        case 2: CallServer_Run.call_rule = CALL_RULE_REFUSE; break;
        case 3: CallServer_Run.call_rule = CALL_RULE_DIVERT_AFTER_RING; break;
        case 4:
            CallServer_Run.call_rule = CALL_RULE_DIVERT_AT_ONCE;
            // Only this rule uses it: read when it applies.
            CallServer_Run.divert_with_local = read_byte_param(ID_189_DIVERT_WITH_LOCAL);
            break;
        default: break;
        }
    } else {
        // Units with another role never divert: choices 3 and 4 become the normal rule here, while
        // 1 and 2 still refuse.
        CallServer_Run.call_rule = (choice == 1 || choice == 2) ? CALL_RULE_REFUSE : CALL_RULE_NORMAL;
    }
    CallServer_Run.divert_active = 0;
    return result;
}

int Get_CallRingScene_ByAddr(const Global_Addr* source)
{
    // Comes before the address is looked at, so an incoming intercom call rings with 14 even when
    // source is null.
    if (CallServer_Run.call_type == CALL_TYPE_INTERCOM_IN_BUS ||
        CallServer_Run.call_type == CALL_TYPE_INTERCOM_IN_IP)
        return 14;
    if (source == nullptr) return 9;
    switch (source->dev_class) {
    case 0: return 14;
    case 1:
    case 2:
    case 3:
    case DEV_CLASS_IP_IM:
    case DEV_CLASS_SIP_PHONE: return 15;
    // Door stations are told apart by ring: number 0 gives 9, number 3 gives 12. Null and unlisted
    // classes fall back to 9.
    case DEV_CLASS_DOOR_STATION: return 9 + source->number;
    default: return 9;
    }
}

int Get_CallPartnerName_ByAddr(const Global_Addr* address, char* text, size_t size)
{
    if (address == nullptr || text == nullptr || size == 0) return -1;
    char buf[48];
    if (CallServer_Run.call_type == CALL_TYPE_INTERCOM_IN_BUS ||
        CallServer_Run.call_type == CALL_TYPE_INTERCOM_IN_IP || address->dev_class == 0) {
        int r = name_from_list(address->number, text, size);
        // A list that cannot be read is an error and leaves text unwritten, whereas a missing row
        // gets a made-up name below, such as "IM12" for number 12.
        if (r < 0) return -1;
        if (r > 0) {
            snprintf(buf, sizeof buf, "IM%d", address->number);
            copy_cut(text, size, buf, strlen(buf));
        }
        return 0;
    }
    switch (address->dev_class) {
    case DEV_CLASS_DOOR_STATION:
        // The configured name comes first. The fallback counts from 1, so door station number 0
        // shows as "DS-1".
        if (Get_MonResName_ByAddr(52 + address->number, buf, sizeof buf) != 0)
            snprintf(buf, sizeof buf, "DS-%d", address->number + 1);
        break;
    case 1:
    case 2:
    case 3:
    case DEV_CLASS_IP_IM: snprintf(buf, sizeof buf, "InnerCall"); break;
    case DEV_CLASS_GUARD: snprintf(buf, sizeof buf, "Guard Station"); break;
    case DEV_CLASS_SIP_PHONE: snprintf(buf, sizeof buf, "PhoneCall"); break;
    default: return -1;
    }
    copy_cut(text, size, buf, strlen(buf));
    return 0;
}
