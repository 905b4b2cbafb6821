// Udp_Cmd_Msg, a received UDP command for the control task, built and read byte by byte.
#include "net/udp/udp_cmd_msg.h"

#include "base/runtime/vdp_task.h"
#include "net/udp/udp_frame.h"

#include <cstdio>
#include <cstring>

// The length is checked before the first byte is written, so a refused message leaves out
// untouched. With 20 data bytes the result is 24 + 20 = 44.
int udp_cmd_msg_build(uint8_t* out, const Udp_Cmd_Msg& message)
{
    if (message.length > static_cast<uint32_t>(UDP_CMD_MSG_DATA_MAX)) return -1;
    out[0] = TASK_ID_CONTROL;
    out[1] = SOURCE_ID_UDP;
    out[2] = message.type;
    // The type doubles as the sub-type; udp_cmd_msg_parse reads back only byte 2.
    out[3] = message.type;
    udp_put_ip(out + 4, message.ip);
    udp_put_le16(out + 8, message.node_id);
    out[10] = 0;
    out[11] = 0;
    udp_put_le32(out + 12, message.command);
    udp_put_le32(out + 16, message.packet_id);
    udp_put_le32(out + 20, message.length);
    if (message.length > 0 && message.data != nullptr) memcpy(out + UDP_CMD_MSG_HEAD, message.data, message.length);
    return UDP_CMD_MSG_HEAD + static_cast<int>(message.length);
}

int udp_cmd_msg_parse(const uint8_t* bytes, int length, Udp_Cmd_Msg* message)
{
    if (length < UDP_CMD_MSG_HEAD || bytes[0] != TASK_ID_CONTROL || bytes[1] != SOURCE_ID_UDP) return -1;
    uint32_t data_length = udp_get_le32(bytes + 20);
    // The length word must match exactly: 44 bytes carry 20 of data, so a word of 19 or 21 is
    // refused and data cannot reach past the message.
    if (data_length != static_cast<uint32_t>(length - UDP_CMD_MSG_HEAD)) return -1;
    message->type = bytes[2];
    message->ip = udp_get_ip(bytes + 4);
    message->node_id = udp_get_le16(bytes + 8);
    message->command = udp_get_le32(bytes + 12);
    message->packet_id = udp_get_le32(bytes + 16);
    message->length = data_length;
    // Nothing is copied, so the message is valid only as long as bytes is.
    message->data = bytes + UDP_CMD_MSG_HEAD;
    return 0;
}

const char* udp_cmd_msg_describe(const Udp_Cmd_Msg& m, char* out, size_t size)
{
    if (size == 0) return out;
    const uint8_t* ip = reinterpret_cast<const uint8_t*>(&m.ip);
    int at = snprintf(out, size, "ip=%u.%u.%u.%u node=%u cmd=0x%04X id=%u len=%u data=", ip[0], ip[1], ip[2], ip[3],
                      m.node_id, m.command, m.packet_id, m.length);
    if (at < 0) {
        out[0] = '\0';
        return out;
    }
    size_t pos = static_cast<size_t>(at);
    // snprintf returns the length it wanted, so after a cut head pos may lie beyond size; this
    // test then keeps the loop from starting, before size - pos could wrap.
    for (uint32_t i = 0; m.data != nullptr && i < m.length && pos + 3 < size; i++)
        pos += static_cast<size_t>(snprintf(out + pos, size - pos, "%02X", m.data[i]));
    return out;
}
