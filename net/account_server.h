// Account server link: the servers that create and manage the unit's
// default SIP accounts.
#pragma once

#include <cstdint>

// Resolves a host name (at most 64 characters): 0 with the first address
// (host byte order) and its dotted text (16 bytes); -1 with 127.0.0.1.
int parse_remote_server(const char* host, uint32_t* address, char* text);
