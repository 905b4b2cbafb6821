// Udp_Stack_Frame, the framed datagram of the unit-to-unit UDP services: encode and decode.
#include "net/udp/udp_frame.h"

#include <cstring>

const char* udp_frame_check_text(int check)
{
    switch (check) {
    case UDP_FRAME_OK: return "ok";
    case UDP_FRAME_NO_MARK: return "no 0xA1 mark";
    case UDP_FRAME_SHORT: return "truncated";
    case UDP_FRAME_TOO_LONG: return "too long";
    case UDP_FRAME_BAD_LENGTH: return "wrong length";
    case UDP_FRAME_BAD_SUM: return "wrong sum";
    default: return "unknown";
    }
}

uint8_t get_pack_checksum(const uint8_t* bytes, int count)
{
    uint8_t sum = 0;
    // The cast keeps the sum modulo 256: 0xF0 + 0x20 gives 0x10.
    for (int i = 0; i < count; i++) sum = static_cast<uint8_t>(sum + bytes[i]);
    return sum;
}

int udp_frame_build(uint8_t* out, uint8_t type, uint32_t address, uint16_t command, uint16_t packet_id,
                    const void* data, int length)
{
    if (length < 0 || data == nullptr) length = 0;
    if (length > UDP_DATA_MAX) length = UDP_DATA_MAX;
    const int total = length + UDP_FRAME_OVERHEAD;
    out[0] = UDP_FRAME_MARK;
    out[1] = type;
    out[2] = static_cast<uint8_t>(total);
    // The high byte travels with 0x5A added. For 300 data bytes total is 313 (0x139), so byte 2 is
    // 0x39 and byte 3 is 0x5B.
    out[3] = static_cast<uint8_t>(UDP_LENGTH_HIGH_BASE + (total >> 8));
    udp_put_ip(out + UDP_FRAME_ADDR, address);
    udp_put_be16(out + UDP_FRAME_CMD, command);
    udp_put_le16(out + UDP_FRAME_ID, packet_id);
    if (length > 0) memcpy(out + UDP_FRAME_HEAD, data, static_cast<size_t>(length));
    // The sum covers command, packet id and data, hence length + 4. The address lies before offset
    // 8, so a receiver can overwrite it without spoiling the sum.
    out[UDP_FRAME_HEAD + length] = get_pack_checksum(out + UDP_FRAME_CMD, length + 4);
    return total;
}

int udp_frame_parse(const uint8_t* bytes, int length, Udp_Stack_Frame* frame)
{
    *frame = Udp_Stack_Frame{};
    // The length test comes first, so that byte 0 of an empty datagram is never read.
    if (length < 1 || bytes[0] != UDP_FRAME_MARK) return UDP_FRAME_NO_MARK;
    if (length > UDP_FRAME_MAX) return UDP_FRAME_TOO_LONG;
    if (length < UDP_ECHO_SIZE) return UDP_FRAME_SHORT;
    frame->type = bytes[1];
    frame->address = udp_get_ip(bytes + UDP_FRAME_ADDR);
    // Other types end here, with command, packet id and data left at their defaults.
    if (frame->type != UDP_TYPE_DATA) return UDP_FRAME_OK;

    if (length < UDP_FRAME_OVERHEAD) return UDP_FRAME_SHORT;
    const int high = bytes[3] - UDP_LENGTH_HIGH_BASE;
    // 1513 >> 8 is 5, so only 0x5A to 0x5F pass; a smaller byte gives a negative value, refused
    // before it is shifted.
    if (high < 0 || high > (UDP_FRAME_MAX >> 8)) return UDP_FRAME_BAD_LENGTH;
    frame->total_length = bytes[2] | high << 8;
    if (frame->total_length != length) return UDP_FRAME_BAD_LENGTH;
    frame->sum = bytes[length - 1];
    // In a frame of 313 bytes this sums 304, the 300 data bytes and the 4 before them.
    if (get_pack_checksum(bytes + UDP_FRAME_CMD, length - 1 - UDP_FRAME_CMD) != frame->sum) return UDP_FRAME_BAD_SUM;
    frame->command = udp_get_be16(bytes + UDP_FRAME_CMD);
    frame->packet_id = udp_get_le16(bytes + UDP_FRAME_ID);
    frame->data = bytes + UDP_FRAME_HEAD;
    frame->data_length = length - UDP_FRAME_OVERHEAD;
    return UDP_FRAME_OK;
}
