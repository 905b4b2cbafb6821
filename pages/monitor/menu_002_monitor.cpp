// Page 2: the monitor list. Saved IP cameras first, then the enabled video
// resources of the bus and the IP directory; in watch mode a touched entry
// is watched (a camera on page 56, a resource by the monitor task), in
// rename mode its name goes to the text keypad and the typed name is stored
// in the entry's list.
#include "pages/monitor/ipc_list.h"
#include "pages/keypad.h"
#include "pages/menu_pages.h"
#include "pages/monitor/monitor_pages.h"
#include "pages/page_conventions.h"

#include "call/local_monitor.h"
#include "media/onvif/onvif.h"
#include "net/registry/ip_directory.h"
#include "ui/list_helpers.h"
#include "ui/menu_keyboard.h"
#include "ui/page_framework.h"
#include "ui/text_codec.h"
#include "ui/video_menu.h"

#include <cstdio>
#include <cstring>

// Joins two lists under one running index: saved cameras take 0 to k-1, and index - k counts the
// resources after them. Page, mode and chosen entry are kept in file statics, so they outlast a
// visit to the keypad or a monitor page. A touch becomes an index from page and row, and the mode
// decides whether StartMonlistMonitor opens it or its name goes to the keypad.
// ConfirmModifyOneMonlist stores the typed name later, so touch_row must have set monListIndex by
// then.
Monitor_Pages_Hooks monitor_pages_hooks;

namespace {

// The mode values are also the ids of the two mode icons: Process passes the touched item straight
// to switch_mode, which highlights it by the same number.
constexpr int kModeWatch = 203, kModeRename = 256;
constexpr int kMsgMonitor = 12, kMsgMonitorEdit = 211;
constexpr int kNameMax = 20;

int monListState = kModeWatch;
int monListPageSelect = 0;
int monListIconSelect = 0;
int monListIndex = 0;
// The keypad's text buffer, read again by ConfirmModifyOneMonlist after touch_row has returned, so
// it cannot be a local.
char monListName[kNameMax + 1] = "";

int camera_count() { return Get_IPC_MonRes_Num(); }
int entry_count() { return camera_count() + Get_MonRes_Num(); }

// Entry index's name (kNameMax + 1 bytes); false past the list's end.
bool entry_name(int index, char* name)
{
    name[0] = '\0';
    // With k = 3, index 2 is the last camera and index 4 is resource 1.
    const int k = camera_count();
    if (index < 0) return false;
    if (index < k) {
        Ipc_Camera_Record camera{};
        if (Get_IPC_MonRes_Record(index, &camera) != 0) return false;
        snprintf(name, kNameMax + 1, "%s", camera.name);
        // The record was read whole, password included; explicit_bzero is not optimised away, as a
        // memset on a dying local may be.
        explicit_bzero(camera.password, sizeof camera.password);
        return true;
    }
    char text[21] = "";
    if (Get_MonRes_Record(index - k, nullptr, text) != 0) return false;
    snprintf(name, kNameMax + 1, "%s", text);
    return true;
}

void draw_title() { list_title_display(monListState == kModeWatch ? kMsgMonitor : kMsgMonitorEdit); }

void draw_page(int page, int) { DisplayOnePageMonlist(page); }

void switch_mode(int mode)
{
    if (mode == monListState) return;
    // The old icon must be switched off before monListState changes, since the state is its id.
    API_MenuIconDisplaySelectOff(monListState);
    monListState = mode;
    API_MenuIconDisplaySelectOn(monListState);
    draw_title();
    monListPageSelect = 0;
    DisplayOnePageMonlist(0);
}

void touch_row(int row)
{
    const int index = monListPageSelect * LIST_ROWS + row;
    if (index >= entry_count()) return;
    monListIconSelect = row;
    if (monListState == kModeWatch) {
        StartMonlistMonitor(index);
        return;
    }
    char initial[kNameMax + 1];
    if (!entry_name(index, initial)) return;
    monListIndex = index;
    snprintf(monListName, sizeof monListName, "%s", initial);
    EnterKeypadMenu(KBD_TYPE_TEXT, KEYPAD_MONITOR_LIST_NAME, monListName, kNameMax, 0xFFFF, initial, 1);
}

}  // namespace

int DisplayOneMonlist(int index, int x, int y, int colour, int align, int width)
{
    char name[kNameMax + 1];
    if (!entry_name(index, name)) return -1;
    API_OsdStringClearExt(x, y, width, LIST_ROW_CLEAR_H);
    (void)align;  // every caller so far draws its names from the left
    return API_OsdStringDisplayExt(x, y, colour, name, static_cast<int>(strlen(name)), 1, TEXT_UTF8, width);
}

