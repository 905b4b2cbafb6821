// Table files (obj_TableProcess): reader, writers, records, look-ups, views.
#include "base/store/qel_table.h"

#include "platform/unit_root.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <sys/stat.h>
#include <vector>

// Column set and record texts are shared between a table and its views, so
// each lives as long as the last table that holds it.
struct Qel_Table_Store {
    // Filled once by make_columns and shared as const from then on. keys holds raw pointers into
    // the strings of names, so a copied Columns would still point into the strings of its source.
    struct Columns {
        std::vector<std::string> names;
        std::vector<Qel_Key_Name> keys;  // point into names
        std::vector<int32_t> max_len;
    };
    // Guards records, texts and the public fields that refresh derives from them. It is not
    // recursive, so a helper that runs under it, such as whole_text, must not take it again.
    // columns is set once in new_table, which is why get_keyname_index can read it without the
    // lock.
    std::mutex lock;
    std::shared_ptr<const Columns> columns;
    // Both arrays have to grow and shrink together: a record holds just a raw pointer, and the
    // entry here with the same index keeps its bytes alive.
    std::vector<std::shared_ptr<char[]>> texts;  // texts[i] backs records[i]
    std::vector<Qel_Table_Record> records;
    // Lets add_one_qel_view_record append to the table, and makes Modify_one_qel_record swap in a
    // new text block rather than write into one that the base table shares.
    bool view = false;  // made by a search or create_one_qel_view
};

