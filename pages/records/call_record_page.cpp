// The call history: page 4 with its tabs (recordings, missed, incoming,
// outgoing), the list sub-layouts 23 (a call list) and 24 (the recordings)
// whose selection follows the records added and removed between visits,
// page 26 playing the clip or photo of the selected record and of its
// neighbours (and deleting it), and page 25, one call record in detail with
// its call back. The records are the call-record store's sub-lists, read
// under Call_Record_Lock.
#include "pages/records/call_record_page.h"

#include "pages/menu_pages.h"
#include "pages/page_conventions.h"

#include "base/hw/beep.h"
#include "base/hw/power.h"
#include "base/util/mutex_guard.h"
#include "base/util/util_net.h"
#include "call/call_info.h"
#include "call/call_record.h"
#include "call/call_server.h"
#include "media/record/memo.h"
#include "net/registry/ip_directory.h"
#include "net/wifi/wifi.h"
#include "ui/list_helpers.h"
#include "ui/osd_string.h"
#include "ui/page_framework.h"
#include "ui/text_codec.h"
#include "ui/video_menu.h"
#include "platform/plat_time.h"

#include <cstdio>
#include <cstring>

// Lists call records newest first, plays or deletes the selected one, and calls its party back. A
// list's Init refilters the store and shifts the kept position so that added records do not move
// the selection to another one. Choosing a row points recordPage at that list and opens page 26,
// whose Init copies the record into one_call_record_temp; turning and deleting work on that copy
// and playback_table_index. On the way back Playback_UpdateListFocus writes the position into the
// list state for its next Init. The newest record has the highest sub-list index, so a screen
// position converts as n - page * 5 - row - 1.
Call_Record_Page_Hooks call_record_page_hooks;

int callRecordSubIcon = CALL_RECORD_TAB_MISSED;
int callRecordIconSelect = 0;

// list holds the address of the store's global pointer, not the pointer itself, so a sub-list
// replaced by a later filter run is found at the next read.
Call_Record_List_State call_record_page = {CALL_LIST_MISSED, &pcall_record_missed, 0, 0, 0, LIST_ROWS, 0, {}, "", 0};
Call_Record_List_State videoRecordPage = {CALL_LIST_RECORDINGS, &pvideo_record, 0, 0, 0, LIST_ROWS, 0, {}, "", 0};
// The list page 26 plays from. It starts on a real list because page 26 dereferences it without a
// null check.
Call_Record_List_State* recordPage = &call_record_page;

// The record on pages 25 and 26, held as a copy, so a deletion has to be marked here as well as in
// the store.
Call_Record one_call_record_temp = {};
// Index in the sub-list of the record in one_call_record_temp; the two must change together, or a
// deletion would hit another record than the one shown.
int playback_table_index = 0;
// Ordinal from 1, counted from the newest over the readable records, so it differs from the
// sub-list index and skips unreadable rows.
int have_video_index = 0;
int have_video_total = 0;
// 0 only while a clip has started and its sound has not been asked for yet; KEY_TALK acts on 0 and
// sets it back to 1.
int soundCtrl = 1;
// 1 after the first delete press, while the confirm sprite is up; the next delete press then
// deletes.
int deletVideoConfirm = 0;

