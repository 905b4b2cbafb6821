// Lines of the gateway's name lists (data.dat, ip.dat) as arbitrary bytes:
// both line readers. Every field they give fits its width, holds only its
// characters and ends with its zero.
#include "gateway_bridge/vdp_namelist_manange_process.h"

#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

void check_field(const char* field, size_t max, std::string_view set)
{
    // The scan stops at max + 1 characters, so a field with no zero in its first max + 1 bytes
    // gives n = max + 1 and aborts. An empty field aborts too.
    const size_t n = strnlen(field, max + 1);
    if (n == 0 || n > max) abort();
    for (size_t i = 0; i < n; i++)
        if (set.find(field[i]) == std::string_view::npos) abort();
}

constexpr std::string_view kWord = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ_-";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view text(reinterpret_cast<const char*>(data), size);
    // With <=, empty input still tries one empty line, as does the end of a text closed by a
    // newline: "a\n" gives lengths 1 and 0, then at = 3 ends the loop.
    for (size_t at = 0; at <= text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        // The line is not zero-terminated; only length marks where it stops.
        const char* line = text.data() + at;
        const size_t length = end - at;
        Namelist_Entry e;
        if (namelist_parse_entry_line(line, length, &e) == NAMELIST_LINE_OK) {
            if (length > static_cast<size_t>(NAMELIST_LINE_MAX)) abort();
            check_field(e.name, NAMELIST_NAME_MAX, kWord);
            check_field(e.label, NAMELIST_LABEL_MAX, kWord);
            // An accepted entry must have at least one of its class's low three bits set.
            if ((namelist_entry_class(e.L, e.K) & 7) == 0) abort();
        }
        uint8_t number = 0;
        char address[NAMELIST_ADDRESS_MAX + 1];
        if (namelist_parse_ip_line(line, length, &number, address) == NAMELIST_LINE_OK)
            check_field(address, NAMELIST_ADDRESS_MAX, "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.");
        at = end + 1;
    }
    return 0;
}
