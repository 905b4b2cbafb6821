// upgrade.ini's reader on arbitrary texts: it ends, and what it keeps fits
// its fields (no '\' left in a destination, no name longer than its field).
#include "net/upgrade/upgrade.h"

#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Upgrade_Ini_Parser p{};
    int rc = UpgradeIni_ParseText(&p, reinterpret_cast<const char*>(data), size);
    if (rc != 0 && (p.item_count != 0 || p.items != nullptr)) abort();
    if (strlen(p.device_type) >= sizeof p.device_type || strlen(p.firmware_ver) >= sizeof p.firmware_ver) abort();
    for (int i = 0; i < p.item_count; i++) {
        if (strlen(p.items[i].file) >= sizeof p.items[i].file) abort();
        if (strchr(p.items[i].destination, '\\') != nullptr) abort();
    }
    UpgradeIni_Free(&p);
    return 0;
}
