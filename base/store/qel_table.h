// Table files (obj_TableProcess): the one CSV format of every table of the
// unit (parameters, call records, registrations, device maps, resource
// registry, name lists, camera lists) and the in-memory table with its lock.
//
// File form, every line ended by CR LF:
//   [TABLE_KEY_NAME]
//   key=,NAME,ROOM
//   max=,8,4
//   [TABLE_KEY_VALUE]
//   value=,Hall,12          one line per record
// A line "[TABLE_END]" ends reading where present; the writers never write it.
//
// What callers may rely on:
// - A record text is the column values joined by ",", not NUL-terminated.
//   The reader splits at "=" and ",", skips empty fields, trims blanks around
//   separators and cuts each value to its column's maximum. A value therefore
//   never holds ",", "=" or a line break: add_one_qel_record and
//   Modify_one_qel_record refuse (-1, with a diagnostic) a text that would
//   not load back. A text with fewer values than columns is accepted and
//   written with the missing commas at its end, so it loads back unchanged.
// - Every operation takes the table's own lock except get_keyname_index and
//   get_one_record_string. The table owns every block it holds; nothing
//   passed in is taken over (names, maximums and record texts are copied).
// - A record pointer returned by a look-up points into the table's record
//   array and stays valid until the next change of that table (add, delete,
//   modify, free). Serialise your own changes while you keep one.
// - A view (search_qel_table_with_key_value, create_one_qel_view) shares the
//   column names, maximums and record texts of its base table and owns its
//   record array. Shared blocks live as long as any table holding them: a
//   view stays valid whatever happens to its base, freeing it included.
//   Modify_one_qel_record with an unchanged length overwrites the base's
//   text in its block (views see the new text through the same pointer); any
//   other change gives the base a new text and leaves views with the old one.
//   Modifying a view's record gives the view a text of its own. A view
//   record belongs to its base while its text pointer equals the base
//   record's. release_one_qel_tabl and free_qel_table_file_buffer may be used
//   on base tables and views alike.
// - Every file write replaces the whole file through a temporary file, sync
//   and rename (plat_write_file_atomic): a failed or interrupted save leaves
//   the old file as it was. An existing file keeps its access mode.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct Qel_Key_Name {
    int32_t len;       // bytes of name
    const char* name;  // not NUL-terminated
};

struct Qel_Table_Record {
    int32_t len;       // bytes of text
    const char* text;  // not NUL-terminated
};

struct Qel_Table_Store;  // the blocks behind the pointers below; private to the module

// Made only by this module; freed with free_qel_table_file_buffer or
// release_one_qel_tabl. The fields are read-only for callers.
struct Qel_Table {
    int32_t column_count = 0;
    const int32_t* max_len = nullptr;          // one maximum byte length per column
    const Qel_Key_Name* key_name = nullptr;    // one name per column
    const Qel_Table_Record* records = nullptr;
    int32_t record_count = 0;
    Qel_Table_Store* store = nullptr;          // ownership and the table's lock
};

// Files. Paths are unit paths ("/mnt/nand1-2/...").

// The table stored at path, or null when the file is missing, unreadable or
// not a valid table file (a diagnostic says why for the last two). A file
// with a header and no record line does not load.
Qel_Table* load_qel_table_file(const char* path);

// Appends records first .. first + count - 1 as value lines. A missing or
// empty file gets the four header lines first. 0; -1 table missing or a
// record that cannot be stored; -2 first + count beyond the record count;
// -3 the file could not be read, created or written ("open %s error."), or
// it holds no table header of this table's column count.
int save_qel_table_file_buffer(Qel_Table* table, int first, int count, const char* path);

// Stores the whole table (header and every record) in place of whatever the
// file held, in one step. Use it instead of removing the file and saving
// 0 .. count - 1, which leaves no file at all if the power fails between.
// 0; -1 table missing or a record that cannot be stored; -3 as above.
int replace_qel_table_file_buffer(Qel_Table* table, const char* path);

// Rewrites the value lines number first .. first + count - 1 (numbered from
// 0 in the order the loader reads them) with the current texts of the same
// records. Each new line must have the length of the old one: a length
// change is refused and nothing is written. The file is never created.
// 0; -1 table missing, range beyond the record count, the file missing,
// unreadable or of another column count, fewer such lines than the range,
// a length change, or the write failed.
int modify_qel_table_file_buffer(Qel_Table* table, int first, int count, const char* path);

