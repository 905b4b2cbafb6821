// Stand-ins for the functions of this folder whose modules are not built
// yet: each reports its call as a hook and does nothing else. A module that
// lands removes its stand-ins from here.
#include "base/debug_sbu.h"
#include "base/device_identity.h"
#include "base/go_server.h"
#include "base/health.h"
#include "base/io_server.h"
#include "base/led.h"
#include "base/l2_layer.h"
#include "base/stack_ai.h"
#include "base/sundry.h"
#include "base/udp_io_server.h"
#include "base/unit_sr.h"

#include "platform/hook.h"

std::atomic<uint8_t> myAddr{0x80};

int GetPhMFGSnInit()
{
    hook_call("GetPhMFGSnInit"); return 0;
}

int api_create_default_sip_info()
{
    hook_call("api_create_default_sip_info"); return 0;
}

int qel_ObjectInit_SR()
{
    hook_call("qel_ObjectInit_SR"); return 0;
}

int qel_TaskInit_go_server()
{
    hook_call("qel_TaskInit_go_server"); return 0;
}

int qel_TaskInit_io_server()
{
    hook_call("qel_TaskInit_io_server"); return 0;
}

int API_Event_IoServer_InnerRead_All(int index, void*)
{
    hook_call("API_Event_IoServer_InnerRead_All", "%d", index);
    return -3;
}

int API_Event_IoServer_InnerWrite_All(int index, const void*)
{
    hook_call("API_Event_IoServer_InnerWrite_All", "%d", index);
    return -3;
}

int API_Event_IoServer_InnerReadDefault_All(int index, void*)
{
    hook_call("API_Event_IoServer_InnerReadDefault_All", "%d", index);
    return -3;
}

int qel_TaskInit_sundry()
{
    hook_call("qel_TaskInit_sundry"); return 0;
}

int qel_TaskInit_debug_sbu()
{
    hook_call("qel_TaskInit_debug_sbu"); return 0;
}

int qel_TaskInit_StackAI()
{
    hook_call("qel_TaskInit_StackAI"); return 0;
}

int init_udp_io_server_instance()
{
    hook_call("init_udp_io_server_instance"); return 0;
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

void L2_LayerMonitorService()
{
    hook_call("L2_LayerMonitorService");
}

int API_LedControl(int request, int arg1, int arg2)
{
    hook_call("API_LedControl", "%d,%d,%d", request, arg1, arg2); return 0;
}
