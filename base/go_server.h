// Group-object server task (id 14).
#pragma once

#include <atomic>
#include <cstdint>

int qel_TaskInit_go_server();

// Group-object traffic from the wired bus (the stack calls it): type 1 read
// from the bus, 2 written from the bus, 3 updated by a response; 12-bit group
// and source addresses; at most 14 data bytes. The queue's result, 1 refused.
int API_GoServer_StackCommon(uint8_t type, uint16_t group_address, uint16_t source, uint8_t length,
                             const uint8_t* data);

// A local read (type 4) or write (type 5) of a group object (cob id, at most
// 14 data bytes); from a task thread, waits up to 5 s for the server. 0 sent,
// 1 refused or no answer.
int API_GoServer_NormalCommon(uint8_t type, uint8_t cob_id, uint8_t length, const uint8_t* data);

// The light's state as the bus last reported it (cob id 10): 1 on, 0 off.
extern std::atomic<uint8_t> gLightState;
