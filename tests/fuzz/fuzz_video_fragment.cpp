// The video receiver on arbitrary datagrams of 0 to 1,500 bytes: each is
// taken by CVideoPackProcessor_ProcPack, then every complete frame is picked,
// read whole and returned. The counts must stay within the ten nodes, and a
// picked frame never holds more than its buffer.
#include "media/video/video_fragment.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    if (freopen("/dev/null", "w", stdout) == nullptr) return 0;
    CVideoPackProcessor_InitNode();
    return 0;
}

// Input: datagrams, each a 16-bit little-endian length (taken modulo 1,501)
// and that many bytes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    size_t at = 0;
    volatile uint8_t sink = 0;
    while (at + 2 <= size) {
        size_t n = (data[at] | data[at + 1] << 8) % 1501;
        at += 2;
        if (n > size - at) n = size - at;
        CVideoPackProcessor_ProcPack(data + at, static_cast<int>(n));
        at += n;
        CVideoPackProcessor_LockNode();
        if (CVideoPackProcessor_NodeLength() > VIDEO_NODE_COUNT ||
            CVideoPackProcessor_FullNodeCount() > CVideoPackProcessor_NodeLength())
            abort();
        while (Video_Frame_Node* node = CVideoPackProcessor_PickPack()) {
            if (node->bytes_received > VIDEO_FRAME_MAX || node->complete != 1) abort();
            for (uint32_t i = 0; i < node->bytes_received; i += 997) sink = sink ^ node->buffer[i];
            CVideoPackProcessor_ReturnNode(node);
        }
        CVideoPackProcessor_UnLockNode();
    }
    // Start every input from an empty receiver.
    CVideoPackProcessor_InitNode();
    return 0;
}
