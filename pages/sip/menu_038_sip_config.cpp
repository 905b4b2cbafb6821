// SIP configuration page (page 38): the account's settings in eleven rows on
// three list pages beside a QR code of the account, the keypad edits, the
// defaults with the account servers, the manual registration and its
// window, and the registration answers on the status line.
#include "pages/sip/sip_config_page.h"

#include "base/store/io_param.h"
#include "base/store/io_server.h"
#include "base/supervise/health.h"
#include "call/linphone_if.h"
#include "call/sip_config.h"
#include "net/registry/account_server.h"
#include "pages/keypad.h"
#include "pages/menu_pages.h"
#include "pages/page_conventions.h"
#include "pages/settings/public_setting.h"
#include "pages/settings/settings_menu.h"
#include "ui/list_helpers.h"
#include "ui/language.h"
#include "ui/qrenc_draw.h"
#include "ui/text_codec.h"
#include "ui/video_menu.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// Rows are told apart by these action numbers and not by their position, so touch_row and
// DisplaySipConfigPageIcon keep working when the table below is reordered.
enum : uint32_t {
    ACTION_DIVERT_USER = 74,
    ACTION_DIVERT_PASSWORD = 306,
    ACTION_DOMAIN = 72,
    ACTION_MANUAL_REGISTER = 314,
    ACTION_USE_DEFAULT = 303,
    ACTION_MON_CODE = 304,
    ACTION_CALL_CODE = 305,
    ACTION_HOME_ID = 75,
    ACTION_HOME_PASSWORD = 76,
    ACTION_PORT = 73,
    ACTION_AUTO_MUTE = 345,
};

// The order here is the order on screen, running on from one list page to the next. A new row also
// needs a case in touch_row, and one in DisplaySipConfigPageIcon if it shows a value.
constexpr Icon_Table_Row sipCfgIconTable[] = {
    {ACTION_DIVERT_USER, 175},      // "USER NAME"
    {ACTION_DIVERT_PASSWORD, 193},  // "PASSWORD"
    {ACTION_DOMAIN, 173},           // "DOMAIN"
    {ACTION_MANUAL_REGISTER, 218},  // "Manual registration"
    {ACTION_USE_DEFAULT, 190},      // "Use Default"
    {ACTION_MON_CODE, 191},         // "Monitor Code"
    {ACTION_CALL_CODE, 192},        // "Call Code"
    {ACTION_HOME_ID, 176},          // "Home ID"
    {ACTION_HOME_PASSWORD, 177},    // "Home password"
    {ACTION_PORT, 174},             // "Sip port"
    {ACTION_AUTO_MUTE, 298},        // "Auto mute support"
};
constexpr int kRows = static_cast<int>(sizeof sipCfgIconTable / sizeof sipCfgIconTable[0]);

constexpr int kTitle = 98;  // "Sip config"
constexpr int kWirelessTab = 27;
// Tab icons 24 to 28 stand for layouts 6 to 10 of the settings page.
constexpr int kFirstTab = 24, kLastTab = 28, kFirstTabLayout = 6;
constexpr int kPickerHeader = 165;  // "Wireless"
constexpr int kRowTextWidth = 250;
constexpr int kValueX = 523, kValueWidth = 247;
constexpr uint16_t kValueColour = 0xF000;
constexpr int kStatusX = 273, kStatusY = 430, kStatusW = 497, kStatusH = 40;
constexpr int kQrX = 0, kQrY = 150, kQrScale = 3, kQrW = 218, kQrH = 330;
constexpr int kBusySprite = 114, kBusyX = 310, kBusyY = 193;
constexpr const char* kMasked = "***************";
constexpr int kEnable = 123, kDisable = 124;
constexpr int kRegistered = 199, kRegisterError = 200, kRegisterExist = 201, kRegistering = 293,
              kNoResponse = 294, kBadCredentials = 295;
// Values of Get_SipReg_ErrCode that the failure branch of inform tells apart.
constexpr int kErrNoResponse = 1, kErrBadCredentials = 2, kErrUnauthorised = 401;

int sipCfgPageSelect = 0;
// Set when the manual registration window ends, so that an answer arriving later is still shown.
// The first answer after that, or a new manual registration, clears it.
bool manualRegTimeout = false;
// Set while the page's own keypad or picker is open: coming back from it is
// no fresh visit.
bool childOpen = false;

