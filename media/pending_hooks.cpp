// Stand-ins for the functions of this folder whose modules are not built
// yet: each reports its call as a hook and does nothing else. A module that
// lands removes its stand-ins from here.
#include "media/memo.h"
#include "media/video_cs.h"

#include "platform/hook.h"

int init_video_cs_service()
{
    hook_call("init_video_cs_service"); return 0;
}

int memo_vd_record_init()
{
    hook_call("memo_vd_record_init"); return 0;
}

int memo_vd_playback_init()
{
    hook_call("memo_vd_playback_init"); return 0;
}
