// Call server (task 111): the unit's one current call, the messages every
// part sends about calls, and the dispatch of each message to the call scene
// that the state and the call type select.
#pragma once

#include "base/runtime/vdp_task.h"
#include "net/udp/global_addr.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

// Posted by value to the call server and, in the same layout, to the four
// leg tasks. 21 bytes, bytes only.
struct Call_Server_Msg {
    uint8_t target;      // always 111, also on messages to a leg
    uint8_t sender;      // the posting thread's task id, 0 outside the task table
    uint8_t type;        // Call_Server_Msg_Type at the server, Call_Leg_Input at a leg
    uint8_t sub_type;    // 0 (1 marks a caller leg's 2-s tick)
    uint8_t call_type;   // Call_Type at the server, Leg_Call_Type at a leg
    Global_Addr source;
    Global_Addr target_addr;
};
static_assert(sizeof(Call_Server_Msg) == 21, "Call_Server_Msg is 21 bytes");

// The answer to an invite, on the sender's sync queue.
struct Call_Server_Reply {
    uint8_t requester;
    uint8_t server;      // 111
    uint8_t type;        // message type | 0x80
    uint8_t zero;
    uint8_t result;      // 0 accepted, 1 refused
};
static_assert(sizeof(Call_Server_Reply) == 5, "Call_Server_Reply is 5 bytes");

enum Call_Type : uint8_t {
    CALL_TYPE_NONE = 0,
    CALL_TYPE_DS_BUS = 1,            // door station on the bus
    CALL_TYPE_DS_IP = 2,             // door call forwarded over IP by the master
    CALL_TYPE_INTERCOM_IN_BUS = 3,
    CALL_TYPE_INTERCOM_IN_IP = 4,
    CALL_TYPE_INTERCOM_OUT_BUS = 5,
    CALL_TYPE_INTERCOM_RELAY_BUS = 6,  // an IP slave's intercom call relayed to the bus
    CALL_TYPE_INTERCOM_OUT_IP = 7,
    CALL_TYPE_INNER_OUT = 8,
    CALL_TYPE_INNER_RELAY_BUS = 9,     // inner call from IP relayed to the bus
    CALL_TYPE_INNER_IN_BUS = 10,
    CALL_TYPE_INNER_IN_IP = 11,
    CALL_TYPE_SIP_APP = 12,            // SIP call from the phone app
    CALL_TYPE_SIP_DIVERT_TEST = 13,
    CALL_TYPE_MAX = 13,
};

enum Call_Server_Msg_Type : uint8_t {
    CS_MSG_INVITE = 0,
    CS_MSG_RINGING = 1,          // the called target rings
    CS_MSG_BUSY = 2,             // the target is busy or the bus is not free
    CS_MSG_RING_TIMEOUT = 3,     // local ring time-out
    CS_MSG_LOCAL_ACK = 5,        // answered on this unit
    CS_MSG_REMOTE_ACK = 6,       // answered by the remote side
    CS_MSG_OTHER_ACK = 7,        // answered by another unit on the bus
    CS_MSG_LOCAL_BYE = 8,
    CS_MSG_REMOTE_BYE = 9,
    CS_MSG_BYE_ACK = 10,
    CS_MSG_ROUTE_RELEASED = 11,
    CS_MSG_MASTER_ROUTE_RELEASED = 12,
    CS_MSG_FORCE_CLOSE = 13,
    CS_MSG_LOCAL_UNLOCK1 = 14,
    CS_MSG_LOCAL_UNLOCK2 = 15,
    CS_MSG_REMOTE_UNLOCK1 = 16,
    CS_MSG_REMOTE_UNLOCK2 = 17,
    CS_MSG_RING_AGAIN = 18,
    CS_MSG_TAKE_BACK = 19,       // take a diverted call back to this unit
    CS_MSG_SIP_ACK = 20,         // answered on the SIP side
};

enum Call_Server_State : uint8_t {
    CS_STATE_WAIT = 0,
    CS_STATE_INVITE = 1,
    CS_STATE_RING = 2,
    CS_STATE_ACK = 3,
    CS_STATE_SOURCE_BYE = 4,
    CS_STATE_TARGET_BYE = 5,
    CS_STATE_TRANSFER = 6,       // diverted to SIP
};

