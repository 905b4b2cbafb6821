// The gateway's parameter file eeprom.vdr as arbitrary bytes: the line
// reader, a read of a parameter and a write into it. A value always fits the
// field with its zero, and a write leaves one line of its key, every line
// with '='.
#include "gateway_bridge/vdp_IoServer_State.h"

#include "platform/unit_root.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <unistd.h>

namespace {
char dir[] = "/tmp/fuzz_eeprom_vdr-XXXXXX";
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    if (freopen("/dev/null", "w", stdout) == nullptr) abort();
    if (mkdtemp(dir) == nullptr) abort();
    atexit([] { std::filesystem::remove_all(dir); });
    plat_set_root(dir);
    if (plat_mkdirs("/mnt/nand1-2") != 0) abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view text(reinterpret_cast<const char*>(data), size);
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        char key[12], value[8];
        if (eeprom_split_line(text.data() + at, end - at, key, sizeof key, value, sizeof value)) {
            if (strnlen(key, sizeof key) == sizeof key || strnlen(value, sizeof value) == sizeof value) abort();
            if (strpbrk(value, "\r\n") != nullptr) abort();
        }
        at = end + 1;
    }

    if (plat_write_file_atomic(EEPROM_VDR_FILE, data, size) != 0) abort();
    char field[EEPROM_VALUE_SIZE + 1];
    field[EEPROM_VALUE_SIZE] = '#';
    memset(field, 'x', EEPROM_VALUE_SIZE);
    if (parse("0x808016", field, EEPROM_VALUE_SIZE) == 1 && strnlen(field, EEPROM_VALUE_SIZE) == EEPROM_VALUE_SIZE)
        abort();
    if (field[EEPROM_VALUE_SIZE] != '#') abort();

    if (WriteString(0x808016, "10.0.0.7") != 0) abort();
    std::string after;
    if (plat_read_file(EEPROM_VDR_FILE, after) != 0) abort();
    int mine = 0;
    for (size_t at = 0; at < after.size();) {
        size_t end = after.find('\n', at);
        if (end == std::string::npos) abort();  // every line ends
        std::string_view line(after.data() + at, end - at);
        if (line.find('=') == std::string_view::npos) abort();
        if (line == "0x808016=10.0.0.7") mine++;
        at = end + 1;
    }
    if (mine != 1) abort();
    return 0;
}
