// Stand-ins for the functions of this folder whose modules are not built
// yet: each reports its call as a hook and does nothing else. A module that
// lands removes its stand-ins from here.
#include "pages/call_scene_page.h"
#include "pages/date_time.h"
#include "pages/ipc_list.h"
#include "pages/remote_menu.h"
#include "pages/movement_test.h"
#include "pages/ring_setting.h"
#include "pages/sip_config.h"

#include "pages/service_pages.h"
#include "pages/sip_tools.h"
#include "platform/hook.h"

#include <atomic>
#include <cstring>

int LoadRingPlayList(const char* path)
{
    hook_call("LoadRingPlayList", "%s", path); return 0;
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

int SaveDateAndTimeToFile()
{
    hook_call("SaveDateAndTimeToFile");
    return 1;
}

void OneHourSaveDateAndTime()
{
    // Called every minute: reported once, not every time.
    static std::atomic<bool> told{false};
    if (!told.exchange(true)) hook_call("OneHourSaveDateAndTime");
}

int SipTestRetryTime = 12;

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

int Api_DoorBell_RemoteTouch(const Udp_Cmd_Msg* message)
{
    char text[160];
    hook_call("Api_DoorBell_RemoteTouch", "%s", udp_cmd_msg_describe(*message, text, sizeof text));
    return 0;
}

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


// The row caches of pages 6 and 5 are rendered once their pages exist.
int DisplayTuneSettingPageIcon_CachePush(int page)
{
    hook_call("DisplayTuneSettingPageIcon_CachePush", "%d", page);
    return 0;
}

int DisplayCallScenePageIcon_CachePush(int page)
{
    hook_call("DisplayCallScenePageIcon_CachePush", "%d", page);
    return 0;
}