// Tables and records.

// A new empty table with copies of the names and maximums. Null when an
// argument is missing or zero, a maximum is not positive, a name is empty
// or holds a blank, "," or "=" (it would not load back), or memory is short.
Qel_Table* create_one_qel_table(int column_count, const Qel_Key_Name* names,
                                const int32_t* maximums);

// Appends a copy of the record. 0, or -1 when an argument is missing, the
// table has no columns, the text would not load back, or memory is short.
int add_one_qel_record(Qel_Table* table, const Qel_Table_Record* record);

// Removes record index; later records move down by one. 0 or -1.
int delete_one_qel_record(Qel_Table* table, int index);

// Replaces the text of record index with a copy of the given one. 0, or -1
// when the index is not below the record count, the table has no columns,
// the text would not load back, or memory is short.
int Modify_one_qel_record(const Qel_Table_Record* record, Qel_Table* table, int index);

// Record index, or null when the table has no columns or the index is out of
// range.
const Qel_Table_Record* get_one_qel_record_without_keyvalue(Qel_Table* table, int index);

// The n-th record (from 0, in table order) whose field in the named column
// holds value as a substring, compared in upper case. Null when no column
// has that name or fewer records match.
const Qel_Table_Record* get_one_qel_record(Qel_Table* table, const char* column_name,
                                           const char* value, int n);

// A view holding the records whose field in the named column, in upper
// case, equals the upper-case value (exact != 0) or holds it (exact == 0),
// in table order; record count 0 when none match. Null when the table is
// missing or empty or no column has that name.
Qel_Table* search_qel_table_with_key_value(Qel_Table* table, const char* column_name,
                                           const char* value, int exact);

// An empty view with the columns of table, to be filled with
// add_one_qel_view_record in an order of the caller's choice. Null when the
// table is missing or memory is short.
Qel_Table* create_one_qel_view(Qel_Table* table);

// Appends record index of table to view, sharing its text. 0, or -1 when an
// argument is missing, view is not a view, the index is out of range, the
// view was not made from table (or a view of it), or memory is short.
int add_one_qel_view_record(Qel_Table* view, Qel_Table* table, int index);

// Frees a view (or a table). 0.
int release_one_qel_tabl(Qel_Table* view);

// Frees a table (or a view). 0.
int free_qel_table_file_buffer(Qel_Table* table);

// Fields and columns.

// Index of the first column whose name equals the first bytes of name
// (compared over the column name's length, case unchanged); -1 when none.
int get_keyname_index(const Qel_Table* table, const char* name);

// Copies field column_index of the record (split at ",", empty fields
// skipped) into buffer, without a NUL: at most *length bytes; when the field
// is shorter, *length becomes its length. Callers clear their buffer first.
// 0, or -1 when the record has fewer fields.
int get_one_record_string(const Qel_Table_Record* record, int column_index, char* buffer,
                          int* length);

// get_one_record_string on record record_index, column named by the upper-
// case column_name (a column matches when the name's first bytes, over the
// column name's length, equal it). 0; -1 table missing, record index out of
// range or the field does not exist; -2 no columns or no records; -3 no
// column matches.
int get_one_table_record_string(Qel_Table* table, int record_index, const char* column_name,
                                char* buffer, int* length);

// Occurrences of character in the NUL-terminated text.
int GetStringDelimCnt(const char* text, char character);

// Decimal digits of n (1 for 0; the sign is not counted).
int getNumberCount(int n);

// Does nothing; 0.
int printf_one_table(const Qel_Table* table);

// The same reader and writer on memory, for tools and tests.

// The table held by text in file form, or null as load_qel_table_file.
// name is used in diagnostics.
Qel_Table* load_qel_table_text(std::string_view text, const char* name = "table");

// A record line whose values the reader cut short: a NUL in the line (the
// reader stops there) or a "=" inside a value (read as a separator).
struct Qel_Cut_Record {
    int record;  // record number in the loaded table
    char what;   // '=' or '\0'
};
// Every such record of text, in record order; empty when the text holds no
// table. The texts themselves are not reported (they may be secrets).
std::vector<Qel_Cut_Record> qel_table_cut_records(std::string_view text);

// The whole table in file form (what replace_qel_table_file_buffer writes).
// 0, or -1 when the table is missing or a record cannot be stored.
int qel_table_file_text(Qel_Table* table, std::string& out);
