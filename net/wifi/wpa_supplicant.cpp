// wpa_supplicant through the network-service daemon, for the Wi-Fi task.
#include "net/wifi/wpa_supplicant.h"

#include "net/time/sntp_client.h"

// Passes the Wi-Fi task's requests on to the daemon's client functions unchanged, except that a
// shared mark holds back a repeated start or stop.
int wpaSupplicantServerState = 0;

int start_wpa_supplicant_server(const char* interface)
{
    if (wpaSupplicantServerState != 0) return 0;
    // Set before the request and kept whatever the answer, so after a failed start another one
    // returns 0 unsent until a stop clears the mark.
    wpaSupplicantServerState = 1;
    return wifi_if_start_wpa_supplicant_server(interface);
}

int stop_wpa_supplicant_server()
{
    if (wpaSupplicantServerState == 0) return 0;
    wpaSupplicantServerState = 0;
    return wifi_if_stop_wpa_supplicant_server();
}

int SetSupplicantConfig(const char* ssid, const char* password) { return wifi_if_SetSupplicantConfig(ssid, password); }

int change_wpa_supplicant_configure() { return wifi_if_change_wpa_supplicant_configure(); }

int WifiStatusQuery(const char* interface, WiFi_Ap_Entry* entry) { return wifi_if_WifiStatusQuery(interface, entry); }

int SupplicantDisconnect() { return wifi_if_SupplicantDisconnect(); }

int SupplicantConnect(const char* interface) { return wifi_if_SupplicantConnect(interface); }