int DisplayOnePageMonlist(int page)
{
    // Each row is cleared here because DisplayOneMonlist returns before its own clear when the
    // index is past the end; without this a short last page would keep old names.
    for (int r = 0; r < LIST_ROWS; r++) {
        const int y = list_row_y(r);
        API_OsdStringClearExt(LIST_ROW_X, y, LIST_ROW_CLEAR_W, LIST_ROW_CLEAR_H);
        DisplayOneMonlist(page * LIST_ROWS + r, LIST_ROW_X, y, LIST_ROW_COLOUR, 0, LIST_ROW_W);
    }
    return DisplaySchedule(SCROLL_BAR_X, SCROLL_BAR_Y, page, list_pages(entry_count()));
}

int StartMonlistMonitor(int index)
{
    const int k = camera_count();
    if (index < 0 || index >= entry_count()) return -1;
    if (index < k) return StartIPCMonitor(index);
    uint16_t address = 0;
    if (Get_MonRes_Record(index - k, &address, nullptr) != 0) return -1;
    return API_LocalMonitor_Common(MON_MSG_START, address, 0, 0);
}

int StartIPCMonitor(int index)
{
    // Reads into the shared record, not a local, so the name and the other fields stay for later
    // readers; the password alone is wiped below.
    Ipc_Camera_Record& camera = saveIPCMonList;
    Onvif_Stream_Info stream{};
    int r = Get_IPC_MonRes_Record(index, &camera);
    // r chains the steps: each runs only when those before it gave 0, and the first failure is the
    // code returned.
    if (r == 0) r = onvif_check_online(camera.device_url, camera.name);
    if (r == 0)
        r = onvif_get_rtsp_rul_by_deviceUrl(camera.device_url, camera.user, camera.password,
                                            static_cast<int>(camera.channel), &stream);
    // Wiped on success and failure alike, but only after the stream request has used it.
    explicit_bzero(camera.password, sizeof camera.password);
    if (r != 0) {
        printf("monitor list: the camera \"%s\" cannot be reached (%d)\n", camera.name, r);
        page_refuse_beep();
    } else {
        r = monitor_pages_hooks.ipc_monitor_open != nullptr
                ? monitor_pages_hooks.ipc_monitor_open(stream.rtsp, stream.channel, stream.width, stream.height)
                : -1;
    }
    explicit_bzero(&stream, sizeof stream);
    return r;
}

int ConfirmModifyOneMonlist()
{
    const int k = camera_count();
    int r;
    if (monListIndex < k) {
        // The camera's row alone changes; a name the row cannot hold is refused.
        Ipc_Camera_Record camera{};
        // Modify replaces the whole row, so the row is read first and only its name changed; a
        // fresh record would lose the login and URL.
        r = Get_IPC_MonRes_Record(monListIndex, &camera);
        if (r == 0) {
            snprintf(camera.name, sizeof camera.name, "%s", monListName);
            r = Modify_IPC_MonRes_Record(monListIndex, &camera);
        }
        explicit_bzero(camera.password, sizeof camera.password);
    } else {
        // A comma or "=" would shift the row's values: refused, the file stays.
        r = MonRes_Table_Rename(monListIndex - k, monListName);
    }
    if (r != 0) page_refuse_beep();
    return r;
}

int MENU_002_Monitor_Init(int)
{
    // Only arriving from page 1 starts afresh; coming back from another page keeps the list page
    // and the mode.
    if (GetLastNMenu() == 1) {
        monListPageSelect = 0;
        monListState = kModeWatch;
        monListIconSelect = 0;
    }
    API_MenuIconDisplaySelectOn(monListState);
    draw_title();
    DisplayOnePageMonlist(monListPageSelect);
    return 1;
}

int MENU_002_Monitor_Process(Menu_Win_Msg* m)
{
    if (m->msg_class == MSG_CLASS_TOUCH) {
        if (m->state != INPUT_RELEASE) return 0;
        const int item = GetCurIcon();
        const int row = list_row_of_item(item);
        if (row >= 0) touch_row(row);
        else if (item == ICON_LIST_BACK) popDisplayLastMenu();
        else if (item == ICON_LIST_NEXT) PublicPageDownProcess(&monListPageSelect, LIST_ROWS, entry_count(), draw_page);
        else if (item == ICON_LIST_PREV) PublicPageUpProcess(&monListPageSelect, LIST_ROWS, entry_count(), draw_page);
        else if (item == kModeWatch || item == kModeRename) switch_mode(item);
        return 0;
    }
    // The unlock key is swallowed here and does not reach the common handling.
    if (m->msg_class == MSG_CLASS_KEY && m->key == KEY_UNLOCK) return 0;
    return page_common_process(m);
}

int MENU_002_Monitor_Exit() { return 0; }
