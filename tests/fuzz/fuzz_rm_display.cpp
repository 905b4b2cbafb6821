// Remote-menu text from the bus through the screen: any command, any
// length byte, drawn on a real screen with the bitmap font.
// Input: the command as Rm_Display takes it (length byte, then the data,
// padded with zeros to 64 bytes).
#include "ui_res_dir.h"
#include "fuzz_temp_root.h"
#include "ui/rm_client.h"
#include "ui/font_draw.h"
#include "ui/osd_layers.h"

#include "platform/unit_root.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>

namespace {
std::string root_dir;
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    char dir[] = "/tmp/fuzz-rm-XXXXXX";
    if (mkdtemp(dir) == nullptr) abort();
    fuzz_root::remove_at_exit(dir);
    root_dir = dir;
    for (const char* sub : {"/dev", "/mnt", "/mnt/nand1-2", "/mnt/nand1-2/res"}) mkdir((root_dir + sub).c_str(), 0755);
    {
        std::ifstream in(std::string(UI_RES_DIR) + "/wryh1624.bin", std::ios::binary);
        std::ofstream out(root_dir + "/mnt/nand1-2/res/wryh1624.bin", std::ios::binary);
        out << in.rdbuf();
    }
    setenv("UNIT_ROOT", root_dir.c_str(), 1);
    plat_set_root(root_dir);
    if (freopen("/dev/null", "w", stdout) == nullptr) abort();
    if (osd_Initial() != 0 || init_inner_font() != 0) abort();
    atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(root_dir, ignored);
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    uint8_t command[1 + RM_DISPLAY_CMD_MAX] = {};
    memcpy(command, data, size < sizeof command ? size : sizeof command);
    const int r = Rm_Display(command);
    if ((command[0] > RM_DISPLAY_CMD_MAX) != (r == -1)) abort();
    return 0;
}
