// The call-tune tab's play-list loader on arbitrary list texts: every read
// ends, at most 30 entries are kept, and each holds an id of a line and a
// name of at most 20 characters without its closing quote.
#include "pages/settings/ring_setting.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    FILE* f = fmemopen(const_cast<uint8_t*>(data), size, "r");
    if (f == nullptr) return 0;
    const int n = ring_play_list_read(f, "fuzz");
    fclose(f);
    if (n < 0 || n > RING_LIST_MAX || n != ringNum) abort();
    if (n > 0 && pRingList == nullptr) abort();
    for (int i = 0; i < n; i++) {
        const Ring_List_Entry& e = pRingList[i];
        if (memchr(e.name, '\0', sizeof e.name) == nullptr) abort();
        const size_t len = strlen(e.name);
        if (len == 0 || len > RING_NAME_MAX || strchr(e.name, '"') != nullptr) abort();
        if (GetRingId(i) != e.id) abort();
    }
    if (GetRingId(n) != 0) abort();
    return 0;
}
