// Network helpers of all three programs: the address and MAC of the unit's
// interface, UDP sockets, multicast membership, the link state and an ARP
// probe for address conflicts. Free of the task runtime.
//
// What callers may rely on:
// - IPv4 addresses are 32-bit values in network byte order everywhere
//   (as in struct in_addr); ports are host order.
// - The functions without an interface argument work on the program's
//   interface: "wlan0" unless util_net_set_interface named another
//   (gateway_bridge: "eth0"). Set it once at start, before other threads use
//   these functions.
// - Every function prints its diagnostic and returns; none ends the program
//   except check_ip_repeat (see there).
// - Sockets returned are the caller's to close; a function that fails closes
//   what it opened.
#pragma once

#include <netinet/in.h>

#include <sys/types.h>

#include <cstdint>

constexpr uint32_t NET_IP_NONE = 0xFFFFFFFFu;  // GetLocalIp's -1
constexpr int NET_IP_STR_SIZE = 16;             // "255.255.255.255" and NUL
constexpr int NET_MAC_STR_SIZE = 18;            // "aa:bb:cc:dd:ee:ff" and NUL

// The interface of the functions below that take none. 0, or -1 for a name
// that is empty or too long (the setting is then unchanged).
int util_net_set_interface(const char* name);
const char* util_net_interface();

// The interface's IPv4 address, or NET_IP_NONE when the socket or the request
// fails (no such interface, no address).
uint32_t GetLocalIp();
// The interface's IPv4 netmask (network order): 0, or -1 when the request
// fails (mask then unchanged).
int GetLocalNetmask(uint32_t* mask);
// The same value; also writes the dotted text (NET_IP_STR_SIZE bytes; "" on
// failure) into buffer.
uint32_t GetLocalIpStr(char* buffer);
// True when ip (not 0) lies in the interface's subnet (its address and
// netmask); false without an address or mask.
bool IpIsOnLocalSubnet(uint32_t ip);
// 0 with "%02x:%02x:%02x:%02x:%02x:%02x" (17 characters and NUL) in buffer,
// or -1 (buffer then "").
int GetLocalMacStr(char* buffer);

// Network-order address to dotted text (NET_IP_STR_SIZE bytes). 0.
int ConvertIpInt2IpStr(uint32_t address, char* buffer);
// Dotted text to a network-order address. 0, or -1 for a text that is not a
// dotted IPv4 address (address then unchanged).
int ConvertIpStr2IpInt(const char* text, uint32_t* address);

// A new unbound UDP socket for sending, or -1.
int create_trs_udp_socket();
// A UDP socket bound to port on any address of the named interface
// (SO_REUSEADDR, SO_BINDTODEVICE), blocking when blocking is not 0, with
// multicast loop-back on. -1 on any failure.
int create_rcv_udp_socket(const char* interface, uint16_t port, int blocking);
// Clears (blocking != 0) or sets O_NONBLOCK. 0 or -1.
int set_block_io(int descriptor, int blocking);
// Asks the kernel for a receive buffer of at least bytes (a process may be
// capped by the system's limit; with the right to pass it, the cap is passed)
// and has it count the datagrams it drops for want of room (SO_RXQ_OVFL, read
// with recv_udp_with_drops). The buffer granted, in the bytes asked for
// (the kernel's doubled figure halved), or -1.
int size_udp_receive_buffer(int socket, int bytes);
// recvfrom with MSG_DONTWAIT | MSG_TRUNC that also reads the socket's drop
// counter into *drops when the kernel reports it (left as it was otherwise).
ssize_t recv_udp_with_drops(int socket, void* buffer, size_t length, struct sockaddr_in* from, uint32_t* drops);

// Joins or leaves the group (dotted text) on the named interface's address.
// 0 or -1 (also for a group text that is not an address).
int join_multicast_group(const char* interface, int socket, const char* group);
int leave_multicast_group(const char* interface, int socket, const char* group);
// Joins the group on the given interface address (both network order).
int join_multicast_group_ip(int socket, uint32_t group, uint32_t interface_address);

struct Udp_Send_Data {
    uint32_t ip;        // destination, network order
    uint16_t port;      // destination port, host order
    const void* data;
    int length;
};
// One sendto; its result.
int send_comm_udp_data(int socket, const Udp_Send_Data& packet);

// 1 when "ifconfig <interface>" reports RUNNING, 0 when not, -1 when the
// command cannot run.
int GetNetworkStatus();
// One poll of the same test, kept as the last result.
void NetworkStatus_Polling();
// The last result of NetworkStatus_Polling (0 before the first).
int NetworkStatus_Last();
// Polls every 25 ticks on a software timer (lives in base/runtime/net_status_poll.cpp,
// the only part of this module that needs the timer thread).
int NetworkStatus_Polling_Init();

// Reads the interface's IPv4 address, index and MAC (6 bytes); a null
// pointer skips that item. 0, or -1 when an item asked for cannot be read.
int read_interface(const char* interface, int* index, uint32_t* address, uint8_t* mac);

// Sends one ARP request for address (sender: own address and own MAC) on the
// interface and waits up to 2 s of unit time for a reply from it. 1 when some
// host answered, 0 when none did, -1 when the packet socket cannot be set up
// (needs CAP_NET_RAW).
int arpping(uint32_t address, uint32_t own_address, const uint8_t* own_mac, const char* interface);

// The interface data check_ip probes with.
struct Server_Config {
    uint32_t server;        // own address, network order
    int ifindex;
    uint8_t arp[6];         // own MAC
    char interface[16];
};
extern Server_Config server_config;

// 1 when arpping with server_config finds the address in use, else 0.
int check_ip(uint32_t address);
// Reads the program's interface into server_config, then check_ip(address).
// When the interface cannot be read the program cannot go on: it prints why
// and exits with status 1.
int check_ip_repeat(uint32_t address);
