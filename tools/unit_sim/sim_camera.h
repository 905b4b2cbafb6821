// The camera part's picture for other parts (the SIP agent's snapshot).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The picture the camera shows now, 640x480 packed 4:2:2 (Y0 U Y1 V), with
// the bus source it shows (its name, "idle" for none, and its address).
void sim_camera_still(std::vector<uint8_t>& yuyv, std::string& source, uint16_t& address);