enum Call_Rule : uint32_t {
    CALL_RULE_NORMAL = 0,
    CALL_RULE_REFUSE = 1,            // no disturb
    CALL_RULE_DIVERT_AT_ONCE = 2,
    CALL_RULE_DIVERT_AFTER_RING = 3, // ring ID_176_DivertTime seconds, then divert
};

constexpr uint32_t CS_FLAG_LOCAL_CALL = 1u << 0;    // this unit holds the call
constexpr uint32_t CS_FLAG_LOCAL_UNLOCK = 1u << 7;

// Owned by the call server's thread; read directly by pages, the dispatcher
// and the media-push link, so the state, the call type and the divert's two
// words are atomics.
struct Call_Server_Run {
    std::atomic<uint8_t> state;
    std::atomic<uint8_t> call_type;
    Global_Addr source;
    Global_Addr target;
    uint32_t start_time;       // seconds since the epoch: invite, answers, re-rings
    uint32_t flags;
    uint32_t call_rule;
    // The SIP agent link and the outside SIP caller read these two on their own thread.
    std::atomic<uint32_t> divert_active;    // 1 while diverted to the SIP account
    std::atomic<uint32_t> divert_with_local;
};
extern Call_Server_Run CallServer_Run;
// The call server's message queue, taken by its thread.
extern Vdp_Common_Queue vdp_callserver_mesg_queue;

// The call's parties for other threads: the call server's thread sets them
// through these, and other threads read both at once, under one lock.
void CallServer_SetSource(const Global_Addr& source);
void CallServer_SetTarget(const Global_Addr& target);
void CallServer_GetParties(Global_Addr* source, Global_Addr* target);

// Posts a message to the call server (source and target copied when given).
// An invite from a task first drains one stale answer from its sync queue
// (1 ms); the answer to this invite arrives there later. 0, or -1 when full.
int API_CallServer_Common(uint8_t type, uint8_t call_type, const Global_Addr* source,
                          const Global_Addr* target);

// Starts task 111 and the four leg tasks. Once, at start-up.
int init_vdp_callserver_task();
void exit_callserver_task();

void CallServer_Business_Process(const Call_Server_Msg* msg);
void CallServer_Wait_Process(const Call_Server_Msg* msg);
void CallServer_Invite_Process(const Call_Server_Msg* msg);
void CallServer_Ring_Process(const Call_Server_Msg* msg);
void CallServer_Ack_Process(const Call_Server_Msg* msg);
void CallServer_SourceBye_Process(const Call_Server_Msg* msg);
void CallServer_TargetBye_Process(const Call_Server_Msg* msg);
void CallServer_Transfer_Process(const Call_Server_Msg* msg);
void CallServer_ExceptCall_Process(const Call_Server_Msg* msg);
void CallServer_StateInvalid_Process(const Call_Server_Msg* msg);
void CallServer_MsgInvalid_Process(const Call_Server_Msg* msg);
void CallServer_Timer_Callback();

// Puts a Call_Server_Reply on the requester's sync queue; nothing when the
// requester is not a known task.
void CallServer_Business_Respones(uint8_t requester, uint8_t type, uint8_t result);

// 1 a call is in progress, 2 the monitor is busy, 0 idle.
int IfCallServerBusy();
int GetCallInfo_JudgeWithLocalMenu();
int GetCallInfo_JudgeIsLocalUnlock();

// Sets the call rule from the no-disturb setting and the parameters; returns
// the parameter server's result of reading ID_164_MASTER_SLAVE_SET.
int Load_CallRule_Para();
// A one-byte parameter for the call server's thread: each index is asked of
// the parameter server once, and again only after the parameter table
// changed (or when the read failed), so a call's road does not wait for
// reads of unchanged settings. *result (when given) is the read's result;
// the value is 0 when the read failed.
uint8_t CallServer_ReadByteParam(int index, int* result = nullptr);

// The ring scene (9..16) for a call from source.
int Get_CallRingScene_ByAddr(const Global_Addr* source);

// Writes the partner's name to text (at most size bytes, NUL included).
// 0 when a name was written, -1 otherwise.
int Get_CallPartnerName_ByAddr(const Global_Addr* address, char* text, size_t size);

// The scene of a call type (1..9), 0 for none.
int CallServer_SceneOfCallType(uint8_t call_type);
