// The resource registry file on arbitrary input: it loads (or starts
// empty), every row left names a file directly in the unit's folder, and a
// flush writes a file that loads back to the same rows.
#include "fuzz_temp_root.h"

#include "base/store/qel_table.h"
#include "net/resource/rs_registry.h"
#include "platform/hook.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::string rows()
{
    std::string out;
    for (uint32_t rid : {0u, 1000u, 1001u, 1002u, 1012u, 1014u, 7u, 65535u}) {
        Resource_Record r{};
        if (API_ResourceTb_GetOneRecord(rid, &r) != 0) continue;
        if (strnlen(r.file_name, sizeof r.file_name) == sizeof r.file_name) abort();  // a name ends in its field
        if (!ResourceTb_PlainFileName(r.file_name)) abort();  // never a path outside the folder
        out += std::to_string(r.rid) + " " + r.file_name + "\n";
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    hook_set_quiet(true);
    fuzz_root::make("fuzz_rs_registry");
    plat_mkdirs("/mnt/nand1-2");
    // The files a registry may name, so rows are kept.
    for (const char* name : {"a.csv", "b.bin", "RESID1012_Resource"}) {
        FILE* f = fopen(plat_path((std::string(RESOURCE_FOLDER) + name).c_str()).c_str(), "wb");
        if (f != nullptr) fclose(f);
    }
    if (freopen("/dev/null", "w", stdout) == nullptr) return 0;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FILE* f = fopen(plat_path(RESOURCE_TABLE_FILE).c_str(), "wb");
    if (f == nullptr) abort();
    if (size > 0 && fwrite(data, 1, size, f) != size) abort();
    fclose(f);
    if (API_Load_ResourceTable() != 0) abort();
    const std::string first = rows();
    API_ResourceTb_Flush_Process(1);
    if (API_Load_ResourceTable() != 0) abort();
    if (rows() != first) abort();  // what was kept is what was written
    return 0;
}
