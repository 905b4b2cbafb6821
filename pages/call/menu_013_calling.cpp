// Page 13: an intercom or inner call without video, outgoing or incoming.
// The call scenes' informs draw the ringback, the partner's name, talk and
// the failures; touch and keys answer and hang up.
#include "pages/menu_pages.h"
#include "pages/settings/settings_menu.h"

#include "call/call_server.h"
#include "platform/plat_time.h"
#include "ui/text_codec.h"
#include "ui/video_menu.h"

#include <cstring>

namespace {

// Set once the page's own call has ended: the page then leaves without the
// hang-up of its exit, which would reach the next call when one came in
// before this page closed.
bool call_ended = false;

// The same place serves the ringback sprite and the failure sprites, so a change here moves both.
constexpr int kPromptX = 310, kPromptY = 193;
constexpr int kSpriteRingback = 114, kSpriteTalk = 53;
// Indexed by the failure reason, 1 to 3. Entry 0 just fills the place, since reason 0 closes the
// page without a sprite.
constexpr int kFailureSprite[4] = {0, 111, 112, 113};
constexpr int kNameX = 100, kNameY = 10;

// The call type is read when the message is posted, so the request goes to whatever call the
// server holds at that moment, not to the one this page was opened for. That is why call_ended
// guards the exit.
void post(uint8_t type) { API_CallServer_Common(type, CallServer_Run.call_type.load(), nullptr, nullptr); }

// On an outgoing call the key hangs up in any state. On other types it answers while ringing,
// hangs up while talking and does nothing in other states.
void talk_key()
{
    const uint8_t type = CallServer_Run.call_type.load();
    const uint8_t state = CallServer_Run.state.load();
    if (type == CALL_TYPE_INTERCOM_OUT_BUS || type == CALL_TYPE_INTERCOM_OUT_IP || type == CALL_TYPE_INNER_OUT)
        post(CS_MSG_LOCAL_BYE);
    else if (state == CS_STATE_RING) post(CS_MSG_LOCAL_ACK);
    else if (state == CS_STATE_ACK) post(CS_MSG_LOCAL_BYE);
}

int32_t le32(const uint8_t* p)
{
    // Widened to unsigned before the shift, so a top byte of 0x80 or more does not overflow a
    // signed int. The bytes 2, 0, 0, 0 give 2; four 0xFF bytes give -1, which failure() ignores.
    return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                                static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
}

void failure(const Menu_Win_Msg* m)
{
    if (m->data_length < 4) return;
    const int32_t why = le32(m->data);
    // Set before the page is left, because the exit reads it. An unknown reason leaves both the
    // flag and the page alone.
    if (why >= 0 && why <= 3) call_ended = true;
    if (why == 0) {
        CloseOneMenu();
    } else if (why >= 1 && why <= 3) {
        API_SpriteDisplay_XY(kPromptX, kPromptY, kFailureSprite[why]);
        // The handler does not return during these 1.5 seconds; the sprite is then removed before
        // the previous menu comes back.
        plat_sleep_ms(1500);
        API_SpriteClose(kPromptX, kPromptY, kFailureSprite[why]);
        popDisplayLastMenu();
    }
}

void inform(const Menu_Win_Msg* m)
{
    // The codes come in pairs eight apart, such as 44 and 52 or 47 and 55, and both of a pair are
    // handled alike. Code 60 stands alone and carries a reason in its data.
    switch (m->state) {
    case 44:
    case 52:
        API_TimeLapseStart(0, 0);
        API_SpriteDisplay_XY(kPromptX, kPromptY, kSpriteRingback);
        break;
    case 45:
    case 53: API_SpriteClose(kPromptX, kPromptY, kSpriteRingback); break;
    case 46:
    case 54: {
        const int length = m->data_length > 0 ? m->data[0] : 0;
        // Strictly less, because the length byte itself counts in data_length: of 6 bytes at most
        // 5 are text. A longer claim draws nothing.
        if (length > 0 && length < m->data_length) {
            API_OsdStringClearExt(kNameX, kNameY, 170, 40);
            API_OsdStringDisplayExt(kNameX, kNameY, 0xFFFF, reinterpret_cast<const char*>(m->data + 1), length, 1,
                                    TEXT_UTF8, 170);
        }
        break;
    }
    case 47:
    case 55:
        API_TimeLapseStart(0, 0);
        API_SpriteDisplay_XY(280, 8, kSpriteTalk);
        break;
    case 50:
    case 58:
        call_ended = true;
        CloseOneMenu();
        break;
    case 48:
    case 56:
        call_ended = true;
        popDisplayLastMenu();
        break;
    case 60: failure(m); break;
    default: DefaultPublicInformProcessing(m->state); break;
    }
}

}  // namespace

int MENU_013_Calling_Init(int)
{
    // The flag outlives the page. Left set from the call before, it would keep the exit from
    // hanging up this one.
    call_ended = false;
    return 1;
}

int MENU_013_Calling_Process(Menu_Win_Msg* m)
{
    switch (m->msg_class) {
    case MSG_CLASS_TOUCH:
        if (m->state != INPUT_RELEASE) break;
        if (GetCurIcon() == 257) post(CS_MSG_LOCAL_BYE);
        else if (GetCurIcon() == 258) talk_key();
        break;
    case MSG_CLASS_KEY:
        if (m->state != INPUT_RELEASE) break;
        switch (m->key) {
        case KEY_TALK: talk_key(); break;
        case KEY_UNLOCK: post(CS_MSG_LOCAL_UNLOCK1); break;
        case KEY_BACK: post(CS_MSG_LOCAL_BYE); break;
        // Caught here so that these keys do not reach the default key processing.
        case KEY_OK:
        case KEY_UP:
        case KEY_DOWN: break;
        default: DefaultPublicVkeyProcessing(m->key); break;
        }
        break;
    case MSG_CLASS_INFORM: inform(m); break;
    case MSG_CLASS_DIP: EnterSettingMenu(8, 1); break;
    default: break;
    }
    return 0;
}

int MENU_013_Calling_Exit()
{
    if (!call_ended && CallServer_Run.state.load() != CS_STATE_WAIT && GetCallInfo_JudgeWithLocalMenu() != 0)
        post(CS_MSG_LOCAL_BYE);
    API_TimeLapseHide();
    API_TimeLapseStop();
    return 0;
}