// The keypad's buffer while it edits a field of the page (field -1: none).
int editField = -1;
// Static because the keypad works on it after the function that opened it has returned. take_edit
// wipes it, as it may hold a password.
char editBuffer[SIP_CFG_TEXT];

// The buffer starts at zero, so a read that fills nothing in counts as "not a slave".
bool is_slave()
{
    uint8_t role[4] = {};
    API_Event_IoServer_InnerRead_All(ID_164_MASTER_SLAVE_SET, role);
    return role[0] != 0;
}

// Brought down to 0 or 1 because the result also serves as the picker's current option, where row
// 0 is "disable" and row 1 "enable".
int auto_mute()
{
    uint8_t v[4] = {};
    API_Event_IoServer_InnerRead_All(ID_188_DIVERT_AUTO_MUTE, v);
    return v[0] != 0 ? 1 : 0;
}

// The strip is cleared first, since a shorter message would leave the tail of a longer one
// standing.
void status_line(int message_id)
{
    API_OsdStringClearExt(kStatusX, kStatusY, kStatusW, kStatusH);
    API_OsdUnicodeStringDisplayWithIdAndAsc(kStatusX, kStatusY, kValueColour, message_id, 1, nullptr, nullptr,
                                            kStatusW);
}

void value_text(int row, const char* text)
{
    API_OsdStringDisplayExt(kValueX, list_row_y(row), kValueColour, text, static_cast<int>(strlen(text)), 1,
                            TEXT_UTF8, kValueWidth);
}

// The area is cleared before drawing, so a failure leaves it blank and not with the code of the
// former account. The failure is only logged and the page goes on.
void draw_qr()
{
    const std::string text = create_sipcfg_qrcode();
    API_OsdStringClearExt(kQrX, kQrY, kQrW, kQrH);
    if (qrenc_draw_bitmap(text.c_str(), kQrX, kQrY, kQrScale, kQrW, kQrH) != 0)
        printf("sip config: the account's QR code cannot be drawn\n");
}

// Gives DisplaySipConfigPageIcon the two-argument form the paging helpers call; the second
// argument is not needed here.
void draw_page(int page, int) { DisplaySipConfigPageIcon(page); }

void busy(bool on)
{
    if (on) API_SpriteDisplay_XY(kBusyX, kBusyY, kBusySprite);
    else API_SpriteClose(kBusyX, kBusyY, kBusySprite);
}

// Starts the registration from a fresh copy of the settings, so changes must be in the
// configuration before the call. The copy holds the password and is overwritten before returning.
void register_account()
{
    sipCfg c;
    GetSipConfig(&c);
    API_linphonec_Register_SipCurAccount(c.serverIp, c.account, c.password);
    memset(&c, 0, sizeof c);
}

// Opens the manual window, clears stale locations where that applies, then registers. The result
// is not known on return: it comes as an inform, and "Registering" stays on the status line until
// then.
void manual_registration()
{
    // The window opens before the registration starts because inform passes over answers that
    // belong to no manual registration.
    manual_register_enable();
    manualRegTimeout = false;
    status_line(kRegistering);
    busy(true);
    sipCfg c;
    GetSipConfig(&c);
    bool account_server = false;
    // Finds out whether the configured server is one of the three account servers. Each name is
    // turned into address text and compared with serverIp; empty names and names that cannot be
    // parsed are left out.
    for (const char* host : {QEL_AUTO_REG_SERVER_IP0, QEL_AUTO_REG_SERVER_IP1, QEL_AUTO_REG_SERVER_IP2}) {
        if (host[0] == '\0') continue;
        uint32_t address = 0;
        char text[SIP_CFG_TEXT] = {};
        if (parse_remote_server(host, &address, text) == 0 && strcmp(text, c.serverIp) == 0) account_server = true;
    }
    // With another server both clear commands are skipped and the registration follows at once.
    // Their results are not looked at, so a failed clear does not hold up the registration.
    if (account_server) {
        // Stale locations would take the calls meant for this unit.
        remote_account_manage(ACCOUNT_CMD_CLEAR_URL, c.serverIp, c.account, c.password, nullptr);
        remote_account_manage(ACCOUNT_CMD_CLEAR_URL, c.serverIp, c.divert, c.div_pwd, nullptr);
    }
    memset(&c, 0, sizeof c);
    busy(false);
    register_account();
}

