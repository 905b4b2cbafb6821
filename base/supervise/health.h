// Health supervision: MCU heartbeat, task watch, restarts.
#pragma once

#include <cstdint>

int Stm8HeartBeatServiceInit();
// The MCU announced its own reset: sends the local time to it and saves the clock.
void ReceiveRestarNotify();
// The SIP agent's link answered the thread heartbeat: clears the answered
// bits of mask (1 is the agent's link). Runs on the link's receive thread.
void RecvThreadHeartbeatReply(uint32_t mask);
