// Page 27: a door call answered on the screen. The door station's video
// lies under a transparent page; the button bar answers, unlocks, records,
// adjusts the picture and the volume, and the fish-eye view (sub-layout 31)
// or the adjustments (sub-layout 32) are drawn over the same call.
#include "pages/call/call_pages.h"
#include "call/fish_eye.h"
#include "pages/menu_pages.h"
#include "pages/settings/settings_menu.h"

#include "base/hw/beep.h"
#include "base/hw/ring.h"
#include "base/hw/talk.h"
#include "call/call_record.h"
#include "call/call_server.h"
#include "media/record/avi_record.h"
#include "media/record/memo.h"
#include "media/video/picture_adjust.h"
#include "platform/plat_time.h"
#include "ui/menu_resource.h"
#include "ui/osd_widgets.h"
#include "ui/text_codec.h"
#include "ui/video_menu.h"

#include <cstdio>
#include <cstring>

namespace {

// Set just before StartInitOneMenu opens a sub-layout of this same page. The exit sees it and
// leaves the call running; Init uses it to choose what to redraw and then clears it.
int menu27_submenu_select = 0;  // 1 fish-eye layout, 2 adjustments requested
int menu27_memo_flag = 0;       // a clip started here is not registered yet
// Kept beside the flag because the clip may be registered long after its start: on the second
// press of the record button, before the next clip, or when the page is left.
char menu27_memofilename[MEMO_NAME_SIZE + 1] = "";
int menu27_memo_sprite_flag = 0;
// Index into kSubItems, moved by the up and down keys and used by OK. Init does not reset it, so
// the last choice is still there when the page opens again.
int menu27_subicon_select = 0;
// Set once the door call has ended: the page then leaves without the hang-up
// of its exit, which would reach the next call when one came in before this
// page closed.
bool call_ended = false;

constexpr int kNameX = 100, kNameY = 10;
constexpr int kTalkX = 280, kUnlockX = 305, kRecordX = 330, kSpriteY = 8;
constexpr int kSpriteTalk = 53, kSpriteUnlock1 = 54, kSpriteUnlock2 = 115, kSpriteRecord = 52;
constexpr int kDigitDx = 108, kDigitDy = 25, kDigitW = 24, kDigitH = 40;
constexpr int kSubItems[4] = {63, 64, 65, 82};  // brightness, colour, speaker, record

// The number of the call's source party counted from 52: number 0 gives 52, number 3 gives 55.
uint8_t door_address()
{
    Global_Addr source{}, target{};
    CallServer_GetParties(&source, &target);
    return static_cast<uint8_t>(52 + source.number);
}

void post(uint8_t type) { API_CallServer_Common(type, CallServer_Run.call_type.load(), nullptr, nullptr); }

void draw_name(const char* text, int length)
{
    // Cleared over the full width first, so a short name leaves no rest of a longer one.
    API_OsdStringClearExt(kNameX, kNameY, 170, 40);
    API_OsdStringDisplayExt(kNameX, kNameY, 0xFFFF, text, length, 1, TEXT_UTF8, 170);
}

// Used after a change of sub-layout, when no name inform comes to draw it. If the lookup fails,
// nothing is cleared or drawn.
void draw_partner_name()
{
    Global_Addr source{}, target{};
    CallServer_GetParties(&source, &target);
    char name[21] = "";
    if (Get_CallPartnerName_ByAddr(&source, name, sizeof name) == 0)
        draw_name(name, static_cast<int>(strlen(name)));
}

// One digit 0..9 at an item's place + (108, 25).
void draw_digit(int item, int value)
{
    // The place comes packed, x in the low 16 bits and y in the high 16. 0x00640032 is x 50, y
    // 100, so the digit lands at (158, 125). Zero is taken as no place in the present layout, and
    // nothing is drawn.
    const uint32_t at = OSD_GetIconXY(static_cast<Icon_Code>(item));
    if (at == 0) return;
    const int x = static_cast<int>(at & 0xFFFF) + kDigitDx, y = static_cast<int>(at >> 16) + kDigitDy;
    // The old digit is cleared before the range check, so a value outside 0 to 9, such as the -1
    // of a failed read, leaves the place blank.
    API_OsdStringClearExt(x, y, kDigitW, kDigitH);
    if (value >= 0 && value <= 9) API_SpriteDisplay_XY(x, y, value);
}

// The picture's brightness and colour: the local camera on a bus door call,
// else the unit whose video is shown.
void read_picture(int* bright, int* colour)
{
    *bright = -1;
    *colour = -1;
    uint8_t b = 0, c = 0;
    const int r = CallServer_Run.call_type.load() == CALL_TYPE_DS_BUS ? API_GetImagePara(&b, &c)
                                                                      : api_video_c_service_getpara_apply(&b, &c);
    // Both results stay at -1 when the query fails, which draw_digit shows as a blank.
    if (r != 0) return;
    *bright = b;
    *colour = c;
}

// A bus door call is adjusted through the local video service, other calls through the client
// side. The value is then read back instead of being counted here, so the digit shows what the
// service reports after the step.
void step_picture(bool colour)
{
    if (CallServer_Run.call_type.load() == CALL_TYPE_DS_BUS) {
        if (colour) api_video_s_service_adjust_color(1);
        else api_video_s_service_adjust_bright(1);
    } else {
        if (colour) api_video_c_service_adjust_color_apply(1);
        else api_video_c_service_adjust_bright_apply(1);
    }
    int bright = -1, col = -1;
    read_picture(&bright, &col);
    if (colour) draw_digit(234, col);
    else draw_digit(235, bright);
}

void speaker_step()
{
    // The volume can be changed while talking; in any other state the request is refused with a
    // beep and the digit stays as it was.
    if (CallServer_Run.state.load() != CS_STATE_ACK) {
        API_Beep(BEEP_DI3);
        return;
    }
    API_Speaker_Adjust(1);
    draw_digit(236, API_Get_Speaker_Volume());
}

// Writes the call record of the clip named in menu27_memofilename. The partner is asked from the
// call server at this moment, so this has to run while the server still holds the parties of the
// clip's call.
void register_clip()
{
    Global_Addr source{}, target{};
    CallServer_GetParties(&source, &target);
    Call_Record r{};
    r.event_type = 1;
    r.sub_type = 2;
    r.property = 0;
    // Class and number packed into one value, with room for numbers 0 to 31: class 1 and number 3
    // give 35.
    r.target_id = source.dev_class * 32 + source.number;
    r.target_node = Global_Addr_Node(source);
    snprintf(r.input, sizeof r.input, "---");
    snprintf(r.name, sizeof r.name, "---");
    char name[sizeof r.name] = "";
    // The lookup fills its own buffer, so the "---" set above stays unless a name is found.
    if (Get_CallPartnerName_ByAddr(&source, name, sizeof name) == 0) snprintf(r.name, sizeof r.name, "%s", name);
    snprintf(r.relation, sizeof r.relation, "%s", menu27_memofilename);
    api_register_one_call_record(&r);
}

// Starts a clip when none is running, else ends the running one. The flag and the file name carry
// the clip from start to registration, and other call types than the bus door call are refused
// with a beep.
void record_toggle()
{
    if (CallServer_Run.call_type.load() != CALL_TYPE_DS_BUS) {
        API_Beep(BEEP_DI3);
        return;
    }
    plat_sleep_ms(500);
    if (memo_video_record_kind() == 0) {
        // A flag still set while nothing records means the last clip ended without this button. It
        // must be registered before the new start, which overwrites the file name.
        if (menu27_memo_flag == 1) {
            register_clip();
            menu27_memo_flag = 0;
        }
        if (memo_video_record_start(nullptr) == 0) {
            // Flag and name are taken after a successful start; a failed one leaves nothing to
            // register.
            menu27_memo_flag = 1;
            memo_video_record_filename(menu27_memofilename, sizeof menu27_memofilename);
        }
        return;
    }
    // A failed end drops the clip: with the flag cleared, neither the next press nor the exit
    // registers it.
    if (API_RecordEnd() != 0) {
        menu27_memo_flag = 0;
        return;
    }
    // A recording that was not started by this page has the flag at 0 and is ended without a
    // record.
    if (menu27_memo_flag == 1) register_clip();
    menu27_memo_flag = 0;
}

void show_record_sprite()
{
    if (menu27_memo_sprite_flag != 0) API_SpriteDisplay_XY(kRecordX, kSpriteY, kSpriteRecord);
    else API_SpriteClose(kRecordX, kSpriteY, kSpriteRecord);
}

// The fish-eye request follows the answer at once, without waiting for the talk inform. States
// other than ringing and talking do nothing.
void answer_or_hang_up()
{
    const uint8_t state = CallServer_Run.state.load();
    if (state == CS_STATE_RING) {
        post(CS_MSG_LOCAL_ACK);
        API_FishEye_Enlarged(door_address());
    } else if (state == CS_STATE_ACK) {
        post(CS_MSG_LOCAL_BYE);
    }
}

// With a call present, the page stays open after the request and is closed by
// INFORM_DOOR_CALL_ENDED. With none there is nothing to end, so the page simply goes back.
void hang_up_or_back()
{
    if (CallServer_Run.state.load() != CS_STATE_WAIT) post(CS_MSG_LOCAL_BYE);
    else popDisplayLastMenu();
}

// Shared by both locks, which differ in the sprite. The handler is held for the second the sprite
// stays, so later informs wait behind it.
void unlocked(int sprite)
{
    API_RingStop();
    API_SpriteDisplay_XY(kUnlockX, kSpriteY, sprite);
    plat_sleep_ms(1000);
    API_SpriteClose(kUnlockX, kSpriteY, sprite);
}

void touch(int item, const Menu_Win_Msg* m)
{
    // Runs ahead of the switch and does not replace it: when the check returns 1 the bitmap is
    // made, and the touch still has its normal effect.
    if (check_key_id_contineous(item, m->tv_sec, m->tv_usec, 241) == 1) API_menu_create_bitmap_file(-1, -1, -1);
    switch (item) {
    case 207:
        // Must be set before StartInitOneMenu, or the exit would take this for leaving the page
        // and hang up the call. The fish-eye item does the same with 1.
        menu27_submenu_select = 2;
        StartInitOneMenu(27, CALL_VIEW_ADJUST, 0);
        break;
    case 208: record_toggle(); break;
    case 209: post(CS_MSG_LOCAL_UNLOCK1); break;
    case 210: post(CS_MSG_LOCAL_UNLOCK2); break;
    case 211: answer_or_hang_up(); break;
    case 212: hang_up_or_back(); break;
    case 233:
        menu27_submenu_select = 1;
        StartInitOneMenu(27, CALL_VIEW_FISH_EYE, 0);
        break;
    case 234: step_picture(true); break;
    case 235: step_picture(false); break;
    case 236: speaker_step(); break;
    default:
        // These items count as fish-eye choices while the mark is set, and the exit clears it. The
        // new mode is worked out from the item and the present mode, then sent to the door and
        // drawn.
        if (item >= 238 && item <= 253 && API_FishEyeGetMark() != 0) {
            FishMode = GetFishEyeMode(item, FishMode);
            API_FishEye_Mode(door_address(), FishMode);
            Display_FishEye_Sprite(FishMode);
        }
        break;
    }
}

void key(int code)
{
    switch (code) {
    case KEY_TALK: answer_or_hang_up(); break;
    case KEY_UNLOCK: post(CS_MSG_LOCAL_UNLOCK1); break;
    case KEY_UNLOCK2: post(CS_MSG_LOCAL_UNLOCK2); break;
    case KEY_BACK: hang_up_or_back(); break;
    // Adding 3 modulo 4 steps back by one without going below zero: 0 becomes 3 and 3 becomes 2.
    case KEY_UP: menu27_subicon_select = (menu27_subicon_select + 3) % 4; break;
    case KEY_DOWN: menu27_subicon_select = (menu27_subicon_select + 1) % 4; break;
    case KEY_OK:
        // OK runs the same steps as the touch items, so their checks on call type and state hold
        // for the keys too.
        switch (kSubItems[menu27_subicon_select]) {
        case 63: step_picture(false); break;
        case 64: step_picture(true); break;
        case 65: speaker_step(); break;
        case 82: record_toggle(); break;
        default: break;
        }
        break;
    default: DefaultPublicVkeyProcessing(code); break;
    }
}

void inform(const Menu_Win_Msg* m)
{
    switch (m->state) {
    case INFORM_RECORD_STATE:
        // Kept rather than just drawn, so that Init can put the sprite back after a change of
        // sub-layout. An inform without data counts as not recording.
        menu27_memo_sprite_flag = m->data_length > 0 ? m->data[0] : 0;
        show_record_sprite();
        if (menu27_memo_sprite_flag != 0) plat_sleep_ms(500);
        break;
    case INFORM_FISH_EYE:
        if (m->data_length >= 2) API_FishEye_Inform_Process(m->data, door_address());
        break;
    case INFORM_DOOR_CALL_ENDED:
        // Has to come before the close, because the exit tests it to leave out the hang-up.
        call_ended = true;
        CloseOneMenu();
        break;
    case INFORM_DOOR_CALL_TALKING:
        API_SpriteDisplay_XY(kTalkX, kSpriteY, kSpriteTalk);
        API_TimeLapseStart(0, 0);
        break;
    case INFORM_DOOR_CALL_NAME: {
        // A length byte, then the text; never past what came.
        const int length = m->data_length > 0 ? m->data[0] : 0;
        if (length > 0 && length < m->data_length) draw_name(reinterpret_cast<const char*>(m->data + 1), length);
        break;
    }
    case INFORM_DOOR_CALL_DIVERTED: StartInitOneMenu(53, 0, 1); break;
    case INFORM_DOOR_UNLOCKED_1: unlocked(kSpriteUnlock1); break;
    case INFORM_DOOR_UNLOCKED_2: unlocked(kSpriteUnlock2); break;
    default: DefaultPublicInformProcessing(m->state); break;
    }
}

}  // namespace

