// The call-record row reader on arbitrary table text: every row of whatever
// loads reads into a record whose texts end within their fields, or is
// refused.
#include "base/store/qel_table.h"
#include "call/call_record.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    if (freopen("/dev/null", "w", stdout) == nullptr) return 0;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Qel_Table* t = load_qel_table_text(std::string_view(reinterpret_cast<const char*>(data), size), "fuzz");
    if (t == nullptr) return 0;
    for (int i = -1; i <= t->record_count; i++) {
        Call_Record r;
        memset(&r, 0x5A, sizeof r);
        if (get_callrecord_table_record_items(t, i, &r) != 0) continue;
        if (i < 0 || i >= t->record_count) abort();
        if (strnlen(r.input, sizeof r.input) == sizeof r.input || strnlen(r.name, sizeof r.name) == sizeof r.name ||
            strnlen(r.time, sizeof r.time) == sizeof r.time ||
            strnlen(r.relation, sizeof r.relation) == sizeof r.relation)
            abort();
    }
    free_qel_table_file_buffer(t);
    return 0;
}
