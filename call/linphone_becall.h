// Outside SIP caller: the one SIP call that reaches the unit from outside.
#pragma once

#include <cstdint>

// A call on the wired bus took the bus: a caller still waiting for its
// access code is sent away.
void linphone_becalled_wqlink_create();

// The SIP agent's events for the outside caller (the agent link's receive
// thread): an incoming call, a DTMF digit, the call closed.
void recv_linphone_invite();
void recv_linphone_dtmf(uint8_t digit);
void recv_linphone_close();
// The access-code time-out check, run at each heartbeat reply.
void linphone_becalled_timercallback();
// The unit places its own SIP call: a waiting outside caller is sent away.
void kwdev_start_linphone();
// After every terminate: the outside caller is back to idle.
void kwdev_close_linphone();
// The local video use begins (the camera capture, after a phone-app monitor ended).
void kwdev_start_video();
