// Languages: the language file (which languages the unit offers, the current
// and the default one, each one's pack file and writing direction), the pack
// of the current language (translations of message names and item texts, kept
// in the list unicode_str_list), the text lookups of the drawing code and the
// right-to-left reordering.
//
// The language file's record is shared: the video-menu thread reads it and
// the control task restores the default language, so every entry point below
// that touches it holds one lock, which also covers the file's rewrite. The
// pack's list is the video-menu thread's alone.
#pragma once

#include <cstdint>

constexpr const char* LANGUAGE_INI_FILE = "/mnt/nand1-2/res/language.ini";
constexpr const char* LANGUAGE_RES_DIR = "/mnt/nand1-2/res/";

constexpr int LANGUAGE_LIST_MAX = 64;     // enable, name, file and invert lines
constexpr int LANGUAGE_INI_LINE_MAX = 200;
constexpr int LANGUAGE_ID_LEN = 3;
constexpr int LANGUAGE_NAME_LINE_MAX = 30;
constexpr int LANGUAGE_FILE_LINE_MAX = 60;
constexpr int LANGUAGE_INVERT_LINE_MAX = 9;
constexpr int LANGUAGE_PACK_LINE_MAX = 300;  // bytes, CR LF included
// The most UTF-16 units of a text of a pack line: room for any source or
// translation the lookups copy out.
constexpr int LANGUAGE_TEXT_MAX_UNITS = LANGUAGE_PACK_LINE_MAX / 2;

// The language file in memory (lanIni). Lines are kept whole ("id=value",
// blanks removed); a list ends at its first empty line.
struct Language_Ini_File {
    int32_t total;
    char enable[LANGUAGE_LIST_MAX][LANGUAGE_ID_LEN + 1];
    char name[LANGUAGE_LIST_MAX][LANGUAGE_NAME_LINE_MAX + 1];
    char file[LANGUAGE_LIST_MAX][LANGUAGE_FILE_LINE_MAX + 1];
    char cur[LANGUAGE_ID_LEN + 1];
    char def[LANGUAGE_ID_LEN + 1];
    char invert[LANGUAGE_LIST_MAX][LANGUAGE_INVERT_LINE_MAX + 1];
};

// ---- The language file ----------------------------------------------------

// Reads LANGUAGE_INI_FILE into the record (cleared first). -1 when it cannot
// be opened, else 0 (a malformed file keeps what was read before the fault).
int load_language_ini();
// Makes an enabled id current and rewrites the whole file (atomic replace,
// then a sync). -1 when the id is not enabled (the file is left as it is) or
// the file cannot be written.
int set_cur_language_id(const char* id);
int set_cur_language_id_by_index(int index);
// Makes the default id current (set_cur_language_id).
int RestoreLanguageDefault();
int get_total_language_num();
// The current id into out (4 bytes). 0.
int get_cur_language_id(char* out);
// Index of the current id among the enabled ids, -1 when none.
int get_cur_language_index();
// The enabled id at index into out (4 bytes); -1 when index >= total.
int get_one_language_id_with_offset(int index, char* out);
// The language's name into out (LANGUAGE_NAME_LINE_MAX + 1 bytes); -1 none.
int get_one_language_pack_name(const char* id, char* out);
int get_one_language_pack_name_by_index(int index, char* out);
// The pack's file name into out (LANGUAGE_FILE_LINE_MAX + 1 bytes); -1 none.
int get_one_language_pack_file(const char* id, char* out);
// The invert flag (0 or 1) into out; 0 when the id has no invert line.
// 0 found, -1 none.
int get_one_language_invert_flag(const char* id, int* out);
// The 3 characters after the line's "=" into out (4 bytes); -1 without "=".
int GetLanguageId(const char* line, char* out);

// The resource language of the menu resources: always 0 (translations come
// from the pack, not from image variants).
int GetCurLanguage();

