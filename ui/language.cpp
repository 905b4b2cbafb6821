// Languages: the language file and its rewrite, the pack of the current
// language in unicode_str_list, the text lookups and the right-to-left
// reordering.
#include "ui/language.h"

#include "ui/mesg_text.h"
#include "ui/text_codec.h"

#include "platform/unit_root.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

// Holds the choice of language and the translations looked up for menu and message texts. A state
// machine reads the language file line by line into lanIni; the getters read that record, and the
// setters change its current id and write the whole file anew, under lanIni_lock.
// load_menu_unicode_resource takes the current id and its pack file from the record and turns the
// pack's lines into nodes of a circular list, which the lookups search by original text or by type
// and number. The language file therefore has to be loaded before the pack. The list has no lock,
// so loading a pack must not overlap with lookups.
int cur_unicode_invert_flag = 0;

namespace {

// ---- The language file ----------------------------------------------------

Language_Ini_File lanIni;
// Not recursive: the helpers that use the record expect it to be held, and a public function that
// takes it must not be called from inside them.
std::mutex lanIni_lock;  // the record and the file's rewrite

// A pack or language file never needs more than this; a larger one is cut.
constexpr size_t kLanguageFileMax = 64u << 10;
constexpr size_t kPackFileMax = 4u << 20;

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Step 1 of the reading: blanks after "[" or "=" and before "]" or "="
// removed, leading and trailing blanks dropped.
std::string tidy_ini_line(std::string_view raw)
{
    std::string s;
    // "cur = en " becomes "cur=en" and "[ language flag ]" becomes "[language flag]"; the blank
    // between two words stays.
    for (size_t i = 0; i < raw.size(); i++) {
        const char c = raw[i];
        if (is_blank(c)) {
            // Skipped blanks are not appended, so the last character kept is still "[" or "=" for
            // the whole run of blanks.
            if (s.empty() || s.back() == '[' || s.back() == '=') continue;
            size_t j = i;
            while (j < raw.size() && is_blank(raw[j])) j++;
            if (j == raw.size() || raw[j] == ']' || raw[j] == '=') {
                // One short of the next character, because the loop's own step follows.
                i = j - 1;
                continue;
            }
        }
        s += c;
    }
    return s;
}

bool has(const std::string& line, const char* word) { return line.find(word) != std::string::npos; }

// Copies a line into its slot; a longer line is cut to it with a diagnostic.
void store_line(char* slot, size_t room, const std::string& line, const char* list)
{
    if (line.size() > room) printf("language.ini: %s line \"%s\" longer than %zu characters, cut\n", list,
                                   line.c_str(), room);
    // The slot has to hold room + 1 bytes, the last for the terminator.
    const size_t n = std::min(line.size(), room);
    memcpy(slot, line.data(), n);
    slot[n] = '\0';
}

// The first empty id ends the list, whatever the later slots hold.
int enabled_count()
{
    int n = 0;
    while (n < LANGUAGE_LIST_MAX && lanIni.enable[n][0] != '\0') n++;
    return n;
}

// The line of a list that starts with the id and "=" (an id's letters
// elsewhere in a line, inside a file name say, never match); nullptr none.
template <size_t N>
const char* find_id_line(const char (&lines)[LANGUAGE_LIST_MAX][N], const char* id)
{
    if (id == nullptr || id[0] == '\0') return nullptr;
    // The bounded length means that an id without a terminator in reach is refused and not read to
    // its end.
    const size_t len = strnlen(id, LANGUAGE_ID_LEN + 1);
    if (len > LANGUAGE_ID_LEN) return nullptr;
    // The "=" has to follow the id at once, so "en" does not match a line "eng=...". The result
    // points into the record, right after the "=", and holds only while the lock is kept.
    for (int i = 0; i < LANGUAGE_LIST_MAX && lines[i][0] != '\0'; i++)
        if (strncmp(lines[i], id, len) == 0 && lines[i][len] == '=') return lines[i] + len + 1;
    return nullptr;
}

int enabled_index(const char* id)
{
    if (id == nullptr) return -1;
    // The comparison includes the terminator, so an id that is just the beginning of another does
    // not match.
    for (int i = 0; i < enabled_count(); i++)
        if (strncmp(lanIni.enable[i], id, LANGUAGE_ID_LEN + 1) == 0) return i;
    return -1;
}

// out needs LANGUAGE_ID_LEN + 1 bytes. strncpy fills the rest with zeros but sets no terminator on
// a full-length id, hence the line after it.
void copy_id(char* out, const char* id)
{
    strncpy(out, id, LANGUAGE_ID_LEN);
    out[LANGUAGE_ID_LEN] = '\0';
}

int language_total()
{
    // Bounds the loops and indexes that run over the enable list by this number.
    return std::clamp<int32_t>(lanIni.total, 0, LANGUAGE_LIST_MAX);
}

// The states follow the order of the file and only move forward, so a line that comes too early is
// passed over: a "cur" line before "total" has no effect.
enum class Ini_State { Flag, Def, Total, Cur, Enable, Name, File, Invert };

// false: the reading stops here.
bool ini_line(Ini_State& st, const std::string& line, int (&counts)[4])
{
    char id[LANGUAGE_ID_LEN + 1];
    const bool eq = line.find('=') != std::string::npos;
    // counts holds the lines stored so far: 0 for enable, 1 for name, 2 for file, 3 for invert. A
    // full list ends the whole reading, and the sections after it stay empty.
    auto add = [&](int list, auto& lines, size_t room, const char* what) {
        if (counts[list] == LANGUAGE_LIST_MAX) {
            printf("language.ini: more than %d %s lines, reading stops\n", LANGUAGE_LIST_MAX, what);
            return false;
        }
        store_line(lines[counts[list]++], room, line, what);
        return true;
    };
    switch (st) {
    case Ini_State::Flag:
        if (has(line, "[language flag]")) st = Ini_State::Def;
        return true;
    case Ini_State::Def:
    case Ini_State::Total:
    case Ini_State::Cur: {
        const char* key = st == Ini_State::Def ? "def" : st == Ini_State::Total ? "total" : "cur";
        // A line without the awaited word is skipped, but one that has the word and no "=" ends
        // the reading.
        if (!has(line, key)) return true;
        if (!eq) {
            printf("language.ini: \"%s\" has no \"=\", reading stops\n", line.c_str());
            return false;
        }
        if (st == Ini_State::Total) {
            // Text that is no number reads as 0, and then no language can be chosen by index.
            const long total = strtol(line.c_str() + line.find('=') + 1, nullptr, 10);
            if (total < 0 || total > LANGUAGE_LIST_MAX)
                printf("language.ini: total %ld out of 0..%d\n", total, LANGUAGE_LIST_MAX);
            lanIni.total = static_cast<int32_t>(std::clamp<long>(total, 0, LANGUAGE_LIST_MAX));
            st = Ini_State::Cur;
            return true;
        }
        // The test for "=" above guarantees that id gets filled here; it has no value before.
        GetLanguageId(line.c_str(), id);
        memcpy(st == Ini_State::Def ? lanIni.def : lanIni.cur, id, sizeof id);
        st = st == Ini_State::Def ? Ini_State::Total : Ini_State::Enable;
        return true;
    }
    case Ini_State::Enable:
        if (has(line, "enable")) {
            if (counts[0] == LANGUAGE_LIST_MAX) {
                printf("language.ini: more than %d enable lines, reading stops\n", LANGUAGE_LIST_MAX);
                return false;
            }
            // An enable line without "=" is skipped and takes no slot.
            if (GetLanguageId(line.c_str(), id) == 0) memcpy(lanIni.enable[counts[0]++], id, sizeof id);
        } else if (has(line, "[language name]")) {
            st = Ini_State::Name;
        }
        return true;
    case Ini_State::Name:
        // In the three list sections a line with "=" is an entry, and only a line without one is
        // looked at as the next heading.
        if (eq) return add(1, lanIni.name, LANGUAGE_NAME_LINE_MAX, "name");
        if (has(line, "[language file]")) st = Ini_State::File;
        return true;
    case Ini_State::File:
        if (eq) return add(2, lanIni.file, LANGUAGE_FILE_LINE_MAX, "file");
        if (has(line, "[invert flag]")) st = Ini_State::Invert;
        return true;
    case Ini_State::Invert:
        if (eq) return add(3, lanIni.invert, LANGUAGE_INVERT_LINE_MAX, "invert");
        return true;
    }
    return true;
}

void append_lines(std::string& out, const char* head, const char* lines, size_t stride)
{
    out += head;
    // Takes a two-dimensional array as one block: entry i starts at i * stride, and the first
    // empty entry ends the list.
    for (int i = 0; i < LANGUAGE_LIST_MAX && lines[i * stride] != '\0'; i++) {
        out += &lines[i * stride];
        out += "\r\n";
    }
}

// The caller holds lanIni_lock. An id that is not enabled is refused before the record or the file
// is touched.
int set_cur_language_id_locked(const char* id)
{
    if (enabled_index(id) < 0) return -1;
    copy_id(lanIni.cur, id);
    // The file is built from the record alone, so lines the reading passed over are not kept. The
    // sections must come in the order of Ini_State, or the next reading would miss them.
    std::string out = "[language flag]\r\n";
    char line[64];
    snprintf(line, sizeof line, "def = %s\r\n", lanIni.def);
    out += line;
    snprintf(line, sizeof line, "total = %d\r\n", lanIni.total);
    out += line;
    snprintf(line, sizeof line, "cur = %s\r\n", lanIni.cur);
    out += line;
    for (int i = 0; i < language_total(); i++) {
        snprintf(line, sizeof line, "enable = %s\r\n", lanIni.enable[i]);
        out += line;
    }
    append_lines(out, "\r\n[language name]\r\n", &lanIni.name[0][0], sizeof lanIni.name[0]);
    append_lines(out, "\r\n[language file]\r\n", &lanIni.file[0][0], sizeof lanIni.file[0]);
    append_lines(out, "\r\n[invert flag]\r\n", &lanIni.invert[0][0], sizeof lanIni.invert[0]);
    // The replace syncs the new file and its folder.
    if (plat_write_file_atomic(LANGUAGE_INI_FILE, out.data(), out.size()) != 0) {
        printf("language.ini: %s not written\n", LANGUAGE_INI_FILE);
        return -1;
    }
    return 0;
}

// ---- The usable-language record (no caller) --------------------------------

struct {
    uint8_t usable;
    uint8_t current;
} language;

// ---- The pack --------------------------------------------------------------

Unicode_Str_Node list_head{0, 0, 0, nullptr, 0, nullptr, &list_head, &list_head};

bool is_blank16(uint16_t c) { return c == ' ' || c == '\t'; }

// Compares the low byte of each unit and does not check the length; the caller makes sure that the
// line is at least as long as the prefix.
bool prefix_is(const uint16_t* line, const char* prefix)
{
    for (size_t i = 0; prefix[i] != '\0'; i++)
        if ((line[i] & 0xFF) != static_cast<uint8_t>(prefix[i])) return false;
    return true;
}

// The copy belongs to the node and is released by free_node. It gets a closing 0, so an empty text
// is a valid pointer too, and an odd byte count is rounded down.
uint16_t* copy_units(const uint16_t* text, int bytes)
{
    const int units = bytes / 2;
    auto* p = new uint16_t[static_cast<size_t>(units) + 1];
    if (units > 0) memcpy(p, text, static_cast<size_t>(units) * 2);
    p[units] = 0;
    return p;
}

void free_node(Unicode_Str_Node* n)
{
    delete[] n->org;
    delete[] n->tra;
    delete n;
}

// The lines of a pack after its mark, as UTF-16 in host order; false for an
// unknown mark.
bool pack_lines(const std::string& data, std::vector<std::vector<uint16_t>>& lines)
{
    const auto* s = reinterpret_cast<const uint8_t*>(data.data());
    const size_t n = data.size();
    auto add_line = [&](std::vector<uint16_t> line, size_t bytes) {
        // The limit is in bytes and the line in units of 2, hence the half in the cut.
        if (bytes > static_cast<size_t>(LANGUAGE_PACK_LINE_MAX)) {
            printf("language pack: line %zu of %zu bytes longer than %d, cut\n", lines.size() + 1, bytes,
                   LANGUAGE_PACK_LINE_MAX);
            line.resize(LANGUAGE_PACK_LINE_MAX / 2);
        }
        lines.push_back(std::move(line));
    };
    if (n >= 2 && ((s[0] == 0xFF && s[1] == 0xFE) || (s[0] == 0xFE && s[1] == 0xFF))) {
        const bool le = s[0] == 0xFF;
        printf(le ? "unicode little endian file format\n" : "unicode big endian file format\n");
        std::vector<uint16_t> line;
        // An odd last byte is left out.
        for (size_t i = 2; i + 1 < n; i += 2) {
            // The bytes 41 00 after a little-endian mark and 00 41 after a big-endian one both
            // give 0x0041.
            const uint16_t c = le ? static_cast<uint16_t>(s[i] | s[i + 1] << 8)
                                  : static_cast<uint16_t>(s[i] << 8 | s[i + 1]);
            line.push_back(c);
            // The line feed stays in the line; api_get_node_data_from_raw_buffer stops at it.
            if (c == '\n') {
                // Taken before the move, which leaves the size of line unspecified.
                const size_t bytes = line.size() * 2;
                add_line(std::move(line), bytes);
                line.clear();
            }
        }
        // A last line without a line feed counts as well.
        if (!line.empty()) add_line(line, line.size() * 2);
        return true;
    }
    if (n >= 3 && s[0] == 0xEF && s[1] == 0xBB && s[2] == 0xBF) {
        printf("unicode utf8 file format\n");
        size_t start = 3;
        while (start < n) {
            const size_t lf = data.find('\n', start);
            const size_t end = lf == std::string::npos ? n : lf + 1;
            const size_t bytes = std::min(end - start, static_cast<size_t>(LANGUAGE_PACK_LINE_MAX));
            if (end - start > bytes)
                printf("language pack: line %zu of %zu bytes longer than %d, cut\n", lines.size() + 1, end - start,
                       LANGUAGE_PACK_LINE_MAX);
            // UTF-8 never needs more UTF-16 units than it has bytes: one byte gives one unit, four
            // bytes give two. The byte count is therefore room enough.
            std::vector<uint16_t> line(bytes);
            const int count = utf82unicode(data.data() + start, static_cast<int>(bytes), line.data());
            // A line that cannot be converted becomes an empty one, which the parser passes over,
            // so the rest of the pack still loads.
            line.resize(count < 0 ? 0 : static_cast<size_t>(count));
            lines.push_back(std::move(line));
            start = end;
        }
        return true;
    }
    printf("unknow file format\n");
    return false;
}

}  // namespace

