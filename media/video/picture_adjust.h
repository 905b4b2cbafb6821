// Picture adjustment: contrast, brightness and colour of the camera input,
// stepped locally or by the unit watching this unit's video.
#pragma once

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

// Server side: applies a remote request while this unit serves video (0),
// else -1; the steps in force land in the request.
int api_video_s_service_adjust(Image_Adjust_Req* request);
// Reply 0x0090 with the record, to ip with the request's packet id. 0, -1.
int api_video_s_service_adjust_reply(uint32_t ip, uint16_t packet_id, const Image_Adjust_Req* request);
// Reply 0x0091 {brightness, colour}. 0, -1.
int api_video_s_service_getpara_reply(uint32_t ip, uint16_t packet_id);

// The picture steps (0..9 each) in force.
struct Image_Para {
    uint8_t contrast;
    uint8_t bright;
    uint8_t color;
};
extern Image_Para imagePara;
// Reads the three steps into imagePara: 1 read, 0 the defaults (5) taken.
int API_LoadImagePara();
// Applies the steps to the sensor while the capture is open. 0.
int UpdateImagePara(const Image_Para* para);

// The pages' picture steps. The local camera's brightness and colour (0..9):
// 0. One step of the local picture (up when non-zero), as a request
// would: 0, -1 while no camera is shown.
int API_GetImagePara(uint8_t* bright, uint8_t* color);
int api_video_s_service_adjust_bright(int up);
int api_video_s_service_adjust_color(int up);
// The same asked of the unit whose video this unit shows: 0, -1.
int api_video_c_service_adjust_bright_apply(int up);
int api_video_c_service_adjust_color_apply(int up);
int api_video_c_service_getpara_apply(uint8_t* bright, uint8_t* color);
