// The SIP divert auto test: a number of test diverts (call type 13) placed
// at a fixed interval by a 1-s timer, and the divert counters as they stood
// at the test's start, which the statistics count from while it runs.
#include "call/sip_test_state.h"

#include "base/runtime/os_timer.h"
#include "call/call_server.h"
#include "call/sip_divert.h"
#include "ui/page_framework.h"

#include <algorithm>
#include <cstdio>
#include <mutex>

std::atomic<int> sip_test_state{0};
std::atomic<int> SipTestCount{SIP_TEST_COUNT_DEFAULT};
std::atomic<int> SipTestInterval{SIP_TEST_INTERVAL_DEFAULT};
std::atomic<int> SipTestRetryTime{SIP_TEST_RETRY_DEFAULT};
std::atomic<int> SipTestVideoQuality{SIP_TEST_QUALITY_DEFAULT};
std::atomic<int32_t> divert_total_save{0}, divert_ring_save{0}, divert_hook_save{0}, video_ok_save{0},
    divert_once_ring_save{0}, video_once_ok_save{0};

namespace {

constexpr int kSecond = OS_TICKS_PER_SECOND;
constexpr int kAutoCloseEvery = 30;  // seconds of test time

std::atomic<int> sip_test_time{0};   // seconds since the last test call
std::atomic<int> sip_test_priod{0};  // the interval in seconds
Os_Timer timer_siptest{};
std::once_flag timer_made;
// The timer's own end is said once per test.
std::atomic<bool> count_said{false};

// Test calls placed since the start (the diverts begun since then).
int made()
{
    return std::max(0, Get_Divert_TotalNum());
}

}  // namespace

void sip_test_settings_default()
{
    SipTestCount.store(SIP_TEST_COUNT_DEFAULT);
    SipTestInterval.store(SIP_TEST_INTERVAL_DEFAULT);
    SipTestRetryTime.store(SIP_TEST_RETRY_DEFAULT);
    SipTestVideoQuality.store(SIP_TEST_QUALITY_DEFAULT);
}

void start_sip_autotest()
{
    std::call_once(timer_made, [] { OS_CreateTimer(&timer_siptest, SipCallTest_Callback, kSecond); });
    // A test already running ends first: its counts must not be taken for the raw ones.
    sip_test_state.store(0);
    OS_StopTimer(&timer_siptest);
    sip_test_priod.store(SipTestInterval.load() * 60);
    divert_total_save.store(Get_Divert_TotalNum());
    divert_ring_save.store(Get_Divert_SuccNum());
    divert_hook_save.store(Get_Divert_HookNum());
    video_ok_save.store(Get_Divert_VideoConnectNum());
    divert_once_ring_save.store(Get_Divert_OnceSuccNum());
    video_once_ok_save.store(Get_Divert_OnceVideoConnectNum());
    sip_delay_stat_init();
    sip_test_time.store(0);
    count_said.store(false);
    sip_test_state.store(1);
    printf("sip test: started, %d test calls %d min apart (retry %d s, video quality %d)\n", SipTestCount.load(),
           SipTestInterval.load(), SipTestRetryTime.load(), SipTestVideoQuality.load());
    start_sip_call();
    OS_RetriggerTimer(&timer_siptest);
}

void stop_sip_autotest()
{
    const int was = sip_test_state.exchange(0);
    OS_StopTimer(&timer_siptest);
    printf("sip test: stopped (%s)\n", was != 0 ? "it was running" : "none was running");
}

void one_sip_call_test_stop()
{
    if (get_sip_call_test_state() == 2) stop_sip_autotest();
}

void start_sip_call()
{
    const int r = API_CallServer_Common(CS_MSG_INVITE, CALL_TYPE_SIP_DIVERT_TEST, nullptr, nullptr);
    printf("sip test: test call (retry %d s, video quality %d)%s\n", SipTestRetryTime.load(),
           SipTestVideoQuality.load(), r == 0 ? "" : ": lost, the call server's queue is full");
}

int get_sip_call_test_state()
{
    if (sip_test_state.load() == 0) return 0;
    return made() < SipTestCount.load() ? 1 : 2;
}

int get_sip_call_test_remain()
{
    if (sip_test_state.load() == 0) return 0;
    return std::max(0, SipTestCount.load() - made());
}

void SipCallTest_Callback()
{
    if (sip_test_state.load() == 1 && made() < SipTestCount.load()) {
        const int before = sip_test_time.fetch_add(1);
        if (before >= sip_test_priod.load()) {
            sip_test_time.store(0);
            start_sip_call();
        }
        // The test's pages stay open while it runs.
        if ((before + 1) % kAutoCloseEvery == 0) AutoPowerOffReset();
        OS_RetriggerTimer(&timer_siptest);
        return;
    }
    OS_StopTimer(&timer_siptest);
    if (sip_test_state.load() == 1 && !count_said.exchange(true))
        printf("sip test: all %d test calls placed\n", SipTestCount.load());
}

void API_Camera_On_forsiptest() {}
