// Stand-ins for the functions of this folder whose modules are not built
// yet: each reports its call as a hook and does nothing else. A module that
// lands removes its stand-ins from here.
#include "pages/call/call_scene_page.h"
#include "pages/ipc/ipc_list.h"
#include "pages/monitor/monitor_pages.h"
#include "pages/service/movement_test.h"
#include "pages/settings/ring_setting.h"

#include "pages/service/service_pages.h"
#include "pages/sip/sip_tools.h"
#include "pages/menu_pages.h"
#include "pages/page_conventions.h"
#include "pages/settings/settings_menu.h"
#include "pages/monitor/monitor_pages.h"
#include "media/audio/system_setting.h"
#include "ui/text_codec.h"
#include "ui/video_menu.h"
#include "platform/hook.h"

#include <atomic>
#include <cstdio>
#include <cstring>

int ICP_MonitorInit()
{
    hook_call("ICP_MonitorInit"); return 0;
}

// No camera list yet: no saved cameras (asked on every list draw: no hook).
int Get_IPC_MonRes_Num() { return 0; }
int Get_IPC_MonRes_Record(int, char* name, int size)
{
    if (name != nullptr && size > 0) name[0] = '\0';
    return -1;
}
int Modify_IPC_MonRes_Record(int index, const char* name)
{
    hook_call("Modify_IPC_MonRes_Record", "%d %s", index, name);
    return -1;
}
int IPC_MonRes_Get_Camera(int, char* name, int name_size, char* url, int url_size)
{
    if (name != nullptr && name_size > 0) name[0] = '\0';
    if (url != nullptr && url_size > 0) url[0] = '\0';
    return -1;
}
int IPC_MonRes_Move_Camera(int index, const char* url)
{
    hook_call("IPC_MonRes_Move_Camera", "%d %s", index, url);
    return -1;
}


void start_one_sip_test()
{
    hook_call("start_one_sip_test");
}

int API_GetAutoAgingState()
{
    // Asked every 50 ms by the LED service: reported once, not every time.
    static std::atomic<bool> told{false};
    if (!told.exchange(true)) hook_call("API_GetAutoAgingState");
    return 0;
}


// ---- pages -----------------------------------------------------------------
// A page not built yet: its hook, its number and name at the title place;
// back on item 200, keys and informs to the common handlers, a DIP change to
// the installer tab. Each page that lands deletes its row below.

namespace {

int stand_in_page_init(int number, const char* prefix)
{
    char title[64];
    snprintf(title, sizeof title, "%d %s", number, prefix + 9);  // past "MENU_NNN_"
    API_OsdStringDisplayExt(273, 20, 0xFFFF, title, static_cast<int>(strlen(title)), 1, TEXT_UTF8, 300);
    return 1;
}

int stand_in_page_process(Menu_Win_Msg* m)
{
    switch (m->msg_class) {
    case MSG_CLASS_TOUCH:
        if (m->state == INPUT_RELEASE && GetCurIcon() == ICON_BACK) popDisplayLastMenu();
        break;
    case MSG_CLASS_INFORM_6: break;  // a stand-in takes no inform with data
    default: page_common_process(m); break;
    }
    return 0;
}

}  // namespace