namespace {

constexpr int kFont = 1;               // "font 4": font 1, UTF-8
constexpr int kScreenW = 800;
constexpr int kRowTextW = 770;         // a row's text ends before the scroll bar
constexpr uint16_t kInfoColour = 15;   // page 26's information line
constexpr int kTimeX = 10, kTimeY = 4, kOrdinalX = 510, kOrdinalY = 4, kInfoX = 10, kInfoY = 440;
constexpr int kConfirmX = 659, kConfirmY = 328, kOkX = 310, kOkY = 193, kTalkX = 300, kTalkY = 8;
constexpr int kLineH = 40;

constexpr int kItemPlaybackBack = 225, kItemDelete = 226, kItemNext = 227, kItemPrevious = 228;
constexpr int kMsgNode = 55, kMsgDetailTitle = 27, kMsgNormal = 70, kMsgMissed = 71, kMsgTargetNode = 72,
              kMsgName = 73, kMsgTargetAddr = 74, kMsgTime = 38, kMsgVideo = 76;
constexpr int kDetailTextDx = 25;
constexpr uint8_t kInformPlaybackTime = 9;

struct List_Kind {
    int item, title, filter;
};
// By list type: the tab item selected, the title message, the store's filter kind.
List_Kind kind_of(int type)
{
    // An unknown type falls to the recordings, here and in sub_list_of; both must map a type
    // alike, or the filter would fill one sub-list and the page read another.
    switch (type) {
    case CALL_LIST_INCOMING: return {CALL_RECORD_TAB_INCOMING, 23, 0};
    case CALL_LIST_OUTGOING: return {CALL_RECORD_TAB_OUTGOING, 24, 1};
    case CALL_LIST_MISSED: return {CALL_RECORD_TAB_MISSED, 25, 2};
    default: return {CALL_RECORD_TAB_RECORDINGS, 26, 3};
    }
}

Qel_Table** sub_list_of(int type)
{
    switch (type) {
    case CALL_LIST_INCOMING: return &pcall_record_incoming;
    case CALL_LIST_OUTGOING: return &pcall_record_outgoing;
    case CALL_LIST_MISSED: return &pcall_record_missed;
    default: return &pvideo_record;
    }
}

// Entries of a list's sub-list (0 without one).
int entries_of(const Call_Record_List_State& s)
{
    // The count is a snapshot: the lock is released on return, so a caller still has to handle a
    // read_entry that fails.
    Mutex_Guard g(&Call_Record_Lock);
    return s.list != nullptr && *s.list != nullptr ? (*s.list)->record_count : 0;
}

// Sub-list record index of a list, read (false: missing or unreadable).
bool read_entry(const Call_Record_List_State& s, int index, Call_Record* out)
{
    Mutex_Guard g(&Call_Record_Lock);
    if (s.list == nullptr || *s.list == nullptr) return false;
    return get_callrecord_table_record_items_inner(*s.list, index, out) == 0;
}

// The store's handle of sub-list record index (its row text), for a change.
bool entry_handle(const Call_Record_List_State& s, int index, Qel_Table_Record* out)
{
    Mutex_Guard g(&Call_Record_Lock);
    // The index is checked here because the array is accessed directly below, whereas read_entry
    // relies on the getter's result. A negative index from a position past the list's end is
    // refused too.
    if (s.list == nullptr || *s.list == nullptr || index < 0 || index >= (*s.list)->record_count) return false;
    *out = (*s.list)->records[index];
    return true;
}

// A record without a name holds "---"; the pages then show its node or address number instead.
bool named(const Call_Record& r) { return strcmp(r.name, "---") != 0; }

// A text in UTF-8 at (x, y), font 1.
void text_at(int x, int y, uint16_t colour, const char* text, int width)
{
    API_OsdStringDisplayExt(x, y, colour, text, static_cast<int>(strlen(text)), kFont, TEXT_UTF8, width);
}

// prefix + the translated message + suffix, as the pack has it, at (x, y).
void message_between(int x, int y, uint16_t colour, const char* prefix, const char* suffix, int width)
{
    uint16_t text[128];
    // The size passed is in bytes, 256 for the 128 units, and n goes on as the length of the
    // UTF-16 text; with n at 0 or below nothing is drawn.
    const int n = API_GetOSD_StringWithID(kMsgNode, prefix, static_cast<int>(strlen(prefix)), suffix,
                                          static_cast<int>(strlen(suffix)), text, sizeof text);
    if (n > 0) API_OsdStringDisplayExt(x, y, colour, reinterpret_cast<const char*>(text), n, kFont, TEXT_UTF16LE, width);
}

int display_entry(const Call_Record_List_State& s, const char* empty_line, int index, int x, int y)
{
    // An empty list returns before the clear and leaves the screen as it was; an unreadable record
    // returns after it and leaves a blank row.
    if (entries_of(s) <= 0) {
        printf("%s\n", empty_line);
        return -1;
    }
    Call_Record r;
    API_OsdStringClearExt(x, y, kScreenW - x, LIST_ROW_CLEAR_H);
    if (!read_entry(s, index, &r)) return -1;
    char prefix[64];
    if (named(r)) {
        char line[96];
        snprintf(line, sizeof line, "[20%s]%s", r.time, r.name);
        // The width shrinks with x so that the text stops at 770, the scroll bar's edge: at x =
        // 273 it is 497.
        text_at(x, y, LIST_ROW_COLOUR, line, kRowTextW - x);
        return 0;
    }
    char node[16];
    snprintf(prefix, sizeof prefix, "[20%s]", r.time);
    snprintf(node, sizeof node, "%d", r.target_node);
    message_between(x, y, LIST_ROW_COLOUR, prefix, node, kRowTextW - x);
    return 0;
}

const char* empty_line_of(const Call_Record_List_State& s)
{
    // The state is told apart by its address, so a copy of videoRecordPage would report as the
    // call list.
    return &s == &videoRecordPage ? "---videoRecordPage.pcall_record is empty----"
                                  : "---call_record_page.pcall_record is empty----";
}

// Rows of list page `page` of a list, the rows past its end cleared, and the scroll bar.
void draw_list_page(Call_Record_List_State& s, int page)
{
    const int n = entries_of(s);
    for (int r = 0; r < LIST_ROWS; r++) {
        // Row 0 of page 0 is the newest record. With 12 entries, page 1 row 2 is index 12 - 5 - 2
        // - 1 = 4; on page 2 rows 0 and 1 are indexes 1 and 0, and row 2 gives -1 and is cleared.
        const int index = n - page * LIST_ROWS - r - 1;
        if (index >= 0) display_entry(s, empty_line_of(s), index, LIST_ROW_X, list_row_y(r));
        else API_OsdStringClearExt(LIST_ROW_X, list_row_y(r), LIST_ROW_CLEAR_W, LIST_ROW_CLEAR_H);
    }
    // An empty list has 0 pages by list_pages but is given to the scroll bar as 1.
    DisplaySchedule(SCROLL_BAR_X, SCROLL_BAR_Y, page, list_pages(n) > 0 ? list_pages(n) : 1);
}

// The list helpers call back with page numbers and no list state, so each list has its own
// function bound to its state.
void draw_call_page(int page, int) { draw_list_page(call_record_page, page); }
void draw_video_page(int page, int) { draw_list_page(videoRecordPage, page); }

void reset(Call_Record_List_State& s, int type)
{
    s.row = 0;
    s.rows_per_page = LIST_ROWS;
    s.type = type;
    // With visited at 0 the next list_init takes no old count, so the stale entries value is not
    // used to shift the new position.
    s.visited = 0;
    s.page = 0;
    s.list = sub_list_of(type);
}

// The list Init of either sub-layout.
int list_init(Call_Record_List_State& s)
{
    // -1 stands for no earlier visit and turns off both adjustments below; only the final clamp
    // then applies.
    const int old = s.visited == 1 ? s.entries : -1;
    const List_Kind k = kind_of(s.type);
    s.list = sub_list_of(s.type);
    API_MenuIconDisplaySelectOn(k.item);
    API_OsdStringClearExt(LIST_TITLE_X, LIST_TITLE_Y, LIST_TITLE_W, LIST_TITLE_H);
    API_OsdUnicodeStringDisplayWithIdAndAsc(LIST_TITLE_X, LIST_TITLE_Y, LIST_TITLE_COLOUR, k.title, kFont, nullptr,
                                            nullptr, LIST_TITLE_W);
    // The filter has to run before the count is taken, since it is what brings the sub-list up to
    // date. A failed filter is treated as an empty list.
    const int n = call_record_filter(k.filter) == 0 ? entries_of(s) : 0;
    if (n <= 0) {
        // Nothing to follow into: the next records start a fresh list.
        s.page = s.row = s.pages = s.entries = 0;
        s.visited = 0;
        DisplaySchedule(SCROLL_BAR_X, SCROLL_BAR_Y, 0, 1);
        return 1;
    }
    // New records come in at the top and push the selected one down by n - old places. From page 0
    // row 3 with 12 entries growing to 15, moved is 6, so page 1 row 1; the index is 8 before and
    // after.
    if (old >= 0 && old < n) {
        const int moved = n + s.row - old;
        s.page += moved / LIST_ROWS;
        s.row = moved % LIST_ROWS;
    } else if (old > n && s.page * LIST_ROWS + s.row >= n) {
        // The list shrank below the kept position, so the last entry is taken: page 2 row 0 with 7
        // entries left becomes page 1 row 1. A position still inside the list stays as it is.
        s.page = (n - 1) / LIST_ROWS;
        s.row = (n - 1) % LIST_ROWS;
    }
    if (s.page * LIST_ROWS + s.row >= n) {  // a state from elsewhere: the last entry
        s.page = (n - 1) / LIST_ROWS;
        s.row = (n - 1) % LIST_ROWS;
    }
    s.pages = list_pages(n);
    const time_t now = plat_time();
    localtime_r(&now, &s.today);
    // tm_year counts from 1900 and tm_mon from 0, hence the % 100 and the + 1: a tm_year of 124
    // prints as 24.
    snprintf(s.today_text, sizeof s.today_text, "%02d/%02d/%02d ", s.today.tm_year % 100, s.today.tm_mon + 1,
             s.today.tm_mday);
    draw_list_page(s, s.page);
    // Kept for the next visit, where the difference from the new count tells how far the selection
    // has to move.
    s.entries = n;
    s.visited = 1;
    return 1;
}

void open_playback(Call_Record_List_State& s)
{
    // Must be set before the page opens, because page 26's Init reads the list and its selection
    // through recordPage.
    recordPage = &s;
    StartInitOneMenu(26, 0, 1);
}

// Touches and keys of a list sub-layout (the tabs are page 4's).
int list_process(Call_Record_List_State& s, Public_List_Draw draw, Menu_Win_Msg* m)
{
    switch (m->msg_class) {
    case MSG_CLASS_TOUCH: {
        if (m->state != INPUT_RELEASE) break;
        const int item = GetCurIcon();
        if (const int row = list_row_of_item(item); row >= 0) {
            // The row is stored even when it lies past the end, but only a row with a record opens
            // playback; list_init later clamps a position left there.
            s.row = row;
            if (s.page * LIST_ROWS + row < entries_of(s)) open_playback(s);
        } else if (item == ICON_LIST_BACK) {
            popDisplayLastMenu();
        } else if (item == ICON_LIST_NEXT) {
            // The count is read afresh for each step, so the helper pages by the sub-list as it is
            // now and not by the count saved at Init.
            PublicPageDownProcess(&s.page, LIST_ROWS, entries_of(s), draw);
        } else if (item == ICON_LIST_PREV) {
            PublicPageUpProcess(&s.page, LIST_ROWS, entries_of(s), draw);
        }
        break;
    }
    case MSG_CLASS_KEY:
        if (m->state != INPUT_RELEASE) break;
        if (m->key == KEY_UP) PublicListUpProcess(&s.row, &s.page, LIST_ROWS, entries_of(s), draw);
        else if (m->key == KEY_DOWN) PublicListDownProcess(&s.row, &s.page, LIST_ROWS, entries_of(s), draw);
        else if (m->key == KEY_OK) {
            // The arrow keys may leave the selection on a position whose record has gone since, so
            // it is checked again before opening.
            if (s.page * LIST_ROWS + s.row < entries_of(s)) open_playback(s);
        } else page_common_process(m);
        break;
    default: page_common_process(m); break;
    }
    return 0;
}

// ---- page 4 -------------------------------------------------------------------

void choose_tab(int item, bool anew)
{
    // A touch on the tab already shown does nothing, while the OK key passes anew and so reloads
    // the list.
    if (!anew && item == callRecordSubIcon) return;
    callRecordSubIcon = item;
    switch (item) {
    case CALL_RECORD_TAB_RECORDINGS:
        // The type is set before the page opens because the list's Init reads it. Setting it also
        // resets the position, so a chosen tab starts at its newest record.
        SetVideoRecordPageType(CALL_LIST_RECORDINGS);
        StartInitOneMenu(4, 24, 0);
        break;
    case CALL_RECORD_TAB_MISSED:
        // Opening the missed tab is what marks missed calls as read; page 4's Init does the same
        // when it lands on this tab.
        call_record_allmiss_mark_read();
        set_call_record_page_type(CALL_LIST_MISSED);
        StartInitOneMenu(4, 23, 0);
        break;
    case CALL_RECORD_TAB_INCOMING:
        set_call_record_page_type(CALL_LIST_INCOMING);
        StartInitOneMenu(4, 23, 0);
        break;
    case CALL_RECORD_TAB_OUTGOING:
        set_call_record_page_type(CALL_LIST_OUTGOING);
        StartInitOneMenu(4, 23, 0);
        break;
    default: break;
    }
}

// The call list on a type; its positions are kept while the type stays.
void call_list_on(int type)
{
    // Resetting only on a change of type keeps page and row when the user comes back to the same
    // list, for example from playback.
    if (call_record_page.type != type) set_call_record_page_type(type);
    MENU_023_CallRecordList_Init(23);
}

// ---- page 26 ------------------------------------------------------------------

// Readable records of the played list from the newest; the ordinal-th one's
// index (-1 when there is none).
int index_of_ordinal(int ordinal)
{
    const int n = entries_of(*recordPage);
    Call_Record r;
    // Only readable records count. With 5 entries and index 3 unreadable, ordinal 1 is index 4 and
    // ordinal 2 is index 2.
    int seen = 0;
    for (int i = n - 1; i >= 0; i--)
        if (read_entry(*recordPage, i, &r) && ++seen == ordinal) return i;
    return -1;
}

void withdraw_confirm()
{
    // Callers need not check whether a confirmation is pending; without one the sprite is left
    // alone.
    if (deletVideoConfirm == 0) return;
    deletVideoConfirm = 0;
    API_SpriteClose(kConfirmX, kConfirmY, SPRITE_CONFIRM);
}

// The played record's file deleted and its record marked deleted; its
// relation "-" when the store took the change.
bool delete_current()
{
    // Playback is stopped first, so the file is no longer being played when the record's deletion
    // removes it.
    memo_vd_playback_stop();
    Qel_Table_Record handle;
    // The handle is fetched again by index at the moment of deletion; if the index no longer
    // exists or the store refuses, the copy keeps its relation and false is returned.
    if (!entry_handle(*recordPage, playback_table_index, &handle) || call_record_modify(&handle, 2) != 0) {
        printf("playback: the record of \"%s\" could not be deleted\n", one_call_record_temp.relation);
        return false;
    }
    // playback_key tests for this "-", so a deleted record cannot be deleted a second time from
    // the page.
    strcpy(one_call_record_temp.relation, "-");
    return true;
}

void playback_back()
{
    memo_vd_playback_stop();
    // The focus is written before the pop, so that the list drawn next opens on the record last
    // played, not on the one first chosen.
    Playback_UpdateListFocus();
    popDisplayLastMenu();
}

void playback_touch(int item)
{
    switch (item) {
    case kItemPlaybackBack: playback_back(); break;
    case kItemDelete:
        // The first touch only asks for confirmation; the second deletes and leaves the page,
        // unlike KEY_OK, which stays on it.
        if (deletVideoConfirm == 0) {
            deletVideoConfirm = 1;
            API_SpriteDisplay_XY(kConfirmX, kConfirmY, SPRITE_CONFIRM);
            break;
        }
        deletVideoConfirm = 0;
        delete_current();
        // Done after the deletion and before the pop; it uses the count as it is now, so the list
        // opens near the place of the deleted record.
        Playback_UpdateListFocus();
        UpdateOkSpriteNotify();
        popDisplayLastMenu();
        break;
    case kItemNext:
        // A confirmation belongs to the record it was asked for; left pending, the next delete
        // press would remove the record turned to without asking.
        withdraw_confirm();
        playback_turn(1);
        break;
    case kItemPrevious:
        withdraw_confirm();
        playback_turn(0);
        break;
    default: break;
    }
}

void playback_key(Menu_Win_Msg* m)
{
    switch (m->key) {
    case KEY_TALK:
        withdraw_confirm();
        // The sound is requested once per started clip. For an image, or a clip that failed to
        // start, soundCtrl is already 1 and the key does nothing more.
        if (soundCtrl == 0) {
            soundCtrl = 1;
            API_PowerRequst(POWER_KIND_RING, 1);
            API_SpriteDisplay_XY(kTalkX, kTalkY, SPRITE_TALK);
        }
        break;
    case KEY_OK:
        // A relation of "-" means there is no file to delete, either from the start or since a
        // deletion on this page.
        if (strcmp(one_call_record_temp.relation, "-") == 0) break;
        if (deletVideoConfirm == 0) {
            deletVideoConfirm = 1;
            API_SpriteDisplay_XY(kConfirmX, kConfirmY, SPRITE_CONFIRM);
            break;
        }
        withdraw_confirm();
        API_SpriteDisplay_XY(kOkX, kOkY, SPRITE_OK);
        delete_current();
        // The wait keeps the OK sprite visible for half a second; it blocks the video-menu thread,
        // so no other input is handled meanwhile.
        plat_sleep_ms(500);
        API_SpriteClose(kOkX, kOkY, SPRITE_OK);
        Playback_UpdateListFocus();
        // The page stays open and is redrawn from the copy, whose relation is now "-" if the
        // deletion went through.
        Playback_Act();
        break;
    case KEY_UP:
        withdraw_confirm();
        playback_turn(0);
        break;
    case KEY_DOWN:
        withdraw_confirm();
        playback_turn(1);
        break;
    case KEY_BACK: playback_back(); break;
    default:
        // A key without a use here still cancels a pending deletion before it goes to the common
        // handler.
        withdraw_confirm();
        page_common_process(m);
        break;
    }
}

int32_t first_word(const Menu_Win_Msg* m)
{
    // A shorter message gives its first byte alone, an empty one 0. Four bytes are read lowest
    // first: 75, 0, 0, 0 is 75, shown as 01:15.
    if (m->data_length < 4) return m->data_length > 0 ? m->data[0] : 0;
    return static_cast<int32_t>(static_cast<uint32_t>(m->data[0]) | static_cast<uint32_t>(m->data[1]) << 8 |
                                static_cast<uint32_t>(m->data[2]) << 16 | static_cast<uint32_t>(m->data[3]) << 24);
}

// ---- page 25 ------------------------------------------------------------------

// The selected record of the call list: its index in the sub-list.
int selected_index(const Call_Record_List_State& s)
{
    // The inverse of Playback_UpdateListFocus. With 7 entries, page 1 row 1 gives 0, the oldest; a
    // position past the end gives a negative index, which entry_handle refuses.
    return entries_of(s) - s.page * LIST_ROWS - s.row - 1;
}

void detail_line(int item, int message, const char* suffix)
{
    const uint32_t at = GetIconXY(item);
    // A place of 0 means the item is not on this page, and the line is left out.
    if (at == 0) return;
    const int x = static_cast<int>(at & 0xFFFF) + kDetailTextDx, y = static_cast<int>(at >> 16);
    // Cleared up to the right screen edge, since the previous text at this place may have been
    // longer.
    API_OsdStringClearExt(x, y, kScreenW - x, LIST_ROW_CLEAR_H);
    API_OsdUnicodeStringDisplayWithIdAndAsc(x, y, LIST_ROW_COLOUR, message, kFont, nullptr, suffix, kScreenW - x);
}

}  // namespace

