// Row callbacks of the four call legs: one per leg, step and leg call type.
// Each runs on its leg's thread with the input message.
#pragma once

#include "call/call_server.h"

// Steps the IP caller's rows share (call/ip_leg_callbacks.cpp). The fork
// lists rebuilt and the fork INVITE to every IP slave, 100 ms apart: the
// slaves invited.
int IpCaller_Invite_Slaves();
// A bye (fork form) to every IP slave but the one at skip's IPv4 (null:
// none skipped): the slaves in the list.
int IpCaller_Bye_Slaves(const Global_Addr* skip);
// An IP slave answered: the SIP call ended, ACK and talk with the answerer,
// a bye to the other slaves.
void IpCaller_Slave_Answered(const Global_Addr& answerer);

// bus callee
void Callback_WqBeCalled_ToRinging_MainCall(const Call_Server_Msg* msg);
// Type 1 of the bus callee's ringing table leads here; the main-call form above is type 0 and the
// inner-call form below is type 2. The same three numbers hold for this leg's other steps.
void Callback_WqBeCalled_ToRinging_IntercomCall(const Call_Server_Msg* msg);
void Callback_WqBeCalled_ToRinging_InnerCall(const Call_Server_Msg* msg);
// A const message pointer and no return value is the shape the table rows take, so a changed
// signature stops call/call_leg_tables.cpp from compiling. A callback hands no result back to the
// code that ran it; its outcome shows through what it calls or sets.
void Callback_WqBeCalled_ToAck_MainCall(const Call_Server_Msg* msg);
void Callback_WqBeCalled_ToAck_IntercomCall(const Call_Server_Msg* msg);
void Callback_WqBeCalled_ToAck_InnerCall(const Call_Server_Msg* msg);
// Bye, timeout, force close and error are separate steps with separate callbacks for each type. A
// change to how one of them ends a call reaches the others just where their bodies share code.
void Callback_WqBeCalled_ToBye_MainCall(const Call_Server_Msg* msg);
void Callback_WqBeCalled_ToBye_IntercomCall(const Call_Server_Msg* msg);
void Callback_WqBeCalled_ToBye_InnerCall(const Call_Server_Msg* msg);
// A callback that sleeps or waits holds its leg's thread for that long, so the time spent here
// delays whatever else that thread has to do.
void Callback_WqBeCalled_ToWaiting_MainCall(const Call_Server_Msg* msg);
void Callback_WqBeCalled_ToWaiting_IntercomCall(const Call_Server_Msg* msg);
void Callback_WqBeCalled_ToWaiting_InnerCall(const Call_Server_Msg* msg);
// The step is part of the function name and is not an argument, so one body does not have to work
// out whether it was run for a timeout, a bye or an error.
void Callback_WqBeCalled_ToTimeout_MainCall(const Call_Server_Msg* msg);
void Callback_WqBeCalled_ToTimeout_IntercomCall(const Call_Server_Msg* msg);
void Callback_WqBeCalled_ToTimeout_InnerCall(const Call_Server_Msg* msg);
void Callback_WqBeCalled_ToForceClose_MainCall(const Call_Server_Msg* msg);
void Callback_WqBeCalled_ToForceClose_IntercomCall(const Call_Server_Msg* msg);
void Callback_WqBeCalled_ToForceClose_InnerCall(const Call_Server_Msg* msg);
// The message is const, so a callback that needs an altered message has to build its own instead
// of writing through msg.
void Callback_WqBeCalled_ToError_MainCall(const Call_Server_Msg* msg);
void Callback_WqBeCalled_ToError_IntercomCall(const Call_Server_Msg* msg);
void Callback_WqBeCalled_ToError_InnerCall(const Call_Server_Msg* msg);
// Unlock is dispatched by leg call type like the steps that move the call, so a new type on this
// leg needs an unlock callback as well as the call steps.
void Callback_WqBeCalled_ToUnlock_MainCall(const Call_Server_Msg* msg);
void Callback_WqBeCalled_ToUnlock_IntercomCall(const Call_Server_Msg* msg);
void Callback_WqBeCalled_ToUnlock_InnerCall(const Call_Server_Msg* msg);

