// Menu resources from outside (resource files also arrive from other
// units): fuzzed index files, res.dat and menu.dat loaded as the unit loads
// them, then pages drawn with their sub-layouts, items redrawn, the cursor
// moved, sprites, labels and caches.
// Input: records of {file (mod 6: bkgd, icon, text, spri, misc idx,
// menu.dat), 16-bit length, bytes}; a file not given is the shipped one, and
// res.dat is the shipped one (its bounds are the index records' to cross). The last 8 bytes of the input (when present) pick the pages, the
// sub-layouts, a sprite, a label and the cursor's position.
#include "ui_res_dir.h"
#include "fuzz_temp_root.h"
#include "ui/menu_resource.h"
#include "ui/font_draw.h"
#include "ui/language.h"
#include "ui/osd_layers.h"

#include "platform/unit_root.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>

namespace {
std::string root_dir;
const char* const kFiles[6] = {"bkgd.idx", "icon.idx", "text.idx", "spri.idx", "misc.idx", "menu.dat"};
std::string shipped[6];

std::string read_all(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void put(const std::string& name, const std::string& data)
{
    std::ofstream out(root_dir + "/mnt/nand1-2/res/" + name, std::ios::binary | std::ios::trunc);
    out << data;
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    char dir[] = "/tmp/fuzz-menu-XXXXXX";
    if (mkdtemp(dir) == nullptr) abort();
    fuzz_root::remove_at_exit(dir);
    root_dir = dir;
    for (const char* sub : {"/dev", "/mnt", "/mnt/nand1-2", "/mnt/nand1-2/res", "/mnt/nand1-2/share"})
        mkdir((root_dir + sub).c_str(), 0755);
    for (const char* name : {"unicode_font1.ttf", "wryh1624.bin", "language.ini", "english.txt", "res.dat"})
        put(name, read_all(std::string(UI_RES_DIR) + "/" + name));
    for (int i = 0; i < 6; i++) shipped[i] = read_all(std::string(UI_RES_DIR) + "/" + kFiles[i]);
    setenv("UNIT_ROOT", root_dir.c_str(), 1);
    plat_set_root(root_dir);
    if (freopen("/dev/null", "w", stdout) == nullptr) abort();
    if (osd_Initial() != 0 || init_ext_font() != 0 || init_inner_font() != 0) abort();
    // The layers are drawn; sending them to the screen adds nothing here.
    DisableUpdate();
    load_language_ini();
    load_menu_unicode_resource();
    atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(root_dir, ignored);
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string files[6];
    bool given[6] = {};
    size_t at = 0;
    const size_t end = size >= 8 ? size - 8 : size;
    while (at + 3 <= end) {
        const int which = data[at] % 6;
        const size_t n = std::min<size_t>(static_cast<size_t>(data[at + 1] | data[at + 2] << 8), end - at - 3);
        files[which].assign(reinterpret_cast<const char*>(data + at + 3), n);
        given[which] = true;
        at += 3 + n;
    }
    for (int i = 0; i < 6; i++) put(kFiles[i], given[i] ? files[i] : shipped[i]);
    menu_resource_load_files();
    const uint8_t* pick = size >= 8 ? data + size - 8 : nullptr;
    const int page = pick ? pick[0] % 101 : 1, sub = pick ? pick[1] % 101 : 0;
    if (DisplayOneMenu(page, sub) == 1) {
        SelectCurIcon();
        FixedCurIconCursor(pick ? pick[2] % 42 : 1);
        DisplayNextCursor(1);
        RestoreOldIcon();
        DisplayOneFuncIcon(OneMenuData.cur_icon, 0);
        OSD_GetIconXY(OneMenuData.cur_icon);
    }
    const int x = pick ? (pick[3] * 4) - 200 : 0, y = pick ? (pick[4] * 2) - 100 : 0;
    DisplayOneSprite(pick ? pick[5] : 0, x, y);
    ClearOneSprite(pick ? pick[5] : 0, x, y);
    LoadCurLanguageLabel(pick ? pick[6] % 21 : 0, pick ? pick[7] : 0, x, y, 0xFFFF);
    LoadMenuBackground(pick ? pick[5] : 1, x, 0);
    return 0;
}
