// SIP tools pages: the SIP divert auto test.
#pragma once

void stop_sip_autotest();

// The SIP divert test's retry time in seconds (10 to 20).
extern int SipTestRetryTime;
