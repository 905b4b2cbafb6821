// Stand-ins for the functions of this folder whose modules are not built
// yet: each reports its call as a hook and does nothing else. A module that
// lands removes its stand-ins from here.
#include "pages/date_time.h"
#include "pages/ipc_list.h"
#include "pages/remote_menu.h"
#include "pages/movement_test.h"
#include "pages/ring_setting.h"
#include "pages/sip_config.h"
#include "pages/system_setting.h"

#include "pages/sip_tools.h"
#include "platform/hook.h"

#include <atomic>

int LoadRingPlayList(const char* path)
{
    hook_call("LoadRingPlayList", "%s", path); return 0;
}

int SipConfig_Init()
{
    hook_call("SipConfig_Init"); return 0;
}

int LoadAudioVolume()
{
    hook_call("LoadAudioVolume"); return 0;
}

int ICP_MonitorInit()
{
    hook_call("ICP_MonitorInit"); return 0;
}

int DateAndTimeInit()
{
    hook_call("DateAndTimeInit"); return 0;
}

void ReceiveLocalTimeFromStm8l(int32_t time)
{
    hook_call("ReceiveLocalTimeFromStm8l", "%d", time);
}

int SipTestRetryTime = 12;

void stop_sip_autotest() { hook_call("stop_sip_autotest"); }

void RmCmdProcess(uint8_t command, uint8_t n, const uint8_t* data)
{
    char hex[64];
    hook_call("RmCmdProcess", "cmd=%d n=%d data=%s", command, n, hook_hex(hex, sizeof hex, data, n));
}

int API_GetAutoAgingState()
{
    // Asked every 50 ms by the LED service: reported once, not every time.
    static std::atomic<bool> told{false};
    if (!told.exchange(true)) hook_call("API_GetAutoAgingState");
    return 0;
}
