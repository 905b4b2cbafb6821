// Video decoding and display: H.264 video received from another unit shown on
// the LCD. A receive thread takes the multicast fragments of the accepted
// sender and hands them to the frame reassembler (media/video/video_fragment.h); a
// decode thread decodes each complete frame on the SoC's decoder
// (/dev/w55fa92_264dec) into planar 4:2:0 and has the scaler (/dev/vpe)
// convert it into the hidden one of the LCD's two video screens (/dev/fb0),
// then pans to it. The decoder, LCD and scaler functions serve AVI playback
// and the IP-camera viewer too.
#pragma once

#include "platform/soc_video.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <linux/fb.h>
#include <netinet/in.h>

constexpr uint32_t DISPLAY_USER_LOCAL = 1;      // tested by local_display_is_enable
constexpr uint32_t DISPLAY_USER_MULTICAST = 2;  // the remote view
constexpr int H264_DEC_FRAME_BUFFER = 460800;   // the decode thread's copy of a frame
constexpr int H264_RCV_DATAGRAM_MAX = 1226;

// Decoder record, one per user.
struct H264Obj {
    int fd = -1;
    uint32_t bs_size = 0;         // the driver's bitstream limit
    uint32_t out_info[2] = {0, 0};  // output buffer: address word, size
    uint8_t* out_map = nullptr;   // the output buffer as mapped
    int width = 0, height = 0;
    std::array<uint32_t, H264_DEC_PARAM_WORDS> param{};  // the 92-byte init record
    uint32_t y = 0, u = 0, v = 0;                        // output planes as the hardware sees them
};

// LCD video record.
struct VpostObj {
    int fd = -1;
    fb_var_screeninfo var{};
    uint32_t dma_base = 0;
    uint8_t* map = nullptr;  // both screens
    size_t map_length = 0;
};

// Scaler record.
struct VpeObj {
    int fd = -1;
    int toggle = 0;  // set: buffer 1 is drawn next
    Vpe_Job job{};
};

// Receive record.
struct Receive {
    int sock = -1;
    sockaddr_in sender{};
    sockaddr_in bind_addr{};
    uint32_t group = 0;  // IPv4, network order
    uint16_t port = 0;
    int multicast = 0;
    int resolution = 1;  // the sender's: 0 320x240, 1 480x272, 2 640x480
};

// ---- the remote view ----
// group: IPv4 in network order; port in host order. The display references.
uint32_t API_FromMulticastJoin(uint16_t port, uint32_t group, int resolution);
uint32_t API_FromMulticastLeave();
// The unit whose subscription was accepted (IPv4, network order; 0: none).
// Only its datagrams are shown; a leave forgets it.
void API_FromMulticastSender(uint32_t sender);
// 0 (also when already started), -1.
int start_h264_dec_process(int multicast, uint16_t port, uint32_t group, int resolution);
int close_h264_dec_process();
// References after the call.
uint32_t open_video_display_device(uint32_t user);
uint32_t close_video_display_device(uint32_t user);
void display_decoded_video();
void GetH264DecVideo(int* width, int* height);
int SetH264DecVideo();
uint32_t local_display_is_enable();
// Opens and closes the decode thread's decoder. 0, -1.
int open_h264_dec_device(int width, int height);
int close_h264_dec_device();

// State of the receive and decode pair: 0 idle, 1 start, 2 run, 3 stop.
void video_process_state_init();
int video_process_state_get();
int video_process_state_set_idle();
int video_process_state_set_start();
int video_process_state_set_run();
int video_process_state_set_stop();

// ---- decoder ----
int InitH264Dec(H264Obj** obj, int width, int height);
// bitstream: a plat_dma_alloc buffer. The driver's value (0 when no
// picture came), -1 on failure.
int DecodeH264(H264Obj* obj, const uint8_t* bitstream, int length);
int CloseH264Dec(H264Obj* obj);
void* H264DecMalloc0(size_t size);

// ---- LCD video buffers ----
int InitVpost(VpostObj** obj);
int CloseVpost(VpostObj* obj);
int InitVpost4ClearScreen();

// ---- scaler ----
int InitVpe(VpeObj** obj, VpostObj* lcd, int src_width, int src_height);
int InitVpe2(VpeObj** obj, VpostObj* lcd, int src_width, int src_height, int dest_width, int dest_height);
int update_vpe_resolution(VpeObj* obj, VpostObj* lcd, int src_width, int src_height, int dest_width,
                          int dest_height);
// Shows the decoder's picture: pans to the picture drawn the time before and
// draws this one into the other screen. On failure the scaler is closed (the
// record freed) and -1 comes back.
int FormatConversion(VpeObj* obj, VpostObj* lcd, H264Obj* dec);
int FormatConversion2(VpeObj* obj, VpostObj* lcd, H264Obj* dec, int picture_height);
int CloseVpe(VpeObj** obj);
