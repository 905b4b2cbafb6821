// The upgrade pages' two text readers on arbitrary file contents: the
// package descriptor (get_upgrade_text_info) and the application code file
// (get_SwUpgradeAppCode). Both end; every value fits its field; the code is
// always six characters, none below "0".
#include "pages/service/fw_upgrade_pages.h"
#include "platform/unit_root.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {
constexpr const char* kDescriptor = "/mnt/sdcard/SdUpgrade/fuzz.txt";
std::string root;

// rmdir takes only empty folders, so the two files go first, then each folder before its parent;
// the last entry, "", is the root itself.
void remove_root()
{
    unlink((root + kDescriptor).c_str());
    unlink((root + SW_UPGRADE_INI_FILE).c_str());
    for (const char* d : {"/mnt/sdcard/SdUpgrade", "/mnt/sdcard", "/mnt/nand1-2", "/mnt", ""}) rmdir((root + d).c_str());
}

void write(const char* path, const uint8_t* data, size_t size)
{
    FILE* f = plat_fopen(path, "wb");
    if (f == nullptr) abort();
    // An empty input skips fwrite but still leaves an empty file, since "wb" has already cut the
    // previous one.
    if (size > 0 && fwrite(data, 1, size, f) != size) abort();
    fclose(f);
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    if (freopen("/dev/null", "w", stdout) == nullptr) return 0;
    char dir[] = "/tmp/fuzz_upgrade_text_XXXXXX";
    if (mkdtemp(dir) == nullptr) abort();
    setenv("UNIT_ROOT", dir, 1);
    root = dir;
    // mkdir makes one level at a time, so parents come before their children.
    for (const char* d : {"/mnt", "/mnt/sdcard", "/mnt/sdcard/SdUpgrade", "/mnt/nand1-2"}) mkdir((root + d).c_str(), 0755);
    atexit(remove_root);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    write(kDescriptor, data, size);
    char texts[6][FW_TEXT_VALUE_SIZE];
    // The fill has no zero byte, so a terminator found below was written by the reader; a value
    // left untouched aborts.
    memset(texts, 0x55, sizeof texts);
    // Starts negative so that a size the reader leaves unset fails the check below.
    int64_t code_size = -1;
    if (get_upgrade_text_info(kDescriptor, texts[0], texts[1], &code_size, texts[2], texts[3], texts[4], texts[5]) != 0)
        abort();
    for (auto& t : texts)
        if (memchr(t, '\0', sizeof t) == nullptr) abort();
    if (code_size < 0) abort();

    write(SW_UPGRADE_INI_FILE, data, size);
    char code[FW_CODE_LENGTH + 1];
    memset(code, 0x55, sizeof code);
    get_SwUpgradeAppCode(code);
    // Whatever the file held, even nothing, the resulting code must pass the verifier.
    if (FwUpgrade_Code_Verify(code) != 0) abort();
    return 0;
}
