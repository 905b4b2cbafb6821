// The master's pairing page (page 34): this unit's ID, then the slave that
// applies (its 0x9101, inform 13, answered with this master's record) and,
// on its confirmation (0x9103, inform 11), its registration, a second of
// "Register sccess!" and the wait for the next one.
#include "pages/settings/master_slave_pages.h"

#include "base/supervise/device_identity.h"
#include "net/registry/device_search.h"
#include "pages/menu_pages.h"
#include "pages/page_conventions.h"
#include "platform/plat_time.h"
#include "ui/text_codec.h"
#include "ui/video_menu.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Draws four text lines on entry and then lets inform messages drive the page. An application is
// answered and its ID shown; a confirmation is registered from the record it carries itself.
// Nothing is kept between the two steps, so neither handler depends on the other having run. All
// text goes through one clear-and-print helper, and touch serves only the way back.
constexpr int kTitle = 87;  // "Master register"
constexpr int kWirelessTab = 27;
constexpr int kX = 273, kIdY = 105, kReceiveY = 170, kSlaveY = 235, kStateY = 365;
constexpr int kLineW = 497;
constexpr uint16_t kStateColour = 0xF000;
// The applicant's ID shows at item 9's place + (25, 20).
constexpr int kApplicantItem = 9, kApplicantDx = 25, kApplicantDy = 20;
constexpr int kSuccessMs = 1000;
constexpr const char* kNoSlave = "------------/---";

// Clears at the same origin before printing, since a shorter text would otherwise leave the tail
// of the previous one on screen.
void line(int x, int y, uint16_t colour, const std::string& text)
{
    API_OsdStringClearExt(x, y, LIST_ROW_CLEAR_W, LIST_ROW_CLEAR_H);
    API_OsdStringDisplayExt(x, y, colour, text.c_str(), static_cast<int>(text.size()), 1, TEXT_UTF8, kLineW);
}

// The length is bounded by the field size because a serial that fills the field has no terminating
// zero.
std::string serial_of(const Dev_Reg_Record& r) { return std::string(r.MFG_SN, strnlen(r.MFG_SN, sizeof r.MFG_SN)); }

std::string id_of(const Dev_Reg_Record& r)
{
    char node[8];
    snprintf(node, sizeof node, "/%03d", Dev_Reg_Node(r));
    return serial_of(r) + node;
}

std::string address_of(const Dev_Reg_Record& r)
{
    char b[16];
    snprintf(b, sizeof b, "%u.%u.%u.%u", r.IP_ADDR[0], r.IP_ADDR[1], r.IP_ADDR[2], r.IP_ADDR[3]);
    return b;
}

// A message shorter than a record is refused before the copy and leaves the output untouched; a
// longer one is accepted and only its leading record is used.
bool record_of(const Menu_Win_Msg* m, Dev_Reg_Record* r)
{
    if (m->data_length < DEV_REG_RECORD_SIZE) return false;
    memcpy(r, m->data, DEV_REG_RECORD_SIZE);
    return true;
}

void applies(const Dev_Reg_Record& r)
{
    // The reply's result is only logged, so the applicant is shown whatever the call returned.
    const int answered = Api_KwMaster_RegisterReply(&r);
    printf("master register: slave %s at %s applies: answered %d\n", id_of(r).c_str(), address_of(r).c_str(), answered);
    // The position is packed with x in the low 16 bits and y in the high 16. For example
    // 0x00D700F8 gives x = 248 + 25 = 273 and y = 215 + 20 = 235. Zero selects the fixed position
    // instead.
    const uint32_t at = GetIconXY(kApplicantItem);
    const int x = at != 0 ? static_cast<int>(at & 0xFFFF) + kApplicantDx : kX;
    const int y = at != 0 ? static_cast<int>(at >> 16) + kApplicantDy : kSlaveY;
    API_OsdStringClearExt(kX, kSlaveY, LIST_ROW_CLEAR_W, LIST_ROW_CLEAR_H);
    line(x, y, LIST_ROW_COLOUR, "Slave ID:" + id_of(r));
}

void confirmed(const Dev_Reg_Record& r)
{
    // Anything but 0 counts as a refusal: the unit beeps and both lines on screen stay as they
    // were.
    if (Api_Reg_OneKwSlave(&r) != 0) {
        printf("master register: slave %s at %s not registered\n", id_of(r).c_str(), address_of(r).c_str());
        page_refuse_beep();
        return;
    }
    printf("master register: slave %s at %s registered\n", id_of(r).c_str(), address_of(r).c_str());
    line(kX, kStateY, kStateColour, "Register sccess!");
    // This blocks the page's handler for the whole second, so no further message is handled here
    // until the waiting text is back.
    plat_sleep_ms(kSuccessMs);
    line(kX, kStateY, kStateColour, "Waiting for slave's application");
    line(kX, kSlaveY, LIST_ROW_COLOUR, std::string("Slave ID:") + kNoSlave + "          ");
}

}  // namespace

int MENU_034_MasterRegister_Init(int)
{
    Sys_Ver_Info id;
    GetSysVerInfo(&id);
    rejoin_multicast_group();
    list_title_display(kTitle);
    API_MenuIconDisplaySelectOn(kWirelessTab);
    char mine[40];
    snprintf(mine, sizeof mine, "My ID:%s/%03d", id.sn, id.node_id);
    line(kX, kIdY, LIST_ROW_COLOUR, mine);
    line(kX, kReceiveY, LIST_ROW_COLOUR, "Receive slave:");
    line(kX, kSlaveY, LIST_ROW_COLOUR, std::string("Slave ID:") + kNoSlave);
    line(kX, kStateY, kStateColour, "Waiting for Slave's application");
    return 1;
}

int MENU_034_MasterRegister_Process(Menu_Win_Msg* m)
{
    switch (m->msg_class) {
    case MSG_CLASS_TOUCH:
        if (m->state == INPUT_RELEASE && GetCurIcon() == ICON_LIST_BACK) popDisplayLastMenu();
        return 0;
    case MSG_CLASS_KEY:
        if (m->key == KEY_OK || m->key == KEY_UP || m->key == KEY_DOWN) return 0;
        return page_common_process(m);
    case MSG_CLASS_INFORM_6:
    case MSG_CLASS_INFORM: {
        Dev_Reg_Record r;
        // A known state with too short a record matches none of the three branches, so it is
        // dropped and not passed on to the common handler.
        if (m->state == INFORM_REGISTER_APPLY && record_of(m, &r)) applies(r);
        else if (m->state == INFORM_REGISTER_CONFIRMED && record_of(m, &r)) confirmed(r);
        else if (m->state != INFORM_REGISTER_APPLY && m->state != INFORM_REGISTER_CONFIRMED) page_common_process(m);
        return 0;
    }
    default: return page_common_process(m);
    }
}

int MENU_034_MasterRegister_Exit() { return 0; }
