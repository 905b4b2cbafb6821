// Resource transfer protocol.
#pragma once

#include <cstdint>

int RsTrsServer_Init();

// A transfer command (0x3001-0x3004, 0x3101-0x3105 and the registry's 0x3011,
// 0x3012) from a peer; data holds length bytes, the frame's sum byte last.
int RsTrsCmd_Process(uint32_t ip, uint16_t command, uint16_t packet_id, const uint8_t* data, int length);
