// Wired-bus stack task (id 20) and the unit's bus address.
#pragma once

#include <cstdint>

#include <atomic>

// This unit's wired-bus address: 0x80 | DIP room number << 2 | sub-unit.
extern std::atomic<uint8_t> myAddr;

int qel_TaskInit_StackAI();

// A bus device's property read and write (command 245 / 247). 0 when the
// transmission ended in time, 1 otherwise.
int API_PropertyValue_Read(int index, int length, int flags, int address);
int API_PropertyValue_Write(int index, int length, int flags, int address, const uint8_t* value);
