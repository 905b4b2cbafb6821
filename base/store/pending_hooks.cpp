// Stand-ins for the functions of this folder whose modules are not built
// yet: each reports its call as a hook and does nothing else. A module that
// lands removes its stand-ins from here.
#include "base/store/io_server.h"
#include "base/store/udp_io_server.h"

#include "platform/hook.h"

#include <algorithm>
#include <cstdio>

int init_udp_io_server_instance()
{
    hook_call("init_udp_io_server_instance"); return 0;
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
