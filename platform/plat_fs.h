// File-system statistics of the unit's folders (statfs through the unit
// root). On the host the SD card's free space can be set by the simulator
// (`sd-card free <KB>`): a number of KiB in the file PLAT_SDCARD_FREE_FILE
// under the root makes every folder of "/mnt/sdcard" report that much free;
// without the file the host's own file system answers. `sd-card size <KB>`
// likewise writes PLAT_SDCARD_SIZE_FILE: the card's total, so a 4 GB card
// needs no file system of that size. The NAND flash's data partition
// ("/mnt/nand1-2") can be set the same way (`nand free <KB>`, the file
// PLAT_NAND_FREE_FILE).
#pragma once

#include <sys/vfs.h>

constexpr const char* PLAT_SDCARD_DIR = "/mnt/sdcard";
constexpr const char* PLAT_SDCARD_FREE_FILE = "/sim/sdcard_free_kb";
constexpr const char* PLAT_SDCARD_SIZE_FILE = "/sim/sdcard_size_kb";
constexpr const char* PLAT_NAND_DATA_DIR = "/mnt/nand1-2";
constexpr const char* PLAT_NAND_FREE_FILE = "/sim/nand_free_kb";

// statfs of a unit path. 0, or -1 with errno set.
int plat_statfs(const char* unit_path, struct statfs* st);