// bus caller
void Callback_WqCaller_ToInvite_IntercomCall(const Call_Server_Msg* msg);
// The bus caller has an intercom form (type 1) and an inner form (type 2) for its steps, and no
// main-call form. Giving it type 0 would take a declaration here, a definition and a row in each
// of its nine tables.
void Callback_WqCaller_ToInvite_InnerCall(const Call_Server_Msg* msg);
void Callback_WqCaller_ToRinging_IntercomCall(const Call_Server_Msg* msg);
void Callback_WqCaller_ToRinging_InnerCall(const Call_Server_Msg* msg);
// Caller and callee forms differ by WqCaller against WqBeCalled in the name and have the same
// signature. Naming the wrong leg in a table row therefore still compiles, and the other leg's
// code would run.
void Callback_WqCaller_ToAck_IntercomCall(const Call_Server_Msg* msg);
void Callback_WqCaller_ToAck_InnerCall(const Call_Server_Msg* msg);
void Callback_WqCaller_ToBye_IntercomCall(const Call_Server_Msg* msg);
void Callback_WqCaller_ToBye_InnerCall(const Call_Server_Msg* msg);
void Callback_WqCaller_ToWaiting_IntercomCall(const Call_Server_Msg* msg);
void Callback_WqCaller_ToWaiting_InnerCall(const Call_Server_Msg* msg);
// The bus caller's steps are declared in another order than the bus callee's, with unlock and
// error before timeout. The order has no effect, as a callback is reached through its table by
// name.
void Callback_WqCaller_ToUnlock_IntercomCall(const Call_Server_Msg* msg);
void Callback_WqCaller_ToUnlock_InnerCall(const Call_Server_Msg* msg);
void Callback_WqCaller_ToError_IntercomCall(const Call_Server_Msg* msg);
void Callback_WqCaller_ToError_InnerCall(const Call_Server_Msg* msg);
void Callback_WqCaller_ToTimeout_IntercomCall(const Call_Server_Msg* msg);
void Callback_WqCaller_ToTimeout_InnerCall(const Call_Server_Msg* msg);
// Each name declared here is used as an address in the tables, so removing a definition while its
// row stays makes the link fail even if that step never occurs at run time.
void Callback_WqCaller_ToForceClose_IntercomCall(const Call_Server_Msg* msg);
void Callback_WqCaller_ToForceClose_InnerCall(const Call_Server_Msg* msg);

