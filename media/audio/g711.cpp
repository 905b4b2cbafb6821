// G.711 mu-law and A-law for 16-bit linear samples, by segment search over
// the segment end table.
#include "media/audio/g711.h"

#include <array>
#include <cstddef>

namespace {

constexpr unsigned kSignBit = 0x80;
constexpr unsigned kQuantMask = 0x0F;
constexpr unsigned kSegShift = 4;
constexpr unsigned kSegMask = 0x70;
// Adding 132 puts the leading one of every magnitude at bit 7 or above, so the segment is the
// position of that bit and the four bits below it are the step. Sample 1000 becomes 1132, segment
// 3; 1132 >> 6 is 17, low bits 1, so the value is 0x31 and the code 0xCE. Decoding gives ((1 << 3)
// + 132) << 3, less 132: 988.
constexpr int kBias = 0x84;

constexpr std::array<int, 8> kSegEnd = {0xFF, 0x1FF, 0x3FF, 0x7FF, 0xFFF, 0x1FFF, 0x3FFF, 0x7FFF};

// The first segment whose end holds val; 8 beyond the last.
int search(int val)
{
    for (int i = 0; i < static_cast<int>(kSegEnd.size()); i++)
        if (val <= kSegEnd[static_cast<size_t>(i)]) return i;
    return static_cast<int>(kSegEnd.size());
}

}  // namespace

unsigned char _af_linear2ulaw(int pcm_val)
{
    int mask;
    if (pcm_val < 0) {
        pcm_val = kBias - pcm_val;
        mask = 0x7F;
    } else {
        pcm_val += kBias;
        mask = 0xFF;
    }
    const int seg = search(pcm_val);
    // Reached for magnitudes above 32635, where the biased value passes 0x7FFF: 0x80 for positive
    // samples, 0x00 for negative ones.
    if (seg >= 8) return static_cast<unsigned char>(0x7F ^ mask);  // the largest code of its sign
    const int uval = (seg << kSegShift) | ((pcm_val >> (seg + 3)) & static_cast<int>(kQuantMask));
    return static_cast<unsigned char>(uval ^ mask);
}

int _af_ulaw2linear(unsigned char u_val)
{
    // Codes travel inverted, so after the inversion a set top bit means negative; 0xFF decodes to
    // 0.
    const unsigned u = static_cast<unsigned char>(~u_val);
    int t = static_cast<int>(((u & kQuantMask) << 3) + kBias);
    t <<= (u & kSegMask) >> kSegShift;
    return (u & kSignBit) != 0 ? kBias - t : t - kBias;
}

unsigned char _af_linear2alaw(int pcm_val)
{
    int mask;
    if (pcm_val >= 0) {
        mask = 0xD5;
    } else {
        mask = 0x55;
        pcm_val = -pcm_val - 8;
        if (pcm_val < 0) pcm_val = 0;  // -1..-7: the smallest negative code, not a wrapped one
    }
    const int seg = search(pcm_val);
    if (seg >= 8) return static_cast<unsigned char>(0x7F ^ mask);
    int aval = seg << kSegShift;
    // Segments 0 and 1 share a step of 16; from segment 2 on the step doubles each time, 32 there.
    aval |= (seg < 2 ? pcm_val >> 4 : pcm_val >> (seg + 3)) & static_cast<int>(kQuantMask);
    return static_cast<unsigned char>(aval ^ mask);
}

int _af_alaw2linear(unsigned char a_val)
{
    const unsigned a = a_val ^ 0x55u;
    int t = static_cast<int>((a & kQuantMask) << 4);
    const unsigned seg = (a & kSegMask) >> kSegShift;
    switch (seg) {
    case 0:
        t += 8;
        break;
    case 1:
        // 0x108 is the segment's start, 256, plus 8, half a step, so the result lands mid-step.
        t += 0x108;
        break;
    default:
        t += 0x108;
        t <<= seg - 1;
    }
    return (a & kSignBit) != 0 ? t : -t;
}

unsigned char alaw2ulaw(unsigned char aval) { return _af_linear2ulaw(_af_alaw2linear(aval)); }
unsigned char ulaw2alaw(unsigned char uval) { return _af_linear2alaw(_af_ulaw2linear(uval)); }

void G711Encoder2(const int16_t* samples, unsigned char* out, int count, int law)
{
    for (int i = 0; i < count; i++) out[i] = law == G711_ULAW ? _af_linear2ulaw(samples[i]) : _af_linear2alaw(samples[i]);
}

void G711Decoder2(int16_t* out, const unsigned char* in, int count, int law)
{
    for (int i = 0; i < count; i++)
        out[i] = static_cast<int16_t>(law == G711_ULAW ? _af_ulaw2linear(in[i]) : _af_alaw2linear(in[i]));
}
