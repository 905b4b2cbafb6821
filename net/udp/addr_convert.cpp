// Conversions between wired-bus addresses and Global_Addr.
#include "net/udp/addr_convert.h"

#include "base/util/util_net.h"

#include <cstring>

namespace {

// Fills Global_Addr records from wired-bus numbers and turns them back; each record is zeroed
// first and gets the local IPv4 last, with 0 in its place when GetLocalIp gives NET_IP_NONE.
void set_own_ip(Global_Addr* a)
{
    uint32_t ip = GetLocalIp();
    Global_Addr_SetIp(*a, ip == NET_IP_NONE ? 0 : ip);
}

}  // namespace

void GetLocal_IpGlobalAddr(Global_Addr* address)
{
    memset(address, 0, sizeof *address);
    set_own_ip(address);
    address->dev_class = DEV_CLASS_IP_IM;
    address->number = 0;
}

void WqAddr_Trs2_IpGlobalAddr(Global_Addr* address, uint16_t bus_address)
{
    memset(address, 0, sizeof *address);
    if (bus_address >= 128 && bus_address <= 255) {
        address->dev_class = static_cast<uint8_t>(bus_address & 3);
        uint8_t room = static_cast<uint8_t>((bus_address >> 2) & 0x1F);
        // Five bits cannot hold 32, so room 0 is stored as 32. Bus address 130 gives class 2 and
        // room 0, hence number 32.
        address->number = room == 0 ? 32 : room;
    } else if (bus_address >= 52 && bus_address <= 55) {
        address->dev_class = DEV_CLASS_DOOR_STATION;
        address->number = static_cast<uint8_t>(bus_address - 52);
    } else if (bus_address == 60) {
        address->dev_class = DEV_CLASS_GUARD;
        address->number = 0;
    } else {
        return;
    }
    set_own_ip(address);
}

uint16_t IpGlobalAddr_Trs2_WqAddr(const Global_Addr* address)
{
    if (address == nullptr) return 0;
    // The mask turns number 32 back into room 0: class 2, number 32 gives 0x80 | 0 | 2 = 130
    // again.
    if (address->dev_class <= 4)
        return static_cast<uint16_t>(0x80 | ((address->number & 0x1F) << 2) | address->dev_class);
    if (address->dev_class == DEV_CLASS_DOOR_STATION) return static_cast<uint16_t>(52 + address->number);
    if (address->dev_class == DEV_CLASS_GUARD) return 60;
    return 0;
}
