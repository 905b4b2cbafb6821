// The media proxy link's readers on arbitrary bytes: control requests cut
// from a stream and handled (no read past the bytes, every cut moves on),
// and the register, push, store and pop answers.
#include "net/proxy/media_tcp.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    media_trans_hooks = {};
    // Each input in a buffer of its own size, so that a read past it is seen.
    std::vector<uint8_t> bytes(data, data + size);
    const uint8_t* p = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
        Media_Ctrl_Request q{};
        size_t used = 0;
        const int cut = media_ctrl_cut(p, left, &q, &used);
        if (cut == 0) break;
        if (used == 0 || used > left) abort();
        if (cut == 1) {
            if (q.data < p || q.data + q.length > p + used) abort();
            qelTcpControlReq_Process(-1, q.kind, q.data, q.length);
        }
        p += used;
        left -= used;
    }
    int a = 0, b = 0;
    media_register_answer(bytes.data(), bytes.size(), &a, &b);
    media_push_answer(bytes.data(), bytes.size(), &a);
    media_store_answer(bytes.data(), bytes.size(), &a);
    static Media_Pack_Record r;
    size_t used = 0;
    if (media_pop_answer(bytes.data(), bytes.size(), &r, &used)) {
        if (used > bytes.size() || r.length > MEDIA_PACK_DATA_MAX) abort();
    }
    return 0;
}
