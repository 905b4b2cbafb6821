// One registered unit (page 35): its ID, name, type and address, and
// "Delete Slave", which removes it from the master's list by its serial
// number.
#include "pages/settings/master_slave_pages.h"

#include "pages/menu_pages.h"
#include "pages/page_conventions.h"
#include "ui/text_codec.h"
#include "ui/video_menu.h"

#include <cstdio>
#include <cstring>
#include <string>

// Displays the record held in this global and deletes that same record on a touch or the OK key.
// The page reads the global without filling it, so whoever opens the page must set it first. A
// successful deletion leaves the page, while a failed one beeps and stays.
Dev_Reg_Record slaveInfo{};

namespace {

constexpr int kTitle = 112;  // "Slave information"
constexpr int kWirelessTab = 27;
constexpr int kDeleteItem = 11;
constexpr int kDeleteRow = 4;  // the key cursor's row: "Delete Slave"
constexpr int kLineW = 497;

// The only value ever assigned is the delete row, so the cursor stays put and OK has a single
// meaning.
int slaveInfoCursor = kDeleteRow;

std::string text_of(const char* field, size_t size) { return std::string(field, strnlen(field, size)); }

void line(int row, const std::string& text)
{
    list_row_clear(row);
    API_OsdStringDisplayExt(LIST_ROW_X, list_row_y(row), LIST_ROW_COLOUR, text.c_str(), static_cast<int>(text.size()),
                            1, TEXT_UTF8, kLineW);
}

void delete_slave()
{
    // Copied out before the call, so both log lines name the unit as it stood beforehand.
    const std::string serial = text_of(slaveInfo.MFG_SN, sizeof slaveInfo.MFG_SN);
    if (Api_Del_OneKwSlave(&slaveInfo) != 0) {
        printf("slave information: %s not deleted\n", serial.c_str());
        page_refuse_beep();
        return;
    }
    printf("slave information: %s deleted\n", serial.c_str());
    UpdateOkSpriteNotify();
    popDisplayLastMenu();
}

}  // namespace

int MENU_035_SalveInfo_Init(int)
{
    slaveInfoCursor = kDeleteRow;
    API_FixedCurIconCursor(slaveInfoCursor);
    list_title_display(kTitle);
    API_MenuIconDisplaySelectOn(kWirelessTab);
    const Dev_Reg_Record& r = slaveInfo;
    // The label, slash, three-digit node and terminator take 14 bytes, which leaves 50 for the
    // serial. The buffer can be reused for the address because each call to line() works on its
    // own string copy.
    char b[64];
    snprintf(b, sizeof b, "Slave ID:%s/%03d", text_of(r.MFG_SN, sizeof r.MFG_SN).c_str(), Dev_Reg_Node(r));
    line(0, b);
    line(1, "Slave Name:" + text_of(r.NAME, sizeof r.NAME));
    line(2, "Slave type:" + text_of(r.TYPE, sizeof r.TYPE));
    snprintf(b, sizeof b, "Slave ip:%d.%d.%d.%d", r.IP_ADDR[0], r.IP_ADDR[1], r.IP_ADDR[2], r.IP_ADDR[3]);
    line(3, b);
    line(kDeleteRow, "Delete Slave");
    return 1;
}

int MENU_035_SalveInfo_Process(Menu_Win_Msg* m)
{
    switch (m->msg_class) {
    case MSG_CLASS_TOUCH: {
        if (m->state != INPUT_RELEASE) return 0;
        const int item = GetCurIcon();
        if (item == kDeleteItem) delete_slave();
        else if (item == ICON_LIST_BACK) popDisplayLastMenu();
        return 0;
    }
    case MSG_CLASS_KEY:
        // Swallowed in every key state, since there is no second row to move to.
        if (m->key == KEY_UP || m->key == KEY_DOWN) return 0;
        if (m->key == KEY_OK) {
            // Acting on the release alone keeps one press from deleting twice; the press itself is
            // consumed without effect.
            if (m->state == INPUT_RELEASE && slaveInfoCursor == kDeleteRow) delete_slave();
            return 0;
        }
        return page_common_process(m);
    default: return page_common_process(m);
    }
}

int MENU_035_SalveInfo_Exit() { return 0; }
