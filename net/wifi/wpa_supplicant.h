// The Wi-Fi task's wrappers of the network-service daemon's wpa_supplicant
// requests (net/time/sntp_client.h): start and stop are sent once each way.
#pragma once

#include "net/wifi/wifi_scan.h"

// 1 after a start was sent, 0 after a stop (the Wi-Fi task's thread).
extern int wpaSupplicantServerState;

// Sends the start only when none is marked, and marks it: the daemon's
// result, 0 when already marked, -1 when no answer came.
int start_wpa_supplicant_server(const char* interface);
// Sends the stop only when a start is marked, and clears the mark.
int stop_wpa_supplicant_server();
int SetSupplicantConfig(const char* ssid, const char* password);
int change_wpa_supplicant_configure();
int WifiStatusQuery(const char* interface, WiFi_Ap_Entry* entry);
int SupplicantDisconnect();
int SupplicantConnect(const char* interface);
