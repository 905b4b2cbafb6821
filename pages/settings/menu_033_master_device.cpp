// The master's device page (page 33): "Register new slave" and the
// registered indoor units, five a list page, each as its address's last
// number and its name; a unit's entry opens its details (page 35). Also the
// page's timer callback and the small slave list kept beside it.
#include "pages/settings/master_slave_pages.h"

#include "pages/menu_pages.h"
#include "pages/page_conventions.h"
#include "ui/osd_string.h"
#include "ui/text_codec.h"
#include "ui/video_menu.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <new>

int deviceManagePage = 0;
int deviceManageIconSelect = 0;
// The head is a sentinel in a circular list: linked to itself it means empty, and its own record
// is never used as an entry.
Slave_List_Node slaveList{&slaveList, &slaveList, {}};
// Must change together with the list, because slave_node_at checks an index against this count
// before it walks.
int slaveListNum = 0;

namespace {

constexpr int kTitle = 88;          // "Device manage"
constexpr int kRegisterNew = 111;   // "Register new slave"
constexpr int kAddr = 56;           // "Addr:"
constexpr int kName = 73;           // "Name:"
constexpr int kWirelessTab = 27;
constexpr int kNameShown = 14;      // characters of a name on its row
constexpr int kRegisterPage = 34, kSlaveInfoPage = 35;

std::atomic<int> timerCalls{0};

// The extra one is the "Register new slave" entry, so seven registered units make eight entries.
int entries() { return Api_Get_RegKwSlaveNum() + 1; }

// "Addr:" and the address's last number, "Name:" and the name, as one text.
void unit_row(int row, const Dev_Reg_Record& r)
{
    // The number is padded to three digits and followed by two spaces as a gap before the name: 7
    // becomes "007  ".
    char number[8];
    snprintf(number, sizeof number, "%03d  ", r.IP_ADDR[3]);
    // The array starts zeroed and at most 14 characters are copied, so the name stays terminated.
    // strnlen also copes with a record whose name fills its field without a terminator.
    char name[kNameShown + 1] = {};
    memcpy(name, r.NAME, std::min<size_t>(strnlen(r.NAME, sizeof r.NAME), kNameShown));
    uint16_t text[128];
    const int a = API_GetOSD_StringWithID(kAddr, nullptr, 0, number, static_cast<int>(strlen(number)), text,
                                          sizeof text);
    if (a < 0) return;
    // The first result is a length in bytes while text counts 16-bit units, hence the halving. If
    // a is 20, the name part starts at text + 10 and has 236 of the 256 bytes left.
    const int b = API_GetOSD_StringWithID(kName, nullptr, 0, name, static_cast<int>(strlen(name)), text + a / 2,
                                          static_cast<int>(sizeof text) - a);
    list_row_clear(row);
    // If the name part fails, b is negative and counts as zero, so the address is still shown
    // alone.
    API_OsdStringDisplayExt(LIST_ROW_X, list_row_y(row), LIST_ROW_COLOUR, reinterpret_cast<const char*>(text),
                            a + std::max(b, 0), 1, TEXT_UTF16LE, LIST_ROW_W);
}

void draw_page(int page, int)
{
    const int total = entries();
    for (int row = 0; row < LIST_ROWS; row++) {
        // Entry 0 is the register row and entry n is unit n - 1. With five rows a page, row 2 of
        // page 1 is entry 7, which is unit 6.
        const int entry = page * LIST_ROWS + row;
        Dev_Reg_Record r;
        if (entry == 0) list_row_display(row, kRegisterNew);
        else if (entry < total && Api_Get_OneRegKwSlaveItem(entry - 1, &r) == 0) unit_row(row, r);
        else list_row_clear(row);
    }
    DisplaySchedule(SCROLL_BAR_X, SCROLL_BAR_Y, page, list_pages(total));
}

// The count is taken afresh, so a touch on a blank row, or on an entry beyond the present count,
// does nothing.
void open_entry(int entry)
{
    if (entry == 0) StartInitOneMenu(kRegisterPage, 0, 1);
    else if (entry > 0 && entry < entries()) EnterSlaveInfoMenu(entry - 1);
}

}  // namespace

// Takes a zero-based unit index. The record is read into a local first, so a failed read returns
// -1 with slaveInfo unchanged and no page opened.
int EnterSlaveInfoMenu(int index)
{
    Dev_Reg_Record r;
    if (Api_Get_OneRegKwSlaveItem(index, &r) != 0) return -1;
    slaveInfo = r;
    StartInitOneMenu(kSlaveInfoPage, 0, 1);
    return 0;
}

void MENU_033_MasterDeviceManageTimerProcess()
{
    // fetch_add returns the old value, so adding one gives the number of this call. Calls one to
    // four since Init reset the count call AutoPowerOffReset; the fifth and later ones post a list
    // refresh instead.
    if (timerCalls.fetch_add(1) + 1 < 5) AutoPowerOffReset();
    else API_add_Inform_to_VideoMenu_queue(INFORM_SLAVE_LIST_REFRESH);
}

int MENU_033_MasterDeviceManage_Init(int)
{
    // Back from its own pages the list stays where it was.
    const int last = GetLastNMenu();
    if (last != kRegisterPage && last != kSlaveInfoPage) {
        deviceManagePage = 0;
        deviceManageIconSelect = 0;
    }
    timerCalls.store(0);
    list_title_display(kTitle);
    API_MenuIconDisplaySelectOn(kWirelessTab);
    PublicListRefreshProcess(&deviceManageIconSelect, &deviceManagePage, LIST_ROWS, entries(), draw_page);
    return 1;
}

