// The messages between the simulated board's sound card (the ALSA plugin
// that the unit loads, platform/sound_card/unit_sound.cpp) and the
// simulator's sound part (tools/unit_sim/sim_sound.cpp), on the
// SOCK_SEQPACKET socket <root>/dev/sound. One connection per open PCM or
// control; the first message names it. Little-endian, built byte by byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace sound_wire {

constexpr const char* kSocket = "/dev/sound";

// Cards: 0 playback (speaker), 1 capture (microphone); the control "default"
// shows both.
constexpr uint8_t kCardDefault = 2;

enum Kind : uint8_t { kPlayback = 0, kCapture = 1, kControl = 2 };

// Message types (first byte).
enum Type : uint8_t {
    kHello = 'H',     // card u8, kind u8
    kParams = 'P',    // rate u32, channels u8, bits u8, period u32, periods u32 -> kParamsReply
    kParamsReply = 'p',  // result i32 (0 taken, negative refused)
    kSwParams = 'S',  // start threshold u64, stop threshold u64
    kStart = 'G',     // the pointer starts moving
    kStop = 'X',      // reason u8 (Stop_Reason), frames played or captured u64
    kData = 'D',      // played bytes as the pointer read them
    kMic = 'M',       // frames u32 -> kMicReply
    kMicReply = 'm',  // frames x i16 (mono)
    kFault = 'F',     // (simulator to plugin, any time) fault u8 (Fault)
    kLevelRead = 'R', // element u8 -> kLevelReply
    kLevelWrite = 'W',// element u8, value i32 -> kLevelReply
    kLevelReply = 'r',// value i32, min i32, max i32; to a write also the value before it, i32
};

enum Stop_Reason : uint8_t { kStopDrop = 0, kStopDrained = 1, kStopXrun = 2, kStopSuspend = 3, kStopResume = 4 };
enum Fault : uint8_t { kFaultXrun = 1, kFaultSuspend = 2 };

// Mixer elements: card 0 playback volume, card 1 capture volume.
enum Element : uint8_t { kElemPlayback = 0, kElemCapture = 1 };

inline void put_u32(std::string& m, uint32_t v)
{
    for (int i = 0; i < 4; i++) m.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
inline void put_u64(std::string& m, uint64_t v)
{
    for (int i = 0; i < 8; i++) m.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
inline uint32_t get_u32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}
inline uint64_t get_u64(const uint8_t* p)
{
    return static_cast<uint64_t>(get_u32(p)) | static_cast<uint64_t>(get_u32(p + 4)) << 32;
}

}  // namespace sound_wire
