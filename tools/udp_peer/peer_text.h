// Text helpers of udp_peer and its SWITCH mode: bytes as hex, hex and
// numbers from command words.
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

inline std::string hex(const uint8_t* p, int n)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (int i = 0; i < n; i++) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s.empty() ? "-" : s;
}

// "-" is no bytes.
inline bool parse_hex(const std::string& text, std::vector<uint8_t>* bytes)
{
    bytes->clear();
    if (text == "-") return true;
    if (text.size() % 2 != 0) return false;
    for (size_t i = 0; i < text.size(); i += 2) {
        char pair[3] = {text[i], text[i + 1], 0};
        char* end = nullptr;
        long v = strtol(pair, &end, 16);
        if (end != pair + 2) return false;
        bytes->push_back(static_cast<uint8_t>(v));
    }
    return true;
}

// A number (0x for hex) of at most max.
inline bool parse_number(const std::string& text, unsigned long max, unsigned long* value)
{
    if (text.empty()) return false;
    char* end = nullptr;
    errno = 0;
    unsigned long v = strtoul(text.c_str(), &end, 0);
    if (errno != 0 || *end != '\0' || v > max) return false;
    *value = v;
    return true;
}
