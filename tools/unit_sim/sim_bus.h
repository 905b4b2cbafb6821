// The wired door bus behind the simulated MCU: the frames the unit sends,
// the devices on the bus (door stations, guard unit, other indoor units) and
// the frames they send. One model for every later scenario: a new kind of
// device is a row of the kind table in sim_bus.cpp, a new reaction a handler
// there.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// A bus frame as the bus model reads it, in any of the three formats.
struct Bus_Frame {
    enum Format { OLD, SHORT, LONG, BROKEN } format = BROKEN;
    uint16_t src = 0;         // 12-bit in the new formats
    uint16_t dst = 0;
    uint8_t cmd = 0;
    uint8_t control = 0;      // 0 for an old frame without data
    std::vector<uint8_t> data;
    bool sum_ok = false;
    std::vector<uint8_t> bytes;   // as on the wire
    std::string problem;          // why a BROKEN frame is broken
};

Bus_Frame bus_decode(const uint8_t* bytes, size_t length);
std::vector<uint8_t> bus_encode_old(uint8_t src, uint8_t dst, uint8_t cmd, const std::vector<uint8_t>& data);
// Short new-format frame; bits are the control's bits 7, 5 and 4 (group,
// first copy, acknowledge request).
std::vector<uint8_t> bus_encode_short(uint16_t src, uint16_t dst, uint8_t cmd, uint8_t bits,
                                      const std::vector<uint8_t>& data);
std::vector<uint8_t> bus_encode_long(uint16_t src, uint16_t dst, uint8_t cmd, const std::vector<uint8_t>& data);
// One line: format, source, destination, command (with its name), data, problems.
std::string bus_describe(const Bus_Frame& frame);
const char* bus_command_name(uint8_t cmd);

// The unit's address as the bus last saw it (the source of its last frame).
uint16_t sim_bus_unit_address();

// The bus video source that is on: a door station from its call (bus-call) or
// the unit's 134/136 to it until 135 or the call's end (113 or the unit's
// 130), a video device while the unit's request for it stands; the one
// switched on last. False when none is.
bool sim_bus_video_source(std::string& name, uint16_t& address);
// When the source that is on is a quad-split unit: the sources of its four
// quadrants (top-left, top-right, bottom-left, bottom-right), each by the
// name of the device at its address ("0x15" where none is). False otherwise.
bool sim_bus_video_quadrants(std::array<std::string, 4>& names, std::array<uint16_t, 4>& addresses);

// A device (by name) sends a frame onto the bus: the unit gets it through
// the MCU, devices at its destination see it. False when the MCU line is down.
bool sim_bus_device_send(const std::string& device, const std::vector<uint8_t>& frame);
