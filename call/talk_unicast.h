// Talk audio as the call legs switch it: two-way voice with one IP peer,
// sent to and received on UDP ports of the caller's choosing (25003 both
// ways for every call). Owned by the talk-audio module of media/.
#pragma once

#include <cstdint>

// Talk on with the peer (IPv4, network order); ports in host order. 0.
int API_talk_on_by_unicast(uint32_t ip, uint16_t local_port, uint16_t remote_port);
// Talk off (nothing when it is off).
void API_talk_off();
