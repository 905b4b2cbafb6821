// Camera capture and H.264 encoding: one capture thread reads each frame of
// /dev/video0 once and serves every user of it: the LCD preview (the capture
// driver draws it), the encoder /dev/w55fa92_264enc, the AVI recorder, the
// multicast sender (fragments of media/video/video_fragment.h, paced to one frame
// per 50 ms) and the JPEG photo capture. Two users hold the capture open by
// reference bits: 1 the local view, 2 the multicast sender; the first opens
// encoder, device and thread, the last closes them.
#pragma once

#include "platform/soc_video.h"

#include <array>
#include <cstdint>
#include <mutex>

// The encoder settings, filled from resolution_type at every capture open.
// What the capture asks of the layers above: before the capture device is
// opened, the local monitor's hold for the external video program's
// monitor (call/local_monitor.h, video_block_for_linphone_mon); every
// encoded frame offered to the clip recorder (media/record/avi_record.h,
// API_Recording). Filled by app/hooks.cpp.
struct Video_Capture_Hooks {
    void (*before_open)();  // may be null: nothing to wait for
    // May be null (a program without the recorder): nothing is recorded.
    void (*record_frame)(const uint8_t* frame, int length);
};
extern Video_Capture_Hooks video_capture_hooks;

struct H264_Enc_Para {
    uint32_t bit_rate;       // 500,000
    uint32_t width;          // 0: 320, 2: 640, other: 480
    uint32_t height;         // 0: 240, 2: 480, other: 272
    uint32_t frame_rate;     // 20
    uint32_t word4;          // 1
    uint32_t word5;          // 10
    uint32_t max_quant;      // 40
    uint32_t min_quant;      // 0
    uint32_t init_quant;     // 30
    uint32_t key_interval;   // 40
};
void GetH264EncVideoPara(H264_Enc_Para* para);

constexpr uint32_t CAPTURE_USER_LOCAL = 1;
constexpr uint32_t CAPTURE_USER_MULTICAST = 2;
constexpr int H264_ENC_OUT_SIZE = 640 * 480 * 3 / 2;  // the thread's output buffer
constexpr int CAPTURE_RESTART_OPENS = 500;

// Capture device record.
struct V4lObj {
    int fd = -1;
    uint32_t palette = 0;
    int mapped = 0;
    uint32_t frame_size = 0;   // width x height x 2
    uint32_t frame_index = 0;
    uint8_t* buffer = nullptr;  // the mapped capture buffer
    size_t buffer_length = 0;
    int width = 0, height = 0;
    int fb_fd = -1;             // /dev/fb0, for the preview requests
    video_capability capability{};
    video_picture picture{};
    video_mbuf mbuf{};
    video_mmap capture{};
    video_window window{};
};

// Rate-control record (filled at start; nothing updates it per frame).
struct H264RateControl {
    uint32_t bit_rate, a, b, c, frame_rate, max_quant, min_quant, init_quant, word5;
    float fps;
};

// Encoder record.
struct H264EncObj {
    int fd = -1;
    uint32_t key_interval = 0;
    uint32_t bs_info[3] = {0, 0, 0};  // bitstream buffer: address, size, map offset
    void* bs_map = nullptr;
    std::array<uint32_t, H264_ENC_PARAM_WORDS> param{};  // the 188-byte record
    H264RateControl rate{};
};

// ---- users ----
void API_LocalCaptureOn();
void API_LocalCaptureOff();
// group: IPv4 in network order; port in host order.
void API_ToMulticastJoin(uint16_t port, uint32_t group);
void API_ToMulticastLeave();
// The reference bits after the call (0 when the open failed).
uint32_t open_video_capture_device(uint32_t user);
// The bits left.
uint32_t close_video_capture_device(uint32_t user);
// Start-up: the reference words and their locks.
void camera_process_state_init();

