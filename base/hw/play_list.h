// The ring play list, "/mnt/nand1-2/rings/default.txt": the tunes the unit
// can ring, each with its id, its WAV file, a display name and its play
// length. Read afresh on every lookup; each lookup opens the file itself,
// so lookups from several threads never share a handle.
//
// The file is text. Tokens are separated by white space; "<" and ">" are
// tokens of their own; a token that begins with a digit is a decimal number,
// one that begins with a double quote a string up to the next double quote
// (printable characters other than white space, "<" and ">"); no token is
// longer than 39 characters. An entry is
//     < id "file path" "display name" length_ms >
// with an id of 0..255, a path of at most 39 characters, a name of at most
// 12 and a length in ms (0: taken from the WAV file's header). Tokens
// outside entries are skipped; a malformed entry ends a lookup as "not
// found". Paths are the unit's absolute paths.
#pragma once

#include <cstdint>
#include <cstdio>

constexpr const char* RING_PLAY_LIST_FILE = "/mnt/nand1-2/rings/default.txt";
constexpr const char* RING_TUNES_DIR = "/mnt/nand1-2/rings/";  // every tune is a file of this folder
constexpr int PLAY_LIST_TOKEN_MAX = 39;
constexpr int PLAY_LIST_PATH_MAX = 39;
constexpr int PLAY_LIST_NAME_MAX = 12;
// Results of the lookups.
constexpr int PLAY_LIST_NO_FILE = -3;    // the list (or a WAV file) cannot be opened
constexpr int PLAY_LIST_NOT_FOUND = -5;  // no such id, or a malformed entry
// Ids below this count as tunes (PlayList_GetNumTunes).
constexpr int PLAY_LIST_TUNE_ID_LIMIT = 100;

struct Play_List_Entry {
    int id;
    char path[PLAY_LIST_PATH_MAX + 1];
    char name[PLAY_LIST_NAME_MAX + 1];
    uint32_t length_ms;
};

// The tokeniser over an open list (the lookups and the fuzz target use it).
// The first entry with the id: 0, or PLAY_LIST_NOT_FOUND.
int play_list_find(FILE* list, int id, Play_List_Entry* entry);
// Whether a tune path names one file directly in RING_TUNES_DIR; any other
// path is refused with a line (the player and the length lookup open
// nothing else).
bool play_list_path_in_tunes(const char* path);
// Entries with an id below 100, up to the end: 0, or PLAY_LIST_NOT_FOUND at a
// malformed entry (count then holds those before it).
int play_list_count(FILE* list, int* count);

// The tune's file path into dst (at least PLAY_LIST_PATH_MAX + 1 bytes). 0, -3, -5.
int PlayList_GetFileName(char* dst, int id);
// The tune's play length in ms, stored in *ms and returned. An entry's 0 is
// computed from the WAV header (data bytes x 1000 / (rate x channels x whole
// bytes per sample), truncated; 0 when the header cannot be read or gives no
// divisor). -3 when the list or the WAV file cannot be opened (nothing
// stored); -5 when the id is not found (stored too).
int PlayList_GetUsingLength_ms(int id, int* ms);
// The display name into dst (at least PLAY_LIST_NAME_MAX + 1 bytes). 0, -3, -5.
int PlayList_GetDispName(char* dst, int id);
// The number of entries with an id below 100. 0, -3, -5.
int PlayList_GetNumTunes(int* count);