// ---- the lists ------------------------------------------------------------------

void set_call_record_page_type(int type) { reset(call_record_page, type); }
// The old position is dropped, so the next Init starts at the newest recording.
void SetVideoRecordPageType(int type) { reset(videoRecordPage, type); }

int display_one_call_record(int index, int x, int y)
{
    // index counts within the sub-list, where the newest record is last; it is not a row on the
    // screen.
    return display_entry(call_record_page, empty_line_of(call_record_page), index, x, y);
}

int DisplayOneVideoRecord(int index, int x, int y)
{
    return display_entry(videoRecordPage, empty_line_of(videoRecordPage), index, x, y);
}

int MENU_023_CallRecordList_Init(int) { return list_init(call_record_page); }
int MENU_023_CallRecordList_Process(Menu_Win_Msg* m) { return list_process(call_record_page, draw_call_page, m); }
// Nothing is released here: type, position and count stay in call_record_page for the next Init to
// continue from.
int MENU_023_CallRecordList_Exit() { return 0; }

int MENU_024_VideoRecordList_Init(int)
{
    // Set again on each visit because SetVideoRecordPageType accepts another type, while this
    // layout is for recordings.
    videoRecordPage.type = CALL_LIST_RECORDINGS;
    return list_init(videoRecordPage);
}
int MENU_024_VideoRecordList_Process(Menu_Win_Msg* m) { return list_process(videoRecordPage, draw_video_page, m); }
int MENU_024_VideoRecordList_Exit() { return 0; }

