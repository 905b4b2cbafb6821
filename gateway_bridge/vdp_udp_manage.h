// UDP link to the peer gateways on eth0. A Bridge_Msg_Head message travels
// in a Bridge_Udp_Frame, always to port 25050 of the peer (or of every host,
// as a broadcast):
//
//   [0] 0xA1  [1] 0xA5  [2] 0x01  [3] total length = payload + 5
//   [4 .. 3+n] payload (at most 242 bytes)  [4+n] sum of bytes 0 .. 3+n, mod 256
//
// The manage thread checks what the receive thread (vdp_udp_cmdin.h) queued
// and hands good payloads to the controller, which routes them by byte 0.
// Frames from senders outside eth0's subnet are dropped: this link carries
// call control and MCU commands.
#pragma once

#include <cstdint>

constexpr int BRIDGE_UDP_PAYLOAD_MAX = 242;
constexpr int BRIDGE_UDP_FRAME_HEAD = 4;
constexpr int BRIDGE_UDP_FRAME_MIN = 5;
constexpr int BRIDGE_UDP_FRAME_MAX = BRIDGE_UDP_PAYLOAD_MAX + BRIDGE_UDP_FRAME_MIN;  // 247
constexpr uint8_t BRIDGE_UDP_MAGIC0 = 0xA1;
constexpr uint8_t BRIDGE_UDP_MAGIC1 = 0xA5;
constexpr uint8_t BRIDGE_UDP_TYPE = 0x01;

// Sum of the bytes modulo 256.
uint8_t GetChecksum(const uint8_t* bytes, int length);
// The frame of the payload into out (BRIDGE_UDP_FRAME_MAX bytes): its
// length, or -1 for a payload longer than BRIDGE_UDP_PAYLOAD_MAX.
int bridge_udp_frame_build(const uint8_t* payload, int length, uint8_t* out);

enum Bridge_Udp_Check {
    BRIDGE_UDP_OK = 0,
    BRIDGE_UDP_BAD_LENGTH,   // byte 3 under 5, over 247 or beyond the bytes received
    BRIDGE_UDP_BAD_SUM,
    BRIDGE_UDP_BAD_TYPE,     // byte 0 not 0xA1 or byte 2 not 0x01 (byte 1 is not checked)
};
// Checks a received frame of length bytes. OK: *payload and *payload_length
// give the message. *sum gets the sum found, for the diagnostic.
Bridge_Udp_Check bridge_udp_frame_check(const uint8_t* data, int length, const uint8_t** payload,
                                        int* payload_length, uint8_t* sum);

// Checks a received frame and hands its payload, with its sender's IPv4
// (network order), to the controller. 0 when handed on, -1 when dropped.
int vdp_udp_manage_recv_cmd(const uint8_t* data, int length, uint32_t from = 0);
// Frames the payload and sends it at once to address (network order; all
// ones = broadcast) at port 25050. -1 for a payload longer than
// BRIDGE_UDP_PAYLOAD_MAX; else 0 (a failed send is printed and logged).
int vdp_udp_manage_send_cmd(uint32_t address, const uint8_t* payload, int length);

// Starts the manage thread, which starts the receive and outgoing threads.
int init_vdp_udp_manage_task();
// Stops all three (signal handling).
int close_vdp_udp_manage_task();
