// Device search: the raw multicast UDP instance "device_update" on port
// 25007 (group 236.6.6.1), whose unframed "SWITCH" packets let a search tool
// find units, rewrite their IP settings and ask their node ids, carry ring
// requests and the unit's presence messages, and bring the registration
// commands 0x9101-0x9108 to the control task.
//
// Packet: "SWITCH", command (2 bytes, big-endian), payload. No sum, no
// acknowledge.
//
// What callers may rely on:
// - IPv4 addresses are network order, commands host order.
// - Handlers run in the instance's process thread; they drop without a reply
//   a short payload, a filter that does not match, and (search writes) a
//   value that is no unicast address, a mask that is not contiguous or a
//   group MAC, the last ones with a diagnostic line.
// - Every send is queued for the instance's transmit thread; nothing blocks.
#pragma once

#include "net/udp/udp_stack.h"

#include <cstdint>

struct Sys_Ver_Info;

constexpr uint16_t DEVICE_UPDATE_PORT = 25007;
constexpr const char* DEVICE_UPDATE_GROUP = "236.6.6.1";
constexpr const char* DEVICE_SEARCH_TYPE = "WQ-IPG36";
constexpr int DEVICE_UPDATE_HEAD = 8;          // "SWITCH" and the command
constexpr int DEVICE_SEARCH_REPLY_SIZE = 68;
constexpr int DEVICE_WRITE_REPLY_SIZE = 54;
constexpr int DEVICE_NODE_REPLY_SIZE = 51;
constexpr int RING_REQUEST_SIZE = 38;
constexpr int TIP_REQUEST_SIZE = 50;

constexpr uint16_t SWITCH_RING_REQ = 0x9A00;
constexpr uint16_t SWITCH_SEARCH_READ = 0x9A01;
constexpr uint16_t SWITCH_SEARCH_REPLY = 0x9A02;
constexpr uint16_t SWITCH_SEARCH_WRITE = 0x9B01;
constexpr uint16_t SWITCH_WRITE_REPLY = 0x9B02;
constexpr uint16_t SWITCH_NODE_QUERY = 0x9C02;
constexpr uint16_t SWITCH_NODE_REPLY = 0x9C03;
constexpr uint16_t SWITCH_TIP_REQ = 0x9D01;
constexpr uint16_t SWITCH_REGISTER_FIRST = 0x9101;
constexpr uint16_t SWITCH_REGISTER_LAST = 0x9108;

extern Udp_Comm_Instance one_device_update_ins;

// Builds the instance and its inner thread. 0 (a failure is printed; the
// unit goes on without device search).
int init_device_update_instance();
// Queues "SWITCH", command, payload for ip (port 25007). 0, or -1 when it
// was not queued (payload above 1492 bytes, no instance, ring full).
int api_udp_device_update_send_data(uint32_t ip, uint16_t command, const void* payload, int length);
int api_udp_device_update_send_req();
int api_udp_device_update_send_rsp();
// Leaves the group on wlan0, waits 10 ms and joins it again.
int rejoin_multicast_group();

// Reception: the stack's raw item (sender, length, datagram), and the
// dispatch of one packet.
void device_update_udp_recv_anaylasis(uint8_t* item, int length);
void api_uddevice_update_recv_callback(uint32_t sender, uint16_t command, const uint8_t* payload, int length);

void DeviceSearchReadProcess(uint32_t sender, const uint8_t* payload, int length);
void DeviceSearchWriteProcess(uint32_t sender, const uint8_t* payload, int length);
void DeviceWriteNodeIdProcess(uint32_t sender, const uint8_t* payload, int length);

// Presence messages of the identity: the answer to a ring request, and the
// unit's own ring and tip requests to the group.
void RingRespond(uint32_t sender, const uint8_t* request, int length);
void RingRequest();
void TipRequest();

// Device_Search_Reply of the record: the requester's 16 bytes, the
// record's address, mask and gateway, wlan0's MAC, serial, node id, type.
void device_search_build_reply(const Sys_Ver_Info& record, const uint8_t* echo16,
                               uint8_t out[DEVICE_SEARCH_REPLY_SIZE]);

// Seams for tests and the fuzz target: where packets go and how a wanted
// identity is applied (nullptr restores the instance and SetSysVerInfo).
using Device_Search_Send = int (*)(uint32_t ip, uint16_t command, const uint8_t* payload, int length);
using Device_Search_Apply = void (*)(const Sys_Ver_Info* wanted);
void device_search_set_seams(Device_Search_Send send, Device_Search_Apply apply);
