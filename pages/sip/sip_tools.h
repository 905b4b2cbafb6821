// SIP tools pages: the tools menu (page 61), the SIP divert auto test's
// settings and start (62), the divert statistics and the test's progress
// (63) and the SIP divert log lines (64). The test itself, its state and
// its settings: call/sip_test_state.h.
#pragma once

#include "call/sip_test_state.h"

// Resets the test's settings to their defaults and places one test divert
// (the call scene page's SIP test item).
void start_one_sip_test();

// Keypad purposes 35-38: the SIP divert test's settings from the page's
// keypad buffer (one to three digits): stored when in range (count 1..100,
// interval 2..10 minutes, retry 10..20 s, video quality 0..3), else beep 2
// and the setting stays. 0 stored, -1 refused.
int SaveSipTestCount();
int SaveSipTestInterval();
int SaveSipTestRetryTime();
int SaveSipTestVideoQuality();
