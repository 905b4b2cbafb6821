// Call scenes 2 to 6: the calls between indoor units, intercom between rooms
// and inner calls between the units of one room, on the wired bus and over
// IP, incoming and outgoing. The state handlers (call/call_scene.h) run on
// the call server's thread; the display steps below drive the screen, LEDs,
// ring, talk path and call record of each call type.
//
// Scene 2: call type 3 intercom in from the bus (bus callee; on a master the
// IP caller forks it to the slaves), 4 intercom in over IP (IP callee).
// Scene 3: call type 5 intercom out on the bus (bus caller).
// Scene 4: call type 6, on the master, an IP slave's intercom relayed to the
// bus (bus caller, then IP callee), 7 intercom out over IP (IP caller).
// Scene 5: call type 8 inner call out (IP caller on a master and an IP slave,
// bus caller on any unit but an IP slave), 9 an inner call from IP relayed
// to the bus (IP callee, and on a master the bus caller).
// Scene 6: call type 10 inner call in from the bus (bus callee; on a master
// the IP caller), 11 inner call in over IP (IP callee).
#pragma once

#include "base/hw/led.h"
#include "call/call_leg.h"
#include "call/call_scene.h"
#include "ui/video_menu.h"

#include <cstdint>

// A scene's inputs to its legs, with the legs' call type (IntercomCall in
// scenes 2 to 4, InnerCall in 5 and 6): the address is the leg's source
// (callees) or target (callers); the IP caller speaks for the call's source.
template <uint8_t LegCallType>
void ImScene_BusCallee(uint8_t input, const Global_Addr* source)
{
    API_WqBeCalled_Common(input, LegCallType, source, nullptr);
}

template <uint8_t LegCallType>
void ImScene_BusCaller(uint8_t input, const Global_Addr* target)
{
    API_WqCaller_Common(input, LegCallType, nullptr, target);
}

template <uint8_t LegCallType>
void ImScene_IpCallee(uint8_t input, const Global_Addr* source)
{
    API_IpBeCalled_Common(input, LegCallType, source, nullptr);
}

template <uint8_t LegCallType>
void ImScene_IpCaller(uint8_t input, const Global_Addr* target)
{
    API_IpCaller_Common(input, LegCallType, &CallServer_Run.source, target);
}

inline void ImScene_Inform(uint8_t code) { API_add_Inform_to_VideoMenu_queue(code); }
inline void ImScene_Led(int request) { API_LedControl(request, 0, 0); }

void KwCallScene2_MenuDisplay_ToRing();
void KwCallScene2_MenuDisplay_ToAck();
void KwCallScene2_MenuDisplay_ToWait();
void KwCallScene2_MenuDisplay_ToBye();   // as to-Wait
// The divert of an intercom call (never reached: an accepted intercom
// invite sets the call rule to 0): LED 6, inform 59, the ring and the
// external ringer stopped, the talk path off.
void KwCallScene2_MenuDisplay_ToTransfer();

void KwCallScene3_MenuDisplay_ToInvite();
void KwCallScene3_MenuDisplay_ToRing();
void KwCallScene3_MenuDisplay_ToAck();
void KwCallScene3_MenuDisplay_ToWait();
void KwCallScene3_MenuDisplay_ToBye();   // as to-Wait
// flag 1: the target did not take the call (inform 60 with 2); 0: refused
// here (0).
void KwCallScene3_MenuDisplay_ToInviteFail(int flag);

void KwCallScene4_MenuDisplay_ToInvite();
void KwCallScene4_MenuDisplay_ToRing();
void KwCallScene4_MenuDisplay_ToAck();
void KwCallScene4_MenuDisplay_ToWait();
void KwCallScene4_MenuDisplay_ToBye();   // as to-Wait
// flag 1: 3 while this unit's master is online, else 1; flag 0: 0.
void KwCallScene4_MenuDisplay_ToInviteFail(int flag);

void KwCallScene5_MenuDisplay_ToInvite();
void KwCallScene5_MenuDisplay_ToRing();
void KwCallScene5_MenuDisplay_ToAck();
void KwCallScene5_MenuDisplay_ToWait();
void KwCallScene5_MenuDisplay_ToBye();   // as to-Wait
void KwCallScene5_MenuDisplay_ToInviteFail(int flag);  // as scene 3's

void KwCallScene6_MenuDisplay_ToRing();
void KwCallScene6_MenuDisplay_ToAck();
void KwCallScene6_MenuDisplay_ToWait();
void KwCallScene6_MenuDisplay_ToBye();   // as to-Wait, with inform 50