// Puts the defaults into the configuration and its file first, then works through the account
// servers with them, so a server that fails to answer does not bring the old settings back.
void use_default()
{
    SipConfig_LoadDefaultValues();
    SipConfig_SetResolveState(-1);
    SaveSipServerToServerIp();
    SaveSipConfigFile();
    busy(true);
    // Drawn before the server round, so the new account's code is on screen while the servers are
    // being asked.
    draw_qr();
    sipCfg c;
    GetSipConfig(&c);
    int restored = -1;
    for (const char* host : {QEL_AUTO_REG_SERVER_IP0, QEL_AUTO_REG_SERVER_IP1, QEL_AUTO_REG_SERVER_IP2}) {
        remote_account_manage(ACCOUNT_CMD_CLEAR_URL, host, c.account, c.password, nullptr);
        remote_account_manage(ACCOUNT_CMD_CLEAR_URL, host, c.divert, c.div_pwd, nullptr);
        remote_account_manage(ACCOUNT_CMD_RESTORE_PSW, host, c.account, c.password, nullptr);
        restored = remote_account_manage(ACCOUNT_CMD_RESTORE_PSW, host, c.divert, c.div_pwd, nullptr);
    }
    memset(&c, 0, sizeof c);
    register_account();
    DisplaySipConfigPageIcon(sipCfgPageSelect);
    // Tells how the password restore went, not the SIP registration just started: 0 or 1 gives
    // "registered", -2 "already exists", and any other value, such as -1, the error text.
    status_line(restored == 0 || restored == 1 ? kRegistered : restored == -2 ? kRegisterExist : kRegisterError);
    busy(false);
}

// A picker row from a message's text.
void picker_row(int option, int message_id)
{
    // Room for as many 16-bit units as the row's byte field can take, two bytes each.
    uint16_t units[PUBLIC_SETTING_TEXT_BYTES / 2];
    int n = get_mesg_text_with_id(static_cast<uint32_t>(message_id), units, PUBLIC_SETTING_TEXT_BYTES / 2);
    // Bounds the count on both sides, so a negative result copies nothing and a large one stays
    // inside both buffers.
    n = std::clamp(n, 0, PUBLIC_SETTING_TEXT_BYTES / 2);
    Public_Setting_Row& row = publicSettingDisplay[option];
    for (int i = 0; i < n; i++) {
        // The row wants the low byte first: unit 0x4E2D becomes 0x2D, 0x4E.
        row.text[2 * i] = static_cast<uint8_t>(units[i] & 0xFF);
        row.text[2 * i + 1] = static_cast<uint8_t>(units[i] >> 8);
    }
    // Counted in bytes, not characters: five units give 10.
    row.length = static_cast<uint8_t>(2 * n);
}

// The option number is the stored value itself, which holds only while touch_row fills row 0 with
// "disable" and row 1 with "enable".
void auto_mute_apply(int option) { AutoMuteSupportSet(option); }

// The keypad on a copy of the field: a cancelled keypad leaves the copy as
// it was, so storing it back changes nothing.
void edit(int field, const char* current, int type, int purpose, int length)
{
    editField = field;
    snprintf(editBuffer, sizeof editBuffer, "%s", current);
    // Must be set before the page is left. Otherwise MENU_038_SipConfig_Init would take the return
    // for a fresh visit, reset editField and lose the typed text.
    childOpen = true;
    EnterKeypadMenu(type, purpose, editBuffer, length, 0xFFFF, editBuffer, 1);
}

