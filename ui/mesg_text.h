// The built-in message table and its lookups: each message id has a name
// ("MESG_TEXT_" + the message name, the key of its translation in a language
// pack, ui/language.h) and an English default text. Read-only; any thread.
#pragma once

#include <cstdint>

struct Mesg_Text_Row {
    uint32_t id;       // 1..323 (301 is not used); MESG_TEXT_END_ID ends the table
    const char* name;  // "MESG_TEXT_" + message name
    const char* text;  // English default
};

constexpr uint32_t MESG_TEXT_END_ID = 0xFFFFFFFFu;
constexpr int MESG_TEXT_ROW_COUNT = 322;
constexpr const char* MESG_TEXT_PREFIX = "MESG_TEXT_";
constexpr const char* MESG_TEXT_EXPORT_FILE = "/mnt/nand1-2/res/menu_lang_mesg.def";

// 322 rows in id order, then the end row (id MESG_TEXT_END_ID, no texts).
extern const Mesg_Text_Row global_mesg_text_tab[MESG_TEXT_ROW_COUNT + 1];

// The message name (the row's name without "MESG_TEXT_"); nullptr when the id
// is not in the table.
const char* get_global_mesg_org_with_id(uint32_t id);
// The default text; nullptr when the id is not in the table.
const char* get_global_mesg_tra_with_id(uint32_t id);
// By message name (without the prefix): the default text or nullptr; the id
// or -1.
const char* get_global_mesg_tra_with_org(const char* name);
int get_global_mesg_id_with_org(const char* name);

// Writes the translators' template MESG_TEXT_EXPORT_FILE: the UTF-16LE mark,
// then one UTF-16LE line "<row name>,<default text>\r\n" a row. 0, or -1 when
// the file cannot be made.
int export_global_mesg_text_file();
