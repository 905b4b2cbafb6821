// The shared page conventions: list geometry, icon tables, the digit beside
// an item, beeps and the common answers.
#include "pages/page_conventions.h"

#include "ui/menu_resource.h"
#include "ui/osd_string.h"
#include "ui/page_framework.h"
#include "ui/text_codec.h"
#include "base/hw/beep.h"

#include <cstdio>

namespace {

// Draws the parts that list pages have in common and answers the messages a page leaves over. A
// table page goes through icon_table_page_display, which looks up each of the five rows and draws
// or clears it, both by way of list_row_clear. Nothing is kept between calls, so a page passes its
// own table and page number each time.
constexpr int kTextFont = 1;

int text_by_id(int x, int y, uint16_t colour, int message_id, int width)
{
    return OSD_StringDisplayWithID_Str(x, y, colour, 0, message_id, kTextFont, nullptr, 0, nullptr, 0, width);
}

}  // namespace

const Icon_Table_Row* icon_table_row(const Icon_Table_Row* table, int rows, int page, int row)
{
    if (table == nullptr || page < 0 || row < 0 || row >= LIST_ROWS) return nullptr;
    // With 7 table rows, page 1 row 1 gives n = 6, the last one; row 2 gives n = 7 and so null.
    const long n = static_cast<long>(page) * LIST_ROWS + row;
    return n < rows ? &table[n] : nullptr;
}

int list_title_display(int message_id)
{
    OSD_StringClearExt(LIST_TITLE_X, LIST_TITLE_Y, LIST_TITLE_W, LIST_TITLE_H);
    return text_by_id(LIST_TITLE_X, LIST_TITLE_Y, LIST_TITLE_COLOUR, message_id, LIST_TITLE_W);
}

int list_row_clear(int row)
{
    if (row < 0 || row >= LIST_ROWS) return -1;
    return OSD_StringClearExt(LIST_ROW_X, list_row_y(row), LIST_ROW_CLEAR_W, LIST_ROW_CLEAR_H);
}

int list_row_display(int row, int message_id, int width)
{
    // Clearing first removes the rest of a longer old text; a row outside the list fails here and
    // draws nothing.
    if (list_row_clear(row) != 0) return -1;
    return text_by_id(LIST_ROW_X, list_row_y(row), LIST_ROW_COLOUR, message_id, width > 0 ? width : LIST_ROW_W);
}

int icon_table_page_display(const Icon_Table_Row* table, int rows, int page)
{
    for (int r = 0; r < LIST_ROWS; r++) {
        const Icon_Table_Row* t = icon_table_row(table, rows, page, r);
        if (t != nullptr) list_row_display(r, static_cast<int>(t->message_id));
        else list_row_clear(r);
    }
    return 0;
}

int item_digit_display(int item, int digit)
{
    // x is in the low 16 bits, y in the high 16: 0x00540111 is (273, 84), so the digit goes to
    // (381, 109).
    const uint32_t at = OSD_GetIconXY(static_cast<uint16_t>(item));
    if (at == 0) return -1;
    const int x = static_cast<int>(at & 0xFFFF) + ITEM_DIGIT_DX;
    const int y = static_cast<int>(at >> 16) + ITEM_DIGIT_DY;
    if (digit < 0) digit = -digit;
    const char text[2] = {static_cast<char>('0' + digit % 10), 0};
    return OSD_StringDisplayExt(x, y, 0xFFFF, 0, text, 1, kTextFont, TEXT_UTF8, 0);
}

void page_refuse_beep() { API_Beep(BEEP_DI3); }
void page_confirm_beep() { API_Beep(BEEP_DI2); }

int page_common_process(Menu_Win_Msg* m)
{
    switch (m->msg_class) {
    case MSG_CLASS_KEY:
        // Acting on release alone keeps one press from being answered twice.
        if (m->state == INPUT_RELEASE) DefaultPublicVkeyProcessing(m->key);
        break;
    case MSG_CLASS_INFORM_6:
    case MSG_CLASS_INFORM: DefaultPublicInformProcessing(m->state); break;
    case MSG_CLASS_DIP:
        if (page_router_hooks.enter_settings != nullptr) page_router_hooks.enter_settings(8, 1);
        break;
    default: break;
    }
    return 0;
}
