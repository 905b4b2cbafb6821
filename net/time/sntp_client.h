// Client of the network-service daemon on "/tmp/sntp_server_socket": the
// wpa_supplicant and udhcpc requests of the Wi-Fi task, the SNTP query of
// the clock pages, and the setting of the clock from its answer.
//
// What callers may rely on:
// - One request at a time (sntp_client_lock); every request waits for its
//   own answer: a reply that does not answer the request now waiting (a
//   late answer of one that timed out, another sub-command's) is dropped
//   with a line, never taken for the next request's.
// - Requests and replies are byte layouts in the unit's native byte order
//   (Net_Service_Request: 144 bytes; SNTP request 20, reply 56).
// - No line shows a password; the SSID and password fields are written
//   bounded and read only up to their field's end.
#pragma once

#include "net/time/wifi_ap_entry.h"

#include <cstdint>

constexpr const char* SNTP_SERVER_SOCKET_PATH = "/tmp/sntp_server_socket";

enum Net_Service_Class : int32_t {
    NET_SERVICE_SNTP = 1,
    NET_SERVICE_UDHCPC = 2,
    NET_SERVICE_WPA = 3,
};
constexpr int32_t NET_SERVICE_REPLY = 128;  // a reply's class word: 128 + class

enum Wpa_Sub_Command : int32_t {
    WPA_START = 1,
    WPA_STOP = 2,
    WPA_SET_CONFIG = 3,
    WPA_CHANGE_CONFIG = 4,
    WPA_CONNECT = 5,
    WPA_STATUS = 6,
    WPA_DISCONNECT = 7,
};
enum Udhcpc_Sub_Command : int32_t { UDHCPC_CLOSE = 0, UDHCPC_START = 1 };

constexpr int NET_SERVICE_REQUEST_SIZE = 144;
constexpr int SNTP_REQUEST_SIZE = 20;
constexpr int SNTP_REPLY_SIZE = 56;
constexpr int NTP_PACKET_SIZE = 48;
constexpr uint32_t NTP_UNIX_OFFSET = 2208988800u;  // seconds from 1900 to 1970

struct Net_Service_Request {
    int32_t cls;          // Net_Service_Class (a reply: 128 + class)
    int32_t sub;          // sub-command
    int32_t result;       // 0 in requests; the daemon's result in replies
    char ifname[8];       // "wlan0", or zeros
    char ssid[50];        // set-config: the SSID (at most 32 bytes), NUL-padded
    char password[74];    // set-config: the password, NUL-padded
};
static_assert(sizeof(Net_Service_Request) == NET_SERVICE_REQUEST_SIZE, "a wire layout");

// The record as its 144 bytes and back (native byte order).
void net_service_encode(const Net_Service_Request& request, uint8_t out[NET_SERVICE_REQUEST_SIZE]);
void net_service_decode(const uint8_t in[NET_SERVICE_REQUEST_SIZE], Net_Service_Request* request);
// The joined network's entry of a status reply (the 124 bytes from offset
// 20), its texts terminated inside their fields.
void net_service_status_entry(const Net_Service_Request& reply, WiFi_Ap_Entry* entry);

// Opens the client endpoint (called once at start; waits 100 ms). 0 or -1.
int init_sntp_client();
int deinit_sntp_client();
// The endpoint's receive callback: the daemon's bytes as they come.
void sntp_client_socket_recv_data(const uint8_t* bytes, int length);

// Class 3 (wpa_supplicant): the daemon's result word, or -1 when no answer
// came in the request's wait (10 s; stop 3 s).
int wifi_if_start_wpa_supplicant_server(const char* interface);
int wifi_if_stop_wpa_supplicant_server();
// -1 also for an SSID longer than 32 bytes or a password longer than 73.
int wifi_if_SetSupplicantConfig(const char* ssid, const char* password);
int wifi_if_change_wpa_supplicant_configure();
int wifi_if_SupplicantConnect(const char* interface);
// The link status (0 joined; 1 searching, 2 key exchange, 3 refused, 4 no
// network), the joined network in *entry (when given) on a reply.
int wifi_if_WifiStatusQuery(const char* interface, WiFi_Ap_Entry* entry);
int wifi_if_SupplicantDisconnect();
// Class 2 (udhcpc through the daemon), 3 s each.
int wifi_if_UdhcpcClose();
int wifi_if_Udhcpc(const char* interface);

// Asks the daemon for the time of an SNTP server (IPv4, network byte order;
// zone hours east of UTC, for the daemon) and sets the clock from it.
// 0 set, 1 the answer came from another server, -1 no answer in 5 s.
int sync_time_from_sntp_server(uint32_t server, int zone);
// Sets the clock from an NTP reply packet (48 bytes) with the current time
// as T4, says so and runs "hwclock -w". 0, or -1 when hwclock cannot run.
int sync_time_rsp_done(const uint8_t* packet, uint32_t server);
// The clock's offset in microseconds from the four NTP timestamps (32.32,
// seconds since 1900 modulo 2^32): each taken as a signed difference from
// T4, so the sum holds across the 2036 wrap.
int64_t sntp_offset_us(uint64_t t1, uint64_t t2, uint64_t t3, uint64_t t4);

// What a set clock tells the clock store above (filled in app/hooks.cpp;
// an empty member is skipped): the time-updated flag, the date file, the
// MCU's clock.
struct Sntp_Hooks {
    void (*set_time_update_flag)(int flag);
    int (*save_date_and_time)();
    void (*update_mcu_time)();
};
extern Sntp_Hooks sntp_hooks;
