// Udp_Stack_Frame: the framed datagram of every unit-to-unit UDP service.
//
//   offset  size  field
//   0       1     0xA1, frame mark
//   1       1     type: 0xF1 reliable data, 0x96 echo request, 0x97 echo
//                 reply; any other value is a raw datagram passed up whole
//   2       1     total length, low byte
//   3       1     0x5A + total length, high byte (0x5A..0x5F)
//   4       4     destination IPv4 as the sender wrote it (network order);
//                 the receiver puts the sender's address here
//   8       2     command, big-endian (0xB5A1 acknowledges; a response is
//                 its request's command + 0x80)
//   10      2     packet id, little-endian
//   12      n     data, n <= 1500
//   12+n    1     sum modulo 256 of the n + 4 bytes from offset 8
//
// Total length = n + 13. Free of the task runtime: the test peer and the
// fuzz target link it alone.
#pragma once

#include <cstdint>

constexpr uint8_t UDP_FRAME_MARK = 0xA1;
constexpr uint8_t UDP_TYPE_DATA = 0xF1;
constexpr uint8_t UDP_TYPE_ECHO_REQ = 0x96;
constexpr uint8_t UDP_TYPE_ECHO_RSP = 0x97;
constexpr uint8_t UDP_LENGTH_HIGH_BASE = 0x5A;
constexpr uint16_t UDP_CMD_ACK = 0xB5A1;
constexpr uint16_t UDP_RSP_OFFSET = 0x80;

constexpr int UDP_FRAME_ADDR = 4;        // offset of the address
constexpr int UDP_FRAME_CMD = 8;         // offset of the command
constexpr int UDP_FRAME_ID = 10;         // offset of the packet id
constexpr int UDP_FRAME_HEAD = 12;       // bytes before the data
constexpr int UDP_FRAME_OVERHEAD = 13;   // head and sum
constexpr int UDP_ECHO_SIZE = 8;         // an echo reply: mark .. address
constexpr int UDP_DATA_MAX = 1500;
constexpr int UDP_FRAME_MAX = UDP_DATA_MAX + UDP_FRAME_OVERHEAD;  // 1513

// A frame taken apart. data points into the parsed bytes.
struct Udp_Stack_Frame {
    uint8_t type = 0;
    int total_length = 0;       // from bytes 2 and 3 (reliable frames)
    uint32_t address = 0;       // network order
    uint16_t command = 0;
    uint16_t packet_id = 0;
    const uint8_t* data = nullptr;
    int data_length = 0;        // payload only, without the sum
    uint8_t sum = 0;
};

// What udp_frame_parse found.
enum Udp_Frame_Check : int {
    UDP_FRAME_OK = 0,
    UDP_FRAME_NO_MARK = -1,     // empty, or byte 0 is not 0xA1
    UDP_FRAME_SHORT = -2,       // shorter than its head (8 bytes, 13 for reliable data)
    UDP_FRAME_TOO_LONG = -3,    // more than 1513 bytes
    UDP_FRAME_BAD_LENGTH = -4,  // length bytes disagree with the datagram
    UDP_FRAME_BAD_SUM = -5,
};
const char* udp_frame_check_text(int check);

// The 8-bit sum of count bytes; 0 for a count of 0 or less.
uint8_t get_pack_checksum(const uint8_t* bytes, int count);

// Writes a frame into out, which must hold UDP_FRAME_MAX bytes; data beyond
// 1500 bytes is cut off. Returns the total length.
int udp_frame_build(uint8_t* out, uint8_t type, uint32_t address, uint16_t command, uint16_t packet_id,
                    const void* data, int length);

// Takes a received datagram apart. A reliable-data frame (type 0xF1) must be
// whole: at least 13 bytes, length bytes equal to the datagram's length, and
// a right sum. Any other type needs only the 8-byte head (mark, type, length
// bytes, address) and fills type and address; its contents are not checked.
int udp_frame_parse(const uint8_t* bytes, int length, Udp_Stack_Frame* frame);

// Byte order helpers of the frame and of the stack's in-process records.
inline void udp_put_be16(uint8_t* p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}
inline uint16_t udp_get_be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
inline void udp_put_le16(uint8_t* p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
inline uint16_t udp_get_le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
inline void udp_put_le32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; i++) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline uint32_t udp_get_le32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}
// A network-order IPv4 value kept as its four bytes, first octet first.
inline void udp_put_ip(uint8_t* p, uint32_t ip)
{
    const auto* b = reinterpret_cast<const uint8_t*>(&ip);
    for (int i = 0; i < 4; i++) p[i] = b[i];
}
inline uint32_t udp_get_ip(const uint8_t* p)
{
    uint32_t ip;
    auto* b = reinterpret_cast<uint8_t*>(&ip);
    for (int i = 0; i < 4; i++) b[i] = p[i];
    return ip;
}
