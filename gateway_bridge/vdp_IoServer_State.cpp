// The gateway's parameter file eeprom.vdr: the parameter table, its
// defaults, and reading, writing and resuming its lines.
#include "gateway_bridge/vdp_IoServer_State.h"

#include "gateway_bridge/bridge_trace.h"

#include "platform/fault_point.h"
#include "platform/unit_root.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

// Keeps the parameters as "key=value" text lines in one file, described by two tables that share
// an index: this one gives key and length, ptrRomTab the default. Reads go from ReadString or
// ReadHex through parse, which loads the file and splits it line by line. Writes load the file
// too, rebuild the text in memory and replace it as a whole. Nothing is cached between calls, so
// each read sees the last write. Writes fail while the file is absent; Parameter_Resume_Default
// builds it from the tables alone and so has to come first.
const Eeprom_Addr_Row EEPROM_ADDR[EEPROM_PARAM_COUNT] = {
    {0x808001, 4, 2, EEPROM_GROUP_DEFAULT, 0},  {0x808002, 0, 15, EEPROM_GROUP_DEFAULT, 0},
    {0x808003, 0, 15, EEPROM_GROUP_DEFAULT, 0}, {0x808004, 0, 15, EEPROM_GROUP_DEFAULT, 0},
    {0x808005, 0, 15, EEPROM_GROUP_DEFAULT, 0}, {0x808006, 0, 2, EEPROM_GROUP_DEFAULT, 0},
    {0x808007, 0, 2, EEPROM_GROUP_DEFAULT, 0},  {0x808008, 1, 4, EEPROM_GROUP_DEFAULT, 0},
    {0x808009, 1, 3, EEPROM_GROUP_DEFAULT, 0},  {0x80800a, 1, 2, EEPROM_GROUP_DEFAULT, 0},
    // 0x80800b is not used.
    {0x80800c, 0, 15, EEPROM_GROUP_DEFAULT, 0}, {0x80800d, 2, 15, EEPROM_GROUP_DEFAULT, 0},
    {0x80800e, 2, 15, EEPROM_GROUP_DEFAULT, 0}, {0x80800f, 3, 15, EEPROM_GROUP_DEFAULT, 0},
    {0x808010, 3, 15, EEPROM_GROUP_DEFAULT, 0}, {0x808011, 3, 3, EEPROM_GROUP_DEFAULT, 0},
    {0x808012, 3, 4, EEPROM_GROUP_DEFAULT, 0},  {0x808013, 3, 1, EEPROM_GROUP_DEFAULT, 0},
    {0x808014, 0, 2, EEPROM_GROUP_DEFAULT, 0},  {0x808015, 0, 2, EEPROM_GROUP_DEFAULT, 0},
    {0x808016, 0, 16, EEPROM_GROUP_DEFAULT, 0}, {0x808017, 0, 18, EEPROM_GROUP_DEFAULT, 0},
    {0x808018, 0, 16, EEPROM_GROUP_DEFAULT, 0}, {0x808019, 0, 16, EEPROM_GROUP_DEFAULT, 0},
};

namespace {

constexpr uint32_t kMax2 = 0xffff, kMax3 = 0xffffff, kMax4 = 0xffffffff, kMax1 = 0xff;

}  // namespace

