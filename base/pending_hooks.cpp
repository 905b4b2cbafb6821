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
#include "base/udp_io_server.h"

#include "platform/hook.h"

#include <algorithm>
#include <cstdio>


int qel_TaskInit_debug_sbu()
{
    hook_call("qel_TaskInit_debug_sbu"); return 0;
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

int IoResponseToRemote(const Io_Param_Msg* message)
{
    // A password's bytes stay out of the log.
    char data[2 * IO_VALUE_MAX + 1] = "";
    int n = std::min<int>(message->length, IO_VALUE_MAX);
    if (!io_param_is_secret(message->index))
        for (int i = 0; i < n; i++) snprintf(data + 2 * i, 3, "%02x", message->data[i]);
    hook_call("IoResponseToRemote", "type=%d address=0x%04x index=%d length=%d result=%d data=%s",
              message->head.type, message->address, message->index, message->length, message->result, data);
    return 0;
}

int api_udp_io_server_send_req(uint32_t ip, uint16_t command, const uint8_t*, int length, uint8_t*,
                               int* reply_length)
{
    hook_call("api_udp_io_server_send_req", "ip=0x%08x command=0x%04x length=%d", ip, command, length);
    if (reply_length != nullptr) *reply_length = 0;
    return -1;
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
