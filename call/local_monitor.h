// Monitor task (id 116).
#pragma once

#include <cstdint>

int qel_TaskInit_LocalMonitor();