// ---- The language file ----------------------------------------------------

int load_language_ini()
{
    std::lock_guard<std::mutex> lock(lanIni_lock);
    // Cleared before the file is read, so after a failure the record is empty and does not keep
    // the earlier languages. The zeros also mark the end of each list.
    memset(&lanIni, 0, sizeof lanIni);
    std::string data;
    if (plat_read_file(LANGUAGE_INI_FILE, data, kLanguageFileMax) != 0) {
        printf("language.ini: %s cannot be opened\n", LANGUAGE_INI_FILE);
        return -1;
    }
    Ini_State st = Ini_State::Flag;
    int counts[4] = {0, 0, 0, 0};
    size_t start = 0;
    while (start < data.size()) {
        // Both characters end a line, so CR LF gives an empty one in between, which is dropped
        // below.
        size_t end = data.find_first_of("\r\n", start);
        if (end == std::string::npos) end = data.size();
        std::string_view raw(data.data() + start, end - start);
        start = end + 1;
        if (raw.size() > static_cast<size_t>(LANGUAGE_INI_LINE_MAX)) {
            printf("language.ini: a line of %zu characters, cut to %d\n", raw.size(), LANGUAGE_INI_LINE_MAX);
            raw = raw.substr(0, LANGUAGE_INI_LINE_MAX);
        }
        const std::string line = tidy_ini_line(raw);
        if (line.empty()) continue;
        printf("%s\n", line.c_str());
        // A stopped reading is no failure: what was stored up to then stays in use and the result
        // is 0.
        if (!ini_line(st, line, counts)) break;
    }
    return 0;
}