// The usable-language record {usable count, current index}; no caller.
int LanguageInit(int usable_count);
int GetMaxUsableLanguageNum();
int GetCurLanguageIndex();
int SetCurLanguage(int index);

// ---- The language pack ----------------------------------------------------

// Node types of unicode_str_list.
constexpr int UNICODE_STR_ITEM = 0;     // ICON_TEXT_ line: id is the item text code
constexpr int UNICODE_STR_MESSAGE = 2;  // MESG_TEXT_ line: id 0, source the message name

// One translated string (texts UTF-16LE in host order, lengths in bytes).
struct Unicode_Str_Node {
    int type;
    int id;
    int org_len;
    uint16_t* org;
    int tra_len;
    uint16_t* tra;
    Unicode_Str_Node* prev;
    Unicode_Str_Node* next;
};

// (Re)loads the pack of the current language. 0, or -1 with "open menu
// language locale:<path> failed..." or "unknow file format".
int load_menu_unicode_resource();

// The list: circular, doubly linked, nodes in file order.
void api_init_unicode_str_list();
void add_unicode_str_node(Unicode_Str_Node* node);  // append at the tail
void del_unicode_str_node(Unicode_Str_Node* node);  // unlink
// A node with copies of the texts (lengths in bytes, at most
// 2 x LANGUAGE_TEXT_MAX_UNITS each). 0, -1 when refused.
int api_add_one_unicode_str_node(int type, int id, const uint16_t* org, int org_len, const uint16_t* tra,
                                 int tra_len);
// Unlinks and frees the first node of that type and id. 0, -1 none.
int api_del_one_iunicode_str_node(int type, int id);
void api_del_all_unicode_str_node();
bool unicode_str_list_is_empty();
// In text[0, end): the field after the first start_mark (from the start of
// the text when start_mark is 0) up to the next end_mark (or end), trailing
// blanks dropped, into field_out / length_out (units). The index after the
// field's end mark, or -1 when the start mark is missing.
int find_one_unicode_str(const uint16_t* text, int end, uint16_t start_mark, uint16_t end_mark,
                         const uint16_t** field_out, int* length_out);
// Turns one pack line (UTF-16, its CR LF removed or not) into a node; 0, or
// -1 when the line is not one of the two forms (it is skipped).
int api_get_node_data_from_raw_buffer(const uint16_t* line, int units);

// Translation of the first node whose source has that length (bytes) and
// those units into out; *out_length is the room in bytes on entry, the bytes
// copied on return. 1 found, 0 not.
int api_get_one_unicode_str(const uint16_t* source, int length, uint16_t* out, int* out_length);
// The node of that type and id; each out has room for
// LANGUAGE_TEXT_MAX_UNITS units; lengths in bytes. 1 found, 0 not.
int api_get_one_unicode_both_str(int type, int id, uint16_t* org_out, int* org_len, uint16_t* tra_out,
                                 int* tra_len);
// The text a message id shows: the pack's translation of its name when found
// and not empty, else its default text, into out (room for out_units). The
// units written, -1 when the id is not in the table.
int get_mesg_text_with_id(uint32_t id, uint16_t* out, int out_units);
// The translation of an item text code (ICON_TEXT_%03d) into out (room for
// LANGUAGE_TEXT_MAX_UNITS units); the units, 0 when there is none.
int get_icon_text_with_code(int code, uint16_t* out);

// Each byte becomes one character; the count.
int api_ascii_to_unicode(const char* text, int length, uint16_t* out);

// The invert flag of the current language, set when the pack is loaded.
extern int cur_unicode_invert_flag;
int get_cur_unicode_invert_flag();
// Reorders a text (length in bytes) in place for the left-to-right glyph
// drawing, so that it reads right to left while each run of Latin
// characters keeps its own order. Texts without a character above U+00FF
// stay as they are.
void Unicode_Invert(uint16_t* text, int length);

// Debugging prints; no caller.
void printf_each_unicode_str_node();
void printf_one_unicode_str(int type, int id);
