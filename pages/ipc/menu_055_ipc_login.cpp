// Page 55: the login to an IP camera, found by the search (page 60) or typed
// by its address (from page 54). Its rows take the address, the user, the
// password (shown as asterisks) and the channel; Login asks the camera its
// name by a unicast probe and logs in to learn its stream, then page 58
// shows the camera. A camera that does not answer or takes no such login
// beeps 2 and the page stays.
#include "pages/monitor/ipc_list.h"
#include "pages/ipc/ipc_pages.h"
#include "pages/keypad.h"
#include "pages/menu_pages.h"
#include "pages/page_conventions.h"
#include "pages/settings/public_setting.h"

#include "media/onvif/onvif.h"
#include "ui/list_helpers.h"
#include "ui/menu_keyboard.h"
#include "ui/mesg_text.h"
#include "ui/page_framework.h"
#include "ui/text_codec.h"
#include "ui/video_menu.h"

#include <cstdio>
#include <cstring>
#include <iterator>

Onvif_Stream_Info ipcLoginResult{};

namespace {

// IPC_LoginSetting also holds these codes while a value is being typed, with 0 for none, so no
// action here may be 0.
enum : uint32_t { ACTION_IP = 276, ACTION_USER = 261, ACTION_PASSWORD = 262, ACTION_CHANNEL = 263, ACTION_LOGIN = 270 };
constexpr Icon_Table_Row IPC_LoginIconTable[] = {
    {ACTION_IP, 248}, {ACTION_USER, 231}, {ACTION_PASSWORD, 232}, {ACTION_CHANNEL, 233}, {ACTION_LOGIN, 243}};
constexpr int kRows = static_cast<int>(std::size(IPC_LoginIconTable));

constexpr int kTitle = 235, kInstallerTab = 26, kSettingPage = 54, kSearchPage = 60, kManagePage = 58;
constexpr int kPickerPage = 12, kHeaderChannel = 163;
constexpr int kLabelW = 250, kValueX = 523, kValueW = 247;
constexpr uint16_t kValueColour = 0xF000;
// Room for the longest dotted IPv4 address: four groups of three digits and three dots make 15
// characters.
constexpr int kIpMax = 15;
// The camera list's columns hold 40 bytes of a user name or a password.
constexpr int kCredentialMax = IPC_USER_MAX;
// One buffer and one length limit serve both the user name and the password; should the two limits
// ever differ, the build stops here.
static_assert(IPC_USER_MAX == IPC_PASSWORD_MAX);

int IPC_LoginPageSelect = 0;
int IPC_LoginIconSelect = 0;
// Set when a row opens the keypad and read by take_typed on the return, which is how the page
// knows which field the shared buffer belongs to.
int IPC_LoginSetting = 0;  // the action of the row being typed
char IPC_IP[kIpMax + 1] = "";
// Working copy for the keypad. It may hold a password, so take_typed wipes it after use.
char credential_input[kCredentialMax + 1] = "";

void draw_value(int row, const char* text)
{
    API_OsdStringDisplayExt(kValueX, list_row_y(row), kValueColour, text, static_cast<int>(strlen(text)), 1, TEXT_UTF8,
                            kValueW);
}

// Redraws each visible row from ipcRecord and IPC_IP; rows without a table entry are cleared.
void draw_page()
{
    for (int r = 0; r < LIST_ROWS; r++) {
        const Icon_Table_Row* t = icon_table_row(IPC_LoginIconTable, kRows, IPC_LoginPageSelect, r);
        if (t == nullptr) {
            list_row_clear(r);
            continue;
        }
        list_row_display(r, static_cast<int>(t->message_id), kLabelW);
        char value[64] = "";
        switch (t->action) {
        case ACTION_IP: snprintf(value, sizeof value, "%s", IPC_IP); break;
        case ACTION_USER: snprintf(value, sizeof value, "%s", ipcRecord.user); break;
        case ACTION_PASSWORD: {
            const size_t n = strnlen(ipcRecord.password, sizeof ipcRecord.password);
            // One asterisk for each byte, so an 8-byte password shows eight. The buffer starts
            // zeroed and its last byte is never filled, which keeps the text terminated.
            memset(value, '*', n < sizeof value ? n : sizeof value - 1);
            break;
        }
        case ACTION_CHANNEL: snprintf(value, sizeof value, "%u", ipcRecord.channel); break;
        // The Login row has no value: this continues the row loop and skips draw_value.
        default: continue;
        }
        draw_value(r, value);
    }
}

// Two steps share one result: r stays nonzero if the probe fails, the login is then not tried, and
// both failures end in the same beep with the page unchanged.
void login()
{
    char name[ONVIF_NAME_SIZE] = "";
    // The probe goes to the bare address, while the login below uses device_url; InputIPC_IP_Addr
    // and Init keep the two on the same camera.
    int r = GetNameByIp(IPC_IP, name);
    if (r == 0) {
        // The camera's name and id are what it announced: cut to what the
        // page and the list hold.
        IPC_Cut_Text(name, IPC_ID_MAX, ipcRecord.camera_id, IPC_ID_MAX + 1);
        IPC_Cut_Text(name, IPC_NAME_TYPED, ipcRecord.name, sizeof ipcRecord.name);
        // Cleared so that nothing of an earlier camera's stream, whose RTSP address carries a
        // login, mixes with the new answer.
        explicit_bzero(&ipcLoginResult, sizeof ipcLoginResult);
        r = onvif_Login(ipcRecord.device_url, ipcRecord.user, ipcRecord.password, static_cast<int>(ipcRecord.channel),
                        &ipcLoginResult);
    }
    if (r != 0) {
        // The log gets the address and the result code only, not the user name or password.
        printf("camera login: %s did not take the login (%d)\n", IPC_IP, r);
        page_refuse_beep();
        return;
    }
    printf("camera login: %s: channel %d, %dx%d\n", IPC_IP, ipcLoginResult.channel, ipcLoginResult.width,
           ipcLoginResult.height);
    StartInitOneMenu(kManagePage, 0, 1);
}

void touch_row(int row)
{
    const Icon_Table_Row* t = icon_table_row(IPC_LoginIconTable, kRows, IPC_LoginPageSelect, row);
    if (t == nullptr) return;
    IPC_LoginIconSelect = row;
    switch (t->action) {
    case ACTION_IP:
        IPC_LoginSetting = ACTION_IP;
        EnterKeypadMenu(KBD_TYPE_NUMERIC, KEYPAD_IPC_ADDRESS, IPC_IP, kIpMax, 0xFFFF, IPC_IP, 1);
        break;
    case ACTION_USER:
    case ACTION_PASSWORD: {
        // Both rows share this path; the flag picks the source field and the keypad purpose.
        const bool user = t->action == ACTION_USER;
        IPC_LoginSetting = static_cast<int>(t->action);
        // The keypad edits a copy, so the camera record changes only when take_typed stores the
        // result.
        snprintf(credential_input, sizeof credential_input, "%s", user ? ipcRecord.user : ipcRecord.password);
        EnterKeypadMenu(KBD_TYPE_TEXT, user ? KEYPAD_IPC_USER : KEYPAD_IPC_PASSWORD, credential_input, kCredentialMax,
                        0xFFFF, credential_input, 1);
        break;
    }
    case ACTION_CHANNEL:
        IPC_LoginSetting = ACTION_CHANNEL;
        // Row texts are "0", "1" and "2", so the option number picked is the channel itself and
        // InputIPC_ChannelSave needs no conversion.
        for (int i = 0; i < 3; i++) {
            const char text[2] = {static_cast<char>('0' + i), '\0'};
            PublicSettingSetRowText(i, text);
        }
        EnterPublicSettingMenu(kHeaderChannel, 233, 3, static_cast<int>(ipcRecord.channel), InputIPC_ChannelSave);
        StartInitOneMenu(kPickerPage, 0, 1);
        break;
    case ACTION_LOGIN: login(); break;
    default: break;
    }
}

// Back from the keypad: a typed user name or password goes to the camera
// being added (the keypad's purposes 26 and 27 leave it to the page).
void take_typed()
{
    if (IPC_LoginSetting == ACTION_USER) snprintf(ipcRecord.user, sizeof ipcRecord.user, "%s", credential_input);
    if (IPC_LoginSetting == ACTION_PASSWORD)
        snprintf(ipcRecord.password, sizeof ipcRecord.password, "%s", credential_input);
    // Runs whichever field was typed, and also after an address, which matches neither test above:
    // the buffer is emptied and the pending field forgotten.
    explicit_bzero(credential_input, sizeof credential_input);
    IPC_LoginSetting = 0;
}

}  // namespace

