// Page 59: which video resources of the unit's directory the monitor list
// shows. Every resource is a row, "[X]" before an enabled one's name and
// "[-]" before a disabled one's; a touch switches it and rewrites the
// resource file; leaving the page counts the enabled resources again.
#include "pages/menu_pages.h"
#include "pages/page_conventions.h"

#include "net/registry/ip_directory.h"
#include "ui/list_helpers.h"
#include "ui/page_framework.h"
#include "ui/text_codec.h"
#include "ui/video_menu.h"

#include <cstdio>
#include <cstring>

namespace {

// Lists the directory's video resources page by page and flips the enable flag of a touched one.
// The static page number ties drawing, paging and touching together: a screen row stands for
// resource page * LIST_ROWS + row, and the table is read again at each draw. Process sends a touch
// to touch_row, or hands draw_page to the paging helpers as their redraw callback. Flags change
// one by one in the table, and Exit's call to MonRes_Table_ReFlash settles the count once.
constexpr int kListItem = 269, kTitle = 252, kSettingsPage = 11;
constexpr int kRowW = 495;

int monManagePageSelect = 0;
int monManageIconSelect = 0;
int monManageIndex = 0;

void draw_page(int page, int)
{
    for (int r = 0; r < LIST_ROWS; r++) {
        const int y = list_row_y(r);
        API_OsdStringClearExt(LIST_ROW_X, y, LIST_ROW_CLEAR_W, LIST_ROW_CLEAR_H);
        MonRes_Record resource;
        // Past the last resource the row has already been cleared, so a short last page shows no
        // text from the page before.
        if (MonRes_Table_Get_Row(page * LIST_ROWS + r, &resource) != 0) continue;
        char text[40];
        // The 40 bytes hold the three-character mark, at most 36 bytes of name and the terminator;
        // a longer name is cut.
        snprintf(text, sizeof text, "[%s]%s", resource.enable == 1 ? "X" : "-", resource.name);
        API_OsdStringDisplayExt(LIST_ROW_X, y, LIST_ROW_COLOUR, text, static_cast<int>(strlen(text)), 1, TEXT_UTF8,
                                kRowW);
    }
    DisplaySchedule(SCROLL_BAR_X, SCROLL_BAR_Y, page, list_pages(MonRes_Table_Row_Num()));
}

void touch_row(int row)
{
    const int index = monManagePageSelect * LIST_ROWS + row;
    if (index >= MonRes_Table_Row_Num()) return;
    monManageIconSelect = row;
    monManageIndex = index;
    // The page is redrawn after a failed toggle too, so the mark shows what the table holds, not
    // what was asked.
    if (MonRes_Table_Toggle_Enable(index) != 0) page_refuse_beep();
    draw_page(monManagePageSelect, LIST_ROWS);
}

}  // namespace

int MENU_059_monListManage_Init(int)
{
    if (GetLastNMenu() == kSettingsPage) {
        monManagePageSelect = 0;
        monManageIconSelect = 0;
        monManageIndex = 0;
    }
    const int pages = list_pages(MonRes_Table_Row_Num());
    // The list may have shrunk since the last visit: with 2 pages left, page 3 becomes page 1;
    // with none it becomes 0.
    if (monManagePageSelect >= pages) monManagePageSelect = pages > 0 ? pages - 1 : 0;
    API_MenuIconDisplaySelectOn(kListItem);
    list_title_display(kTitle);
    draw_page(monManagePageSelect, LIST_ROWS);
    return 1;
}

int MENU_059_monListManage_Process(Menu_Win_Msg* m)
{
    if (m->msg_class == MSG_CLASS_TOUCH) {
        if (m->state != INPUT_RELEASE) return 0;
        const int item = GetCurIcon();
        const int row = list_row_of_item(item);
        const int n = MonRes_Table_Row_Num();
        if (row >= 0) touch_row(row);
        else if (item == ICON_LIST_BACK) popDisplayLastMenu();
        else if (item == ICON_LIST_NEXT) PublicPageDownProcess(&monManagePageSelect, LIST_ROWS, n, draw_page);
        else if (item == ICON_LIST_PREV) PublicPageUpProcess(&monManagePageSelect, LIST_ROWS, n, draw_page);
        return 0;
    }
    // The unlock key stops here; other keys reach the common handler.
    if (m->msg_class == MSG_CLASS_KEY && m->key == KEY_UNLOCK) return 0;
    return page_common_process(m);
}

int MENU_059_monListManage_Exit()
{
    MonRes_Table_ReFlash();
    return 0;
}
