// The SoC's video drivers as the unit speaks to them: request numbers, the
// V4L1 records of the capture unit in the board's 32-bit layouts (every
// field 32 or 16 bits, so the host lays them out alike), the encoder's
// 188-byte parameter record and the LCD's vendor requests. Both the unit's
// code and the host's stand-ins (platform/video_dev, platform/h264enc_dev,
// platform/fb_dev) use this one header.
#pragma once

#include <cstddef>
#include <cstdint>

// ---- capture unit, /dev/video0 (V4L1) ----
constexpr unsigned long VIDIOCGCAP = 0x803C7601;
constexpr unsigned long VIDIOCGPICT = 0x800E7606;
constexpr unsigned long VIDIOCSPICT = 0x400E7607;
constexpr unsigned long VIDIOCCAPTURE = 0x40047608;
constexpr unsigned long VIDIOCSWIN = 0x4020760A;
constexpr unsigned long VIDIOCSYNC = 0x40047612;
constexpr unsigned long VIDIOCMCAPTURE = 0x40107613;
constexpr unsigned long VIDIOCGMBUF = 0x80887614;
constexpr unsigned long VIDIOC_FRAME_INFO = 0x8044761E;  // 68-byte frame information
constexpr unsigned long VIDIOC_G_CTRL = 0xC008561B;
constexpr unsigned long VIDIOC_S_CTRL = 0xC008561C;

constexpr uint32_t VID_TYPE_CAPTURE = 1;
constexpr uint16_t VIDEO_PALETTE_YUV422 = 7;
constexpr uint32_t VIDEO_CAPTURE_FORMAT = 50;  // the capture request's format
constexpr int VIDEO_MAX_FRAME = 32;
// Word of the frame-information answer that holds the planar 4:2:0 address.
constexpr int VIDEO_FRAME_INFO_WORDS = 17;
constexpr int VIDEO_FRAME_INFO_PLANAR_WORD = 14;
// The packed 4:2:2 picture inside each frame of the mapped buffer.
constexpr size_t VIDEO_PACKED_OFFSET = 512;
constexpr size_t VIDEO_PACKED_STRIDE = 1600;
constexpr int VIDEO_SENSOR_WIDTH = 640;
constexpr int VIDEO_SENSOR_HEIGHT = 480;
// Sensor controls (VIDIOC_S_CTRL ids).
constexpr uint32_t VIDEO_CTRL_BRIGHTNESS = 1, VIDEO_CTRL_CONTRAST = 2, VIDEO_CTRL_COLOR = 3,
                   VIDEO_CTRL_STANDARD = 4;

struct video_capability {  // 60 bytes
    char name[32];
    int32_t type;
    int32_t channels, audios;
    int32_t maxwidth, maxheight, minwidth, minheight;
};
struct video_picture {  // 14 bytes
    uint16_t brightness, hue, colour, contrast, whiteness, depth, palette;
};
struct video_mbuf {  // 136 bytes
    int32_t size;
    int32_t frames;
    int32_t offsets[VIDEO_MAX_FRAME];
};
struct video_mmap {  // 16 bytes
    uint32_t frame;
    int32_t height, width;
    uint32_t format;
};
struct video_window {  // 32 bytes; clips is a 32-bit address on the board
    uint32_t x, y, width, height, chromakey, flags;
    uint32_t clips;
    int32_t clipcount;
};
struct video_control {  // 8 bytes
    uint32_t id;
    int32_t value;
};
// The V4L2 crop requests the capture driver also answers (records without
// pointers: the same on the board and the host).
constexpr unsigned long VIDIOC_CROPCAP = 0xC02C563A;  // Video_Crop_Cap, 44 bytes
constexpr unsigned long VIDIOC_G_CROP = 0xC014563B;   // Video_Crop, 20 bytes
constexpr uint32_t VIDEO_BUF_TYPE_CAPTURE = 1;
struct Video_Rect {
    int32_t left, top;
    uint32_t width, height;
};
struct Video_Crop_Cap {
    uint32_t type;
    Video_Rect bounds, defrect;
    uint32_t aspect_numerator, aspect_denominator;
};
struct Video_Crop {
    uint32_t type;
    Video_Rect c;
};
static_assert(sizeof(Video_Crop_Cap) == 44 && sizeof(Video_Crop) == 20, "the V4L2 crop records' sizes");