// IP callee
void Callback_BeCalled_ToRinging_MainCall(const Call_Server_Msg* msg);
// Names without Wq belong to the IP legs: BeCalled is the IP callee, whose tables carry
// IPBECALLED, and Caller is the IP caller, whose tables carry IPCALLER.
void Callback_BeCalled_ToRinging_IntercomCall(const Call_Server_Msg* msg);
void Callback_BeCalled_ToRinging_InnerCall(const Call_Server_Msg* msg);
// Type 3 on the IP callee. The same 3 selects Transfer on the IP caller, so a type number has a
// meaning only together with its leg.
void Callback_BeCalled_ToRinging_LinPhoneCall(const Call_Server_Msg* msg);
void Callback_BeCalled_ToAck_MainCall(const Call_Server_Msg* msg);
void Callback_BeCalled_ToAck_IntercomCall(const Call_Server_Msg* msg);
void Callback_BeCalled_ToAck_InnerCall(const Call_Server_Msg* msg);
// The LinPhone form exists for all eight steps of the IP callee and on no other leg. Moving a call
// of this type to another leg would find either no row or a row of another type.
void Callback_BeCalled_ToAck_LinPhoneCall(const Call_Server_Msg* msg);
void Callback_BeCalled_ToBye_MainCall(const Call_Server_Msg* msg);
void Callback_BeCalled_ToBye_IntercomCall(const Call_Server_Msg* msg);
void Callback_BeCalled_ToBye_InnerCall(const Call_Server_Msg* msg);
void Callback_BeCalled_ToBye_LinPhoneCall(const Call_Server_Msg* msg);
void Callback_BeCalled_ToWaiting_MainCall(const Call_Server_Msg* msg);
void Callback_BeCalled_ToWaiting_IntercomCall(const Call_Server_Msg* msg);
void Callback_BeCalled_ToWaiting_InnerCall(const Call_Server_Msg* msg);
void Callback_BeCalled_ToWaiting_LinPhoneCall(const Call_Server_Msg* msg);
// Callee legs have no invite callbacks: their declared steps start at ringing, while both caller
// legs start at invite.
void Callback_BeCalled_ToTimeout_MainCall(const Call_Server_Msg* msg);
void Callback_BeCalled_ToTimeout_IntercomCall(const Call_Server_Msg* msg);
void Callback_BeCalled_ToTimeout_InnerCall(const Call_Server_Msg* msg);
void Callback_BeCalled_ToTimeout_LinPhoneCall(const Call_Server_Msg* msg);
void Callback_BeCalled_ToForceClose_MainCall(const Call_Server_Msg* msg);
void Callback_BeCalled_ToForceClose_IntercomCall(const Call_Server_Msg* msg);
void Callback_BeCalled_ToForceClose_InnerCall(const Call_Server_Msg* msg);
void Callback_BeCalled_ToForceClose_LinPhoneCall(const Call_Server_Msg* msg);
void Callback_BeCalled_ToError_MainCall(const Call_Server_Msg* msg);
void Callback_BeCalled_ToError_IntercomCall(const Call_Server_Msg* msg);
void Callback_BeCalled_ToError_InnerCall(const Call_Server_Msg* msg);
void Callback_BeCalled_ToError_LinPhoneCall(const Call_Server_Msg* msg);
// The IP callee has the same eight steps as the bus callee, in the same order, but four forms of
// each instead of three.
void Callback_BeCalled_ToUnlock_MainCall(const Call_Server_Msg* msg);
void Callback_BeCalled_ToUnlock_IntercomCall(const Call_Server_Msg* msg);
void Callback_BeCalled_ToUnlock_InnerCall(const Call_Server_Msg* msg);
void Callback_BeCalled_ToUnlock_LinPhoneCall(const Call_Server_Msg* msg);

