// Name-list update from the wired bus: idle, or updating from command 93
// until command 94 or 50 s without an entry. Changed only by the bus stack
// task and the time-out (timer thread), under the update's own mutex.
#include "net/registry/namelist.h"

#include "base/runtime/os_timer.h"
#include "base/store/qel_table.h"
#include "platform/fault_point.h"
#include "platform/unit_root.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

// Collects a name list entry by entry in memory and swaps the stored file for it when the update
// ends. Start replaces the loaded list with an empty one, List appends checked rows, and End
// writes the result, called by the bus side or by the time-out. These calls hold the run's own
// mutex throughout and take nameListLock just around the table, so a reader waits for single steps
// and may see a partly filled list.
Qel_Table* nameListTable = nullptr;
std::mutex nameListLock;

namespace {

struct Name_List_Run {
    std::mutex lock;  // taken before nameListLock
    bool updating = false;
    int last_entry = 255;
    Os_Timer timer{};
    bool timer_made = false;
};
Name_List_Run run;

using Lock = std::lock_guard<std::mutex>;

// Must run without run.lock: End takes it, and one thread cannot take a std::mutex twice. If
// command 94 got there first, End finds no update running, returns 1 and writes nothing.
void timeout_callback()
{
    printf("name list: no entry for 50 s, the update ends.\n");
    API_NamelistUpdate_End();
}

// Call with run.lock held. Initial and Start both come here, so whichever runs first creates the
// timer. 2000 ticks for 50 s make a tick 25 ms.
void make_timer()
{
    if (run.timer_made) return;
    OS_CreateTimer(&run.timer, timeout_callback, NAMELIST_TIMEOUT_TICKS);
    run.timer_made = true;
}

Qel_Table* empty_list()
{
    static constexpr Qel_Key_Name names[] = {{4, "NAME"}, {4, "ADDR"}};
    static constexpr int32_t widths[] = {40, 40};
    return create_one_qel_table(2, names, widths);
}

// A row is the text "name,room", so a comma in the name would shift the room into another field.
// Bytes are compared unsigned; a UTF-8 byte taken as a negative char would fail the < 0x20 test.
bool storable_name(const std::string& name)
{
    if (name.empty()) return false;
    for (unsigned char c : name)
        if (c == ',' || c == '=' || c < 0x20 || c == 0x7F) return false;
    return true;
}

// Whether a stored ADDR is a room number as the list writes it.
bool storable_room(const std::string& room)
{
    return room.size() == 2 && room[0] >= '0' && room[0] <= '9' && room[1] >= '0' && room[1] <= '9';
}

// The list file, read no further than NAMELIST_MAX_ENTRIES rows can reach;
// a row the list could not have written (a control character or a comma in
// the name, a room that is not two digits) and every row past the maximum
// are left out, with a line. Null when there is no readable list.
Qel_Table* load_list()
{
    // 100 * 96 + 1024 gives 10624 bytes. A row written by an update has at most 40 bytes of name,
    // a comma and two digits, 43 in all, so a full list fits.
    constexpr size_t kMaxBytes = static_cast<size_t>(NAMELIST_MAX_ENTRIES) * 96 + 1024;
    std::string text;
    bool more = false;
    if (plat_read_file_lines(NAMELIST_FILE, text, kMaxBytes, &more) != 0) return nullptr;
    Qel_Table* loaded = load_qel_table_text(text, NAMELIST_FILE);
    if (loaded == nullptr) return nullptr;
    Qel_Table* t = empty_list();
    int dropped = 0, kept = 0;
    for (int i = 0; t != nullptr && i < loaded->record_count; i++) {
        const Qel_Table_Record* r = get_one_qel_record_without_keyvalue(loaded, i);
        char name[64], room[64];
        int name_len = sizeof name, room_len = sizeof room;
        if (r == nullptr || get_one_record_string(r, 0, name, &name_len) != 0 ||
            get_one_record_string(r, 1, room, &room_len) != 0 || kept >= NAMELIST_MAX_ENTRIES ||
            !storable_name(std::string(name, static_cast<size_t>(name_len))) ||
            !storable_room(std::string(room, static_cast<size_t>(room_len)))) {
            dropped++;
            continue;
        }
        if (add_one_qel_record(t, r) == 0) kept++;
    }
    free_qel_table_file_buffer(loaded);
    if (more || dropped > 0)
        printf("name list: %s holds rows the list cannot: %d rows left out%s, at most %d entries kept\n",
               NAMELIST_FILE, dropped, more ? " and the file read no further than the list reaches" : "",
               NAMELIST_MAX_ENTRIES);
    return t;
}

}  // namespace

