// The ring play list: the tunes named by the play list file, their ids and
// file names, for the call-tune tab's pickers.
#include "pages/settings/ring_setting.h"

#include "platform/unit_root.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

Ring_List_Entry* pRingList = nullptr;
int ringNum = 0;

namespace {

// The entry a line names, if it names one: "<", blanks, a decimal id of at
// most 255, then somewhere after it the prefix, a file name and its closing
// double quote.
bool parse_line(const char* line, Ring_List_Entry* out)
{
    const char* lt = strchr(line, '<');
    if (lt == nullptr) return false;
    const char* p = lt + 1;
    while (*p == ' ' || *p == '\t') p++;
    if (!isdigit(static_cast<unsigned char>(*p))) return false;
    long id = 0;
    int digits = 0;
    for (; isdigit(static_cast<unsigned char>(*p)); p++) {
        if (++digits > 3) return false;
        id = id * 10 + (*p - '0');
    }
    if (id > 255) return false;
    const char* prefix = strstr(p, RING_LIST_PREFIX);
    if (prefix == nullptr) return false;
    const char* name = prefix + strlen(RING_LIST_PREFIX);
    const char* quote = strchr(name, '"');
    if (quote == nullptr || quote == name) return false;
    size_t n = static_cast<size_t>(quote - name);
    if (n > RING_NAME_MAX) n = RING_NAME_MAX;
    out->id = static_cast<uint8_t>(id);
    memcpy(out->name, name, n);
    out->name[n] = '\0';
    return true;
}

void free_list()
{
    free(pRingList);
    pRingList = nullptr;
    ringNum = 0;
}

}  // namespace

int ring_play_list_read(FILE* f, const char* name)
{
    free_list();
    if (f == nullptr) return 0;
    // One more than a line may hold, so a longer line is seen and skipped whole.
    char line[RING_LIST_LINE_MAX + 2];
    bool rest_of_long_line = false;
    while (ringNum < RING_LIST_MAX && fgets(line, sizeof line, f) != nullptr) {
        const size_t len = strlen(line);
        const bool whole = len > 0 && line[len - 1] == '\n';
        if (rest_of_long_line) {
            rest_of_long_line = !whole;
            continue;
        }
        if (!whole && len > RING_LIST_LINE_MAX) {
            printf("ring list: a line of %s over %d characters skipped\n", name, RING_LIST_LINE_MAX);
            rest_of_long_line = true;
            continue;
        }
        Ring_List_Entry e{};
        if (!parse_line(line, &e)) continue;
        auto* grown = static_cast<Ring_List_Entry*>(realloc(pRingList, sizeof(Ring_List_Entry) * (ringNum + 1)));
        if (grown == nullptr) {
            printf("ring list: no memory for entry %d: the list is empty\n", ringNum + 1);
            free_list();
            return 0;
        }
        pRingList = grown;
        pRingList[ringNum++] = e;
    }
    return ringNum;
}

int LoadRingPlayList(const char* path)
{
    FILE* f = path != nullptr ? plat_fopen(path, "r") : nullptr;
    if (f == nullptr) {
        free_list();
        printf("ring list: %s does not open: no tunes\n", path != nullptr ? path : "(none)");
        return 0;
    }
    const int n = ring_play_list_read(f, path);
    fclose(f);
    printf("ring list: %d tunes from %s\n", n, path);
    return n;
}

int GetRingId(int i)
{
    if (i < 0 || i >= ringNum || pRingList == nullptr) return 0;
    return pRingList[i].id;
}
