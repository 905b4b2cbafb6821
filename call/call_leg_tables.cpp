// The constant callback tables of the four legs, searched in row order.
#include "call/call_leg.h"

#include "call/call_leg_callbacks.h"

// A row pairs a leg call type with its callback, and the step is given by the choice of table. A
// ringing step with type 1 passes the row of 0, matches the row of 1 and gets
// Callback_WqBeCalled_ToRinging_IntercomCall.
const Call_Leg_Callback_Row TABLE_CALLTYPE_WQBECALLED_TORINGING_CALLBACK[3] = {
    {0, Callback_WqBeCalled_ToRinging_MainCall},
    {1, Callback_WqBeCalled_ToRinging_IntercomCall},
    {2, Callback_WqBeCalled_ToRinging_InnerCall},
};
// The bound has to follow the rows. A fourth row under [3] does not compile, but a row removed
// with [3] kept does: the array then ends in a zeroed row of type 0 with no function.
const Call_Leg_Callback_Row TABLE_CALLTYPE_WQBECALLED_TOACK_CALLBACK[3] = {
    {0, Callback_WqBeCalled_ToAck_MainCall},
    {1, Callback_WqBeCalled_ToAck_IntercomCall},
    {2, Callback_WqBeCalled_ToAck_InnerCall},
};
// All callbacks have one signature, so the compiler accepts an ack callback in this bye table or
// two functions swapped between types. The leg, step and type in each function name are what to
// check against the table name and number.
const Call_Leg_Callback_Row TABLE_CALLTYPE_WQBECALLED_TOBYE_CALLBACK[3] = {
    {0, Callback_WqBeCalled_ToBye_MainCall},
    {1, Callback_WqBeCalled_ToBye_IntercomCall},
    {2, Callback_WqBeCalled_ToBye_InnerCall},
};
// The type numbers within a table are unique. Since the search goes in row order, a second row
// with the same number would stay behind the first and not be reached.
const Call_Leg_Callback_Row TABLE_CALLTYPE_WQBECALLED_TOWAITING_CALLBACK[3] = {
    {0, Callback_WqBeCalled_ToWaiting_MainCall},
    {1, Callback_WqBeCalled_ToWaiting_IntercomCall},
    {2, Callback_WqBeCalled_ToWaiting_InnerCall},
};
// The numbers are plain literals repeated in each table. Types 1 and 2 stand in all 35 tables, so
// giving one of them another number means changing every table together.
const Call_Leg_Callback_Row TABLE_CALLTYPE_WQBECALLED_TOTIMEOUT_CALLBACK[3] = {
    {0, Callback_WqBeCalled_ToTimeout_MainCall},
    {1, Callback_WqBeCalled_ToTimeout_IntercomCall},
    {2, Callback_WqBeCalled_ToTimeout_InnerCall},
};
const Call_Leg_Callback_Row TABLE_CALLTYPE_WQBECALLED_TOFORCECLOSE_CALLBACK[3] = {
    {0, Callback_WqBeCalled_ToForceClose_MainCall},
    {1, Callback_WqBeCalled_ToForceClose_IntercomCall},
    {2, Callback_WqBeCalled_ToForceClose_InnerCall},
};
const Call_Leg_Callback_Row TABLE_CALLTYPE_WQBECALLED_TOERROR_CALLBACK[3] = {
    {0, Callback_WqBeCalled_ToError_MainCall},
    {1, Callback_WqBeCalled_ToError_IntercomCall},
    {2, Callback_WqBeCalled_ToError_InnerCall},
};
// Eight steps of three types make 24 rows, which covers the bus callee's callbacks in the header
// one for one.
const Call_Leg_Callback_Row TABLE_CALLTYPE_WQBECALLED_TOUNLOCK_CALLBACK[3] = {
    {0, Callback_WqBeCalled_ToUnlock_MainCall},
    {1, Callback_WqBeCalled_ToUnlock_IntercomCall},
    {2, Callback_WqBeCalled_ToUnlock_InnerCall},
};

