// Call scene 1: door calls. Call type 1, a door station calling this unit on
// the wired bus (the bus callee leg, and on a master the IP caller leg that
// forks the call to the slaves or diverts it to the SIP account), and call
// type 2, a door call the master forwards to this IP slave (the IP callee
// leg). The state handlers (call/call_scene.h) run on the call server's
// thread; the display steps below drive the screen, LEDs, ring, power, talk
// path, recording, snapshot push and call record, in their order and with
// their waits.
#pragma once

#include "call/call_record.h"
#include "call/call_scene.h"

// The record of the current call and its flag (1 while it waits to be
// registered at the call's end). Call server's thread only.
extern Call_Record call_record_temp;
extern int call_record_flag;

void KwCallScene1_MenuDisplay_ToInvite();   // nothing
void KwCallScene1_MenuDisplay_ToRing();
void KwCallScene1_MenuDisplay_ToAck();
void KwCallScene1_MenuDisplay_ToBye();      // as to-Wait
void KwCallScene1_MenuDisplay_ToWait();
void KwCallScene1_MenuDisplay_ToTransfer();
void KwCallScene1_MenuDisplay_DivertToLocalAck();
