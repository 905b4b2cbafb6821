// Udp_Cmd_Msg: a received UDP command as the control task (id 10) gets it,
// posted by the UDP channels (source 13). Built byte by byte:
//
//   byte   field
//   0      10, target: control task
//   1      13, source: UDP command stack
//   2      type: 0 framed command, 1 raw datagram
//   3      sub-type: 0 framed, 1 raw
//   4-7    sender IPv4, first octet first (0 for a raw datagram)
//   8-9    u16 sender node id, little-endian (0 for raw datagrams and for
//          commands that came through device search)
//   10-11  0
//   12-15  u32 command, little-endian (0 for a raw datagram)
//   16-19  u32 packet id, little-endian
//   20-23  u32 data length, little-endian: for a framed command the frame
//          length minus 12, so it counts the frame's trailing sum byte; for a
//          raw datagram the datagram's length
//   24-    data: the payload and its sum byte, or the whole raw datagram;
//          at most 802 bytes (a full registration list)
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int UDP_CMD_MSG_HEAD = 24;
constexpr int UDP_CMD_MSG_DATA_MAX = 802;  // a full registration list: 52 + 15 x 50 bytes
constexpr int UDP_CMD_MSG_MAX = UDP_CMD_MSG_HEAD + UDP_CMD_MSG_DATA_MAX;
constexpr uint8_t UDP_CMD_MSG_FRAMED = 0;
constexpr uint8_t UDP_CMD_MSG_RAW = 1;

struct Udp_Cmd_Msg {
    uint8_t type = UDP_CMD_MSG_FRAMED;   // also the sub-type
    uint32_t ip = 0;                     // network order
    uint16_t node_id = 0;
    uint32_t command = 0;
    uint32_t packet_id = 0;
    const uint8_t* data = nullptr;
    uint32_t length = 0;
};

// Writes the message into out (UDP_CMD_MSG_MAX bytes); its size, or -1 when
// the data is longer than 802 bytes.
int udp_cmd_msg_build(uint8_t* out, const Udp_Cmd_Msg& message);
// Reads a message (data points into bytes). 0, or -1 when it is not a
// Udp_Cmd_Msg for the control task or its length word disagrees with length.
int udp_cmd_msg_parse(const uint8_t* bytes, int length, Udp_Cmd_Msg* message);
// One line of the message's fields for diagnostics: "ip=A.B.C.D node=N
// cmd=0xCCCC id=N len=N data=HEX" (data cut to fit out). out.
const char* udp_cmd_msg_describe(const Udp_Cmd_Msg& message, char* out, size_t size);