int set_cur_language_id(const char* id)
{
    std::lock_guard<std::mutex> lock(lanIni_lock);
    return set_cur_language_id_locked(id);
}

int set_cur_language_id_by_index(int index)
{
    std::lock_guard<std::mutex> lock(lanIni_lock);
    // Bounded by the stated total and by the ids actually present: a total of 5 with three enable
    // lines allows 0 to 2.
    if (index < 0 || index >= language_total() || index >= enabled_count()) return -1;
    char id[LANGUAGE_ID_LEN + 1];
    copy_id(id, lanIni.enable[index]);
    return set_cur_language_id_locked(id);
}

int RestoreLanguageDefault()
{
    std::lock_guard<std::mutex> lock(lanIni_lock);
    char id[LANGUAGE_ID_LEN + 1];
    copy_id(id, lanIni.def);
    // The default has to be in the enable list like any other id; otherwise the current language
    // stays.
    return set_cur_language_id_locked(id);
}

int get_total_language_num()
{
    std::lock_guard<std::mutex> lock(lanIni_lock);
    // The number stated in the file, which may differ from the count of enable lines.
    return lanIni.total;
}

int get_cur_language_id(char* out)
{
    std::lock_guard<std::mutex> lock(lanIni_lock);
    copy_id(out, lanIni.cur);
    return 0;
}

