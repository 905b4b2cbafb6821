// The relay output (board output 20, shared with the video rail): opened for
// a time and closed again by its 100 ms period timer through the sundry task.
#pragma once

#include "base/runtime/os_timer.h"

#include <cstdint>

enum Relay_Cmd : uint8_t {
    RELAY_CMD_OPEN = 0,
    RELAY_CMD_CLOSE = 1,
};

constexpr int RELAY_PERIOD_TICKS = 4;  // 100 ms

extern Os_Timer relayTiming;

// Start: state cleared, period timer created.
void qel_TaskInit_Relay();

// A relay message on the sundry thread. Open: time 1 gives 0.6 s, time t
// any other t seconds, time 0 no limit. Close: off at once.
void RelayMsgProcess(uint8_t command, uint8_t time);
// The timer's callback: counts a period and posts the close at the open
// time, trying again on the next period when the queue refuses it.
void Relay_Timer_Off();

// Posts a relay message. The post's result.
int API_Relay_Timer(uint8_t command, uint8_t time);

// 1 while the relay is open.
uint8_t Get_Relay_State();
