// Health supervision: MCU heartbeat, task watch, restarts.
#pragma once

#include <cstdint>

int Stm8HeartBeatServiceInit();
