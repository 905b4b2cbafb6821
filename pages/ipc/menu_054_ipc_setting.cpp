// Page 54: the installer's IP camera settings. Its rows open the camera
// search (page 60), the camera typed by address (page 55) and the camera list
// (page 57), and pick how saved cameras are found again (DHCP matching,
// parameter 184).
#include "pages/monitor/ipc_list.h"
#include "pages/menu_pages.h"
#include "pages/page_conventions.h"
#include "pages/settings/public_setting.h"

#include "ui/list_helpers.h"
#include "ui/mesg_text.h"
#include "ui/osd_string.h"
#include "ui/page_framework.h"
#include "ui/video_menu.h"

#include <iterator>

namespace {

// These values are the action codes stored in the table below. draw_page and touch_row choose by
// action rather than by row position, so rows can be reordered in the table without touching
// either of them.
enum : uint32_t { ACTION_SEARCH = 273, ACTION_MANUAL = 274, ACTION_LIST = 275, ACTION_DHCP = 277 };
constexpr Icon_Table_Row IPC_SettingIconTable[] = {
    {ACTION_SEARCH, 236}, {ACTION_MANUAL, 239}, {ACTION_LIST, 246}, {ACTION_DHCP, 253}};
// Taken from the table itself, so drawing, touch lookup and paging all follow when a row is added.
constexpr int kRows = static_cast<int>(std::size(IPC_SettingIconTable));

constexpr int kTitle = 229, kInstallerTab = 26, kSettingsPage = 11;
constexpr int kSearchPage = 60, kLoginPage = 55, kListPage = 57, kPickerPage = 12;
constexpr int kHeaderInstaller = 164, kMsgEnable = 123, kMsgDisable = 124;
constexpr int kValueX = 673, kValueW = 120, kFont = 1;
constexpr uint16_t kValueColour = 0xF000;

// Kept outside the page's functions so that the list page shown survives a visit to a sub-page;
// Init decides when it goes back to 0.
int ipcSettingPageSelect = 0;
int ipcSettingIconSelect = 0;
int ipcSettingIndex = 0;

// Labels are drawn first, then the one value that belongs to a row. The unnamed second parameter
// is there because the paging helpers take this function as their redraw callback.
void draw_page(int page, int)
{
    icon_table_page_display(IPC_SettingIconTable, kRows, page);
    for (int r = 0; r < LIST_ROWS; r++) {
        const Icon_Table_Row* t = icon_table_row(IPC_SettingIconTable, kRows, page, r);
        // A row past the table's end gives no entry, and only the DHCP row carries a value, so the
        // rest keep their label alone.
        if (t == nullptr || t->action != ACTION_DHCP) continue;
        // The setting is read afresh at each drawing, so the row shows a newly picked value once
        // the page is drawn again: nonzero gives [text 123], zero gives [text 124].
        OSD_StringDisplayWithID_Str(kValueX, list_row_y(r), kValueColour, 0,
                                    ipcDhcpEnable.load() != 0 ? kMsgEnable : kMsgDisable, kFont, "[", 1, "]", 1,
                                    kValueW);
    }
    DisplaySchedule(SCROLL_BAR_X, SCROLL_BAR_Y, page, list_pages(kRows));
}

void touch_row(int row)
{
    // The lookup needs the list page as well as the row, since the same screen row stands for
    // another entry on another page.
    const Icon_Table_Row* t = icon_table_row(IPC_SettingIconTable, kRows, ipcSettingPageSelect, row);
    if (t == nullptr) return;
    ipcSettingIconSelect = row;
    ipcSettingIndex = ipcSettingPageSelect * LIST_ROWS + row;
    switch (t->action) {
    case ACTION_SEARCH: StartInitOneMenu(kSearchPage, 0, 1); break;
    case ACTION_MANUAL: StartInitOneMenu(kLoginPage, 0, 1); break;
    case ACTION_LIST: StartInitOneMenu(kListPage, 0, 1); break;
    case ACTION_DHCP:
        // The row order is the stored value: row 0 is disable and row 1 is enable. A setting of 1
        // therefore preselects row 1, and swapping the texts would invert the choice handed to
        // IPC_DHCP_EnableSet.
        PublicSettingSetRowText(0, get_global_mesg_tra_with_id(kMsgDisable));
        PublicSettingSetRowText(1, get_global_mesg_tra_with_id(kMsgEnable));
        // The picker is prepared with its title, its two rows, the current choice and the setter
        // before page 12 is opened to show them.
        EnterPublicSettingMenu(kHeaderInstaller, 253, 2, ipcDhcpEnable.load() != 0 ? 1 : 0, IPC_DHCP_EnableSet);
        StartInitOneMenu(kPickerPage, 0, 1);
        break;
    default: break;
    }
}

}  // namespace

int MENU_054_IPC_Setting_Init(int)
{
    // Only an entry from page 11 starts at the top; coming back from the search, login, list or
    // picker page keeps the list page the user left.
    if (GetLastNMenu() == kSettingsPage) {
        ipcSettingPageSelect = 0;
        ipcSettingIconSelect = 0;
        ipcSettingIndex = 0;
    }
    list_title_display(kTitle);
    API_MenuIconDisplaySelectOn(kInstallerTab);
    draw_page(ipcSettingPageSelect, LIST_ROWS);
    return 1;
}

int MENU_054_IPC_Setting_Process(Menu_Win_Msg* m)
{
    if (m->msg_class != MSG_CLASS_TOUCH) return page_common_process(m);
    // Acts on the release alone, so one tap does not run its action twice.
    if (m->state != INPUT_RELEASE) return 0;
    const int item = GetCurIcon();
    // A touched item that is not a list row gives a negative row and is then tried as back, next
    // or previous.
    const int row = list_row_of_item(item);
    if (row >= 0) touch_row(row);
    else if (item == ICON_LIST_BACK) popDisplayLastMenu();
    else if (item == ICON_LIST_NEXT) PublicPageDownProcess(&ipcSettingPageSelect, LIST_ROWS, kRows, draw_page);
    else if (item == ICON_LIST_PREV) PublicPageUpProcess(&ipcSettingPageSelect, LIST_ROWS, kRows, draw_page);
    return 0;
}

int MENU_054_IPC_Setting_Exit() { return 0; }
