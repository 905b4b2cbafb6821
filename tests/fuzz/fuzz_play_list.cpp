// The ring play list's tokeniser on arbitrary list texts: every lookup ends,
// and a found entry holds what an entry may hold.
#include "base/hw/play_list.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace {

void check(const Play_List_Entry& e, int id)
{
    if (e.id != id) abort();
    if (strlen(e.path) > PLAY_LIST_PATH_MAX || strlen(e.name) > PLAY_LIST_NAME_MAX) abort();
    for (const char* s : {e.path, e.name})
        for (; *s != '\0'; s++)
            if (!isprint(static_cast<unsigned char>(*s)) || isspace(static_cast<unsigned char>(*s)) || *s == '<' ||
                *s == '>' || *s == '"')
                abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2) return 0;
    // The first byte picks the id looked up; the rest is the list.
    const int id = data[0];
    FILE* f = fmemopen(const_cast<uint8_t*>(data + 1), size - 1, "r");
    if (f == nullptr) return 0;
    Play_List_Entry e{};
    if (play_list_find(f, id, &e) == 0) check(e, id);
    rewind(f);
    int count = -1;
    int r = play_list_count(f, &count);
    if ((r != 0 && r != PLAY_LIST_NOT_FOUND) || count < 0) abort();
    fclose(f);
    return 0;
}
