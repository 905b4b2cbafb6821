// Sundry task (id 2): power, relay, talk path, external ringer.
#pragma once

#include <cstdint>

int qel_TaskInit_sundry();
