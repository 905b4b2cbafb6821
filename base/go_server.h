// Group-object server task (id 14).
#pragma once

#include <cstdint>

int qel_TaskInit_go_server();

// Group-object traffic from the wired bus (the stack calls it): type 1 read
// from the bus, 2 written from the bus, 3 updated by a response; 12-bit group
// and source addresses; at most 14 data bytes. The queue's result, 1 refused.
int API_GoServer_StackCommon(uint8_t type, uint16_t group_address, uint16_t source, uint8_t length,
                             const uint8_t* data);