int NamelistUpdate_Initial()
{
    Lock g(run.lock);
    make_timer();
    Qel_Table* t = load_list();
    Lock l(nameListLock);
    if (nameListTable != nullptr) free_qel_table_file_buffer(nameListTable);
    nameListTable = t;
    printf("name list: %d entries\n", t != nullptr ? t->record_count : 0);
    return 0;
}

int API_NamelistUpdate_Start()
{
    Lock g(run.lock);
    if (run.updating) return 1;
    make_timer();
    {
        Lock l(nameListLock);
        if (nameListTable != nullptr) free_qel_table_file_buffer(nameListTable);
        nameListTable = empty_list();
    }
    run.updating = true;
    run.last_entry = 255;
    OS_RetriggerTimer(&run.timer);
    printf("name list: update started\n");
    return 0;
}

int API_NameListUpdate_List(int entry_number, int length, const uint8_t* entry)
{
    Lock g(run.lock);
    // Just the number added last is compared: 7 sent twice in a row is added once, and the repeat
    // returns 1 without restarting the time-out.
    if (!run.updating || entry_number == run.last_entry) return 1;
    if (entry == nullptr || length < 1) return 1;
    const int room = entry[0] - '0';
    std::string name(reinterpret_cast<const char*>(entry + 1), static_cast<size_t>(length - 1));
    // 40 is the width of the NAME column. It also keeps the row within text[64]: 40 + 1 + 2
    // characters and the terminating zero make 44.
    if (name.size() > 40) name.resize(40);
    if (room < 0 || room > 99 || !storable_name(name)) {
        printf("name list: entry %d refused, the table cannot hold its room or name.\n", entry_number);
        // A refused entry still restarts the time-out, as the sender is active. last_entry stays
        // as it was, so the same number sent again is checked again.
        OS_RetriggerTimer(&run.timer);
        return -1;
    }
    char text[64];
    snprintf(text, sizeof text, "%s,%02d", name.c_str(), room);
    const Qel_Table_Record rec{static_cast<int32_t>(strlen(text)), text};
    {
        Lock l(nameListLock);
        if (nameListTable != nullptr && nameListTable->record_count >= NAMELIST_MAX_ENTRIES) {
            printf("name list: entry %d refused, the list holds %d entries already.\n", entry_number,
                   NAMELIST_MAX_ENTRIES);
            OS_RetriggerTimer(&run.timer);
            return -1;
        }
        if (nameListTable == nullptr || add_one_qel_record(nameListTable, &rec) != 0) return -1;
    }
    run.last_entry = entry_number;
    OS_RetriggerTimer(&run.timer);
    return 0;
}

int API_NamelistUpdate_End()
{
    Lock g(run.lock);
    if (!run.updating) return 1;
    // Cleared before the write, so the update is over even when the write fails. The new list then
    // stays in memory while the file keeps the old one.
    run.updating = false;
    OS_StopTimer(&run.timer);
    int rc;
    int entries = 0;
    {
        Lock l(nameListLock);
        if (nameListTable == nullptr) nameListTable = empty_list();
        entries = nameListTable != nullptr ? nameListTable->record_count : 0;
        plat_fault_point("namelist_before_replace");
        rc = replace_qel_table_file_buffer(nameListTable, NAMELIST_FILE);
    }
    if (rc != 0) {
        printf("name list: %s not written (%d), the old list stays there.\n", NAMELIST_FILE, rc);
        return -1;
    }
    printf("name list: %d entries stored\n", entries);
    return 0;
}

int API_NameListUpdate_Start_UI() { return 0; }
int API_NameListUpdate_End_UI() { return 0; }
int API_NameListUpdate_List_UI() { return 0; }
