// Page 28: the screen while a monitor runs. Every action is a message to the
// monitor task; the page shows what it reports (the picture on, talk,
// unlocks, failures), records clips, adjusts the picture and the volume,
// switches cameras inside a quad-split source and sets the fish-eye view of
// door stations with a fish-eye camera.
#include "call/fish_eye.h"
#include "pages/menu_pages.h"
#include "pages/monitor/monitor_pages.h"
#include "pages/page_conventions.h"
#include "pages/settings/settings_menu.h"

#include "base/hw/beep.h"
#include "base/hw/talk.h"
#include "call/call_record.h"
#include "call/local_monitor.h"
#include "media/record/avi_record.h"
#include "media/record/memo.h"
#include "media/video/picture_adjust.h"
#include "net/registry/ip_directory.h"
#include "platform/plat_time.h"
#include "ui/osd_widgets.h"
#include "ui/page_framework.h"
#include "ui/text_codec.h"
#include "ui/video_menu.h"

#include <cstdio>
#include <cstring>

// Keeps the screen of a running monitor in step with its informs, taking the present address, role
// and talk state from Mon_Run. Quad-split state lasts from the INFORM_QUAD_SPLIT report to
// MonitorExit: QuardBuf holds the four addresses, menu28_QSW_ID the source to return to after one
// camera was picked. A clip takes three steps: starting it stores the file name, the record inform
// sets menu28_memo_flag, and Monitor_RecordEnd registers it and clears the flag. Submenus start
// page 28 again, so the page's exit cleans up nothing; the paths that close the monitor call
// MonitorExit first.
uint8_t QuardBuf[4] = {0, 0, 0, 0};
int menu28_QSW_state = 0;
int menu28_QSW_ID = 0;
// 1 from the record-on inform until the clip is registered or its end fails; this keeps one clip
// from being registered twice.
int menu28_memo_flag = 0;
char menu28_memofilename[100] = "";