// ---- page 4 ---------------------------------------------------------------------

int MENU_004_CallRecord_Init(int)
{
    // Coming from page 1 starts on the missed calls; from elsewhere, such as back from playback,
    // the last tab is kept.
    if (GetLastNMenu() == 1) callRecordSubIcon = CALL_RECORD_TAB_MISSED;
    switch (callRecordSubIcon) {
    case CALL_RECORD_TAB_RECORDINGS: return MENU_024_VideoRecordList_Init(24);
    case CALL_RECORD_TAB_INCOMING: call_list_on(CALL_LIST_INCOMING); return 1;
    case CALL_RECORD_TAB_OUTGOING: call_list_on(CALL_LIST_OUTGOING); return 1;
    default:
        // A value that is not one of the tabs also ends here and is corrected, so that later
        // touches go to the list on screen.
        callRecordSubIcon = CALL_RECORD_TAB_MISSED;
        call_record_allmiss_mark_read();
        API_MenuIconDisplaySelectOn(CALL_RECORD_TAB_MISSED);
        call_list_on(CALL_LIST_MISSED);
        return 1;
    }
}

int MENU_004_CallRecord_Process(Menu_Win_Msg* m)
{
    if (m->msg_class == MSG_CLASS_TOUCH) {
        if (m->state != INPUT_RELEASE) return 0;
        const int item = GetCurIcon();
        // The range test needs the four tab items to be numbered in a row, recordings first and
        // outgoing last. Tabs and back are taken before the list gets the touch.
        if (item >= CALL_RECORD_TAB_RECORDINGS && item <= CALL_RECORD_TAB_OUTGOING) choose_tab(item, false);
        else if (item == ICON_BACK) popDisplayLastMenu();
        else if (callRecordSubIcon == CALL_RECORD_TAB_RECORDINGS) MENU_024_VideoRecordList_Process(m);
        else MENU_023_CallRecordList_Process(m);
        return 0;
    }
    if (m->msg_class == MSG_CLASS_KEY && m->state == INPUT_RELEASE) {
        switch (m->key) {
        // On page 4 the arrow keys move among the four tabs, not the list rows, so these keys are
        // not handed on to the list.
        case KEY_UP: PublicUpProcess(&callRecordIconSelect, 4); return 0;
        case KEY_DOWN: PublicDownProcess(&callRecordIconSelect, 4); return 0;
        case KEY_OK: choose_tab(GetCurIcon(), true); return 0;
        default: break;
        }
    }
    return page_common_process(m);
}

