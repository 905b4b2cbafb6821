// Stand-ins for the functions of this folder whose modules are not built
// yet: each reports its call as a hook and does nothing else. A module that
// lands removes its stand-ins from here.
#include "call/call_server.h"
#include "call/linphone_if.h"
#include "call/local_monitor.h"

#include "platform/hook.h"

int init_vdp_callserver_task()
{
    hook_call("init_vdp_callserver_task"); return 0;
}

int qel_TaskInit_LocalMonitor()
{
    hook_call("qel_TaskInit_LocalMonitor"); return 0;
}

int init_linphone_if_service()
{
    hook_call("init_linphone_if_service"); return 0;
}
