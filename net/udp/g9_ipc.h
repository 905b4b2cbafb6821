// G9 command channel: the unit's main unit-to-unit command service, the
// framed UDP instance "g9_ipc" on port 25000 (local and remote), bound to
// wlan0. Every received command that is not an awaited response reaches the
// control task as a Udp_Cmd_Msg (net/udp/udp_cmd_msg.h).
//
// What callers may rely on:
// - IPv4 addresses are network order, commands host order; data at most 1500
//   bytes (longer data is cut to 1500). Every call may come from any thread.
// - Send functions return 0 or -1; 0 means the peer acknowledged (or, for
//   the _without_ack and transfer forms, that the frame was queued).
// - A request's response lands in the caller's buffer, clipped to *length,
//   *length then holding the count; it is the response frame's data followed
//   by the frame's sum byte. 0 only when the response arrived; the buffer is
//   never written after the call returned.
// - A second channel "g9_ipc2" on port 25001 has the same API with "2" in
//   its names; the unit does not start it. Its receive callback
//   api_udp_g9_ipc2_recv_callback serves device search.
#pragma once

#include "net/udp/udp_stack.h"

#include <cstdint>

constexpr uint16_t G9_IPC_PORT = 25000;
constexpr uint16_t G9_IPC2_PORT = 25001;
// Each ring holds 8 of the largest frames (1513 bytes), or some 400 small
// commands: room for the process thread to fall behind for a while.
constexpr uint32_t G9_IPC_RING_SIZE = 8 * UDP_RING_LARGEST_FRAME;
constexpr uint32_t G9_IPC_INNER_QUEUE_SIZE = 100;
constexpr int G9_ACK_WAIT_MS = 2000;
constexpr int G9_RSP_WAIT_MS = 5100;
constexpr uint16_t G9_NETTEST_COMMAND = 0xFFFF;

extern Udp_Comm_Instance one_g9_ipc_ins;
extern Udp_Comm_Instance one_g9_ipc2_ins;

// Brings the channel up: 0, or -1 when its sockets or threads could not be
// made (no wlan0, say); the unit goes on without the channel then.
int init_g9_ipc_instance();
int init_g9_ipc2_instance();

// A command with the next packet id; waits up to 2000 ms for the acknowledge.
// -1 also when no send slot was free (the frame then went out once) or the
// transmit ring was full (not sent).
int api_udp_g9_ipc_send_data(uint32_t ip, uint16_t command, const void* data, int length);
// As send_data without waiting: -1 when no send slot was free or nothing was
// queued, else 0 (the stack resends once when no acknowledge comes).
int api_udp_g9_ipc_send_data_without_ack(uint32_t ip, uint16_t command, const void* data, int length);
// An answer with the request's packet id (the caller gives command + 0x80).
int api_udp_g9_ipc_send_rsp(uint32_t ip, uint16_t command, uint16_t packet_id, const void* data, int length);
// Sends a request and waits up to 5100 ms for the response (command + 0x80,
// same packet id). *length: the buffer's size in, the copied count out.
int api_udp_g9_ipc_send_req(uint32_t ip, uint16_t command, const void* data, int length, void* response,
                            uint32_t* response_length);
// The bytes as they are, unframed, at once. 0 or -1.
int api_udp_transfer_send_data(uint32_t ip, const void* data, int length);

// The same with a node id in place of the address (GatewayId_Trs2_IpAddr).
int api_udp_g9_ipc_send_data_by_nodeid(uint16_t node_id, uint16_t command, const void* data, int length);
int api_udp_g9_ipc_send_data_by_nodeid_without_ack(uint16_t node_id, uint16_t command, const void* data, int length);
int api_udp_g9_ipc_send_rsp_by_nodeid(uint16_t node_id, uint16_t command, uint16_t packet_id, const void* data,
                                      int length);
int api_udp_g9_ipc_send_req_by_nodeid(uint16_t node_id, uint16_t command, const void* data, int length,
                                      void* response, uint32_t* response_length);
uint32_t qel_business_udp_stack_nodeid_trs2_ipaddr(uint16_t node_id);
uint16_t qel_business_udp_stack_ipaddr_trs2_nodeid(uint32_t ip);

// The IP directory above (net/registry) that turns node ids into addresses
// and back (filled in app/hooks.cpp). Either member may be null (a program
// without the directory): the channel then uses the directory's own rule for
// an address it does not list, the last octet is the node id (of this unit's
// subnet, for an address).
struct G9_Ipc_Hooks {
    uint32_t (*ip_of_node)(uint16_t node_id);  // may be null
    uint16_t (*node_of_ip)(uint32_t ip);       // may be null
};
extern G9_Ipc_Hooks g9_ipc_hooks;

// Sends "%03d 12345\n" as command 0xFFFF, no retry, to the test address.
int NetTest(int n);

// Second channel. Its request waits first for the acknowledge (2000 ms),
// then for the response (5100 ms).
int api_udp_g9_ipc2_send_data(uint32_t ip, uint16_t command, const void* data, int length);
int api_udp_g9_ipc2_send_rsp(uint32_t ip, uint16_t command, uint16_t packet_id, const void* data, int length);
int api_udp_g9_ipc2_send_req(uint32_t ip, uint16_t command, const void* data, int length, void* response,
                             uint32_t* response_length);
int api_udp_transfer2_send_data(uint32_t ip, const void* data, int length);

// Receiving (the channels' process threads). The analysers take the stack's
// received items; the callbacks post a Udp_Cmd_Msg to the control task:
// framed with the sender's node id (the second channel's with node id 0), or
// a raw datagram whole. -1 when the message could not be posted (data above
// 800 bytes, control task not running, its queue full for a second).
void g9_ipc_udp_recv_anaylasis(uint8_t* frame, int length);
void g9_ipc2_udp_recv_anaylasis(uint8_t* frame, int length);
int api_udp_g9_ipc_recv_callback(uint32_t ip, uint16_t command, uint16_t packet_id, const uint8_t* data, int length);
int api_udp_g9_ipc2_recv_callback(uint32_t ip, uint16_t command, uint16_t packet_id, const uint8_t* data,
                                  int length);
int api_udp_transfer_recv_callback(const uint8_t* datagram, int length);
