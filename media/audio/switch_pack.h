// The 26-byte "SWITCH" head of talk-audio and video-fragment datagrams:
// magic, then ten unsigned 16-bit little-endian fields; the payload follows
// at offset 26.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

constexpr int SWITCH_PACK_HEAD_LEN = 26;
constexpr uint16_t SWITCH_KIND_AUDIO = 1;
constexpr uint16_t SWITCH_KIND_VIDEO = 0x8001;
constexpr uint16_t SWITCH_FRAG_MAX = 1200;

struct Switch_Pack_Head {
    std::array<char, 6> magic{{'S', 'W', 'I', 'T', 'C', 'H'}};
    uint16_t kind = 0;
    uint16_t seq = 0;
    uint16_t ts_lo = 0, ts_hi = 0;
    uint16_t len_lo = 0, len_hi = 0;
    uint16_t frag_count = 0;
    uint16_t frag_index = 0;
    uint16_t frag_len = 0;
    uint16_t frag_max = 0;
};

// Writes the head's 26 bytes.
inline void switch_pack_head_put(const Switch_Pack_Head& h, uint8_t* out)
{
    for (int i = 0; i < 6; i++) out[i] = static_cast<uint8_t>(h.magic[static_cast<size_t>(i)]);
    const uint16_t fields[] = {h.kind,   h.seq,        h.ts_lo,      h.ts_hi,    h.len_lo,
                               h.len_hi, h.frag_count, h.frag_index, h.frag_len, h.frag_max};
    for (int i = 0; i < 10; i++) {
        out[6 + 2 * i] = static_cast<uint8_t>(fields[i] & 0xFF);
        out[7 + 2 * i] = static_cast<uint8_t>(fields[i] >> 8);
    }
}

// Reads a head from at least 26 bytes.
inline Switch_Pack_Head switch_pack_head_get(const uint8_t* in)
{
    Switch_Pack_Head h;
    for (int i = 0; i < 6; i++) h.magic[static_cast<size_t>(i)] = static_cast<char>(in[i]);
    uint16_t* fields[] = {&h.kind,   &h.seq,        &h.ts_lo,      &h.ts_hi,    &h.len_lo,
                          &h.len_hi, &h.frag_count, &h.frag_index, &h.frag_len, &h.frag_max};
    for (int i = 0; i < 10; i++) *fields[i] = static_cast<uint16_t>(in[6 + 2 * i] | in[7 + 2 * i] << 8);
    return h;
}
