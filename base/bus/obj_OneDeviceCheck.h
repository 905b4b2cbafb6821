// Device presence check on the wired bus: a legacy command to the device,
// and whether its receipt comes within 1 s. Called from task threads.
#pragma once

#include <cstdint>

enum Device_Class : uint8_t {
    DEVICE_CLASS_INDOOR = 1,   // indoor units and guard units: asked with 114
    DEVICE_CLASS_DOOR = 2,     // door stations: asked with 133
    DEVICE_CLASS_OTHER = 3,    // not asked
};

// Bus address and class of a logical device number; 0 for a number outside
// the map, else 1.
int GetPhysicalByLogica(int logical, uint8_t* address, uint8_t* device_class);
// 2 when the number does not map or its class is not asked; else 1 when the
// device answered, 0 when not.
int DeviceLinking_Standard_Processing(int logical);
// Queues command to address and waits up to 1 s for the receipt (event 2 on
// the caller's sync queue). 1 when it came, else 0. One caller at a time is
// marked as waiting; a second one replaces the first.
int InstructionCheck(uint8_t address, uint8_t command);
// A receipt came: tells the waiting caller, if any.
void InstructionCheckResponse();
