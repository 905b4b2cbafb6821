// The frame parser on arbitrary datagrams: it never reads outside the
// datagram, a reliable frame it accepts is whole (its length bytes, sum and
// data agree) and comes back byte for byte from the builder. The control
// task's message parser gets the same bytes.
#include "net/udp/udp_cmd_msg.h"
#include "net/udp/udp_frame.h"

#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // An exact-size copy, so that a read past the end is caught.
    std::vector<uint8_t> bytes(data, data + size);
    const int length = static_cast<int>(size);
    Udp_Stack_Frame f;
    int check = udp_frame_parse(bytes.data(), length, &f);
    if (check == UDP_FRAME_OK) {
        if (length < UDP_ECHO_SIZE || length > UDP_FRAME_MAX || bytes[0] != UDP_FRAME_MARK) abort();
        if (f.type == UDP_TYPE_DATA) {
            if (f.total_length != length || f.data_length != length - UDP_FRAME_OVERHEAD) abort();
            if (f.data != bytes.data() + UDP_FRAME_HEAD) abort();
            uint8_t again[UDP_FRAME_MAX];
            int n = udp_frame_build(again, f.type, f.address, f.command, f.packet_id, f.data, f.data_length);
            if (n != length || memcmp(again, bytes.data(), size) != 0) abort();
        }
    } else if (udp_frame_check_text(check)[0] == 'u') {
        abort();  // an unnamed result
    }

    Udp_Cmd_Msg m;
    if (udp_cmd_msg_parse(bytes.data(), length, &m) == 0) {
        if (m.length != size - UDP_CMD_MSG_HEAD || m.data != bytes.data() + UDP_CMD_MSG_HEAD) abort();
        if (m.length <= static_cast<uint32_t>(UDP_CMD_MSG_DATA_MAX)) {
            uint8_t again[UDP_CMD_MSG_MAX];
            int n = udp_cmd_msg_build(again, m);
            // Bytes 3 (sub-type = type) and 10-11 (zero) are the builder's own.
            if (n != length || memcmp(again, bytes.data(), 3) != 0 || memcmp(again + 4, bytes.data() + 4, 6) != 0 ||
                memcmp(again + 12, bytes.data() + 12, size - 12) != 0)
                abort();
        }
    }
    return 0;
}
