// New-format commands of the wired-bus stack: how each is sent, and where
// received ones go (group objects, remote menu, remote display, property
// responses). Runs on the stack task's thread.
#pragma once

#include <cstdint>

// Sends a new-format command to a 12-bit target with the control bits and
// link mode of its command. 1 started, 0 refused (a transmission is under
// way or the link layer is busy), -1 a command the stack does not send or
// more data than a frame counts (14 bytes).
int StackNewCommandOutputProcess(uint16_t target, uint8_t command, uint8_t n, const uint8_t* data);
int SendOneNewCommand(uint16_t target, uint8_t command, uint8_t n, const uint8_t* data);

// Control bits (group address 0x80, acknowledge request 0x10) and link mode
// of a new-format command; false when the stack does not send it.
bool StackNewCommandMode(uint8_t command, uint8_t* control_bits, uint8_t* mode);

// A received short-format Ai_Frame of length bytes.
void StackAPCIInputProcess(const uint8_t* ai_frame, int length);
// A received long-format Ai_Frame.
void StackAPCILongDataInputProcess(const uint8_t* ai_frame, int length);
