// File-system statistics through the unit root, with the simulated SD card's
// free space on the host.
#include "platform/plat_fs.h"

#include "platform/unit_root.h"

#include <cstdlib>
#include <string>

#ifndef UNIT_BOARD
namespace {

// The KiB the simulator set for the card (its free space or its total), or
// -1 when it set none.
long long simulated_kb(const char* file)
{
    std::string text;
    if (plat_read_file(file, text, 64) != 0 || text.empty()) return -1;
    char* end = nullptr;
    long long kb = strtoll(text.c_str(), &end, 10);
    if (end == text.c_str() || kb < 0) return -1;
    return kb;
}

bool on_sdcard(const char* unit_path)
{
    const std::string p = plat_unit_path(plat_path(unit_path));
    const std::string card = PLAT_SDCARD_DIR;
    return p == card || p.rfind(card + "/", 0) == 0;
}

}  // namespace
#endif

int plat_statfs(const char* unit_path, struct statfs* st)
{
    if (statfs(plat_path(unit_path).c_str(), st) != 0) return -1;
#ifndef UNIT_BOARD
    if (on_sdcard(unit_path)) {
        const long long kb = simulated_kb(PLAT_SDCARD_FREE_FILE);
        const long long total_kb = simulated_kb(PLAT_SDCARD_SIZE_FILE);
        const auto bsize = static_cast<unsigned long long>(st->f_bsize);
        if (total_kb >= 0 && bsize > 0) {
            st->f_blocks = static_cast<unsigned long long>(total_kb) * 1024u / bsize;
            if (st->f_bfree > st->f_blocks) st->f_bfree = st->f_blocks;
            if (st->f_bavail > st->f_blocks) st->f_bavail = st->f_blocks;
        }
        if (kb >= 0 && bsize > 0) {
            const auto blocks = static_cast<unsigned long long>(kb) * 1024u / bsize;
            st->f_bfree = st->f_bavail = blocks;
            if (st->f_blocks < blocks) st->f_blocks = blocks;
        }
    }
#endif
    return 0;
}
