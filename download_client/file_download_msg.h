// The messages between download_client and the file server (TCP port 8849):
// raw little-endian bytes, no length prefix; the u16 type at byte 0 gives the
// size of each kind. Bytes 2 to 11 are a head: the file request carries its
// code and kind there, the other requests send zero, replies are not read
// there. Shared by the client and the test file server.
#pragma once

#include <cstdint>

constexpr uint16_t FD_MSG_REQ_CODE = 0x6001;   // client: ask for a file
constexpr uint16_t FD_MSG_RSP_CODE = 0x6002;   // server: the file's length, blocks, MD5, name
constexpr uint16_t FD_MSG_REQ_DATA = 0x6003;   // client: ask for blocks
constexpr uint16_t FD_MSG_DATA = 0x6004;       // server: one block
constexpr uint16_t FD_MSG_REQ_OVER = 0x6005;   // client: the result
constexpr uint16_t FD_MSG_RSP_OVER = 0x6006;   // server: the transfer ends

constexpr int FD_REQ_CODE_SIZE = 68;
constexpr int FD_RSP_CODE_SIZE = 108;
constexpr int FD_REQ_DATA_SIZE = 20;
constexpr int FD_DATA_SIZE = 1048;
constexpr int FD_REQ_OVER_SIZE = 16;
constexpr int FD_RSP_OVER_SIZE = 16;
constexpr int FD_MSG_MAX = 1048;

constexpr int FD_APP_CODE_SIZE = 6;
constexpr int FD_DEVICE_TYPE_SIZE = 20;
constexpr int FD_VERSION_SIZE = 20;
constexpr int FD_SERIAL_SIZE = 16;
constexpr int FD_NAME_SIZE = 64;
constexpr int FD_MD5_SIZE = 16;
constexpr int FD_DATA_MAX = 1024;

// Block states of a data message.
constexpr int32_t FD_DATA_LAST = 0;        // last block of this request
constexpr int32_t FD_DATA_MORE = 1;        // more blocks follow
constexpr int32_t FD_DATA_INTERRUPT = -1;  // the server breaks off

// File_Download_Result.
constexpr uint16_t FD_RESULT_OK = 0;
constexpr uint16_t FD_RESULT_CREATE = 1;     // directory missing or file cannot be created
constexpr uint16_t FD_RESULT_WRITE = 2;
constexpr uint16_t FD_RESULT_ABORT = 3;      // retries ran out, or the connection ended
constexpr uint16_t FD_RESULT_MD5_CALC = 4;
constexpr uint16_t FD_RESULT_MD5_DIFF = 5;
constexpr uint16_t FD_RESULT_NO_FILE = 6;
constexpr uint16_t FD_RESULT_INTERRUPT = 8;

struct Fd_Req_Code {
    char app_code[FD_APP_CODE_SIZE + 1];
    uint16_t kind;   // 0 firmware package, 1 its description text
    char device_type[FD_DEVICE_TYPE_SIZE + 1];
    char version[FD_VERSION_SIZE + 1];
    char serial[FD_SERIAL_SIZE + 1];
};

struct Fd_Rsp_Code {
    uint32_t status;          // 0 the file exists
    uint32_t file_length;
    uint32_t block_size;
    uint32_t block_total;
    uint8_t md5[FD_MD5_SIZE];
    uint8_t name[FD_NAME_SIZE];   // raw field; see fd_plain_name
};

struct Fd_Req_Data {
    uint32_t block;
    uint32_t count;
};

struct Fd_Data {
    int32_t state;
    uint32_t block;
    uint32_t length;          // as sent; may exceed FD_DATA_MAX
    const uint8_t* data;      // FD_DATA_MAX bytes inside the message
};

struct Fd_Req_Over {
    uint16_t result;
    uint16_t detail;
};

// The type at byte 0 (the message must hold at least 2 bytes).
uint16_t fd_msg_type(const uint8_t* message);
// The size of a message of that type, or 0 for an unknown type.
int fd_msg_size(uint16_t type);
// For a stream reader: the size of the message at the front of the bytes
// once its type is known, 0 while fewer than 2 bytes are there, -1 for an
// unknown type.
int fd_msg_frame(const uint8_t* bytes, int length);

// Writers fill exactly the message's size.
void fd_pack_req_code(const Fd_Req_Code& m, uint8_t out[FD_REQ_CODE_SIZE]);
void fd_pack_rsp_code(const Fd_Rsp_Code& m, uint8_t out[FD_RSP_CODE_SIZE]);
void fd_pack_req_data(const Fd_Req_Data& m, uint8_t out[FD_REQ_DATA_SIZE]);
// data holds length bytes (at most FD_DATA_MAX are copied; the length field
// carries length as given, so a test server can send a wrong one).
void fd_pack_data(int32_t state, uint32_t block, uint32_t length, const uint8_t* data, uint8_t out[FD_DATA_SIZE]);
void fd_pack_req_over(const Fd_Req_Over& m, uint8_t out[FD_REQ_OVER_SIZE]);
void fd_pack_rsp_over(uint32_t value, uint8_t out[FD_RSP_OVER_SIZE]);

// Readers take a whole message of their kind.
void fd_unpack_req_code(const uint8_t in[FD_REQ_CODE_SIZE], Fd_Req_Code* m);
void fd_unpack_rsp_code(const uint8_t in[FD_RSP_CODE_SIZE], Fd_Rsp_Code* m);
void fd_unpack_req_data(const uint8_t in[FD_REQ_DATA_SIZE], Fd_Req_Data* m);
void fd_unpack_data(const uint8_t in[FD_DATA_SIZE], Fd_Data* m);
void fd_unpack_req_over(const uint8_t in[FD_REQ_OVER_SIZE], Fd_Req_Over* m);
uint32_t fd_unpack_rsp_over(const uint8_t in[FD_RSP_OVER_SIZE]);

// A file name from the server is used only when it is a plain name: its NUL
// lies within the field, and it is not empty, ".", ".." nor holds a '/'.
// 0 with the name in out (FD_NAME_SIZE bytes), or -1.
int fd_plain_name(const uint8_t field[FD_NAME_SIZE], char out[FD_NAME_SIZE]);