// Skips leading blanks, copies whole characters until either limit is met, then drops trailing
// blanks, including one the cut has just exposed. With size 4 there is room for 3 bytes: "éab"
// takes 2 for é and 1 for a, and b no longer fits, giving "éa".
void IPC_Cut_Text(const char* text, int chars, char* out, size_t size)
{
    // With no room even for the terminator nothing can be written, and size - 1 below would wrap
    // to a huge limit.
    if (size == 0) return;
    while (*text == ' ') text++;
    size_t n = 0;
    // Here seen counts characters against chars while n counts bytes against size; a character of
    // several bytes raises n by its full length but seen by one.
    for (int seen = 0; text[n] != '\0' && seen < chars; seen++) {
        size_t length = 1;
        while ((static_cast<unsigned char>(text[n + length]) & 0xC0) == 0x80) length++;
        // A character that does not fit whole is left out, so the copy never ends inside a
        // sequence.
        if (n + length > size - 1) break;
        n += length;
    }
    while (n > 0 && text[n - 1] == ' ') n--;
    memcpy(out, text, n);
    out[n] = '\0';
}

// A typed address replaces the whole device URL with the standard ONVIF service path, including
// any URL the search had supplied.
int InputIPC_IP_Addr()
{
    snprintf(ipcRecord.device_url, sizeof ipcRecord.device_url, "http://%s/onvif/device_service", IPC_IP);
    return 0;
}

