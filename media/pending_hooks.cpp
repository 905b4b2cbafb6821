// Stand-ins for the functions of this folder whose modules are not built
// yet: each reports its call as a hook and does nothing else. A module that
// lands removes its stand-ins from here.
#include "media/record/avi_record.h"
#include "media/photo/jpeg_photo.h"
#include "media/record/memo.h"
#include "media/photo/photo.h"
#include "media/video/video_display.h"
#include "media/audio/talk_audio.h"
#include "media/audio/system_setting.h"
#include "media/ipcam/onvif.h"

#include "platform/hook.h"

#include <arpa/inet.h>
#include <cstdio>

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

