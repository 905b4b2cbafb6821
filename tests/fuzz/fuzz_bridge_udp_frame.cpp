// A datagram of the gateways' UDP link as arbitrary bytes: the frame check.
// A frame it takes has its length, its sum and its head; its payload lies
// inside the bytes; and a frame built from that payload checks the same.
#include "gateway_bridge/vdp_udp_manage.h"

#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const uint8_t* payload = nullptr;
    int n = -1;
    uint8_t sum = 0;
    const int length = static_cast<int>(size > 4096 ? 4096 : size);
    if (bridge_udp_frame_check(data, length, &payload, &n, &sum) != BRIDGE_UDP_OK) return 0;
    if (n < 0 || n > BRIDGE_UDP_PAYLOAD_MAX || payload != data + 4 || n + 5 > length) abort();
    if (data[0] != 0xA1 || data[2] != 0x01 || data[3] != n + 5 || GetChecksum(data, n + 4) != data[n + 4]) abort();
    uint8_t again[BRIDGE_UDP_FRAME_MAX];
    if (bridge_udp_frame_build(payload, n, again) != n + 5) abort();
    const uint8_t* p2 = nullptr;
    int n2 = -1;
    if (bridge_udp_frame_check(again, n + 5, &p2, &n2, &sum) != BRIDGE_UDP_OK || n2 != n ||
        memcmp(p2, payload, static_cast<size_t>(n)) != 0)
        abort();
    return 0;
}
