// Call records (obj_call_record): the unit's history of calls, clips and
// photos in one circular table file of at most 121 records, the unread
// missed-call count and its LED, and the sub-lists the record pages show.
//
// The table "/mnt/nand1-2/call_record_table.csv" has the nine columns of
// CALL_RECORD_KEYNAME_TAB. Row 0 is the header record (event type 3, its
// TARGET_ID the next row to write); rows 1..121 hold records, and once all
// are used each new record overwrites the oldest. Every row is 106
// characters: "%02d,%02d,%02x,%04x,%04x,%s,%s,%s,%s" with INPUT, NAME and
// RELATION written as "/" and the text right-aligned to 9, 21 and 40
// characters and the 14-character TIME.
#pragma once

#include "base/store/qel_table.h"

#include <pthread.h>

#include <atomic>
#include <cstdint>

// Property bits of a record.
constexpr int32_t CALL_RECORD_MISSED = 0x01;
constexpr int32_t CALL_RECORD_READ = 0x40;
constexpr int32_t CALL_RECORD_DELETED = 0x80;

constexpr int CALL_RECORD_MAX = 121;       // record rows 1..121 after the header
constexpr int CALL_RECORD_ROW_LEN = 106;   // characters of every row
constexpr int CALL_RECORD_INPUT_MAX = 8;   // longest texts a row holds
constexpr int CALL_RECORD_NAME_MAX = 20;
constexpr int CALL_RECORD_RELATION_MAX = 39;

// One record in memory; texts are zero-terminated.
struct Call_Record {
    int32_t event_type;    // 0 call, 1 recording, 3 header row
    int32_t sub_type;      // 1 incoming, 0 outgoing, 2 recording
    int32_t property;      // CALL_RECORD_* bits
    int32_t target_id;     // partner's device class * 32 + number; header: the next row
    int32_t target_node;   // partner's node id
    char input[10];
    char name[22];
    char time[20];
    char relation[44];     // the clip or photo of the record, or "-"
};

extern const char* const CALL_RECORD_KEYNAME_TAB[9];

// The circular write: state -1 not ready, 0 ready; the next row (1..121).
struct Record_Circle_Write {
    int32_t state;
    int32_t next_row;
};

// Module state, guarded by Call_Record_Lock (miss_call_cnt is read without it).
extern Qel_Table* pcall_record_table;
extern Qel_Table* pcall_record_incoming;
extern Qel_Table* pcall_record_outgoing;
extern Qel_Table* pcall_record_missed;
extern Qel_Table* pvideo_record;
extern Record_Circle_Write RecordTb_CircleWrite_Run;
extern std::atomic<int32_t> miss_call_cnt;
extern pthread_mutex_t Call_Record_Lock;

// Loads or recreates the call-record table (run by the parameter server's thread at start). 0.
int api_load_call_record();
// At start, once the cut clips are mended: a record that names a clip the
// card's video folder does not hold (a kill between the two, a card changed
// or cleaned elsewhere) keeps its call and names no clip ("-"), each with a
// line. Nothing changes while the folder cannot be read (no card). The count
// changed, -1 when the table could not be stored.
int call_record_forget_lost_clips();

// Time-stamps the record and writes it at the next row of the table; a
// stored missed call raises the missed-call count, posts inform 20 and
// lights the missed-call LED. 0, or -1 (nothing stored).
int api_register_one_call_record(Call_Record* record);

// Builds sub-list 0 incoming, 1 outgoing, 2 missed, 3 recordings; 4
// recounts the unread missed calls. 0, or -1 when no table or no view.
int call_record_filter(int kind);

// Reads row index of the main table or of a sub-list into record. -1 when
// the row is missing or unreadable or, for a sub-list, no longer belongs to
// the main table. The _inner twin runs with Call_Record_Lock already held.
int get_callrecord_table_record_items(Qel_Table* table, int index, Call_Record* record);
int get_callrecord_table_record_items_inner(Qel_Table* table, int index, Call_Record* record);

// A sub-list record: kind 0 mark read, 1 mark deleted, 2 delete its media
// file and mark deleted. 0, or -1.
int call_record_modify(const Qel_Table_Record* record, int kind);

// Marks every unread missed call read, zeroes the count, puts the LED out. 0, or -1.
int call_record_allmiss_mark_read();

// Frees room for photos (before every photo capture): with more than 119
// photo records, removes the 20 oldest photo files and marks their rows. 0, or -1.
int call_record_delete_last_20_jpeg();

// Deletes every record's media file and recreates an empty table (factory reset).
void call_record_delete_all();

// The unread missed-call count.
int32_t get_miss_call_nums();

// The row of the logical index (0 = the oldest record), or -1. The caller
// holds Call_Record_Lock (the filters and the record pages do).
int RecordTb_CircleWrite_Add_IndexTransfer(int index);

// The main table's row of a sub-list record (same row text), or -1. The
// _inner form runs with Call_Record_Lock held.
int call_record_get_total_index(const Qel_Table_Record* record);
int call_record_get_total_index_inner(const Qel_Table_Record* record);

// The older sub-list builders, kept beside the filters: a view of the
// records (oldest first, never a deleted one) whose raw column texts match,
// EVENT_TYPE "00" and EVENT_SUB_TYPE "01" (sub_type 1, incoming) or "00"
// (sub_type 0, outgoing), or EVENT_TYPE "01" (the recordings). The caller
// owns the view and frees it with its free_ twin (null is fine). Null
// without a table, for another sub type, or when memory is short.
Qel_Table* create_call_record_index_table(int sub_type);
void free_call_record_index_table(Qel_Table* view);
Qel_Table* create_video_record_index_table();
void free_video_record_index_table(Qel_Table* view);
