// Stand-ins for the functions of this folder whose modules are not built
// yet: each reports its call as a hook and does nothing else. A module that
// lands removes its stand-ins from here.
#include "media/record/avi_record.h"
#include "media/record/memo.h"
#include "media/video/video_display.h"
#include "media/audio/talk_audio.h"
#include "media/audio/system_setting.h"

#include "platform/hook.h"

#include <arpa/inet.h>
#include <cstdio>

