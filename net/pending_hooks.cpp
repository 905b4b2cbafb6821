// Stand-ins for the functions of this folder whose modules are not built
// yet: each reports its call as a hook and does nothing else. A module that
// lands removes its stand-ins from here.
#include "net/device_register.h"
#include "net/device_search.h"
#include "net/media_trans.h"
#include "net/sntp_client.h"
#include "net/upgrade.h"
#include "net/wifi.h"
#include "net/device_manage.h"

#include "base/util/util_net.h"
#include "net/rs_sync.h"
#include "net/rs_update.h"
#include "platform/hook.h"
#include "platform/plat_time.h"

#include <arpa/inet.h>
#include <mutex>
#include <vector>
#include <cstdio>
#include <cstring>

int init_sntp_client()
{
    hook_call("init_sntp_client"); return 0;
}

int qel_TaskInit_WiFi()
{
    hook_call("qel_TaskInit_WiFi"); return 0;
}

// Until the Wi-Fi task runs, the link is on and connected exactly while
// wlan0 has an IPv4 address (asked, not hooked: every SIP check reads it),
// unless a test has set the state.
namespace {
std::mutex wifi_stand_in_lock;
bool wifi_stand_in_set = false;
WiFi_Run_State wifi_stand_in{};
}  // namespace

void WiFi_StandIn_SetState(int on, int state, const char* ssid, int level, int internet_ok)
{
    std::lock_guard<std::mutex> g(wifi_stand_in_lock);
    wifi_stand_in = WiFi_Run_State{};
    wifi_stand_in.on = on;
    wifi_stand_in.state = state;
    snprintf(wifi_stand_in.current.ssid, sizeof wifi_stand_in.current.ssid, "%s", ssid != nullptr ? ssid : "");
    wifi_stand_in.current.level = static_cast<uint8_t>(level);
    wifi_stand_in.internet_ok = internet_ok;
    wifi_stand_in_set = true;
}

int GetWiFiState(WiFi_Run_State* buffer)
{
    if (buffer == nullptr) return -1;
    {
        std::lock_guard<std::mutex> g(wifi_stand_in_lock);
        if (wifi_stand_in_set) {
            *buffer = wifi_stand_in;
            return 0;
        }
    }
    *buffer = WiFi_Run_State{};
    const bool up = GetLocalIp() != NET_IP_NONE;
    buffer->on = up ? 1 : 0;
    buffer->state = up ? WIFI_CONNECTED : WIFI_DISCONNECTED;
    buffer->internet_ok = up ? 1 : 0;
    return 0;
}

int GetWifiConnected() { return GetLocalIp() != NET_IP_NONE ? 1 : 0; }

void JpgTransCaptureFinish_callback() { hook_call("JpgTransCaptureFinish_callback"); }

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

// No media-push task yet: the push is only reported (the third text as its
// length, as it may carry a password), and the caller waits its 2 s.
int API_PushAppWakeup_connect(const char* host, const char* text2, const char* text3, const char* text4)
{
    hook_call("API_PushAppWakeup_connect", "host=%s text2=%s text3=<%zu chars> text4=%s", host != nullptr ? host : "",
              text2 != nullptr ? text2 : "", text3 != nullptr ? strlen(text3) : 0, text4 != nullptr ? text4 : "");
    plat_sleep_ms(2000);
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

