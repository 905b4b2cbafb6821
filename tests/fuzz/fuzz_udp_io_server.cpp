// The hand-over of port-25008 data into a parameter-server message, on
// arbitrary request data: it never reads past what arrived, never takes more
// than 36 bytes, and a write it builds carries only value bytes that arrived.
#include "base/store/io_server.h"
#include "net/resource/udp_io_server.h"

#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    // The first byte picks the command; the rest is the request's data,
    // copied to an exact-size buffer so that a read past it is caught.
    static const uint16_t commands[] = {UDP_IO_CMD_READ, UDP_IO_CMD_WRITE, UDP_IO_CMD_FACTORY, 0x3001, 0x1104};
    const uint16_t command = commands[data[0] % 5];
    std::vector<uint8_t> request(data + 1, data + size);
    const int length = static_cast<int>(request.size());
    Io_Param_Msg m;
    int message_length = -1;
    int r = udp_io_server_param_message(0x0100A8C0, command, 7, request.data(), length, &m, &message_length);
    if (r == UDP_IO_MSG_DROPPED) {
        if (command <= UDP_IO_CMD_FACTORY && command >= UDP_IO_CMD_READ && length >= UDP_IO_REQUEST_HEAD) abort();
        return 0;
    }
    if (command < UDP_IO_CMD_READ || command > UDP_IO_CMD_FACTORY) abort();
    if (message_length < IO_MSG_HEAD_LEN || message_length > static_cast<int>(sizeof m)) abort();
    if (m.length > IO_VALUE_MAX || m.head.target != TASK_ID_IO_SERVER) abort();
    const int taken = length < UDP_IO_REQUEST_MAX ? length : UDP_IO_REQUEST_MAX;
    if (r == UDP_IO_MSG_SHORT) {
        if (command != UDP_IO_CMD_WRITE || request[5] <= taken - UDP_IO_REQUEST_HEAD || m.length != 0) abort();
        return 0;
    }
    if (command == UDP_IO_CMD_WRITE) {
        if (m.length > taken - UDP_IO_REQUEST_HEAD || message_length != IO_MSG_HEAD_LEN + m.length) abort();
        if (memcmp(m.data, request.data() + UDP_IO_REQUEST_HEAD, m.length) != 0) abort();
    }
    return 0;
}