// IP caller
void Callback_Caller_ToInvite_MainCall(const Call_Server_Msg* msg);
// Types 0 to 2 are main, intercom and inner call here too, matching the IP callee, so these three
// numbers can be compared across the two IP legs.
void Callback_Caller_ToInvite_IntercomCall(const Call_Server_Msg* msg);
void Callback_Caller_ToInvite_InnerCall(const Call_Server_Msg* msg);
// Types 3, 4 and 5 are Transfer, TransferTest and TransferWithLocal, and they exist on the IP
// caller alone. Each has its own callback in all ten steps of this leg.
void Callback_Caller_ToInvite_Transfer(const Call_Server_Msg* msg);
void Callback_Caller_ToInvite_TransferTest(const Call_Server_Msg* msg);
void Callback_Caller_ToInvite_TransferWithLocal(const Call_Server_Msg* msg);
void Callback_Caller_ToRinging_MainCall(const Call_Server_Msg* msg);
void Callback_Caller_ToRinging_IntercomCall(const Call_Server_Msg* msg);
void Callback_Caller_ToRinging_InnerCall(const Call_Server_Msg* msg);
void Callback_Caller_ToRinging_Transfer(const Call_Server_Msg* msg);
void Callback_Caller_ToRinging_TransferTest(const Call_Server_Msg* msg);
void Callback_Caller_ToRinging_TransferWithLocal(const Call_Server_Msg* msg);
// A new type on this leg takes ten declarations and ten rows, one for each step from invite to
// redial. A step left out has no row for that type.
void Callback_Caller_ToAck_MainCall(const Call_Server_Msg* msg);
void Callback_Caller_ToAck_IntercomCall(const Call_Server_Msg* msg);
void Callback_Caller_ToAck_InnerCall(const Call_Server_Msg* msg);
void Callback_Caller_ToAck_Transfer(const Call_Server_Msg* msg);
void Callback_Caller_ToAck_TransferTest(const Call_Server_Msg* msg);
void Callback_Caller_ToAck_TransferWithLocal(const Call_Server_Msg* msg);
void Callback_Caller_ToBye_MainCall(const Call_Server_Msg* msg);
void Callback_Caller_ToBye_IntercomCall(const Call_Server_Msg* msg);
void Callback_Caller_ToBye_InnerCall(const Call_Server_Msg* msg);
void Callback_Caller_ToBye_Transfer(const Call_Server_Msg* msg);
void Callback_Caller_ToBye_TransferTest(const Call_Server_Msg* msg);
void Callback_Caller_ToBye_TransferWithLocal(const Call_Server_Msg* msg);
void Callback_Caller_ToWaiting_MainCall(const Call_Server_Msg* msg);
void Callback_Caller_ToWaiting_IntercomCall(const Call_Server_Msg* msg);
void Callback_Caller_ToWaiting_InnerCall(const Call_Server_Msg* msg);
void Callback_Caller_ToWaiting_Transfer(const Call_Server_Msg* msg);
void Callback_Caller_ToWaiting_TransferTest(const Call_Server_Msg* msg);
void Callback_Caller_ToWaiting_TransferWithLocal(const Call_Server_Msg* msg);
// The six unlock forms are separate functions, so a condition added to the main-call form does not
// apply to a transfer unless it is put there too or moved to a shared step.
void Callback_Caller_ToUnlock_MainCall(const Call_Server_Msg* msg);
void Callback_Caller_ToUnlock_IntercomCall(const Call_Server_Msg* msg);
void Callback_Caller_ToUnlock_InnerCall(const Call_Server_Msg* msg);
void Callback_Caller_ToUnlock_Transfer(const Call_Server_Msg* msg);
void Callback_Caller_ToUnlock_TransferTest(const Call_Server_Msg* msg);
void Callback_Caller_ToUnlock_TransferWithLocal(const Call_Server_Msg* msg);
void Callback_Caller_ToError_MainCall(const Call_Server_Msg* msg);
void Callback_Caller_ToError_IntercomCall(const Call_Server_Msg* msg);
void Callback_Caller_ToError_InnerCall(const Call_Server_Msg* msg);
void Callback_Caller_ToError_Transfer(const Call_Server_Msg* msg);
void Callback_Caller_ToError_TransferTest(const Call_Server_Msg* msg);
void Callback_Caller_ToError_TransferWithLocal(const Call_Server_Msg* msg);
void Callback_Caller_ToTimeout_MainCall(const Call_Server_Msg* msg);
void Callback_Caller_ToTimeout_IntercomCall(const Call_Server_Msg* msg);
void Callback_Caller_ToTimeout_InnerCall(const Call_Server_Msg* msg);
void Callback_Caller_ToTimeout_Transfer(const Call_Server_Msg* msg);
void Callback_Caller_ToTimeout_TransferTest(const Call_Server_Msg* msg);
void Callback_Caller_ToTimeout_TransferWithLocal(const Call_Server_Msg* msg);
void Callback_Caller_ToForceClose_MainCall(const Call_Server_Msg* msg);
void Callback_Caller_ToForceClose_IntercomCall(const Call_Server_Msg* msg);
void Callback_Caller_ToForceClose_InnerCall(const Call_Server_Msg* msg);
void Callback_Caller_ToForceClose_Transfer(const Call_Server_Msg* msg);
void Callback_Caller_ToForceClose_TransferTest(const Call_Server_Msg* msg);
void Callback_Caller_ToForceClose_TransferWithLocal(const Call_Server_Msg* msg);
// Redial is a step of the IP caller alone; the other three legs declare no callback for it. Its
// rows are in TABLE_CALLTYPE_IPCALLER_TOREDAIL.
void Callback_Caller_ToRedial_MainCall(const Call_Server_Msg* msg);
void Callback_Caller_ToRedial_IntercomCall(const Call_Server_Msg* msg);
void Callback_Caller_ToRedial_InnerCall(const Call_Server_Msg* msg);
void Callback_Caller_ToRedial_Transfer(const Call_Server_Msg* msg);
void Callback_Caller_ToRedial_TransferTest(const Call_Server_Msg* msg);
void Callback_Caller_ToRedial_TransferWithLocal(const Call_Server_Msg* msg);
