// List helpers: the row mark, the scroll bar, list paging and the key
// cursor, item positions and the busy and OK sprites.
#include "ui/list_helpers.h"

#include "ui/menu_resource.h"
#include "ui/video_menu.h"
#include "platform/plat_time.h"

#include <algorithm>

namespace {

// Redraws a screen of the list with OSD updates held off until the callback has finished. A null
// callback is skipped, so the paging functions still move the position without drawing.
void redraw(Public_List_Draw draw, int screen, int rows)
{
    if (draw == nullptr) return;
    API_DisableOsdUpdate();
    draw(screen, rows);
    API_EnableOsdUpdate();
}

// false when there is nothing to move over: no list, or an empty one (its
// cursor and screen then 0).
bool list_in_shape(int* cursor, int* screen, int rows, int total)
{
    // The pointers and rows are checked before total, so a bad argument leaves both positions
    // untouched, while an empty list resets them.
    if (cursor == nullptr || screen == nullptr || rows <= 0) return false;
    if (total > 0) return true;
    *cursor = 0;
    *screen = 0;
    return false;
}

// Zero-based: 10 items at 5 rows give 9 / 5 = 1, so an exactly full last screen adds no blank one
// after it.
int last_screen(int rows, int total) { return total <= 0 || rows <= 0 ? 0 : (total - 1) / rows; }

}  // namespace

int ListSelect(int row, int on)
{
    if (row < 0 || row >= LIST_ROWS) return -1;
    const int y = LIST_ROW_Y + LIST_ROW_STEP * row;
    return on ? API_SpriteDisplay_XY(LIST_MARK_X, y, LIST_MARK_SPRITE) : API_SpriteClose(LIST_MARK_X, y, LIST_MARK_SPRITE);
}

int DisplayScheduleThumbY(int s, int n)
{
    if (n <= 1) return 105;
    s = std::clamp(s, 0, n - 1);
    // Up to 232 screens, the 231 pixels of travel are split over n - 1 steps and the first m steps
    // take one extra pixel. For n = 5, q is 57 and m is 3, giving 105, 163, 221, 279 and 336.
    if (n <= 232) {
        const int q = 231 / (n - 1), m = 231 % (n - 1);
        return 105 + s * q + std::min(s, m);
    }
    // With more screens than pixels, both ends move one pixel per screen and the middle rests at
    // 220. For n = 300, screen 114 gives 219, screens 115 to 183 give 220, and screen 299 gives
    // 336.
    if (s <= 114) return 105 + s;
    if (s < n - 117) return 220;
    return s - n + 337;
}

int DisplaySchedule(int x, int y, int screen, int screens)
{
    if (screens <= 1) {
        API_SpriteClose(x, y, SCROLL_BAR_SPRITE);
        API_SpriteDisplay_XY(600, 0, SCROLL_NONE_SPRITE);
        return 0;
    }
    API_SpriteClose(600, 0, SCROLL_NONE_SPRITE);
    API_SpriteDisplay_XY(x, y, SCROLL_BAR_SPRITE);
    API_SpriteDisplay_XY(x + 1, DisplayScheduleThumbY(screen, screens), SCROLL_THUMB_SPRITE);
    return 0;
}

int PublicPageDownProcess(int* screen, int rows, int total, Public_List_Draw draw)
{
    // The next screen's first index decides the wrap: with 5 rows and 10 items, leaving screen 1
    // gives 10 > 9, so screen 0 follows. An empty list also lands on 0.
    if (screen == nullptr || rows <= 0) return 0;
    *screen = (*screen + 1) * rows > total - 1 ? 0 : *screen + 1;
    redraw(draw, *screen, rows);
    return *screen;
}

int PublicPageUpProcess(int* screen, int rows, int total, Public_List_Draw draw)
{
    if (screen == nullptr || rows <= 0) return 0;
    *screen = *screen <= 0 ? last_screen(rows, total) : *screen - 1;
    redraw(draw, *screen, rows);
    return *screen;
}

int PublicListDownProcess(int* cursor, int* screen, int rows, int total, Public_List_Draw draw)
{
    if (!list_in_shape(cursor, screen, rows, total)) return 0;
    const int last = total - 1;
    if (*cursor < rows - 1) {
        // A partly filled last screen wraps before its bottom row: with 5 rows and 7 items, screen
        // 1 row 1 is index 6, the last. Moves within a screen skip the redraw.
        if (*screen * rows + *cursor >= last) {
            *cursor = 0;
            *screen = 0;
            redraw(draw, 0, rows);
        } else {
            ++*cursor;
        }
    } else {
        *cursor = 0;
        *screen = (*screen + 1) * rows > last ? 0 : *screen + 1;
        redraw(draw, *screen, rows);
    }
    API_FixedCurIconCursor(*cursor);
    return *cursor;
}

// Stepping up from the first item wraps to the last: 7 items at 5 rows give screen 1, row 1.
int PublicListUpProcess(int* cursor, int* screen, int rows, int total, Public_List_Draw draw)
{
    if (!list_in_shape(cursor, screen, rows, total)) return 0;
    const int last = total - 1;
    if (*cursor > 0) {
        --*cursor;
    } else if (*screen > 0) {
        --*screen;
        *cursor = rows - 1;
        redraw(draw, *screen, rows);
    } else {
        *screen = last / rows;
        *cursor = last % rows;
        redraw(draw, *screen, rows);
    }
    API_FixedCurIconCursor(*cursor);
    return *cursor;
}

int PublicListRefreshProcess(int* cursor, int* screen, int rows, int total, Public_List_Draw draw)
{
    if (cursor == nullptr || screen == nullptr || rows <= 0) return 0;
    // Unlike the key handlers, an empty list is still redrawn here, so the callback runs with
    // screen 0.
    if (total <= 0) {
        *cursor = 0;
        *screen = 0;
    } else {
        const int last = total - 1;
        // Pulls the position back after the list has shrunk: a screen past the end moves to the
        // last item, while on the last screen only the row is limited.
        if (*screen > last / rows) {
            *screen = last / rows;
            *cursor = last % rows;
        } else if (*screen == last / rows) {
            *cursor = std::min(*cursor, last % rows);
        }
        *cursor = std::clamp(*cursor, 0, rows - 1);
    }
    redraw(draw, *screen, rows);
    API_FixedCurIconCursor(*cursor);
    return *cursor;
}

int PublicDownProcess(int* cursor, int count)
{
    if (cursor == nullptr) return 0;
    *cursor = count <= 0 ? 0 : (*cursor + 1) % count;
    // The remainder keeps the sign of a negative cursor, so it is raised to 0.
    if (*cursor < 0) *cursor = 0;
    return *cursor;
}

int PublicUpProcess(int* cursor, int count)
{
    if (cursor == nullptr) return 0;
    *cursor = count <= 0 || *cursor <= 0 || *cursor > count ? (count > 0 ? count - 1 : 0) : *cursor - 1;
    return *cursor;
}

uint32_t GetIconXY(int code) { return OSD_GetIconXY(static_cast<Icon_Code>(code)); }

int BusySpriteDisplay(int on)
{
    return on ? API_SpriteDisplay_XY(750, 20, BUSY_SPRITE) : API_SpriteClose(750, 20, BUSY_SPRITE);
}

int UpdateOkSpriteNotify()
{
    API_SpriteDisplay_XY(310, 193, OK_SPRITE);
    // Blocks the calling thread for half a second while the sprite shows.
    plat_sleep_ms(500);
    return API_SpriteClose(310, 193, OK_SPRITE);
}