namespace {

constexpr int kSubFishEye = 31, kSubAdjust = 32;
constexpr int kMonStateLocal = 2;
constexpr int kRoleIpSlave = 4;
constexpr int kNameX = 100, kNameY = 10, kNameW = 700, kNameH = 40;
constexpr int kPromptX = 230, kPromptY = 193;
constexpr int kTalkX = 280, kUnlockX = 305, kRecordX = 330, kSpriteY = 8;
constexpr int kSpriteConnecting = 114;
constexpr int kQswLabelW = 300;

// The submenu being opened, 1 fish-eye or 2 adjust; set before StartInitOneMenu and cleared by
// Init after use.
int menu28_submenu_select = 0;

uint16_t mon_address() { return Mon_Run.address; }
bool door_station() { return mon_address() >= 52 && mon_address() <= 55; }
bool quad_split_source() { return mon_address() >= 21 && mon_address() <= 24; }
bool ip_slave() { return Mon_Run.role == kRoleIpSlave; }
bool talking() { return Mon_Run.talk != 0; }

void post(uint8_t type, uint16_t address) { API_LocalMonitor_Common(type, address, 0, 0); }

void draw_text(int x, int y, const char* text, int width)
{
    API_OsdStringDisplayExt(x, y, 0xFFFF, text, static_cast<int>(strlen(text)), 1, TEXT_UTF8, width);
}

// The monitored source's name at (100, 10).
void draw_source_name()
{
    char name[21] = "";
    API_OsdStringClearExt(kNameX, kNameY, kNameW, kNameH);
    if (Get_MonResName_ByAddr(mon_address(), name, sizeof name) == 0) draw_text(kNameX, kNameY, name, kNameW);
}

void prompt(int sprite, int ms)
{
    API_SpriteDisplay_XY(kPromptX, kPromptY, sprite);
    plat_sleep_ms(ms);
    API_SpriteClose(kPromptX, kPromptY, sprite);
}

void register_clip()
{
    Call_Record r{};
    r.event_type = 1;
    r.sub_type = 2;
    r.property = 0;
    r.target_id = 0;
    r.target_node = 0;
    snprintf(r.input, sizeof r.input, "---");
    snprintf(r.name, sizeof r.name, "---");
    // Looked up into a separate buffer so that a failed lookup leaves the "---" above in place.
    char name[sizeof r.name] = "";
    if (Get_MonResName_ByAddr(mon_address(), name, sizeof name) == 0) snprintf(r.name, sizeof r.name, "%s", name);
    snprintf(r.relation, sizeof r.relation, "%s", menu28_memofilename);
    api_register_one_call_record(&r);
}

void record_ended() { Monitor_RecordEnd(register_clip); }

void record_toggle()
{
    if (ip_slave()) {
        page_refuse_beep();
        return;
    }
    Monitor_RecordToggle(register_clip);
}

void show_record_sprite(bool on)
{
    if (on) API_SpriteDisplay_XY(kRecordX, kSpriteY, SPRITE_RECORDING);
    else API_SpriteClose(kRecordX, kSpriteY, SPRITE_RECORDING);
}

void read_picture(int* bright, int* colour)
{
    *bright = -1;
    *colour = -1;
    uint8_t b = 0, c = 0;
    // Both outputs stay -1 when the read fails, and the callers draw only values from 0 up.
    const int r = ip_slave() ? api_video_c_service_getpara_apply(&b, &c) : API_GetImagePara(&b, &c);
    if (r != 0) return;
    *bright = b;
    *colour = c;
}

void step_picture(bool colour)
{
    if (ip_slave()) {
        if (colour) api_video_c_service_adjust_color_apply(1);
        else api_video_c_service_adjust_bright_apply(1);
    } else {
        if (colour) api_video_s_service_adjust_color(1);
        else api_video_s_service_adjust_bright(1);
    }
    int bright = -1, col = -1;
    // Read back rather than counted here; a failed read leaves the old digits on the screen.
    read_picture(&bright, &col);
    if (colour && col >= 0) item_digit_display(234, col);
    if (!colour && bright >= 0) item_digit_display(235, bright);
}

void talk_or_stop(bool wait)
{
    if (!door_station()) return;
    if (talking()) {
        post(MON_MSG_FORCE_STOP, mon_address());
        return;
    }
    post(MON_MSG_TALK, mon_address());
    API_FishEye_Enlarged(static_cast<uint8_t>(mon_address()));
    if (wait) plat_sleep_ms(1000);
}

void unlock(int which)
{
    if (door_station()) post(which == 1 ? MON_MSG_UNLOCK1 : MON_MSG_UNLOCK2, mon_address());
}

void stop_or_back()
{
    // A local monitor is only asked to stop; the page closes when INFORM_MONITOR_STOPPED arrives.
    // In other states no inform is awaited, so the cleanup and the return happen here.
    if (Mon_Run.state == kMonStateLocal) {
        post(MON_MSG_FORCE_STOP, mon_address());
        return;
    }
    MonitorExit();
    popDisplayLastMenu();
}

// Quadrants of the quad-split picture by the fish-eye view's regions.
int quadrant_of(int item)
{
    // Items 247 and 248 break the sequence of the other groups, so (item - 238) % 4 would not do:
    // 247 gives 9 % 4 = 1, but its quadrant is 2. The default covers 241, 245, 249 and 253, as
    // view_region is called with 238 to 253 only.
    switch (item) {
    case 238: case 242: case 246: case 250: return 0;
    case 239: case 243: case 248: case 251: return 1;
    case 240: case 244: case 247: case 252: return 2;
    default: return 3;
    }
}

void view_region(int item)
{
    if (quad_split_source()) {
        if (menu28_QSW_state != 0) {
            // The quad source is remembered before the switch, as it is the address a later touch
            // posts to bring the whole picture back.
            menu28_QSW_ID = mon_address();
            DisplayQswDevClear();
            post(MON_MSG_SWITCH, QuardBuf[quadrant_of(item)]);
        }
        return;
    }
    // A camera of the quad-split picture in view: back to the whole picture.
    if (menu28_QSW_state != 0) post(MON_MSG_SWITCH, static_cast<uint16_t>(menu28_QSW_ID));
    if (API_FishEyeGetMark() != 0) {
        FishMode = GetFishEyeMode(item, FishMode);
        API_FishEye_Mode(static_cast<uint8_t>(mon_address()), FishMode);
        Display_FishEye_Sprite(FishMode);
    }
}

void touch(int item, const Menu_Win_Msg* m)
{
    if (check_key_id_contineous(item, m->tv_sec, m->tv_usec, 241) == 1) API_menu_create_bitmap_file(-1, -1, -1);
    switch (item) {
    case 207:
        menu28_submenu_select = 2;
        StartInitOneMenu(28, kSubAdjust, 0);
        break;
    case 208: record_toggle(); break;
    case 209: unlock(1); break;
    case 210: unlock(2); break;
    case 211: talk_or_stop(false); break;
    case 212: stop_or_back(); break;
    case 233:
        menu28_submenu_select = 1;
        StartInitOneMenu(28, kSubFishEye, 0);
        break;
    case 234: step_picture(true); break;
    case 235: step_picture(false); break;
    case 236:
        if (!talking()) {
            page_refuse_beep();
            break;
        }
        API_Speaker_Adjust(1);
        item_digit_display(236, API_Get_Speaker_Volume());
        break;
    default:
        if (item >= 238 && item <= 253) view_region(item);
        break;
    }
}

int32_t failure_code(const Menu_Win_Msg* m)
{
    // A short report is taken by its first byte, and an empty one gives -1, which matches no case
    // in failed and so only beeps.
    if (m->data_length < 4) return m->data_length > 0 ? m->data[0] : -1;
    // Lowest byte first: 3, 0, 0, 0 gives 3. The unsigned casts keep the shift by 24 out of signed
    // overflow when the top byte is 128 or more.
    return static_cast<int32_t>(static_cast<uint32_t>(m->data[0]) | static_cast<uint32_t>(m->data[1]) << 8 |
                                static_cast<uint32_t>(m->data[2]) << 16 | static_cast<uint32_t>(m->data[3]) << 24);
}

void failed(const Menu_Win_Msg* m)
{
    const int32_t code = failure_code(m);
    // Codes 0 and 1 close the page at once, 2 to 4 show their own prompt before going back, 5 and
    // 6 stay on the page and take down the connecting sprite; every code beeps.
    if (code == 0 || code == 1) {
        MonitorExit();
        CloseOneMenu();
    } else if (code >= 2 && code <= 4) {
        prompt(SPRITE_CALL_FAILED_1 + (code - 2), 1500);
        MonitorExit();
        popDisplayLastMenu();
    } else if (code == 5 || code == 6) {
        API_SpriteClose(kPromptX, kPromptY, kSpriteConnecting);
    }
    page_refuse_beep();
}

void unlocked(int sprite)
{
    API_SpriteDisplay_XY(kUnlockX, kSpriteY, sprite);
    plat_sleep_ms(1000);
    API_SpriteClose(kUnlockX, kSpriteY, sprite);
}

void inform(Menu_Win_Msg* m)
{
    switch (m->state) {
    case INFORM_RECORD_STATE: Monitor_RecordInform(m, register_clip); break;
    case INFORM_QUAD_SPLIT:
        // A shorter report is dropped before QuardBuf is touched, so the buffer never holds part
        // of a new one.
        if (m->data_length < 4) break;
        menu28_QSW_state = 1;
        memcpy(QuardBuf, m->data, 4);
        DisplayQswDev();
        break;
    case INFORM_FISH_EYE:
        if (m->data_length >= 2) API_FishEye_Inform_Process(m->data, static_cast<uint8_t>(mon_address()));
        break;
    case INFORM_MONITOR_VIDEO_ON:
        API_SpriteClose(kPromptX, kPromptY, kSpriteConnecting);
        API_TimeLapseStart(0, 0);
        // Draws nothing while a single camera of the split is in view, as DisplayQswDev returns -1
        // for a source outside 21 to 24.
        if (menu28_QSW_state != 0) DisplayQswDev();
        break;
    case INFORM_MONITOR_STOPPED:
        MonitorExit();
        popDisplayLastMenu();
        break;
    case INFORM_MONITOR_TALK_ON:
        API_TimeLapseStart(0, 0);
        API_SpriteDisplay_XY(kTalkX, kSpriteY, SPRITE_TALK);
        break;
    case INFORM_MONITOR_CLEAR_NAME: API_SpriteDisplay_XY(kPromptX, kPromptY, kSpriteConnecting); break;
    case INFORM_MONITOR_NAME: {
        // A length byte, then the text; never past what came.
        const int length = m->data_length > 0 ? m->data[0] : 0;
        // The length byte itself counts in data_length: a text of 5 needs at least 6 bytes, and a
        // longer claim is ignored whole.
        if (length > 0 && length < m->data_length) {
            API_OsdStringClearExt(kNameX, kNameY, kNameW, kNameH);
            API_OsdStringDisplayExt(kNameX, kNameY, 0xFFFF, reinterpret_cast<const char*>(m->data + 1), length, 1,
                                    TEXT_UTF8, kNameW);
        }
        break;
    }
    case INFORM_MONITOR_FAILED: failed(m); break;
    case INFORM_MONITOR_UNLOCKED_1: unlocked(SPRITE_UNLOCK_DONE); break;
    case INFORM_MONITOR_UNLOCKED_2: unlocked(SPRITE_UNLOCK2_DONE); break;
    default: page_common_process(m); break;
    }
}

// The label layouts: where each of P, Q, R, S (-1: not drawn) is named.
struct Qsw_Place {
    int x, y;
};
constexpr Qsw_Place kNone{-1, -1};
// The first index is the layout from GetQswMode, the second the place in QuardBuf. A camera
// filling two quadrants can be named once, as in layout 1 for {7, 8, 7, 9}: 7 at bottom left, 8 at
// top right, 9 at bottom right.
constexpr Qsw_Place kQswPlaces[6][4] = {
    {{8, 220}, {328, 220}, {8, 460}, {328, 460}},
    {{8, 460}, {328, 220}, kNone, {328, 460}},
    {{8, 220}, {328, 220}, kNone, {8, 460}},
    {{8, 220}, {8, 460}, kNone, kNone},
    {{8, 460}, {328, 220}, kNone, kNone},
    {{100, 100}, kNone, kNone, kNone},
};

}  // namespace