// The number is a key and not an index: type 1 is at index 0 and type 2 at index 1. Indexing by
// type would run the inner-call form for 1 and read past the end for 2.
const Call_Leg_Callback_Row TABLE_CALLTYPE_WQCALLER_TOINVITE_CALLBACK[2] = {
    {1, Callback_WqCaller_ToInvite_IntercomCall},
    {2, Callback_WqCaller_ToInvite_InnerCall},
};
// Type 0 has no row in the bus caller's tables, so a search for it passes both rows without a
// match.
const Call_Leg_Callback_Row TABLE_CALLTYPE_WQCALLER_TORINGING_CALLBACK[2] = {
    {1, Callback_WqCaller_ToRinging_IntercomCall},
    {2, Callback_WqCaller_ToRinging_InnerCall},
};
const Call_Leg_Callback_Row TABLE_CALLTYPE_WQCALLER_TOACK_CALLBACK[2] = {
    {1, Callback_WqCaller_ToAck_IntercomCall},
    {2, Callback_WqCaller_ToAck_InnerCall},
};
// A zeroed row matters more here than on the other legs. With no real row of type 0 in front of
// it, a search for 0 would stop at it and find no function.
const Call_Leg_Callback_Row TABLE_CALLTYPE_WQCALLER_TOBYE_CALLBACK[2] = {
    {1, Callback_WqCaller_ToBye_IntercomCall},
    {2, Callback_WqCaller_ToBye_InnerCall},
};
const Call_Leg_Callback_Row TABLE_CALLTYPE_WQCALLER_TOWAITING_CALLBACK[2] = {
    {1, Callback_WqCaller_ToWaiting_IntercomCall},
    {2, Callback_WqCaller_ToWaiting_InnerCall},
};
const Call_Leg_Callback_Row TABLE_CALLTYPE_WQCALLER_TOUNLOCK_CALLBACK[2] = {
    {1, Callback_WqCaller_ToUnlock_IntercomCall},
    {2, Callback_WqCaller_ToUnlock_InnerCall},
};
// Each step is its own array, so the order of the arrays in the source is free; only the order of
// rows inside one counts for the search.
const Call_Leg_Callback_Row TABLE_CALLTYPE_WQCALLER_TOERROR_CALLBACK[2] = {
    {1, Callback_WqCaller_ToError_IntercomCall},
    {2, Callback_WqCaller_ToError_InnerCall},
};
const Call_Leg_Callback_Row TABLE_CALLTYPE_WQCALLER_TOTIMEOUT_CALLBACK[2] = {
    {1, Callback_WqCaller_ToTimeout_IntercomCall},
    {2, Callback_WqCaller_ToTimeout_InnerCall},
};
// Nine steps of two types make the bus caller's 18 rows; invite is the step it has beyond the bus
// callee's eight.
const Call_Leg_Callback_Row TABLE_CALLTYPE_WQCALLER_TOFORCECLOSE_CALLBACK[2] = {
    {1, Callback_WqCaller_ToForceClose_IntercomCall},
    {2, Callback_WqCaller_ToForceClose_InnerCall},
};

