// Wi-Fi task (id 21).
#pragma once

#include "base/runtime/os_timer.h"

#include <cstdint>

int qel_TaskInit_WiFi();

enum WiFi_Link_State : int32_t { WIFI_DISCONNECTED = 0, WIFI_CONNECTING = 1, WIFI_CONNECTED = 2 };

// One network as the scan and the network-service daemon report it.
struct WiFi_Ap_Entry {
    char mac[17];        // "%02X:..." without a terminator of its own
    char ssid[50];       // NUL-terminated, outside text
    char mode[12];
    char rate[12];
    char security[30];
    uint8_t quality;
    uint8_t level;       // signal level
    uint8_t noise;
};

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

// Until the Wi-Fi task lands: the state its stand-in reports from now on
// (radio, WiFi_Link_State, the joined network's SSID and signal level, the
// internet flag), in place of the one it derives from wlan0's address.
void WiFi_StandIn_SetState(int on, int state, const char* ssid, int level, int internet_ok);
