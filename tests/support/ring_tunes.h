// Ring tunes for the tests: WAV files built here (canonical 44-byte header,
// 16-bit PCM, samples no two tunes share), a play list naming them under
// the unit root, and the raw sample bytes of what the simulated speaker
// played, for byte-exact comparisons.
#pragma once

#include "sound_rec.h"
#include "test_support.h"

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace ut {

inline void le16(std::string& b, unsigned v) { b.push_back(static_cast<char>(v & 0xFF)), b.push_back(static_cast<char>(v >> 8 & 0xFF)); }
inline void le32(std::string& b, uint32_t v) { le16(b, v & 0xFFFF), le16(b, v >> 16); }

// Frames of 16-bit samples, pseudo-random from seed (level about 8000), so a
// shifted, cut or stale copy never matches.
inline std::string pcm_noise(size_t frames, unsigned channels, uint32_t seed)
{
    std::string d;
    uint32_t x = seed * 2654435761u + 12345;
    for (size_t i = 0; i < frames * channels; i++) {
        x = x * 1664525u + 1013904223u;
        le16(d, static_cast<unsigned>(static_cast<int16_t>(static_cast<int32_t>(x >> 16) % 8000)) & 0xFFFF);
    }
    return d;
}

// A WAV file: RIFF head, a format chunk of fmt_len bytes (16 canonical; the
// bytes beyond 16 zero), the chunks given in between (raw bytes), then data.
inline std::string wav_file(unsigned rate, unsigned channels, const std::string& data, unsigned fmt_len = 16,
                            const std::string& between = "")
{
    std::string fmt;
    le16(fmt, 1);
    le16(fmt, channels);
    le32(fmt, rate);
    le32(fmt, rate * channels * 2);
    le16(fmt, channels * 2);
    le16(fmt, 16);
    fmt.resize(fmt_len, '\0');
    std::string body = "WAVEfmt ";
    le32(body, fmt_len);
    body += fmt + between + "data";
    le32(body, static_cast<uint32_t>(data.size()));
    body += data;
    std::string f = "RIFF";
    le32(f, static_cast<uint32_t>(body.size()));
    return f + body;
}

// A chunk of any id with its body.
inline std::string wav_chunk(const std::string& id, const std::string& body)
{
    std::string c = id;
    le32(c, static_cast<uint32_t>(body.size()));
    return c + body;
}

struct Ring_Tune {
    int id;
    std::string file;      // unit path
    std::string name;
    std::string content;   // the file's bytes ("" writes none: a missing tune)
    uint32_t length_ms = 0;
};

// The play list and its files under the root.
inline void install_ring_tunes(const Temp_Root& root, const std::vector<Ring_Tune>& tunes)
{
    std::string list = "# tunes of the test\n";
    for (const Ring_Tune& t : tunes) {
        list += "< " + std::to_string(t.id) + " \"" + t.file + "\" \"" + t.name + "\" " + std::to_string(t.length_ms) +
                " >\n";
        if (!t.content.empty()) root.write(t.file, t.content);
    }
    root.write("/mnt/nand1-2/rings/default.txt", list);
}

// The sample bytes of a WAV file at a host path (its data chunk; "" when
// there is none).
inline std::string wav_data_bytes(const std::string& host_path)
{
    std::ifstream f(host_path, std::ios::binary);
    std::string d((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    for (size_t at = 12; at + 8 <= d.size();) {
        const uint32_t size = static_cast<uint32_t>(static_cast<uint8_t>(d[at + 4]) | static_cast<uint8_t>(d[at + 5]) << 8 |
                                                    static_cast<uint8_t>(d[at + 6]) << 16 |
                                                    static_cast<uint32_t>(static_cast<uint8_t>(d[at + 7])) << 24);
        if (d.compare(at, 4, "data") == 0) return d.substr(at + 8, std::min<size_t>(size, d.size() - at - 8));
        at += 8 + size + (size & 1);
    }
    return "";
}

// The closed playback recordings of card 0, in order.
inline std::vector<Recording> closed_playbacks(Sim_Control& sim)
{
    std::vector<Recording> out;
    for (Recording& r : sound_recordings(sim))
        if (r.closed && r.line.find(": card 0,") != std::string::npos) out.push_back(r);
    return out;
}

// A number after "<key> " in a sound-rec line (-1 when absent).
inline long long rec_field(const Recording& r, const std::string& key)
{
    size_t at = r.line.find(key + " ");
    return at == std::string::npos ? -1 : atoll(r.line.c_str() + at + key.size() + 1);
}

}  // namespace ut