int MENU_004_CallRecord_Exit() { return 0; }

// ---- page 26 --------------------------------------------------------------------

int Playback_Act()
{
    // What was playing is stopped before the next one starts, as this is also called straight from
    // playback_turn.
    memo_vd_playback_stop();
    const Call_Record& r = one_call_record_temp;
    // The file name alone decides: with .avi in it the record is a clip with a running time,
    // otherwise it is shown as an image.
    const bool clip = strstr(r.relation, ".avi") != nullptr;
    API_OsdStringClearExt(kTimeX, kTimeY, 200, kLineH);
    text_at(kTimeX, kTimeY, kInfoColour, clip ? "00:00  " : "Image     ", 0);
    const int started = memo_video_playback_start(r.relation, 0);
    // Only a clip that really started leaves the sound to be switched on; the result of the start
    // is also what the caller gets back.
    soundCtrl = clip && started == 0 ? 0 : 1;
    char ordinal[48], line[128];
    API_OsdStringClearExt(kOrdinalX, kOrdinalY, kScreenW - kOrdinalX, kLineH);
    API_OsdStringClearExt(kInfoX, kInfoY, kScreenW - kInfoX, kLineH);
    if (named(r)) {
        snprintf(ordinal, sizeof ordinal, "%d/%d             ", have_video_index, have_video_total);
        text_at(kOrdinalX, kOrdinalY, kInfoColour, ordinal, 0);
        // The %40s of an empty string adds 40 blanks, which paint over the end of a longer earlier
        // line; snprintf cuts what does not fit.
        snprintf(line, sizeof line, "20%s %s%40s", r.time, r.name, "");
        text_at(kInfoX, kInfoY, kInfoColour, line, 0);
    } else {
        snprintf(ordinal, sizeof ordinal, "%d/%d          ", have_video_index, have_video_total);
        text_at(kOrdinalX, kOrdinalY, kInfoColour, ordinal, 0);
        char prefix[40], node[64];
        snprintf(prefix, sizeof prefix, "20%s ", r.time);
        snprintf(node, sizeof node, "%d%40s", r.target_node, "");
        message_between(kInfoX, kInfoY, LIST_ROW_COLOUR, prefix, node, 0);
    }
    return started;
}

