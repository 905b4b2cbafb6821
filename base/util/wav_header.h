// WAV file headers: the RIFF head, the format chunk and the head of the
// chunk that holds the samples, parsed from an open file for the ring-tone
// player and for the play list's length of a tune.
#pragma once

#include <cstdint>

// The 44 bytes at the start of a canonical WAV file, as parsed (the file's
// fields are little-endian; these hold their values).
struct Wav_Riff_Chunk {
    char id[4];       // "RIFF"
    uint32_t len;     // not used
    char wave[4];     // "WAVE"
};
struct Wav_Format_Chunk {
    char id[4];       // not checked
    uint32_t len;     // bytes beyond 16 are skipped
    uint16_t format;  // not checked
    uint16_t channel; // 0 makes the file count as raw
    uint32_t rate;    // Hz
    uint32_t byterate;
    uint16_t blockalign;  // sample size = block align / channels
    uint16_t bitpspl;     // bits per sample
};
struct Wav_Data_Chunk {
    char id[4];       // "data" (the last chunk head read)
    uint32_t len;     // bytes of samples
};
struct Wav_Header {
    Wav_Riff_Chunk riff;
    Wav_Format_Chunk format_chunk;
    Wav_Data_Chunk data_chunk;
};

constexpr int WAV_MAX_SKIPPED_CHUNKS = 30;

// Parses the header from the file's current position (its start): the RIFF
// head, the format chunk (its bytes beyond 16 skipped), then chunk heads up
// to the "data" one, skipping others (each named in a "skipping chunk=%s
// len=%i" line). The file is left at the first sample; after 30 skipped
// chunks the parse ends there too. 0 on success; -1 on failure, with the
// file rewound to its start.
int ms_read_wav_header_from_fd(Wav_Header* header, int fd);
