// The SIP call-state table of the call relay and its walk.
#include "gateway_bridge/vdp_call_sip.h"

// Models a call as a table of state, event, handler and next state, which public_call_method
// searches for one step at a time. The handlers are placeholders that ignore their data and return
// 0, so a step's whole effect is the state it returns. No state is kept here: the caller holds the
// current one and passes it in with each event.
int Client_snd_invite(const uint8_t*, int) { return 0; }
int Client_rcv_ring(const uint8_t*, int) { return 0; }
int Client_rcv_invite_error(const uint8_t*, int) { return 0; }
int Client_snd_invite_close(const uint8_t*, int) { return 0; }
int Client_rcv_invite_close(const uint8_t*, int) { return 0; }
int Client_rcv_talk(const uint8_t*, int) { return 0; }
int Client_rcv_ring_error(const uint8_t*, int) { return 0; }
int Client_snd_ring_close(const uint8_t*, int) { return 0; }
int Client_rcv_ring_close(const uint8_t*, int) { return 0; }
int Client_rcv_talk_error(const uint8_t*, int) { return 0; }
int Client_snd_talk_close(const uint8_t*, int) { return 0; }
int Client_rcv_talk_close(const uint8_t*, int) { return 0; }
int Client_rcv_close(const uint8_t*, int) { return 0; }
int Client_rcv_close_error(const uint8_t*, int) { return 0; }
int Server_rcv_invite(const uint8_t*, int) { return 0; }
int Server_snd_ring(const uint8_t*, int) { return 0; }
int Server_snd_invite_error(const uint8_t*, int) { return 0; }
int Server_snd_invite_close(const uint8_t*, int) { return 0; }
int Server_snd_talk(const uint8_t*, int) { return 0; }
int Server_snd_ring_error(const uint8_t*, int) { return 0; }
int Server_snd_ring_close(const uint8_t*, int) { return 0; }
int Server_rcv_ring_close(const uint8_t*, int) { return 0; }
int Server_snd_talk_error(const uint8_t*, int) { return 0; }
int Server_snd_talk_close(const uint8_t*, int) { return 0; }
int Server_rcv_talk_close(const uint8_t*, int) { return 0; }
int Server_rcv_close(const uint8_t*, int) { return 0; }
int Server_rcv_close_error(const uint8_t*, int) { return 0; }
int Server_rcv_invite_close(const uint8_t*, int) { return 0; }

// Client rows stay within states 0 to 4 and server rows within 5 to 9, so a call never changes
// sides. A client call that is answered and then closed by this side runs 0, 1, 2, 3, 4, 0; the
// server's counterpart runs 5, 6, 7, 8, 9, 5. Each pair of state and event occurs once, so the
// order of the rows doesn't matter, and the last row may stand apart from the others of state 6.
const std::array<Sip_Call_Row, SIP_CALL_ROWS> public_call_Process = {{
    {0, SIP_EVT_SND_INVITE, Client_snd_invite, 1},
    {1, SIP_EVT_RCV_RING, Client_rcv_ring, 2},
    {1, SIP_EVT_RCV_ERROR, Client_rcv_invite_error, 0},
    {1, SIP_EVT_SND_CLOSE, Client_snd_invite_close, 4},
    {1, SIP_EVT_RCV_CLOSE, Client_rcv_invite_close, 0},
    {2, SIP_EVT_RCV_TALK, Client_rcv_talk, 3},
    {2, SIP_EVT_RCV_ERROR, Client_rcv_ring_error, 0},
    {2, SIP_EVT_SND_CLOSE, Client_snd_ring_close, 4},
    {2, SIP_EVT_RCV_CLOSE, Client_rcv_ring_close, 0},
    {3, SIP_EVT_RCV_ERROR, Client_rcv_talk_error, 0},
    {3, SIP_EVT_SND_CLOSE, Client_snd_talk_close, 4},
    {3, SIP_EVT_RCV_CLOSE, Client_rcv_talk_close, 0},
    {4, SIP_EVT_RCV_CLOSE, Client_rcv_close, 0},
    {4, SIP_EVT_RCV_ERROR, Client_rcv_close_error, 0},
    {5, SIP_EVT_RCV_INVITE, Server_rcv_invite, 6},
    {6, SIP_EVT_SND_RING, Server_snd_ring, 7},
    {6, SIP_EVT_SND_ERROR, Server_snd_invite_error, 5},
    {6, SIP_EVT_SND_CLOSE, Server_snd_invite_close, 9},
    {7, SIP_EVT_SND_TALK, Server_snd_talk, 8},
    {7, SIP_EVT_SND_ERROR, Server_snd_ring_error, 5},
    {7, SIP_EVT_SND_CLOSE, Server_snd_ring_close, 9},
    {7, SIP_EVT_RCV_CLOSE, Server_rcv_ring_close, 5},
    {8, SIP_EVT_SND_ERROR, Server_snd_talk_error, 5},
    {8, SIP_EVT_SND_CLOSE, Server_snd_talk_close, 9},
    {8, SIP_EVT_RCV_CLOSE, Server_rcv_talk_close, 5},
    {9, SIP_EVT_RCV_CLOSE, Server_rcv_close, 5},
    {9, SIP_EVT_RCV_ERROR, Server_rcv_close_error, 5},
    {6, SIP_EVT_RCV_CLOSE, Server_rcv_invite_close, 5},
}};

// With state 1 and SIP_EVT_RCV_RING this runs Client_rcv_ring and gives 2. The handler's own
// result is dropped, so a handler can't hold back the change of state.
int public_call_method(int state, int event, const uint8_t* data, int length)
{
    for (const Sip_Call_Row& row : public_call_Process) {
        if (row.state != state || row.event != event) continue;
        row.handler(data, length);
        return row.next;
    }
    // No handler has run. The caller must not store -1 as the state, since no row starts from it.
    return -1;
}