int get_cur_language_index()
{
    std::lock_guard<std::mutex> lock(lanIni_lock);
    // -1 stands both for no current id and for one that is not enabled.
    return lanIni.cur[0] == '\0' ? -1 : enabled_index(lanIni.cur);
}

int get_one_language_id_with_offset(int index, char* out)
{
    std::lock_guard<std::mutex> lock(lanIni_lock);
    if (index < 0 || index >= language_total() || index >= enabled_count()) return -1;
    copy_id(out, lanIni.enable[index]);
    return 0;
}

int get_one_language_pack_name(const char* id, char* out)
{
    std::lock_guard<std::mutex> lock(lanIni_lock);
    const char* v = find_id_line(lanIni.name, id);
    if (v == nullptr) return -1;
    // out needs LANGUAGE_NAME_LINE_MAX + 1 bytes; it is left untouched when the id has no line.
    snprintf(out, LANGUAGE_NAME_LINE_MAX + 1, "%s", v);
    return 0;
}

int get_one_language_pack_name_by_index(int index, char* out)
{
    char id[LANGUAGE_ID_LEN + 1];
    // Each of the two calls takes the lock for itself; holding it around both would deadlock.
    if (get_one_language_id_with_offset(index, id) != 0) return -1;
    return get_one_language_pack_name(id, out);
}

