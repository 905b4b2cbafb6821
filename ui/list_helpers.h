// List helpers every page shares: the row mark, the scroll bar, paging a
// five-row list a screen at a time, moving a key cursor through a list,
// the position of an item, and the busy and OK sprites. All of it runs on
// the video-menu thread.
#pragma once

#include <cstdint>

constexpr int LIST_MARK_SPRITE = 84;
constexpr int LIST_MARK_X = 245;
constexpr int LIST_ROW_Y = 105;
constexpr int LIST_ROW_STEP = 65;
constexpr int LIST_ROWS = 5;
constexpr int SCROLL_BAR_SPRITE = 88;
constexpr int SCROLL_THUMB_SPRITE = 89;
constexpr int SCROLL_NONE_SPRITE = 126;  // shown at (600, 0) when one screen holds the list
constexpr int BUSY_SPRITE = 106;
constexpr int OK_SPRITE = 100;

// Redraws the rows of one screen of a list: draw(screen, rows per screen).
using Public_List_Draw = void (*)(int screen, int rows_per_screen);

// The mark of row 0..4 shown (on) or cleared; other rows are ignored (-1).
int ListSelect(int row, int on);

// The scroll bar at (x, y) for screen `screen` of `screens`: with at most
// one screen the bar is cleared and sprite 126 shown at (600, 0); else the
// bar with its thumb at (x + 1, DisplayScheduleThumbY(screen, screens)).
int DisplaySchedule(int x, int y, int screen, int screens);
// The thumb's y: 105 + s q + min(s, m) with q, m = 231 / (n - 1), 231 mod
// (n - 1) up to 232 screens; past that one pixel a screen at both ends and
// 220 between. A screen past the last counts as the last.
int DisplayScheduleThumbY(int screen, int screens);

// Next / previous screen of a list of `total` rows, `rows` a screen, with
// wrap-around; the screens redrawn with the updates held and one update of
// the whole screen at the end. The new screen.
int PublicPageDownProcess(int* screen, int rows, int total, Public_List_Draw draw);
int PublicPageUpProcess(int* screen, int rows, int total, Public_List_Draw draw);

// The key cursor (row of the screen) moved down / up through the list,
// across screens and around its ends; the screen redrawn when it changes.
// Refresh, after a deletion: the cursor and the screen brought back inside
// the list, then the screen redrawn. The new row of the cursor.
int PublicListDownProcess(int* cursor, int* screen, int rows, int total, Public_List_Draw draw);
int PublicListUpProcess(int* cursor, int* screen, int rows, int total, Public_List_Draw draw);
int PublicListRefreshProcess(int* cursor, int* screen, int rows, int total, Public_List_Draw draw);
// A cursor over 0..count - 1 moved with wrap-around: its new value.
int PublicDownProcess(int* cursor, int count);
int PublicUpProcess(int* cursor, int count);

// y << 16 | x of an item of the page on screen; 0 when it has none.
uint32_t GetIconXY(int code);

// The busy sprite at (750, 20) shown or cleared.
int BusySpriteDisplay(int on);
// The OK sprite at (310, 193) for 500 ms.
int UpdateOkSpriteNotify();
