// Call record pages: page 4 (the call history with its four tabs), its
// list sub-layouts 23 (one call list) and 24 (the recordings), page 25 (one
// call record in detail, with a call back) and page 26 (the clip or photo of
// a record played, its neighbours turned to, the record deleted). Every
// record comes from the call-record store (call/call_record.h); the pages run
// on the video-menu thread.
#pragma once

#include "net/udp/global_addr.h"

#include <cstdint>
#include <ctime>

struct Qel_Table;
struct Call_Record;

// The current tab of page 4: 16 recordings, 17 missed, 18 incoming, 19
// outgoing. Pages that open page 4 on a tab set it first.
extern int callRecordSubIcon;
// The key cursor over the four tabs (0..3: items 16..19).
extern int callRecordIconSelect;

constexpr int CALL_RECORD_TAB_RECORDINGS = 16, CALL_RECORD_TAB_MISSED = 17, CALL_RECORD_TAB_INCOMING = 18,
              CALL_RECORD_TAB_OUTGOING = 19;
// List types: the call lists' 0 incoming, 1 outgoing, 2 missed; 4 the recordings.
constexpr int CALL_LIST_INCOMING = 0, CALL_LIST_OUTGOING = 1, CALL_LIST_MISSED = 2, CALL_LIST_RECORDINGS = 4;

// The state of one list, kept between visits. Row r of list page p shows
// sub-list record entries - p x 5 - r - 1 (the newest first; the sub-list
// itself runs oldest first).
struct Call_Record_List_State {
    int32_t type;
    Qel_Table** list;        // the sub-list shown (pcall_record_incoming, ... or pvideo_record)
    int32_t page;            // list page shown
    int32_t pages;           // ceil(entries / 5)
    int32_t row;             // selected row on the page, 0..4
    int32_t rows_per_page;   // 5
    int32_t visited;         // 1 once shown since the type was set
    struct tm today;         // local time at the last Init
    char today_text[20];     // "yy/mm/dd "
    int32_t entries;         // entries when last shown (what the next show compares with)
};
extern Call_Record_List_State call_record_page;
extern Call_Record_List_State videoRecordPage;
// The list page 26 plays from.
extern Call_Record_List_State* recordPage;

// Page 26's state: the record played, its index in the sub-list, its
// ordinal (1 the newest) among the readable records, how many are readable,
// 0 while the clip's sound may still be switched on, a delete waiting for
// its confirmation.
extern Call_Record one_call_record_temp;
extern int playback_table_index;
extern int have_video_index;
extern int have_video_total;
extern int soundCtrl;
extern int deletVideoConfirm;

// Sets a list's type: page and row 0, five rows a page, not visited.
void set_call_record_page_type(int type);
void SetVideoRecordPageType(int type);

// Draws sub-list record index at (x, y), the area to the screen's edge
// cleared first: "[20<time>]<name>", or for a record named "---" the time,
// the translated "Node:" and the node. -1 when it cannot be read.
int display_one_call_record(int index, int x, int y);
int DisplayOneVideoRecord(int index, int x, int y);

// Page 26: plays the current record (the information line, "00:00" or
// "Image", the clip or photo started); turns to the next (1) or previous
// (0) readable record around the ends; moves the list's selection to the
// record played; shows the playback time.
int Playback_Act();
int playback_turn(int direction);
int playback_turn_next();
void Playback_UpdateListFocus();
void DisplayPlaybackTiming(int seconds);

// Page 25: the selected record of the call list, marked read, in detail.
// 0, -1 (no such record: the page goes back).
int display_one_call_record_detail();
// Calls the record's partner back (not a door station or class 12): its
// address into Call_Info, the IP call link started and the intercom call
// invited. 0, -1 (beep 2).
int CallRecord_CallStart(const Call_Record* record);

// What the pages ask of the application above them (app/hooks.cpp fills
// it): the control task's IP call link started towards an address (0, or
// -1 refused). Null: the call back refuses.
struct Call_Record_Page_Hooks {
    int (*caller_start)(const Global_Addr* address) = nullptr;
};
extern Call_Record_Page_Hooks call_record_page_hooks;
