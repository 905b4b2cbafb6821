// Parameter access over UDP: the framed instance "udp_io_server" on port
// 25008 (local and remote), bound to wlan0. Other units and tools read and
// write this unit's parameters and ask for its factory values there; the
// resource-transfer commands share the port.
//
// What callers may rely on:
// - IPv4 addresses are network order, commands host order.
// - A parameter request (0x1101 read, 0x1102 write, 0x1103 factory values)
//   becomes a parameter-server message (types 3, 4, 13); the server answers
//   with IoResponseToRemote, which never waits for the acknowledge (the stack
//   still resends once), so a silent peer cannot hold the server.
// - Commands on this port are taken only from a sender on this unit's own
//   subnet; reads of the secret parameters (16, 147, 149, 151) are refused
//   with result 2 and no value, and no dump shows a secret byte.
#pragma once

#include <cstdint>

struct Io_Param_Msg;
struct Udp_Comm_Instance;

constexpr uint16_t UDP_IO_SERVER_PORT = 25008;
constexpr int UDP_IO_SERVER_BUFFER = 2500;
constexpr int UDP_IO_REQUEST_MAX = 36;       // request data bytes taken (head and 29 value bytes)
constexpr int UDP_IO_REQUEST_HEAD = 7;
constexpr int UDP_IO_REPLY_HEAD = 8;
constexpr uint16_t UDP_IO_CMD_READ = 0x1101;
constexpr uint16_t UDP_IO_CMD_WRITE = 0x1102;
constexpr uint16_t UDP_IO_CMD_FACTORY = 0x1103;

extern Udp_Comm_Instance one_udp_io_server_ins;

// Brings the instance up (buffers, sockets, response slots, the inner
// thread). 0, or -1 when it cannot (no wlan0): the unit goes on without it.
int init_udp_io_server_instance();

// The instance's receive analyser: response slots first, then the hand-over.
void udp_io_server_udp_recv_anaylasis(uint8_t* frame, int length);

// The hand-over of one received command (data with the frame's trailing
// check byte): transfer codes go to RsTrsCmd_Process unchanged, parameter
// commands to the parameter server. The result of the hand-over; -1 for any
// other command, a refused sender or a malformed request.
int api_udp_io_serverc_recv_callback(uint32_t ip, uint16_t command, uint16_t packet_id, const uint8_t* data,
                                     int length);

// Results of udp_io_server_param_message.
constexpr int UDP_IO_MSG_BUILT = 0;      // *message ready for the server
constexpr int UDP_IO_MSG_SHORT = 1;      // a write whose value did not arrive whole: refuse with result 3
constexpr int UDP_IO_MSG_DROPPED = -1;   // not a parameter command, or shorter than its head
// The server message of a parameter request (data without its check byte,
// at most 36 bytes are taken), and its length in *message_length.
int udp_io_server_param_message(uint32_t ip, uint16_t command, uint16_t packet_id, const uint8_t* data,
                                int length, Io_Param_Msg* message, int* message_length);

// Sends the reply to a remote unit's parameter request (types 3, 4, 13):
// the 8-byte head and the value, as command + 0x80 with the request's
// packet id, queued without waiting for the acknowledge. 0, or -1 when it
// could not be queued.
int IoResponseToRemote(const Io_Param_Msg* message);

// A reply with the request's packet id; waits up to 2 s for the acknowledge.
// 0, or -1 when the stack refused it or no acknowledge came.
int api_udp_io_server_send_rsp(uint32_t ip, uint16_t command, uint16_t packet_id, const void* data, int length);
// The same with the next packet id of the instance.
int api_udp_io_server_send_data(uint32_t ip, uint16_t command, const void* data, int length);
// Sends a request and waits for its reply (command + 0x80, same packet id),
// clipped to *reply_length bytes (set to the bytes received, the frame's
// check byte included): 2 s for the acknowledge, then up to 5100 ms. 0 when
// the reply arrived, -1 otherwise.
int api_udp_io_server_send_req(uint32_t ip, uint16_t command, const uint8_t* data, int length, uint8_t* reply,
                               int* reply_length);
