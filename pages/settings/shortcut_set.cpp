// Shortcut page (page 30): assigns each of the home page's four slots
// (parameters 168-171) from an option list, the name list or the combined
// monitor list, and marks the row the slot names.
#include "pages/settings/shortcut_slots.h"

#include "pages/menu_pages.h"
#include "pages/page_conventions.h"
#include "ui/list_helpers.h"
#include "ui/osd_string.h"
#include "ui/video_menu.h"
#include "base/store/io_server.h"
#include "base/store/qel_table.h"
#include "net/registry/ip_directory.h"
#include "net/registry/namelist.h"

#include <mutex>

// Stores a shortcut in one of four slots as a two-byte value, the kind in the high byte and a list
// index in the low one. Selecting a slot decides which parameter the reads and writes go to; a
// touched row then either writes a kind at once or opens a list whose row supplies the index.
// shortcutSetState tells the option list from the two lists and steers drawing, paging and the
// back button, so it is set before anything is drawn. The marks are read back from the stored
// value after each change.
Shortcut_Set_Hooks shortcut_set_hooks;

namespace {

enum : uint32_t {
    ACTION_REMOVE = 301,
    ACTION_MONITOR_LIST = 302,
    ACTION_NAMELIST = 12,
    ACTION_INNER = 13,
    ACTION_GUARD = 14,
};

constexpr Icon_Table_Row shortcutSetIconTable[] = {
    {ACTION_REMOVE, 187},        // "Remove shortcut"
    {ACTION_MONITOR_LIST, 188},  // "Montor list"
    {ACTION_NAMELIST, 138},      // "Namelist"
    {ACTION_INNER, 139},         // "Inner call"
    {ACTION_GUARD, 140},         // "Guard station"
};
constexpr int kOptions = static_cast<int>(sizeof shortcutSetIconTable / sizeof shortcutSetIconTable[0]);

enum Set_State : int { STATE_OPTIONS = 0, STATE_NAMELIST = 1, STATE_MONITOR_LIST = 2 };
// Item 229 gives parameter 168 and item 232 gives 171, so the four items and the four parameters
// must keep the same order.
constexpr int kSlotItemFirst = 229, kSlotItemLast = 232, kSlotParamOffset = 61;  // parameter = item - 61

int shortcutSetSelect = kSlotItemFirst;
int shortcutSetState = STATE_OPTIONS;
int shortcutSetPageSelect = 0;
int shortcutSetListPageSelect = 0;
int shortcutSetIconSelect = 0;

int slot_value()
{
    // A slot that cannot be read counts as 0, the value that "Remove shortcut" writes.
    uint8_t v[IO_VALUE_MAX + 1] = {};
    if (API_Event_IoServer_InnerRead_All(shortcutSetSelect - kSlotParamOffset, v) != 0) return 0;
    // The low byte is stored first: the bytes 07 02 give 0x0207, kind 2 and index 7.
    return v[0] | v[1] << 8;
}

int write_slot(int value)
{
    const uint8_t v[2] = {static_cast<uint8_t>(value & 0xFF), static_cast<uint8_t>(value >> 8)};
    return API_Event_IoServer_InnerWrite_All(shortcutSetSelect - kSlotParamOffset, v);
}

int namelist_count()
{
    // The lock covers both the null test and the read of the count, so the table cannot be
    // exchanged between them by code that takes the same lock. The count may be out of date once
    // it is returned.
    std::lock_guard<std::mutex> g(nameListLock);
    return nameListTable != nullptr ? nameListTable->record_count : 0;
}

// Meant for the two list states: anything but the name list is counted as the monitor list.
int list_count() { return shortcutSetState == STATE_NAMELIST ? namelist_count() : Get_MonRes_Num(); }

void clear_marks()
{
    for (int r = 0; r < LIST_ROWS; r++) ListSelect(r, 0);
}

// The radio mark of the option list by the slot's kind; in a list, the row
// of the slot's index when the kind names that list and the row is shown.
void ShortcutSetListSelect()
{
    // All marks go first, so a value that names no row here leaves the screen without one.
    clear_marks();
    const int value = slot_value();
    const int kind = value >> 8, index = value & 0xFF;
    if (shortcutSetState == STATE_OPTIONS) {
        // The kind is used directly as the row number, so the order of shortcutSetIconTable has to
        // match the kind values. A kind outside this range marks nothing.
        if (kind >= SHORTCUT_MONITOR && kind <= SHORTCUT_GUARD) ListSelect(kind, 1);
        return;
    }
    const int wanted = shortcutSetState == STATE_NAMELIST ? SHORTCUT_NAMELIST : SHORTCUT_MONITOR;
    // With five rows a screen, index 7 is marked on screen 1, row 2. The kind is compared as well,
    // since the same index in the other list is a different shortcut.
    if (kind == wanted && index / LIST_ROWS == shortcutSetListPageSelect) ListSelect(index % LIST_ROWS, 1);
}

void draw_options()
{
    icon_table_page_display(shortcutSetIconTable, kOptions, shortcutSetPageSelect);
    ShortcutSetListSelect();
}

void draw_list_page(int page, int)
{
    int (*draw)(int) = shortcutSetState == STATE_NAMELIST ? shortcut_set_hooks.name_list_page
                                                          : shortcut_set_hooks.monitor_list_page;
    // The rows come from a hook, and without one only the marks are updated. The marks follow the
    // rows so that they are set on the page just drawn.
    if (draw != nullptr) draw(page);
    ShortcutSetListSelect();
}

void open_list(int state)
{
    // The state must change before the drawing, which takes both the hook and the kind to mark
    // from it.
    shortcutSetState = state;
    // The list opens on its first screen even if the slot's entry lies further on; its mark then
    // shows once that screen is reached.
    shortcutSetListPageSelect = 0;
    draw_list_page(0, LIST_ROWS);
}

void back_to_options()
{
    shortcutSetState = STATE_OPTIONS;
    shortcutSetPageSelect = 0;
    shortcutSetListPageSelect = 0;
    draw_options();
}

void select_slot(int item)
{
    // The old item is switched off while shortcutSetSelect still names it; after the assignment it
    // would no longer be known.
    API_MenuIconDisplaySelectOff(shortcutSetSelect);
    shortcutSetSelect = item;
    API_MenuIconDisplaySelectOn(shortcutSetSelect);
    OSD_StringClearExt(LIST_TITLE_X, LIST_TITLE_Y, LIST_TITLE_W, LIST_TITLE_H);
    OSD_StringDisplayWithIcon(LIST_TITLE_X, LIST_TITLE_Y, -1, 0, shortcutSetSelect, 1, LIST_TITLE_W);
    // Leaves a list that was open for the slot before, and draws the marks from the parameter of
    // the new one.
    back_to_options();
}

void touch_row(int row)
{
    shortcutSetIconSelect = row;
    if (shortcutSetState == STATE_OPTIONS) {
        const Icon_Table_Row* t = icon_table_row(shortcutSetIconTable, kOptions, shortcutSetPageSelect, row);
        if (t == nullptr) return;
        switch (t->action) {
        // These three kinds need no index, so the low byte stays 0 and the slot is written at
        // once.
        case ACTION_REMOVE: write_slot(0); break;
        case ACTION_INNER: write_slot(SHORTCUT_INNER << 8); break;
        case ACTION_GUARD: write_slot(SHORTCUT_GUARD << 8); break;
        // Opening a list writes nothing; the slot keeps its value until a row of the list is
        // touched. The return skips the marking below, which open_list has already done.
        case ACTION_NAMELIST: open_list(STATE_NAMELIST); return;
        case ACTION_MONITOR_LIST: open_list(STATE_MONITOR_LIST); return;
        default: return;
        }
        // Marks what is stored and not what was touched, so a write that failed leaves the old
        // mark in place.
        ShortcutSetListSelect();
        return;
    }
    const int index = shortcutSetListPageSelect * LIST_ROWS + row;
    // A touch below the last entry is ignored. An index over 255 is refused because it would spill
    // into the kind byte: 256 would change the kind and leave index 0.
    if (index >= list_count() || index > 0xFF) return;
    const int kind = shortcutSetState == STATE_NAMELIST ? SHORTCUT_NAMELIST : SHORTCUT_MONITOR;
    write_slot(kind << 8 | index);
    ShortcutSetListSelect();
}

void touch(int item)
{
    // Rows are tried before the buttons and the slot items; a negative result means the item is no
    // row.
    const int row = list_row_of_item(item);
    if (row >= 0) {
        touch_row(row);
        return;
    }
    switch (item) {
    case ICON_LIST_BACK:
        // From a list the button goes back one level to the options, and only from there does it
        // leave the page.
        if (shortcutSetState == STATE_OPTIONS) popDisplayLastMenu();
        else back_to_options();
        break;
    case ICON_LIST_NEXT:
        // Paging applies to the lists alone, as the five options fill a single screen. The count
        // is taken anew at each touch, so a list that has grown or shrunk is paged by its present
        // length.
        if (shortcutSetState != STATE_OPTIONS)
            PublicPageDownProcess(&shortcutSetListPageSelect, LIST_ROWS, list_count(), draw_list_page);
        break;
    case ICON_LIST_PREV:
        if (shortcutSetState != STATE_OPTIONS)
            PublicPageUpProcess(&shortcutSetListPageSelect, LIST_ROWS, list_count(), draw_list_page);
        break;
    default:
        // A slot can be changed from a list as well, and select_slot then returns to the options.
        if (item >= kSlotItemFirst && item <= kSlotItemLast) select_slot(item);
        break;
    }
}

}  // namespace

