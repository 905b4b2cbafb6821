// Call server task (id 111) and its four leg tasks.
#pragma once

#include <cstdint>

int init_vdp_callserver_task();
