// Stand-ins for the functions of this folder whose modules are not built
// yet: each reports its call as a hook and does nothing else. A module that
// lands removes its stand-ins from here.
#include "base/debug_sbu.h"
#include "base/device_identity.h"
#include "base/health.h"
#include "base/io_server.h"
#include "base/ring.h"
#include "base/rtc.h"
#include "base/stack_ai.h"

#include "platform/hook.h"

#include <algorithm>
#include <cstdio>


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

int qel_TaskInit_Ring()
{
    hook_call("qel_TaskInit_Ring"); return 0;
}

void qel_TaskProcessEvent_Ring(const uint8_t* message, int length)
{
    hook_call("qel_TaskProcessEvent_Ring", "%d,%d len=%d", length > 4 ? message[4] : -1,
              length > 5 ? message[5] : -1, length);
}

// No ring plays until ring control is built.
int RingGetState()
{
    hook_call("RingGetState");
    return 0;
}

int qel_TaskInit_Rtc()
{
    hook_call("qel_TaskInit_Rtc"); return 0;
}

void qel_TaskProcessEvent_Rtc(const uint8_t*, int length)
{
    hook_call("qel_TaskProcessEvent_Rtc", "len=%d", length);
}
