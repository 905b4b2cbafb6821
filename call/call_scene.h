// Call scenes: one handler per scene and call-server state.
#pragma once

#include "call/call_server.h"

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
