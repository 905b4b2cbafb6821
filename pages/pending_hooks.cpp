// Stand-ins for the functions of this folder whose modules are not built
// yet: each reports its call as a hook and does nothing else. A module that
// lands removes its stand-ins from here.
#include "pages/call/call_scene_page.h"
#include "pages/monitor/ipc_list.h"
#include "pages/monitor/monitor_pages.h"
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

// ---- pages -----------------------------------------------------------------
// A page not built yet: its hook, its number and name at the title place;
// back on item 200, keys and informs to the common handlers, a DIP change to
// the installer tab. Each page that lands deletes its row below.

namespace {

[[maybe_unused]] int stand_in_page_init(int number, const char* prefix)
{
    char title[64];
    snprintf(title, sizeof title, "%d %s", number, prefix + 9);  // past "MENU_NNN_"
    API_OsdStringDisplayExt(273, 20, 0xFFFF, title, static_cast<int>(strlen(title)), 1, TEXT_UTF8, 300);
    return 1;
}

[[maybe_unused]] int stand_in_page_process(Menu_Win_Msg* m)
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

#undef STAND_IN_PAGE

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

#undef KEYPAD_PURPOSE_STAND_IN
#undef KEYPAD_TEXT_STAND_IN

