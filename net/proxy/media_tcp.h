// Media proxy link, the wire: the messages the unit and the media proxy
// server exchange on TCP port 8850 (register, wake-up push, picture store and
// pop, the phone app's control requests), their readers, and the blocking
// TCP operations the media-push task (net/proxy/media_trans.h) runs in its thread.
//
// What callers may rely on:
// - 16-bit fields are little-endian, texts NUL-padded, layouts byte-exact.
// - Answers are read whole across receives within 3 s (unit time); a control
//   request that comes before or between answers is gathered in the link's
//   buffer, cut by its kind and handled, and the wait goes on.
// - The account texts travel in clear (the proxy's format); no password is
//   ever given to these functions.
// - Every failed wait closes the connection and gives 0 / an error code.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int MEDIA_PROXY_PORT = 8850;

enum : uint16_t {
    MEDIA_TCP_REGISTER = 0x1000,
    MEDIA_TCP_REGISTER_RSP = 0x1001,
    MEDIA_TCP_PUSH = 0x1004,
    MEDIA_TCP_PUSH_RSP = 0x1005,
    MEDIA_TCP_CTRL_REQ = 0x1010,
    MEDIA_TCP_CTRL_RSP = 0x1011,
    MEDIA_TCP_STORE_PUSH = 0x1020,
    MEDIA_TCP_STORE_RSP = 0x1021,
    MEDIA_TCP_STORE_POP = 0x1022,
    MEDIA_TCP_POP_RSP = 0x1023,
};

// Lengths on the wire.
constexpr size_t MEDIA_REGISTER_LEN = 52;
constexpr size_t MEDIA_REGISTER_RSP_LEN = 58;
constexpr size_t MEDIA_PUSH_LEN = 88;
constexpr size_t MEDIA_PUSH_RSP_LEN = 90;
constexpr size_t MEDIA_STORE_RSP_LEN = 12;
constexpr size_t MEDIA_STORE_HEAD_LEN = 10;   // before the pack record
constexpr size_t MEDIA_POP_LEN = 8;
constexpr size_t MEDIA_PACK_HEAD_LEN = 12;    // the pack record's own header
constexpr size_t MEDIA_PACK_DATA_MAX = 1188;
constexpr size_t MEDIA_POP_RSP_MAX = MEDIA_STORE_HEAD_LEN + MEDIA_PACK_HEAD_LEN + MEDIA_PACK_DATA_MAX;  // 1210
constexpr uint16_t MEDIA_LAST_PACK = 0xFFFF;

// Control request kinds (0x1010 / 0x1011).
enum : uint16_t { MEDIA_CTRL_UNLOCK = 1, MEDIA_CTRL_MONITOR_CODE = 2, MEDIA_CTRL_CALL_CODE = 3, MEDIA_CTRL_DTMF = 4 };
// The characters a code may take before its '#' (the '#' included).
constexpr size_t MEDIA_CODE_MAX = 21;

// The picture the SIP agent writes for the link.
constexpr const char* MEDIA_JPG_PATH = "/tmp/JpgTransRcd.jpg";

// A snapshot's pack record.
struct Media_Pack_Record {
    uint16_t random_id = 0;
    uint32_t file_size = 0;
    uint16_t pack_count = 0;
    uint16_t pack_number = 0;
    uint16_t length = 0;
    uint8_t data[MEDIA_PACK_DATA_MAX] = {};
};

// What the link asks of the layers above it (filled in app/hooks.cpp): the
// SIP agent's press-to-talk audio and snapshot, the call server, the monitor
// and the outside SIP caller's code checks. Unset members do nothing.
struct Media_Trans_Hooks {
    int (*press_to_talk)(uint32_t on, const char* host, int port);
    int (*snapshot)(const char* path);
    int (*call_busy)();                                   // 1 a call is in progress
    int (*call_type)();
    int (*call_server_post)(uint8_t type, uint8_t call_type);
    int (*monitor_post)(uint8_t type);
    int (*code_verify)(int kind, const uint8_t* code, int length);  // 1 accepted
    void (*start_monitor)();
    void (*start_call)();
    void (*monitor_talk_on)();
};
extern Media_Trans_Hooks media_trans_hooks;

