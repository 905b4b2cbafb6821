// Table-file reader on arbitrary bytes: no crash or leak, and whatever loads
// is written back and loads again with every record.
#include "base/store/qel_table.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

using Table = std::unique_ptr<Qel_Table, int (*)(Qel_Table*)>;

Table load(std::string_view text)
{
    return Table(load_qel_table_text(text, "fuzz"), free_qel_table_file_buffer);
}

std::string file_text(const Table& t)
{
    std::string out;
    if (qel_table_file_text(t.get(), out) != 0) abort();  // a loaded record must be storable
    return out;
}

void look_up(const Table& t)
{
    for (int r = 0; r < t->record_count; r++) {
        for (int c = 0; c <= t->column_count; c++) {
            char buf[64];
            int len = sizeof buf;
            get_one_record_string(&t->records[r], c, buf, &len);
        }
    }
    // A search by the first column's name finds the first record by its own
    // value (the name is taken in upper case and matched over each column
    // name's length, so it may pick another column).
    std::string column(t->key_name[0].name, static_cast<size_t>(t->key_name[0].len));
    std::string upper = column;
    for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    int col = get_keyname_index(t.get(), upper.c_str());
    char value[32] = {};
    int len = sizeof value - 1;
    bool whole = get_one_record_string(&t->records[0], col, value, &len) == 0 &&
                 len < static_cast<int>(sizeof value) - 1;
    for (int exact = 0; exact < 2; exact++) {
        Qel_Table* v = search_qel_table_with_key_value(t.get(), column.c_str(), value, exact);
        if ((v == nullptr) != (col < 0)) abort();
        if (v != nullptr && whole && v->record_count < 1) abort();
        release_one_qel_tabl(v);
    }
    get_one_qel_record(t.get(), column.c_str(), value, 1);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    if (freopen("/dev/null", "w", stdout) == nullptr) return 0;  // diagnostics of bad input
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Table t1 = load({reinterpret_cast<const char*>(data), size});
    if (!t1) return 0;
    look_up(t1);
    std::string s1 = file_text(t1);
    Table t2 = load(s1);
    if (!t2 || t2->column_count != t1->column_count || t2->record_count != t1->record_count) abort();
    // With every maximum at least 1 no value empties, so one more round is
    // stable (the first may still trim blanks a cut left at a value's end).
    bool positive = true;
    for (int c = 0; c < t1->column_count; c++) positive = positive && t1->max_len[c] >= 1;
    if (positive) {
        std::string s2 = file_text(t2);
        Table t3 = load(s2);
        if (!t3 || file_text(t3) != s2) abort();
    }
    return 0;
}