// ---- encoder ----
int open_h264_enc_device();
int close_h264_enc_device();
int h264_encode_is_enable();
int h264_encodesend_is_enable();
int InitH264Enc(H264EncObj** obj, const H264_Enc_Para* para);
// Encodes the planar 4:2:0 frame at the arena address y into out (an
// plat_dma_alloc buffer). The bitstream length, 0 on failure.
int EncodeH264(H264EncObj* obj, uint32_t y, uint8_t* out);
void CloseH264Enc(H264EncObj* obj);
void* H264EncMalloc0(size_t size);
void H264RateControlInit(H264RateControl* rc, uint32_t bit_rate, uint32_t a, uint32_t b, uint32_t c,
                         uint32_t frame_rate, uint32_t max_quant, uint32_t min_quant, uint32_t init_quant,
                         uint32_t word5);
uint32_t H264RateControlUpdate(H264RateControl* rc, uint32_t frame_bits);  // nothing calls it
// The next encoded frame is a key frame (a unit subscribed). Its argument.
int trigger_send_key_frame(int any);
// Asks for a hardware restart once 500 captures were opened. Its argument.
int capture_turn_on_just_full(int any);
uint32_t capture_turn_on_count();

// ---- multicast sending ----
// group IPv4 in network order, port in host order. 0, -1.
int open_h264_sock(uint32_t group, uint16_t port);
int close_h264_sock();
// One encoded frame as fragments, at least 50 ms after the previous one.
int send_h264_enc_data(const uint8_t* bitstream, int length);

// ---- capture device ----
V4lObj* InitV4l(int width, int height);
V4lObj* InitV4LDevice();
void CloseV4LDevice(V4lObj* obj);
// The frame's planar 4:2:0 arena address. 0, -1.
int ReadV4LPicture(V4lObj* obj, uint32_t* planar);
int TriggerV4LNextFrame(V4lObj* obj);
int SetV4LEncode(V4lObj* obj, int width, int height);
int SetV4LViewWindow(V4lObj* obj, int x, int y, int width, int height);
int StartV4LCapture(V4lObj* obj);
int StopV4LCapture(V4lObj* obj);
int StartPreview(V4lObj* obj);
int StopPreview(V4lObj* obj);
int StartFBPreviewFormat(V4lObj* obj);
// The LCD's video format back to playback (1), the preview's (5) ended.
int StopFBPreviewFormat(V4lObj* obj);
// The sensor's crop limits and its crop now. 0, or -1 with "VIDIOC_CROPCAP
// fail" / "VIDIOC_G_CROP fail".
int QueryV4LZoomInfo(V4lObj* obj, Video_Crop_Cap* cap, Video_Crop* crop);
// /dev/fb0 opened and its visible screen mapped (after FBIOGET_VSCREENINFO),
// for drawing a picture straight into the video plane.
struct Fb_Device {
    int fd = -1;
    uint8_t* mem = nullptr;
    int width = 0, height = 0, bytes_per_pixel = 0;
    size_t length = 0;
};
// 0, or -1 (nothing left open). CloseFBDevice undoes it.
int InitFBDevice(Fb_Device* fb);
void CloseFBDevice(Fb_Device* fb);
// Sensor controls: 1, or -1.
int SetSensorBrigness(V4lObj* obj, int value);
int SetSensorContrast(V4lObj* obj, int value);
int SetSensorColor(V4lObj* obj, int value);
int GetSensorBrigness(V4lObj* obj, int* value);
int GetSensorContrast(V4lObj* obj, int* value);
int GetSensorColor(V4lObj* obj, int* value);
// 0 PAL, 1 NTSC. 0, -1.
int set_sensor_vd_format(int standard);
int get_sensor_vd_format();
// The capture device while the capture thread runs, or nullptr.
V4lObj* video_capture_device();
// The same, held against the close while the record lives (the picture
// steps are written to the sensor from other threads).
struct Capture_Device_Hold {
    std::unique_lock<std::mutex> hold;
    V4lObj* device = nullptr;
};
Capture_Device_Hold video_capture_device_hold();
