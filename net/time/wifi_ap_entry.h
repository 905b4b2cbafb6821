// One Wi-Fi network as the unit describes it: a row of the Wi-Fi scan's
// table (net/wifi/wifi_scan.h) and the payload of the network-service
// daemon's status reply (net/time/sntp_client.h), so it lies below both.
//
// What callers may rely on:
// - WiFi_Ap_Entry is a byte layout (no padding, 124 bytes).
#pragma once

#include <cstdint>

constexpr int WIFI_SSID_MAX = 32;  // bytes of an SSID

struct WiFi_Ap_Entry {
    char mac[17];        // "%02X:%02X:%02X:%02X:%02X:%02X", no terminator of its own
    char ssid[50];       // at most 32 bytes, NUL-terminated, outside text
    char mode[12];       // "Auto", "Managed", "Master", ... "Unknown/bug"
    char rate[12];       // "54 M"
    char security[30];   // "WPA1", "WPA2", "WPA1 / WPA2" or empty
    uint8_t quality;
    uint8_t level;       // signal level
    uint8_t noise;
};
static_assert(sizeof(WiFi_Ap_Entry) == 124, "the entry is a wire layout");
