// Page 60: the IP cameras found on the LAN. Opened from page 54 it runs a
// WS-Discovery search (2 s, the busy sprite meanwhile) and lists what
// answered as "[address] name"; a touched camera goes to the login (page 55).
// Back from the login or the camera's page it lists what is left.
#include "pages/ipc/ipc_pages.h"
#include "pages/menu_pages.h"
#include "pages/page_conventions.h"

#include "media/onvif/onvif.h"
#include "ui/list_helpers.h"
#include "ui/page_framework.h"
#include "ui/text_codec.h"
#include "ui/video_menu.h"

#include <cstdio>
#include <cstring>

int ipcSearchingIndex = -1;

namespace {

constexpr int kTitle = 247, kInstallerTab = 26, kSettingPage = 54, kLoginPage = 55;
constexpr int kRowW = 495;

int ipcSearchingPageSelect = 0;
int ipcSearchingIconSelect = 0;

void draw_row(int row, int index)
{
    const int y = list_row_y(row);
    API_OsdStringClearExt(LIST_ROW_X, y, LIST_ROW_CLEAR_W, LIST_ROW_CLEAR_H);
    char ip[ONVIF_IP_SIZE] = "", name[ONVIF_NAME_SIZE] = "";
    if (onvif_discovery_device_list_get_ip(index, ip) != 0 || onvif_discovery_device_list_get_name(index, name) != 0)
        return;
    // The name is what the camera announced: the text decoder takes it as it comes.
    char text[sizeof ip + sizeof name + 4];
    snprintf(text, sizeof text, "[%s] %s", ip, name);
    API_OsdStringDisplayExt(LIST_ROW_X, y, LIST_ROW_COLOUR, text, static_cast<int>(strlen(text)), 1, TEXT_UTF8, kRowW);
}

void draw_page(int page, int)
{
    for (int r = 0; r < LIST_ROWS; r++) draw_row(r, page * LIST_ROWS + r);
    DisplaySchedule(SCROLL_BAR_X, SCROLL_BAR_Y, page, list_pages(onvif_discovery_device_list_total()));
}

void touch_row(int row)
{
    const int index = ipcSearchingPageSelect * LIST_ROWS + row;
    if (index >= onvif_discovery_device_list_total()) return;
    ipcSearchingIconSelect = row;
    ipcSearchingIndex = index;
    StartInitOneMenu(kLoginPage, 0, 1);
}

}  // namespace

int MENU_060_IPC_Searching_Init(int)
{
    list_title_display(kTitle);
    API_MenuIconDisplaySelectOn(kInstallerTab);
    if (GetLastNMenu() == kSettingPage) {
        BusySpriteDisplay(1);
        onvif_device_discovery();
        BusySpriteDisplay(0);
        ipcSearchingPageSelect = 0;
        ipcSearchingIconSelect = 0;
    }
    // Back from the login or the camera's page: a saved camera left the list.
    const int pages = list_pages(onvif_discovery_device_list_total());
    if (ipcSearchingPageSelect >= pages) ipcSearchingPageSelect = pages > 0 ? pages - 1 : 0;
    draw_page(ipcSearchingPageSelect, LIST_ROWS);
    return 1;
}

int MENU_060_IPC_Searching_Process(Menu_Win_Msg* m)
{
    if (m->msg_class != MSG_CLASS_TOUCH) return page_common_process(m);
    if (m->state != INPUT_RELEASE) return 0;
    const int item = GetCurIcon();
    const int row = list_row_of_item(item);
    const int n = onvif_discovery_device_list_total();
    if (row >= 0) touch_row(row);
    else if (item == ICON_LIST_BACK) popDisplayLastMenu();
    else if (item == ICON_LIST_NEXT) PublicPageDownProcess(&ipcSearchingPageSelect, LIST_ROWS, n, draw_page);
    else if (item == ICON_LIST_PREV) PublicPageUpProcess(&ipcSearchingPageSelect, LIST_ROWS, n, draw_page);
    return 0;
}

int MENU_060_IPC_Searching_Exit() { return 0; }
