// SIP tools pages: the SIP divert auto test (its state: call/sip_test_state.h).
#pragma once

#include "call/sip_test_state.h"

// Resets the test's settings to their defaults and places one test divert
// (the call scene page's SIP test item).
void start_one_sip_test();

// Keypad purposes 35-38: the SIP divert test's settings.
int SaveSipTestCount();
int SaveSipTestInterval();
int SaveSipTestRetryTime();
int SaveSipTestVideoQuality();
