// Reading the gateway's name lists: data.dat entries by label, ip.dat
// addresses by number.
#include "gateway_bridge/vdp_namelist_manange_process.h"

#include "gateway_bridge/bridge_trace.h"

#include "base/util/util_net.h"
#include "platform/unit_root.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Keeps the name list in data.dat as text lines of the form [name][label][L][K][D], and finds
// addresses by number in ip.dat. Each call reads the file afresh, so no list is held in memory
// between calls. Lookups and counts walk the lines through each_line and one parser. Changes load
// all lines, edit them and replace the whole file. An entry is addressed by its line number,
// counted from 1 with blank and unreadable lines included, so a number holds only until lines are
// removed.
constexpr std::string_view kWordChars = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ_-";
constexpr std::string_view kAlnum = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
constexpr std::string_view kDigits = "0123456789";
constexpr std::string_view kAddressChars = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.";

// A bracketed list read field by field: each field is a run of at least
// one separator, then a run of at least one character of its set.
struct Field_Reader {
    // What is still unread, a view into the caller's text, which must outlive the reader.
    std::string_view rest;
    // Tells a field beyond its limit from a line that merely has another shape, so that the
    // parsers can report the two differently.
    bool too_long = false;

    bool skip(std::string_view separators)
    {
        // At the end of the text nothing is found and skip still succeeds with an empty rest; the
        // empty-field check in field() then refuses it.
        size_t n = rest.find_first_not_of(separators);
        if (n == 0) return false;
        rest.remove_prefix(n == std::string_view::npos ? rest.size() : n);
        return true;
    }
    // The field into out (max characters and a zero).
    bool field(std::string_view separators, std::string_view set, char* out, size_t max)
    {
        if (!skip(separators)) return false;
        size_t n = rest.find_first_not_of(set);
        if (n == std::string_view::npos) n = rest.size();
        if (n == 0) return false;
        // An overlong field is refused, not cut, since a shortened name could pass for another
        // entry's.
        if (n > max) {
            too_long = true;
            return false;
        }
        memcpy(out, rest.data(), n);
        out[n] = '\0';
        rest.remove_prefix(n);
        return true;
    }
};

// The low byte of the leading digits, as the list's writer meant them.
uint8_t low_byte(const char* text)
{
    // Reading stops at the first character that is no digit: "12ab" gives 12, "ab" gives 0 and
    // "300" gives 44 (300 - 256). Unsigned wrap-around does not disturb the low byte.
    unsigned v = 0;
    for (const char* p = text; *p >= '0' && *p <= '9'; p++) v = v * 10 + static_cast<unsigned>(*p - '0');
    return static_cast<uint8_t>(v);
}

// Calls take(line_number, text, length) for every line of the unit file
// until it returns true. false when the file cannot be opened.
template <typename Take>
bool each_line(const char* unit_path, const char* what, Take take)
{
    // The result says only whether the file was opened; a walk that take ended early also returns
    // true. The text handed to take is valid just for that call.
    FILE* f = fopen(plat_path(unit_path).c_str(), "r");
    if (f == nullptr) {
        bridge_say_log("[E]-[vdp_namelist_manange_process.c]-[%04d]-%s error:%s\n", __LINE__, what, strerror(errno));
        return false;
    }
    std::string line;
    int number = 0;
    for (int c = 0; c != EOF;) {
        line.clear();
        while ((c = fgetc(f)) != EOF && c != '\n') line += static_cast<char>(c);
        // Stops a file that ends in a line feed from yielding an extra empty line. "a\nb" and
        // "a\nb\n" both give two lines.
        if (c == EOF && line.empty()) break;
        number++;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (take(number, line.data(), line.size())) break;
    }
    fclose(f);
    return true;
}

void say_skipped(const char* file, int number)
{
    bridge_say("[E]-[vdp_namelist_manange_process.c]-[%04d]-%s line %d: a field or the line is too long: skipped\n",
               __LINE__, file, number);
}

// The class bits a search type accepts.
uint8_t class_of_type(int type)
{
    // Types other than 0, 1 and 2 get a mask with all bits set, so the class does not filter.
    return type == 0 ? NAMELIST_CLASS_OTHER : type == 1 ? NAMELIST_CLASS_KEY : type == 2 ? NAMELIST_CLASS_LINE : 0xff;
}

// Every line of data.dat, without its line end. false (said as what's
// error) without the file.
bool read_data_lines(const char* what, std::vector<std::string>* lines)
{
    // Lines that are no entries are kept as well, so element i is line i + 1 and a rewrite does
    // not lose them.
    return each_line(NAMELIST_DATA_FILE, what, [&](int, const char* text, size_t length) {
        lines->emplace_back(text, length);
        return false;
    });
}

