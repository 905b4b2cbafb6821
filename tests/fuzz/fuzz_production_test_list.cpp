// The production-test list reader over arbitrary "temp.txt" files from the
// SD card: whatever the file holds, the reader answers 0 or 1, says 1 exactly
// when one line holds the unit's serial, and removes the file.
#include "fuzz_temp_root.h"
#include "base/supervise/device_identity.h"
#include "pages/service/service_pages.h"
#include "platform/hook.h"
#include "platform/post_trace.h"
#include "platform/unit_root.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>

namespace {
std::string list_path;
constexpr const char* kSerial = "0a1b2c3d4e5f";
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    hook_set_quiet(true);
    post_trace_set_quiet(true);
    char dir[] = "/tmp/fuzz_production_test_list.XXXXXX";
    if (mkdtemp(dir) == nullptr) abort();
    fuzz_root::remove_at_exit(dir);
    plat_set_root(dir);
    plat_mkdirs(PRODUCTION_TEST_DIR);
    list_path = plat_path(PRODUCTION_TEST_LIST_FILE);
    snprintf(sysVerInfo.sn, sizeof sysVerInfo.sn, "%s", kSerial);
    if (freopen("/dev/null", "w", stdout) == nullptr) return 0;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const char* text = reinterpret_cast<const char*>(data);
    const int listed = production_test_list_names(text, size, kSerial);
    if (listed != 0 && listed != 1) abort();
    // The answer by lines, counted here the plain way.
    const std::string all(text, size);
    bool found = false;
    size_t from = 0;
    while (from <= all.size() && !found) {
        size_t end = all.find('\n', from);
        if (end == std::string::npos) end = all.size();
        found = all.substr(from, end - from).find(kSerial) != std::string::npos;
        from = end + 1;
    }
    if (found != (listed == 1)) abort();
    if (production_test_list_names(text, size, "") != 0) abort();
    FILE* f = fopen(list_path.c_str(), "wb");
    if (f == nullptr) abort();
    if (size > 0 && fwrite(data, 1, size, f) != size) abort();
    fclose(f);
    if (IfUpdateProductionTestFile() != listed) abort();
    struct stat st;
    if (stat(list_path.c_str(), &st) == 0) abort();  // removed either way
    return 0;
}
