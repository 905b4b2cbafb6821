// SIP tools pages: the SIP divert auto test.
#pragma once

void start_sip_autotest();
void stop_sip_autotest();
// 0 no test runs; 1 it runs with diverts still to make; 2 its count is reached.
int get_sip_call_test_state();

// The SIP divert test's retry time in seconds (10 to 20).
extern int SipTestRetryTime;

// Keypad purposes 35-38: the SIP divert test's settings.
int SaveSipTestCount();
int SaveSipTestInterval();
int SaveSipTestRetryTime();
int SaveSipTestVideoQuality();
