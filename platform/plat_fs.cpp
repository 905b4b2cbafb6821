// File-system statistics through the unit root, with the simulated SD card's
// free space on the host.
#include "platform/plat_fs.h"

#include "platform/unit_root.h"

#include <cstdlib>
#include <string>

#ifndef UNIT_BOARD
namespace {

// The KiB the simulator set in that file (a free space or a total), or -1
// when it set none.
long long simulated_kb(const char* file)
{
    std::string text;
    if (plat_read_file(file, text, 64) != 0 || text.empty()) return -1;
    char* end = nullptr;
    long long kb = strtoll(text.c_str(), &end, 10);
    // No digits at all means not set, as does a negative number. Text after the digits, such as a
    // newline, is ignored.
    if (end == text.c_str() || kb < 0) return -1;
    return kb;
}

// Both sides are compared as unit paths. The added slash keeps "/mnt/sdcard2" from counting as a
// folder of "/mnt/sdcard".
bool under(const char* unit_path, const std::string& folder)
{
    const std::string p = plat_unit_path(plat_path(unit_path));
    return p == folder || p.rfind(folder + "/", 0) == 0;
}

}  // namespace
#endif

// The host's real answer is fetched first and then partly overwritten, so fields the simulator
// does not set keep the host's values.
int plat_statfs(const char* unit_path, struct statfs* st)
{
    if (statfs(plat_path(unit_path).c_str(), st) != 0) return -1;
#ifndef UNIT_BOARD
    const bool sdcard = under(unit_path, PLAT_SDCARD_DIR);
    const char* file = sdcard                                 ? PLAT_SDCARD_FREE_FILE
                       : under(unit_path, PLAT_NAND_DATA_DIR) ? PLAT_NAND_FREE_FILE
                                                              : nullptr;
    if (file != nullptr) {
        const long long kb = simulated_kb(file);
        const long long total_kb = sdcard ? simulated_kb(PLAT_SDCARD_SIZE_FILE) : -1;
        const auto bsize = static_cast<unsigned long long>(st->f_bsize);
        // KiB become blocks of the host's size: 4194304 KiB at 4096 bytes a block is 1048576
        // blocks. Free counts are cut to the new total.
        if (total_kb >= 0 && bsize > 0) {
            st->f_blocks = static_cast<unsigned long long>(total_kb) * 1024u / bsize;
            if (st->f_bfree > st->f_blocks) st->f_bfree = st->f_blocks;
            if (st->f_bavail > st->f_blocks) st->f_bavail = st->f_blocks;
        }
        // This runs after the total is set, so a free space above the total raises the total, and
        // free never exceeds it.
        if (kb >= 0 && bsize > 0) {
            const auto blocks = static_cast<unsigned long long>(kb) * 1024u / bsize;
            st->f_bfree = st->f_bavail = blocks;
            if (st->f_blocks < blocks) st->f_blocks = blocks;
        }
    }
#endif
    return 0;
}
