// The inner calls between the units of one room, shared by scene 5 and its
// earlier form, scene 7: call type 8 from this unit to its room (the IP
// caller on a master or an IP slave, the bus caller on any unit but an IP
// slave), call type 9 from an IP unit relayed to the room on the bus (the IP
// callee, and on a master the bus caller). Every leg has leg call type
// InnerCall. A scene gives its display steps and whether a busy bus refuses
// its outgoing calls; the rows are the same for both.
#pragma once

#include "call/call_scene_im.h"

struct Inner_Call_Scene {
    void (*to_invite)();
    void (*to_ring)();
    void (*to_ack)();
    void (*to_wait)();
    // Ends a relayed call (type 9) that an invite found running: both legs
    // force-closed, then the to-Wait step.
    void (*release_relay)();
    // Scene 5: a busy bus (kind 14) refuses an invite of type 8 with beep 2
    // and the fail step, and a repeated invite shows the fail step too.
    // Scene 7 checks nothing and has no fail step.
    bool bus_checks;
};

// The state handlers' rows, by the message's call type (8 or 9; others are
// ignored).
void InnerCall_Wait(const Inner_Call_Scene& scene, const Call_Server_Msg* msg);
void InnerCall_Invite(const Inner_Call_Scene& scene, const Call_Server_Msg* msg);
void InnerCall_Ring(const Inner_Call_Scene& scene, const Call_Server_Msg* msg);
void InnerCall_Ack(const Inner_Call_Scene& scene, const Call_Server_Msg* msg);
void InnerCall_ReleaseRelay(const Inner_Call_Scene& scene);

void KwCallScene7_MenuDisplay_ToInvite();
void KwCallScene7_MenuDisplay_ToRing();
void KwCallScene7_MenuDisplay_ToAck();
void KwCallScene7_MenuDisplay_ToWait();
