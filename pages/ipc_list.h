// IP camera pages and the camera list.
#pragma once

#include <cstdint>

int ICP_MonitorInit();
