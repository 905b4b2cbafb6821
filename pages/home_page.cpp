// Home page (page 1): eight function items, four shortcut slots and the
// status bar (mode, missed calls, SIP or master state, Wi-Fi). Its Init is
// also the idle screen's drawing, made with the menu off.
#include "pages/home_page.h"

#include "pages/records/call_record_page.h"
#include "pages/call/call_scene_page.h"
#include "pages/menu_pages.h"
#include "pages/monitor/monitor_pages.h"
#include "pages/records/name_list.h"
#include "pages/page_conventions.h"
#include "pages/settings/settings_menu.h"
#include "ui/menu_resource.h"
#include "ui/osd_layers.h"
#include "ui/osd_string.h"
#include "ui/text_codec.h"
#include "ui/video_menu.h"
#include "base/bus/go_server.h"
#include "base/bus/stack_ai.h"
#include "base/mcu/mcu_uart.h"
#include "base/store/io_param.h"
#include "base/store/io_server.h"
#include "call/call_record.h"
#include "call/call_server.h"
#include "call/linphone_if.h"
#include "net/udp/addr_convert.h"
#include "net/registry/device_register.h"
#include "net/registry/namelist.h"
#include "net/wifi/wifi.h"

#include <cstdio>
#include <cstring>

// Written by draw_mode and read by touch: at 0 no mode is shown, and the mode item does nothing.
uint8_t TransferSetting = 0;
// The count as last drawn by draw_missed. The touch on the missed calls item tests this copy, so
// it acts on what the bar shows.
uint16_t missedCall = 0;

