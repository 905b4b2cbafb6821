// Page 14: the building's name list (nameListTable). In call mode a touched
// entry is called (intercom), in edit mode its name goes to the text keypad
// and the typed name replaces it in the list and its file. The entries'
// drawing and calls are shared with the home page's shortcut slots and the
// shortcut page.
#include "pages/records/name_list.h"

#include "pages/keypad.h"
#include "pages/menu_pages.h"
#include "pages/page_conventions.h"

#include "base/store/io_param.h"
#include "base/store/io_server.h"
#include "base/store/qel_table.h"
#include "base/util/util_net.h"
#include "call/call_server.h"
#include "net/registry/device_register.h"
#include "net/udp/global_addr.h"
#include "net/registry/namelist.h"
#include "ui/list_helpers.h"
#include "ui/menu_keyboard.h"
#include "ui/page_framework.h"
#include "ui/text_codec.h"
#include "ui/video_menu.h"
#include "platform/plat_time.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

namespace {

// Each value is both an icon to highlight and the touch item that MENU_014_NameList_Process passes
// to switch_mode.
constexpr int kModeCall = 206, kModeEdit = 256;
constexpr int kMsgNamelist = 14, kMsgNamelistEdit = 212;
constexpr int kNameTyped = 20;  // characters the keypad takes
constexpr int kFont = 1;

// Mode, page and row outlive a visit; MENU_014_NameList_Init resets them when the page is entered
// from menu 3.
int nameListState = 0;  // 0 call mode, 1 edit mode
int nameListPageSelect = 0;
int nameListIconSelect = 0;
// The entry being edited: touch_row sets index, name and room number before the keypad opens, and
// ConfirmModifyOneNamelist builds the new row from them.
int nameListIndex = 0;
char nameListName[50] = "";
char nameListRoomNum[8] = "";

int mode_item() { return nameListState == 0 ? kModeCall : kModeEdit; }

void draw_title()
{
    list_title_display(nameListState == 0 ? kMsgNamelist : kMsgNamelistEdit);
}

// The list's records (callers hold nameListLock).
int count_locked() { return nameListTable != nullptr ? nameListTable->record_count : 0; }

// Takes nameListLock itself, so a caller already holding that non-recursive mutex must use
// count_locked instead. The result is a snapshot: the list may change once the lock is released,
// which is why field_locked checks the index again.
int record_count()
{
    std::lock_guard<std::mutex> g(nameListLock);
    return count_locked();
}

// Column `column` of record index into out (NUL-terminated, at most size - 1
// bytes); false when the record or the field is missing. Under nameListLock.
bool field_locked(int index, int column, char* out, int size)
{
    // Emptied first, so a missing record leaves an empty string rather than stale bytes.
    out[0] = '\0';
    if (nameListTable == nullptr || index < 0 || index >= nameListTable->record_count) return false;
    // Goes in as the room available, one byte kept for the NUL, and is read back as the field's
    // length; the clamp below keeps the terminator inside out.
    int length = size - 1;
    if (get_one_record_string(&nameListTable->records[index], column, out, &length) != 0 || length < 0) return false;
    out[length < size ? length : size - 1] = '\0';
    return true;
}

// The room number of a record text's second field: decimal digits only.
bool room_number(const char* text, int* number)
{
    if (text[0] == '\0') return false;
    int value = 0;
    for (const char* p = text; *p != '\0'; p++) {
        // Testing value before the multiplication keeps it below 1000 however many digits follow,
        // so it cannot overflow. "007" gives 7; "100" passes the loop with 100 and is refused
        // after it.
        if (*p < '0' || *p > '9' || value > 99) return false;
        value = value * 10 + (*p - '0');
    }
    if (value > 99) return false;
    *number = value;
    return true;
}

// A name the row "name,NN" can hold: not empty (an empty field is skipped
// on load and the number would move into the name's column), and no ",",
// "=" or control character.
bool storable_name(const char* name)
{
    if (name == nullptr || name[0] == '\0') return false;
    // Read as unsigned so that UTF-8 bytes from 0x80 up do not turn negative where char is signed
    // and fail the control-character test.
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p != '\0'; p++)
        if (*p == ',' || *p == '=' || *p < 0x20 || *p == 0x7F) return false;
    return true;
}

// Gives DisplayOnePageNamelist the signature the paging helpers call back; the second argument and
// the result are not needed.
void draw_page(int page, int) { DisplayOnePageNamelist(page); }

void switch_mode(int item)
{
    const int state = item == kModeCall ? 0 : 1;
    if (state == nameListState) return;
    // Must come before nameListState changes: mode_item() derives the icon from the state, so the
    // same call names the old icon here and the new one at the end.
    API_MenuIconDisplaySelectOff(mode_item());
    nameListState = state;
    API_OsdStringClearExt(LIST_TITLE_X, LIST_TITLE_Y, LIST_TITLE_W, LIST_TITLE_H);
    draw_title();
    API_MenuIconDisplaySelectOn(mode_item());
}

