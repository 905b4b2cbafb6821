// Stand-ins for the functions of this folder whose modules are not built
// yet: each reports its call as a hook and does nothing else. A module that
// lands removes its stand-ins from here.
#include "call/sip_config.h"
#include "call/sip_test_state.h"

#include "platform/hook.h"

std::atomic<int> SipTestRetryTime{12};
std::atomic<int> SipTestVideoQuality{1};
std::atomic<int32_t> divert_total_save{0}, divert_ring_save{0}, divert_hook_save{0}, video_ok_save{0},
    divert_once_ring_save{0}, video_once_ok_save{0};

// The test's state is kept so that its readers see a start and a stop.
namespace {
std::atomic<int> sip_test_state{0};
}

void start_sip_autotest()
{
    hook_call("start_sip_autotest");
    sip_test_state.store(1);
}

void stop_sip_autotest()
{
    hook_call("stop_sip_autotest");
    sip_test_state.store(0);
}

int get_sip_call_test_state()
{
    return sip_test_state.load();
}