void InputIPC_ChannelSave(int option)
{
    // An option outside 0 to 2 leaves the channel as it was.
    if (option >= 0 && option <= 2) ipcRecord.channel = static_cast<uint32_t>(option);
}

int MENU_055_IPC_Login_Init(int)
{
    const int last = GetLastNMenu();
    // Only these two pages begin a new camera. Any other return, such as from the picker or page
    // 58, keeps the fields already entered.
    if (last == kSettingPage || last == kSearchPage) {
        IPC_LoginPageSelect = 0;
        IPC_LoginIconSelect = 0;
        IPC_LoginSetting = 0;
        // Wiped before the defaults are set, so the previous camera's password does not linger in
        // the record.
        explicit_bzero(&ipcRecord, sizeof ipcRecord);
        IPC_Camera_Defaults(&ipcRecord);
        IPC_IP[0] = '\0';
        char addr[ONVIF_ADDR_SIZE] = "", name[ONVIF_NAME_SIZE] = "";
        // The list is asked only after a search. When the page comes from 54, or the entry cannot
        // be read, the address stays empty and is left to be typed.
        if (last == kSearchPage && onvif_device_get_addr(ipcSearchingIndex, addr, name) == 0) {
            snprintf(ipcRecord.device_url, sizeof ipcRecord.device_url, "%s", addr);
            // Just the id is taken from the announcement here; login() fills in the name once the
            // camera answers.
            IPC_Cut_Text(name, IPC_ID_MAX, ipcRecord.camera_id, IPC_ID_MAX + 1);
            // As large as the URL it is cut from, so a host of any length the URL can hold fits.
            char host[sizeof ipcRecord.device_url];
            IPC_MonRes_Url_Host(ipcRecord.device_url, host, sizeof host);
            snprintf(IPC_IP, sizeof IPC_IP, "%s", host);
        }
    } else if (last == 19) {
        // Page 19 is the keypad's return; the typed text must be stored before draw_page below, or
        // the row would show the old value.
        take_typed();
    }
    list_title_display(kTitle);
    API_MenuIconDisplaySelectOn(kInstallerTab);
    draw_page();
    return 1;
}

int MENU_055_IPC_Login_Process(Menu_Win_Msg* m)
{
    if (m->msg_class != MSG_CLASS_TOUCH) return page_common_process(m);
    if (m->state != INPUT_RELEASE) return 0;
    const int item = GetCurIcon();
    const int row = list_row_of_item(item);
    if (row >= 0) touch_row(row);
    else if (item == ICON_LIST_BACK) popDisplayLastMenu();
    return 0;
}

int MENU_055_IPC_Login_Exit() { return 0; }
