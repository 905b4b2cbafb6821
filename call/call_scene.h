// Call scenes: one handler per scene and call-server state, and the steps
// every scene takes alike (answered here or elsewhere, unlocks, hang-ups, an
// invite during a call, the whole call of a scene that only receives on one
// callee leg). The steps run on the call server's thread and change
// CallServer_Run.
#pragma once

#include "call/call_server.h"

#include <cstddef>
#include <cstdint>

#define CALL_SCENE_HANDLERS(n)                                              \
    void KwCallScene##n##_Wait_Process(const Call_Server_Msg* msg);         \
    void KwCallScene##n##_Invite_Process(const Call_Server_Msg* msg);       \
    void KwCallScene##n##_Ring_Process(const Call_Server_Msg* msg);         \
    void KwCallScene##n##_Ack_Process(const Call_Server_Msg* msg);          \
    void KwCallScene##n##_SourceBye_Process(const Call_Server_Msg* msg);    \
    void KwCallScene##n##_TargetBye_Process(const Call_Server_Msg* msg);    \
    void KwCallScene##n##_Transfer_Process(const Call_Server_Msg* msg);

CALL_SCENE_HANDLERS(1)  // door calls
CALL_SCENE_HANDLERS(2)  // intercom in
CALL_SCENE_HANDLERS(3)  // intercom out on the bus
CALL_SCENE_HANDLERS(4)  // intercom out over IP
CALL_SCENE_HANDLERS(5)  // inner call out
CALL_SCENE_HANDLERS(6)  // inner call in
CALL_SCENE_HANDLERS(7)
CALL_SCENE_HANDLERS(8)  // SIP call from the phone app
CALL_SCENE_HANDLERS(9)  // SIP divert test

#undef CALL_SCENE_HANDLERS

// The answer to an invite (Call_Server_Reply result).
constexpr uint8_t CALL_SCENE_ACCEPTED = 0;
constexpr uint8_t CALL_SCENE_REFUSED = 1;

// Seconds after which an invite during a call (in Ack, in Transfer, or
// ringing a forwarded call) ends the call.
constexpr int64_t CALL_SCENE_STALE_CALL_SECONDS = 5;

// How a scene's call is carried: the source leg (the caller's side), the
// target leg (the forks or the divert; null when the call has none), the
// scene's display steps, and how an invite during the call releases it.
// A leg function posts input to its leg with address as the leg's source
// (source leg) or target (target leg); address may be null.
struct Call_Scene_Legs {
    void (*source)(uint8_t input, const Global_Addr* address);
    void (*target)(uint8_t input, const Global_Addr* address);
    void (*display_to_ack)();
    void (*display_to_wait)();
    void (*release_for_invite)();
};

// ---- what every scene reads ----

// The first byte of a parameter, 0 when it cannot be read.
uint8_t CallScene_ReadParam(int index);
// True when ID_164_MASTER_SLAVE_SET makes this unit the master.
bool CallScene_IsMaster();
int64_t CallScene_Now();
// Seconds since the call's clock (CallServer_Run.start_time) was restarted.
int64_t CallScene_SecondsSinceStart();
void CallScene_RestartClock();
void CallScene_AnswerInvite(const Call_Server_Msg* msg, uint8_t result);
bool CallScene_SameStation(const Global_Addr& a, const Global_Addr& b);
bool CallScene_FromThisUnit(const Global_Addr& a);
bool CallScene_IsSipPhone(const Global_Addr& a);
// The inform and the leg input of an unlock message (local or remote, 1 or 2).
uint8_t CallScene_UnlockInform(uint8_t type);
uint8_t CallScene_UnlockInput(uint8_t type);

// ---- the transitions ----

// State Wait and the scene's to-Wait step.
void CallScene_EndCall(const Call_Scene_Legs& legs);
// Closes the legs with these inputs (no address) and ends the call.
void CallScene_EndWith(const Call_Scene_Legs& legs, uint8_t source_input, uint8_t target_input);
// The other side hung up or the ring ran out: Target-Bye, by is the target,
// then as CallScene_EndWith.
void CallScene_TargetBye(const Call_Scene_Legs& legs, const Global_Addr& by, uint8_t source_input,
                         uint8_t target_input);
// Answered on this unit: the source leg talks, the forks are released.
void CallScene_AnsweredHere(const Call_Scene_Legs& legs);
// Answered by another party (by): both legs talk, by is the target.
void CallScene_AnsweredThere(const Call_Scene_Legs& legs, const Global_Addr& by);
// Unlock once past ringing, from this unit (type 1 or 2).
void CallScene_UnlockHere(const Call_Scene_Legs& legs, uint8_t type);
// Unlock by another party: both legs hear of it.
void CallScene_UnlockThere(const Call_Scene_Legs& legs, const Call_Server_Msg* msg);
// An invite during a call: a stale call is released; the invite is accepted.
void CallScene_InviteInCall(const Call_Scene_Legs& legs, const Call_Server_Msg* msg);
// A call this unit only receives on its source leg (no target leg), in
// Ring (ringing) or in Ack.
void CallScene_CalleeCall(const Call_Scene_Legs& legs, const Call_Server_Msg* msg, bool ringing);

// ---- what the scenes of calls between units share ----

// Seconds during which a repeated invite of the same caller only re-rings
// its bus callee leg.
constexpr int64_t CALL_SCENE_REPEAT_INVITE_SECONDS = 6;

// An invite while a bus caller rings here: within the first seconds the same
// caller re-rings the source leg; later the same caller replays the ring when
// none plays (and redials the target leg), another caller releases the call.
// The invite is accepted.
void CallScene_InviteWhileRinging(const Call_Scene_Legs& legs, const Call_Server_Msg* msg);

// The call record of the current call (call_record_temp): a new one for the
// party, incoming (sub type 1, missed) or outgoing (sub type 0), with its
// target id; it waits to be registered at the call's end.
void CallScene_NewRecord(int sub_type, const Global_Addr& party, int target_id);
// The party's name into text and the record; 0 when it has one.
int CallScene_PartnerName(const Global_Addr& party, char* text, size_t size);
// The name inform (code) of the party, with its name copied into the record.
void CallScene_NameInform(uint8_t code, const Global_Addr& party);
// The record, once, at the call's end.
void CallScene_RegisterPendingRecord();

// A door-type call's hardware off at its end: LED idle, the talk path and
// the talk and video power off, the ring and the external ringer stopped,
// the inform (code), the video view off.
void CallScene_HardwareOff(uint8_t inform_code);

// The fail step of an outgoing call: LED idle and inform 60 with value.
void CallScene_InviteFail(int32_t value);
// True when the bus resource of kind (13 intercom, 14 inner) is held by an
// equal or higher priority.
bool CallScene_BusBusy(int kind);
// A repeated invite while an outgoing call runs: beep 2, the fail step with 0
// and, once the call is older than the stale limit, a forced close of it;
// the invite is refused.
void CallScene_RefuseInvite(const Call_Server_Msg* msg);

// A call relayed between an IP unit (the source leg, the IP callee) and a
// unit on the bus (the target leg, the bus caller), ringing or talking: a
// hang-up from either side, the route released and a forced close end it.
// False for any other message.
bool CallScene_RelayEnded(const Call_Scene_Legs& legs, const Call_Server_Msg* msg);

// A call from a unit on the bus (the source leg, the bus callee) forked over
// IP (the target leg): the route released, the master's route released and a
// forced close end it. False for any other message.
bool CallScene_BusCallClosed(const Call_Scene_Legs& legs, uint8_t type);
