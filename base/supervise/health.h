// Health supervision: MCU heartbeat, task watch, restarts.
#pragma once

#include <cstdint>

int Stm8HeartBeatServiceInit();
// The MCU announced its own reset: sends the local time to it and saves the clock.
void ReceiveRestarNotify();
