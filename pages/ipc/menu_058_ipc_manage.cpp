// Page 58: the IP camera just logged in to (page 55): its name, channel and
// stream size. The name can be typed anew, the stream previewed on page 56,
// and the camera saved to the camera list (then it leaves the search's list
// and the pages go back two levels). A stream larger than the 640 x 480 the
// unit shows is marked and can be neither previewed nor saved.
#include "pages/monitor/ipc_list.h"
#include "pages/ipc/ipc_pages.h"
#include "pages/keypad.h"
#include "pages/menu_pages.h"
#include "pages/page_conventions.h"

#include "base/hw/beep.h"
#include "media/onvif/onvif.h"
#include "ui/list_helpers.h"
#include "ui/menu_keyboard.h"
#include "ui/page_framework.h"
#include "ui/text_codec.h"
#include "ui/video_menu.h"

#include <cstdio>
#include <cstring>
#include <iterator>

namespace {

enum : uint32_t { ACTION_NAME = 260, ACTION_CHANNEL = 263, ACTION_RESOLUTION = 268, ACTION_PREVIEW = 272, ACTION_SAVE = 264 };
constexpr Icon_Table_Row IPC_ManageIconTable[] = {
    {ACTION_NAME, 230}, {ACTION_CHANNEL, 233}, {ACTION_RESOLUTION, 241}, {ACTION_PREVIEW, 242}, {ACTION_SAVE, 234}};
constexpr int kRows = static_cast<int>(std::size(IPC_ManageIconTable));

constexpr int kTitle = 244, kInstallerTab = 26, kLoginPage = 55;
constexpr int kRowW = 497, kValueX = 423, kValueW = 347;
constexpr uint16_t kValueColour = 0xF000;
constexpr int kSpriteTooLarge = 160, kTooLargeX = 640, kTooLargeDy = -20;
constexpr int kSavedBeep = BEEP_DL1;

int IPC_ManagePageSelect = 0;
int IPC_ManageIconSelect = 0;
int IPC_ManageSetting = 0;
char name_input[IPC_NAME_TYPED + 1] = "";

void draw_page()
{
    const bool large = IPC_Stream_Too_Large(ipcLoginResult);
    for (int r = 0; r < LIST_ROWS; r++) {
        const Icon_Table_Row* t = icon_table_row(IPC_ManageIconTable, kRows, IPC_ManagePageSelect, r);
        if (t == nullptr) {
            list_row_clear(r);
            continue;
        }
        const int y = list_row_y(r);
        list_row_display(r, static_cast<int>(t->message_id), kRowW);
        char value[64] = "";
        if (t->action == ACTION_NAME) snprintf(value, sizeof value, "%s", ipcRecord.name);
        else if (t->action == ACTION_CHANNEL) snprintf(value, sizeof value, "%d", ipcLoginResult.channel);
        else if (t->action == ACTION_RESOLUTION)
            snprintf(value, sizeof value, "%d*%d", ipcLoginResult.width, ipcLoginResult.height);
        else continue;
        // The name is what the camera announced (or was typed): the text decoder takes it as it comes.
        API_OsdStringDisplayExt(kValueX, y, kValueColour, value, static_cast<int>(strlen(value)), 1, TEXT_UTF8,
                                kValueW);
        if (t->action == ACTION_RESOLUTION && large) API_SpriteDisplay_XY(kTooLargeX, y + kTooLargeDy, kSpriteTooLarge);
    }
}

void preview()
{
    // The view's clips are named after the camera last read for watching:
    // the one shown here.
    saveIPCMonList = ipcRecord;
    explicit_bzero(saveIPCMonList.password, sizeof saveIPCMonList.password);
    IPC_Monitor_Open(ipcLoginResult.rtsp, ipcLoginResult.channel, ipcLoginResult.width, ipcLoginResult.height);
}

void save()
{
    snprintf(ipcRecord.device_url, sizeof ipcRecord.device_url, "%s", ipcLoginResult.device_addr);
    if (Add_Or_Modify_IPC_MonRes_Record(&ipcRecord) != 0) {
        page_refuse_beep();
        return;
    }
    printf("camera manage: \"%s\" saved (%s)\n", ipcRecord.name, ipcRecord.device_url);
    onvif_discovery_device_list_delete(ipcLoginResult.device_addr);
    explicit_bzero(ipcRecord.password, sizeof ipcRecord.password);
    explicit_bzero(&ipcLoginResult, sizeof ipcLoginResult);
    API_Beep(kSavedBeep);
    popDisplayLastNMenu(2);
}

void touch_row(int row)
{
    const Icon_Table_Row* t = icon_table_row(IPC_ManageIconTable, kRows, IPC_ManagePageSelect, row);
    if (t == nullptr) return;
    IPC_ManageIconSelect = row;
    if (IPC_Stream_Too_Large(ipcLoginResult)) {
        page_refuse_beep();
        return;
    }
    switch (t->action) {
    case ACTION_NAME:
        IPC_ManageSetting = ACTION_NAME;
        snprintf(name_input, sizeof name_input, "%s", ipcRecord.name);
        EnterKeypadMenu(KBD_TYPE_TEXT, KEYPAD_IPC_NAME, name_input, IPC_NAME_TYPED, 0xFFFF, name_input, 1);
        break;
    case ACTION_PREVIEW: preview(); break;
    case ACTION_SAVE: save(); break;
    default: break;
    }
}

}  // namespace

int InputIPC_NameSave()
{
    // Blanks at the ends of a typed name are dropped (the list's row could not hold them).
    const char* name = name_input;
    while (*name == ' ') name++;
    size_t length = strlen(name);
    while (length > 0 && name[length - 1] == ' ') length--;
    if (length == 0) {
        printf("camera manage: an empty name: refused\n");
        page_refuse_beep();
        return -1;
    }
    snprintf(ipcRecord.name, sizeof ipcRecord.name, "%.*s", static_cast<int>(length), name);
    // The camera keeps that name in the search's list too.
    for (int i = 0; i < onvif_discovery_device_list_total(); i++) {
        char addr[ONVIF_ADDR_SIZE] = "";
        if (onvif_discovery_device_list_get_url(i, addr) == 0 && strcmp(addr, ipcLoginResult.device_addr) == 0)
            onvif_discovery_device_list_set_name(i, ipcRecord.name);
    }
    return 0;
}

int MENU_058_IPC_Manage_Init(int)
{
    if (GetLastNMenu() == kLoginPage) {
        IPC_ManagePageSelect = 0;
        IPC_ManageIconSelect = 0;
    }
    IPC_ManageSetting = 0;
    list_title_display(kTitle);
    API_MenuIconDisplaySelectOn(kInstallerTab);
    draw_page();
    return 1;
}

int MENU_058_IPC_Manage_Process(Menu_Win_Msg* m)
{
    if (m->msg_class != MSG_CLASS_TOUCH) return page_common_process(m);
    if (m->state != INPUT_RELEASE) return 0;
    const int item = GetCurIcon();
    const int row = list_row_of_item(item);
    if (row >= 0) touch_row(row);
    else if (item == ICON_LIST_BACK) popDisplayLastMenu();
    return 0;
}

int MENU_058_IPC_Manage_Exit() { return 0; }