static_assert(sizeof(video_capability) == 60 && sizeof(video_picture) == 14 && sizeof(video_mbuf) == 136 &&
                  sizeof(video_mmap) == 16 && sizeof(video_window) == 32 && sizeof(video_control) == 8,
              "the board's record sizes, as the request numbers carry them");

// ---- H.264 encoder, /dev/w55fa92_264enc ----
constexpr unsigned long FAVC_IOCTL_ENCODE_INIT = 0x4173;
constexpr unsigned long FAVC_IOCTL_ENCODE_FRAME = 0x4175;
constexpr unsigned long FAVC_IOCTL_GET_BSINFO = 0x4185;  // {address, size, map offset}
constexpr int H264_ENC_PARAM_WORDS = 47;                 // 188 bytes
enum H264_Enc_Word : int {
    ENC_W_VERSION = 0,  // 65,536
    ENC_W_BIT_RATE = 1,
    ENC_W_WIDTH = 2,
    ENC_W_HEIGHT = 3,
    ENC_W_FRAME_RATE = 4,
    ENC_W_5 = 5,
    ENC_W_MAX_QUANT = 6,
    ENC_W_MIN_QUANT = 7,
    ENC_W_INIT_QUANT = 8,
    ENC_W_KEY_A = 9,  // 1 for a forced key frame, -1 otherwise
    ENC_W_KEY_B = 10,
    ENC_W_Y = 16,
    ENC_W_U = 18,
    ENC_W_V = 19,
    ENC_W_OUT = 21,
    ENC_W_LENGTH = 22,  // the bitstream length comes back here
};

// ---- LCD, /dev/fb0 vendor requests ----
constexpr unsigned long IOCTL_LCD_GET_DMA_BASE = 0x80047620;
constexpr unsigned long IOCTL_LCD_VIDEO_FORMAT = 0x40047632;  // 5: capture preview, 1: playback
constexpr unsigned long IOCTL_LCD_VIDEO_ENABLE = 0x40047633;
constexpr unsigned long IOCTL_LCD_PREVIEW = 0x8004762B;      // 1 on, 0 off

// ---- H.264 decoder, /dev/w55fa92_264dec ----
constexpr unsigned long FAVC_IOCTL_DECODE_INIT = 0x4170;
constexpr unsigned long FAVC_IOCTL_DECODE_FRAME = 0x4172;
constexpr unsigned long FAVC_IOCTL_GET_BS_SIZE = 0x4186;   // u32 out: the bitstream buffer size
constexpr unsigned long FAVC_IOCTL_GET_OUT_INFO = 0x4188;  // {output address, output size} out; mmap maps it
constexpr int H264_DEC_PARAM_WORDS = 23;                   // 92 bytes, the init and the frame records
enum H264_Dec_Word : int {
    DEC_W_VERSION = 0,  // init: 65,536
    DEC_W_WIDTH = 1,    // init: width and height, then again in words 3 and 4
    DEC_W_HEIGHT = 2,
    DEC_W_WIDTH2 = 3,
    DEC_W_HEIGHT2 = 4,
    DEC_W_LENGTH = 5,  // frame: bitstream length and address
    DEC_W_BITSTREAM = 6,
    DEC_W_Y = 7,  // frame: the output planes
    DEC_W_U = 8,
    DEC_W_V = 9,
    DEC_W_RESULT = 10,   // answer: the value given back when a picture came
    DEC_W_PICTURE = 20,  // answer: non-zero when the request produced a picture
};

