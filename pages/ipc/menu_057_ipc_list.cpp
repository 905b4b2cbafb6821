// Page 57: the saved cameras. In edit mode (266) a touched camera's name goes
// to the text keypad and the typed name replaces it in the camera list; in
// delete mode (267) a first touch marks the row with the confirmation sprite,
// a second touch of the same row deletes the camera.
#include "pages/monitor/ipc_list.h"
#include "pages/keypad.h"
#include "pages/menu_pages.h"
#include "pages/page_conventions.h"

#include "base/hw/beep.h"
#include "ui/list_helpers.h"
#include "ui/menu_keyboard.h"
#include "ui/page_framework.h"
#include "ui/text_codec.h"
#include "ui/video_menu.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr int kModeEdit = 266, kModeDelete = 267;
constexpr int kTitle = 237, kTitleEdit = 238, kTitleDelete = 240;
constexpr int kSettingPage = 54;
constexpr int kRowW = 495;
constexpr int kConfirmX = 640, kConfirmY0 = 85;
constexpr int kDeletedBeep = BEEP_DL1;

int ipcListState = kModeEdit;
int ipcListPageSelect = 0;
int ipcListIconSelect = 0;
int ipcListIndex = 0;
char ipcListName[IPC_NAME_TYPED + 1] = "";
bool deleteConfirm = false;
int ipcListLastIconSelect = 0;

int confirm_y(int row) { return kConfirmY0 + LIST_ROW_STEP * row; }

// A pending delete confirmation withdrawn (its sprite removed).
void withdraw_confirm()
{
    if (!deleteConfirm) return;
    API_SpriteClose(kConfirmX, confirm_y(ipcListLastIconSelect), SPRITE_CONFIRM);
    deleteConfirm = false;
}

void draw_row(int row, int index)
{
    const int y = list_row_y(row);
    API_OsdStringClearExt(LIST_ROW_X, y, LIST_ROW_CLEAR_W, LIST_ROW_CLEAR_H);
    Ipc_Camera_Record camera{};
    if (Get_IPC_MonRes_Record(index, &camera) != 0) return;
    char host[sizeof camera.device_url];
    IPC_MonRes_Url_Host(camera.device_url, host, sizeof host);
    explicit_bzero(camera.password, sizeof camera.password);
    char text[sizeof host + sizeof camera.name + 4];
    snprintf(text, sizeof text, "[%s] %s", host, camera.name);
    API_OsdStringDisplayExt(LIST_ROW_X, y, LIST_ROW_COLOUR, text, static_cast<int>(strlen(text)), 1, TEXT_UTF8, kRowW);
}

void draw_page(int page, int)
{
    for (int r = 0; r < LIST_ROWS; r++) draw_row(r, page * LIST_ROWS + r);
    DisplaySchedule(SCROLL_BAR_X, SCROLL_BAR_Y, page, list_pages(Get_IPC_MonRes_Num()));
}

void switch_mode(int mode)
{
    if (mode == ipcListState) return;
    if (mode == kModeEdit) withdraw_confirm();
    API_MenuIconDisplaySelectOff(ipcListState);
    ipcListState = mode;
    API_MenuIconDisplaySelectOn(ipcListState);
    list_title_display(mode == kModeEdit ? kTitleEdit : kTitleDelete);
    ipcListPageSelect = 0;
    draw_page(0, LIST_ROWS);
}

void delete_touch(int row, int index)
{
    if (!deleteConfirm || row != ipcListLastIconSelect) {
        withdraw_confirm();
        API_SpriteDisplay_XY(kConfirmX, confirm_y(row), SPRITE_CONFIRM);
        deleteConfirm = true;
        ipcListLastIconSelect = row;
        return;
    }
    withdraw_confirm();
    if (Delete_IPC_MonRes_Record(index) != 0) {
        page_refuse_beep();
        return;
    }
    // The last camera of the last list page gone: its page goes too.
    const int pages = list_pages(Get_IPC_MonRes_Num());
    if (ipcListPageSelect >= pages && ipcListPageSelect > 0) ipcListPageSelect = pages - 1;
    draw_page(ipcListPageSelect, LIST_ROWS);
    API_Beep(kDeletedBeep);
}