// Replaces data.dat as a whole through 3.tem. 0 or -1 (said as what's error).
int replace_data(const std::string& content, const char* what)
{
    if (plat_write_file_atomic_through(NAMELIST_DATA_FILE, NAMELIST_TEMP_FILE, content.data(), content.size()) != 0) {
        bridge_say_log("[E]-[vdp_namelist_manange_process.c]-[%04d]-%s error:%s\n", __LINE__, what, strerror(errno));
        return -1;
    }
    return 0;
}

bool is_entry(const std::string& line, Namelist_Entry* e)
{
    return namelist_parse_entry_line(line.data(), line.size(), e) == NAMELIST_LINE_OK;
}

// Puts back the line feed that reading took off, the last line included. No lines give an empty
// text.
std::string joined(const std::vector<std::string>& lines)
{
    std::string out;
    for (const std::string& l : lines) out += l + "\n";
    return out;
}

bool word_ok(const char* text, size_t max)
{
    // Looks at no more than max + 1 characters: a count of max + 1 already proves the text too
    // long. The character set is the one the parser uses for names and labels, so what passes can
    // be read back.
    const size_t n = strnlen(text, max + 1);
    return n >= 1 && n <= max && std::string_view(text, n).find_first_not_of(kWordChars) == std::string_view::npos;
}

}  // namespace

// Takes "[hall][A1][9][2][5]" as name hall, label A1, L 9, K 2, D 5. Anything after the fifth
// field is ignored, even a missing bracket. The entry is written only on success, and its line and
// type are left to the caller.
Namelist_Parse namelist_parse_entry_line(const char* text, size_t length, Namelist_Entry* entry)
{
    if (length > static_cast<size_t>(NAMELIST_LINE_MAX)) return NAMELIST_LINE_TOO_LONG;
    Field_Reader r{std::string_view(text, length)};
    char name[NAMELIST_NAME_MAX + 1], label[NAMELIST_LABEL_MAX + 1];
    char L[NAMELIST_NUMBER_MAX + 1], K[NAMELIST_NUMBER_MAX + 1], D[NAMELIST_NUMBER_MAX + 1];
    const bool all = r.field("[ ", kWordChars, name, NAMELIST_NAME_MAX) &&
                     r.field("][ ", kWordChars, label, NAMELIST_LABEL_MAX) &&
                     r.field("][ ", kAlnum, L, NAMELIST_NUMBER_MAX) && r.field("][ ", kAlnum, K, NAMELIST_NUMBER_MAX) &&
                     r.field("][ ", kAlnum, D, NAMELIST_NUMBER_MAX);
    if (!all) return r.too_long ? NAMELIST_LINE_TOO_LONG : NAMELIST_LINE_NO_ENTRY;
    memcpy(entry->name, name, sizeof name);
    memcpy(entry->label, label, sizeof label);
    entry->L = low_byte(L);
    entry->K = low_byte(K);
    entry->D = low_byte(D);
    return NAMELIST_LINE_OK;
}

// The address is checked for its characters only; whether it is a real IPv4 address shows when
// Get_ip_devid_from_name converts it. The number is reduced to its low byte, so 257 counts as 1.
Namelist_Parse namelist_parse_ip_line(const char* text, size_t length, uint8_t* number,
                                      char address[NAMELIST_ADDRESS_MAX + 1])
{
    if (length > static_cast<size_t>(NAMELIST_LINE_MAX)) return NAMELIST_LINE_TOO_LONG;
    Field_Reader r{std::string_view(text, length)};
    char n[NAMELIST_NUMBER_MAX + 1], a[NAMELIST_ADDRESS_MAX + 1];
    if (!(r.field("[ ", kDigits, n, NAMELIST_NUMBER_MAX) && r.field("][ ", kAddressChars, a, NAMELIST_ADDRESS_MAX)))
        return r.too_long ? NAMELIST_LINE_TOO_LONG : NAMELIST_LINE_NO_ENTRY;
    *number = low_byte(n);
    memcpy(address, a, sizeof a);
    return NAMELIST_LINE_OK;
}

// The two ranges are tested independently, so an entry can be in two classes: L 9 with K 2 is both
// line and key, L 2 with K 2 is key only, and L 20 with K 9 is other.
uint8_t namelist_entry_class(uint8_t L, uint8_t K)
{
    const bool line = L >= 8 && L <= 15;
    const bool key = K >= 1 && K <= 8;
    if (line) return key ? NAMELIST_CLASS_LINE | NAMELIST_CLASS_KEY : NAMELIST_CLASS_LINE;
    return key ? NAMELIST_CLASS_KEY : NAMELIST_CLASS_OTHER;
}

