// The name list of the building's indoor units, as door stations send it
// over the wired bus (legacy commands 93 start, 64 one entry, 94 end), kept
// in "/mnt/nand1-2/rid1012_IMNameListTable.csv" (NAME, ADDR; rows
// "%s,%02d": name, room number).
#pragma once

#include <cstdint>
#include <mutex>

struct Qel_Table;

inline constexpr const char* NAMELIST_FILE = "/mnt/nand1-2/rid1012_IMNameListTable.csv";
constexpr int NAMELIST_TIMEOUT_TICKS = 2000;  // 50 s without an entry ends an update
// One row per two-digit room number: entries past it are refused, a file
// holding more is read no further (with a line).
constexpr int NAMELIST_MAX_ENTRIES = 100;

// The loaded list (null when none). Changed only under nameListLock: a
// reader that walks it holds the lock too.
extern Qel_Table* nameListTable;
extern std::mutex nameListLock;

// Loads the file and creates the time-out timer (the parameter server's
// thread runs it at start). Says how many entries it loaded. 0.
int NamelistUpdate_Initial();

// Command 93: 1 when an update runs already; otherwise the loaded list is
// freed, an empty one started and the time-out started. The file stays
// until the end replaces it. 0.
int API_NamelistUpdate_Start();
// Command 64: entry[0] is the room digit, the rest the name. 1 when no
// update runs or the number is the last entry's; -1 (said) for a name the
// table cannot hold (",", "=", a control character, empty) or a room
// outside 0..99; 0 when added (the time-out restarts).
int API_NameListUpdate_List(int entry_number, int length, const uint8_t* entry);
// Command 94 or the time-out: the list replaces the file in one step and the
// update ends. 0; 1 when no update ran; -1 when the file could not be
// written (the update ends, the old file stays).
int API_NamelistUpdate_End();

// The name-list page's hooks; they do nothing.
int API_NameListUpdate_Start_UI();
int API_NameListUpdate_End_UI();
int API_NameListUpdate_List_UI();