int playback_turn(int direction)
{
    if (have_video_total <= 0) return -1;
    int ordinal = have_video_index;
    // Ordinal 1 is the newest, so 0 steps to a newer record and other values to an older one,
    // wrapping round: of 5, 0 leads from 1 to 5, and 1 from 5 to 1.
    if (direction == 0) ordinal = ordinal <= 1 ? have_video_total : ordinal - 1;
    else ordinal = ordinal >= have_video_total ? 1 : ordinal + 1;
    const int index = index_of_ordinal(ordinal);
    Call_Record r;
    // On failure the page keeps its current record; ordinal, index and copy change only after the
    // read, so they stay in step.
    if (index < 0 || !read_entry(*recordPage, index, &r)) return -1;
    have_video_index = ordinal;
    playback_table_index = index;
    one_call_record_temp = r;
    return Playback_Act();
}

int playback_turn_next() { return 0; }

void Playback_UpdateListFocus()
{
    // Position counted from the newest: with 12 entries, index 4 gives k = 7, so page 1 row 2. A
    // negative k means the list is now shorter than the index, and the old focus is kept.
    const int k = entries_of(*recordPage) - playback_table_index - 1;
    if (k < 0) return;
    recordPage->page = k / LIST_ROWS;
    recordPage->row = k % LIST_ROWS;
}

