// Base64 with the standard alphabet of RFC 4648 and "=" padding.
#pragma once

#include <cstddef>
#include <cstdint>

// Room base64_bits_to_64 needs for length bytes, NUL included.
constexpr size_t base64_text_size(size_t length) { return (length + 2) / 3 * 4 + 1; }

// Encodes length bytes into out (base64_text_size(length) bytes),
// NUL-terminated.
void base64_bits_to_64(char* out, const uint8_t* bytes, size_t length);

// Decodes text into out (out_size bytes). A leading "+ " (a server's
// continuation prompt) is skipped; decoding runs in groups of four until a
// NUL, a CR or a group with "=". Returns the bytes written, 0 for a text that
// starts with CR (or is empty), -1 at a character outside the alphabet, at a
// group cut short, or when out is too small.
int base64_64_to_bits(uint8_t* out, size_t out_size, const char* text);