namespace {

using Columns = Qel_Table_Store::Columns;
using Lock = std::lock_guard<std::mutex>;

constexpr std::string_view kName = "[TABLE_KEY_NAME]";
constexpr std::string_view kValue = "[TABLE_KEY_VALUE]";
constexpr std::string_view kEnd = "[TABLE_END]";
constexpr std::string_view kCrLf = "\r\n";
constexpr mode_t kNewFileMode = 0644;

// Space and the range from tab to carriage return, the same set as isspace in the C locale, but
// independent of the locale in force.
bool is_space(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

bool contains(std::string_view s, std::string_view what)
{
    return s.find(what) != std::string_view::npos;
}

int count_of(std::string_view s, char c)
{
    return static_cast<int>(std::count(s.begin(), s.end(), c));
}

// Changes ASCII letters alone; other bytes, those of multibyte characters included, pass through,
// and the length stays the same.
std::string upper(std::string_view s)
{
    std::string out(s);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

// Pieces of s split at any of delims, empty pieces skipped (strtok's way).
std::vector<std::string_view> split(std::string_view s, std::string_view delims)
{
    std::vector<std::string_view> out;
    size_t i = 0;
    while (i < s.size()) {
        size_t j = s.find_first_of(delims, i);
        if (j == std::string_view::npos) j = s.size();
        // For "a,,b" split at "," the second round starts on a comma, so j equals i and nothing is
        // stored; the result is "a" and "b". An empty piece therefore takes no position of its
        // own.
        if (j > i) out.push_back(s.substr(i, j - i));
        i = j + 1;
    }
    return out;
}

// Narrows the view without copying, so the result lives no longer than the bytes behind s.
std::string_view trim(std::string_view s)
{
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    return s;
}

// atoi: optional sign and leading digits, 0 when none; clamped to 32 bits.
int32_t decimal(std::string_view s)
{
    size_t i = 0;
    bool neg = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
    int64_t v = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; i++) {
        v = v * 10 + (s[i] - '0');
        // Stopping at the first value above the 32-bit range keeps v far from a 64-bit overflow:
        // "99999999999" stops at 9999999999 and is clamped to 2147483647. "-2147483648" also stops
        // here, and still comes out exact once the sign is applied.
        if (v > INT32_MAX) break;
    }
    if (neg) v = -v;
    return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

// One line of a file: its bytes [begin, end) with the terminator, and the
// text the rules look at (up to the LF or the first NUL, as the C reader
// saw it).
struct Line {
    // begin and end are byte offsets, while text is a view into the same buffer. Changing the
    // buffer can leave text dangling, so the writers finish with the lines before they insert, or
    // edit a copy.
    size_t begin;
    size_t end;
    std::string_view text;
};

std::vector<Line> split_lines(std::string_view file)
{
    std::vector<Line> lines;
    size_t i = 0;
    while (i < file.size()) {
        size_t nl = file.find('\n', i);
        // end counts the LF and text does not. A CR before the LF stays in text and is dropped
        // later as a blank. A last line without an LF ends at the end of the file.
        size_t end = nl == std::string_view::npos ? file.size() : nl + 1;
        std::string_view text = file.substr(i, (nl == std::string_view::npos ? file.size() : nl) - i);
        size_t nul = text.find('\0');
        if (nul != std::string_view::npos) text = text.substr(0, nul);
        lines.push_back({i, end, text});
        i = end;
    }
    return lines;
}

// A record line: holds "value" and, from there on, one comma per column.
bool is_record_line(std::string_view text, int columns)
{
    // The search is case-sensitive and ignores what stands before the word. With 3 columns
    // "value=,a,b,c" qualifies, as its leading comma makes three; "value=,a,b" does not, and the
    // callers skip such a line without an error.
    size_t p = text.find("value");
    return p != std::string_view::npos && count_of(text.substr(p), ',') == columns;
}

struct Header {
    // How far the header has been read: 0 waits for the name mark, 1 for the key line, 2 for the
    // max line, 3 for the value mark, 4 for a first record, and 5 means one was found. The writers
    // test this number rather than fault, because a complete header without records counts as a
    // fault for loading but can still be appended to.
    int state = 0;
    std::vector<std::string> names;
    std::vector<int32_t> max_len;
    // Taken from the commas of the key line; the names and maximums must then reach this number.
    int columns = 0;
    size_t first_record = 0;  // line index of the first record line
    int records = 0;
    std::string fault;        // why the header is not usable
};

// Header pass: the state machine over the lines, counting the records.
void LoadQelTableFileProperty(const std::vector<Line>& lines, Header& h)
{
    for (size_t i = 0; i < lines.size(); i++) {
        std::string_view t = lines[i].text;
        // Tested before the state, so an end mark stops the pass wherever it stands. If it comes
        // too early, the state reached so far picks the fault text below.
        if (contains(t, kEnd)) break;
        switch (h.state) {
        case 0:
            // A line moves the state on by one step at most, so the mark and the key line have to
            // be separate lines.
            if (contains(t, kName)) h.state = 1;
            break;
        case 1: {
            size_t p = t.find("key");
            if (p == std::string_view::npos) break;
            std::string k;
            // Blanks are removed from the whole rest of the line, even inside a name, before
            // commas are counted and names are cut out.
            for (char c : t.substr(p))
                if (!is_space(c)) k += c;
            h.columns = count_of(k, ',');
            auto pieces = split(k, "=,");
            // Piece 0 is the word "key" itself. "key=,id,name" has two commas and gives the names
            // id and name.
            for (size_t n = 1; n < pieces.size() && h.names.size() < static_cast<size_t>(h.columns); n++)
                h.names.emplace_back(pieces[n]);
            if (h.columns == 0) {
                h.fault = "the key line names no column";
                return;
            }
            // Split drops empty pieces, so an unnamed column shows up here: "key=,id,,name" counts
            // 3 columns but yields 2 names.
            if (h.names.size() < static_cast<size_t>(h.columns)) {
                h.fault = "the key line has " + std::to_string(h.columns) + " columns but " +
                          std::to_string(h.names.size()) + " names";
                return;
            }
            h.state = 2;
            break;
        }
        case 2: {
            size_t p = t.find("max");
            if (p == std::string_view::npos) break;
            auto pieces = split(t.substr(p), "=, \t\n\v\f\r");
            // Piece 0 is the word "max", and entries beyond the column count are ignored. An entry
            // without leading digits becomes 0, which later cuts that column's values to nothing.
            for (size_t n = 1; n < pieces.size() && h.max_len.size() < static_cast<size_t>(h.columns); n++)
                h.max_len.push_back(decimal(pieces[n]));
            if (h.max_len.size() < static_cast<size_t>(h.columns)) {
                h.fault = "the max line has " + std::to_string(h.max_len.size()) + " maximums for " +
                          std::to_string(h.columns) + " columns";
                return;
            }
            h.state = 3;
            break;
        }
        case 3:
            if (contains(t, kValue)) h.state = 4;
            break;
        default:
            if (is_record_line(t, h.columns)) {
                // The first record line fixes where the second pass starts; later ones are just
                // counted. Lines that do not qualify are passed over and do not end the table.
                if (h.state == 4) {
                    h.first_record = i;
                    h.state = 5;
                }
                h.records++;
            }
            break;
        }
    }
    static const char* const missing[] = {"no [TABLE_KEY_NAME] line", "no key line", "no max line",
                                          "no [TABLE_KEY_VALUE] line", "no record line"};
    // The index is the state at which the pass stopped, so the order of the texts must follow the
    // states. Reaching state 4 still sets a fault: a table without records does not load.
    if (h.fault.empty() && h.state < 5) h.fault = missing[h.state];
}

// The record text of a record line: blanks around separators dropped, split
// at "=" and ",", empty pieces skipped, each value cut to its maximum.
std::string record_text(std::string_view line, const Columns& cols)
{
    // The line must have passed is_record_line; without "value" in it, substr would throw.
    std::string_view s = line.substr(line.find("value"));
    std::string out;
    size_t field = 0;
    bool first = true;
    size_t i = 0;
    // The bound includes s.size() so that a separator at the very end gives one last empty piece
    // and the loop then ends. With maximums 3 and 8, "value=, abcd , x y" becomes "abc,x y".
    while (i <= s.size() && field < cols.max_len.size()) {
        size_t j = s.find_first_of("=,", i);
        if (j == std::string_view::npos) j = s.size();
        std::string_view piece = trim(s.substr(i, j - i));
        i = j + 1;
        // A skipped piece does not advance field, so later values move left: with three columns,
        // "value=,a,,c" is stored as "a,c" and c is then found in the second column.
        if (piece.empty()) continue;
        if (first) {  // "value"
            first = false;
            continue;
        }
        // The maximum counts bytes, not characters, and a negative one is treated as 0. The
        // separator is written even when the value is cut to nothing.
        size_t max = static_cast<size_t>(std::max<int32_t>(cols.max_len[field], 0));
        if (field > 0) out += ',';
        out.append(piece.substr(0, max));
        field++;
    }
    return out;
}

// The copy carries no terminating NUL, so readers must go by the record's len. At least one byte
// is allocated, which keeps the pointer non-null for an empty text.
std::shared_ptr<char[]> make_text(const char* p, size_t n)
{
    std::shared_ptr<char[]> t(new char[n > 0 ? n : 1]);
    if (n > 0) memcpy(t.get(), p, n);
    return t;
}

// The public fields are raw pointers and counts taken from the store. It must run after each
// change that grows or shrinks records, since the vector may have moved; otherwise callers would
// read freed memory through the table.
void refresh(Qel_Table* t)
{
    Qel_Table_Store* s = t->store;
    t->column_count = static_cast<int32_t>(s->columns->keys.size());
    t->max_len = s->columns->max_len.data();
    t->key_name = s->columns->keys.data();
    t->records = s->records.empty() ? nullptr : s->records.data();
    t->record_count = static_cast<int32_t>(s->records.size());
}

// The table is held by a unique_ptr until it is complete, so a failed allocation of the store does
// not leak it. The caller owns the result and gives it back through destroy.
Qel_Table* new_table(std::shared_ptr<const Columns> cols)
{
    auto t = std::make_unique<Qel_Table>();
    t->store = new Qel_Table_Store;
    t->store->columns = std::move(cols);
    refresh(t.get());
    return t.release();
}

// Drops this table's share of the columns and texts; blocks that other tables still hold stay
// alive. The mutex goes with the store, so the table must not be locked or in use at this point.
void destroy(Qel_Table* t)
{
    if (t == nullptr) return;
    delete t->store;
    delete t;
}

void append_record(Qel_Table_Store& s, std::shared_ptr<char[]> text, size_t len)
{
    // Room first, so that a failed allocation leaves both arrays as they
    // were; grown by half each time, so that n appends cost O(n).
    auto room = [](auto& v) {
        // The requested capacities run 16, 24, 36, 54 and so on.
        if (v.size() == v.capacity()) v.reserve(std::max<size_t>(16, v.size() + v.size() / 2));
    };
    room(s.records);
    room(s.texts);
    // The pointer has to be read before the next line moves text away and leaves it null.
    s.records.push_back({static_cast<int32_t>(len), text.get()});
    s.texts.push_back(std::move(text));
}

// Record pass, from the first record line on, until [TABLE_END] or as many
// records as the header pass counted (the header pass uses the same rules,
// so both see the same lines).
void LoadQelTableFileValue(const std::vector<Line>& lines, const Header& h, Qel_Table_Store& s)
{
    // The count from the header pass is known, so the records are stored without growing the
    // arrays on the way.
    s.records.reserve(static_cast<size_t>(h.records));
    s.texts.reserve(static_cast<size_t>(h.records));
    for (size_t i = h.first_record; i < lines.size() && s.records.size() < static_cast<size_t>(h.records); i++) {
        std::string_view l = lines[i].text;
        if (contains(l, kEnd)) break;
        if (!is_record_line(l, h.columns)) continue;
        std::string r = record_text(l, *s.columns);
        append_record(s, make_text(r.data(), r.size()), r.size());
    }
}

std::shared_ptr<const Columns> make_columns(std::vector<std::string> names, std::vector<int32_t> max)
{
    auto c = std::make_shared<Columns>();
    c->names = std::move(names);
    c->max_len = std::move(max);
    // The keys are built from the strings already inside the shared object, so their pointers stay
    // valid as long as that object does.
    for (const auto& n : c->names) c->keys.push_back({static_cast<int32_t>(n.size()), n.data()});
    return c;
}

// Why text cannot be stored and read back as the same record ("" when it
// can). Blanks around values, empty values and over-long values are the
// reader's documented treatment and pass.
std::string unstorable(std::string_view text, int columns)
{
    // Too few commas pass, because value_line pads them. For 3 columns "a,b" is accepted, while
    // "a,b,c,d" is reported as 4 values.
    int commas = count_of(text, ',');
    if (commas > columns - 1)
        return std::to_string(commas + 1) + " values for " + std::to_string(columns) +
               " columns (a value holds a comma)";
    // The reader splits at "=" just as it does at a comma, so such a value would come back as two.
    if (contains(text, "="))
        return "a value holds \"=\"";
    // The length is given explicitly because a view built from the plain literal would end before
    // the NUL. Either character would end the record's line early on reading.
    if (text.find_first_of(std::string_view("\n\0", 2)) != std::string_view::npos)
        return "a value holds a line break or a NUL";
    // The reader stops at the mark wherever it stands in a line, so this record and those after it
    // would be lost.
    if (contains(text, kEnd)) return "a value holds [TABLE_END]";
    return {};
}

bool check_storable(std::string_view text, int columns, const char* what)
{
    std::string why = unstorable(text, columns);
    if (why.empty()) return true;
    printf("%s refused: %s.\n", what, why.c_str());
    return false;
}

std::string_view text_of(const Qel_Table_Record& r)
{
    return {r.text, static_cast<size_t>(r.len)};
}

// "value=," + text + CR LF; a record with fewer values than columns gets the
// missing commas at the end so the line keeps one comma per column.
std::string value_line(std::string_view text, int columns, std::string_view terminator = kCrLf)
{
    std::string line = "value=,";
    line += text;
    // The comma in "value=," counts as one of the line's commas. With 3 columns, "a,b" holds one
    // comma, so one is added and "value=,a,b," has the three that is_record_line asks for.
    line.append(static_cast<size_t>(std::max(columns - 1 - count_of(text, ','), 0)), ',');
    line += terminator;
    return line;
}

// Writes one comma before each name and each maximum, the form from which the header pass counts
// columns. Names id and name with maximums 4 and 16 give "key=,id,name" and "max=,4,16".
std::string header_text(const Columns& cols)
{
    std::string h(kName);
    h += kCrLf;
    h += "key=";
    for (const auto& n : cols.names) h += "," + n;
    h += kCrLf;
    h += "max=";
    for (int32_t m : cols.max_len) h += "," + std::to_string(m);
    h += kCrLf;
    h += kValue;
    h += kCrLf;
    return h;
}

// All records in [first, first + count) storable; says which is not.
bool range_storable(const Qel_Table_Store& s, int first, int count)
{
    // The file writers run this over the whole range before they write, so one unfit record
    // refuses the request and leaves the file as it was.
    int columns = static_cast<int>(s.columns->keys.size());
    for (int i = first; i < first + count; i++) {
        std::string what = "record " + std::to_string(i);
        if (!check_storable(text_of(s.records[static_cast<size_t>(i)]), columns, what.c_str()))
            return false;
    }
    return true;
}

// Access mode of an existing file, so a rewrite neither widens nor narrows it.
mode_t mode_of(const char* path)
{
    struct stat st;
    // The mask keeps the permission and set-id bits and drops the file type. If stat fails for
    // whatever reason, the mode for new files is used.
    if (stat(plat_path(path).c_str(), &st) == 0) return st.st_mode & 07777;
    return kNewFileMode;
}

int write_whole(const char* path, const std::string& content)
{
    if (plat_write_file_atomic(path, content.data(), content.size(), mode_of(path)) == 0) return 0;
    // Saved at once, because printf may change errno before strerror reads it.
    int e = errno;
    if (e == ENOSPC || e == EDQUOT || e == EIO || e == EFBIG)
        printf("write %s error: %s.\n", path, strerror(e));
    else
        printf("open %s error.\n", path);
    return -1;
}

// A column matches when its whole name is the start of the requested name, so further characters
// in the request are ignored and the first such column wins. The comparison is case-sensitive.
int find_column(const Columns& cols, std::string_view name)
{
    for (size_t i = 0; i < cols.keys.size(); i++) {
        const Qel_Key_Name& k = cols.keys[i];
        if (k.len > 0 && name.size() >= static_cast<size_t>(k.len) &&
            memcmp(name.data(), k.name, static_cast<size_t>(k.len)) == 0)
            return static_cast<int>(i);
    }
    return -1;
}

// Raises the requested name to upper case but not the stored ones, so it finds columns whose names
// are held in upper case. get_keyname_index compares the name as given instead.
int find_column_upper(const Columns& cols, const char* name)
{
    if (name == nullptr) return -1;
    return find_column(cols, upper(name));
}

// Field index of a record text, empty fields skipped; false when absent.
bool field_of(std::string_view text, int index, std::string_view& out)
{
    if (index < 0) return false;
    int n = 0;
    for (std::string_view f : split(text, ",")) {
        // The index counts non-empty fields from 0, so in "a,,c" index 1 is c. The result is a
        // view into text, not a copy.
        if (n++ == index) {
            out = f;
            return true;
        }
    }
    return false;
}

// Rejects what the header pass would drop or split at when reading the key line back: blanks,
// separators, a NUL, the end mark and the empty name.
bool valid_name(std::string_view n)
{
    if (n.empty() || contains(n, kEnd)) return false;
    for (char c : n)
        if (is_space(c) || c == ',' || c == '=' || c == '\0') return false;
    return true;
}

}  // namespace

// Parses in two passes, first the header with a record count, then the records. The name serves
// messages alone. The caller owns the table; a null result means an unusable header, no records or
// no memory.
Qel_Table* load_qel_table_text(std::string_view text, const char* name)
{
    if (name == nullptr) name = "table";
    try {
        std::vector<Line> lines = split_lines(text);
        Header h;
        LoadQelTableFileProperty(lines, h);
        if (!h.fault.empty()) {
            printf("table %s not loaded: %s.\n", name, h.fault.c_str());
            return nullptr;
        }
        // The destroy deleter frees the table together with its store if the record pass runs out
        // of memory. The names and maximums are moved out of h here; the record pass needs just
        // its column count, first line and record count.
        std::unique_ptr<Qel_Table, void (*)(Qel_Table*)> t(
            new_table(make_columns(std::move(h.names), std::move(h.max_len))), destroy);
        LoadQelTableFileValue(lines, h, *t->store);
        refresh(t.get());
        return t.release();
    } catch (const std::bad_alloc&) {
        printf("table %s not loaded: out of memory.\n", name);
        return nullptr;
    }
}

// Names the records that loading would shorten or split, by their index in the loaded table, with
// the character responsible. An empty result can also mean that the header was unusable or that
// memory ran out.
std::vector<Qel_Cut_Record> qel_table_cut_records(std::string_view text)
{
    std::vector<Qel_Cut_Record> out;
    try {
        std::vector<Line> lines = split_lines(text);
        Header h;
        LoadQelTableFileProperty(lines, h);
        if (!h.fault.empty()) return out;
        // The same lines as LoadQelTableFileValue, in the same order.
        int record = 0;
        for (size_t i = h.first_record; i < lines.size() && record < h.records; i++) {
            std::string_view l = lines[i].text;
            if (contains(l, kEnd)) break;
            if (!is_record_line(l, h.columns)) continue;
            std::string_view raw = text.substr(lines[i].begin, lines[i].end - lines[i].begin);
            // The text of a line ends at its first NUL but its byte range does not, so a NUL found
            // in the raw bytes means the rest of the line is not loaded. This is tested first, so
            // a record with both causes is listed once, under the NUL.
            if (raw.size() > l.size() && raw.find('\0') != std::string_view::npos && raw.find('\0') < raw.find('\n'))
                out.push_back({record, '\0'});
            else if (count_of(l.substr(l.find("value")), '=') > 1)
                out.push_back({record, '='});
            record++;
        }
    } catch (const std::bad_alloc&) {
        out.clear();
    }
    return out;
}

Qel_Table* load_qel_table_file(const char* path)
{
    if (path == nullptr) return nullptr;
    std::string content;
    if (plat_read_file(path, content) != 0) {
        // A missing file gives null without a message; other read errors are printed.
        if (errno != ENOENT) printf("table %s not loaded: %s.\n", path, strerror(errno));
        return nullptr;
    }
    return load_qel_table_text(content, path);
}

namespace {

// The whole table in file form; the caller holds the table's lock.
int whole_text(const Qel_Table_Store& s, std::string& out)
{
    try {
        // Runs before out is touched, so a refused table leaves the caller's string unchanged.
        if (!range_storable(s, 0, static_cast<int>(s.records.size()))) return -1;
        int columns = static_cast<int>(s.columns->keys.size());
        out = header_text(*s.columns);
        for (const auto& r : s.records) out += value_line(text_of(r), columns);
        return 0;
    } catch (const std::bad_alloc&) {
        return -1;
    }
}

}  // namespace

int qel_table_file_text(Qel_Table* table, std::string& out)
{
    if (table == nullptr) return -1;
    Lock l(table->store->lock);
    return whole_text(*table->store, out);
}

// Appends records to a file and creates it with a header if it is missing or empty. Returns -1 for
// a null argument or an unfit record, -2 for a bad range and -3 when the file cannot be used or
// written. The table stays locked during the file access.
int save_qel_table_file_buffer(Qel_Table* table, int first, int count, const char* path)
{
    if (table == nullptr || path == nullptr) return -1;
    Qel_Table_Store& s = *table->store;
    Lock l(s.lock);
    // The sum is formed in 64 bits: two arguments of 2147483647 add up to 4294967294 instead of
    // overflowing, and are refused.
    if (first < 0 || count < 0 || static_cast<int64_t>(first) + count > static_cast<int64_t>(s.records.size()))
        return -2;
    if (!range_storable(s, first, count)) return -1;
    try {
        int columns = static_cast<int>(s.columns->keys.size());
        std::string file;
        if (plat_read_file(path, file) != 0 && errno != ENOENT) {
            printf("open %s error.\n", path);
            return -3;
        }
        std::string lines;
        for (int i = first; i < first + count; i++)
            lines += value_line(text_of(s.records[static_cast<size_t>(i)]), columns);
        if (file.empty()) {
            file = header_text(*s.columns) + lines;
        } else {
            std::vector<Line> ls = split_lines(file);
            Header h;
            LoadQelTableFileProperty(ls, h);
            // State 4 is enough, as a header without records can take new ones. Column counts are
            // compared, but names and maximums are not.
            if (h.state < 4 || h.columns != columns) {
                printf("save %s refused: the file holds no table of %d columns.\n", path, columns);
                return -3;
            }
            // Nothing to add leaves an existing table file unwritten, whereas a missing or empty
            // file has by now been given its header to write.
            if (count == 0) return 0;
            // New records go before an end mark, where the reader still sees
            // them; a last line cut short is closed first.
            size_t at = file.size();
            for (const Line& ln : ls)
                if (contains(ln.text, kEnd)) {
                    at = ln.begin;
                    break;
                }
            // An end mark's line begins right after an LF, so this applies to appending at the end
            // of the file, where the new record would otherwise join an unfinished last line.
            if (at > 0 && file[at - 1] != '\n') lines.insert(0, kCrLf);
            file.insert(at, lines);
        }
        return write_whole(path, file) == 0 ? 0 : -3;
    } catch (const std::bad_alloc&) {
        printf("save %s: out of memory.\n", path);
        return -3;
    }
}

// Writes the table over whatever the file holds, without reading it first. A table without records
// leaves just a header, which save_qel_table_file_buffer can extend but the loader reports as
// having no record line.
int replace_qel_table_file_buffer(Qel_Table* table, const char* path)
{
    if (table == nullptr || path == nullptr) return -1;
    Lock l(table->store->lock);
    std::string file;
    if (whole_text(*table->store, file) != 0) return -1;
    return write_whole(path, file) == 0 ? 0 : -3;
}

// Overwrites the lines of the given records in the file, matching them by position: table record n
// goes to the n-th record line, counted from 0. It is all or nothing, because the changes are made
// in memory and written at the end.
int modify_qel_table_file_buffer(Qel_Table* table, int first, int count, const char* path)
{
    if (table == nullptr || path == nullptr) return -1;
    Qel_Table_Store& s = *table->store;
    Lock l(s.lock);
    if (first < 0 || count < 0 || static_cast<int64_t>(first) + count > static_cast<int64_t>(s.records.size()))
        return -1;
    if (!range_storable(s, first, count)) return -1;
    try {
        int columns = static_cast<int>(s.columns->keys.size());
        std::string file;
        // A missing file is an error here, unlike when saving, since there are no lines to
        // overwrite.
        if (plat_read_file(path, file) != 0) {
            printf("open %s error.\n", path);
            return -1;
        }
        std::vector<Line> ls = split_lines(file);
        Header h;
        LoadQelTableFileProperty(ls, h);
        if (h.state < 5 || h.columns != columns) {
            printf("modify %s refused: the file holds no records of %d columns.\n", path, columns);
            return -1;
        }
        // The edits go into a copy, as the lines still view file. Each replacement keeps its
        // length, so the offsets taken from file also stay right for out.
        std::string out = file;
        int number = 0;
        int rewritten = 0;
        for (size_t i = h.first_record; i < ls.size() && number < first + count; i++) {
            const Line& ln = ls[i];
            if (contains(ln.text, kEnd)) break;
            if (!is_record_line(ln.text, columns)) continue;
            if (number >= first) {
                // The line keeps its own terminator; the rest must keep its length.
                std::string_view old(file.data() + ln.begin, ln.end - ln.begin);
                std::string_view term;
                if (old.size() >= 2 && old.substr(old.size() - 2) == kCrLf) term = kCrLf;
                else if (!old.empty() && old.back() == '\n') term = "\n";
                std::string line = value_line(text_of(s.records[static_cast<size_t>(number)]), columns, term);
                // The old line is compared as it stands, blanks included. "value=,ab,c" with CR LF
                // is 13 bytes; the new text "a,c" would make 12, so the whole request is refused.
                if (line.size() != old.size()) {
                    printf("modify %s refused: record %d would change the line's length from %zu to %zu "
                           "bytes.\n", path, number, old.size() - term.size(), line.size() - term.size());
                    return -1;
                }
                out.replace(ln.begin, line.size(), line);
                rewritten++;
            }
            number++;
        }
        // Reached with fewer lines when the file holds fewer records than the table in memory;
        // nothing has been written by then.
        if (rewritten != count) {
            printf("modify %s refused: the file holds %d of the records %d..%d.\n", path, rewritten, first,
                   first + count - 1);
            return -1;
        }
        return write_whole(path, out);
    } catch (const std::bad_alloc&) {
        printf("modify %s: out of memory.\n", path);
        return -1;
    }
}

// Builds a table without records from copies of the names and maximums, so the caller's arrays may
// go afterwards. A missing name or a length or maximum below 1 refuses the whole table.
Qel_Table* create_one_qel_table(int column_count, const Qel_Key_Name* names, const int32_t* maximums)
{
    if (column_count <= 0 || names == nullptr || maximums == nullptr) return nullptr;
    try {
        std::vector<std::string> n;
        std::vector<int32_t> m(maximums, maximums + column_count);
        for (int i = 0; i < column_count; i++) {
            if (names[i].name == nullptr || names[i].len <= 0 || m[static_cast<size_t>(i)] <= 0) return nullptr;
            n.emplace_back(names[i].name, static_cast<size_t>(names[i].len));
            if (!valid_name(n.back())) {
                printf("table column \"%s\" refused: it would not load back.\n", n.back().c_str());
                return nullptr;
            }
        }
        return new_table(make_columns(std::move(n), std::move(m)));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

int add_one_qel_record(Qel_Table* table, const Qel_Table_Record* record)
{
    // A null text is accepted when the length is 0, which stands for an empty record.
    if (table == nullptr || record == nullptr || record->len < 0 || (record->text == nullptr && record->len > 0))
        return -1;
    Qel_Table_Store& s = *table->store;
    Lock l(s.lock);
    int columns = static_cast<int>(s.columns->keys.size());
    if (columns == 0) return -1;
    std::string_view text = text_of(*record);
    if (!check_storable(text, columns, "record")) return -1;
    try {
        append_record(s, make_text(text.data(), text.size()), text.size());
    } catch (const std::bad_alloc&) {
        return -1;
    }
    // The append may have moved the records, so record pointers handed out earlier are no longer
    // valid.
    refresh(table);
    return 0;
}

// Later records move down by one index. A view that shares the deleted record's text keeps it,
// since the view holds its own reference.
int delete_one_qel_record(Qel_Table* table, int index)
{
    if (table == nullptr) return -1;
    Qel_Table_Store& s = *table->store;
    Lock l(s.lock);
    if (index < 0 || static_cast<size_t>(index) >= s.records.size()) return -1;
    s.records.erase(s.records.begin() + index);
    s.texts.erase(s.texts.begin() + index);
    refresh(table);
    return 0;
}

int Modify_one_qel_record(const Qel_Table_Record* record, Qel_Table* table, int index)
{
    if (table == nullptr || record == nullptr || record->len < 0 || (record->text == nullptr && record->len > 0))
        return -1;
    Qel_Table_Store& s = *table->store;
    Lock l(s.lock);
    int columns = static_cast<int>(s.columns->keys.size());
    if (columns == 0 || index < 0 || static_cast<size_t>(index) >= s.records.size()) return -1;
    std::string_view text = text_of(*record);
    if (!check_storable(text, columns, "record")) return -1;
    size_t i = static_cast<size_t>(index);
    // Equal length is required because each view keeps its own len for the shared block. Changing
    // "a,b" to "c,d" shows in the views; changing it to "ab,c" gives this table a new block and
    // the views keep the old text.
    if (!s.view && s.records[i].len == record->len) {
        // Same length: the text block stays, views sharing it see the change.
        // A view never writes into its base's texts.
        if (record->len > 0) memmove(s.texts[i].get(), record->text, static_cast<size_t>(record->len));
        return 0;
    }
    try {
        // The new block is filled before the assignment releases the old one, so record->text may
        // point into the old block.
        s.texts[i] = make_text(text.data(), text.size());
    } catch (const std::bad_alloc&) {
        return -1;
    }
    // The element is replaced in place and the vector does not move, so the public fields need no
    // refresh.
    s.records[i] = {record->len, s.texts[i].get()};
    return 0;
}

// The result points into the table's own array and the lock is gone on return, so the next append
// or delete may invalidate it.
const Qel_Table_Record* get_one_qel_record_without_keyvalue(Qel_Table* table, int index)
{
    if (table == nullptr) return nullptr;
    Qel_Table_Store& s = *table->store;
    Lock l(s.lock);
    if (s.columns->keys.empty() || index < 0 || static_cast<size_t>(index) >= s.records.size()) return nullptr;
    return &s.records[static_cast<size_t>(index)];
}

// Returns the match numbered n, counted from 0, where a match is a field that contains value in
// either letter case. An empty value matches each record that has the field.
const Qel_Table_Record* get_one_qel_record(Qel_Table* table, const char* column_name, const char* value, int n)
{
    if (table == nullptr || value == nullptr || n < 0) return nullptr;
    Qel_Table_Store& s = *table->store;
    Lock l(s.lock);
    int col = find_column_upper(*s.columns, column_name);
    if (col < 0) return nullptr;
    try {
        std::string want = upper(value);
        for (const auto& r : s.records) {
            std::string_view f;
            // The decrement stands last in the chain, so n goes down on matches alone; with n = 1
            // the first match is passed over and the second returned.
            if (field_of(text_of(r), col, f) && contains(upper(f), want) && n-- == 0) return &r;
        }
    } catch (const std::bad_alloc&) {
    }
    return nullptr;
}

Qel_Table* search_qel_table_with_key_value(Qel_Table* table, const char* column_name, const char* value,
                                           int exact)
{
    if (table == nullptr || value == nullptr) return nullptr;
    Qel_Table_Store& s = *table->store;
    Lock l(s.lock);
    // An empty table gives null, while a search that finds nothing in a filled one gives a view
    // without records.
    if (s.records.empty()) return nullptr;
    int col = find_column_upper(*s.columns, column_name);
    if (col < 0) return nullptr;
    Qel_Table* view = nullptr;
    try {
        view = new_table(s.columns);
        view->store->view = true;
        std::string want = upper(value);
        for (size_t i = 0; i < s.records.size(); i++) {
            std::string_view f;
            if (!field_of(text_of(s.records[i]), col, f)) continue;
            std::string u = upper(f);
            if (exact != 0 ? u == want : contains(u, want))
                append_record(*view->store, s.texts[i], static_cast<size_t>(s.records[i].len));
        }
        refresh(view);
        return view;
    } catch (const std::bad_alloc&) {
        // Frees a partly filled view; view is still null if new_table itself failed, which destroy
        // accepts.
        destroy(view);
        return nullptr;
    }
}

// Makes an empty view that shares the table's column set, to be filled with
// add_one_qel_view_record. The caller frees it with release_one_qel_tabl.
Qel_Table* create_one_qel_view(Qel_Table* table)
{
    if (table == nullptr) return nullptr;
    Lock l(table->store->lock);
    try {
        Qel_Table* view = new_table(table->store->columns);
        view->store->view = true;
        return view;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

int add_one_qel_view_record(Qel_Table* view, Qel_Table* table, int index)
{
    // The same table twice is refused, because the lock below would otherwise try to take one
    // mutex two times.
    if (view == nullptr || table == nullptr || view == table) return -1;
    Qel_Table_Store& v = *view->store;
    Qel_Table_Store& s = *table->store;
    // Takes both locks with deadlock avoidance, so two threads that name the same tables in
    // opposite order cannot block each other.
    std::scoped_lock l(v.lock, s.lock);
    // The column sets are compared by address: the view must come from this table or share its set
    // through another view. A table loaded separately from the same file does not qualify.
    if (!v.view || v.columns != s.columns || index < 0 || static_cast<size_t>(index) >= s.records.size()) return -1;
    size_t i = static_cast<size_t>(index);
    try {
        append_record(v, s.texts[i], static_cast<size_t>(s.records[i].len));
    } catch (const std::bad_alloc&) {
        return -1;
    }
    refresh(view);
    return 0;
}

// Frees the view alone; the table it was made from keeps its records. Null is accepted and also
// returns 0.
int release_one_qel_tabl(Qel_Table* view)
{
    destroy(view);
    return 0;
}

int free_qel_table_file_buffer(Qel_Table* table)
{
    destroy(table);
    return 0;
}

int get_keyname_index(const Qel_Table* table, const char* name)
{
    if (table == nullptr || name == nullptr) return -1;
    return find_column(*table->store->columns, name);
}

// On entry length is the room in buffer. The value is cut to that room and no NUL is added. It
// takes no lock, so get_one_table_record_string can call it while holding the table's.
int get_one_record_string(const Qel_Table_Record* record, int column_index, char* buffer, int* length)
{
    if (record == nullptr || buffer == nullptr || length == nullptr || record->len < 0 ||
        (record->text == nullptr && record->len > 0))
        return -1;
    std::string_view f;
    if (!field_of(text_of(*record), column_index, f)) return -1;
    size_t room = static_cast<size_t>(std::max(*length, 0));
    memcpy(buffer, f.data(), std::min(room, f.size()));
    // A room of 8 and the value "abc" set the length to 3. With a room of 2, "ab" is copied and
    // the length stays 2, so a full buffer does not tell whether the value was cut.
    if (f.size() < room) *length = static_cast<int>(f.size());
    return 0;
}

// Returns -2 for a table without records, -3 for an unknown column and -1 for other failures. The
// lock is held until the bytes are copied, so the record cannot change halfway.
int get_one_table_record_string(Qel_Table* table, int record_index, const char* column_name, char* buffer,
                                int* length)
{
    if (table == nullptr) return -1;
    Qel_Table_Store& s = *table->store;
    Lock l(s.lock);
    if (s.columns->keys.empty() || s.records.empty()) return -2;
    int col;
    try {
        col = find_column_upper(*s.columns, column_name);
    } catch (const std::bad_alloc&) {
        return -1;
    }
    if (col < 0) return -3;
    if (record_index < 0 || static_cast<size_t>(record_index) >= s.records.size()) return -1;
    return get_one_record_string(&s.records[static_cast<size_t>(record_index)], col, buffer, length);
}

int GetStringDelimCnt(const char* text, char character)
{
    if (text == nullptr) return 0;
    return count_of(text, character);
}

int getNumberCount(int n)
{
    // Widened before the sign is changed, because the lowest int has no positive counterpart in 32
    // bits. The sign is not counted: -305 gives 3, and 0 gives 1.
    int64_t v = n < 0 ? -static_cast<int64_t>(n) : n;
    int digits = 1;
    while (v >= 10) {
        v /= 10;
        digits++;
    }
    return digits;
}

int printf_one_table(const Qel_Table*)
{
    return 0;
}
