// G9 command channel, UDP port 25000.
#pragma once

#include <cstdint>

int init_g9_ipc_instance();
