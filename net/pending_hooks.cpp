// Stand-ins for the functions of this folder whose modules are not built
// yet: each reports its call as a hook and does nothing else. A module that
// lands removes its stand-ins from here.
#include "net/registry/device_register.h"
#include "net/registry/device_search.h"
#include "net/upgrade/upgrade.h"
#include "net/wifi/wifi.h"

#include "base/util/util_net.h"
#include "net/resource/rs_sync.h"
#include "net/resource/rs_update.h"
#include "platform/hook.h"
#include "platform/plat_time.h"

#include <arpa/inet.h>
#include <mutex>
#include <vector>
#include <cstdio>
#include <cstring>

int qel_TaskInit_WiFi()
{
    hook_call("qel_TaskInit_WiFi"); return 0;
}

int RestoreWIFIConfigToDefault()
{
    hook_call("RestoreWIFIConfigToDefault"); return 0;
}

int API_WifiConnect(int command, const char* ssid, const char* password)
{
    // The password is never reported.
    hook_call("API_WifiConnect", "%d %s %s", command, ssid != nullptr ? ssid : "", password != nullptr ? "(password)" : "");
    return 0;
}

int API_WifiReConnect()
{
    hook_call("API_WifiReConnect"); return 0;
}

void SetWiFiDhcpState(int flag)
{
    hook_call("SetWiFiDhcpState", "%d", flag);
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

int GetWifiConnected()
{
    {
        std::lock_guard<std::mutex> g(wifi_stand_in_lock);
        if (wifi_stand_in_set) return wifi_stand_in.state == WIFI_CONNECTED && wifi_stand_in.internet_ok != 0 ? 1 : 0;
    }
    return GetLocalIp() != NET_IP_NONE ? 1 : 0;
}


