// Stand-ins for the functions of this folder whose modules are not built
// yet: each reports its call as a hook and does nothing else. A module that
// lands removes its stand-ins from here.
#include "net/device_register.h"
#include "net/device_search.h"
#include "net/media_trans.h"
#include "net/ota_client_ifc.h"
#include "net/rs_transfer.h"
#include "net/sntp_client.h"
#include "net/upgrade.h"
#include "net/wifi.h"
#include "base/task_control.h"
#include "base/wq_old_cmd.h"

#include "base/util_net.h"
#include "net/ip_directory.h"
#include "net/rs_registry.h"
#include "platform/hook.h"

#include <arpa/inet.h>

int RsTrsServer_Init()
{
    hook_call("RsTrsServer_Init"); return 0;
}

int Device_Regsiter_Init()
{
    hook_call("Device_Regsiter_Init"); return 0;
}

int IsHaveUpdateNewRs()
{
    hook_call("IsHaveUpdateNewRs"); return 0;
}

int init_device_update_instance()
{
    hook_call("init_device_update_instance"); return 0;
}

int init_sntp_client()
{
    hook_call("init_sntp_client"); return 0;
}

int qel_TaskInit_WiFi()
{
    hook_call("qel_TaskInit_WiFi"); return 0;
}

int qel_TaskInit_Ota_client_ifc()
{
    hook_call("qel_TaskInit_Ota_client_ifc"); return 0;
}

int qel_TaskInit_QelMediaTrans()
{
    hook_call("qel_TaskInit_QelMediaTrans"); return 0;
}

void survey_sys_message_processing(uint8_t* message, int length)
{
    // A legacy bus command from the stack shows its fields.
    Wq_Old_Cmd wq;
    if (length > 1 && message[1] == TASK_ID_STACK_AI && wq_old_cmd_decode(message, length, &wq) == 0) {
        char hex[64];
        hook_call("survey_sys_message_processing",
                  "len=%d target=%d source=%d type=%d sub=%d bus src=%d dst=%d cmd=%d n=%d data=%s", length,
                  message[0], message[1], message[2], message[3], wq.source, wq.target, wq.command, wq.length,
                  hook_hex(hex, sizeof hex, wq.data, wq.length));
        return;
    }
    hook_call("survey_sys_message_processing", "len=%d target=%d source=%d type=%d sub=%d", length,
              message[0], length > 1 ? message[1] : -1, length > 2 ? message[2] : -1,
              length > 3 ? message[3] : -1);
}

Qel_Table* nameListTable = nullptr;

int Get_MonResName_ByAddr(int address, char*, size_t)
{
    hook_call("Get_MonResName_ByAddr", "%d", address);
    return -1;
}

int API_Load_ResourceTable()
{
    hook_call("API_Load_ResourceTable"); return 0;
}

int NamelistUpdate_Initial()
{
    hook_call("NamelistUpdate_Initial"); return 0;
}

int load_ip_device_table()
{
    hook_call("load_ip_device_table"); return 0;
}

int MonRes_Table_Init()
{
    hook_call("MonRes_Table_Init"); return 0;
}

// Until the directory lands there is no IP map: the lookups fall back as
// they do without a table.
uint16_t IpAddr_Trs2_GatewayId(uint32_t ip)
{
    hook_call("IpAddr_Trs2_GatewayId", "ip=0x%08x", ntohl(ip));
    return static_cast<uint16_t>(ntohl(ip) & 0xFF);
}

uint32_t GatewayId_Trs2_IpAddr(uint16_t node_id)
{
    hook_call("GatewayId_Trs2_IpAddr", "node=%u", node_id);
    return htonl((ntohl(GetLocalIp()) & 0xFFFFFF00u) | (node_id & 0xFFu));
}

int API_NamelistUpdate_Start()
{
    hook_call("API_NamelistUpdate_Start"); return 0;
}

int API_NameListUpdate_List(int entry_number, int length, const uint8_t* entry)
{
    char hex[200];
    hook_call("API_NameListUpdate_List", "entry=%d len=%d data=%s", entry_number, length,
              hook_hex(hex, sizeof hex, entry, length));
    return 0;
}

int API_NamelistUpdate_End()
{
    hook_call("API_NamelistUpdate_End"); return 0;
}
