// Business log task (id 120).
#pragma once

#include <cstdint>

int qel_TaskInit_debug_sbu();
