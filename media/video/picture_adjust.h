// Picture adjustment: contrast, brightness and colour of the camera input,
// stepped locally or by the unit watching this unit's video.
#pragma once

#include <array>
#include <cstdint>

// Data of G9 command 0x0010 and its reply 0x0090, 16 bytes: u32 operation,
// u32 item, contrast, brightness and colour steps, one byte returned as
// received, u32 result (numbers little-endian).
constexpr int IMAGE_ADJUST_REQ_SIZE = 16;

struct Image_Adjust_Req {
    uint32_t operation;  // 0 read all, 1 set all three, 2 step down, 3 step up
    uint32_t item;       // 0 contrast, 1 brightness, 2 colour, 3 all three
    uint8_t contrast;
    uint8_t bright;
    uint8_t color;
    uint8_t reserved;
    uint32_t result;     // in the reply: 0 applied, 1 refused
};

inline uint32_t image_adjust_le32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0] | p[1] << 8 | p[2] << 16) | static_cast<uint32_t>(p[3]) << 24;
}

inline void image_adjust_put_le32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; i++) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// 0, or -1 when fewer than 16 bytes came.
inline int image_adjust_req_decode(const uint8_t* data, int length, Image_Adjust_Req* out)
{
    if (data == nullptr || length < IMAGE_ADJUST_REQ_SIZE) return -1;
    out->operation = image_adjust_le32(data);
    out->item = image_adjust_le32(data + 4);
    out->contrast = data[8];
    out->bright = data[9];
    out->color = data[10];
    out->reserved = data[11];
    out->result = image_adjust_le32(data + 12);
    return 0;
}

inline void image_adjust_req_encode(const Image_Adjust_Req& req, uint8_t* out)
{
    image_adjust_put_le32(out, req.operation);
    image_adjust_put_le32(out + 4, req.item);
    out[8] = req.contrast;
    out[9] = req.bright;
    out[10] = req.color;
    out[11] = req.reserved;
    image_adjust_put_le32(out + 12, req.result);
}

// ---- steps and their tables ----

// The picture steps (0..9 each) in force.
struct Image_Para {
    uint8_t contrast;
    uint8_t bright;
    uint8_t color;
};
constexpr uint8_t IMAGE_STEP_MAX = 9;
constexpr uint8_t IMAGE_STEP_DEFAULT = 5;

// Control values written to the sensor, by step (PAL, then NTSC).
inline constexpr std::array<uint8_t, 10> BIRGHTNESS_STEP_TAB = {176, 160, 176, 192, 208, 224, 0, 5, 21, 37};
inline constexpr std::array<uint8_t, 10> BIRGHTNESS_STEP_TAB_NTSC = BIRGHTNESS_STEP_TAB;
inline constexpr std::array<uint8_t, 10> CONTRAST_STEP_TAB = {48, 64, 80, 96, 112, 128, 144, 160, 176, 192};
inline constexpr std::array<uint8_t, 10> CONTRAST_STEP_TAB_NTSC = CONTRAST_STEP_TAB;
inline constexpr std::array<uint8_t, 10> COLOR_STEP_TAB_U = {136, 144, 152, 160, 176, 192, 208, 224, 240, 248};
inline constexpr std::array<uint8_t, 10> COLOR_STEP_TAB_V = COLOR_STEP_TAB_U;
inline constexpr std::array<uint8_t, 10> COLOR_STEP_TAB_U_NTSC = {96, 104, 112, 128, 144, 160, 176, 192, 208, 224};
inline constexpr std::array<uint8_t, 10> COLOR_STEP_TAB_V_NTSC = COLOR_STEP_TAB_U_NTSC;

// The steps in force (imagePara). The pages, the G9 channel and the capture
// thread all change them, so they are kept under the module's lock; this is
// a copy.
Image_Para image_para_in_force();