namespace {

// Shortcut slots: the name at (30, y), its sprite at (160, y - 45).
constexpr int kSlotY[SHORTCUT_SLOTS] = {91, 175, 259, 343};
// The sprite sits 45 above the text line, so the first slot has its name at y 91 and its sprite at
// y 46.
constexpr int kSlotTextX = 30, kSlotTextW = 168, kSlotSpriteX = 160, kSlotSpriteUp = 45;
constexpr int kSpriteShortcut = 131, kSpriteShortcutMonitor = 132;
constexpr int kMsgInnerCall = 139, kMsgGuardStation = 140;

// The status bar.
constexpr int kBarY = 419, kBarTextY = 434;
constexpr uint16_t kBarTextColour = 0xF000;
constexpr int kModeX = 167, kModeTextX = 217, kSpriteNoDisturb = 91, kSpriteDivert = 92;
constexpr int kMissedX = 295, kMissedTextX = 345, kSpriteMissed = 90;
constexpr int kStateX = 421;
constexpr int kSpriteSipOnline = 116, kSpriteSipOffline = 117, kSpriteSipBadLogin = 118;
constexpr int kSpriteMasterOnline = 119, kSpriteNoMaster = 120, kSpriteMasterOffline = 121;
constexpr int kWifiX = 548, kSsidX = 598, kSsidW = 70, kSpriteWifiDown = 93, kSpriteWifiOff = 105;

// Items.
enum : int {
    ITEM_MONITOR = 1,
    ITEM_INTERCOM = 2,
    ITEM_CALL_RECORD = 3,
    ITEM_LIGHT = 4,
    ITEM_CALL_SCENE = 5,
    ITEM_SETTINGS = 6,
    ITEM_MISSED_TAB = 17,
    ITEM_BACK = 213,
    // The slot items must stay consecutive, because touch() gets the slot number by subtracting
    // ITEM_SLOT1.
    ITEM_SLOT1 = 214,
    ITEM_SLOT4 = 217,
    ITEM_DATE_TIME = 219,
    ITEM_MODE = 220,
    ITEM_MISSED = 221,
    ITEM_SIP = 222,
    ITEM_WIRELESS = 223,
};

constexpr int kRoleMaster = 0, kRoleIpSlave = 4;
constexpr uint16_t kDoorStation1 = 52, kGuardUnit = 60;
constexpr uint8_t kCmdMonitorRequest = 140;
constexpr uint8_t kLightObject = 9;
constexpr int kSipUnauthorised = 401;

// A snapshot taken by Init and again at the start of each inform. The drawing functions read it
// and do not refresh it themselves, so GetWiFiState has to run before them.
WiFi_Run_State wifi;

// Every drawing reads the same settings: given again without a request
// while the parameter table is unchanged.
int read_number(int index)
{
    // Zeroed first, so a value that fills one byte gets a high byte of 0.
    uint8_t v[IO_VALUE_MAX + 1] = {};
    // A failed read counts as 0, which for the role means master and for a mode means none.
    if (io_server_read_number(index, v) != 0) return 0;
    // Least significant byte first: the bytes 2 and 1 give 258.
    return v[0] | v[1] << 8;
}

int role() { return read_number(ID_164_MASTER_SLAVE_SET) & 0xFF; }
bool wifi_up() { return wifi.on != 0 && wifi.state == WIFI_CONNECTED; }

void show_sprite(int sprite, int x, int y) { DisplayOneSprite(sprite, x, y); }
void hide_sprite(int sprite, int x, int y) { ClearOneSprite(sprite, x, y); }

void bar_text(int x, const char* text, int width)
{
    OSD_StringDisplayExt(x, kBarTextY, kBarTextColour, 0, text, static_cast<int>(strlen(text)), 1, TEXT_UTF8,
                         width);
}

void draw_slot(int slot)
{
    // A slot's parameter holds the kind in the high byte and the list index in the low one: 0x0203
    // is kind 2, index 3. start_slot takes it apart the same way, so both must change together.
    const int value = shortcut_slot_value(slot);
    const int kind = value >> 8, index = value & 0xFF;
    const int y = kSlotY[slot];
    switch (kind) {
    case SHORTCUT_MONITOR:
        DisplayOneMonlist(index, kSlotTextX, y, 0xFFFF, 0, kSlotTextW);
        show_sprite(kSpriteShortcutMonitor, kSlotSpriteX, y - kSlotSpriteUp);
        break;
    case SHORTCUT_NAMELIST:
        DisplayOneNamelist(nameListTable, index, kSlotTextX, y, 0xFFFF, 0, kSlotTextW);
        show_sprite(kSpriteShortcut, kSlotSpriteX, y - kSlotSpriteUp);
        break;
    case SHORTCUT_INNER:
    case SHORTCUT_GUARD:
        OSD_StringDisplayWithID_Str(kSlotTextX, y, 0xFFFF, 0, kind == SHORTCUT_INNER ? kMsgInnerCall : kMsgGuardStation,
                                    1, nullptr, 0, nullptr, 0, kSlotTextW);
        show_sprite(kSpriteShortcut, kSlotSpriteX, y - kSlotSpriteUp);
        break;
    default: break;
    }
}

// The no-disturb setting goes first, and the call scene parameter counts when it is 0. Setting 1
// shows the sprite with the time left, 2 the sprite alone, 3 and above the divert sprite, 0 an
// empty place.
void draw_mode()
{
    int setting = Get_NoDisturbSetting();
    if (setting == 0) setting = read_number(ID_165_CallScene_SET) & 0xFF;
    TransferSetting = static_cast<uint8_t>(setting);
    hide_sprite(kSpriteNoDisturb, kModeX, kBarY);
    // Cleared up to the missed calls sprite, 78 wide, so the time of an earlier setting 1 does not
    // stay behind.
    OSD_StringClearExt(kModeTextX, kBarTextY, kMissedX - kModeTextX, 40);
    if (setting == 1 || setting == 2) {
        show_sprite(kSpriteNoDisturb, kModeX, kBarY);
        if (setting == 1) {
            int hours = 0, minutes = 0;
            Get_NoDisturb8H_RemainTime(&hours, &minutes);
            char text[24];
            // Two digits each: 7 hours and 5 minutes give "(07:05)".
            snprintf(text, sizeof text, "(%02d:%02d)", hours, minutes);
            bar_text(kModeTextX, text, 0);
        }
    } else if (setting >= 3) {
        show_sprite(kSpriteDivert, kModeX, kBarY);
    }
}

void draw_missed()
{
    const int n = get_miss_call_nums();
    // A negative count is treated as no missed calls, so it cannot turn into a large number in the
    // unsigned copy.
    missedCall = static_cast<uint16_t>(n > 0 ? n : 0);
    OSD_StringClearExt(kMissedTextX, kBarTextY, kStateX - kMissedTextX, 40);
    if (missedCall != 0) {
        show_sprite(kSpriteMissed, kMissedX, kBarY);
        char text[16];
        snprintf(text, sizeof text, "(%d)", missedCall);
        bar_text(kMissedTextX, text, 0);
    } else {
        hide_sprite(kSpriteMissed, kMissedX, kBarY);
    }
}

void draw_wifi_connected()
{
    DisplayMainMenuWifiQuality(wifi.internet_ok, kWifiX, kBarY, wifi.current.level);
    OSD_StringClearExt(kSsidX, kBarTextY, kSsidW, 40);
    // The SSID is the network's own text: decoded as UTF-8, cut to its room.
    const size_t n = strnlen(wifi.current.ssid, sizeof wifi.current.ssid);
    OSD_StringDisplayExt(kSsidX, kBarTextY, kBarTextColour, 0, wifi.current.ssid, static_cast<int>(n), 1, TEXT_UTF8,
                         kSsidW);
}

// The sprite takes the place of the signal sprite, and the name of the lost network is wiped.
void draw_wifi_down()
{
    show_sprite(kSpriteWifiDown, kWifiX, kBarY);
    OSD_StringClearExt(kSsidX, kBarTextY, kSsidW, 40);
    OSD_StringClearExt(570, 432, 24, 40);
}

void draw_wifi()
{
    if (wifi.on == 0) show_sprite(kSpriteWifiOff, kWifiX, kBarY);
    else if (wifi.state == WIFI_CONNECTED) draw_wifi_connected();
    else draw_wifi_down();
}

// One place on the bar serves two meanings: the SIP account on a master, the link to the master on
// an IP slave.
void draw_state()
{
    const int r = role();
    // A registered account still shows as offline while Wi-Fi is down, and a refused login (401)
    // shows as such just with Wi-Fi up.
    if (r == kRoleMaster) {
        if (Get_SipAccount_State() == 1 && wifi_up()) show_sprite(kSpriteSipOnline, kStateX, kBarY);
        else if (Get_SipReg_ErrCode() == kSipUnauthorised && wifi_up()) show_sprite(kSpriteSipBadLogin, kStateX, kBarY);
        else show_sprite(kSpriteSipOffline, kStateX, kBarY);
    } else if (r == kRoleIpSlave) {
        // Here 0 means online and -2 no master at all; other values show as offline. Even with 0
        // the slave's own Wi-Fi must be connected, or the master is drawn as offline.
        const int online = Api_KwSlave_GetMasterOnline();
        if (online == -2) show_sprite(kSpriteNoMaster, kStateX, kBarY);
        else if (online != 0 || wifi.on == 0) show_sprite(kSpriteMasterOffline, kStateX, kBarY);
        else show_sprite(wifi.state == WIFI_CONNECTED ? kSpriteMasterOnline : kSpriteMasterOffline, kStateX, kBarY);
    }
    // A bus slave (1..3) shows no state.
}

void open_page(int page, int sub_layout) { StartInitOneMenu(page, sub_layout, 1); }

// Slot kinds 3 and 4 invite from this unit; on an IP slave the guard is
// reached through the master.
void invite(uint8_t call_type, Global_Addr* to)
{
    API_CallServer_Common(CS_MSG_INVITE, call_type, to, nullptr);
}

// The touch counterpart of draw_slot: the parameter is read again, so the action follows the
// setting of this moment and not the drawn text.
void start_slot(int slot)
{
    const int value = shortcut_slot_value(slot);
    const int kind = value >> 8, index = value & 0xFF;
    Global_Addr to{};
    switch (kind) {
    case SHORTCUT_MONITOR: StartMonlistMonitor(index); break;
    case SHORTCUT_NAMELIST: StartNamelistCall(nameListTable, index); break;
    case SHORTCUT_INNER:
        // The inner call is addressed with this unit's own address.
        WqAddr_Trs2_IpGlobalAddr(&to, myAddr.load());
        invite(CALL_TYPE_INNER_OUT, &to);
        break;
    case SHORTCUT_GUARD:
        WqAddr_Trs2_IpGlobalAddr(&to, kGuardUnit);
        if (role() == kRoleIpSlave) {
            Dev_Reg_Record master{};
            // Without the master's record there is no IP to send to, so the touch is refused with
            // a beep and no invite is posted.
            if (Api_KwSlave_Get_MasterInfo(&master) != 0) {
                page_refuse_beep();
                break;
            }
            // IP and node are replaced by the master's after the conversion, which fills the
            // address from the guard's number; in the other order the conversion could overwrite
            // them.
            Global_Addr_SetIp(to, Dev_Reg_Ip(master));
            Global_Addr_SetNode(to, Dev_Reg_Node(master));
            invite(CALL_TYPE_INTERCOM_OUT_IP, &to);
        } else {
            invite(CALL_TYPE_INTERCOM_OUT_BUS, &to);
        }
        break;
    default: break;  // empty, or a kind this unit does not know
    }
}

void switch_light()
{
    const uint8_t on[3] = {1, 0, 0}, off[3] = {0, 0, 0};
    // Sends the opposite of the state last known. gLightState is not changed here, so a second
    // touch before it is updated sends the same command again.
    API_GoServer_NormalCommon(5, kLightObject, 3, gLightState.load() == 0 ? on : off);
}

void touch(int item)
{
    switch (item) {
    case ITEM_MONITOR: open_page(2, 0); break;
    case ITEM_INTERCOM: open_page(3, 0); break;
    case ITEM_CALL_RECORD: open_page(4, 23); break;
    case ITEM_LIGHT: switch_light(); break;
    case ITEM_CALL_SCENE: open_page(5, 0); break;
    case ITEM_SETTINGS: EnterSettingMenu(6, 1); break;
    case ITEM_BACK: popDisplayLastMenu(); break;
    case ITEM_DATE_TIME: open_page(29, 0); break;
    case ITEM_MODE:
        if (TransferSetting != 0) open_page(5, 0);
        break;
    case ITEM_MISSED:
        if (missedCall != 0) {
            // Chosen before the page opens, so that the tab is already set when the record page
            // starts. With no missed calls the touch does nothing.
            callRecordSubIcon = ITEM_MISSED_TAB;
            open_page(4, 23);
        }
        break;
    case ITEM_SIP: open_page(38, 0); break;
    case ITEM_WIRELESS: EnterSettingMenu(9, 1); break;
    default:
        // Item 214 is slot 0 and 217 is slot 3; items outside the range are ignored.
        if (item >= ITEM_SLOT1 && item <= ITEM_SLOT4) start_slot(item - ITEM_SLOT1);
        break;
    }
}

void inform(Menu_Win_Msg* m)
{
    // Taken before the switch, because the Wi-Fi cases draw level and network name from this
    // snapshot.
    GetWiFiState(&wifi);
    const int code = m->state;
    switch (code) {
    case INFORM_WIFI_DISCONNECTED: draw_wifi_down(); break;
    case INFORM_WIFI_CONNECTED: draw_wifi_connected(); break;
    // Caught without drawing, so a scan does not reach the default inform processing.
    case INFORM_WIFI_SCAN_STARTED:
    case INFORM_WIFI_SCAN_FINISHED: break;
    case INFORM_SIP_REGISTERED:
        // The role is checked because on an IP slave the same place shows the master's state,
        // which a SIP inform must not overwrite.
        if (role() == kRoleMaster) show_sprite(kSpriteSipOnline, kStateX, kBarY);
        break;
    case INFORM_SIP_UNREGISTERED:
        if (role() == kRoleMaster)
            show_sprite(Get_SipReg_ErrCode() == kSipUnauthorised ? kSpriteSipBadLogin : kSpriteSipOffline, kStateX,
                        kBarY);
        break;
    case INFORM_MASTER_ONLINE:
        if (role() == kRoleIpSlave) {
            const int online = Api_KwSlave_GetMasterOnline();
            show_sprite(online == 0 ? kSpriteMasterOnline : online == -2 ? kSpriteNoMaster : kSpriteMasterOffline,
                        kStateX, kBarY);
        }
        break;
    default: DefaultPublicInformProcessing(code); break;
    }
}

}  // namespace

