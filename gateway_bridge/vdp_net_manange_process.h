// Task 100's work on the network: the network script /mnt/nand1-1/route.sh
// and its tagged lines, the DIP-set address, the network quality test and
// the address conflict check.
//
// The script's tagged lines, one command each ("%s %s %s\n": command,
// value, tag):
//   /sbin/ifconfig eth0 hw ether <MAC> #mac
//   /sbin/ifconfig eth0 <IPv4> up #ip
//   /sbin/route add -net 224.0.0.0 netmask <mask> dev eth0 #mask
//   /sbin/route add default gw <gateway> dev eth0 #gateway
//
// Address texts are read as decimal numbers (the parameters hold them
// zero-padded, "192.168.010.151", where a leading 0 would mean octal to the
// tools) and passed on unpadded ("192.168.10.151").
#pragma once

#include <cstdint>
#include <string_view>

constexpr const char* NET_MANAGE_SCRIPT = "/mnt/nand1-1/route.sh";

// kind 0: a MAC text of six groups separated by colons, each a decimal
// number up to 255; kinds 1..3: an IPv4 text of four numbers separated by
// dots, each up to 255 (trailing blanks allowed). 1 passes, 0 not.
int AssertParam(int kind, const char* text);
// A dotted IPv4 text of decimal numbers (zero padding and trailing blanks
// allowed) into its network-order address and its unpadded text
// (NET_IP_STR_SIZE bytes; either may be null). False for anything else.
bool net_manange_parse_ip(const char* text, uint32_t* address, char* unpadded);

// Rewrites the tagged lines of the script for the values given (null: that
// line stays); a value that fails AssertParam leaves its line too. Lines
// without '/' are dropped, others kept. The script is replaced as a whole.
// 1 done, 0 failed (no value given, the script unreadable or unwritable).
int SetNetWork(const char* mac, const char* ip, const char* mask, const char* gateway);
// Writes the whole script from the four values (nothing calls it). 1 or 0.
int SetNetWorkDefault(const char* mac, const char* ip, const char* mask, const char* gateway);
// Runs the script and waits for it. 0, or -1 (printed and logged).
int ResetNetWork();
// The first three numbers of the address text param20 and the DIP number
// as the fourth into the "#ip" line. 1 written (new_ip, NET_IP_STR_SIZE
// bytes, holds the address), 0 not (param20 not an address, a DIP number
// outside 1..254, the script not rewritten).
int DipSetNetWork(const char* param20, int dip, char* new_ip);
// At task start: writes parameter 20 (read through task 101 for task 100)
// into the "#ip" line when it differs from eth0's address. 1 written, 0 not.
int IoParaSetNetWork();

// Grades the network by two pings of 1400 bytes to the gateway (the text
// of parameter 22): 0 all lost, no ping or not an address; 1 up to 50 ms
// on average or no summary; 2 up to 100 ms; 3 slower.
int NetworkQualityTest(const char* gateway);
// The grade of a ping's output (the board's form: "N packets transmitted,
// ..., X% packet loss", "round-trip min/avg/max = a/b/c ms").
int NetworkQualityGrade(std::string_view output);

// Probes the address with ARP on eth0 (sender 0.0.0.0, as a conflict probe
// goes): 1 when another host answers, 0 when none does or the interface
// cannot be read.
int net_manange_check_ip_conflict(uint32_t address);