// Row n here belongs to row n of EEPROM_ADDR, so rows are added or moved in both tables together.
// The index can't be computed from the key, because 0x80800b is left out: 0x80800a is row 9 and
// 0x80800c is row 10. A row with a length above 4 there needs a text here, since the resume
// appends that pointer unchecked.
const Rom_Default ptrRomTab[EEPROM_PARAM_COUNT] = {
    {0, kMax2, 0x4446, nullptr},
    {0, 0, 0, "WQ DS"},
    {0, 0, 0, "PZ-48"},
    {0, 0, 0, "WQ DS"},
    {0, 0, 0, "PZ-48-TOP a1.0"},
    {0, kMax2, 0x40, nullptr},
    {0, kMax2, 0x40, nullptr},
    {0, kMax4, 0x10000000, nullptr},
    {0, kMax3, 0x1e080e, nullptr},
    {0, kMax2, 0x4446, nullptr},
    {0, 0, 0, "WQ DS"},
    {0, 0, 0, "IP Gateway"},
    {0, 0, 0, "-"},
    {0, 0, 0, "-"},
    {0, 0, 0, "-"},
    {0, kMax3, 0x1e080e, nullptr},
    {0, kMax4, 0x5A3C9E71, nullptr},  // the access password: a setting, never shown
    {0, kMax1, 0, nullptr},
    {0, kMax2, 0x4446, nullptr},
    {0, kMax2, 0, nullptr},
    {0, 0, 0, "192.168.010.151"},
    // Locally administered and all decimal digits, as the network task's check wants.
    {0, 0, 0, "02:00:00:00:00:01"},
    {0, 0, 0, "192.168.010.158 "},
    {0, 0, 0, "255.255.255.000"},
};

namespace {

bool blank(char c) { return c == ' ' || c == '\t'; }

// The lines of the file, each without its LF; a last line without one counts.
template <typename F>
void for_each_line(std::string_view data, F f)
{
    // "a\n\nb" gives "a", "" and "b", while "a\n" gives just "a". A CR stays part of its line. The
    // callback can't stop the walk, so callers keep their own flag for that.
    size_t at = 0;
    while (at < data.size()) {
        size_t end = data.find('\n', at);
        if (end == std::string_view::npos) end = data.size();
        f(data.substr(at, end - at));
        // For a last line without LF this lands one past the size, which the loop's "<" still ends
        // on.
        at = end + 1;
    }
}

// The key text of a line: the word before '=' (blanks around it dropped).
std::string_view line_key(std::string_view line)
{
    size_t eq = line.find('=');
    // An empty result also comes from a line such as "=5", so a caller that must tell the two
    // apart looks for '=' itself.
    if (eq == std::string_view::npos) return {};
    std::string_view k = line.substr(0, eq);
    while (!k.empty() && blank(k.front())) k.remove_prefix(1);
    while (!k.empty() && blank(k.back())) k.remove_suffix(1);
    return k;
}

int digit(char c, int base)
{
    int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    // A hex letter is no digit in base 10: 'a' gives 10, which is not below the base, so -1.
    return d < base ? d : -1;
}

// Digits of the base as a 32-bit number; false when empty, not all digits or too large.
bool number_of(std::string_view digits, int base, uint32_t* out)
{
    if (digits.empty()) return false;
    uint64_t v = 0;
    for (char c : digits) {
        int d = digit(c, base);
        if (d < 0) return false;
        v = v * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
        // Checked after each digit, so v stays within 32 bits before the next multiplication and
        // the 64-bit sum can't overflow. 4294967296 is refused at its tenth digit. On failure *out
        // keeps its old value.
        if (v > 0xffffffffull) return false;
    }
    *out = static_cast<uint32_t>(v);
    return true;
}

// A key text "0x..." as a number; false when it is not one.
bool key_number(std::string_view k, uint32_t* key)
{
    // Three characters at least, so a bare "0x" is refused.
    if (k.size() < 3 || k[0] != '0' || (k[1] != 'x' && k[1] != 'X')) return false;
    return number_of(k.substr(2), 16, key);
}

// This is the spelling parse searches for, lowercase without leading zeros. It also formats number
// values, and its longest result, "0x" and eight digits, fits the array.
std::string key_text(uint32_t key)
{
    char k[16];
    snprintf(k, sizeof k, "0x%x", key);
    return k;
}

bool is_password_key(uint32_t key) { return key == EEPROM_ADDR[ID_16_AccessPassword].key; }

int replace_file(const std::string& content)
{
    plat_fault_point("eeprom_vdr_write");
    if (plat_write_file_atomic(EEPROM_VDR_FILE, content.data(), content.size(), EEPROM_FILE_MODE) != 0) {
        bridge_say_log("[E]-[vdp_IoServer_State.c]-[%04d]-parse error:%s\n", __LINE__, strerror(errno));
        return -1;
    }
    return 0;
}

}  // namespace

