// udp_peer's resource-transfer client: `put` sends a file to a unit in
// packs (0x3001-0x3003), `get` fetches one (0x3101-0x3103) and `check` asks
// for the MD5 and arrival time of resources (0x3105). Faults can be
// scripted: start at a later pack (a resume), skip or repeat a pack, stop
// midway, announce another MD5. See docs/udp_peer.md.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// Sends a request and waits for its answer (command + 0x80, its data). False when no acknowledge or no answer came.
using Rs_Requester = bool (*)(uint32_t ip, uint16_t command, const std::vector<uint8_t>& data,
                              std::vector<uint8_t>* answer);
using Rs_Out = void (*)(const char* fmt, ...);

void rs_client_init(Rs_Requester request, Rs_Out out);
// A client command: true when the word was one (done, or refused with an
// error line), false when it is not one of the client's.
bool rs_client_command(uint32_t ip, const std::vector<std::string>& words,
                       const std::map<std::string, std::string>& options);
extern const char* kRsClientUsage;
