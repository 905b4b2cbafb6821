// The two records on the local socket "/tmp/otac_if_socket" between
// indoor_app (client) and download_client (server): the 136-byte request and
// the 80-byte reply. 32-bit words little-endian; every byte not named is 0.
// Both sides build and read them here, byte by byte.
#pragma once

#include <cstdint>
#include <cstring>

constexpr int OTAC_IF_REQUEST_SIZE = 136;
constexpr int OTAC_IF_REPLY_SIZE = 80;
constexpr const char* OTAC_IF_SOCKET_PATH = "/tmp/otac_if_socket";

// Request commands.
constexpr uint32_t OTAC_CMD_CONNECT = 1;
constexpr uint32_t OTAC_CMD_DISCONNECT = 2;
constexpr uint32_t OTAC_CMD_SERVER_STATUS = 3;
constexpr uint32_t OTAC_CMD_DOWNLOAD_START = 4;
constexpr uint32_t OTAC_CMD_DOWNLOAD_STOP = 5;
constexpr uint32_t OTAC_CMD_DOWNLOAD_RESULT = 6;

// Field sizes in the request.
constexpr int OTAC_SERVER_SIZE = 16;       // at 4, command 1: dotted IPv4 and NUL
constexpr int OTAC_APP_CODE_SIZE = 6;      // at 4, command 4: no terminator
constexpr int OTAC_DEVICE_TYPE_SIZE = 20;  // at 16
constexpr int OTAC_VERSION_SIZE = 20;      // at 36
constexpr int OTAC_SERIAL_SIZE = 16;       // at 56
constexpr int OTAC_DIRECTORY_SIZE = 64;    // at 72
constexpr int OTAC_NAME_SIZE = 64;         // reply, at 16

// The request as read: every text is NUL-terminated here even when its field
// was full.
struct Otac_If_Request {
    uint32_t command;
    char server[OTAC_SERVER_SIZE + 1];
    char app_code[OTAC_APP_CODE_SIZE + 1];
    uint32_t file_kind;
    char device_type[OTAC_DEVICE_TYPE_SIZE + 1];
    char version[OTAC_VERSION_SIZE + 1];
    char serial[OTAC_SERIAL_SIZE + 1];
    char directory[OTAC_DIRECTORY_SIZE + 1];
};

struct Otac_If_Reply {
    uint32_t command;
    int32_t status;     // 0 success, -1 failure; command 6: 0 finished, 1 running
    int32_t value;      // command 4: file length; command 6: result or bytes so far
    char name[OTAC_NAME_SIZE + 1];
};

namespace otac_if_detail {

inline void put_u32(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

inline uint32_t get_u32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

// Copies the text into a field of size bytes; a text as long as the field
// fills it without a terminator.
inline void put_text(uint8_t* field, int size, const char* text)
{
    if (text == nullptr) return;
    size_t n = strnlen(text, static_cast<size_t>(size));
    memcpy(field, text, n);
}

// The text of a field into out (size + 1 bytes), cut at the first NUL.
inline void get_text(const uint8_t* field, int size, char* out)
{
    size_t n = strnlen(reinterpret_cast<const char*>(field), static_cast<size_t>(size));
    memcpy(out, field, n);
    out[n] = '\0';
}

}  // namespace otac_if_detail

// Builds the 136 bytes of a request. Command 1 takes server; command 4 takes
// app_code, file_kind and the four texts; other commands carry no field.
inline void otac_if_request_pack(const Otac_If_Request& request, uint8_t out[OTAC_IF_REQUEST_SIZE])
{
    using namespace otac_if_detail;
    memset(out, 0, OTAC_IF_REQUEST_SIZE);
    put_u32(out, request.command);
    if (request.command == OTAC_CMD_CONNECT) {
        put_text(out + 4, OTAC_SERVER_SIZE - 1, request.server);
    } else if (request.command == OTAC_CMD_DOWNLOAD_START) {
        put_text(out + 4, OTAC_APP_CODE_SIZE, request.app_code);
        put_u32(out + 12, request.file_kind);
        put_text(out + 16, OTAC_DEVICE_TYPE_SIZE - 1, request.device_type);
        put_text(out + 36, OTAC_VERSION_SIZE - 1, request.version);
        put_text(out + 56, OTAC_SERIAL_SIZE - 1, request.serial);
        put_text(out + 72, OTAC_DIRECTORY_SIZE - 1, request.directory);
    }
}

// Reads a whole request. Both views of bytes 4.. are filled (server text and
// the download fields); the command says which one counts.
inline void otac_if_request_unpack(const uint8_t in[OTAC_IF_REQUEST_SIZE], Otac_If_Request* request)
{
    using namespace otac_if_detail;
    request->command = get_u32(in);
    get_text(in + 4, OTAC_SERVER_SIZE, request->server);
    get_text(in + 4, OTAC_APP_CODE_SIZE, request->app_code);
    request->file_kind = get_u32(in + 12);
    get_text(in + 16, OTAC_DEVICE_TYPE_SIZE, request->device_type);
    get_text(in + 36, OTAC_VERSION_SIZE, request->version);
    get_text(in + 56, OTAC_SERIAL_SIZE, request->serial);
    get_text(in + 72, OTAC_DIRECTORY_SIZE, request->directory);
}

// Builds the 80 bytes of a reply; the name (may be empty) fills at most its
// 64-byte field.
inline void otac_if_reply_pack(const Otac_If_Reply& reply, uint8_t out[OTAC_IF_REPLY_SIZE])
{
    using namespace otac_if_detail;
    memset(out, 0, OTAC_IF_REPLY_SIZE);
    put_u32(out, reply.command);
    put_u32(out + 8, static_cast<uint32_t>(reply.status));
    put_u32(out + 12, static_cast<uint32_t>(reply.value));
    put_text(out + 16, OTAC_NAME_SIZE, reply.name);
}

inline void otac_if_reply_unpack(const uint8_t in[OTAC_IF_REPLY_SIZE], Otac_If_Reply* reply)
{
    using namespace otac_if_detail;
    reply->command = get_u32(in);
    reply->status = static_cast<int32_t>(get_u32(in + 8));
    reply->value = static_cast<int32_t>(get_u32(in + 12));
    get_text(in + 16, OTAC_NAME_SIZE, reply->name);
}
