// Stand-ins for the functions of this folder whose modules are not built
// yet: each reports its call as a hook and does nothing else. A module that
// lands removes its stand-ins from here.
#include "media/video_cs.h"

#include "platform/hook.h"

int init_video_cs_service()
{
    hook_call("init_video_cs_service"); return 0;
}
