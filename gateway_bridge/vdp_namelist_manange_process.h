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

constexpr const char* NAMELIST_DATA_FILE = "/mnt/nand1-1/data.dat";
constexpr const char* NAMELIST_IP_FILE = "/mnt/nand1-1/ip.dat";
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

// The first entry of data.dat for search type 2 whose label is a prefix of
// name (a label stands for the range of names that begin with it). key 5 is
// the label search, the only one the program uses. 1 found, 0 not (also
// without the file).
int NamelistFindEntry(int type, Namelist_Entry* entry, int key, const char* name);
// The address text of the ip.dat line numbered number. 1 found, 0 not.
int SearchIPAddress(uint8_t number, char address[NAMELIST_ADDRESS_MAX + 1]);
// The peer gateway's address (network order) and the device id of name:
// 1, or 0 with both 0 when the name or its address line is not there.
int Get_ip_devid_from_name(const char* name, uint32_t* ip, uint8_t* device_id);
