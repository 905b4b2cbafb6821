// SIP agent link (module linphone_interface): the unit serves
// "/tmp/server_socket" to the outside SIP user agent, sends it commands and
// turns its events into call-server messages, informs and the registration
// state of the SIP account.
//
// What callers may rely on:
// - Every command goes through send_one_package, which queues one packet of
//   8 + n bytes in the socket endpoint's ring (one 200-byte slot: data of
//   more than 192 bytes is refused, never cut). Commands queued before the
//   agent connects leave once it does.
// - The senders return 0, or -1 when the packet was refused (the service not
//   started, the ring full, the packet too large, an invite target of more
//   than 19 characters); the refusal is printed, never a password.
// - Only a client running as the unit's own user may connect: the socket
//   file is made 0600 and a client of another user is closed.
// - Events arrive as a stream: packets are gathered by their head and length
//   across receives, and each is checked against the bytes that arrived.
#pragma once

#include <atomic>
#include <cstdint>

constexpr const char* LINPHONEC_SOCKET_PATH = "/tmp/server_socket";
constexpr uint8_t LINPHONEC_HEAD0 = 0xAA;
constexpr uint8_t LINPHONEC_HEAD1 = 0x55;
constexpr int LINPHONEC_HEAD_SIZE = 8;       // head, code, length, u32 value
constexpr int LINPHONEC_DATA_MAX = 240;
constexpr int LINPHONEC_TEXT_FIELD = 25;     // the text commands' data field
constexpr int LINPHONEC_TARGET_MAX = 19;     // "call " + target + NUL fits the field
constexpr int LINPHONEC_ACCOUNT_TEXT = 50;   // each text of an account event, with its NUL
constexpr int LINPHONEC_REGISTER_BUFFER = 250;

// One packet in memory (the wire form is built byte by byte: AA 55, code,
// n, value little-endian, n data bytes).
struct Linphonec_Packet {
    uint8_t code;
    uint8_t length;
    uint32_t value;
    uint8_t data[LINPHONEC_DATA_MAX];
};

enum Linphonec_Cmd : uint8_t {
    LINPHONEC_CMD_CALL_URI = 1,        // "call sip:..."
    LINPHONEC_CMD_CALL_NUMBER = 2,     // "call <number or account>"
    LINPHONEC_CMD_ANSWER = 3,
    LINPHONEC_CMD_TERMINATE = 4,
    LINPHONEC_CMD_QUIT = 5,
    LINPHONEC_CMD_APPLY_ACCOUNT = 32,
    LINPHONEC_CMD_REGISTER_ACCOUNT = 34,
    LINPHONEC_CMD_DELETE_ACCOUNT = 35,
    LINPHONEC_CMD_STOP_ACCOUNT = 36,
    LINPHONEC_CMD_START_ACCOUNT = 37,
    LINPHONEC_CMD_HEARTBEAT = 48,
    LINPHONEC_CMD_SET_VDQUANT = 64,
    LINPHONEC_CMD_REGISTRATION_STATE = 80,
    LINPHONEC_CMD_SNAPSHOT = 96,
    LINPHONEC_CMD_PRESS_TO_TALK = 112,
};

enum Linphonec_Event : uint8_t {
    LINPHONEC_EVENT_NOTIFY = 16,
    LINPHONEC_EVENT_DTMF = 17,
    LINPHONEC_EVENT_ACCOUNT = 33,
    LINPHONEC_EVENT_HEARTBEAT_REPLY = 49,
    LINPHONEC_EVENT_REGISTRATION_STATE = 81,
    LINPHONEC_EVENT_SNAPSHOT_REPLY = 97,
};

// The notify event's sub-events (data[0]).
enum Linphonec_Notify : uint8_t {
    LINPHONEC_NOTIFY_REGISTERED = 1,
    LINPHONEC_NOTIFY_REG_FAILED = 2,   // data[1..2] the error code, big-endian
    LINPHONEC_NOTIFY_INCOMING = 5,
    LINPHONEC_NOTIFY_SIP_RESPONSE = 8,
    LINPHONEC_NOTIFY_RINGING = 9,
    LINPHONEC_NOTIFY_ANSWERED = 10,
    LINPHONEC_NOTIFY_CLOSED = 14,
    LINPHONEC_NOTIFY_CANCELLED = 16,
    LINPHONEC_NOTIFY_CLOSED2 = 25,
};

// Registration state: 1 registered, 0 not; the agent's last error code (0
// none). Written by the receive thread and by registration requests, read
// by any thread.
enum SipReg_State_Value : int32_t { SIP_REG_NOT_REGISTERED = 0, SIP_REG_REGISTERED = 1 };
extern std::atomic<int32_t> SipReg_State;
extern std::atomic<int32_t> SipReg_ErrCode;
// Set on the first heartbeat reply after start, which sends the divert video
// resolution to the agent.
extern std::atomic<int32_t> Set_VdQuant_flag;

// Serves the socket and starts its threads, waits 100 ms. 0, or -1 when the
// endpoint cannot be set up.
int init_linphone_if_service();
int deinit_linphone_if_service();

// Builds and queues one packet (data may be null when length is 0). 0, or -1
// when refused.
int send_one_package(uint8_t code, uint32_t value, const void* data, int length);

int API_linphonec_Invite(const char* target);
int API_linphonec_Answer();
int API_linphonec_Close();
int API_linphonec_quit();
int API_linphonec_Apply_SipCurAccount();
int API_linphonec_Register_SipCurAccount(const char* server, const char* user, const char* password);
int API_linphonec_Delete_SipCurAccount();
int API_linphonec_Stop_SipCurAccount();
int API_linphonec_Start_SipCurAccount();
int API_linphonec_Apply_Heartbeat();
int API_linphonec_Set_VdQuant(uint32_t value);
int API_linphonec_apply_registration_state();
int API_linphonec_apply_snapshot_one_jpeg(const char* path);
int API_linphonec_apply_start_press_to_talk(uint32_t value, const char* text, int number);

void Set_SipAccount_State(int32_t state, int32_t code);
int32_t Get_SipAccount_State();
int32_t Get_SipReg_ErrCode();
// 1 when the SIP account is registered and Wi-Fi is on and connected, else 0.
int Get_SipSer_State();

// Copies the three zero-terminated texts of an account event (server,
// identity, password; each within LINPHONEC_ACCOUNT_TEXT bytes, as the
// receive handler has checked) into buffers of that size. 1, 2 or 3 when
// the first, second or third text is empty, else 0.
int get_SipCurAccount(const uint8_t* data, char* server, char* identity, char* password);

// The endpoint's receive handler (the receive thread): gathers packets from
// the stream and handles each whole one in arrival order.
void linphonec_server_socket_recv_data(const uint8_t* bytes, int length);
// Forgets a packet gathered in part (a new connection starts afresh).
void linphonec_gather_reset();