// Maps four addresses to a row of kQswPlaces, or to -1 when no labels are drawn. {7, 8, 7, 9} is
// numbered 0, 1, 0, 2, which makes pattern 102 and layout 1.
int GetQswMode(const uint8_t* a)
{
    // The pattern: each address numbered by its first appearance, as digits.
    int label[4], next = 0;
    for (int i = 0; i < 4; i++) {
        label[i] = -1;
        for (int j = 0; j < i; j++)
            if (a[j] == a[i]) label[i] = label[j];
        if (label[i] < 0) label[i] = next++;
    }
    const int pattern = label[0] * 1000 + label[1] * 100 + label[2] * 10 + label[3];
    struct Row {
        int pattern, layout;
    };
    // These 15 rows are all the ways four addresses can repeat, so the return after the loop is
    // reached only if a row is taken out.
    static constexpr Row kLayouts[15] = {
        {0, 5},     {1, 1},     {10, -1},   {11, 2},    {12, -1},   {100, 4},   {101, -1}, {102, 1},
        {110, 0},   {111, 3},   {112, 0},   {120, 0},   {121, 0},   {122, 2},   {123, 0},
    };
    for (const Row& r : kLayouts)
        if (r.pattern == pattern) return r.layout;
    return -1;
}

// Covers the two label bands only; the single label of layout 5 at (100, 100) lies outside them
// and is cleared by DisplayQswDev.
int DisplayQswDevClear()
{
    API_OsdStringClearExt(8, 220, 792, 40);
    API_OsdStringClearExt(8, 460, 792, 20);
    return 0;
}

