// Resource transfer protocol.
#pragma once

#include <cstdint>

// Starts the transfer service: the lock list (RsSync_Init) and the update
// task (RsUpdate_Init) among it. 0.
int RsTrsServer_Init();
// Tells peer (IPv4, network order) that applying rid ended with result
// (command 0x3013). 0 or -1.
int RsTrs_FwUpdateDoneReport(uint32_t peer, uint32_t rid, int result);

// A transfer command (0x3001-0x3004, 0x3101-0x3105 and the registry's 0x3011,
// 0x3012) from a peer; data holds length bytes, the frame's sum byte last.
int RsTrsCmd_Process(uint32_t ip, uint16_t command, uint16_t packet_id, const uint8_t* data, int length);
