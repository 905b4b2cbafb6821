/*
 * Converts between bytes and Base64 text, three bytes to four characters at a time. The encoder
 * indexes the alphabet table and the decoder reverses it through value_of, checking each group and
 * the room left before storing it.
 */
#include "base/util/base64.h"

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The 6-bit value of a character, -1 outside the alphabet.
int value_of(char c)
{
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

}  // namespace

void base64_bits_to_64(char* out, const uint8_t* bytes, size_t length)
{
    size_t o = 0;
    size_t i = 0;
    for (; i + 2 < length; i += 3) {
        uint32_t v = static_cast<uint32_t>(bytes[i]) << 16 | static_cast<uint32_t>(bytes[i + 1]) << 8 | bytes[i + 2];
        // The bytes 4D 61 6E make v = 0x4D616E, which splits into 19, 22, 5 and 46: "TWFu".
        out[o++] = kAlphabet[v >> 18];
        out[o++] = kAlphabet[(v >> 12) & 63];
        out[o++] = kAlphabet[(v >> 6) & 63];
        out[o++] = kAlphabet[v & 63];
    }
    // One byte left over gives two characters and "==", two give three and "=": 4D alone becomes
    // "TQ==".
    if (i < length) {
        uint32_t v = static_cast<uint32_t>(bytes[i]) << 16;
        if (i + 1 < length) v |= static_cast<uint32_t>(bytes[i + 1]) << 8;
        out[o++] = kAlphabet[v >> 18];
        out[o++] = kAlphabet[(v >> 12) & 63];
        out[o++] = i + 1 < length ? kAlphabet[(v >> 6) & 63] : '=';
        out[o++] = '=';
    }
    out[o] = '\0';
}

int base64_64_to_bits(uint8_t* out, size_t out_size, const char* text)
{
    const char* in = text;
    if (in[0] == '+' && in[1] == ' ') in += 2;
    if (*in == '\r' || *in == '\0') return 0;
    size_t n = 0;
    for (;;) {
        // The first two of a group are always data; "=" may stand only in
        // the third (then also in the fourth) or in the fourth.
        int v0 = value_of(in[0]);
        // Each character is checked before the next is read, so a NUL inside a group ends the
        // decoding without reading past it.
        if (v0 < 0) return -1;
        int v1 = value_of(in[1]);
        if (v1 < 0) return -1;
        // -2 marks padding, apart from -1 for a bad character.
        int v2 = in[2] == '=' ? -2 : value_of(in[2]);
        if (v2 == -1) return -1;
        int v3 = in[3] == '=' ? -2 : value_of(in[3]);
        if (v3 == -1 || (v2 == -2 && v3 != -2)) return -1;
        size_t group = v2 == -2 ? 1 : (v3 == -2 ? 2 : 3);
        if (n + group > out_size) return -1;
        out[n++] = static_cast<uint8_t>(v0 << 2 | v1 >> 4);
        if (group > 1) out[n++] = static_cast<uint8_t>((v1 & 15) << 4 | v2 >> 2);
        if (group > 2) out[n++] = static_cast<uint8_t>((v2 & 3) << 6 | v3);
        in += 4;
        // A padded group is the last one; whatever follows it is not looked at.
        if (group < 3 || *in == '\0' || *in == '\r') break;
    }
    return static_cast<int>(n);
}
