// Ring tune settings and the ring play list: the tunes the unit ships (the
// play list file read at start), which the call-tune tab offers for each
// kind of call.
#pragma once

#include <cstdint>
#include <cstdio>

constexpr int RING_LIST_MAX = 30;        // entries read at most
constexpr int RING_NAME_MAX = 20;        // characters of an entry's name
constexpr int RING_LIST_LINE_MAX = 99;   // characters of a line read at most
constexpr const char* RING_LIST_PREFIX = "/mnt/nand1-2/rings/";

// One entry of 22 bytes: the tune's id and its file name (cut to 20, NUL).
struct Ring_List_Entry {
    uint8_t id;
    char name[RING_NAME_MAX + 1];
};
static_assert(sizeof(Ring_List_Entry) == 22, "a play-list entry is 22 bytes");

// The list read last (null and 0 when empty). Read and written on the
// control task at start, read by the call-tune tab afterwards.
extern Ring_List_Entry* pRingList;
extern int ringNum;

// Reads the play list at path (a unit path): every line of at most 99
// characters that holds "<", a ring id of at most 255 and then the file
// "/mnt/nand1-2/rings/<name>" closed by a double quote, while fewer than 30
// entries are held. A file that does not open leaves the list empty. The
// count of entries.
int LoadRingPlayList(const char* path);
// The same from an open stream (name for the diagnostics); the list read
// before is freed first.
int ring_play_list_read(FILE* f, const char* name);
// Entry i's ring id, 0 past the end.
int GetRingId(int i);

// Pre-renders the ring-tune tab's rows of list page `page` into text cache 11.
int DisplayTuneSettingPageIcon_CachePush(int page);
