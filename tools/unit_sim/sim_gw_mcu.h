// The gateway's bus MCU (sim_gw_mcu.cpp) for the parts that play what the
// MCU does on the bus side: they send messages through it and see each
// message the gateway sends, after its acknowledge.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

// Sends a message (its sum and framing added); what names it in the log.
// False when the line is down or full.
bool sim_gw_mcu_send(const std::vector<uint8_t>& message, const char* what);
// Called with each good message from the gateway (without its sum).
void sim_gw_mcu_observe(std::function<void(const std::vector<uint8_t>& message)> observer);