int MENU_027_Calling2_Init(int)
{
    // Coming from page 27 itself means a change of sub-layout: the call goes on, so time, name and
    // view are drawn again and the clip state is kept. From any other page a new call begins and
    // its state is reset.
    if (GetLastNMenu() == 27) {
        Display_FishEye_Sprite(FishMode);
        OSD_UpdateTimeLapseDisp(1);
        draw_partner_name();
        // Fills in the three digits for the adjustments layout, which would otherwise stay empty
        // until the first step.
        if (menu27_submenu_select == 2) {
            draw_digit(236, API_Get_Speaker_Volume());
            int bright = -1, colour = -1;
            read_picture(&bright, &colour);
            draw_digit(235, bright);
            draw_digit(234, colour);
        }
    } else {
        call_ended = false;
        API_TimeLapseStart(0, 0);
        menu27_memo_flag = 0;
        menu27_memo_sprite_flag = 0;
    }
    show_record_sprite();
    // Cleared after its last use above. Left set, it would make the next real exit return early,
    // without the hang-up and without registering the clip.
    menu27_submenu_select = 0;
    return 1;
}

int MENU_027_Calling2_Process(Menu_Win_Msg* m)
{
    switch (m->msg_class) {
    case MSG_CLASS_TOUCH:
        if (m->state == INPUT_RELEASE) touch(GetCurIcon(), m);
        break;
    case MSG_CLASS_KEY:
        if (m->state == INPUT_RELEASE) key(m->key);
        break;
    case MSG_CLASS_INFORM: inform(m); break;
    case MSG_CLASS_DIP: EnterSettingMenu(8, 1); break;
    default: break;
    }
    return 0;
}

int MENU_027_Calling2_Exit()
{
    // A sub-layout of this page follows: the call, the clip and the view stay.
    if (menu27_submenu_select != 0) return 0;
    // The recording is ended before the flag is tested below, so the record is written for a
    // finished clip; a failed end drops it.
    if (API_RecordEnd() != 0) menu27_memo_flag = 0;
    // Hangs up if no end was reported, the server is not idle and the call is judged to belong to
    // this page's menu. Without the first test the request could hit a newer call.
    if (!call_ended && CallServer_Run.state.load() != CS_STATE_WAIT && GetCallInfo_JudgeWithLocalMenu() != 0)
        post(CS_MSG_LOCAL_BYE);
    API_TimeLapseHide();
    API_TimeLapseStop();
    if (menu27_memo_flag == 1) {
        menu27_memo_flag = 0;
        register_clip();
    }
    // From here on the items 238 to 253 are ignored until the mark is set again.
    API_FishEyeSetMark(0);
    return 0;
}
