// The encoder settings of the camera capture, as its users (the encoder and
// the AVI recorder) read them.
#pragma once

#include <cstdint>

// Ten 32-bit words, filled from the video resolution choice.
struct H264_Enc_Para {
    uint32_t bit_rate;        // 500,000
    uint32_t width;           // resolution 0: 320, 2: 640, other: 480
    uint32_t height;          // 0: 240, 2: 480, other: 272
    uint32_t frame_rate;      // 20
    uint32_t word4;           // 1
    uint32_t word5;           // 10
    uint32_t max_quant;       // 40
    uint32_t min_quant;       // 0
    uint32_t init_quant;      // 30
    uint32_t key_interval;    // 40 frames
};

// Fills the settings from `resolution_type` (parameter 180).
void GetH264EncVideoPara(H264_Enc_Para* para);
