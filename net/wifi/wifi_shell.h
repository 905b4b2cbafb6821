// The programs the unit runs itself for the Wi-Fi interface: ifconfig up and
// down, the DHCP client udhcpc and its end, the USB Wi-Fi module's load.
//
// What callers may rely on:
// - Every program runs through the command runner (argument vectors, no
//   shell); an interface name is refused unless it is a plain name.
// - A client that stays in the foreground never holds the caller: its
//   output is read with a time limit and the child ended by the runner's
//   bounded close.
// - Only a process id parsed whole from "ps" is ever given to "kill".
#pragma once

#include <string>
#include <vector>

// "ifconfig <interface> up", then "ifconfig": 0 when a line of the second
// output holds "wlan", else -1.
int IfconfigWlanUp(const char* interface);
// "ifconfig <interface> down", then "ifconfig": 0 when no line holds "wlan".
int IfconfigWlanDown(const char* interface);
// "udhcpc -i <interface> -R": 0 once it says "adding dns"; -1 when it ends
// without, after its fifth "Sending discover" (the client is then ended),
// or when it cannot start. Marks DHCP running (SetWiFiDhcpState).
int Udhcpc(const char* interface);
// Ends every "udhcpc -i" client that "ps" lists (kill <pid>) and clears DHCP
// running. 0 when no client is left, -1 when one could not be ended or ps
// could not run.
int UdhcpcClose();
// Runs argv with the child-exit signal at its default disposition, restored
// afterwards. The program's exit status, or -1.
int pox_system(const std::vector<std::string>& argv);
// "rmmod" / "insmod" of "/mnt/nand1-2/wifi/<module>". The exit status or -1.
int RmmodUsbWifi(const char* module);
int InsmodUsbWifi(const char* module);