// Each entry starts at the first slot with the option list, whatever was open when the page was
// left. The state has to be set before draw_options, whose marking reads both the state and the
// slot.
int MENU_030_ShortcutSet_Init(int)
{
    shortcutSetState = STATE_OPTIONS;
    shortcutSetPageSelect = 0;
    shortcutSetListPageSelect = 0;
    shortcutSetIconSelect = 0;
    shortcutSetSelect = kSlotItemFirst;
    API_MenuIconDisplaySelectOn(shortcutSetSelect);
    OSD_StringClearExt(LIST_TITLE_X, LIST_TITLE_Y, LIST_TITLE_W, LIST_TITLE_H);
    OSD_StringDisplayWithIcon(LIST_TITLE_X, LIST_TITLE_Y, -1, 0, shortcutSetSelect, 1, LIST_TITLE_W);
    draw_options();
    return 1;
}

int MENU_030_ShortcutSet_Process(Menu_Win_Msg* m)
{
    if (m->msg_class == MSG_CLASS_TOUCH) {
        // Acts on release only; the other touch states are consumed without effect, and messages
        // that are no touch go to the common handler.
        if (m->state == INPUT_RELEASE) touch(GetCurIcon());
        return 0;
    }
    return page_common_process(m);
}

int MENU_030_ShortcutSet_Exit() { return 0; }
