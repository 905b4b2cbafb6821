// Helpers of the video tests: a frame cut into datagrams by the unit's own
// sender, and a frame taken from the receiver the way the decode thread does.
#pragma once

#include "media/video/video_fragment.h"

#include <cstdint>
#include <vector>

namespace video_test {

// The datagrams the sender makes of one frame, in sending order.
inline std::vector<std::vector<uint8_t>> cut(const std::vector<uint8_t>& frame)
{
    std::vector<std::vector<uint8_t>> out;
    uint8_t* d = send_fragment.data();
    start_send_fragment_head(d, static_cast<uint32_t>(frame.size()));
    do {
        const int n = pull_send_fragment_data(d, frame.data());
        out.emplace_back(d, d + SWITCH_PACK_HEAD_LEN + n);
    } while (prepare_for_next_fragment(d) == 0);
    return out;
}

// A frame of n bytes that differs at every position from its neighbours'.
inline std::vector<uint8_t> pattern(size_t n, uint32_t salt = 0)
{
    std::vector<uint8_t> f(n);
    for (size_t i = 0; i < n; i++) f[i] = static_cast<uint8_t>((i * 131 + i / 251 + salt * 17) & 0xFF);
    return f;
}

struct Picked {
    bool got = false;
    uint16_t seq = 0;
    std::vector<uint8_t> bytes;
};

// One pick under the lock: the frame's number and bytes, the node returned.
inline Picked pick()
{
    Picked p;
    CVideoPackProcessor_LockNode();
    Video_Frame_Node* n = CVideoPackProcessor_PickPack();
    if (n != nullptr) {
        p.got = true;
        p.seq = n->seq;
        p.bytes.assign(n->buffer, n->buffer + n->bytes_received);
        CVideoPackProcessor_ReturnNode(n);
    }
    CVideoPackProcessor_UnLockNode();
    return p;
}

inline uint16_t head16(const std::vector<uint8_t>& d, int offset)
{
    return static_cast<uint16_t>(d[static_cast<size_t>(offset)] | d[static_cast<size_t>(offset) + 1] << 8);
}

}  // namespace video_test