void touch_row(int row)
{
    // Null for a place below the last entry on the last page; such a touch does nothing.
    const Icon_Table_Row* t = icon_table_row(sipCfgIconTable, kRows, sipCfgPageSelect, row);
    if (t == nullptr) return;
    sipCfg c;
    GetSipConfig(&c);
    switch (t->action) {
    case ACTION_DIVERT_USER: edit(SIP_FIELD_DIVERT, c.divert, KBD_TYPE_NUMERIC, KEYPAD_SIP_USER, 31); break;
    case ACTION_DIVERT_PASSWORD:
        // Edited in its own buffer. editField is -1 at this point, so take_edit stores nothing for
        // this row.
        snprintf(sipCfgNewDivertPassword, sizeof sipCfgNewDivertPassword, "%s", c.div_pwd);
        childOpen = true;
        EnterKeypadMenu(KBD_TYPE_NUMERIC, KEYPAD_DIVERT_PASSWORD, sipCfgNewDivertPassword, 15, 0xFFFF,
                        sipCfgNewDivertPassword, 1);
        break;
    case ACTION_DOMAIN:
        // SaveSipServer (purpose 7) stores it.
        editField = -1;
        snprintf(editBuffer, sizeof editBuffer, "%s", c.server);
        childOpen = true;
        EnterKeypadMenu(KBD_TYPE_NUMERIC, KEYPAD_SIP_DOMAIN, editBuffer, 31, 0xFFFF, editBuffer, 1);
        break;
    case ACTION_MANUAL_REGISTER: manual_registration(); break;
    case ACTION_USE_DEFAULT: use_default(); break;
    case ACTION_MON_CODE:
    case ACTION_CALL_CODE: {
        // SaveCallCodeOrMonCode (purposes 13 and 14) stores it or brings the backup back.
        const bool mon = t->action == ACTION_MON_CODE;
        // Names the code being edited before the keypad opens; take_edit ends this with -1 on
        // return.
        SipConfig_BeginCodeEdit(mon ? SIP_FIELD_MON_CODE : SIP_FIELD_CALL_CODE);
        editField = -1;
        snprintf(editBuffer, sizeof editBuffer, "%s", mon ? c.monCode : c.callCode);
        childOpen = true;
        EnterKeypadMenu(KBD_TYPE_NUMERIC, mon ? KEYPAD_MONITOR_CODE : KEYPAD_CALL_CODE, editBuffer, 4, 0xFFFF,
                        editBuffer, 1);
        break;
    }
    case ACTION_HOME_ID: edit(SIP_FIELD_ACCOUNT, c.account, KBD_TYPE_TEXT, KEYPAD_HOME_ID, 31); break;
    case ACTION_HOME_PASSWORD: edit(SIP_FIELD_PASSWORD, c.password, KBD_TYPE_TEXT, KEYPAD_HOME_PASSWORD, 31); break;
    case ACTION_PORT: edit(SIP_FIELD_PORT, c.port, KBD_TYPE_NUMERIC, KEYPAD_SIP_PORT, 31); break;
    case ACTION_AUTO_MUTE:
        // The rows are filled before the picker opens, and their order fixes the meaning of the
        // option passed to auto_mute_apply.
        picker_row(0, kDisable);
        picker_row(1, kEnable);
        EnterPublicSettingMenu(kPickerHeader, 298, 2, auto_mute(), auto_mute_apply);
        childOpen = true;
        StartInitOneMenu(12, 0, 1);
        break;
    default: break;
    }
    // Each case ends in break and not in return, so this wipe of the copied passwords is reached
    // whichever row was touched.
    memset(&c, 0, sizeof c);
}

// Back from the keypad: what it left in the copy goes to the field.
void take_edit()
{
    // Changes the configuration only; the file is written when the page exits.
    if (editField >= 0) SipConfig_SetText(editField, editBuffer);
    // Without this reset, a later return from the picker would store the wiped, empty buffer in
    // the field edited last.
    editField = -1;
    SipConfig_BeginCodeEdit(-1);  // a code keypad left by its cancel key leaves no backup behind
    memset(editBuffer, 0, sizeof editBuffer);
}

// Registration answers reach the screen only when they belong to a manual registration: the count
// is above zero or its window has just ended. Others leave the status line alone.
void inform(Menu_Win_Msg* m)
{
    switch (m->state) {
    case INFORM_MANUAL_REGISTER_OVER:
        printf("------MSG_7_BRD_SUB_MANUAL_REGISTER_TIMEOUT------\n");
        API_linphonec_apply_registration_state();
        manualRegTimeout = true;
        break;
    case INFORM_SIP_REGISTER_OK:
        printf("------MSG_7_BRD_SUB_GET_REGISTER_STATE_OK------\n");
        if (get_manual_register_count() > 0 || manualRegTimeout) {
            manualRegTimeout = false;
            manual_register_disable();
            // A slave unit closes the window too but shows no result.
            if (!is_slave()) status_line(kRegistered);
        }
        break;
    case INFORM_SIP_REGISTER_FAILED:
        printf("------MSG_7_BRD_SUB_GET_REGISTER_STATE_FAIL------\n");
        if (get_manual_register_count() > 0 || manualRegTimeout) {
            manualRegTimeout = false;
            if (is_slave()) break;
            switch (Get_SipReg_ErrCode()) {
            // In SIP a 401 is the server's request for credentials, not a final refusal, so it is
            // logged while the window and the status line stay as they are.
            case kErrUnauthorised: printf("------Get_SipReg_ErrCode: 401\n"); break;
            case kErrBadCredentials:
                manual_register_disable();
                status_line(kBadCredentials);
                printf("------Get_SipReg_ErrCode: LinphoneReasonBadCredentials\n");
                break;
            case kErrNoResponse:
                manual_register_disable();
                status_line(kNoResponse);
                printf("------Get_SipReg_ErrCode: LinphoneReasonNoResponse\n");
                break;
            default: break;
            }
        }
        break;
    default: page_common_process(m); break;
    }
}

}  // namespace

