// The aging file's reader over arbitrary files: whatever it holds, nothing
// is read before a line holds "AgingEnable", and what was read, written
// back in the unit's own form, reads back the same.
#include "pages/service/movement_test.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const char* text = reinterpret_cast<const char*>(data);
    int enable = -1, time = -1;
    aging_config_parse(text, size, &enable, &time);
    if (std::string_view(text, size).find("AgingEnable") == std::string_view::npos && (enable != 0 || time != 0))
        abort();
    char saved[128];
    const int n = snprintf(saved, sizeof saved, "# Aging config file\r\n\r\nAgingEnable\t\t= %d\r\nAgingTime\t\t= %d\r\n",
                           enable, time);
    int enable2 = -1, time2 = -1;
    aging_config_parse(saved, static_cast<size_t>(n), &enable2, &time2);
    if (enable2 != enable || time2 != time) abort();
    return 0;
}