// ---- encoders (out: at least the message's length) ----
// 0x1000 with the three account texts cut to 16 characters.
size_t media_register_encode(const char* text1, const char* text2, const char* text3, uint8_t* out);
// 0x1004: texts cut to 32, 16, 16 characters.
size_t media_push_encode(const char* text1, const char* text2, const char* text3, uint8_t* out);
// 0x1020 with its pack record (out: MEDIA_POP_RSP_MAX bytes); 0 when the
// record's length is above 1188.
size_t media_store_encode(uint16_t pack_index, const Media_Pack_Record& record, uint8_t* out);
// The pack records of a picture of size bytes: their count, ceil(size/1188).
int media_pack_count(uint32_t size);

// ---- readers of answers (whole messages) ----
// The register answer: true for a 0x1001 of 58 bytes, with its result and
// audio port.
bool media_register_answer(const uint8_t* bytes, size_t length, int* result, int* port);
bool media_push_answer(const uint8_t* bytes, size_t length, int* result);
bool media_store_answer(const uint8_t* bytes, size_t length, int* result);
// The pop answer: true for a 0x1023 whose pack record is whole (its data
// length at most 1188 and all of it there); *used gets the message's length.
bool media_pop_answer(const uint8_t* bytes, size_t length, Media_Pack_Record* record, size_t* used);

// ---- control requests ----
// Cuts one control request from the front of bytes: 1 a whole request
// (*used bytes; kind and data set, data pointing into bytes); 0 more bytes
// are needed; -1 the front does not start a valid request: *used bytes are
// to be dropped (a stray byte, or a code with no '#' among its first 21
// characters or before the next request or answer, which stays).
struct Media_Ctrl_Request {
    uint16_t kind;
    const uint8_t* data;
    size_t length;
};
int media_ctrl_cut(const uint8_t* bytes, size_t length, Media_Ctrl_Request* request, size_t* used);

// Handles one whole control request and answers it on the connection
// (unlocks through the debounce; codes checked; DTMF).
void qelTcpControlReq_Process(int connection, uint16_t kind, const uint8_t* data, size_t length);
// 1 accepted (and remembered), 0 refused: the same source within 2 s or
// another source within 3 s of the lock's last accepted unlock.
int DivertUnlockCtrlDebounce(int source, int lock);

// ---- the TCP operations (task thread; connections are sockets, 0 none) ----
int Api_media_transfer_cennect_req(const char* host, const char* text1, const char* text2, const char* text3,
                                   int* audio_port);
int Api_media_transfer_account_req(int connection, const char* text1, const char* text2, const char* text3,
                                   int* audio_port);
int Api_device_connect_push_req(const char* host, const char* text1, const char* text2, const char* text3,
                                int* result);
void Api_media_transfer_discennect(int connection);
// 0 sent, 255 file missing, 254 no connection, 253 a pack failed.
int send_onejpg_to_ser(int connection, const char* path);
// 0 stored, -1 not.
int Api_media_transfer_store_push_req(int connection, int zero, uint16_t pack_index, uint16_t length,
                                      const Media_Pack_Record& record);
// Fetches pack index into *record: 0, -1 not.
int Api_media_transfer_store_pop_req(int connection, uint16_t pack_index, Media_Pack_Record* record);
// 0 fetched and written, 254 no connection, 253 a pack failed, 252 packs
// out of order or of another picture, 251 the file cannot be written.
int recv_onejpg_from_ser(int connection, const char* path);
// Reads what has come without waiting and handles whole control requests.
void RecvTry_QelTcpCtrlReq(int connection);
int send_QelTcpCtrlRsp(int connection, uint16_t kind, const uint8_t* data, size_t length);
int send_QelTcpCtrlReq(int connection, uint16_t kind, const uint8_t* data, size_t length);
// Forgets what the link's buffer holds (a new connection).
void media_link_reset();

// The test exchange with the proxy: registers at the configured test server
// and sends one unlock request for lock 1. Its server and account texts are
// settings (MEDIA_TEST_CFG, lines "server=", "text1=", "text2=", "text3="),
// empty at the factory: without a server nothing is sent. 0 sent, -1 not.
constexpr const char* MEDIA_TEST_CFG = "/mnt/nand1-2/media_test.cfg";
int tcpCONTROL_UNLOCK_test();
