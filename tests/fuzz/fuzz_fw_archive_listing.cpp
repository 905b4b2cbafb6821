// The archive listing's reader and judge on arbitrary listings of either
// kind: they end, and a package they let through has one plain top folder,
// no member that climbs or is absolute, and only files and folders.
#include "net/upgrade/fw_package.h"

#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    const Fw_Archive_Kind kind = (data[0] & 1) != 0 ? FW_ARCHIVE_TGZ : FW_ARCHIVE_ZIP;
    std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    std::vector<Fw_Archive_Member> members;
    std::string why;
    if (fw_archive_parse_listing(kind, text, &members, &why) != 0) return 0;
    const std::string top = fw_archive_check(members, 1u << 20, &why);
    if (top.empty()) return 0;
    if (top[0] == '.' || top.find('/') != std::string::npos) abort();
    uint64_t total = 0;
    for (const auto& m : members) {
        if (m.type != '-' && m.type != 'd') abort();
        if (m.name.compare(0, top.size() + 1, top + "/") != 0 && m.name != top) abort();
        if (m.name.find("/../") != std::string::npos || m.name.find('\\') != std::string::npos) abort();
        total += m.size;
    }
    if (total > (1u << 20)) abort();
    return 0;
}