// Values come from one copy of the settings, except auto mute, which is read from its parameter.
// The two action rows, manual registration and defaults, show a label only.
int DisplaySipConfigPageIcon(int page)
{
    sipCfg c;
    GetSipConfig(&c);
    for (int r = 0; r < LIST_ROWS; r++) {
        const Icon_Table_Row* t = icon_table_row(sipCfgIconTable, kRows, page, r);
        if (t == nullptr) {
            // Clears places past the table's end, where entries of the page shown before would
            // otherwise remain.
            list_row_clear(r);
            continue;
        }
        list_row_display(r, static_cast<int>(t->message_id), kRowTextWidth);
        switch (t->action) {
        case ACTION_DIVERT_USER: value_text(r, c.divert); break;
        case ACTION_DIVERT_PASSWORD:
        // A fixed run of asterisks, so the length of the real password does not show either.
        case ACTION_HOME_PASSWORD: value_text(r, kMasked); break;
        case ACTION_DOMAIN: value_text(r, c.server); break;
        case ACTION_MON_CODE: value_text(r, c.monCode); break;
        case ACTION_CALL_CODE: value_text(r, c.callCode); break;
        case ACTION_HOME_ID: value_text(r, c.account); break;
        case ACTION_PORT: value_text(r, c.port); break;
        case ACTION_AUTO_MUTE:
            API_OsdUnicodeStringDisplayWithIdAndAsc(kValueX, list_row_y(r), kValueColour,
                                                    auto_mute() != 0 ? kEnable : kDisable, 1, "[", "]", kValueWidth);
            break;
        default: break;
        }
    }
    memset(&c, 0, sizeof c);
    DisplaySchedule(SCROLL_BAR_X, SCROLL_BAR_Y, page, list_pages(kRows));
    return 0;
}

int MENU_038_SipConfig_Init(int)
{
    list_title_display(kTitle);
    API_MenuIconDisplaySelectOn(kWirelessTab);
    // Read once and cleared at once, so the next entry counts as fresh unless a keypad or picker
    // is opened again.
    const bool fresh = !childOpen;
    childOpen = false;
    if (fresh) {
        // A fresh visit: the list from its start and the settings as stored.
        sipCfgPageSelect = 0;
        editField = -1;
        busy(true);
        LoadSipConfigFile();
        busy(false);
    } else {
        // Comes before the drawing below, so the QR code and the rows already show the edited
        // value.
        take_edit();
    }
    draw_qr();
    DisplaySipConfigPageIcon(sipCfgPageSelect);
    // Ends a manual window still open from before this entry.
    manual_register_disable();
    return 1;
}

int MENU_038_SipConfig_Process(Menu_Win_Msg* m)
{
    switch (m->msg_class) {
    case MSG_CLASS_TOUCH: {
        // Acts on release alone, so one tap is handled once.
        if (m->state != INPUT_RELEASE) return 0;
        const int item = GetCurIcon();
        const int row = list_row_of_item(item);
        if (row >= 0) {
            touch_row(row);
            return 0;
        }
        // Icon 25, for example, opens layout 6 + 25 - 24 = 7. The page's own tab, 27, is left out
        // because it is already on screen.
        if (item >= kFirstTab && item <= kLastTab && item != kWirelessTab) {
            EnterSettingMenu(kFirstTabLayout + item - kFirstTab, 0);
            return 0;
        }
        switch (item) {
        case ICON_LIST_BACK: popDisplayLastMenu(); break;
        case ICON_LIST_NEXT: PublicPageDownProcess(&sipCfgPageSelect, LIST_ROWS, kRows, draw_page); break;
        case ICON_LIST_PREV: PublicPageUpProcess(&sipCfgPageSelect, LIST_ROWS, kRows, draw_page); break;
        default: break;
        }
        return 0;
    }
    case MSG_CLASS_INFORM_6:
    case MSG_CLASS_INFORM: inform(m); return 0;
    default: return page_common_process(m);
    }
}

int MENU_038_SipConfig_Exit()
{
    // Runs on each exit, changed or not, and is what makes edits stored by take_edit last.
    SaveSipConfigFile();
    return 0;
}
