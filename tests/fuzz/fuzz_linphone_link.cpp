// The video link's receive handler on arbitrary items as the UDP stack
// queues them (the datagram, the sender in the address field): it refuses
// what is not reliable data, drops short frames and requests from off the
// subnet (the fuzzing process has no wlan0, so no program is ever started),
// and takes responses only from the peer it asked (none here).
#include "media/video/linphone_linker.h"
#include "net/udp/udp_frame.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const int length = static_cast<int>(size > 2048 ? 2048 : size);
    const int before = linphone_link_state();
    const int r = linphone_linker_udp_recv_anaylasis(data, length);
    const bool frame = length >= UDP_FRAME_OVERHEAD && data[1] == UDP_TYPE_DATA;
    if (r != (frame ? 0 : -1)) abort();
    // Nothing was asked: no response or request may move the state.
    if (linphone_link_state() != before) abort();
    return 0;
}
