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
#include "net/device_manage.h"

#include "net/rs_sync.h"
#include "net/rs_update.h"
#include "platform/hook.h"

#include <arpa/inet.h>
#include <mutex>
#include <vector>
#include <cstring>

// Until the transfer lands: its start's own share, the locks and the
// update task.
int RsTrsServer_Init()
{
    hook_call("RsTrsServer_Init");
    RsSync_Init();
    RsUpdate_Init();
    return 0;
}

int RsTrs_FwUpdateDoneReport(uint32_t peer, uint32_t rid, int result)
{
    hook_call("RsTrs_FwUpdateDoneReport", "ip=0x%08x rid=%u result=%d", ntohl(peer), rid, result);
    return 0;
}

int start_updatefile_and_reboot_fornewrs(const char* path)
{
    hook_call("start_updatefile_and_reboot_fornewrs", "%s", path != nullptr ? path : "");
    return -1;
}

int Device_Regsiter_Init()
{
    hook_call("Device_Regsiter_Init"); return 0;
}

int SendCmd_LinkState_Broadcast(uint8_t taken, uint16_t address, uint8_t type, uint8_t talking, uint8_t last)
{
    hook_call("SendCmd_LinkState_Broadcast", "%d,0x%02X,%d,%d,%d", taken, address, type, talking, last);
    return 0;
}

int IsHaveUpdateNewRs()
{
    hook_call("IsHaveUpdateNewRs"); return 0;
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

// The third text may carry a password: only its length is shown.
int API_QelMediaTrans_StartJpgPush(uint8_t mode, const char* host, const char* text2, const char* text3,
                                   const char* text4)
{
    hook_call("API_QelMediaTrans_StartJpgPush", "mode=%d host=%s text2=%s text3=<%zu chars> text4=%s", mode,
              host != nullptr ? host : "", text2 != nullptr ? text2 : "", text3 != nullptr ? strlen(text3) : 0,
              text4 != nullptr ? text4 : "");
    return 0;
}

int API_QelMediaTrans_StopJpgPush()
{
    hook_call("API_QelMediaTrans_StopJpgPush"); return 0;
}

int API_QelMediaTrans_RecordSourceChange(uint8_t mode)
{
    hook_call("API_QelMediaTrans_RecordSourceChange", "%d", mode); return 0;
}

namespace {

void udp_hook(const char* name, const Udp_Cmd_Msg* m)
{
    char text[160];
    hook_call(name, "%s", udp_cmd_msg_describe(*m, text, sizeof text));
}

// Until registration lands: the entries added, kept in memory only, so that
// the sender checks of other modules can be run.
struct Reg_Stand_In {
    std::mutex lock;
    std::vector<Dev_Reg_Record> slaves;
    bool has_master = false;
    Dev_Reg_Record master{};
};
Reg_Stand_In reg;

}  // namespace

int DeviceManageSingleLinking(const Udp_Cmd_Msg* message)
{
    udp_hook("DeviceManageSingleLinking", message);
    return 0;
}

int DeviceManageMultipleLinkingStart(const Udp_Cmd_Msg* message)
{
    udp_hook("DeviceManageMultipleLinkingStart", message);
    return 0;
}

int DeviceManageReboot(const Udp_Cmd_Msg* message)
{
    udp_hook("DeviceManageReboot", message);
    return 0;
}

int DeviceManageRecover(const Udp_Cmd_Msg* message)
{
    udp_hook("DeviceManageRecover", message);
    return 0;
}

int RsTrsCmd_Process(uint32_t ip, uint16_t command, uint16_t packet_id, const uint8_t* data, int length)
{
    Udp_Cmd_Msg m;
    m.ip = ip;
    m.command = command;
    m.packet_id = packet_id;
    m.data = data;
    m.length = length > 0 ? static_cast<uint32_t>(length) : 0;
    udp_hook("RsTrsCmd_Process", &m);
    return 0;
}

int api_fireware_upgrade_cmd_process(const Udp_Cmd_Msg* message)
{
    udp_hook("api_fireware_upgrade_cmd_process", message);
    return 0;
}

int DeviceRegister_Cmd_Process(uint32_t ip, uint16_t command, const uint8_t* data, int length)
{
    Udp_Cmd_Msg m;
    m.ip = ip;
    m.command = command;
    m.data = data;
    m.length = length > 0 ? static_cast<uint32_t>(length) : 0;
    udp_hook("DeviceRegister_Cmd_Process", &m);
    return 0;
}

int Api_Reg_OneKwSlave(const Dev_Reg_Record* record)
{
    hook_call("Api_Reg_OneKwSlave", "ip=0x%08x", ntohl(Dev_Reg_Ip(*record)));
    std::lock_guard<std::mutex> g(reg.lock);
    if (reg.slaves.size() >= 15) return -1;
    reg.slaves.push_back(*record);
    return 0;
}

int Api_JudgeIsRegSlave_ByIp(uint32_t ip)
{
    std::lock_guard<std::mutex> g(reg.lock);
    for (const auto& r : reg.slaves)
        if (Dev_Reg_Ip(r) == ip) return 1;
    return 0;
}

int Api_KwSlave_Set_MasterInfo(const Dev_Reg_Record* record)
{
    hook_call("Api_KwSlave_Set_MasterInfo", "ip=0x%08x", ntohl(Dev_Reg_Ip(*record)));
    std::lock_guard<std::mutex> g(reg.lock);
    reg.master = *record;
    reg.has_master = true;
    return 0;
}

int Api_KwSlave_Get_MasterInfo(Dev_Reg_Record* out)
{
    std::lock_guard<std::mutex> g(reg.lock);
    if (!reg.has_master) return -1;
    *out = reg.master;
    return 0;
}
