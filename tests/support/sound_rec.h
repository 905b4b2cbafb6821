// Reading what the simulated board's speaker played: the WAV recordings of
// the simulator's sound part (<root>/sim/audio/, listed by sound-rec), and
// small measures of 16-bit audio for judging them (peak, tone frequency).
#pragma once

#include "test_support.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace ut {

struct Wav {
    bool ok = false;
    unsigned rate = 0, channels = 0, bits = 0;
    std::vector<int16_t> samples;  // interleaved
    size_t frames() const { return channels != 0 ? samples.size() / channels : 0; }
};

// A 16-bit PCM WAV file at a host path (ok false when it is not one).
inline Wav read_wav(const std::string& host_path)
{
    Wav w;
    std::ifstream f(host_path, std::ios::binary);
    std::string d((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    auto u16 = [&](size_t at) { return static_cast<unsigned>(static_cast<uint8_t>(d[at]) | static_cast<uint8_t>(d[at + 1]) << 8); };
    auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
    if (d.size() < 12 || d.compare(0, 4, "RIFF") != 0 || d.compare(8, 4, "WAVE") != 0) return w;
    for (size_t at = 12; at + 8 <= d.size();) {
        const size_t size = u32(at + 4), body = at + 8;
        if (size > d.size() - body) return w;
        if (d.compare(at, 4, "fmt ") == 0 && size >= 16) {
            w.channels = u16(body + 2);
            w.rate = u32(body + 4);
            w.bits = u16(body + 14);
        } else if (d.compare(at, 4, "data") == 0) {
            if (w.bits != 16 || w.channels == 0) return w;
            for (size_t i = body; i + 1 < body + size; i += 2) w.samples.push_back(static_cast<int16_t>(u16(i)));
            w.ok = true;
            return w;
        }
        at = body + size + (size & 1);
    }
    return w;
}

// One line of sound-rec: the recording's unit path ("/sim/audio/...") and its fields.
struct Recording {
    std::string file;   // unit path
    std::string line;   // the whole line, for the other fields
    bool closed = false;
};

inline std::vector<Recording> sound_recordings(Sim_Control& sim)
{
    std::vector<Recording> out;
    std::istringstream in(sim.cmd("sound-rec"));
    for (std::string line; std::getline(in, line);) {
        const size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        Recording r;
        r.file = "/" + line.substr(0, colon);
        r.line = line;
        r.closed = line.size() >= 6 && line.compare(line.size() - 6, 6, "closed") == 0;
        out.push_back(r);
    }
    return out;
}

// The largest magnitude of the samples of one channel from frame first on.
inline int wav_peak(const Wav& w, unsigned channel = 0, size_t first = 0)
{
    int peak = 0;
    for (size_t f = first; f < w.frames(); f++) peak = std::max(peak, std::abs(static_cast<int>(w.samples[f * w.channels + channel])));
    return peak;
}

// A tone's frequency from the sign changes of one channel (0 for silence).
inline double tone_hz(const std::vector<int16_t>& mono, unsigned rate)
{
    size_t crossings = 0;
    for (size_t i = 1; i < mono.size(); i++)
        if ((mono[i - 1] < 0) != (mono[i] < 0)) crossings++;
    return mono.size() < 2 ? 0 : crossings * static_cast<double>(rate) / (2.0 * static_cast<double>(mono.size()));
}

}  // namespace ut