void ShortcutNamelistProcess() { open_page(14, 0); }
void ShortcutEmptyProcess() {}

const std::array<Main_Shortcut_Icon, 4> mainShortcutIconTable = {{
    {138, ShortcutNamelistProcess},
    {139, ShortcutEmptyProcess},
    {140, ShortcutEmptyProcess},
    {141, ShortcutEmptyProcess},
}};

int shortcut_slot_value(int slot)
{
    // A slot out of range reads as 0, the same as a parameter that cannot be read.
    if (slot < 0 || slot >= SHORTCUT_SLOTS) return 0;
    return read_number(SHORTCUT_FIRST_PARAM + slot);
}

int DisplayMainMenuWifiQuality(int internet, int x, int y, int level)
{
    // The limits are exclusive: 81 gives step 3, but 80 gives 2, 50 gives 1 and 30 gives 0. Level
    // 60 is step 2, so sprite 96 with internet and 158 without; both sets need four consecutive
    // sprites.
    const int step = level > 80 ? 3 : level > 50 ? 2 : level > 30 ? 1 : 0;
    return DisplayOneSprite(internet != 0 ? 94 + step : 156 + step, x, y);
}

int MENU_001_MAIN_Init(int)
{
    // Must come first: draw_wifi and draw_state below work from this snapshot.
    GetWiFiState(&wifi);
    // Updates are off while the slots are drawn. The loop has no early return, so they are turned
    // on again even when a slot is empty.
    API_DisableOsdUpdate();
    for (int slot = 0; slot < SHORTCUT_SLOTS; slot++) draw_slot(slot);
    API_EnableOsdUpdate();
    API_DateTimeShow();
    // This call and the next also set TransferSetting and missedCall, on which touch() later
    // decides, so they are needed for more than the drawing.
    draw_mode();
    draw_missed();
    draw_wifi();
    draw_state();
    return 1;
}

int MENU_001_MAIN_Process(Menu_Win_Msg* m)
{
    switch (m->msg_class) {
    case MSG_CLASS_TOUCH:
        if (m->state == INPUT_RELEASE) touch(GetCurIcon());
        break;
    case MSG_CLASS_KEY:
        // Holding the unlock key asks door station 1 for its monitor picture, and the beep tells
        // whether the command got into the queue, not whether the station answered. Other key
        // events, the release of this key included, take the common way.
        if (m->state == INPUT_HOLD && m->key == KEY_UNLOCK) {
            if (AI_PushOneCmdIntoQueue(3, kDoorStation1, kCmdMonitorRequest, 0, 0, nullptr) == 0) page_confirm_beep();
            else page_refuse_beep();
        } else {
            page_common_process(m);
        }
        break;
    case MSG_CLASS_INFORM_6:
    case MSG_CLASS_INFORM: inform(m); break;
    default: page_common_process(m); break;
    }
    return 0;
}

// Nothing to undo: the page holds no call, and Init draws slots and bar afresh from the stored
// settings.
int MENU_001_MAIN_Exit() { return 0; }
