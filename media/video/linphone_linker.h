// The unit-to-unit video link requests on UDP port 28002: one unit asks a
// peer to open (link) or close (unlink) the external video program between
// them, saying which side each runs; the peer starts or stops its side
// (media/video/linphone_video.h) and answers whether it could. Framed reliable
// frames of the UDP stack (net/udp/udp_stack.h), instance "linphone_linker".
// Nothing in the unit starts the link; the host's input does, on first use.
//
// Frames (data little-endian): command 1 link request and 3 unlink request,
// 8 bytes {u32 direction, u32 automatic-talk flag} (direction not 0: the peer
// takes the server side); 2 link response and 4 unlink response, 4 bytes
// {u32 result: 1 accepted, 2 refused}. A response carries its request's
// packet id and is matched by (id, request command + 1).
//
// What callers may rely on:
// - Requests are taken only from a sender on this unit's subnet, responses
//   only from the peer last asked; a frame shorter than its command's data is
//   dropped with a line.
// - The requests block their caller up to 2 s for the acknowledge and 12 s
//   more for the response.
#pragma once

#include <cstdint>

enum Linphone_Link_Command : uint16_t {
    LINPHONE_LINK_REQ = 1,
    LINPHONE_LINK_RSP = 2,
    LINPHONE_UNLINK_REQ = 3,
    LINPHONE_UNLINK_RSP = 4,
};

constexpr uint16_t LINPHONE_LINK_PORT = 28002;
constexpr int LINPHONE_LINK_REQ_DATA = 8;
constexpr int LINPHONE_LINK_RSP_DATA = 4;
constexpr uint32_t LINPHONE_RESULT_ACCEPTED = 1;
constexpr uint32_t LINPHONE_RESULT_REFUSED = 2;

// Link states: the outcome of the last operation.
enum Linphone_Link_State : int {
    LINPHONE_LINKING = 0,
    LINPHONE_LINK_NO_RSP = 2,     // acknowledged, no response within 12 s
    LINPHONE_LINKED = 3,
    LINPHONE_LINK_REFUSED = 4,
    LINPHONE_LINK_NO_ACK = 5,     // request or response not acknowledged within 2 s
    LINPHONE_UNLINKING = 6,
    LINPHONE_UNLINK_REFUSED = 7,
    LINPHONE_UNLINK_NO_RSP = 8,
    LINPHONE_UNLINKED = 9,
    LINPHONE_UNLINK_NO_ACK = 10,
};

// Link modes: which side of the external program this unit runs.
enum Linphone_Link_Mode : int { LINPHONE_MODE_NONE = 0, LINPHONE_MODE_CLIENT = 1, LINPHONE_MODE_SERVER = 2 };

// Sets up the record, the instance (rings of 500 bytes) and the inner queue
// and starts the message thread, once ("init_one_linphone_linker ok!"). 0.
int init_one_linphone_linker();
// True once init_one_linphone_linker ran.
bool linphone_linker_started();

// The link state (the requests' results) and the link mode.
int api_one_linphone_linker_req(uint32_t ip, uint32_t direction, uint32_t auto_talk);
int api_one_linphone_unlink_req(uint32_t ip, uint32_t direction);
// Answer a received request frame (as queued by the stack) with result 1
// or 2: 3 (9) when acknowledged, 5 (10) when not; a refusal acknowledged is
// 4 (7).
int api_one_linphone_linker_rsp(uint32_t ip, const uint8_t* frame, uint32_t result);
int api_one_linphone_unlink_rsp(uint32_t ip, const uint8_t* frame, uint32_t result);

// The instance's process handler: 0, or -1 for a frame that is not reliable
// data (or too short to be one).
int linphone_linker_udp_recv_anaylasis(const uint8_t* item, int length);
// The inner queue's handler: does nothing. 0.
int linphone_linker_inner_recv_anaylasis(uint8_t* message, int length);
// The message thread: inner queue, then the response slots aged by 100 ms.
void* linphone_linker_msg_process(void* arg);

int linphone_link_state();
int linphone_link_mode();
void linphone_link_set_mode(int mode);
