// Call relay task (id 106): carries calls between this gateway's bus (through
// its MCU) and a peer gateway (over UDP).
#pragma once

#include <cstdint>

// Starts task 106 (it keeps running after SIGTERM or SIGINT).
int init_vdp_call_survey_task();

// Call_Survey_Msg: 49 bytes on the MCU link and in UDP payloads; [48] the result.
constexpr int CALL_SURVEY_MSG_SIZE = 49;
// Asks the own MCU to check the device the message names (a device check,
// command 100) for the calling task and waits for its 0xE4; on an answer its
// result byte is copied into msg[48]. 1 answered, else the wait's result.
int API_call_survey_device_check_request(uint8_t* msg);
