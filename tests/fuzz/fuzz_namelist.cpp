// The bus name list on arbitrary input: the first part of the input is the
// list file the unit loads at start, the rest a bus update's entries (one
// length byte, then the entry). Whatever arrives, the list never holds more
// than its entries, and every stored name is one the file can hold.
#include "fuzz_temp_root.h"

#include "base/store/qel_table.h"
#include "net/registry/namelist.h"
#include "platform/hook.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

namespace {

void check_list()
{
    std::lock_guard<std::mutex> g(nameListLock);
    if (nameListTable == nullptr) return;
    if (nameListTable->record_count > NAMELIST_MAX_ENTRIES) abort();
    for (int i = 0; i < nameListTable->record_count; i++) {
        const Qel_Table_Record* r = get_one_qel_record_without_keyvalue(nameListTable, i);
        if (r == nullptr) abort();
        char name[64];
        int len = sizeof name;
        if (get_one_record_string(r, 0, name, &len) != 0) continue;
        for (int k = 0; k < len; k++) {
            const unsigned char c = static_cast<unsigned char>(name[k]);
            if (c < 0x20 || c == 0x7F || c == ',' || c == '=') abort();  // a name the list cannot hold
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    hook_set_quiet(true);
    fuzz_root::make("fuzz_namelist");
    plat_mkdirs("/mnt/nand1-2");
    if (freopen("/dev/null", "w", stdout) == nullptr) return 0;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const size_t file_size = size > 0 ? data[0] * size / 256 : 0;
    const std::string file(reinterpret_cast<const char*>(data + (size > 0 ? 1 : 0)),
                           size > 0 ? std::min(file_size, size - 1) : 0);
    FILE* f = fopen(plat_path(NAMELIST_FILE).c_str(), "wb");
    if (f == nullptr) abort();
    if (!file.empty() && fwrite(file.data(), 1, file.size(), f) != file.size()) abort();
    fclose(f);
    NamelistUpdate_Initial();
    check_list();

    size_t at = 1 + file.size();
    API_NamelistUpdate_Start();
    int number = 0;
    while (at < size) {
        const size_t n = std::min<size_t>(data[at], size - at - 1);
        API_NameListUpdate_List(number++ % 256, static_cast<int>(n), data + at + 1);
        at += n + 1;
    }
    check_list();
    API_NamelistUpdate_End();
    NamelistUpdate_Initial();  // the stored list loads back within the limits
    check_list();
    return 0;
}