int get_one_language_pack_file(const char* id, char* out)
{
    std::lock_guard<std::mutex> lock(lanIni_lock);
    const char* v = find_id_line(lanIni.file, id);
    if (v == nullptr) return -1;
    snprintf(out, LANGUAGE_FILE_LINE_MAX + 1, "%s", v);
    return 0;
}

int get_one_language_invert_flag(const char* id, int* out)
{
    std::lock_guard<std::mutex> lock(lanIni_lock);
    // out is written in either case: 0 when the id has no line, and 1 only for the value 1, so "2"
    // gives 0 as well.
    const char* v = find_id_line(lanIni.invert, id);
    *out = v != nullptr && strtol(v, nullptr, 10) == 1 ? 1 : 0;
    return v == nullptr ? -1 : 0;
}

int GetLanguageId(const char* line, char* out)
{
    const char* eq = strchr(line, '=');
    if (eq == nullptr) return -1;
    // Blanks are not removed here, so the line has to be tidied first or the id would start with
    // them.
    copy_id(out, eq + 1);
    return 0;
}

int GetCurLanguage() { return 0; }

int LanguageInit(int usable_count)
{
    // Counts outside 0 to 15 become 1. A count of 0 is kept, and SetCurLanguage then refuses every
    // index.
    language.usable = static_cast<uint8_t>(usable_count > 15 || usable_count < 0 ? 1 : usable_count);
    language.current = 0;
    return 0;
}

int GetMaxUsableLanguageNum() { return language.usable; }
int GetCurLanguageIndex() { return language.current; }

int SetCurLanguage(int index)
{
    if (index < 0 || index >= language.usable) return -1;
    language.current = static_cast<uint8_t>(index);
    return 0;
}

// ---- The pack --------------------------------------------------------------

void api_init_unicode_str_list()
{
    // Only repairs missing links; nodes already in the list stay.
    if (list_head.next == nullptr || list_head.prev == nullptr) list_head.next = list_head.prev = &list_head;
}

// Appends at the tail, so the list keeps the order of the pack and the earliest of several equal
// entries is the one found. The list takes over the node.
void add_unicode_str_node(Unicode_Str_Node* node)
{
    node->prev = list_head.prev;
    node->next = &list_head;
    list_head.prev->next = node;
    list_head.prev = node;
}