#define STAND_IN_PAGE(number, prefix)                                                                   \
    int prefix##_Init(int page)                                                                         \
    {                                                                                                   \
        hook_call(#prefix "_Init", "%d", page);                                                         \
        return stand_in_page_init(number, #prefix);                                                     \
    }                                                                                                   \
    int prefix##_Process(Menu_Win_Msg* m)                                                               \
    {                                                                                                   \
        hook_call(#prefix "_Process", "class=%d state=%d key=%d y=%d data=%d", m->msg_class, m->state, m->key, m->y, \
                  m->data_length);                                                                      \
        return stand_in_page_process(m);                                                                \
    }                                                                                                   \
    int prefix##_Exit()                                                                                 \
    {                                                                                                   \
        hook_call(#prefix "_Exit");                                                                     \
        return 0;                                                                                       \
    }

STAND_IN_PAGE(15, MENU_015_WlanSetting)
STAND_IN_PAGE(16, MENU_016_WifiInformation)
STAND_IN_PAGE(33, MENU_033_MasterDeviceManage)
STAND_IN_PAGE(34, MENU_034_MasterRegister)
STAND_IN_PAGE(35, MENU_035_SalveInfo)
STAND_IN_PAGE(36, MENU_036_AddPhone)
STAND_IN_PAGE(37, MENU_037_DeletePhone)
STAND_IN_PAGE(47, MENU_047_PhoneManage)
STAND_IN_PAGE(51, MENU_051_MovementTest)
STAND_IN_PAGE(52, MENU_052_SystemSetting)
STAND_IN_PAGE(53, MENU_053_Divert)
STAND_IN_PAGE(54, MENU_054_IPC_Setting)
STAND_IN_PAGE(55, MENU_055_IPC_Login)
STAND_IN_PAGE(56, MENU_056_IPC_Monitor)
STAND_IN_PAGE(57, MENU_057_IPC_List)
STAND_IN_PAGE(58, MENU_058_IPC_Manage)
STAND_IN_PAGE(59, MENU_059_monListManage)
STAND_IN_PAGE(60, MENU_060_IPC_Searching)
STAND_IN_PAGE(61, MENU_061_Sip_Tools)
STAND_IN_PAGE(62, MENU_062_SipCallTest)
STAND_IN_PAGE(63, MENU_063_SipStat)
STAND_IN_PAGE(64, MENU_064_SipLogView)

#undef STAND_IN_PAGE

void InitMovementTest() { hook_call("InitMovementTest"); }
void API_AutoAgingEnter() { hook_call("API_AutoAgingEnter"); }
void API_AutoAgingExit() { hook_call("API_AutoAgingExit"); }
void AutoAgingProcess() { hook_call("AutoAgingProcess"); }



// ---- keypad purposes of pages not built yet ----------------------------------
// Each reports its call; the checks accept, the stores store nothing.

#define KEYPAD_PURPOSE_STAND_IN(name) \
    int name()                        \
    {                                 \
        hook_call(#name);             \
        return 0;                     \
    }
#define KEYPAD_TEXT_STAND_IN(name)   \
    int name(const char* text)       \
    {                                \
        hook_call(#name, "%s", text); \
        return 0;                    \
    }

KEYPAD_PURPOSE_STAND_IN(SaveDivertTime)
KEYPAD_PURPOSE_STAND_IN(SaveBroadcastTime)
KEYPAD_PURPOSE_STAND_IN(SaveMicVolume)
KEYPAD_PURPOSE_STAND_IN(SaveSpeakerVolume)
KEYPAD_PURPOSE_STAND_IN(SaveVedioResolution)
KEYPAD_PURPOSE_STAND_IN(SaveDivertMicVolume)
KEYPAD_PURPOSE_STAND_IN(SaveDivertSpeakerVolume)
KEYPAD_PURPOSE_STAND_IN(SaveDivertVedioResolution)
KEYPAD_PURPOSE_STAND_IN(SaveVideoFormat)
KEYPAD_PURPOSE_STAND_IN(InputIPC_NameSave)
KEYPAD_PURPOSE_STAND_IN(ConfirmModifyOneIPCMonlist)
KEYPAD_PURPOSE_STAND_IN(InputIPC_IP_Addr)
KEYPAD_PURPOSE_STAND_IN(SaveSipTestCount)
KEYPAD_PURPOSE_STAND_IN(SaveSipTestInterval)
KEYPAD_PURPOSE_STAND_IN(SaveSipTestRetryTime)
KEYPAD_PURPOSE_STAND_IN(SaveSipTestVideoQuality)

#undef KEYPAD_PURPOSE_STAND_IN
#undef KEYPAD_TEXT_STAND_IN