// Searches by number (key 3), name (key 4) or label (key 5) and takes the first match in file
// order. Without a match *entry is unchanged.
int NamelistFindEntry(int type, Namelist_Entry* entry, int key, const char* name)
{
    if (entry == nullptr || key < 3 || key > 5) return 0;
    // *entry is both the question and the answer, so the search values are copied before the
    // result can overwrite them.
    const Namelist_Entry wanted_entry = *entry;
    const char* text = name != nullptr ? name : key == 4 ? wanted_entry.name : wanted_entry.label;
    const uint8_t wanted = class_of_type(type);
    bool found = false;
    each_line(NAMELIST_DATA_FILE, "NamelistEntryAddOrModify", [&](int number, const char* line, size_t length) {
        Namelist_Entry e;
        const Namelist_Parse p = namelist_parse_entry_line(line, length, &e);
        if (p == NAMELIST_LINE_TOO_LONG) say_skipped("data.dat", number);
        if (p != NAMELIST_LINE_OK || (namelist_entry_class(e.L, e.K) & wanted) == 0) return false;
        bool match = false;
        if (key == 3) {
            const int want = wanted_entry.D;
            // The wanted number runs on across groups of 32. For keys it is 32 * (K - 1) + D:
            // wanted 40 fits K 2, D 8, as 8 + 64 = 40 + 32. For lines L counts from 8: wanted 37
            // fits L 9, D 5, as 5 + 288 = 37 + 256. Other types match nothing by number.
            match = type == 0   ? e.D == want
                    : type == 1 ? e.D + 32 * e.K == want + 32
                    : type == 2 ? e.D + 32 * e.L == want + 256
                                : false;
        } else {
            const char* mine = key == 4 ? e.name : e.label;
            // Compares over the length of the entry's own text, so label "A1" also matches a
            // wanted "A12", and the order of lines decides between such entries. The parser admits
            // no empty field, which would match everything.
            match = strncmp(text, mine, strlen(mine)) == 0;
        }
        if (!match) return false;
        e.line = number;
        e.type = static_cast<uint8_t>(type);
        *entry = e;
        found = true;
        return true;
    });
    return found ? 1 : 0;
}

int SearchIPAddress(uint8_t number, char address[NAMELIST_ADDRESS_MAX + 1])
{
    // The first line with the number wins. When there is none, or the file cannot be opened,
    // address is left untouched.
    bool found = false;
    each_line(NAMELIST_IP_FILE, "GetNamelistInfo", [&](int line, const char* text, size_t length) {
        uint8_t n = 0;
        char a[NAMELIST_ADDRESS_MAX + 1];
        const Namelist_Parse p = namelist_parse_ip_line(text, length, &n, a);
        if (p == NAMELIST_LINE_TOO_LONG) say_skipped("ip.dat", line);
        if (p != NAMELIST_LINE_OK || n != number) return false;
        memcpy(address, a, sizeof a);
        found = true;
        return true;
    });
    return found ? 1 : 0;
}

int Get_ip_devid_from_name(const char* name, uint32_t* ip, uint8_t* device_id)
{
    *ip = 0;
    *device_id = 0;
    Namelist_Entry e;
    // Joins the two files: the label selects a line-class entry, and its L is the number to look
    // for in ip.dat. As that class requires L from 8 to 15, no other numbers are looked up.
    if (NamelistFindEntry(2, &e, 5, name) != 1) return 0;
    char text[NAMELIST_ADDRESS_MAX + 1];
    uint32_t address = 0;
    // The outputs are set only after both the lookup and the conversion succeed, so a device id is
    // not returned without its address.
    if (SearchIPAddress(e.L, text) != 1 || ConvertIpStr2IpInt(text, &address) != 0) return 0;
    *ip = address;
    *device_id = e.D;
    return 1;
}

std::string namelist_entry_line(const Namelist_Entry& entry)
{
    if (!word_ok(entry.name, NAMELIST_NAME_MAX) || !word_ok(entry.label, NAMELIST_LABEL_MAX)) return "";
    // Leaves room for the line feed and the zero beyond the longest line the parser accepts.
    char line[NAMELIST_LINE_MAX + 2];
    snprintf(line, sizeof line, "[%s][%s][%d][%d][%d]\n", entry.name, entry.label, entry.L, entry.K, entry.D);
    return line;
}

int NamelistEntryClear()
{
    // Writes an empty list instead of removing the file, so that later reads find no entries and
    // do not fail on opening.
    return replace_data("", "NamelistEntryClear");
}