// Unlinks without freeing; the caller still has to release the node with free_node.
void del_unicode_str_node(Unicode_Str_Node* node)
{
    node->prev->next = node->next;
    node->next->prev = node->prev;
    node->prev = node->next = node;
}

bool unicode_str_list_is_empty() { return list_head.next == &list_head; }

int api_add_one_unicode_str_node(int type, int id, const uint16_t* org, int org_len, const uint16_t* tra,
                                 int tra_len)
{
    // Lengths are in bytes. Refusing longer texts here is what lets the lookups copy into buffers
    // of LANGUAGE_TEXT_MAX_UNITS without a check of their own.
    const int max = 2 * LANGUAGE_TEXT_MAX_UNITS;
    if (org_len < 0 || tra_len < 0 || org_len > max || tra_len > max || (org_len > 0 && org == nullptr) ||
        (tra_len > 0 && tra == nullptr))
        return -1;
    // The stored lengths are rounded down to even ones, in step with what copy_units takes.
    auto* n = new Unicode_Str_Node{type, id, org_len & ~1, copy_units(org, org_len), tra_len & ~1,
                                   copy_units(tra, tra_len), nullptr, nullptr};
    add_unicode_str_node(n);
    return 0;
}

int api_del_one_iunicode_str_node(int type, int id)
{
    // Removes the first match only, and returns at once because the loop could not go on from a
    // freed node.
    for (Unicode_Str_Node* n = list_head.next; n != &list_head; n = n->next)
        if (n->type == type && n->id == id) {
            del_unicode_str_node(n);
            free_node(n);
            return 0;
        }
    return -1;
}

void api_del_all_unicode_str_node()
{
    while (!unicode_str_list_is_empty()) {
        // Taken from the head anew each time, so no link of a freed node is followed.
        Unicode_Str_Node* n = list_head.next;
        del_unicode_str_node(n);
        free_node(n);
    }
}

int find_one_unicode_str(const uint16_t* text, int end, uint16_t start_mark, uint16_t end_mark,
                         const uint16_t** field_out, int* length_out)
{
    // For "AB ,C" with no start mark and "," as the end mark, the field is "AB" with a length of
    // 2, and the result is 4, the position after the comma. Trailing blanks are cut and leading
    // ones kept. The field points into text and is no copy.
    int i = 0;
    if (start_mark != 0) {
        while (i < end && text[i] != start_mark) i++;
        if (i == end) return -1;
        i++;
    }
    const int start = i;
    while (i < end && text[i] != end_mark) i++;
    int len = i - start;
    while (len > 0 && is_blank16(text[start + len - 1])) len--;
    *field_out = text + start;
    *length_out = len;
    // Without an end mark the field runs to the end, and that is the result; -1 is reserved for a
    // missing start mark.
    return i < end ? i + 1 : end;
}

int api_get_node_data_from_raw_buffer(const uint16_t* line, int units)
{
    int end = 0;
    while (end < units && line[end] != '\r' && line[end] != '\n') end++;
    constexpr int kPrefix = 10;  // "ICON_TEXT_", "LABE_TEXT_", "MESG_TEXT_"
    // 14 units cover the prefix, three digits and a comma, so the prefix tests and the digit loop
    // stay inside the line.
    if (end < kPrefix + 4) return -1;
    const uint16_t *org = nullptr, *tra = nullptr;
    int org_len = 0, tra_len = 0;
    auto comma_after = [&](int from) {
        while (from < end && line[from] != ',') from++;
        return from < end ? from : -1;
    };
    // "ICON_TEXT_012,Menu,Carte" gives code 12, commas at 13 and 18, the original "Menu" from 14
    // and the translation "Carte" from 19.
    if (prefix_is(line, "ICON_TEXT_")) {
        int code = 0;
        for (int i = kPrefix; i < kPrefix + 3; i++) {
            if (line[i] < '0' || line[i] > '9') return -1;
            code = code * 10 + (line[i] - '0');
        }
        const int first = comma_after(kPrefix + 3);
        const int second = first < 0 ? -1 : comma_after(first + 1);
        if (second < 0) return -1;
        find_one_unicode_str(line + first + 1, second - first - 1, 0, ',', &org, &org_len);
        // The line was already ended before any carriage return, so this mark is not met and the
        // translation takes the whole rest, commas included.
        find_one_unicode_str(line + second + 1, end - second - 1, 0, '\r', &tra, &tra_len);
        return api_add_one_unicode_str_node(UNICODE_STR_ITEM, code, org, 2 * org_len, tra, 2 * tra_len);
    }
    if (prefix_is(line, "MESG_TEXT_")) {
        // In "MESG_TEXT_HELLO,Salut" the text between prefix and comma, "HELLO", is the original.
        // Messages are all stored with the number 0, so they can be told apart only by that text.
        const int first = comma_after(kPrefix);
        if (first < 0) return -1;
        find_one_unicode_str(line + kPrefix, first - kPrefix, 0, ',', &org, &org_len);
        find_one_unicode_str(line + first + 1, end - first - 1, 0, '\r', &tra, &tra_len);
        return api_add_one_unicode_str_node(UNICODE_STR_MESSAGE, 0, org, 2 * org_len, tra, 2 * tra_len);
    }
    return -1;  // LABE_TEXT_ and every other line
}

