// The divert page (page 53), shown while a door call is diverted to the SIP
// account: the divert log window, the end of the divert, taking the call
// back to this unit and the door's unlock.
#include "base/hw/ring.h"
#include "call/call_server.h"
#include "pages/menu_pages.h"
#include "pages/page_conventions.h"
#include "platform/plat_time.h"
#include "ui/list_helpers.h"
#include "ui/video_menu.h"

namespace {

constexpr int kItemLog = 341, kItemClose = 342;
constexpr int kTextLog = 289, kTextClose = 290;  // "View Log", "Close"
// The text starts at this offset from the item's place and may run up to column 730. An item at x
// 400 puts its text at 470 with 260 left for the width.
constexpr int kTextDx = 70, kTextDy = 18, kTextRight = 730;
constexpr int kUnlockX = 305, kUnlockY = 8;
constexpr int kAnsweredX = 310, kAnsweredY = 193;

void item_text(int item, int message_id)
{
    const uint32_t at = GetIconXY(item);
    // Zero is taken as an item without a place in the layout, so its text is left out.
    if (at == 0) return;
    const int x = static_cast<int>(at & 0xFFFF) + kTextDx, y = static_cast<int>(at >> 16) + kTextDy;
    API_OsdUnicodeStringDisplayWithIdAndAsc(x, y, 0xFFFF, message_id, 1, nullptr, nullptr, kTextRight - x);
}

void post(uint8_t type) { API_CallServer_Common(type, CallServer_Run.call_type.load(), nullptr, nullptr); }

void touch(int item)
{
    if (item == kItemLog) {
        API_SwitchOsdLogViewState();
    } else if (item == kItemClose) {
        // The page closes right after posting and does not wait for an inform from the call
        // server.
        post(CS_MSG_REMOTE_BYE);
        CloseOneMenu();
    }
}

// Taking the call back leaves the page open. Other keys do nothing here; they are not passed on to
// the default key processing.
void key(int code)
{
    if (code == KEY_TALK) post(CS_MSG_TAKE_BACK);
    else if (code == KEY_UNLOCK) post(CS_MSG_LOCAL_UNLOCK1);
}

void inform(int code)
{
    switch (code) {
    case INFORM_DOOR_UNLOCKED_1:
        API_RingStop();
        API_SpriteDisplay_XY(kUnlockX, kUnlockY, SPRITE_UNLOCK_DONE);
        // The sprite stays for one second, and this handler does not return until it is removed.
        plat_sleep_ms(1000);
        API_SpriteClose(kUnlockX, kUnlockY, SPRITE_UNLOCK_DONE);
        break;
    case INFORM_DIVERT_ANSWERED_HERE: API_SpriteDisplay_XY(kAnsweredX, kAnsweredY, SPRITE_RINGBACK); break;
    default: DefaultPublicInformProcessing(code); break;
    }
}

}  // namespace

int MENU_053_Divert_Init(int)
{
    item_text(kItemLog, kTextLog);
    item_text(kItemClose, kTextClose);
    return 1;
}

int MENU_053_Divert_Process(Menu_Win_Msg* m)
{
    switch (m->msg_class) {
    case MSG_CLASS_TOUCH:
        if (m->state == INPUT_RELEASE) touch(GetCurIcon());
        return 0;
    case MSG_CLASS_KEY:
        if (m->state == INPUT_RELEASE) key(m->key);
        return 0;
    // Both inform classes carry their code in state and are treated alike. Classes not named here
    // go to the common processing, whose result is returned.
    case MSG_CLASS_INFORM:
    case MSG_CLASS_INFORM_6: inform(m->state); return 0;
    default: return page_common_process(m);
    }
}

int MENU_053_Divert_Exit()
{
    // The log item toggles the window, so it may be open now; reset here, it does not outlast the
    // page.
    API_SetOsdLogViewState(0);
    return 0;
}
