// The IP camera's RTSP reader: a tiny task (media/ipcam/onvif_tiny_task.h)
// reads the camera's stream with libavformat's RTSP client and hands each
// video packet, an H.264 access unit in Annex B, to the display
// (media/ipcam/onvif_h264_show.h) as it comes.
//
// Each start gets a reader record of its own (its data, its task and its
// frame buffer, a plat_dma_alloc buffer of the decoder's bitstream limit);
// a stop clears its flags and an interrupt that ends a read at once, also
// on a camera that went silent, and the detached thread frees the record
// when it ends, so a start that follows at once never shares it.
#pragma once

#include "media/ipcam/onvif_tiny_task.h"
#include "media/onvif/onvif.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

struct AVFormatContext;
struct AVDictionary;

// The codec hint the reader stores (H.264 as the board's FFmpeg numbers it).
constexpr int32_t FFMPEG4ONVIF_CODEC_H264 = 28;

// The reader's data: the address holds the camera's login (never printed).
struct ffmpeg4onvif_dat {
    char rtsp[ONVIF_ADDR_SIZE];
    int32_t rate;
    int32_t channel;
    int32_t width;
    int32_t height;
    uint8_t flag;
    int32_t codec;
    AVFormatContext* ic;    // the opened input, or null
    AVDictionary* options;  // its open parameters
    int32_t video_index;    // -1 when the stream has no video
};

// 1 from a start until the next stop.
extern std::atomic<int> ffmpeg4onvif_protect_flag;

// Starts a reader of the address. -1 while the protect flag is set (a view
// runs) or when its thread cannot be made; 0.
int api_start_ffmpeg4onvif(const char* address, int channel, int width, int height, int rate);
// Clears the protect flag, disarms an armed photo and stops the reader. 0.
int api_stop_ffmpeg4onvif();

// The reader's callbacks (task->data is its record).
int task_ffmpeg4onvif_init(Onvif_Tiny_Task* task);
int task_ffmpeg4onvif_process(Onvif_Tiny_Task* task);
int task_ffmpeg4onvif_exit(Onvif_Tiny_Task* task);

// One video packet as the decoder takes it, at the start of buffer: a
// 3-byte start code gets a 0 in front (00 00 00 01). The frame's length, or
// -1 when it is empty or would not fit capacity bytes (nothing written).
int ffmpeg4onvif_frame_put(uint8_t* buffer, size_t capacity, const uint8_t* packet, size_t size);
// The address with its login left out ("rtsp://<host>/<path>"), for lines.
void ffmpeg4onvif_address_for_lines(const char* rtsp, char* out, size_t size);