int MENU_033_MasterDeviceManage_Process(Menu_Win_Msg* m)
{
    switch (m->msg_class) {
    case MSG_CLASS_TOUCH: {
        if (m->state != INPUT_RELEASE) break;
        const int item = GetCurIcon();
        // The row is turned into an entry number with the current page; open_entry does the range
        // check.
        if (const int row = list_row_of_item(item); row >= 0) open_entry(deviceManagePage * LIST_ROWS + row);
        else if (item == ICON_LIST_BACK) popDisplayLastMenu();
        else if (item == ICON_LIST_NEXT) PublicPageDownProcess(&deviceManagePage, LIST_ROWS, entries(), draw_page);
        else if (item == ICON_LIST_PREV) PublicPageUpProcess(&deviceManagePage, LIST_ROWS, entries(), draw_page);
        break;
    }
    case MSG_CLASS_KEY:
        if (m->state != INPUT_RELEASE) break;
        // Up and down move the selection through the list helpers, OK opens the selected entry,
        // and other keys go to the common handling. Like touches, keys act on release.
        if (m->key == KEY_UP)
            PublicListUpProcess(&deviceManageIconSelect, &deviceManagePage, LIST_ROWS, entries(), draw_page);
        else if (m->key == KEY_DOWN)
            PublicListDownProcess(&deviceManageIconSelect, &deviceManagePage, LIST_ROWS, entries(), draw_page);
        else if (m->key == KEY_OK)
            open_entry(deviceManagePage * LIST_ROWS + deviceManageIconSelect);
        else
            page_common_process(m);
        break;
    default: page_common_process(m); break;
    }
    return 0;
}

int MENU_033_MasterDeviceManage_Exit() { return 0; }

// ---- The slave list ----------------------------------------------------------------

void InitList(Slave_List_Node* head)
{
    if (head == nullptr) return;
    head->prev = head;
    head->next = head;
}

// The node's own links are set first, and head->next is overwritten last because the line before
// still needs the old first node. In an empty list that neighbour is the head itself, so both of
// its links end at the new node.
void AddListNodeHead(Slave_List_Node* head, Slave_List_Node* node)
{
    if (head == nullptr || node == nullptr) return;
    node->prev = head;
    node->next = head->next;
    head->next->prev = node;
    head->next = node;
}

// Mirror of the head insert: the old last node must be reached through head->prev before that link
// is replaced.
void AddListNodeTail(Slave_List_Node* head, Slave_List_Node* node)
{
    if (head == nullptr || node == nullptr) return;
    node->next = head;
    node->prev = head->prev;
    head->prev->next = node;
    head->prev = node;
}

// Only unlinks; freeing is left to the caller. A node with null links or linked to itself is left
// alone, so an empty list's head is not taken apart, and the nulls set at the end make a second
// call harmless.
void DelListNode(Slave_List_Node* node)
{
    if (node == nullptr || node->prev == nullptr || node->next == nullptr || node->next == node) return;
    node->prev->next = node->next;
    node->next->prev = node->prev;
    node->prev = nullptr;
    node->next = nullptr;
}

int IsListEmpty(const Slave_List_Node* head) { return head == nullptr || head->next == head ? 1 : 0; }

namespace {

// Index 0 is the first node after the head. The walk also stops at the head, so a count larger
// than the real list gives null instead of the sentinel.
Slave_List_Node* slave_node_at(int index)
{
    if (index < 0 || index >= slaveListNum) return nullptr;
    Slave_List_Node* n = slaveList.next;
    for (int i = 0; i < index && n != &slaveList; i++) n = n->next;
    return n == &slaveList ? nullptr : n;
}

}  // namespace

// Stores its own copy of the record in a node that the list owns until one of the delete functions
// frees it. Returns -1 for a null record or when memory runs out.
int API_AddOneSlaveListNode(const Dev_Reg_Record* record)
{
    if (record == nullptr) return -1;
    auto* node = new (std::nothrow) Slave_List_Node{nullptr, nullptr, *record};
    if (node == nullptr) return -1;
    // Adding at the tail keeps indexes in order of arrival: the new node's index is the count
    // before the increment.
    AddListNodeTail(&slaveList, node);
    slaveListNum++;
    return 0;
}

int API_GetOneSlaveListNode(int index, Dev_Reg_Record* out)
{
    const Slave_List_Node* n = slave_node_at(index);
    if (n == nullptr || out == nullptr) return -1;
    *out = n->record;
    return 0;
}

// Later nodes move down by one: after index 1 of three is removed, the former index 2 is index 1.
// A caller deleting several by index must allow for that.
int API_DelOneSlaveListNode(int index)
{
    Slave_List_Node* n = slave_node_at(index);
    if (n == nullptr) return -1;
    // Unlinking comes before delete because it reads the node's own links.
    DelListNode(n);
    delete n;
    slaveListNum--;
    return 0;
}

int API_DelAllSlaveListNode()
{
    int removed = 0;
    // Runs on the links rather than on slaveListNum, taking the first node each time until the
    // head points to itself, so every linked node is freed even if the count was off.
    while (IsListEmpty(&slaveList) == 0) {
        Slave_List_Node* n = slaveList.next;
        DelListNode(n);
        delete n;
        removed++;
    }
    slaveListNum = 0;
    return removed;
}
