// The talk path's jitter ring on arbitrary datagrams of 0 to 1,024 bytes,
// each store or take step checked against a plain model of the ring: the
// results, what is held, and every played block (the mu-law payload of the
// packet taken, decoded).
#include "media/audio/g711.h"
#include "media/audio/talk_audio.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    if (freopen("/dev/null", "w", stdout) == nullptr) return 0;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ReceivePcmDataInit();
    std::deque<std::vector<uint8_t>> held;  // the model: packets in play order
    bool primed = false;
    size_t at = 0;
    while (at < size) {
        const uint8_t op = data[at++];
        if ((op & 0x80) != 0) {  // a take
            std::array<int16_t, TALK_AUDIO_BLOCK> block{};
            const int r = get_audioMixBuf(block.data());
            const int want = !primed ? -1 : held.empty() ? 1 : 0;
            if (r != want) abort();
            if (r == 1) {
                for (int16_t s : block)
                    if (s != 0) abort();
            } else if (r == 0) {
                std::array<int16_t, TALK_AUDIO_BLOCK> expect{};
                G711Decoder2(expect.data(), held.front().data() + 26, TALK_AUDIO_BLOCK, G711_ULAW);
                if (expect != block) abort();
                held.pop_front();
            }
            continue;
        }
        // A datagram: its length from the op byte and the next one (0..1023).
        size_t length = at < size ? ((op & 0x03u) << 8 | data[at++]) : 0;
        if (length > size - at) length = size - at;
        std::vector<uint8_t> d(data + at, data + at + length);  // exact size: reads past it are caught
        at += length;
        const int r = ReceiveAudioData(d.data(), static_cast<int>(d.size()));
        int want = 0;
        if (d.size() < TALK_AUDIO_PACK_LEN) {
            want = -1;
        } else {
            for (const auto& p : held)
                if (p[8] == d[8] && p[9] == d[9]) want = -1;
            if (want == 0 && held.size() < TALK_RING_SLOTS) {
                held.emplace_back(d.begin(), d.begin() + TALK_AUDIO_PACK_LEN);
                if (held.size() >= TALK_RING_PRIME) primed = true;
            }
        }
        if (r != want) abort();
    }
    return 0;
}
