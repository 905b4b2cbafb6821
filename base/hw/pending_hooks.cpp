// Stand-ins for the functions of this folder whose modules are not built
// yet: each reports its call as a hook and does nothing else. A module that
// lands removes its stand-ins from here.
#include "base/hw/ring.h"
#include "base/hw/rtc.h"

#include "platform/hook.h"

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
