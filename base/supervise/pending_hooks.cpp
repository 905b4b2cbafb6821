// Stand-ins for the functions of this folder whose modules are not built
// yet: each reports its call as a hook and does nothing else. A module that
// lands removes its stand-ins from here.
#include "base/supervise/debug_sbu.h"
#include "base/supervise/device_identity.h"
#include "base/supervise/health.h"

#include "platform/hook.h"

int Stm8HeartBeatServiceInit()
{
    hook_call("Stm8HeartBeatServiceInit"); return 0;
}

void ReceiveRestarNotify()
{
    hook_call("ReceiveRestarNotify");
}

void RecvThreadHeartbeatReply(uint32_t mask) { hook_call("RecvThreadHeartbeatReply", "%u", mask); }

