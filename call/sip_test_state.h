// The SIP divert auto test's state, settings and counters: started and set
// by the SIP tools pages, read by the call server, the command dispatcher
// and the SIP divert's statistics.
//
// What callers may rely on:
// - A test places `SipTestCount` test diverts (invites of call type 13 to
//   the call server), the first at its start and each next one when
//   `SipTestInterval` minutes of test time have passed since the one
//   before; a 1-s timer on the timer thread counts the time.
// - Every start and every stop says so in one line of the unit's log
//   ("sip test: started ...", "sip test: stopped ..."), and every test call
//   placed says so too ("sip test: test call ...").
// - State, time, period and the four settings are atomics: the timer
//   thread, the screen's thread and the call tasks read and change them.
#pragma once

#include <atomic>
#include <cstdint>

// 0 no test runs, 1 a test runs (it stays 1 once its count is reached,
// until a page, the call server or the dispatcher stops it).
extern std::atomic<int> sip_test_state;

// The test's settings, with their accepted ranges and defaults: the number
// of test calls, the minutes between them, the retry time in seconds (the
// test divert's invite limit) and the video quality (the quantiser sent
// with its invite).
extern std::atomic<int> SipTestCount;
extern std::atomic<int> SipTestInterval;
extern std::atomic<int> SipTestRetryTime;
extern std::atomic<int> SipTestVideoQuality;
constexpr int SIP_TEST_COUNT_MIN = 1, SIP_TEST_COUNT_MAX = 100, SIP_TEST_COUNT_DEFAULT = 1;
constexpr int SIP_TEST_INTERVAL_MIN = 2, SIP_TEST_INTERVAL_MAX = 10, SIP_TEST_INTERVAL_DEFAULT = 3;
constexpr int SIP_TEST_RETRY_MIN = 10, SIP_TEST_RETRY_MAX = 20, SIP_TEST_RETRY_DEFAULT = 12;
constexpr int SIP_TEST_QUALITY_MIN = 0, SIP_TEST_QUALITY_MAX = 3, SIP_TEST_QUALITY_DEFAULT = 1;
// The four settings at their defaults.
void sip_test_settings_default();

// The divert counters as the test found them at its start: while it runs
// the statistics count from them.
extern std::atomic<int32_t> divert_total_save, divert_ring_save, divert_hook_save, video_ok_save,
    divert_once_ring_save, video_once_ok_save;

// The timer made on first use; the period set to the interval in seconds;
// the counters copied; the delay statistics emptied; time 0, state 1; the
// first test call placed; the timer started.
void start_sip_autotest();
// State 0 and the timer stopped (also when no test runs).
void stop_sip_autotest();
// Stops the test once its count is reached (state 2).
void one_sip_call_test_stop();
// One test call: an invite of call type 13, no addresses, to the call server.
void start_sip_call();
// 0 no test runs; 1 it runs with test calls still to place; 2 its count is reached.
int get_sip_call_test_state();
// The test calls still to place (0 when no test runs).
int get_sip_call_test_remain();
// The test's 1-s timer (timer thread): while calls remain, the test time
// counts and the next call is placed once the time reached the period; the
// page auto-close is restarted every 30 s of test time. Otherwise the timer
// stops.
void SipCallTest_Callback();
// Nothing: the camera is not switched on for the test here.
void API_Camera_On_forsiptest();
