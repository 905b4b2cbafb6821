// Base64 against the vectors of RFC 4648, and the decoder's limits.
#include "base/util/base64.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Runs the encoder and the decoder over one shared table of pairs, takes longer buffers through
// both, and gives the decoder text that ends early or is malformed. Its result is a byte count, 0
// where there is no data, or -1 for a refusal. The decode helper shows 0 and -1 alike as an empty
// string, so the tests check the count too.
const struct {
    const char* bytes;
    const char* text;
} kRfc4648[] = {
    {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"},
    {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
};

// room is only what the decoder is told; it must not exceed the 64 bytes of the buffer here.
std::string decode(const char* text, int* result, size_t room = 64)
{
    uint8_t out[64];
    *result = base64_64_to_bits(out, room, text);
    return *result > 0 ? std::string(reinterpret_cast<char*>(out), static_cast<size_t>(*result)) : "";
}

TEST(Base64, EncodesTheRfcVectors)
{
    for (const auto& v : kRfc4648) {
        std::string b = v.bytes;
        char out[16];
        ASSERT_LE(base64_text_size(b.size()), sizeof out);
        base64_bits_to_64(out, reinterpret_cast<const uint8_t*>(b.data()), b.size());
        EXPECT_STREQ(out, v.text) << '"' << b << '"';
    }
}

TEST(Base64, DecodesTheRfcVectors)
{
    for (const auto& v : kRfc4648) {
        int n;
        EXPECT_EQ(decode(v.text, &n), v.bytes) << v.text;
        EXPECT_EQ(n, static_cast<int>(strlen(v.bytes)));
    }
}

TEST(Base64, AllByteValuesRoundTrip)
{
    uint8_t bytes[256];
    for (int i = 0; i < 256; i++) bytes[i] = static_cast<uint8_t>(255 - i);
    // These lengths leave 2, 0 and 1 bytes over from groups of three, so the texts end in one, no
    // and two "=".
    for (size_t len : {254u, 255u, 256u}) {
        char text[base64_text_size(256)];
        base64_bits_to_64(text, bytes, len);
        // The size counts the closing NUL: 256 bytes make 86 groups, 344 characters, so a size of
        // 345.
        EXPECT_EQ(strlen(text), base64_text_size(len) - 1);
        uint8_t back[256];
        ASSERT_EQ(base64_64_to_bits(back, sizeof back, text), static_cast<int>(len));
        EXPECT_EQ(memcmp(back, bytes, len), 0);
    }
}

TEST(Base64, DecoderStopsAndRefusesWhereItShould)
{
    const struct {
        const char* text;
        int result;
        const char* bytes;
    } cases[] = {
        {"+ Zm9v", 3, "foo"},           // a continuation prompt is skipped
        {"Zm9v\r\nZm9v", 3, "foo"},     // CR ends the text
        {"Zm8=Zm9v", 2, "fo"},          // a group with "=" ends it
        {"\r\n", 0, ""},
        {"Zm9", -1, ""},                // a group cut short
        {"Zm 9v", -1, ""},
        {"Z===", -1, ""},
        {"Zm=v", -1, ""},               // data after padding in one group
        {"Zm9v!", -1, ""},
    };
    for (const auto& c : cases) {
        int n;
        std::string got = decode(c.text, &n);
        EXPECT_EQ(n, c.result) << '"' << c.text << '"';
        if (c.result > 0) {
            EXPECT_EQ(got, c.bytes) << '"' << c.text << '"';
        }
    }
}

TEST(Base64, DecoderNeverWritesPastItsRoom)
{
    int n;
    // Six bytes do not fit in 5: the whole text is refused, not cut to what fits.
    EXPECT_EQ(decode("Zm9vYmFy", &n, 5), "");
    EXPECT_EQ(n, -1);
    EXPECT_EQ(decode("Zm9vYmFy", &n, 6), "foobar");
}

}  // namespace
