// Wi-Fi task (id 21).
#pragma once

#include "base/runtime/os_timer.h"

#include <cstdint>

int qel_TaskInit_WiFi();

enum WiFi_Link_State : int32_t { WIFI_DISCONNECTED = 0, WIFI_CONNECTING = 1, WIFI_CONNECTED = 2 };

// The Wi-Fi task's state record, copied whole by its readers. Its leading
// fields; the Wi-Fi task brings the networks, the scan and its bookkeeping.
struct WiFi_Run_State {
    Os_Timer polling_timer;
    int32_t on;          // 1 while the radio is on
    int32_t state;       // WiFi_Link_State
    int32_t searching;   // 1 during a scan
};

// Copies the record. 0.
int GetWiFiState(WiFi_Run_State* buffer);
// 1 when the link reaches the internet, else 0.
int GetWifiConnected();
