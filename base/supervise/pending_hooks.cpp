// Stand-ins for the functions of this folder whose modules are not built
// yet: each reports its call as a hook and does nothing else. A module that
// lands removes its stand-ins from here.
#include "base/supervise/debug_sbu.h"
#include "base/supervise/device_identity.h"
#include "base/supervise/health.h"

#include "platform/hook.h"

int GetPhMFGSnInit()
{
    hook_call("GetPhMFGSnInit"); return 0;
}

int api_create_default_sip_info()
{
    hook_call("api_create_default_sip_info"); return 0;
}

int qel_TaskInit_debug_sbu()
{
    hook_call("qel_TaskInit_debug_sbu"); return 0;
}

int Stm8HeartBeatServiceInit()
{
    hook_call("Stm8HeartBeatServiceInit"); return 0;
}

void ReceiveRestarNotify()
{
    hook_call("ReceiveRestarNotify");
}

void UpdateSwVer()
{
    hook_call("UpdateSwVer");
}