// The IP callee adds type 3, LinPhoneCall, after the three types it shares with the bus callee. A
// ringing step with type 3 passes three rows before it matches.
const Call_Leg_Callback_Row TABLE_CALLTYPE_IPBECALLED_TORINGING_CALLBACK[4] = {
    {0, Callback_BeCalled_ToRinging_MainCall},
    {1, Callback_BeCalled_ToRinging_IntercomCall},
    {2, Callback_BeCalled_ToRinging_InnerCall},
    {3, Callback_BeCalled_ToRinging_LinPhoneCall},
};
const Call_Leg_Callback_Row TABLE_CALLTYPE_IPBECALLED_TOACK_CALLBACK[4] = {
    {0, Callback_BeCalled_ToAck_MainCall},
    {1, Callback_BeCalled_ToAck_IntercomCall},
    {2, Callback_BeCalled_ToAck_InnerCall},
    {3, Callback_BeCalled_ToAck_LinPhoneCall},
};
// The rows hold just literals and function addresses, which are known before the program runs, so
// filling them depends on no other code having run first.
const Call_Leg_Callback_Row TABLE_CALLTYPE_IPBECALLED_TOBYE_CALLBACK[4] = {
    {0, Callback_BeCalled_ToBye_MainCall},
    {1, Callback_BeCalled_ToBye_IntercomCall},
    {2, Callback_BeCalled_ToBye_InnerCall},
    {3, Callback_BeCalled_ToBye_LinPhoneCall},
};
const Call_Leg_Callback_Row TABLE_CALLTYPE_IPBECALLED_TOWAITING_CALLBACK[4] = {
    {0, Callback_BeCalled_ToWaiting_MainCall},
    {1, Callback_BeCalled_ToWaiting_IntercomCall},
    {2, Callback_BeCalled_ToWaiting_InnerCall},
    {3, Callback_BeCalled_ToWaiting_LinPhoneCall},
};
// A const array at namespace scope is private to its source unless an extern declaration comes
// before it. Where such a declaration states a bound, it has to change together with the 4 here.
const Call_Leg_Callback_Row TABLE_CALLTYPE_IPBECALLED_TOTIMEOUT_CALLBACK[4] = {
    {0, Callback_BeCalled_ToTimeout_MainCall},
    {1, Callback_BeCalled_ToTimeout_IntercomCall},
    {2, Callback_BeCalled_ToTimeout_InnerCall},
    {3, Callback_BeCalled_ToTimeout_LinPhoneCall},
};
const Call_Leg_Callback_Row TABLE_CALLTYPE_IPBECALLED_TOFORCECLOSE_CALLBACK[4] = {
    {0, Callback_BeCalled_ToForceClose_MainCall},
    {1, Callback_BeCalled_ToForceClose_IntercomCall},
    {2, Callback_BeCalled_ToForceClose_InnerCall},
    {3, Callback_BeCalled_ToForceClose_LinPhoneCall},
};
const Call_Leg_Callback_Row TABLE_CALLTYPE_IPBECALLED_TOERROR_CALLBACK[4] = {
    {0, Callback_BeCalled_ToError_MainCall},
    {1, Callback_BeCalled_ToError_IntercomCall},
    {2, Callback_BeCalled_ToError_InnerCall},
    {3, Callback_BeCalled_ToError_LinPhoneCall},
};
// Eight steps of four types make 32 rows, so the IP callee answers types 0 to 3 in every step.
const Call_Leg_Callback_Row TABLE_CALLTYPE_IPBECALLED_TOUNLOCK_CALLBACK[4] = {
    {0, Callback_BeCalled_ToUnlock_MainCall},
    {1, Callback_BeCalled_ToUnlock_IntercomCall},
    {2, Callback_BeCalled_ToUnlock_InnerCall},
    {3, Callback_BeCalled_ToUnlock_LinPhoneCall},
};

