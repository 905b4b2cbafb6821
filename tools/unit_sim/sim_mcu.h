// The indoor unit's simulated microcontroller, the far end of /dev/ttyS0.
//
// It decodes every frame the unit sends and logs it by name, and sends any
// packet to the unit on command. A bus model plugs in behind it: it takes
// the bus frames the unit sends (packet 2) and answers through the
// functions below.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

// A bus frame the unit handed to its MCU: the mode byte (0 old format, 1 new,
// 0x81 new with acknowledge request) and the frame.
using Sim_Mcu_Bus_Sink = std::function<void(uint8_t mode, const uint8_t* frame, size_t length)>;

// Routes the unit's bus frames to sink. Without one the MCU answers each
// frame itself with a send result (mcu-auto-result). nullptr restores that.
void sim_mcu_set_bus_sink(Sim_Mcu_Bus_Sink sink);

// The DIP switch the MCU reported to the unit: the room it reads (bits in
// the MCU's order turned round) and whether the unit takes its sub-unit as 0
// (packet 6) or from its own setting (packet 9). The bus model follows the
// unit's address with it.
using Sim_Mcu_Dip_Sink = std::function<void(uint8_t room, bool sub_unit_zero)>;
void sim_mcu_set_dip_sink(Sim_Mcu_Dip_Sink sink);
// The room of the MCU's DIP bits: bit 0 is room bit 4 ... bit 4 is room bit 0.
uint8_t sim_mcu_dip_room(uint8_t bits);

// Packets to the unit, framed and padded as the MCU does. False when the
// payload does not fit (91 bytes) or the line is not up.
bool sim_mcu_send_packet(uint8_t type, const uint8_t* payload, size_t length);
// A frame that came in from the bus (packet 1).
bool sim_mcu_deliver_bus_frame(const uint8_t* frame, size_t length);
// The outcome of the unit's last bus frame (packet 3): 0 sent, 10 confirmed, other failed.
bool sim_mcu_send_result(uint8_t code);
// A bus receive error (packet 14).
bool sim_mcu_bus_error();
// Whether the unit announced its start to the MCU (packet 17 {1}: its board
// input thread runs, so touches and keys are taken from now on).
bool sim_mcu_app_up();
