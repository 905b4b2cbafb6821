// Parameter file loader on arbitrary bytes: whatever loads as a table is
// repaired into one row per parameter in index order, every number within
// its limits, and a repaired table needs no second repair.
#include "base/store/io_param.h"
#include "base/store/io_server.h"
#include "base/store/qel_table.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

using Table = std::unique_ptr<Qel_Table, int (*)(Qel_Table*)>;

Table load(std::string_view text) { return Table(load_qel_table_text(text, "fuzz"), free_qel_table_file_buffer); }

std::string field(const Qel_Table_Record& r, int n)
{
    char buf[256];
    int len = sizeof buf;
    if (get_one_record_string(&r, n, buf, &len) != 0) return {};
    return std::string(buf, static_cast<size_t>(len));
}

const Table& defaults()
{
    static Table t = [] {
        std::string text;
        if (io_param_default_table_text(text) != 0) abort();
        return load(text);
    }();
    return t;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // The repair's diagnostics would drown the fuzzer's own output.
    if (freopen("/dev/null", "w", stdout) == nullptr) return 0;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Table current = load(std::string_view(reinterpret_cast<const char*>(data), size));
    if (current == nullptr) return 0;
    int repairs = 0;
    // Rows the reader cut short at a "=" or a NUL count as damaged.
    const auto cut = qel_table_cut_records(std::string_view(reinterpret_cast<const char*>(data), size));
    Table fixed(io_data_table_repair(current.get(), defaults().get(), &repairs, cut), free_qel_table_file_buffer);
    if (fixed == nullptr || fixed->record_count < IO_PARAM_COUNT) abort();
    for (int i = 0; i < IO_PARAM_COUNT; i++) {
        const Qel_Table_Record& r = fixed->records[i];
        if (field(r, 0) != io_param_key(i)) abort();
        if (io_param_is_number(i)) {
            std::string v = field(r, 1);
            uint32_t n = 0;
            if (io_parse_number(v.data(), static_cast<int>(v.size()), &n) != 0 || !io_param_in_range(i, n)) abort();
        }
    }
    std::string text;
    if (qel_table_file_text(fixed.get(), text) != 0) abort();
    Table again = load(text);
    if (again == nullptr) abort();
    Table twice(io_data_table_repair(again.get(), defaults().get(), &repairs), free_qel_table_file_buffer);
    if (twice == nullptr || repairs != 0) abort();
    return 0;
}
