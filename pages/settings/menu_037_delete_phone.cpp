// A smartphone deleted (page 37): the phone's address and "Delete smart
// phone", which removes the registered phone at that address.
#include "pages/settings/master_slave_pages.h"

#include "pages/menu_pages.h"
#include "pages/page_conventions.h"
#include "ui/video_menu.h"

#include <cstdio>

// Holds the chosen phone's address twice, as padded text for display and logs and as a number for
// the deletion. The entry function fills both from a list index and then opens the page. As the
// address is fixed at that moment, a later change in the list order does not redirect the deletion
// to another phone.
char deletePhoneIpAddr[16] = "";
uint32_t deletePhoneIp = 0;

namespace {

constexpr int kTitle = 92;         // "Add slave"
constexpr int kPhoneAddr = 94;     // "Phone addr:"
constexpr int kDeletePhone = 189;  // "Delete smart phone"
constexpr int kWirelessTab = 27;
constexpr int kDeleteItem = 8;
constexpr int kLineW = 497;

void delete_phone()
{
    // Any nonzero result keeps the page open with a beep; only success shows the OK sprite and
    // goes back.
    if (Api_Del_OneLocalPhone(deletePhoneIp) != 0) {
        printf("delete phone: %s not deleted\n", deletePhoneIpAddr);
        page_refuse_beep();
        return;
    }
    printf("delete phone: %s deleted\n", deletePhoneIpAddr);
    UpdateOkSpriteNotify();
    popDisplayLastMenu();
}

}  // namespace

// Takes a zero-based phone index. If the phone can't be read it returns -1 with both globals
// unchanged and no page opened. Otherwise the globals are set before the page starts, because its
// drawing reads the text.
int EnterDeletePhoneMenu(int index)
{
    Dev_Reg_Record r;
    if (Api_Get_OneRegLocalPhoneItem(index, &r) != 0) return -1;
    deletePhoneIp = Dev_Reg_Ip(r);
    snprintf(deletePhoneIpAddr, sizeof deletePhoneIpAddr, "%03d.%03d.%03d.%03d", r.IP_ADDR[0], r.IP_ADDR[1],
             r.IP_ADDR[2], r.IP_ADDR[3]);
    StartInitOneMenu(37, 0, 1);
    return 0;
}

int MENU_037_DeletePhone_Init(int)
{
    list_title_display(kTitle);
    API_MenuIconDisplaySelectOn(kWirelessTab);
    list_row_clear(0);
    API_OsdUnicodeStringDisplayWithIdAndAsc(LIST_ROW_X, list_row_y(0), LIST_ROW_COLOUR, kPhoneAddr, 1, nullptr,
                                            deletePhoneIpAddr, kLineW);
    list_row_display(1, kDeletePhone);
    return 1;
}

int MENU_037_DeletePhone_Process(Menu_Win_Msg* m)
{
    if (m->msg_class != MSG_CLASS_TOUCH) return page_common_process(m);
    if (m->state != INPUT_RELEASE) return 0;
    const int item = GetCurIcon();
    if (item == kDeleteItem) delete_phone();
    else if (item == ICON_LIST_BACK) popDisplayLastMenu();
    return 0;
}

int MENU_037_DeletePhone_Exit() { return 0; }
