// Stand-ins for the functions of this folder whose modules are not built
// yet: each reports its call as a hook and does nothing else. A module that
// lands removes its stand-ins from here.
#include "media/record/avi_record.h"
#include "media/photo/jpeg_photo.h"
#include "media/record/memo.h"
#include "media/photo/photo.h"
#include "media/video/picture_adjust.h"
#include "media/video/video_display.h"
#include "media/video/video_format.h"
#include "media/audio/talk_audio.h"
#include "media/audio/system_setting.h"
#include "media/ipcam/onvif.h"

#include "platform/hook.h"

#include <arpa/inet.h>
#include <cstdio>

// Not a video server yet: every remote request is refused.
int api_video_s_service_adjust(Image_Adjust_Req* r)
{
    hook_call("api_video_s_service_adjust", "operation=%u item=%u steps=%u,%u,%u", r->operation, r->item,
              r->contrast, r->bright, r->color);
    return -1;
}

int api_video_s_service_adjust_reply(uint32_t ip, uint16_t packet_id, const Image_Adjust_Req* r)
{
    hook_call("api_video_s_service_adjust_reply",
              "ip=0x%08x id=%u operation=%u item=%u steps=%u,%u,%u reserved=%u result=%u", ntohl(ip), packet_id,
              r->operation, r->item, r->contrast, r->bright, r->color, r->reserved, r->result);
    return 0;
}

int api_video_s_service_getpara_reply(uint32_t ip, uint16_t packet_id)
{
    hook_call("api_video_s_service_getpara_reply", "ip=0x%08x id=%u", ntohl(ip), packet_id);
    return 0;
}

int API_ChangeVideoFormat(int format)
{
    hook_call("API_ChangeVideoFormat", "%d", format); return 0;
}

int api_onvif_stop_mointor_one_stream()
{
    hook_call("api_onvif_stop_mointor_one_stream");
    return 0;
}

// No photos yet: capture and show fail.
void jpegState_lock_init() {}

int API_JpegCaptureStart(const char* name, Jpeg_Done_Callback)
{
    hook_call("API_JpegCaptureStart", "%s", name != nullptr ? name : "");
    return -1;
}

int API_JpegPlaybackStart(const char* name)
{
    hook_call("API_JpegPlaybackStart", "%s", name != nullptr ? name : "");
    return -1;
}

int API_jpegPlaybackStop()
{
    hook_call("API_jpegPlaybackStop"); return 0;
}

// The photo capture is never armed yet.
int API_JpegCaptureing(const uint8_t*, int, int, int)
{
    return -1;
}

int API_JpegCaputureStop()
{
    return -1;
}

Image_Para imagePara{5, 5, 5};

int API_LoadImagePara()
{
    hook_call("API_LoadImagePara");
    imagePara = Image_Para{5, 5, 5};
    return 0;
}

int UpdateImagePara(const Image_Para* para)
{
    hook_call("UpdateImagePara", "bri=%d,col=%d,con=%d", para->bright, para->color, para->contrast);
    return 0;
}

// Picture adjustment from the call and monitor pages.
int API_GetImagePara(uint8_t* bright, uint8_t* color)
{
    hook_call("API_GetImagePara");
    *bright = imagePara.bright;
    *color = imagePara.color;
    return 0;
}

int api_video_s_service_adjust_bright(int up)
{
    hook_call("api_video_s_service_adjust_bright", "%d", up);
    return -1;
}

int api_video_s_service_adjust_color(int up)
{
    hook_call("api_video_s_service_adjust_color", "%d", up);
    return -1;
}

int api_video_c_service_adjust_bright_apply(int up)
{
    hook_call("api_video_c_service_adjust_bright_apply", "%d", up);
    return -1;
}

int api_video_c_service_adjust_color_apply(int up)
{
    hook_call("api_video_c_service_adjust_color_apply", "%d", up);
    return -1;
}

int api_video_c_service_getpara_apply(uint8_t*, uint8_t*)
{
    hook_call("api_video_c_service_getpara_apply");
    return -1;
}
