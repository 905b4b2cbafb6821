// udp_peer's "SWITCH" mode (--switch): a device-search tool on UDP port
// 25007. It builds search reads and writes, node-id queries and ring
// requests (to the group 236.6.6.1 or one unit) and prints every "SWITCH"
// answer decoded, one line each. See docs/udp_peer.md.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// Sends the bytes to ip on the remote port; the sendto result.
using Switch_Sender = int (*)(uint32_t ip, const uint8_t* bytes, int length);
// Prints one output line (printf style).
using Switch_Out = void (*)(const char* fmt, ...);

void switch_mode_init(Switch_Sender send, Switch_Out out);
// One received datagram: its decoded line.
void switch_datagram(uint32_t from, const uint8_t* bytes, int length);
// A command of this mode: true when the word was one (handled or refused
// with an error line), false when it is not one of this mode's.
bool switch_command(const std::vector<std::string>& words, const std::map<std::string, std::string>& options);
extern const char* kSwitchUsage;
