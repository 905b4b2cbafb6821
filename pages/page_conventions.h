// What every page shares: the list geometry of five-row lists, the icon
// tables of {action, message id}, the digit beside an adjustment item, the
// refusal and confirmation beeps and the common answers to keys, informs and
// the DIP switch. Pages run on the video-menu thread; so do these helpers.
#pragma once

#include "ui/list_helpers.h"

#include <cstdint>

struct Menu_Win_Msg;

// Five-row lists: the title, the rows (touch items 7..11), back, next and
// previous list page, the scroll bar and the radio mark of a chosen row.
constexpr int LIST_TITLE_X = 273, LIST_TITLE_Y = 20, LIST_TITLE_W = 300, LIST_TITLE_H = 40;
constexpr uint16_t LIST_TITLE_COLOUR = 0xFFFF;
// (LIST_ROWS, LIST_ROW_Y, LIST_ROW_STEP, LIST_MARK_X: ui/list_helpers.h)
constexpr int LIST_ROW_X = 273;
constexpr int LIST_ROW_CLEAR_W = 527, LIST_ROW_CLEAR_H = 40, LIST_ROW_W = 380;
constexpr uint16_t LIST_ROW_COLOUR = 0x5ACB;
constexpr int ICON_LIST_ROW0 = 7, ICON_LIST_ROW4 = 11;
constexpr int ICON_LIST_BACK = 200, ICON_LIST_NEXT = 201, ICON_LIST_PREV = 202;
constexpr int SCROLL_BAR_X = 770, SCROLL_BAR_Y = 84;

// Sprites every page may show.
enum Common_Sprite : int {
    SPRITE_RADIO_MARK = 84,
    SPRITE_OK = 100,
    SPRITE_CONFIRM = 101,
    SPRITE_BUSY = 106,
    SPRITE_RECORDING = 52,
    SPRITE_TALK = 53,
    SPRITE_UNLOCK_DONE = 54,
    SPRITE_UNLOCK2_DONE = 115,
    SPRITE_CALL_FAILED_1 = 111,
    SPRITE_CALL_FAILED_2 = 112,
    SPRITE_CALL_FAILED_3 = 113,
    SPRITE_RINGBACK = 114,
};
constexpr int BUSY_SPRITE_X = 750, BUSY_SPRITE_Y = 20;
// The digit beside an adjustment item: the item's place + (108, 25).
constexpr int ITEM_DIGIT_DX = 108, ITEM_DIGIT_DY = 25;

// y of list row 0..4.
constexpr int list_row_y(int row) { return LIST_ROW_Y + LIST_ROW_STEP * row; }
// List pages of n entries (at least 0): ceil(n / 5).
constexpr int list_pages(int entries) { return entries <= 0 ? 0 : (entries + LIST_ROWS - 1) / LIST_ROWS; }
// Row 0..4 of a touched list item (7..11), else -1.
constexpr int list_row_of_item(int item)
{
    return item >= ICON_LIST_ROW0 && item <= ICON_LIST_ROW4 ? item - ICON_LIST_ROW0 : -1;
}

// One row of a page's icon table: what a touch does and the text shown.
struct Icon_Table_Row {
    uint32_t action;
    uint32_t message_id;
};
// Row r of list page p is table row p x 5 + r; null past the table's end
// (or for a row outside 0..4).
const Icon_Table_Row* icon_table_row(const Icon_Table_Row* table, int rows, int page, int row);

// The list's title: (273, 20, 300, 40) cleared, the message's text drawn in
// white. The message's text as one list row: its rectangle cleared, the text
// drawn in 0x5ACB, width w (0: the usual 380). 0 drawn.
int list_title_display(int message_id);
int list_row_display(int row, int message_id, int width = 0);
// A row cleared and left empty.
int list_row_clear(int row);
// An icon table's list page: the rows' texts, rows past the table cleared.
int icon_table_page_display(const Icon_Table_Row* table, int rows, int page);

// One digit (0..9; other values draw their last digit) beside an item of
// the page on screen; -1 when the page has no such item.
int item_digit_display(int item, int digit);

// Refusal (beep pattern 2) and confirmation (pattern 1).
void page_refuse_beep();
void page_confirm_beep();

// The common answers: a key release the page leaves to the framework, an
// inform it leaves to the framework, and the DIP switch opening the
// installer tab. page_common_process does all three for a message the page
// did not take (a touch does nothing). 0.
int page_common_process(Menu_Win_Msg* message);
