// Wi-Fi task (id 21).
#pragma once

#include "base/runtime/os_timer.h"
#include "net/wifi/wifi_scan.h"

#include <cstdint>

int qel_TaskInit_WiFi();

enum WiFi_Link_State : int32_t { WIFI_DISCONNECTED = 0, WIFI_CONNECTING = 1, WIFI_CONNECTED = 2 };


// The Wi-Fi task's state record, copied whole by its readers. The fields the
// pages read so far, in the record's order; the Wi-Fi task brings the scan,
// the saved networks and its bookkeeping between them.
struct WiFi_Run_State {
    Os_Timer polling_timer;
    int32_t on;          // 1 while the radio is on
    int32_t state;       // WiFi_Link_State
    int32_t searching;   // 1 during a scan
    WiFi_Ap_Entry current;  // the joined network
    int32_t internet_ok; // 1 when a public host answered at the last check
};

// Copies the record. 0.
int GetWiFiState(WiFi_Run_State* buffer);
// 1 when the link reaches the internet, else 0.
int GetWifiConnected();

// Sets the DHCP-running flag (1 while a udhcpc this unit started runs).
void SetWiFiDhcpState(int flag);

// The saved networks forgotten, their file removed, ID_152_WIFI_SWITCH to
// its default and the parameter file saved (the restore page).
int RestoreWIFIConfigToDefault();
// Posts a Wi-Fi command (texts copied, empty when null). 0, or -1 when the
// caller is not a task thread.
int API_WifiConnect(int command, const char* ssid = nullptr, const char* password = nullptr);
// The saved networks reloaded and a connect to the first posted.
int API_WifiReConnect();

// Until the Wi-Fi task lands: the state its stand-in reports from now on
// (radio, WiFi_Link_State, the joined network's SSID and signal level, the
// internet flag), in place of the one it derives from wlan0's address.
void WiFi_StandIn_SetState(int on, int state, const char* ssid, int level, int internet_ok);
