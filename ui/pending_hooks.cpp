// Stand-ins for the functions of this folder whose modules are not built
// yet: each reports its call as a hook and does nothing else, except where
// said. A module that lands removes its stand-ins from here.
#include "ui/list_helpers.h"
#include "ui/menu_resource.h"
#include "platform/hook.h"

// ---- list helpers ---------------------------------------------------------

// The mark is drawn as the helper will.
int ListSelect(int row, int on)
{
    hook_call("ListSelect", "row=%d on=%d", row, on);
    if (row < 0 || row >= LIST_ROWS) return -1;
    const int y = LIST_ROW_Y + LIST_ROW_STEP * row;
    return on != 0 ? DisplayOneSprite(LIST_MARK_SPRITE, LIST_MARK_X, y) : ClearOneSprite(LIST_MARK_SPRITE, LIST_MARK_X, y);
}

int DisplaySchedule(int x, int y, int screen, int screens)
{
    hook_call("DisplaySchedule", "x=%d y=%d screen=%d screens=%d", x, y, screen, screens);
    return 0;
}

// Pages as the helpers will: wrapping, the screen redrawn.
int PublicPageDownProcess(int* screen, int rows, int total, Public_List_Draw draw)
{
    hook_call("PublicPageDownProcess", "screen=%d rows=%d total=%d", *screen, rows, total);
    if (rows <= 0) return *screen;
    *screen = (*screen + 1) * rows > total - 1 ? 0 : *screen + 1;
    if (draw != nullptr) draw(*screen, rows);
    return *screen;
}

int PublicPageUpProcess(int* screen, int rows, int total, Public_List_Draw draw)
{
    hook_call("PublicPageUpProcess", "screen=%d rows=%d total=%d", *screen, rows, total);
    if (rows <= 0) return *screen;
    *screen = *screen > 0 ? *screen - 1 : (total > 0 ? (total - 1) / rows : 0);
    if (draw != nullptr) draw(*screen, rows);
    return *screen;
}