int GetNamelistEntry(int type, int first, int last, Namelist_Entry* entries)
{
    // first is a line number, but last - first is only the room in entries: 1 and 11 allow ten
    // entries, which may come from lines beyond 11. To go on, pass the line of the last entry
    // taken plus one.
    const int room = last - first;
    const uint8_t wanted = class_of_type(type);
    int taken = 0;
    if (room <= 0 || entries == nullptr) return 0;
    const bool opened = each_line(NAMELIST_DATA_FILE, "GetNamelistEntry", [&](int number, const char* text, size_t length) {
        if (number < first) return false;
        Namelist_Entry e;
        const Namelist_Parse p = namelist_parse_entry_line(text, length, &e);
        if (p == NAMELIST_LINE_TOO_LONG) say_skipped("data.dat", number);
        if (p != NAMELIST_LINE_OK || (namelist_entry_class(e.L, e.K) & wanted) == 0) return false;
        e.line = number;
        e.type = static_cast<uint8_t>(type);
        entries[taken++] = e;
        // Tested after storing, which relies on room being at least 1, as checked above.
        return taken == room;
    });
    return opened ? taken : -1;
}

int GetNamelistInfo(int* count, int type)
{
    const uint8_t wanted = class_of_type(type);
    int n = 0;
    const bool opened = each_line(NAMELIST_DATA_FILE, "GetNamelistInfo", [&](int, const char* text, size_t length) {
        Namelist_Entry e;
        if (namelist_parse_entry_line(text, length, &e) == NAMELIST_LINE_OK &&
            (namelist_entry_class(e.L, e.K) & wanted) != 0)
            n++;
        return false;
    });
    // *count is 0 for an empty list and for a file that cannot be opened; only the return value
    // tells them apart.
    if (count != nullptr) *count = opened ? n : 0;
    return opened ? 0 : -1;
}

int NamelistEntryDel(const int* line)
{
    std::vector<std::string> lines;
    if (line == nullptr || !read_data_lines("NamelistEntryDel", &lines)) return -1;
    Namelist_Entry e;
    const int n = *line;
    // Refuses a line that holds no entry, so a number out of range or pointing at other text
    // deletes nothing.
    if (n < 1 || n > static_cast<int>(lines.size()) || !is_entry(lines[static_cast<size_t>(n - 1)], &e)) {
        bridge_say("[E]-[vdp_namelist_manange_process.c]-[%04d]-NamelistEntryDel error:no entry on line %d\n",
                   __LINE__, n);
        return -1;
    }
    lines.erase(lines.begin() + (n - 1));
    return replace_data(joined(lines), "NamelistEntryDel");
}

// Rewrites the list in its plain form: lines that are no entries go, and numbers are written as
// their stored bytes, "007" as 7 and "300" as 44. Line numbers can change with it.
int GenerateNamelistInfo()
{
    std::vector<std::string> lines;
    if (!read_data_lines("GenerateNamelistInfo", &lines)) return -1;
    std::string out;
    int kept = 0;
    for (const std::string& l : lines) {
        Namelist_Entry e;
        if (!is_entry(l, &e)) continue;
        out += namelist_entry_line(e);
        kept++;
    }
    return replace_data(out, "GenerateNamelistInfo") == 0 ? kept : -1;
}

int NamelistEntryAddOrModify(const Namelist_Entry* entry, int modify)
{
    const std::string written = entry != nullptr ? namelist_entry_line(*entry) : "";
    if (written.empty()) {
        bridge_say("[E]-[vdp_namelist_manange_process.c]-[%04d]-NamelistEntryAddOrModify error:the entry's name or "
                   "label is empty, too long or holds other characters than 0-9 a-z A-Z _ -\n",
                   __LINE__);
        return -1;
    }
    std::vector<std::string> lines;
    struct stat st;
    // A missing file is an empty list, so the first entry creates it. A file that exists but
    // cannot be read ends the call, as going on would replace its entries with this one alone.
    const bool exists = stat(plat_path(NAMELIST_DATA_FILE).c_str(), &st) == 0;
    if (exists && !read_data_lines("NamelistEntryAddOrModify", &lines)) return -1;
    // The line feed comes off here because joined adds one to each line.
    const std::string line = written.substr(0, written.size() - 1);
    Namelist_Entry old;
    const int n = entry->line;
    int at = 0;
    // Only an existing entry is replaced. With modify set but a line out of range or without an
    // entry, the entry is appended instead, so the returned line number can differ from the one
    // passed in.
    if (modify != 0 && n >= 1 && n <= static_cast<int>(lines.size()) && is_entry(lines[static_cast<size_t>(n - 1)], &old)) {
        lines[static_cast<size_t>(n - 1)] = line;
        at = n;
    } else {
        lines.push_back(line);
        at = static_cast<int>(lines.size());
    }
    return replace_data(joined(lines), "NamelistEntryAddOrModify") == 0 ? at : -1;
}