void touch_row(int row)
{
    // Rows count from 0 on the page, so row 2 of page 1 is entry LIST_ROWS + 2. A touch on a blank
    // row below the last entry falls out at the next check.
    const int index = nameListPageSelect * LIST_ROWS + row;
    if (index >= record_count()) return;
    nameListIconSelect = row;
    if (nameListState == 0) {
        StartNamelistCall(nameListTable, index);
        return;
    }
    char initial[sizeof nameListName];
    {
        // The lock covers just the copying of the two fields and is released before the keypad
        // opens. The room number is kept as text because the keypad edits the name alone.
        std::lock_guard<std::mutex> g(nameListLock);
        if (!field_locked(index, 0, initial, sizeof initial)) return;
        if (!field_locked(index, 1, nameListRoomNum, sizeof nameListRoomNum)) return;
    }
    nameListIndex = index;
    snprintf(nameListName, sizeof nameListName, "%s", initial);
    EnterKeypadMenu(KBD_TYPE_TEXT, KEYPAD_NAME_LIST_NAME, nameListName, kNameTyped, 0xFFFF, initial, 1);
}

}  // namespace

// The table argument names the building's list; it is read under its lock
// as it is now (a pointer read earlier may be gone after a bus update).
int DisplayOneNamelist(Qel_Table* table, int index, int x, int y, int colour, int align, int width)
{
    if (table == nullptr) return -1;
    char name[sizeof nameListName], number[8];
    {
        // Copies both fields out, so the drawing below runs without holding the lock.
        std::lock_guard<std::mutex> g(nameListLock);
        if (!field_locked(index, 0, name, sizeof name) || !field_locked(index, 1, number, sizeof number)) return -1;
    }
    // A record "Anna,07" is shown as "[07]Anna".
    const std::string text = std::string("[") + number + "]" + name;
    API_OsdStringClearExt(x, y, width, LIST_ROW_CLEAR_H);
    (void)align;  // every caller draws its entries from the left
    return API_OsdStringDisplayExt(x, y, colour, text.c_str(), static_cast<int>(text.size()), kFont, TEXT_UTF8,
                                   width);
}

int DisplayOnePageNamelist(int page)
{
    const int count = record_count();
    if (count <= 0) {
        printf("---nameListTable is empty----\n");
        return -1;
    }
    // Goes through all rows, not just the filled ones, so a short last page wipes what the page
    // before left on the lower rows.
    for (int r = 0; r < LIST_ROWS; r++) {
        const int index = page * LIST_ROWS + r;
        if (index < count) {
            DisplayOneNamelist(nameListTable, index, LIST_ROW_X, list_row_y(r), LIST_ROW_COLOUR, 0, LIST_ROW_W);
        } else {
            API_OsdStringClearExt(LIST_ROW_X, list_row_y(r), LIST_ROW_CLEAR_W, LIST_ROW_CLEAR_H);
        }
    }
    return DisplaySchedule(SCROLL_BAR_X, SCROLL_BAR_Y, page, list_pages(count));
}

int StartNamelistCall(Qel_Table* table, int index)
{
    uint8_t role[IO_VALUE_MAX + 1] = {}, enable[IO_VALUE_MAX + 1] = {};
    API_Event_IoServer_InnerRead_All(ID_164_MASTER_SLAVE_SET, role);
    // Refuses only when the setting was read and is 0; if the read fails, the call goes ahead.
    if (API_Event_IoServer_InnerRead_All(ID_166_IntercomEnable, enable) == 0 && enable[0] == 0) {
        page_refuse_beep();
        return -1;
    }
    if (table == nullptr) return -1;
    char text[8];
    {
        std::lock_guard<std::mutex> g(nameListLock);
        if (index < 0 || index >= count_locked()) return -1;
        // A missing number becomes empty text, which room_number rejects below, so the beep sounds
        // after the lock is released.
        if (!field_locked(index, 1, text, sizeof text)) text[0] = '\0';
    }
    int number = 0;
    if (!room_number(text, &number)) {
        printf("StartNamelistCall: entry %d has no room number\n", index);
        page_refuse_beep();
        return -1;
    }
    Global_Addr to{};
    to.dev_class = 0;
    to.number = static_cast<uint8_t>(number);
    // Any role but 4 calls over the bus with node 0 and this device's own IP. Role 4 calls over IP
    // with the master's node and address, and is refused when no master information is available.
    if (role[0] != 4) {
        Global_Addr_SetNode(to, 0);
        Global_Addr_SetIp(to, GetLocalIp());
        return API_CallServer_Common(CS_MSG_INVITE, CALL_TYPE_INTERCOM_OUT_BUS, &to, nullptr);
    }
    Dev_Reg_Record master{};
    if (Api_KwSlave_Get_MasterInfo(&master) != 0) {
        page_refuse_beep();
        return -1;
    }
    Global_Addr_SetNode(to, Dev_Reg_Node(master));
    Global_Addr_SetIp(to, Dev_Reg_Ip(master));
    return API_CallServer_Common(CS_MSG_INVITE, CALL_TYPE_INTERCOM_OUT_IP, &to, nullptr);
}