int load_menu_unicode_resource()
{
    api_init_unicode_str_list();
    // The old list goes before the new pack is opened, so after a failure it is empty and
    // get_mesg_text_with_id falls back to its built-in texts.
    if (!unicode_str_list_is_empty()) api_del_all_unicode_str_node();

    char id[LANGUAGE_ID_LEN + 1];
    char file[LANGUAGE_FILE_LINE_MAX + 1];
    get_cur_language_id(id);
    int invert = 0;
    // The result can be ignored, as the flag is set to 0 for a language without a line.
    get_one_language_invert_flag(id, &invert);
    cur_unicode_invert_flag = invert;
    if (get_one_language_pack_file(id, file) != 0) file[0] = '\0';
    const std::string path = std::string(LANGUAGE_RES_DIR) + file;
    std::string data;
    // A pack's name is a file of the resource folder, never a path elsewhere.
    if (file[0] == '\0' || strchr(file, '/') != nullptr || strcmp(file, "..") == 0 || strcmp(file, ".") == 0 ||
        plat_read_file(path.c_str(), data, kPackFileMax) != 0) {
        printf("open menu language locale:%s failed...\n", path.c_str());
        return -1;
    }
    std::vector<std::vector<uint16_t>> lines;
    if (!pack_lines(data, lines)) return -1;
    // A line that yields no node is passed over and does not stop the loading.
    for (const std::vector<uint16_t>& line : lines)
        api_get_node_data_from_raw_buffer(line.data(), static_cast<int>(line.size()));
    printf("over!\n");
    return 0;
}

int api_get_one_unicode_str(const uint16_t* source, int length, uint16_t* out, int* out_length)
{
    // Only the text is compared, not the type, so an item and a message with the same original
    // both get the translation that comes first in the pack.
    for (const Unicode_Str_Node* n = list_head.next; n != &list_head && n != nullptr; n = n->next)
        if (n->org_len == length && memcmp(n->org, source, static_cast<size_t>(length)) == 0) {
            // On entry out_length is the room in bytes, on return the bytes copied: a translation
            // of 14 bytes and room for 10 give 10, five characters. Rounding to even keeps a
            // character from being halved.
            const int bytes = std::min(n->tra_len, std::max(*out_length, 0)) & ~1;
            memcpy(out, n->tra, static_cast<size_t>(bytes));
            *out_length = bytes;
            return 1;
        }
    return 0;
}

int api_get_one_unicode_both_str(int type, int id, uint16_t* org_out, int* org_len, uint16_t* tra_out,
                                 int* tra_len)
{
    for (const Unicode_Str_Node* n = list_head.next; n != &list_head && n != nullptr; n = n->next)
        if (n->type == type && n->id == id) {
            // Nothing is checked against the buffers, so each needs room for
            // LANGUAGE_TEXT_MAX_UNITS units, the most a node can hold.
            memcpy(org_out, n->org, static_cast<size_t>(n->org_len));
            memcpy(tra_out, n->tra, static_cast<size_t>(n->tra_len));
            *org_len = n->org_len;
            *tra_len = n->tra_len;
            return 1;
        }
    return 0;
}