int DisplayQswDev()
{
    if (!quad_split_source()) return -1;
    draw_source_name();
    // The names of an earlier report go first: another layout puts them elsewhere.
    DisplayQswDevClear();
    API_OsdStringClearExt(kQswPlaces[5][0].x, kQswPlaces[5][0].y, kQswLabelW, kNameH);
    const int layout = GetQswMode(QuardBuf);
    if (layout < 0) return 0;
    for (int i = 0; i < 4; i++) {
        const Qsw_Place at = kQswPlaces[layout][i];
        if (at.x < 0) continue;
        // Four equal addresses below 5 get no name; QuardBuf's starting zeros fall under this too.
        if (layout == 5 && QuardBuf[0] < 5) continue;
        char name[21] = "";
        const int index = Get_MonResIndex_ByAddr(QuardBuf[i]);
        if (index < 0 || Get_MonRes_Record(index, nullptr, name) != 0) continue;
        draw_text(at.x, at.y, name, kQswLabelW);
    }
    return 0;
}

void Monitor_RecordEnd(Monitor_Clip_Register register_clip)
{
    // On a nonzero result the clip is not registered, and the flag is dropped so that a later end
    // cannot register it either.
    if (API_RecordEnd() != 0) {
        menu28_memo_flag = 0;
        return;
    }
    // The record-off inform and MonitorExit can both come here for one clip; the second finds the
    // flag 0 and registers nothing.
    if (menu28_memo_flag == 1) register_clip();
    menu28_memo_flag = 0;
}

