// The master's phones (page 47): "Register phone" and the registered
// smartphones by address. Touching a phone opens its delete page (37); the
// OK key deletes the phone under the cursor in two steps (a confirmation
// sprite first). A phone that announces itself from its own address while
// the page shows (inform 15) is registered.
#include "pages/settings/master_slave_pages.h"

#include "pages/menu_pages.h"
#include "pages/page_conventions.h"
#include "ui/text_codec.h"
#include "ui/video_menu.h"

#include <cstdio>
#include <cstring>

// Shows a paged list whose entry 0 is the fixed register row and whose entry n is phone n - 1.
// Drawing, touch and the OK key all compute the entry from the page and the row, so these three
// must keep the same formula. The confirmation flag tells whether the next OK deletes, and moving
// the cursor, touching or an announcement cancels it. Phones are read from the registry each time
// they are needed, not cached.
int phoneManagePage = 0;
int phoneManageIconSelect = 0;
int phoneManageConfirm = 0;

namespace {

constexpr int kTitle = 136;         // "Phone manage"
constexpr int kRegisterPhone = 134; // "Register phone"
constexpr int kPhoneIp = 135;       // "Phone IP:"
constexpr int kWirelessTab = 27;
constexpr int kAddPhonePage = 36, kDeletePhonePage = 37;
constexpr int kConfirmX = 310, kConfirmY = 193;

// The extra one is the register row, so the count is at least 1 even with no phones.
int entries() { return Api_Get_RegLocalPhoneNum() + 1; }

void draw_page(int page, int)
{
    const int total = entries();
    for (int row = 0; row < LIST_ROWS; row++) {
        // If a page had five rows, row 2 of page 1 would be entry 7 and so phone index 6.
        const int entry = page * LIST_ROWS + row;
        Dev_Reg_Record r;
        if (entry == 0) {
            list_row_display(row, kRegisterPhone);
        } else if (entry < total && Api_Get_OneRegLocalPhoneItem(entry - 1, &r) == 0) {
            // A phone that can't be read gets a cleared row, the same as a place past the end of
            // the list.
            char ip[20];
            snprintf(ip, sizeof ip, "%03d.%03d.%03d.%03d", r.IP_ADDR[0], r.IP_ADDR[1], r.IP_ADDR[2], r.IP_ADDR[3]);
            list_row_clear(row);
            API_OsdUnicodeStringDisplayWithIdAndAsc(LIST_ROW_X, list_row_y(row), LIST_ROW_COLOUR, kPhoneIp, 1, nullptr,
                                                    ip, LIST_ROW_W);
        } else {
            list_row_clear(row);
        }
    }
    DisplaySchedule(SCROLL_BAR_X, SCROLL_BAR_Y, page, list_pages(total));
}

// Flag and sprite change together here, and nothing happens when no confirmation is open, so
// callers can use it unconditionally.
void close_confirm()
{
    if (phoneManageConfirm == 0) return;
    phoneManageConfirm = 0;
    API_SpriteClose(kConfirmX, kConfirmY, SPRITE_CONFIRM);
}

void refresh() { PublicListRefreshProcess(&phoneManageIconSelect, &phoneManagePage, LIST_ROWS, entries(), draw_page); }

// The OK key on the cursor's entry: the add page, or a phone's two steps.
void ok_key()
{
    const int entry = phoneManagePage * LIST_ROWS + phoneManageIconSelect;
    if (entry == 0) {
        close_confirm();
        StartInitOneMenu(kAddPhonePage, 0, 1);
        return;
    }
    // Read again on each press, so the address deleted is that of the phone under the cursor at
    // the second press.
    Dev_Reg_Record r;
    if (entry >= entries() || Api_Get_OneRegLocalPhoneItem(entry - 1, &r) != 0) {
        close_confirm();
        return;
    }
    // The first press ends here with the sprite up; only a second one, with the flag still set,
    // reaches the deletion.
    if (phoneManageConfirm == 0) {
        phoneManageConfirm = 1;
        API_SpriteDisplay_XY(kConfirmX, kConfirmY, SPRITE_CONFIRM);
        return;
    }
    // Closed before the attempt, so the question disappears on failure too and another deletion
    // needs two new presses.
    close_confirm();
    if (Api_Del_OneLocalPhone(Dev_Reg_Ip(r)) != 0) {
        page_refuse_beep();
        return;
    }
    printf("phone manage: phone %u.%u.%u.%u deleted\n", r.IP_ADDR[0], r.IP_ADDR[1], r.IP_ADDR[2], r.IP_ADDR[3]);
    UpdateOkSpriteNotify();
    // The entry count is taken anew here, because the deleted phone no longer belongs in the list.
    refresh();
}

void phone_announced(const Menu_Win_Msg* m)
{
    if (m->data_length < DEV_REG_RECORD_SIZE) return;
    Dev_Reg_Record r;
    memcpy(&r, m->data, DEV_REG_RECORD_SIZE);
    // Registration may change the list under an open question, so the question is withdrawn first;
    // otherwise the next OK could delete a phone nobody was asked about.
    close_confirm();
    phoneManageIconSelect = 0;
    // The result is only logged, and the list is redrawn whether or not the phone was accepted.
    const int registered = Api_Reg_OneKwSlave(&r);
    printf("phone manage: phone %u.%u.%u.%u announced itself: registered %d\n", r.IP_ADDR[0], r.IP_ADDR[1],
           r.IP_ADDR[2], r.IP_ADDR[3], registered);
    refresh();
}

}  // namespace

