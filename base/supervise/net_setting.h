// Network settings of the unit: the tagged lines of the network script
// "/mnt/nand1-1/route.sh", the values of wlan0 and its routes, ping, and the
// small process runner (mypopen, myfread, mypclose) they read programs'
// output with.
//
// What callers may rely on:
// - The script gets only text rebuilt from parsed numbers: a value that does
//   not pass AssertParam as a whole leaves its line as it was.
// - A rewrite keeps every other line of the script and replaces the file as
//   a whole.
// - Programs run through the command runner (argument vectors, no shell).
#pragma once

#include <cstdint>

constexpr const char* NET_SCRIPT_FILE = "/mnt/nand1-1/route.sh";

enum Net_Param_Kind : int {
    NET_PARAM_MAC = 0,
    NET_PARAM_IP = 1,
    NET_PARAM_MASK = 2,
    NET_PARAM_GATEWAY = 3,
};

// 1 when text is wholly a MAC ("xx:xx:xx:xx:xx:xx", hex parts up to 255)
// for kind 0, or a dotted address (decimal parts up to 255) for kinds 1 to 3;
// else 0.
int AssertParam(int kind, const char* text);
// The parsed values behind AssertParam: 0 or -1.
int net_parse_mac(const char* text, uint8_t mac[6]);
int net_parse_ip(const char* text, uint32_t* ip);  // network order

// Rewrites the tagged lines for the values given (null: leave). 1 when the
// script was rewritten, 0 when not (no script, or no value valid).
int SetNetWork(const char* mac, const char* ip, const char* mask, const char* gateway);
// Runs the network script and waits for it: 1, or 0 when it could not run.
int ResetNetWork();

// 0 with the 6 MAC bytes of wlan0, or -1.
int GetLocalMac(uint8_t mac[6]);
// The netmask of wlan0 (network order), 0xFFFFFFFF on failure.
uint32_t GetLocalMaskAddr();
// The default gateway from "route -n" (network order), 0xFFFFFFFF when none.
uint32_t GetLocalGatewayAddr();
// The gateway of the script's "#gateway" line, 0xFFFFFFFF when none.
uint32_t GetLocalGateway();

// 0 when "ping" host answered ("time=" in its output), -1 otherwise.
int PingNetwork(const char* host);
// The same, with the round-trip time in whole milliseconds.
int PingNetwork2(const char* host, int* milliseconds);

// Process runner. mode "r": the child's standard output and error come
// through the handle. The child's process id, or -1.
struct My_Popen {
    int out = -1;
    int err = -1;
};
int mypopen(const char* mode, My_Popen* handle, const char* program, const char* a1 = nullptr,
            const char* a2 = nullptr, const char* a3 = nullptr, const char* a4 = nullptr);
// Reads from both streams into buffer (each wait at most seconds of unit
// time, never less than one second of the host's) until it is full or
// nothing more comes. Bytes read, or -1.
int myfread(My_Popen* handle, char* buffer, int size, int seconds);
// Closes both streams; a child that has not ended is killed (SIGKILL). The
// child's exit status (128 + signal when killed), -1 when it cannot be reaped.
int mypclose(My_Popen* handle, int* pid);
