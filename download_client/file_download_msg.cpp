// The messages between download_client and the file server, built and read byte by byte.
#include "download_client/file_download_msg.h"

#include <cstring>

namespace {

// Low byte first, whatever the byte order of the host: 0x6001 is written as 01 60. Writing single
// bytes also lets p be unaligned.
void put_u16(uint8_t* p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

void put_u32(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

uint16_t get_u16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

uint32_t get_u32(const uint8_t* p)
{
    // Each byte is widened to uint32_t before its shift; as a plain int, a top byte of 0x80 or
    // more shifted by 24 would run into the sign bit.
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

// A text into a field; a text as long as the field fills it unterminated.
void put_text(uint8_t* field, size_t size, const char* text)
{
    // Nothing is written behind the text, so the packer must have zeroed the message first.
    size_t n = strnlen(text, size);
    memcpy(field, text, n);
}

// Needs size + 1 bytes in out, since a field without a NUL is copied whole and then terminated;
// the arrays of Fd_Req_Code have that extra byte.
void get_text(const uint8_t* field, size_t size, char* out)
{
    size_t n = strnlen(reinterpret_cast<const char*>(field), size);
    memcpy(out, field, n);
    out[n] = '\0';
}

}  // namespace

uint16_t fd_msg_type(const uint8_t* message) { return get_u16(message); }

int fd_msg_size(uint16_t type)
{
    switch (type) {
    case FD_MSG_REQ_CODE: return FD_REQ_CODE_SIZE;
    case FD_MSG_RSP_CODE: return FD_RSP_CODE_SIZE;
    case FD_MSG_REQ_DATA: return FD_REQ_DATA_SIZE;
    case FD_MSG_DATA: return FD_DATA_SIZE;
    case FD_MSG_REQ_OVER: return FD_REQ_OVER_SIZE;
    case FD_MSG_RSP_OVER: return FD_RSP_OVER_SIZE;
    default: return 0;
    }
}

int fd_msg_frame(const uint8_t* bytes, int length)
{
    if (length < 2) return 0;
    int size = fd_msg_size(fd_msg_type(bytes));
    // Size 0 marks an unknown type and becomes -1 here, because 0 already tells the stream reader
    // to wait for more bytes. The bytes 02 60 give type 0x6002 and size 108.
    return size > 0 ? size : -1;
}

void fd_pack_req_code(const Fd_Req_Code& m, uint8_t out[FD_REQ_CODE_SIZE])
{
    // Clears the tails of short texts and the gap at bytes 10 and 11, which no line below writes.
    memset(out, 0, FD_REQ_CODE_SIZE);
    put_u16(out, FD_MSG_REQ_CODE);
    put_text(out + 2, FD_APP_CODE_SIZE, m.app_code);
    put_u16(out + 8, m.kind);
    put_text(out + 12, FD_DEVICE_TYPE_SIZE, m.device_type);
    put_text(out + 32, FD_VERSION_SIZE, m.version);
    put_text(out + 52, FD_SERIAL_SIZE, m.serial);
}

void fd_pack_rsp_code(const Fd_Rsp_Code& m, uint8_t out[FD_RSP_CODE_SIZE])
{
    memset(out, 0, FD_RSP_CODE_SIZE);
    put_u16(out, FD_MSG_RSP_CODE);
    put_u32(out + 12, m.status);
    put_u32(out + 16, m.file_length);
    put_u32(out + 20, m.block_size);
    put_u32(out + 24, m.block_total);
    memcpy(out + 28, m.md5, FD_MD5_SIZE);
    // The whole field is copied, bytes behind the NUL included, so the caller must have filled all
    // of m.name; 44 + 64 ends exactly at 108.
    memcpy(out + 44, m.name, FD_NAME_SIZE);
}

void fd_pack_req_data(const Fd_Req_Data& m, uint8_t out[FD_REQ_DATA_SIZE])
{
    memset(out, 0, FD_REQ_DATA_SIZE);
    put_u16(out, FD_MSG_REQ_DATA);
    put_u32(out + 12, m.block);
    put_u32(out + 16, m.count);
}

void fd_pack_data(int32_t state, uint32_t block, uint32_t length, const uint8_t* data, uint8_t out[FD_DATA_SIZE])
{
    memset(out, 0, FD_DATA_SIZE);
    put_u16(out, FD_MSG_DATA);
    // A negative state travels as its two's complement, -1 as FF FF FF FF, and fd_unpack_data
    // casts it back.
    put_u32(out + 12, static_cast<uint32_t>(state));
    put_u32(out + 16, block);
    put_u32(out + 20, length);
    // Only the copy is capped: a length of 2000 stands in the message as 2000, while 1024 bytes
    // are copied, ending at 24 + 1024 = 1048. Null data leaves the payload zero.
    uint32_t n = length < static_cast<uint32_t>(FD_DATA_MAX) ? length : FD_DATA_MAX;
    if (data != nullptr && n > 0) memcpy(out + 24, data, n);
}

void fd_pack_req_over(const Fd_Req_Over& m, uint8_t out[FD_REQ_OVER_SIZE])
{
    memset(out, 0, FD_REQ_OVER_SIZE);
    put_u16(out, FD_MSG_REQ_OVER);
    put_u16(out + 12, m.result);
    put_u16(out + 14, m.detail);
}

void fd_pack_rsp_over(uint32_t value, uint8_t out[FD_RSP_OVER_SIZE])
{
    memset(out, 0, FD_RSP_OVER_SIZE);
    put_u16(out, FD_MSG_RSP_OVER);
    put_u32(out + 12, value);
}

void fd_unpack_req_code(const uint8_t in[FD_REQ_CODE_SIZE], Fd_Req_Code* m)
{
    get_text(in + 2, FD_APP_CODE_SIZE, m->app_code);
    m->kind = get_u16(in + 8);
    get_text(in + 12, FD_DEVICE_TYPE_SIZE, m->device_type);
    get_text(in + 32, FD_VERSION_SIZE, m->version);
    get_text(in + 52, FD_SERIAL_SIZE, m->serial);
}

void fd_unpack_rsp_code(const uint8_t in[FD_RSP_CODE_SIZE], Fd_Rsp_Code* m)
{
    m->status = get_u32(in + 12);
    m->file_length = get_u32(in + 16);
    m->block_size = get_u32(in + 20);
    m->block_total = get_u32(in + 24);
    memcpy(m->md5, in + 28, FD_MD5_SIZE);
    memcpy(m->name, in + 44, FD_NAME_SIZE);
}

void fd_unpack_req_data(const uint8_t in[FD_REQ_DATA_SIZE], Fd_Req_Data* m)
{
    m->block = get_u32(in + 12);
    m->count = get_u32(in + 16);
}

void fd_unpack_data(const uint8_t in[FD_DATA_SIZE], Fd_Data* m)
{
    m->state = static_cast<int32_t>(get_u32(in + 12));
    m->block = get_u32(in + 16);
    m->length = get_u32(in + 20);
    // Points into the message, so it is valid only while that buffer is unchanged. The length
    // above is not capped here; a reader must compare it with FD_DATA_MAX before using it.
    m->data = in + 24;
}

void fd_unpack_req_over(const uint8_t in[FD_REQ_OVER_SIZE], Fd_Req_Over* m)
{
    m->result = get_u16(in + 12);
    m->detail = get_u16(in + 14);
}

uint32_t fd_unpack_rsp_over(const uint8_t in[FD_RSP_OVER_SIZE]) { return get_u32(in + 12); }

int fd_plain_name(const uint8_t field[FD_NAME_SIZE], char out[FD_NAME_SIZE])
{
    // The search stays inside the field, so n is at most 63 and the copy with its NUL fits out. On
    // every refusal out is left untouched.
    const void* nul = memchr(field, '\0', FD_NAME_SIZE);
    if (nul == nullptr) return -1;
    size_t n = static_cast<size_t>(static_cast<const uint8_t*>(nul) - field);
    if (n == 0) return -1;
    if (memchr(field, '/', n) != nullptr) return -1;
    // Only the two exact names are refused; others that begin with a dot, such as ".a" or "...",
    // pass.
    if ((n == 1 && field[0] == '.') || (n == 2 && field[0] == '.' && field[1] == '.')) return -1;
    memcpy(out, field, n + 1);
    return 0;
}
