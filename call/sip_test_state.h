// The SIP divert auto test's state, settings and counters: started and set
// by the SIP tools pages, read by the call server and the SIP divert.
#pragma once

#include <atomic>
#include <cstdint>

void start_sip_autotest();
void stop_sip_autotest();
// 0 no test runs; 1 it runs with diverts still to make; 2 its count is reached.
int get_sip_call_test_state();

// The SIP divert test's settings: the retry time in seconds (10 to 20, the
// test divert's invite limit) and the video quality (0 to 3, the quantiser
// sent with its invite). Set on the page's thread, read by the IP caller's.
extern std::atomic<int> SipTestRetryTime;
extern std::atomic<int> SipTestVideoQuality;
// The divert counters as an automatic test found them at its start: while it
// runs the statistics count from them.
extern std::atomic<int32_t> divert_total_save, divert_ring_save, divert_hook_save, video_ok_save,
    divert_once_ring_save, video_once_ok_save;
