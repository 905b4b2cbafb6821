// Wired-bus stack task (id 20) and the unit's bus address.
#pragma once

#include <cstdint>

#include <atomic>

// This unit's wired-bus address: 0x80 | DIP room number << 2 | sub-unit.
extern std::atomic<uint8_t> myAddr;

int qel_TaskInit_StackAI();