int MENU_047_PhoneManage_Init(int)
{
    // Back from its own pages the list stays where it was.
    const int last = GetLastNMenu();
    if (last != kAddPhonePage && last != kDeletePhonePage) {
        phoneManagePage = 0;
        phoneManageIconSelect = 0;
    }
    phoneManageConfirm = 0;
    list_title_display(kTitle);
    API_MenuIconDisplaySelectOn(kWirelessTab);
    refresh();
    return 1;
}

int MENU_047_PhoneManage_Process(Menu_Win_Msg* m)
{
    switch (m->msg_class) {
    case MSG_CLASS_TOUCH: {
        if (m->state != INPUT_RELEASE) return 0;
        // Any released touch withdraws the question, even one that hits no row.
        close_confirm();
        const int item = GetCurIcon();
        if (const int row = list_row_of_item(item); row >= 0) {
            const int entry = phoneManagePage * LIST_ROWS + row;
            if (entry == 0) StartInitOneMenu(kAddPhonePage, 0, 1);
            else if (entry < entries()) EnterDeletePhoneMenu(entry - 1);
        } else if (item == ICON_LIST_BACK) {
            popDisplayLastMenu();
        } else if (item == ICON_LIST_NEXT) {
            PublicPageDownProcess(&phoneManagePage, LIST_ROWS, entries(), draw_page);
        } else if (item == ICON_LIST_PREV) {
            PublicPageUpProcess(&phoneManagePage, LIST_ROWS, entries(), draw_page);
        }
        return 0;
    }
    case MSG_CLASS_KEY:
        if (m->state != INPUT_RELEASE) return 0;
        if (m->key == KEY_UP || m->key == KEY_DOWN) {
            close_confirm();
            if (m->key == KEY_UP)
                PublicListUpProcess(&phoneManageIconSelect, &phoneManagePage, LIST_ROWS, entries(), draw_page);
            else
                PublicListDownProcess(&phoneManageIconSelect, &phoneManagePage, LIST_ROWS, entries(), draw_page);
        } else if (m->key == KEY_OK) {
            ok_key();
        } else {
            close_confirm();
            page_common_process(m);
        }
        return 0;
    case MSG_CLASS_INFORM_6:
    case MSG_CLASS_INFORM:
        // Slave applications and slave-list refreshes are swallowed here; other informs go to the
        // common handler.
        if (m->state == INFORM_PHONE_REGISTERED) phone_announced(m);
        else if (m->state != INFORM_REGISTER_APPLY && m->state != INFORM_SLAVE_LIST_REFRESH) page_common_process(m);
        return 0;
    default: return page_common_process(m);
    }
}

int MENU_047_PhoneManage_Exit() { return 0; }