// ---- scaler, /dev/vpe ----
constexpr unsigned long VPE_INIT = 0x6B82;
constexpr unsigned long VPE_IO_SET = 0x40046B83;        // u32: 90
constexpr unsigned long VPE_SET_MMU_MODE = 0x40046B8B;  // u32: 0
constexpr unsigned long VPE_IO_GET = 0x40046B86;        // the job record (Vpe_Job)
constexpr unsigned long VPE_WAIT_INTERRUPT = 0x6B87;
constexpr unsigned long VPE_TRIGGER = 0x6B88;
constexpr uint32_t VPE_SRC_PLANAR_420 = 1;
constexpr uint32_t VPE_DST_RGB565 = 2;
constexpr uint32_t VPE_DST_BGRA = 3;
// The scaler's job: a planar 4:2:0 source into an RGB destination at
// dest + left offset, lines (left + width + remainder) pixels apart. 64 bytes.
struct Vpe_Job {
    uint32_t src_y, src_u, src_v;
    uint32_t src_kind;  // 1: planar 4:2:0
    uint32_t src_width, src_height;
    uint32_t zero0, zero1;
    uint32_t dest;
    uint32_t dest_format;  // 2 RGB565, 3 BGRA
    uint32_t dest_width, dest_height;
    uint32_t dest_left;       // pixels before the picture on each line
    uint32_t dest_remainder;  // pixels of each line after the picture
    uint32_t zero2, zero3;
};
static_assert(sizeof(Vpe_Job) == 64, "sixteen words");

// ---- JPEG engine, /dev/video1 (/dev/video0 on a SoC without the second node) ----
constexpr unsigned long JPEG_GET_JPEG_BUFFER = 0x80047681;  // u32 out: the engine buffer's size; mmap maps it
constexpr unsigned long JPEG_S_PARAM = 0x40747679;          // the 116-byte parameter record in
constexpr unsigned long JPEG_TRIGGER = 0x40747678;          // the record again; runs the job
constexpr unsigned long JPEG_SET_ENCOUPUT_RESERVED = 0x40047682;  // u32 in: bytes the encoder leaves free
constexpr unsigned long JPEG_SET_ENC_USER_QTABLE = 0x4004768B;    // u32 in: 0 (the built-in tables)
constexpr size_t JPEG_PARAM_SIZE = 116;
constexpr size_t JPEG_INFO_SIZE = 28;  // the answer read after a trigger
// Byte offsets in the parameter record (32-bit words in the CPU's order,
// except the two bytes at 96 and 97).
enum Jpeg_Param_Offset : size_t {
    JPEG_P_FB_MAP = 16,      // decode: the frame-buffer mapping
    JPEG_P_DMA_BASE = 24,    // decode: where the picture goes
    JPEG_P_SRC_LENGTH = 28,  // source bytes at the buffer's start
    JPEG_P_OUT_ROOM = 32,    // bytes after the source the engine may use
    JPEG_P_LINE = 36,        // decode: LCD width (the output stride); encode: packed source width
    JPEG_P_DECODE_MODE = 64,
    JPEG_P_ENCODE = 68,      // 1 encode, 0 decode
    JPEG_P_WORD72 = 72,
    JPEG_P_WIDTH = 76,       // the picture (decode) or the output (encode)
    JPEG_P_HEIGHT = 80,
    JPEG_P_SRC_WIDTH = 88,
    JPEG_P_SRC_HEIGHT = 92,
    JPEG_P_QSCALE_Y = 96,    // bytes
    JPEG_P_QSCALE_C = 97,
    JPEG_P_PACKED = 100,     // 1 packed 4:2:2 source, 0 planar 4:2:0
    JPEG_P_SRC_FORMAT = 104, // 168 packed, 160 planar
    JPEG_P_WORD108 = 108,
    JPEG_P_WORD112 = 112,
};
// Words of the 28-byte answer.
enum Jpeg_Info_Word : int {
    JPEG_I_WIDTH = 0,
    JPEG_I_HEIGHT = 2,
    JPEG_I_STRIDE = 3,
    JPEG_I_STATUS = 5,
    JPEG_I_LENGTH = 6,
};
enum Jpeg_Status : uint32_t {
    JPEG_DECODE_COMPLETE = 11,
    JPEG_DECODE_ERROR = 12,
    JPEG_DECODE_PARAM_ERROR = 13,
    JPEG_MEM_SHORTAGE = 15,
    JPEG_ENCODE_DONE = 0,
};
constexpr uint32_t JPEG_DECODE_MODE_OUTPUT = 24609;
constexpr uint32_t JPEG_SRC_PACKED_422 = 168, JPEG_SRC_PLANAR_420 = 160;
