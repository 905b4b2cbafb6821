// The IP camera's picture on the LCD: each H.264 access unit the RTSP
// reader hands over is decoded on the SoC's decoder at the camera's size and
// scaled onto the LCD's video screens (media/video/video_display.h), centred
// in the left 640 x 480 at the output size; it also goes to the clip
// recorder and, decoded, to an armed photo.
//
// The display record (h264_show_ins) is under one mutex: the state (0 idle,
// 1 starting, 2 running, 3 stopping), the sizes, the resize flag, the count
// of frames since the first sequence parameter set, and the decoder, scaler
// and LCD records. A frame is decoded and scaled with the mutex held, so a
// stop (which takes it) never closes a device under a frame.
#pragma once

#include <cstdint>

enum H264_Show_State : int { H264_SHOW_IDLE = 0, H264_SHOW_STARTING = 1, H264_SHOW_RUNNING = 2, H264_SHOW_STOPPING = 3 };

// State 0 and count 0 (when idle). 0.
int api_h264_show_initial();
// Opens the LCD's video buffers (video mode), the scaler from the source
// size to the output size and the decoder at the source size, from idle
// only. 0; -1 when not idle or a device failed (what was opened is closed).
int api_h264_show_start(int src_width, int src_height, int out_width, int out_height);
// New sizes, taken at the next decoded frame (the zoom). 0, -1 when idle.
int api_h264_show_update(int src_width, int src_height, int out_width, int out_height);
// One access unit (Annex B), in a plat_dma_alloc buffer that the decoder
// reads by address. Frames wait for one that starts with a sequence
// parameter set (past any leading access unit delimiters); a frame past the
// decoder's bitstream limit is dropped with a line and the display waits for
// the next one. 0 decoded and shown; -1 not running, dropped or not decoded.
int api_h264_show_dump_buf(const uint8_t* frame, int length);
// The steps behind it (also nothing unless running).
int h264_show_dump_buf(const uint8_t* frame, int length);
// A frame was lost before it came here (the reader could not hold it): the
// display waits for the next sequence parameter set. 0.
int api_h264_show_wait_key_frame();
// Closes the decoder, the scaler and the LCD's video buffers (black) and
// goes back to idle. 0.
int api_h264_show_stop();
// 1 while running.
int api_h264_show_just_running();
int get_h264_show_state();
void set_h264_show_state(int state);
// The decoder's bitstream limit while running (the largest frame it takes),
// else 0.
uint32_t api_h264_show_bitstream_limit();
