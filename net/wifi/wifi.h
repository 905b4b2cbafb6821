// Wi-Fi task (id 21): the radio on and off, joining a network through the
// network-service daemon, the address, the link's polling and the radio's
// automatic switch-off and retry, the three remembered networks and the
// scan the Wi-Fi pages show. Every change is told to the screen task with
// informs 1 to 7.
//
// What callers may rely on:
// - WiFi_Run_State is changed by the Wi-Fi task only; GetWiFiState gives a
//   consistent copy from any thread (its two timers are left zero there).
// - No diagnostic line shows a password; an SSID's bytes outside printable
//   ASCII show as \xNN.
// - "/mnt/nand1-2/wifi_ssid.txt" is replaced whole (mode 0600); an SSID or
//   password that its line format cannot carry is refused with a line.
#pragma once

#include "base/runtime/os_timer.h"
#include "net/wifi/wifi_scan.h"

#include <cstdint>

constexpr const char* WIFI_SSID_FILE = "/mnt/nand1-2/wifi_ssid.txt";
constexpr const char* WIFI_INTERFACE = "wlan0";
constexpr int WIFI_TEXT = 51;        // SSID and password fields: 50 characters and a NUL
constexpr int WIFI_SAVED = 3;        // remembered networks
constexpr int WIFI_CMD_MSG_SIZE = 106;
constexpr int WIFI_QUEUE_BYTES = 500;

enum WiFi_Link_State : int32_t { WIFI_DISCONNECTED = 0, WIFI_CONNECTING = 1, WIFI_CONNECTED = 2 };

// Commands on the Wi-Fi task's queue.
enum WiFi_Command : uint8_t {
    WIFI_CMD_OPEN = 0,
    WIFI_CMD_CLOSE = 1,
    WIFI_CMD_CONNECT = 2,
    WIFI_CMD_DISCONNECT = 3,
    WIFI_CMD_SEARCH = 4,
    WIFI_CMD_POLL = 5,
    WIFI_CMD_FORGET = 6,
    WIFI_CMD_SAVE = 7,
    WIFI_CMD_OPEN_WHEN_ENABLED = 8,
};

// A command message (the timers post only the first 4 bytes).
struct WiFi_Cmd_Msg {
    uint8_t target;            // 21
    uint8_t source;            // the sender's task id
    uint8_t command;           // WiFi_Command
    uint8_t zero;
    char ssid[WIFI_TEXT];      // NUL-terminated
    char password[WIFI_TEXT];  // NUL-terminated
};
static_assert(sizeof(WiFi_Cmd_Msg) == WIFI_CMD_MSG_SIZE, "the message is a fixed layout");

// The Wi-Fi task's state record, in its fields' order.
struct WiFi_Run_State {
    Os_Timer polling_timer;
    int32_t on;                 // 1 while the radio is on
    int32_t state;              // WiFi_Link_State
    int32_t searching;          // 1 during a scan
    WiFi_Ap_Entry current;      // the network the daemon reports as joined
    WiFi_Scan_Table scan;       // the last scan; entry 0 the joined network while connected
    char saved_ssid[WIFI_SAVED][WIFI_TEXT];      // most recent first
    char saved_password[WIFI_SAVED][WIFI_TEXT];
    char target_ssid[WIFI_TEXT];                 // the last connect attempt's network
    char target_password[WIFI_TEXT];
    int32_t saved_index;        // next saved network a poll tries (0..2)
    int32_t first_connection_done;
    int32_t polling_interval;   // seconds: 5 while not connected, 60 while connected
    int32_t dhcp_running;       // 1 while a udhcpc this unit started runs
    int32_t internet_ok;        // 1 when a public host answered at the last check
    char joining_ssid[52];      // the network being joined
    int32_t stop_connecting;    // set by every posted command
    uint32_t seconds_polled;    // since the radio came on or the link came up
    int32_t auto_probe;         // 0 off; 1 switched off after long failure; 2 the retry runs
    Os_Timer auto_probe_timer;  // 36000 ticks
};

// 1 while the Wi-Fi task is idle (the timers post only then).
extern int wifiTaskIsEanble;
// SNTP updates made since the last connecting state.
extern int timeAutoUpdateCnt;

// Creates task 21 (500-byte message and sync queues) and prints its start line.
int qel_TaskInit_WiFi();
// Ends the task (its thread joined, its timers stopped).
int exit_vdp_WiFi_task();
// The task's handler of one message.
void vdp_WiFi_mesg_data_process(uint8_t* message, int length);
// The task's start on its own thread: the record's initial values, the
// saved networks, the two timers; opens the radio when parameter 152 is 1.
void WiFiStateInit();

// Posts a command (the texts copied, empty when null; cut to 50 bytes) and
// sets stop connecting. 0; -1 when the caller is not a task thread or the
// queue is full.
int API_WifiConnect(int command, const char* ssid, const char* password);
// Polls every 5 s from now, forgets the target, reloads the saved networks
// and posts a connect to saved network 0. 0 or -1 as API_WifiConnect.
int API_WifiReConnect();
// Copies the record. 0, or -1 for no buffer.
int GetWiFiState(WiFi_Run_State* buffer);
// The internet-ok flag.
int GetWifiConnected();
// Restart the polling timer when the radio is on / stop it.
void API_StartWifiPolling();
void API_StopWifiPolling();
// Forgets the saved networks, deletes the file, parameter 152 to its
// factory value and the parameter file saved.
void RestoreWIFIConfigToDefault();
// Sets the DHCP-running flag (1 while a udhcpc this unit started runs).
void SetWiFiDhcpState(int flag);
int GetWifiStopConnecting();
// A reply {source, 21, type | 0x80, 0} to the requester's sync queue.
void WifiSycResponse(const uint8_t* request);

// The task's steps (the Wi-Fi task's thread).
void wifi_connect_state_process(int state);
void WiFiOpen();
void WiFiClose();
int GetIpByDhcp();
int IfWifiIsConnected(const char* ssid);
void WiFiConnect(const char* ssid, const char* password);
void WiFiPolling();
void WiFiSearch();

// The saved networks. SaveWifiSsid and SaveWIFISsidToFile: 0, or -1 when
// a text cannot be carried by the file's lines or the file cannot be
// written (nothing changed then).
int SaveWifiSsid(const char* ssid, const char* password);
int SaveWIFISsidToFile();
void LoadWIFISsid();
// Removes every saved entry equal in SSID and password; the rest move up.
// 1 when one was removed, 0 when none was.
int ForgetWifiSsid(const char* ssid, const char* password);
// 1 when a text can stand in the file's line format.
int wifi_text_storable(const char* text);
// An SSID as a printable text: bytes outside ' '..'~', '\' and '"' as \xNN.
void wifi_ssid_shown(const char* ssid, char* out, int size);

// The upward calls (filled in app/hooks.cpp; an empty member is skipped and
// counts as 0).
struct Wifi_Hooks {
    int (*inform)(uint8_t code) = nullptr;       // to the screen task
    int (*call_busy)() = nullptr;                 // nonzero while a call runs
    void (*auto_registration)() = nullptr;        // the SIP auto-registration
    int (*aging_state)() = nullptr;               // nonzero while an aging test runs
};
extern Wifi_Hooks wifi_hooks;