// ---- local settings ----
// Reads the three parameters (96, 42, 43) into the steps in force: 1 read,
// 0 the defaults (5, 5, 5) taken. A stored step above 9 is taken as 5.
int API_LoadImagePara();
// Reads contrast, brightness and colour (into the steps in force when out is
// nullptr): 1 when all three reads succeed, else 0.
int ReadImagePara(Image_Para* out);
// Writes the three parameters (5, 5, 5 for nullptr): 1 when all three writes
// succeed, else 0.
int WriteImagePara(const Image_Para* para);
// Applies the steps to the sensor through the tables of the video standard,
// while the capture device is open (else only the line is printed). 0.
int UpdateImagePara(const Image_Para* para);
// kind 0 contrast, 1 brightness, 2 colour: one step up (v1 non-zero) or down,
// wrapping 9 -> 0 and 0 -> 9; kind 3 sets contrast v1, brightness v2, colour
// v3 (refused, nothing changed, when one is above 9). The steps are applied
// and stored; the result is them packed: bits 0..7 contrast, 8..15
// brightness, 16..23 colour.
uint32_t ScreenAdjust(int kind, int v1, int v2 = 0, int v3 = 0);
uint32_t SetImageContrastInc();
uint32_t SetImageContrastDec();
uint32_t SetImageBrightInc();
uint32_t SetImageBrightDec();
uint32_t SetImageColorInc();
uint32_t SetImageColorDec();
uint32_t SetImageAllValue(int contrast, int bright, int color);
// The brightness and colour steps in force. 0.
int API_GetImagePara(uint8_t* bright, uint8_t* color);
// Prints the register values an older sensor took for these steps; nothing
// calls it.
void Video_ImageParaSet(int bright, int color, int contrast);
// Does nothing; nothing calls it. Its argument.
void* Video_ImageScaleSet(void* scale);

// ---- server side (this unit's camera is watched) ----
// A request from sender (IPv4, network order) while this unit is a video
// server: 0, with the steps in force in bytes 8..10; -1 when this unit
// serves no video, or when a change (operations 1..3) comes from a unit that
// is not one of its subscribers (a line says so). Reads stay open.
int api_video_s_service_adjust(Image_Adjust_Req* request, uint32_t sender);
// Performs the request (no checks of the sender): 0, -1 without a request or
// for steps above 9 in a set. Bytes 8..10 then hold the steps in force,
// byte 11 is kept.
int api_camera_server_adjust(Image_Adjust_Req* request);
// Reply 0x0090 with the record, to ip with the request's packet id, waiting
// for its acknowledge. 0, -1 (no record, or no acknowledge).
int api_video_s_service_adjust_reply(uint32_t ip, uint16_t packet_id, const Image_Adjust_Req* request);
int api_camera_server_adjust_reply(uint32_t ip, uint16_t packet_id, const Image_Adjust_Req* request);
// Reply 0x0091 {brightness, colour}. 0, -1.
int api_video_s_service_getpara_reply(uint32_t ip, uint16_t packet_id);
// One step of the local picture (up when non-zero), as a request would:
// api_camera_server_adjust's result. The contrast's only while this unit is
// a video client (else -1); nothing calls it.
int api_video_s_service_adjust_bright(int up);
int api_video_s_service_adjust_color(int up);
int api_video_s_service_adjust_contrast(int up);
int api_video_server_adjust_bright(int up);
int api_video_server_adjust_color(int up);
int api_video_server_adjust_contrast(int up);

// ---- client side (this unit shows another unit's video) ----
// One step asked of the video server of the client link: 0 when it answered
// that it applied it, -1 otherwise (no link, no answer in time, refused).
int api_video_c_service_adjust_bright_apply(int up);
int api_video_c_service_adjust_color_apply(int up);
int api_video_c_service_adjust_contrast_apply(int up);
// Sends the request as 0x0010 and takes the 16-byte reply into it (which
// holds what was sent when none came). 0, -1 as above.
int api_video_c_service_adjust_apply(Image_Adjust_Req* request);
int api_video_client_adjust_apply(Image_Adjust_Req* request);
// The server's brightness and colour steps (0x0011): 0, -1 (no link, no
// answer, or steps out of 0..9).
int api_video_c_service_getpara_apply(uint8_t* bright, uint8_t* color);