void DisplayPlaybackTiming(int seconds)
{
    char text[24];
    // Minutes wrap at 100 to keep two digits: 6000 seconds shows 00:00 again.
    snprintf(text, sizeof text, "%02d:%02d  ", seconds / 60 % 100, seconds % 60);
    API_OsdStringClearExt(kTimeX, kTimeY, 200, kLineH);
    text_at(kTimeX, kTimeY, kInfoColour, text, 0);
    printf("playback time:%s\n", text);
}

int MENU_026_PLAYBACK_Init(int)
{
    // Paired with API_StartWifiPolling in the Exit, so the polling rests as long as the page is
    // open.
    API_StopWifiPolling();
    deletVideoConfirm = 0;
    const Call_Record_List_State& s = *recordPage;
    const int n = entries_of(s);
    // A position past the end gives a negative index that matches no record; the newest readable
    // one is then taken.
    const int selected = n - s.page * LIST_ROWS - s.row - 1;
    have_video_total = 0;
    have_video_index = 0;
    int fallback = -1, fallback_ordinal = 0;
    Call_Record r;
    // One pass from the newest counts the readable records and finds the selected one. With 6
    // entries and selected index 3 unreadable, index 2 becomes the fallback with ordinal 3.
    for (int i = n - 1; i >= 0; i--) {
        if (!read_entry(s, i, &r)) continue;
        have_video_total++;
        if (i == selected) {
            have_video_index = have_video_total;
            one_call_record_temp = r;
            playback_table_index = i;
        } else if (i < selected && fallback < 0) {
            fallback = i;
            fallback_ordinal = have_video_total;
        }
    }
    if (have_video_index == 0) {
        // The selected record cannot be read: the next readable older one,
        // else the newest.
        if (fallback < 0) {
            fallback = index_of_ordinal(1);
            fallback_ordinal = 1;
        }
        // The record is read again because r was overwritten by the older ones visited later in
        // the loop. If nothing can be read the page closes.
        if (fallback < 0 || !read_entry(s, fallback, &r)) {
            printf("playback: the list holds no readable record\n");
            popDisplayLastMenu();
            return 1;
        }
        have_video_index = fallback_ordinal;
        one_call_record_temp = r;
        playback_table_index = fallback;
    }
    Playback_Act();
    return 1;
}

int MENU_026_PLAYBACK_Process(Menu_Win_Msg* m)
{
    switch (m->msg_class) {
    case MSG_CLASS_TOUCH:
        if (m->state == INPUT_RELEASE) playback_touch(GetCurIcon());
        break;
    case MSG_CLASS_KEY:
        if (m->state == INPUT_RELEASE) playback_key(m);
        break;
    case MSG_CLASS_INFORM_6:
    case MSG_CLASS_INFORM:
        // Both inform classes can carry the playing time, in seconds; other informs get the common
        // answer.
        if (m->state == kInformPlaybackTime) DisplayPlaybackTiming(first_word(m));
        else page_common_process(m);
        break;
    default: page_common_process(m); break;
    }
    return 0;
}

int MENU_026_PLAYBACK_Exit()
{
    // playback_back has stopped it already, but the page can also be left in other ways, such as
    // by an inform that opens another page.
    memo_vd_playback_stop();
    API_StartWifiPolling();
    return 0;
}

// ---- page 25 --------------------------------------------------------------------

