// Command dispatch of the control task (id 10): received G9 commands
// (Udp_Cmd_Msg, source 13) go to the module that owns their code, legacy bus
// commands (Wq_Old_Cmd_Msg, source 20) become call-server and monitor
// requests, and the IP call survey state is kept here.
//
// Everything runs on the control task's thread, except the Interface_ call
// survey functions, which the pages may call too (the state has its lock).
//
// Senders: destructive commands (reboot, factory reset, remote upgrade,
// resource transfer, registration) are taken only from this unit's own
// subnet, and so is the light toggle (0xE032); the IP monitor commands only from a registered slave (0xE026 and
// the relayed doorbell 0xE031 only from the adopted master); the unicast
// call commands other than the invite only from a party of the current call.
#pragma once

#include "net/udp/global_addr.h"

#include <cstdint>

// Call_Survey_State.
enum Call_Survey_State_Value : uint8_t {
    CALL_SURVEY_IDLE = 0,
    CALL_SURVEY_CALLING = 1,    // this unit calls
    CALL_SURVEY_BECALLED = 2,   // this unit is called
};

// Types of the control task's own messages {10, source, type, 0, Global_Addr}.
constexpr uint8_t SURVEY_TYPE_UNLINK = 100;
constexpr uint8_t SURVEY_TYPE_UNLINK2 = 101;
constexpr uint8_t SURVEY_TYPE_BECALLED = 102;
constexpr uint8_t SURVEY_TYPE_VIDEO_CLIENT_OFF = 111;
constexpr int SURVEY_SUNDRY_MSG_SIZE = 12;

// Results of the dispatchers.
constexpr int SURVEY_DONE = 0;       // handed on or acted on
constexpr int SURVEY_IGNORED = 1;    // not a code of the table, or its condition did not hold
constexpr int SURVEY_REFUSED = -1;   // malformed, or a sender the command may not come from

// The handler of every message for the control task (its routing calls it).
void survey_sys_message_processing(uint8_t* message, int length);

// A Udp_Cmd_Msg by its command (the G9 code table).
int UdpSurvey_Filter_Prcessing(const uint8_t* message, int length);
// A Wq_Old_Cmd_Msg by its command byte.
int WqCommand_Analyzer(const uint8_t* message, int length);

// Posts {10, source, type, 0, address} to the control task; the post's result.
int API_Survey_SundryDeal(uint8_t source, uint8_t type, const Global_Addr* address);

// The IP call survey state, and its changes (each also sets the status of
// the IP call link record). 0 done, -1 refused in the current state.
uint8_t Get_Call_Survey_State();
int Interface_Caller_Start_Use_GlobalAddr(const Global_Addr* address);
int Interface_BeCalled_Start(const Global_Addr* address);
int Interface_Caller_Start();
int Call_Survey_Unlink_Deal();
// 1 when this unit calls / is called, else 0.
int Interface_Just_Caller_State();
int Interface_Just_BeCalled_State();
// Kept for their callers-to-be: fixed results.
int Interface_Call_Cancel();
int Interface_BeCalled_Hook();
int Interface_monitor_local_video();
int Interface_monitor_remote_video();
int Interface_monitor_video_close();
int API_VIDEO_C_SERVICE_TURN_ON_MULTICAST();
int UdpSurvey_idle_Prcessing();
