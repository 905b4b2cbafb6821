// Outside SIP caller (module linphone_becall_process): the one SIP call that
// reaches the unit from outside. The unit answers it, takes an access code
// by DTMF (or from the media-proxy control link) and then lets the caller
// monitor door station 1 or opens a phone-app call (call type 12).
//
// What callers may rely on:
// - The state is one atomic word: every terminate (API_linphonec_Close, from
//   any thread, without the lock) sets it to 0, and the locked handlers read
//   it again after each of their waits, so a terminate meanwhile stands.
// - Wrong codes are counted: the third of one call ends it, and after ten
//   with no good one every outside call is refused for a while (10 minutes
//   of unit time, doubling at each lock-out up to 24 h). A good code clears
//   the count. Nothing printed or logged shows a digit or a code.
// - Digits meant for the running call (unlock, SIP answer, ring again) act
//   only for the call's own SIP peer: the outside caller in a call here
//   (state 3), or, with no outside caller, a call this unit placed to SIP
//   (diverted, or answered by the phone party).
#pragma once

#include <atomic>
#include <cstdint>
#include <pthread.h>

// The outside caller's states.
enum LinPhone_BeCalled_State : int32_t {
    LINPHONE_BECALLED_IDLE = 0,
    LINPHONE_BECALLED_WAIT_CODE = 1,  // answered, waiting for the access code
    LINPHONE_BECALLED_MONITOR = 2,    // monitoring a door station for the caller
    LINPHONE_BECALLED_CALL = 3,       // in a call through the call server
};

constexpr int LINPHONE_BECALLED_DIGITS = 10;
// Wrong codes that end one call, and that lock outside calls out.
constexpr int LINPHONE_BECALLED_TRIES_PER_CALL = 3;
constexpr int LINPHONE_BECALLED_TRIES_LOCKOUT = 10;
constexpr int64_t LINPHONE_BECALLED_LOCKOUT_FIRST_S = 600;
constexpr int64_t LINPHONE_BECALLED_LOCKOUT_MAX_S = 24 * 3600;

struct LinPhone_BeCalled_Run_Record {
    std::atomic<int32_t> state;
    std::atomic<int64_t> time;        // unit ms (monotonic) of the last activity
    int32_t count;                    // digits buffered; the agent link's receive thread only
    char digits[LINPHONE_BECALLED_DIGITS];
};
extern LinPhone_BeCalled_Run_Record LinPhone_BeCalled_Run;
extern pthread_mutex_t linphone_becall_Lock;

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
// The unit places its own SIP call: the outside caller is sent away.
void kwdev_start_linphone();
// The monitor task starts local video: the outside caller is sent away.
void kwdev_start_video();
// After every terminate: the outside caller is back to idle. Takes no lock.
void kwdev_close_linphone();

// 1 when the buffered digits are the monitor code, 2 the call code, 0
// otherwise or when no code is awaited (state not 1). Checks only: the
// caller counts the attempt.
int LinPhone_BeCalled_Input_Verify();
// The control link's code check: kind 0 the monitor code, 1 the call code.
// 1 when already monitoring (state 2), or in state 1 when code (length
// bytes) is the configured one; else 0. A wrong code counts as a failed
// attempt; during a lock-out every code gives 0.
int LinPhone_BeCalled_tcpcode_Verify(int kind, const uint8_t* code, int length);
// After a code accepted on the control link (state 1 only).
void LinPhone_BeCalled_Start_Monitor();
void LinPhone_BeCalled_Start_Call();
// In state 2: talk on the monitor.
void LinPhone_BeCalled_MonitorTalkOn();

// Empty, as the system has them; nothing calls them.
void Linphone_Send_OkAck();
void Linphone_Send_ErrorAck();