int display_one_call_record_detail()
{
    const Call_Record_List_State& s = call_record_page;
    const int index = selected_index(s);
    Qel_Table_Record handle;
    Call_Record r;
    if (!entry_handle(s, index, &handle)) {
        popDisplayLastMenu();
        return -1;
    }
    call_record_modify(&handle, 0);
    // The change replaced the row: read it again through a fresh list.
    call_record_filter(kind_of(s.type).filter);
    // The same index is used in the rebuilt sub-list, so this relies on the change not moving the
    // record to another place.
    if (!read_entry(s, index, &r)) {
        popDisplayLastMenu();
        return -1;
    }
    // The copy serves the keys of this page: KEY_TALK calls its target and KEY_OK checks its
    // relation.
    one_call_record_temp = r;
    playback_table_index = index;
    API_OsdStringClearExt(LIST_TITLE_X, LIST_TITLE_Y, LIST_TITLE_W, LIST_TITLE_H);
    API_OsdUnicodeStringDisplayWithIdAndAsc(LIST_TITLE_X, LIST_TITLE_Y, LIST_TITLE_COLOUR, kMsgDetailTitle, kFont,
                                            nullptr, nullptr, LIST_TITLE_W);
    char text[96];
    detail_line(ICON_LIST_ROW0, (r.property & CALL_RECORD_MISSED) != 0 ? kMsgMissed : kMsgNormal, nullptr);
    snprintf(text, sizeof text, "%d", r.target_node);
    detail_line(ICON_LIST_ROW0 + 1, kMsgTargetNode, text);
    // The third line holds either input and name or, for an unnamed record, the target's address
    // number.
    if (named(r)) {
        snprintf(text, sizeof text, " [%s]%s", r.input, r.name);
        detail_line(ICON_LIST_ROW0 + 2, kMsgName, text);
    } else {
        snprintf(text, sizeof text, "%d", r.target_id);
        detail_line(ICON_LIST_ROW0 + 2, kMsgTargetAddr, text);
    }
    detail_line(ICON_LIST_ROW0 + 3, kMsgTime, r.time);
    detail_line(ICON_LIST_ROW0 + 4, kMsgVideo, r.relation);
    return 0;
}

int CallRecord_CallStart(const Call_Record* record)
{
    if (record == nullptr) return -1;
    Global_Addr to{};
    const int id = record->target_id;
    // Above 256 the id packs class and number as class * 32 + number: 1637 is class 51, number 5.
    // A smaller id is a bare number of class 0.
    if (id > 256) {
        to.dev_class = static_cast<uint8_t>(id / 32);
        to.number = static_cast<uint8_t>(id % 32);
    } else {
        to.dev_class = 0;
        to.number = static_cast<uint8_t>(id);
    }
    // Checked before anything is saved or started, so a refused target leaves the stored call info
    // as it was. A negative id also ends here.
    if (to.dev_class == DEV_CLASS_DOOR_STATION || to.dev_class == 12 || id < 0) {
        printf("call record: a call back to class %d is not made\n", to.dev_class);
        return -1;
    }
    const uint16_t node = static_cast<uint16_t>(record->target_node);
    Global_Addr_SetNode(to, node);
    // Node 0 is the own system, reached at the local address and called as a bus call; another
    // node is translated to its gateway's address and called over IP.
    Global_Addr_SetIp(to, node != 0 ? GatewayId_Trs2_IpAddr(node) : GetLocalIp());
    Save_Call_Info(&to, nullptr);
    // A program without this hook gets the same answer as a busy link: no call is made.
    if (call_record_page_hooks.caller_start == nullptr || call_record_page_hooks.caller_start(&to) != 0) {
        printf("call record: the IP call link is busy\n");
        return -1;
    }
    const uint8_t type = node != 0 ? CALL_TYPE_INTERCOM_OUT_IP : CALL_TYPE_INTERCOM_OUT_BUS;
    return API_CallServer_Common(CS_MSG_INVITE, type, &to, nullptr) >= 0 ? 0 : -1;
}

int MENU_025_CallRecordDetail_Init(int)
{
    API_FixedCurIconCursor(4);
    display_one_call_record_detail();
    return 1;
}

int MENU_025_CallRecordDetail_Process(Menu_Win_Msg* m)
{
    switch (m->msg_class) {
    case MSG_CLASS_TOUCH:
        if (m->state == INPUT_RELEASE && GetCurIcon() == ICON_BACK) popDisplayLastMenu();
        break;
    case MSG_CLASS_KEY:
        if (m->state != INPUT_RELEASE) break;
        if (m->key == KEY_TALK) {
            // The beep tells the user that no call went out, whether the target was refused, the
            // link was busy or the call server declined.
            if (CallRecord_CallStart(&one_call_record_temp) != 0) page_refuse_beep();
        } else if (m->key == KEY_OK) {
            // Without a recording there is nothing to open. Page 26 finds the same record through
            // the position still held in call_record_page.
            if (strcmp(one_call_record_temp.relation, "-") != 0) open_playback(call_record_page);
        } else if (m->key != KEY_UP && m->key != KEY_DOWN) {
            page_common_process(m);
        }
        break;
    default: page_common_process(m); break;
    }
    return 0;
}

int MENU_025_CallRecordDetail_Exit() { return 0; }
