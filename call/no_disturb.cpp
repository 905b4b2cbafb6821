// The no-disturb setting and its 8-hour timer: read by the call server when
// a call comes, set by the call scene page (page 5).
#include "call/no_disturb.h"

#include "base/hw/led.h"
#include "base/runtime/os_timer.h"
#include "platform/plat_time.h"

#include <mutex>

namespace {

constexpr int kPeriodMinutes = 480;
constexpr int kTimerTicks = 2400;  // 60 s

// Not saved: a restart returns to 0.
struct No_Disturb {
    // Guards the fields below, which the timer callback shares with the callers of the get and set
    // functions. LED requests go out after it is released.
    std::mutex lock;
    int NoDisturbSetting = 0;
    time_t NoDisturb8H_StartTime = 0;
    Os_Timer NoDisturbTimer{};
    bool timer_created = false;
};
No_Disturb nd;

// The caller holds nd.lock. Only whole minutes count as elapsed: after 59 s 480 are left, after
// 28,799 s still 480 - 479 = 1, and at 28,800 s 0, which ends the period.
int remain_minutes_locked()
{
    long long elapsed = (static_cast<long long>(plat_time()) - nd.NoDisturb8H_StartTime);
    if (elapsed < 0) return 0;  // the clock went back: the period is over
    long long left = kPeriodMinutes - elapsed / 60;
    return left > 0 ? static_cast<int>(left) : 0;
}

}  // namespace

// Checks the period itself instead of waiting for the minute timer, so a reader does not get 1
// once the 8 hours have run out.
int Get_NoDisturbSetting()
{
    bool ended = false;
    int setting;
    {
        std::lock_guard<std::mutex> g(nd.lock);
        if (nd.NoDisturbSetting == 1 && remain_minutes_locked() == 0) {
            nd.NoDisturbSetting = 0;
            ended = true;
        }
        setting = nd.NoDisturbSetting;
    }
    // The minute timer finds the setting already 0, so the end is told here.
    if (ended) API_LedControl(LED_REQ_NO_DISTURB_OFF, 0, 0);
    return setting;
}

int Set_NoDisturbSetting(int mode)
{
    int led;
    int setting;
    {
        std::lock_guard<std::mutex> g(nd.lock);
        // The first call, whatever its mode, creates the timer, so the retrigger and stop calls
        // below have one to work on.
        if (!nd.timer_created) {
            OS_CreateTimer(&nd.NoDisturbTimer, NoDisturbTimer_Callback, kTimerTicks);
            nd.timer_created = true;
        }
        if (mode == 1) {
            nd.NoDisturbSetting = 1;
            // Mode 1 chosen again during a running period starts a full 480 minutes anew.
            nd.NoDisturb8H_StartTime = plat_time();
            led = LED_REQ_NO_DISTURB_ON;
            OS_RetriggerTimer(&nd.NoDisturbTimer);
        } else if (mode == 2) {
            nd.NoDisturbSetting = 2;
            led = LED_REQ_NO_DISTURB_ON;
            OS_StopTimer(&nd.NoDisturbTimer);
        } else {
            nd.NoDisturbSetting = 0;
            led = LED_REQ_NO_DISTURB_OFF;
            OS_StopTimer(&nd.NoDisturbTimer);
        }
        setting = nd.NoDisturbSetting;
    }
    API_LedControl(led, 0, 0);
    return setting;
}

int Get_NoDisturb8H_RemainTime(int* hours, int* minutes)
{
    int left;
    {
        std::lock_guard<std::mutex> g(nd.lock);
        left = remain_minutes_locked();
    }
    if (hours != nullptr && minutes != nullptr) {
        *hours = left / 60;
        *minutes = left % 60;
    }
    return left;
}

// Re-arms the timer minute by minute while setting 1 has time left, else lets it lapse. Only the
// code that turns 1 into 0 sends the LED request, so this callback and Get_NoDisturbSetting do not
// both report the same end.
void NoDisturbTimer_Callback()
{
    bool ended = false;
    {
        std::lock_guard<std::mutex> g(nd.lock);
        if (nd.NoDisturbSetting == 1) {
            if (remain_minutes_locked() > 0) {
                OS_RetriggerTimer(&nd.NoDisturbTimer);
            } else {
                nd.NoDisturbSetting = 0;
                ended = true;
            }
        }
    }
    if (ended) API_LedControl(LED_REQ_NO_DISTURB_OFF, 0, 0);
}
