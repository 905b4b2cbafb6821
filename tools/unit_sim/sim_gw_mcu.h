// The gateway MCU part's face to the other gateway parts: send a message to
// the gateway, and see each message the gateway sends (after it was
// acknowledged).
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

// Sends the message (sum and SLIP added), logged with what. False when the
// line is not up or full.
bool sim_gw_mcu_send(const std::vector<uint8_t>& message, const char* what);

// Called with each good message from the gateway (without its sum).
using Sim_Gw_Observer = std::function<void(const std::vector<uint8_t>& message)>;
void sim_gw_mcu_observe(Sim_Gw_Observer observer);
