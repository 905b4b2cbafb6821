// Conversions between wired-bus addresses and Global_Addr.
#pragma once

#include "net/udp/global_addr.h"

#include <cstdint>

// {node 0, this unit's IPv4, class 30, number 0}.
void GetLocal_IpGlobalAddr(Global_Addr* address);
// Bus address 128..255: indoor unit (class = sub-unit, number = room, 32 for
// room 0); 52..55: door station 0..3; 60: guard unit. These carry this
// unit's IPv4; any other bus address gives eight zero bytes.
void WqAddr_Trs2_IpGlobalAddr(Global_Addr* address, uint16_t bus_address);
// Class 0..4: 0x80 | number << 2 | class; 10: 52 + number; 16: 60; else 0.
uint16_t IpGlobalAddr_Trs2_WqAddr(const Global_Addr* address);
