// Call relay task (id 106): carries calls between this gateway's bus (through
// its MCU) and a peer gateway (over UDP), and keeps the state of its one
// current call.
//
// Call_Survey_Msg (49 bytes, on the MCU link and in UDP payloads):
//   [0] target task id   [1] source task id
//   [2] command: 1 invite, 2 ring, 3 error, 4 talk, 5 (ignored), 6 close,
//       11 notify, 100 device check; a reply is the command OR 0x80
//   [3] flag   [4] call type
//   [5] address mode: 6 = IPv4 and device id; any other value = a name
//   [6..26]  target: IPv4 (4 bytes, network order) and device id (16-bit,
//            little-endian) in mode 6; else a name text
//   [27..47] source: the same form
//   [48] result: notify 1 busy, 2 target not found; device check 0 linked,
//        1 no answer, 2 failed, 3 bad parameters
//
// The relay takes a peer's ring, talk, error and close only from the call's
// peer (the resolved target when calling, the invite's sender when called),
// and drops messages shorter than 49 bytes from either side.
#pragma once

#include "gateway_bridge/vdp_controller.h"

#include <cstdint>

constexpr int CALL_SURVEY_MSG_SIZE = 49;
constexpr int CALL_SURVEY_ADDR_SIZE = 21;

// Commands.
constexpr uint8_t CALL_SURVEY_INVITE = 1;
constexpr uint8_t CALL_SURVEY_RING = 2;
constexpr uint8_t CALL_SURVEY_ERROR = 3;
constexpr uint8_t CALL_SURVEY_TALK = 4;
constexpr uint8_t CALL_SURVEY_IGNORED = 5;
constexpr uint8_t CALL_SURVEY_CLOSE = 6;
constexpr uint8_t CALL_SURVEY_NOTIFY = 11;
constexpr uint8_t CALL_SURVEY_DEVICE_CHECK = 100;

constexpr uint8_t CALL_SURVEY_MODE_IP = 6;

// Results.
constexpr uint8_t CALL_SURVEY_BUSY = 1;
constexpr uint8_t CALL_SURVEY_NOT_FOUND = 2;
constexpr uint8_t CALL_SURVEY_CHECK_LINKED = 0;
constexpr uint8_t CALL_SURVEY_CHECK_NO_ANSWER = 1;
constexpr uint8_t CALL_SURVEY_CHECK_FAILED = 2;
constexpr uint8_t CALL_SURVEY_CHECK_BAD_PARA = 3;

constexpr int CALL_SURVEY_CHECK_WAIT_MS = 5000;   // the MCU's answer to a device check
constexpr int CALL_SURVEY_CLOSE_SIP_DELAY_MS = 100;

// The message, byte for byte (no member wider than a byte, so no padding).
struct Call_Survey_Msg {
    uint8_t target;
    uint8_t source;
    uint8_t cmd;
    uint8_t flag;
    uint8_t call_type;
    uint8_t mode;
    uint8_t target_addr[CALL_SURVEY_ADDR_SIZE];
    uint8_t source_addr[CALL_SURVEY_ADDR_SIZE];
    uint8_t result;
};
static_assert(sizeof(Call_Survey_Msg) == CALL_SURVEY_MSG_SIZE, "Call_Survey_Msg is 49 bytes");

// Its bytes, and back (false for fewer than 49 bytes; extra bytes are not read).
void call_survey_msg_pack(const Call_Survey_Msg& msg, uint8_t out[CALL_SURVEY_MSG_SIZE]);
bool call_survey_msg_unpack(const uint8_t* data, int length, Call_Survey_Msg* msg);
// The IPv4 (network order) and device id of an address field in mode 6.
uint32_t call_survey_addr_ip(const uint8_t* field);
uint16_t call_survey_addr_device(const uint8_t* field);
void call_survey_addr_set(uint8_t* field, uint32_t ip, uint16_t device_id);

// One_Call_Object: the one current call.
enum Call_Survey_State : int32_t { CALL_SURVEY_IDLE = 0, CALL_SURVEY_CALLER = 1, CALL_SURVEY_CALLED = 2 };
struct One_Call_Object {
    int32_t state;          // Call_Survey_State
    int32_t last_cmd;       // 1 after the invite, then the ring or talk command last relayed
    Call_Survey_Msg invite; // the invite that started the call
    uint32_t peer_ip;       // the call's peer (network order): the resolved target, or the inviting gateway
};
// Touched only on task 106's thread.
extern One_Call_Object OneMyCallObject;

extern Bridge_Queue vdp_call_survey_uart_queue;
extern Bridge_Queue vdp_call_survey_udp_queue;
extern Bridge_Queue vdp_call_survey_inner_queue;

// Starts task 106 (it keeps running after SIGTERM or SIGINT). 0 or -1.
int init_vdp_call_survey_task();
// Stops it (nothing in the program calls it). 0 or -1.
int exit_vdp_call_survey_task();

// The ring handlers: a message from the own MCU, and one from a peer
// gateway (whose sender is bridge_msg_sender()).
void vdp_call_survey_uart_data_process(uint8_t* data, int length);
void vdp_call_survey_udp_data_process(uint8_t* data, int length);

// A peer's link check (task 100): asks the own MCU whether the device of
// msg answers. Sends msg to the MCU as {106, msg->source, 100, ...} and waits
// up to 5 s on the uart ring of task msg->source (the calling task, on its
// own thread) for 0xE4; its result byte is then copied into msg. 1 when
// answered, else the wait's result (-1; also for a caller that is no task).
int API_call_survey_device_check_request(Call_Survey_Msg* msg);
// The target's IPv4 (network order) and device id: mode 6 gives them
// directly (1); a name is resolved through task 108 (1 when found, 0 when
// not, -1 when task 108 did not answer).
int GetIPDevicePara(const Call_Survey_Msg* msg, uint32_t* ip, uint16_t* device_id);
// The message to the MCU with command 11. 0 or -1.
int API_call_survey_notify(Call_Survey_Msg* msg);
// The message to the MCU with target = its source, source 106, command 0xE4.
int API_call_survey_device_check_reply(Call_Survey_Msg* msg);
// Swaps bytes 0 and 1 and the target and source fields.
void exchanged_target_source(Call_Survey_Msg* msg);