// Replaces the row in memory, then in the file, under one hold of nameListLock. Returns 0 when
// done, 1 when the index is no longer in the list, -1 when the name or number is refused or the
// row cannot be changed, -2 when the file cannot be written.
int ModifyOneNamelist(const char* name, int number, int index)
{
    if (!storable_name(name) || number < 0 || number > 99) {
        printf("ModifyOneNamelist: the name \"%s\" cannot be stored in the list\n", name != nullptr ? name : "");
        return -1;
    }
    std::lock_guard<std::mutex> g(nameListLock);
    if (index < 0 || index >= count_locked()) return 1;
    char room[4];
    // Pads to two digits: 7 is stored as "07", giving a row such as "Anna,07".
    snprintf(room, sizeof room, "%02d", number);
    const std::string text = std::string(name) + "," + room;
    const Qel_Table_Record& now = nameListTable->records[index];
    // A copy, taken before the row is modified, because the restore after a failed write needs the
    // old text.
    const std::string before(now.text, static_cast<size_t>(now.len));
    const Qel_Table_Record record{static_cast<int32_t>(text.size()), text.data()};
    if (Modify_one_qel_record(&record, nameListTable, index) != 0) return -1;
    // The old file stays in place until the new one is whole.
    if (replace_qel_table_file_buffer(nameListTable, NAMELIST_FILE) != 0) {
        printf("ModifyOneNamelist: %s could not be written; the list keeps its old name\n", NAMELIST_FILE);
        // Puts the old row back so that memory and file agree again.
        const Qel_Table_Record old{static_cast<int32_t>(before.size()), before.data()};
        Modify_one_qel_record(&old, nameListTable, index);
        return -2;
    }
    return 0;
}

int ConfirmModifyOneNamelist()
{
    int number = 0;
    if (!room_number(nameListRoomNum, &number)) {
        page_refuse_beep();
        return -1;
    }
    const int r = ModifyOneNamelist(nameListName, number, nameListIndex);
    // Negative results beep; 1, the entry gone, is returned silently.
    if (r < 0) page_refuse_beep();
    return r;
}

int NamelistPageUpDown(int direction)
{
    const int count = record_count();
    if (direction != 0) return PublicPageUpProcess(&nameListPageSelect, LIST_ROWS, count, draw_page);
    return PublicPageDownProcess(&nameListPageSelect, LIST_ROWS, count, draw_page);
}

int MENU_014_NameList_Init(int)
{
    // From other menus the mode, page and row stay as they were.
    if (GetLastNMenu() == 3) {
        nameListState = 0;
        nameListPageSelect = 0;
        nameListIconSelect = 0;
    }
    API_MenuIconDisplaySelectOff(nameListState == 0 ? kModeEdit : kModeCall);
    API_MenuIconDisplaySelectOn(mode_item());
    draw_title();
    const int count = record_count();
    if (count > 0) {
        // The list may have shrunk since the last visit, leaving the kept page past its end.
        if (nameListPageSelect >= list_pages(count)) nameListPageSelect = 0;
        DisplayOnePageNamelist(nameListPageSelect);
        return 1;
    }
    // With an empty list the title stays up for a second, then the previous menu returns.
    plat_sleep_ms(1000);
    popDisplayLastMenu();
    return 1;
}

int MENU_014_NameList_Process(Menu_Win_Msg* m)
{
    switch (m->msg_class) {
    case MSG_CLASS_TOUCH: {
        // Acting on release alone makes one touch count once, not again for its press.
        if (m->state != INPUT_RELEASE) break;
        const int item = GetCurIcon();
        if (const int row = list_row_of_item(item); row >= 0) touch_row(row);
        else if (item == ICON_LIST_BACK) popDisplayLastMenu();
        else if (item == ICON_LIST_NEXT) NamelistPageUpDown(0);
        else if (item == ICON_LIST_PREV) NamelistPageUpDown(1);
        else if (item == kModeCall || item == kModeEdit) switch_mode(item);
        break;
    }
    case MSG_CLASS_KEY:
        if (m->state != INPUT_RELEASE) break;
        if (m->key == KEY_UP) {
            PublicListUpProcess(&nameListIconSelect, &nameListPageSelect, LIST_ROWS, record_count(), draw_page);
        } else if (m->key == KEY_DOWN) {
            PublicListDownProcess(&nameListIconSelect, &nameListPageSelect, LIST_ROWS, record_count(), draw_page);
        } else if (m->key == KEY_OK) {
            StartNamelistCall(nameListTable, nameListPageSelect * LIST_ROWS + nameListIconSelect);
        } else {
            page_common_process(m);
        }
        break;
    default: page_common_process(m); break;
    }
    return 0;
}

int MENU_014_NameList_Exit() { return 0; }
