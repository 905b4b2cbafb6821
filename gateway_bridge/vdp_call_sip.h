// The SIP call-state table of the call relay (vdp_call_sip): for a client
// (this gateway calls) and a server (it is called), the rows {state, event,
// handler, next state} a call walks through. Its handlers do nothing and
// nothing in the program walks the table; it stands for the SIP agent's
// call states should the text link ever carry them.
//
// Client states 0 idle, 1 invite sent, 2 ringing, 3 talking, 4 closing;
// server states 5 idle, 6 invited, 7 ringing, 8 talking, 9 closing.
#pragma once

#include <array>
#include <cstdint>

enum Sip_Call_Event : int {
    SIP_EVT_SND_INVITE = 0,
    SIP_EVT_RCV_INVITE,
    SIP_EVT_SND_RING,
    SIP_EVT_RCV_RING,
    SIP_EVT_SND_TALK,
    SIP_EVT_RCV_TALK,
    SIP_EVT_SND_ERROR,
    SIP_EVT_RCV_ERROR,
    SIP_EVT_SND_CLOSE,
    SIP_EVT_RCV_CLOSE,
};

constexpr int SIP_CLIENT_IDLE = 0;
constexpr int SIP_SERVER_IDLE = 5;
constexpr int SIP_CALL_ROWS = 28;

using Sip_Call_Handler = int (*)(const uint8_t* data, int length);

struct Sip_Call_Row {
    int state;
    int event;
    Sip_Call_Handler handler;
    int next;
};

extern const std::array<Sip_Call_Row, SIP_CALL_ROWS> public_call_Process;

// Runs the handler of the row of (state, event) with the data and gives
// the next state; -1 when no row has that pair (the state stays).
int public_call_method(int state, int event, const uint8_t* data, int length);

// The rows' handlers: each takes the event's data and does nothing (0).
int Client_snd_invite(const uint8_t* data, int length);
int Client_rcv_ring(const uint8_t* data, int length);
int Client_rcv_invite_error(const uint8_t* data, int length);
int Client_snd_invite_close(const uint8_t* data, int length);
int Client_rcv_invite_close(const uint8_t* data, int length);
int Client_rcv_talk(const uint8_t* data, int length);
int Client_rcv_ring_error(const uint8_t* data, int length);
int Client_snd_ring_close(const uint8_t* data, int length);
int Client_rcv_ring_close(const uint8_t* data, int length);
int Client_rcv_talk_error(const uint8_t* data, int length);
int Client_snd_talk_close(const uint8_t* data, int length);
int Client_rcv_talk_close(const uint8_t* data, int length);
int Client_rcv_close(const uint8_t* data, int length);
int Client_rcv_close_error(const uint8_t* data, int length);
int Server_rcv_invite(const uint8_t* data, int length);
int Server_snd_ring(const uint8_t* data, int length);
int Server_snd_invite_error(const uint8_t* data, int length);
int Server_snd_invite_close(const uint8_t* data, int length);
int Server_snd_talk(const uint8_t* data, int length);
int Server_snd_ring_error(const uint8_t* data, int length);
int Server_snd_ring_close(const uint8_t* data, int length);
int Server_rcv_ring_close(const uint8_t* data, int length);
int Server_snd_talk_error(const uint8_t* data, int length);
int Server_snd_talk_close(const uint8_t* data, int length);
int Server_rcv_talk_close(const uint8_t* data, int length);
int Server_rcv_close(const uint8_t* data, int length);
int Server_rcv_close_error(const uint8_t* data, int length);
int Server_rcv_invite_close(const uint8_t* data, int length);
