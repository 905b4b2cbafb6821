// Helpers of the talk-audio tests: the speaker's recording cut into the
// talk path's 64-sample blocks, a tone's level by Goertzel, datagrams built
// as a peer sends them.
#pragma once

#include "media/audio/g711.h"
#include "media/audio/switch_pack.h"
#include "media/audio/talk_audio.h"
#include "sound_rec.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <thread>
#include <cstdint>
#include <string>
#include <vector>

namespace talk_test {

// The amplitude of the hz component of samples[from, from + n) (a sine of
// peak A gives about A).
inline double goertzel(const std::vector<int16_t>& s, size_t from, size_t n, double hz, double rate = 8000)
{
    if (from + n > s.size() || n == 0) return 0;
    const double w = 2 * M_PI * hz / rate, c = 2 * std::cos(w);
    double s1 = 0, s2 = 0;
    for (size_t i = from; i < from + n; i++) {
        const double s0 = s[i] + c * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    const double power = s1 * s1 + s2 * s2 - c * s1 * s2;
    return 2 * std::sqrt(std::max(power, 0.0)) / static_cast<double>(n);
}

// A datagram as a peer sends it: the head with seq, the payload bytes.
inline std::vector<uint8_t> datagram(uint16_t seq, const std::vector<uint8_t>& payload)
{
    std::vector<uint8_t> p(SWITCH_PACK_HEAD_LEN);
    Switch_Pack_Head h;
    h.kind = SWITCH_KIND_AUDIO;
    h.seq = seq;
    h.len_lo = h.frag_len = TALK_AUDIO_BLOCK;
    h.frag_count = h.frag_index = 1;
    h.frag_max = SWITCH_FRAG_MAX;
    switch_pack_head_put(h, p.data());
    p.insert(p.end(), payload.begin(), payload.end());
    return p;
}

// One code for all 64 samples, to a length (90 by default).
inline std::vector<uint8_t> constant_datagram(uint16_t seq, uint8_t code, size_t length = TALK_AUDIO_PACK_LEN)
{
    std::vector<uint8_t> p = datagram(seq, std::vector<uint8_t>(TALK_AUDIO_BLOCK, code));
    p.resize(length, 0x55);
    return p;
}

// The "frames N" of a sound-rec line (what the pointer played so far).
inline size_t played_frames(const std::string& line)
{
    const size_t at = line.find(", frames ");
    return at == std::string::npos ? 0 : static_cast<size_t>(std::atoll(line.c_str() + at + 9));
}

// Polls pred every 100 ms (cheap for the unit that shares the host) until it
// holds or the time is up.
inline bool poll_until(const std::function<bool()>& pred, std::chrono::milliseconds timeout)
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (pred()) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

// What the unit prints when the host starved its talk threads so long that
// the speaker may have repeated stale audio: playback is then no exact
// judge. Empty when none came.
inline std::string starved(const std::string& output)
{
    for (const char* sign : {"talk audio: the microphone waited", "*** alsa_can_read fixup"}) {
        const size_t at = output.find(sign);
        if (at != std::string::npos) return output.substr(at, output.find('\n', at) - at);
    }
    return "";
}

inline int16_t ulaw_value(uint8_t code) { return static_cast<int16_t>(_af_ulaw2linear(code)); }

// The 64-sample blocks of a mono recording.
inline std::vector<std::vector<int16_t>> blocks(const ut::Wav& w)
{
    std::vector<std::vector<int16_t>> out;
    for (size_t at = 0; at + TALK_AUDIO_BLOCK <= w.samples.size(); at += TALK_AUDIO_BLOCK)
        out.emplace_back(w.samples.begin() + static_cast<long>(at), w.samples.begin() + static_cast<long>(at + TALK_AUDIO_BLOCK));
    return out;
}

inline bool silent(const std::vector<int16_t>& b)
{
    for (int16_t s : b)
        if (s != 0) return false;
    return true;
}

}  // namespace talk_test