bool eeprom_row_is_text(int index)
{
    // An index outside the table gives false instead of reading past it. Row 20 with length 16 is
    // a text, row 16 with length 4 a number.
    return index >= 0 && index < EEPROM_PARAM_COUNT && EEPROM_ADDR[index].length > 4;
}

bool eeprom_split_line(const char* line, size_t length, char* key, size_t key_size, char* value, size_t value_size)
{
    if (line == nullptr || key == nullptr || value == nullptr || key_size == 0 || value_size == 0) return false;
    std::string_view l(line, length);
    // The first '=' splits the line, so a value may contain more of them. Blanks around the key
    // are dropped, but of the value's blanks only the trailing ones: "0x808016 = ab \r" gives the
    // key "0x808016" and the value " ab".
    size_t eq = l.find('=');
    if (eq == std::string_view::npos) return false;
    std::string_view k = line_key(l);
    std::string_view v = l.substr(eq + 1);
    // The line end is cut before the blanks are trimmed; the other way round, blanks in front of a
    // CR would stay in the value.
    size_t cut = v.find_first_of("\r\n");
    if (cut != std::string_view::npos) v = v.substr(0, cut);
    while (!v.empty() && blank(v.back())) v.remove_suffix(1);
    // key_size - 1 can't wrap below zero, since a size of 0 was refused at the top.
    size_t kn = k.size() < key_size - 1 ? k.size() : key_size - 1;
    memcpy(key, k.data(), kn);
    key[kn] = '\0';
    // Cut to the caller's field: the line may be longer than any value.
    size_t vn = v.size() < value_size - 1 ? v.size() : value_size - 1;
    memcpy(value, v.data(), vn);
    value[vn] = '\0';
    return true;
}

int parse(const char* key_text_in, char* buffer, size_t size)
{
    std::string data;
    if (plat_read_file(EEPROM_VDR_FILE, data) != 0) {
        bridge_say_log("[E]-[vdp_IoServer_State.c]-[%04d]-parse error:%s\n", __LINE__, strerror(errno));
        return -1;
    }
    // The local value array has this many bytes, so a larger caller's size must not reach the
    // split. With a size of 0 the split refuses every line and the result is 0.
    if (size > EEPROM_VALUE_SIZE) size = EEPROM_VALUE_SIZE;
    int found = 0;
    for_each_line(data, [&](std::string_view line) {
        // The first matching line wins; later ones are walked over without effect.
        if (found) return;
        char key[EEPROM_VALUE_SIZE];
        char value[EEPROM_VALUE_SIZE];
        if (!eeprom_split_line(line.data(), line.size(), key, sizeof key, value, size)) return;
        // Keys are compared as text here, whereas WriteString compares them as numbers.
        if (strcmp(key, key_text_in) != 0) return;
        memcpy(buffer, value, strlen(value) + 1);
        found = 1;
    });
    return found;
}

int ReadString(uint32_t key, char* buffer)
{
    char value[EEPROM_VALUE_SIZE];
    int r = parse(key_text(key).c_str(), value, sizeof value);
    if (r < 0) memset(buffer, 0, EEPROM_VALUE_SIZE);  // no file: the caller sees an empty text
    if (r == 1) {
        // The whole field is zeroed first, so nothing of an older, longer text remains behind the
        // new one, and the copy needs no terminator of its own.
        memset(buffer, 0, EEPROM_VALUE_SIZE);
        memcpy(buffer, value, strlen(value));
    }
    return r;
}

