// Global_Addr: the 8-byte address of a call partner, as every part of call
// control and the unit protocol names it. Bytes only, so that the record is
// the same in memory, in task messages and on the wire.
#pragma once

#include <cstdint>
#include <cstring>

enum Global_Dev_Class : uint8_t {
    DEV_CLASS_BUS_IM = 0,        // 0 to 4: wired-bus indoor unit, the class is the sub-unit number
    DEV_CLASS_DOOR_STATION = 10,
    DEV_CLASS_GUARD = 16,
    DEV_CLASS_IP_IM = 30,        // IP indoor unit (this unit)
    DEV_CLASS_SIP_PHONE = 31,
};

struct Global_Addr {
    uint8_t node_id[2];   // little-endian
    uint8_t ip[4];        // first octet first
    uint8_t dev_class;
    uint8_t number;       // indoor unit room number (0 stands for 32), door station 0 to 3
};
static_assert(sizeof(Global_Addr) == 8, "Global_Addr is 8 bytes");

inline uint16_t Global_Addr_Node(const Global_Addr& a)
{
    return static_cast<uint16_t>(a.node_id[0] | a.node_id[1] << 8);
}

inline void Global_Addr_SetNode(Global_Addr& a, uint16_t node)
{
    a.node_id[0] = static_cast<uint8_t>(node);
    a.node_id[1] = static_cast<uint8_t>(node >> 8);
}

// The IPv4 address as a 32-bit number in network byte order (as sockets hold it).
inline uint32_t Global_Addr_Ip(const Global_Addr& a)
{
    uint32_t v;
    memcpy(&v, a.ip, 4);
    return v;
}

inline void Global_Addr_SetIp(Global_Addr& a, uint32_t network_order)
{
    memcpy(a.ip, &network_order, 4);
}

inline bool Global_Addr_Equal(const Global_Addr& a, const Global_Addr& b)
{
    return memcmp(&a, &b, sizeof a) == 0;
}
