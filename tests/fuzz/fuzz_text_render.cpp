// Texts from outside (Wi-Fi network names, remote texts) through the UTF-8
// decoder and the text call, in every encoding and with width limits.
// Input: byte 0 the encoding (mod 6, 5 being no encoding), byte 1 the font,
// byte 2 the width limit / 2, the rest the text.
#include "ui_res_dir.h"
#include "fuzz_temp_root.h"
#include "ui/font_draw.h"
#include "ui/osd_layers.h"
#include "ui/text_codec.h"

#include "platform/unit_root.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {
std::string root_dir;

void copy_file(const std::string& from, const std::string& to)
{
    std::ifstream in(from, std::ios::binary);
    std::ofstream out(to, std::ios::binary);
    out << in.rdbuf();
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    char dir[] = "/tmp/fuzz-text-XXXXXX";
    if (mkdtemp(dir) == nullptr) abort();
    fuzz_root::remove_at_exit(dir);
    root_dir = dir;
    for (const char* sub : {"/dev", "/mnt", "/mnt/nand1-2", "/mnt/nand1-2/res"}) mkdir((root_dir + sub).c_str(), 0755);
    for (const char* name : {"unicode_font1.ttf", "wryh1624.bin"})
        copy_file(std::string(UI_RES_DIR) + "/" + name, root_dir + "/mnt/nand1-2/res/" + name);
    setenv("UNIT_ROOT", root_dir.c_str(), 1);
    plat_set_root(root_dir);
    if (freopen("/dev/null", "w", stdout) == nullptr) abort();
    if (osd_Initial() != 0 || init_ext_font() != 0 || init_inner_font() != 0) abort();
    atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(root_dir, ignored);
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3) return 0;
    const int encoding = data[0] % 6;
    const int font = data[1] & 1;
    const int limit = data[2] * 2;
    // The text in a buffer of its own size, so that any read past it shows.
    std::vector<char> text(data + 3, data + size);
    std::vector<uint16_t> out(text.size() + 1);
    utf82unicode(text.data(), static_cast<int>(text.size()), out.data());
    display_ext_string(static_cast<int>(data[1]) * 3 - 100, 200, 0xFFFF, 0x8410, text.data(),
                       static_cast<int>(text.size()), font, encoding, limit);
    return 0;
}