int ReadHex(uint32_t key, uint32_t* value)
{
    char text[EEPROM_VALUE_SIZE];
    int r = parse(key_text(key).c_str(), text, sizeof text);
    if (r != 1) return r;
    std::string_view t(text);
    // "40" is read as 40 and "0x40" as 64. A lone "0x" leaves no digits and counts as not a
    // number.
    bool hex = t.size() >= 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X');
    uint32_t v = 0;
    if (!number_of(hex ? t.substr(2) : t, hex ? 16 : 10, &v)) {
        bridge_say("[E]-[vdp_IoServer_State.c]-[%04d]-the value of 0x%x is not a number: left as it was\n", __LINE__,
                   key);
        // Same result as for a missing line, with *value untouched, so a default the caller put
        // there stands.
        return 0;
    }
    *value = v;
    if (is_password_key(key))
        bridge_say("[D]-[vdp_IoServer_State.c]-[%04d]-(access password read, not shown)\n", __LINE__);
    else
        bridge_say("[D]-[vdp_IoServer_State.c]-[%04d]-%i\n", __LINE__, static_cast<int>(*value));
    return 1;
}

int WriteString(uint32_t key, const char* text)
{
    std::string data;
    if (plat_read_file(EEPROM_VDR_FILE, data) != 0) {
        bridge_say_log("[E]-[vdp_IoServer_State.c]-[%04d]-WriteHex error:%s\n", __LINE__, strerror(errno));
        return -1;
    }
    // A value is one line: it ends at its first line end.
    std::string_view value(text != nullptr ? text : "");
    // Without this cut, the rest of a text with a line end would become a line of its own in the
    // file.
    size_t cut = value.find_first_of("\r\n");
    if (cut != std::string_view::npos) value = value.substr(0, cut);
    const std::string new_line = key_text(key) + "=" + std::string(value) + "\n";

    std::string out;
    bool written = false;
    for_each_line(data, [&](std::string_view line) {
        std::string_view k = line_key(line);
        if (line.find('=') == std::string_view::npos) return;  // not a parameter line: dropped
        uint32_t line_key_value = 0;
        // Comparing numbers lets a line spelled "0X808016" be replaced too, and rewritten in the
        // spelling that parse finds.
        bool numbered = key_number(k, &line_key_value);
        if (numbered && line_key_value == key) {
            if (!written) out += new_line;  // a second line of the same key goes with the first
            written = true;
            return;
        }
        // Writing 0x808003 between 0x808001 and 0x808005 puts it before 0x808005. In a file out of
        // order the new line may go in before the old one is met, which the branch above then
        // drops.
        if (numbered && !written && line_key_value > key) {
            out += new_line;
            written = true;
        }
        out.append(line);
        out += '\n';
    });
    // Reached when the file has no line of this key and none of a greater one, an empty file
    // included.
    if (!written) out += new_line;
    return replace_file(out);
}

int WriteHex(uint32_t key, uint32_t value)
{
    char text[16];
    snprintf(text, sizeof text, "0x%x", value);
    return WriteString(key, text);
}

int Parameter_Resume_Default(int type)
{
    std::string out;
    for (int i = 0; i < EEPROM_PARAM_COUNT; i++) {
        // Group bits are a mask: 2 and 3 select the rows marked 2, while 0, 1 and 4 select none.
        if ((EEPROM_ADDR[i].group & type) == 0) continue;
        out += key_text(EEPROM_ADDR[i].key) + "=";
        if (eeprom_row_is_text(i)) out += ptrRomTab[i].text;
        else out += key_text(ptrRomTab[i].number);
        out += '\n';
    }
    // Stops here because going on would replace the file with an empty one.
    if (out.empty()) {
        bridge_say("[D]-[vdp_IoServer_State.c]-[%04d]-Parameter Resume Default error:type %d selects no "
                   "parameter: the file stays\n",
                   __LINE__, type);
        return -1;
    }
    plat_fault_point("eeprom_vdr_write");
    // The old file is never read, so this works without one, and any line whose key is not in the
    // table is gone afterwards.
    if (plat_write_file_atomic(EEPROM_VDR_FILE, out.data(), out.size(), EEPROM_FILE_MODE) != 0) {
        bridge_say_log("[D]-[vdp_IoServer_State.c]-[%04d]-Parameter Resume Default error:%s\n", __LINE__,
                       strerror(errno));
        return -1;
    }
    return 0;
}