void touch_row(int row)
{
    const int index = ipcListPageSelect * LIST_ROWS + row;
    if (index >= Get_IPC_MonRes_Num()) return;
    ipcListIconSelect = row;
    if (ipcListState == kModeDelete) {
        delete_touch(row, index);
        return;
    }
    Ipc_Camera_Record camera{};
    if (Get_IPC_MonRes_Record(index, &camera) != 0) return;
    explicit_bzero(camera.password, sizeof camera.password);
    ipcListIndex = index;
    char initial[IPC_NAME_TYPED + 1];
    snprintf(initial, sizeof initial, "%s", camera.name);
    snprintf(ipcListName, sizeof ipcListName, "%s", camera.name);
    EnterKeypadMenu(KBD_TYPE_TEXT, KEYPAD_IPC_RENAME, ipcListName, IPC_NAME_TYPED, 0xFFFF, initial, 1);
}

// A page of the list in place of another: a pending confirmation belongs to
// a row of the page that goes, so it goes with it.
void turn_page(bool next)
{
    withdraw_confirm();
    const int n = Get_IPC_MonRes_Num();
    if (next) PublicPageDownProcess(&ipcListPageSelect, LIST_ROWS, n, draw_page);
    else PublicPageUpProcess(&ipcListPageSelect, LIST_ROWS, n, draw_page);
}

}  // namespace

int ConfirmModifyOneIPCMonlist()
{
    // Blanks at the ends of a typed name are dropped (the row could not hold them).
    const char* name = ipcListName;
    while (*name == ' ') name++;
    size_t length = strlen(name);
    while (length > 0 && name[length - 1] == ' ') length--;
    Ipc_Camera_Record camera{};
    int r = -1;
    if (length == 0) printf("camera list: an empty name: refused\n");
    else r = Get_IPC_MonRes_Record(ipcListIndex, &camera);
    if (r == 0) {
        snprintf(camera.name, sizeof camera.name, "%.*s", static_cast<int>(length), name);
        r = Modify_IPC_MonRes_Record(ipcListIndex, &camera);
    }
    explicit_bzero(camera.password, sizeof camera.password);
    if (r != 0) page_refuse_beep();
    return r;
}

int MENU_057_IPC_List_Init(int)
{
    if (GetLastNMenu() == kSettingPage) {
        ipcListState = kModeEdit;
        ipcListIconSelect = 0;
        ipcListPageSelect = 0;
    }
    deleteConfirm = false;
    const int pages = list_pages(Get_IPC_MonRes_Num());
    if (ipcListPageSelect >= pages) ipcListPageSelect = pages > 0 ? pages - 1 : 0;
    API_MenuIconDisplaySelectOn(ipcListState);
    list_title_display(kTitle);
    draw_page(ipcListPageSelect, LIST_ROWS);
    return 1;
}

int MENU_057_IPC_List_Process(Menu_Win_Msg* m)
{
    if (m->msg_class == MSG_CLASS_TOUCH) {
        if (m->state != INPUT_RELEASE) return 0;
        const int item = GetCurIcon();
        const int row = list_row_of_item(item);
        if (row >= 0) touch_row(row);
        else if (item == kModeEdit || item == kModeDelete) switch_mode(item);
        else if (item == ICON_LIST_BACK) popDisplayLastMenu();
        else if (item == ICON_LIST_NEXT) turn_page(true);
        else if (item == ICON_LIST_PREV) turn_page(false);
        return 0;
    }
    if (m->msg_class == MSG_CLASS_KEY && m->key == KEY_UNLOCK) return 0;
    return page_common_process(m);
}

int MENU_057_IPC_List_Exit() { return 0; }
