// The gateway's name lists on the NAND, read afresh for every lookup:
//
//   /mnt/nand1-1/data.dat  one entry a line, "[name][label][L][K][D]": a name
//                          (at most 8 of 0-9 a-z A-Z _ -), a label (the same,
//                          at most 20), the number of the address line in
//                          ip.dat (L), a class key (K) and the device id (D)
//   /mnt/nand1-1/ip.dat    one address a line, "[number][address]": the
//                          address an IPv4 text of at most 20 characters
//
// Blanks may stand around the brackets. A line that does not give every
// field, or gives one longer than its width, is skipped (the latter with a
// diagnostic); so is a line of more than 99 characters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

constexpr const char* NAMELIST_DATA_FILE = "/mnt/nand1-1/data.dat";
constexpr const char* NAMELIST_IP_FILE = "/mnt/nand1-1/ip.dat";
// The temporary file of the routines that rewrite data.dat.
constexpr const char* NAMELIST_TEMP_FILE = "/mnt/nand1-1/3.tem";
constexpr int NAMELIST_NAME_MAX = 8;
constexpr int NAMELIST_LABEL_MAX = 20;
constexpr int NAMELIST_ADDRESS_MAX = 20;
constexpr int NAMELIST_NUMBER_MAX = 10;   // digits of L, K, D and the ip.dat number
constexpr int NAMELIST_LINE_MAX = 99;

// Entry classes, from L and K.
constexpr uint8_t NAMELIST_CLASS_OTHER = 1;    // neither
constexpr uint8_t NAMELIST_CLASS_KEY = 2;      // K in 1..8
constexpr uint8_t NAMELIST_CLASS_LINE = 4;     // L in 8..15

struct Namelist_Entry {
    int line = 0;          // line number in data.dat, from 1
    uint8_t type = 0;      // the search type it was found with
    char name[NAMELIST_NAME_MAX + 1] = {};
    char label[NAMELIST_LABEL_MAX + 1] = {};
    uint8_t L = 0;
    uint8_t K = 0;
    uint8_t D = 0;
};

enum Namelist_Parse {
    NAMELIST_LINE_OK = 0,
    NAMELIST_LINE_NO_ENTRY,    // too few fields (blank lines, comments, rubbish)
    NAMELIST_LINE_TOO_LONG,    // a field beyond its width, or the line beyond 99 characters
};

// One data.dat line (length bytes, without its line end) into *entry (its
// line number left alone). L, K and D are the low byte of their leading
// digits (0 without any).
Namelist_Parse namelist_parse_entry_line(const char* text, size_t length, Namelist_Entry* entry);
// One ip.dat line: its number (low byte) and address text.
Namelist_Parse namelist_parse_ip_line(const char* text, size_t length, uint8_t* number,
                                      char address[NAMELIST_ADDRESS_MAX + 1]);
// The class bits of an entry.
uint8_t namelist_entry_class(uint8_t L, uint8_t K);

// The first entry of data.dat, in line order, of search type `type` (0, 1,
// 2: entries whose class bits include 1, 2, 4; 3 and above: any) that
// matches by key:
//   3  the device id: type 0 D equal to entry->D; type 1 D + 32 x K equal
//      to entry->D + 32; type 2 D + 32 x L equal to entry->D + 256
//   4  the name: the file's name is a prefix of `name` (entry->name when
//      name is null), compared over the file name's length
//   5  the label, the same way (entry->label when name is null); the only
//      search the program makes itself (a label stands for the range of
//      names that begin with it)
// On a match *entry is the line's entry (its line number and the type set).
// 1 found, 0 not (also without the file or for another key).
int NamelistFindEntry(int type, Namelist_Entry* entry, int key, const char* name = nullptr);
// The address text of the ip.dat line numbered number. 1 found, 0 not.
int SearchIPAddress(uint8_t number, char address[NAMELIST_ADDRESS_MAX + 1]);
// The peer gateway's address (network order) and the device id of name:
// 1, or 0 with both 0 when the name or its address line is not there.
int Get_ip_devid_from_name(const char* name, uint32_t* ip, uint8_t* device_id);

// The list's own upkeep (the program itself never calls these: the list
// files come from outside). Every rewrite replaces data.dat as a whole
// through 3.tem, so a power cut leaves the old list or the new one; a
// failure is said and logged ("... NamelistEntryDel error:...") and leaves
// the list as it was.

// The entry written as its data.dat line (with its line end): "" when its
// name or label is empty, too long or holds a character a reader would not
// take.
std::string namelist_entry_line(const Namelist_Entry& entry);
// Empties data.dat. 0 or -1.
int NamelistEntryClear();
// Collects, in line order, the entries of search type `type` whose line
// number is `first` or later, until last - first of them are taken, into
// entries (room for last - first). The count taken, or -1 without the file.
int GetNamelistEntry(int type, int first, int last, Namelist_Entry* entries);
// *count: the entries of search type `type` in data.dat. 0, or -1 (and
// *count 0) without the file.
int GetNamelistInfo(int* count, int type);
// Drops the entry on line *line of data.dat (the other lines stay as they
// are). 0, or -1 when no entry stands there or the file cannot be replaced.
int NamelistEntryDel(const int* line);
// Rewrites data.dat with every entry in the writer's form; lines that are
// no entry are dropped. The count of entries kept, or -1.
int GenerateNamelistInfo();
// modify != 0: replaces the entry on line entry->line; otherwise, or when
// no entry stands there, appends the entry at the end (a missing data.dat
// is made). The entry's line number, or -1 (a malformed entry, a failed
// replace).
int NamelistEntryAddOrModify(const Namelist_Entry* entry, int modify);
