// The periodic link-state poll. Apart from the rest of the network helpers
// because it needs the timer thread of indoor_app.
#include "base/runtime/os_timer.h"
#include "base/util/util_net.h"

namespace {

Os_Timer network_status_timer;

void network_status_timer_callback()
{
    NetworkStatus_Polling();
    OS_RetriggerTimer(&network_status_timer);
}

}  // namespace

int NetworkStatus_Polling_Init()
{
    if (OS_CreateTimer(&network_status_timer, network_status_timer_callback, 25) < 0) return -1;
    OS_StartTimer(&network_status_timer);
    return 0;
}