// The IP caller has the widest range, types 0 to 5. Type 3 leads to Transfer here and to
// LinPhoneCall in the IP callee's tables, so rows cannot be copied between the two legs by number.
const Call_Leg_Callback_Row TABLE_CALLTYPE_IPCALLER_TOINVITE_CALLBACK[6] = {
    {0, Callback_Caller_ToInvite_MainCall},
    {1, Callback_Caller_ToInvite_IntercomCall},
    {2, Callback_Caller_ToInvite_InnerCall},
    {3, Callback_Caller_ToInvite_Transfer},
    {4, Callback_Caller_ToInvite_TransferTest},
    {5, Callback_Caller_ToInvite_TransferWithLocal},
};
const Call_Leg_Callback_Row TABLE_CALLTYPE_IPCALLER_TORINGING_CALLBACK[6] = {
    {0, Callback_Caller_ToRinging_MainCall},
    {1, Callback_Caller_ToRinging_IntercomCall},
    {2, Callback_Caller_ToRinging_InnerCall},
    {3, Callback_Caller_ToRinging_Transfer},
    {4, Callback_Caller_ToRinging_TransferTest},
    {5, Callback_Caller_ToRinging_TransferWithLocal},
};
// Type and index happen to agree in this leg's tables, for example type 4 at index 4. The bus
// caller's tables do not have this property, so code shared by the legs has to compare the type
// field.
const Call_Leg_Callback_Row TABLE_CALLTYPE_IPCALLER_TOACK_CALLBACK[6] = {
    {0, Callback_Caller_ToAck_MainCall},
    {1, Callback_Caller_ToAck_IntercomCall},
    {2, Callback_Caller_ToAck_InnerCall},
    {3, Callback_Caller_ToAck_Transfer},
    {4, Callback_Caller_ToAck_TransferTest},
    {5, Callback_Caller_ToAck_TransferWithLocal},
};
const Call_Leg_Callback_Row TABLE_CALLTYPE_IPCALLER_TOBYE_CALLBACK[6] = {
    {0, Callback_Caller_ToBye_MainCall},
    {1, Callback_Caller_ToBye_IntercomCall},
    {2, Callback_Caller_ToBye_InnerCall},
    {3, Callback_Caller_ToBye_Transfer},
    {4, Callback_Caller_ToBye_TransferTest},
    {5, Callback_Caller_ToBye_TransferWithLocal},
};
// The three transfer types have rows of their own even in waiting, so going back to waiting can
// differ between a transfer and a plain call without a test inside the callback.
const Call_Leg_Callback_Row TABLE_CALLTYPE_IPCALLER_TOWAITING_CALLBACK[6] = {
    {0, Callback_Caller_ToWaiting_MainCall},
    {1, Callback_Caller_ToWaiting_IntercomCall},
    {2, Callback_Caller_ToWaiting_InnerCall},
    {3, Callback_Caller_ToWaiting_Transfer},
    {4, Callback_Caller_ToWaiting_TransferTest},
    {5, Callback_Caller_ToWaiting_TransferWithLocal},
};
const Call_Leg_Callback_Row TABLE_CALLTYPE_IPCALLER_TOUNLOCK_CALLBACK[6] = {
    {0, Callback_Caller_ToUnlock_MainCall},
    {1, Callback_Caller_ToUnlock_IntercomCall},
    {2, Callback_Caller_ToUnlock_InnerCall},
    {3, Callback_Caller_ToUnlock_Transfer},
    {4, Callback_Caller_ToUnlock_TransferTest},
    {5, Callback_Caller_ToUnlock_TransferWithLocal},
};
const Call_Leg_Callback_Row TABLE_CALLTYPE_IPCALLER_TOERROR_CALLBACK[6] = {
    {0, Callback_Caller_ToError_MainCall},
    {1, Callback_Caller_ToError_IntercomCall},
    {2, Callback_Caller_ToError_InnerCall},
    {3, Callback_Caller_ToError_Transfer},
    {4, Callback_Caller_ToError_TransferTest},
    {5, Callback_Caller_ToError_TransferWithLocal},
};
// Timeout and force close are two tables, so the same type can end differently depending on which
// step was taken.
const Call_Leg_Callback_Row TABLE_CALLTYPE_IPCALLER_TOTIMEOUT_CALLBACK[6] = {
    {0, Callback_Caller_ToTimeout_MainCall},
    {1, Callback_Caller_ToTimeout_IntercomCall},
    {2, Callback_Caller_ToTimeout_InnerCall},
    {3, Callback_Caller_ToTimeout_Transfer},
    {4, Callback_Caller_ToTimeout_TransferTest},
    {5, Callback_Caller_ToTimeout_TransferWithLocal},
};
const Call_Leg_Callback_Row TABLE_CALLTYPE_IPCALLER_TOFORCECLOSE_CALLBACK[6] = {
    {0, Callback_Caller_ToForceClose_MainCall},
    {1, Callback_Caller_ToForceClose_IntercomCall},
    {2, Callback_Caller_ToForceClose_InnerCall},
    {3, Callback_Caller_ToForceClose_Transfer},
    {4, Callback_Caller_ToForceClose_TransferTest},
    {5, Callback_Caller_ToForceClose_TransferWithLocal},
};
// The redial table, with the usual six types, is used under the name as spelled here. It is the
// tenth step of the IP caller, which brings that leg to 60 rows and the four legs together to 134.
const Call_Leg_Callback_Row TABLE_CALLTYPE_IPCALLER_TOREDAIL[6] = {
    {0, Callback_Caller_ToRedial_MainCall},
    {1, Callback_Caller_ToRedial_IntercomCall},
    {2, Callback_Caller_ToRedial_InnerCall},
    {3, Callback_Caller_ToRedial_Transfer},
    {4, Callback_Caller_ToRedial_TransferTest},
    {5, Callback_Caller_ToRedial_TransferWithLocal},
};
