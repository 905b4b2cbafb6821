// udp_peer's gateway mode (--bridge): plays a peer gateway on the gateways'
// UDP link (port 25050). It frames payloads (A1 A5 01, length, payload, sum)
// and prints every datagram it gets, checked and unframed, one line each.
// See docs/udp_peer.md.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// Sends the bytes to ip at port; the sendto result.
using Bridge_Sender = int (*)(uint32_t ip, uint16_t port, const uint8_t* bytes, int length);
using Bridge_Out = void (*)(const char* fmt, ...);

void bridge_mode_init(Bridge_Sender send, Bridge_Out out);
// Asks the socket for the destination of each datagram (broadcast or not).
void bridge_mode_socket(int fd);
// Receives one datagram from the socket and prints its line.
void bridge_receive(int fd);
// A command of this mode: true when the word was one, false otherwise.
bool bridge_command(const std::vector<std::string>& words, const std::map<std::string, std::string>& options);
extern const char* kBridgeUsage;