void Monitor_RecordToggle(Monitor_Clip_Register register_clip)
{
    plat_sleep_ms(500);
    if (memo_video_record_kind() != 0) {
        Monitor_RecordEnd(register_clip);
        return;
    }
    // No recording runs but the flag is still set: the last clip is registered now, since a
    // successful start below overwrites its file name.
    if (menu28_memo_flag == 1) {
        register_clip();
        menu28_memo_flag = 0;
    }
    if (memo_video_record_start(nullptr) == 0)
        memo_video_record_filename(menu28_memofilename, sizeof menu28_memofilename);
}

void Monitor_RecordInform(const Menu_Win_Msg* m, Monitor_Clip_Register register_clip)
{
    const int on = m->data_length > 0 ? m->data[0] : 0;
    show_record_sprite(on != 0);
    if (on != 0) menu28_memo_flag = 1;
    else Monitor_RecordEnd(register_clip);
}

int MonitorExit()
{
    menu28_QSW_state = 0;
    API_FishEyeSetMark(0);
    API_TimeLapseHide();
    API_TimeLapseStop();
    // Registers a clip that is still pending, so closing the monitor during a recording does not
    // lose its entry.
    record_ended();
    return 0;
}

int MENU_028_Monitor2_Init(int)
{
    show_record_sprite(menu28_memo_flag != 0);
    OSD_UpdateTimeLapseDisp(1);
    Display_FishEye_Sprite(FishMode);
    if (menu28_QSW_state != 0) DisplayQswDev();
    // Page 28 following itself means a submenu was involved; after another page, a leftover
    // selection is dropped.
    if (GetLastNMenu() != 28) {
        menu28_submenu_select = 0;
        return 1;
    }
    if (menu28_submenu_select == 1 || menu28_submenu_select == 2) draw_source_name();
    if (menu28_submenu_select == 2) {
        if (talking()) item_digit_display(236, API_Get_Speaker_Volume());
        int bright = -1, colour = -1;
        read_picture(&bright, &colour);
        if (bright >= 0) item_digit_display(235, bright);
        if (colour >= 0) item_digit_display(234, colour);
    }
    menu28_submenu_select = 0;
    return 1;
}

int MENU_028_Monitor2_Process(Menu_Win_Msg* m)
{
    switch (m->msg_class) {
    case MSG_CLASS_TOUCH:
        if (m->state == INPUT_RELEASE) touch(GetCurIcon(), m);
        break;
    case MSG_CLASS_KEY:
        if (m->state != INPUT_RELEASE) break;
        if (m->key == KEY_TALK) talk_or_stop(true);
        else if (m->key == KEY_UNLOCK) unlock(1);
        else page_common_process(m);
        break;
    case MSG_CLASS_INFORM: inform(m); break;
    default: page_common_process(m); break;
    }
    return 0;
}

// The monitor ends through its informs or item 212, never by leaving the page.
int MENU_028_Monitor2_Exit() { return 0; }
