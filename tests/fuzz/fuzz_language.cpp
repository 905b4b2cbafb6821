// The language file and the language pack from outside (resource files also
// arrive from other units): the input is written as language.ini and as the
// pack it names, then both are read as the unit reads them and looked up.
// Input: byte 0 picks what the input is (even: language.ini, whose first
// language's pack is a fixed UTF-16LE pack; odd: the pack of a fixed
// language file), the rest the file.
#include "fuzz_temp_root.h"
#include "ui/language.h"
#include "ui/mesg_text.h"

#include "platform/unit_root.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/stat.h>

namespace {
std::string root_dir;

constexpr char kIni[] =
    "[language flag]\r\ndef = abc\r\ntotal = 1\r\ncur = abc\r\nenable = abc\r\n\r\n[language name]\r\n"
    "abc=Fuzz\r\n\r\n[language file]\r\nabc=fuzz.txt\r\n\r\n[invert flag]\r\nabc=1\r\n";
constexpr char kPack[] = "\xFF\xFEM\0E\0S\0G\0_\0T\0E\0X\0T\0_\0S\0e\0t\0t\0i\0n\0g\0s\0,\0\xe9\x05\r\0\n\0";

void put(const char* unit_path, const void* data, size_t size)
{
    FILE* f = plat_fopen(unit_path, "wb");
    if (f == nullptr) abort();
    if (size > 0 && fwrite(data, 1, size, f) != size) abort();
    fclose(f);
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    char dir[] = "/tmp/fuzz-language-XXXXXX";
    if (mkdtemp(dir) == nullptr) abort();
    fuzz_root::remove_at_exit(dir);
    root_dir = dir;
    for (const char* sub : {"/mnt", "/mnt/nand1-2", "/mnt/nand1-2/res"}) mkdir((root_dir + sub).c_str(), 0755);
    setenv("UNIT_ROOT", root_dir.c_str(), 1);
    plat_set_root(root_dir);
    if (freopen("/dev/null", "w", stdout) == nullptr) abort();
    atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(root_dir, ignored);
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    if (data[0] % 2 == 0) {
        put(LANGUAGE_INI_FILE, data + 1, size - 1);
        put("/mnt/nand1-2/res/fuzz.txt", kPack, sizeof kPack - 1);
    } else {
        put(LANGUAGE_INI_FILE, kIni, sizeof kIni - 1);
        put("/mnt/nand1-2/res/fuzz.txt", data + 1, size - 1);
    }
    load_language_ini();
    char id[4], text[64];
    for (int i = 0; i < get_total_language_num() + 1; i++) {
        get_one_language_id_with_offset(i, id);
        get_one_language_pack_name_by_index(i, text);
    }
    load_menu_unicode_resource();
    uint16_t out[LANGUAGE_TEXT_MAX_UNITS];
    for (uint32_t m : {1u, 2u, 12u, 300u, 323u}) {
        const int n = get_mesg_text_with_id(m, out, LANGUAGE_TEXT_MAX_UNITS);
        if (n > 0 && get_cur_unicode_invert_flag() == 1) Unicode_Invert(out, 2 * n);
    }
    for (int code = 0; code < 1000; code += 37) get_icon_text_with_code(code, out);
    return 0;
}
