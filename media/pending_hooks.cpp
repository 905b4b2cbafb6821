// Stand-ins for the functions of this folder whose modules are not built
// yet: each reports its call as a hook and does nothing else. A module that
// lands removes its stand-ins from here.
#include "media/avi_record.h"
#include "media/memo.h"
#include "media/picture_adjust.h"
#include "media/video_cs.h"
#include "media/video_format.h"
#include "media/video_source.h"
#include "media/talk_audio.h"
#include "media/avi_playback.h"
#include "media/onvif.h"
#include "media/photo.h"
#include "media/video_capture.h"

#include "platform/hook.h"

#include <arpa/inet.h>
#include <atomic>
#include <cstdio>

int init_video_cs_service()
{
    hook_call("init_video_cs_service");
    audio_to_process_state_init();
    audio_fm_process_state_init();
    audio_to_process_state_init_test();
    return 0;
}

// No clip is ever recorded yet (memo_video_record_start fails), so the
// recorder would store none of the talk path's blocks: nothing to report.
int API_WriteAudio(const uint8_t*, int)
{
    return 0;
}

int api_video_s_service_turn_off()
{
    hook_call("api_video_s_service_turn_off");
    return 0;
}

int memo_vd_record_init()
{
    hook_call("memo_vd_record_init"); return 0;
}

int memo_vd_playback_init()
{
    hook_call("memo_vd_playback_init"); return 0;
}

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

std::atomic<uint8_t> video_client_control{0};
std::atomic<Vdp_Common_Task*> video_client_ptr_tcb{nullptr};

uint8_t Video_State_Manage(uint8_t state)
{
    hook_call("Video_State_Manage", "%d", state);
    return state;
}

// No recorder yet: every start fails as with recording off.
int memo_video_record_start(const char* tag)
{
    hook_call("memo_video_record_start", "%s", tag != nullptr ? tag : "(none)");
    return -1;
}

void memo_video_record_filename(char* name, int size)
{
    if (name != nullptr && size > 0) snprintf(name, static_cast<size_t>(size), "-");
}

int API_ChangeVideoFormat(int format)
{
    hook_call("API_ChangeVideoFormat", "%d", format); return 0;
}

void Video_TurnOn() { hook_call("Video_TurnOn"); }
void Video_TurnOff() { hook_call("Video_TurnOff"); }
void Video_TurnOff_KeepPower() { hook_call("Video_TurnOff_KeepPower"); }

int api_onvif_stop_mointor_one_stream()
{
    hook_call("api_onvif_stop_mointor_one_stream");
    return 0;
}

int API_PlaybackClose()
{
    hook_call("API_PlaybackClose");
    return 0;
}

int API_jpegPlaybackStop()
{
    hook_call("API_jpegPlaybackStop");
    return -1;
}

int capture_turn_on_just_full(int value)
{
    hook_call("capture_turn_on_just_full", "%d", value);
    return value;
}