int get_mesg_text_with_id(uint32_t id, uint16_t* out, int out_units)
{
    const char* name = get_global_mesg_org_with_id(id);
    if (name == nullptr || out_units < 0) return -1;
    uint16_t key[LANGUAGE_TEXT_MAX_UNITS];
    // Cut to the longest original a node can have, which is also the size of key.
    const int key_units = api_ascii_to_unicode(name, std::min<int>(static_cast<int>(strlen(name)),
                                                                   LANGUAGE_TEXT_MAX_UNITS), key);
    int bytes = 2 * out_units;
    // An empty translation counts as none, and the built-in text is used. The result is in units,
    // and no closing 0 is written.
    if (api_get_one_unicode_str(key, 2 * key_units, out, &bytes) == 1 && bytes > 0) return bytes / 2;
    const char* text = get_global_mesg_tra_with_id(id);
    return api_ascii_to_unicode(text, std::min<int>(static_cast<int>(strlen(text)), out_units), out);
}

int get_icon_text_with_code(int code, uint16_t* out)
{
    // Only there to receive the original, which the lookup always copies along with the
    // translation.
    uint16_t org[LANGUAGE_TEXT_MAX_UNITS];
    int org_len = 0, tra_len = 0;
    // 0 stands for an unknown code as well as for an empty translation.
    if (api_get_one_unicode_both_str(UNICODE_STR_ITEM, code, org, &org_len, out, &tra_len) != 1) return 0;
    return tra_len / 2;
}

int api_ascii_to_unicode(const char* text, int length, uint16_t* out)
{
    // The cast avoids sign extension: the byte 0xE9 becomes 0x00E9 and not 0xFFE9.
    for (int i = 0; i < length; i++) out[i] = static_cast<uint8_t>(text[i]);
    return length < 0 ? 0 : length;
}

int get_cur_unicode_invert_flag() { return cur_unicode_invert_flag; }

void Unicode_Invert(uint16_t* text, int length)
{
    const int n = length / 2;
    // A text without any character above 0xFF reads left to right as it is and stays unchanged.
    if (text == nullptr || n <= 0 || std::none_of(text, text + n, [](uint16_t c) { return c > 0xFF; })) return;
    std::vector<uint16_t> out, run;
    out.reserve(static_cast<size_t>(n));
    // Latin runs are added backwards, and the reversal of the whole at the end turns them forward
    // again. With R1 and R2 right-to-left, "R1 R2 blank A B" is collected as "R1 R2 blank B A" and
    // comes out as "A B blank R2 R1".
    auto end_run = [&] {
        out.insert(out.end(), run.rbegin(), run.rend());
        run.clear();
    };
    for (int i = 0; i < n; i++) {
        const uint16_t c = text[i];
        if (c > 0xFF) {
            end_run();
            out.push_back(c);
        } else if (c == ' ' || c == ':') {
            // Looks past the whole group of blanks and colons, so that "A : B" is judged by the B
            // and stays one run.
            int j = i + 1;
            while (j < n && (text[j] == ' ' || text[j] == ':')) j++;
            // Blanks and colons between Latin characters belong to their run;
            // after the run's last one (before a right-to-left character or at
            // the text's end) they stand on their own.
            if (!run.empty() && j < n && text[j] < 0x100) {
                run.push_back(c);
            } else {
                end_run();
                out.push_back(c);
            }
        } else {
            run.push_back(c);
        }
    }
    end_run();
    // Each character went into the output exactly once, so it has n units again and fits back into
    // text.
    std::reverse_copy(out.begin(), out.end(), text);
}

void printf_each_unicode_str_node()
{
    for (const Unicode_Str_Node* n = list_head.next; n != &list_head && n != nullptr; n = n->next)
        printf("type=%d,id=%d,org_len=%d,tra_len=%d\n", n->type, n->id, n->org_len, n->tra_len);
}

void printf_one_unicode_str(int type, int id)
{
    // With the empty and unlinked list handled here, the loop below needs no test for null.
    if (list_head.next == nullptr || unicode_str_list_is_empty()) {
        printf("icon list is empty!\n");
        return;
    }
    for (const Unicode_Str_Node* n = list_head.next; n != &list_head; n = n->next)
        if (n->type == type && n->id == id) {
            printf("[type=%d,id=%d]", type, id);
            printf("[org]");
            for (int i = 0; i < n->org_len / 2; i++) printf("%04x ", n->org[i]);
            printf("[tra]");
            for (int i = 0; i < n->tra_len / 2; i++) printf("%04x ", n->tra[i]);
            printf("\n");
            return;
        }
    printf("type=%d,id=%d not exist!\n", type, id);
}
