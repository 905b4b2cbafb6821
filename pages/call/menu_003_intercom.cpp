// Page 3: the intercom launcher. Its list starts a call to the name list,
// an inner call to the own room, a call to the guard unit, or a call to a
// room typed on the numeric keypad.
#include "pages/call/call_pages.h"
#include "pages/keypad.h"
#include "pages/menu_pages.h"
#include "pages/settings/settings_menu.h"

#include "base/hw/beep.h"
#include "base/mcu/mcu_uart.h"
#include "base/store/io_param.h"
#include "base/store/io_server.h"
#include "base/util/util_net.h"
#include "call/call_server.h"
#include "net/udp/addr_convert.h"
#include "net/registry/device_register.h"
#include "ui/list_helpers.h"
#include "ui/mesg_text.h"
#include "ui/text_codec.h"
#include "ui/video_menu.h"

#include <array>
#include <cstdio>
#include <cstring>

namespace {

// Shows a four-row list and turns a touched row into an action: opening another menu, inviting the
// own room or the guard, or opening the numeric keypad. A typed room comes back in inputCall: when
// the page is entered again from menu 19, Init hands that text to InputNumsCall_Start and reopens
// the keypad if it is refused. Entry from menu 1 clears the text and the selection. On an IP
// slave, guard and typed-room calls carry the master's node and address and go out as IP calls.
struct Intercom_Row {
    int action;
    int message;
};
constexpr std::array<Intercom_Row, 4> intercomIconTable = {{{12, 138}, {13, 139}, {14, 140}, {15, 141}}};

int intercomPageSelect = 0;
int intercomIconSelect = 0;
char inputCall[10] = "";

// Eight characters and their terminator fit the ten bytes of inputCall.
constexpr int kInputMax = 8;
constexpr int kRowX = 273, kRowY = 105, kRowStep = 65, kRowW = 527, kRowH = 40;

// A failed read counts as not being a slave, so calls then take the bus route.
bool ip_slave()
{
    uint8_t role[IO_VALUE_MAX] = {};
    return API_Event_IoServer_InnerRead_All(ID_164_MASTER_SLAVE_SET, role) == 0 && role[0] == 4;
}

// An IP slave reaches the rooms and the guard of its bus through its master.
bool to_master(Global_Addr* to)
{
    Dev_Reg_Record master{};
    // Without a master record the target is left untouched and the callers send no invite.
    if (Api_KwSlave_Get_MasterInfo(&master) != 0) return false;
    Global_Addr_SetNode(*to, Dev_Reg_Node(master));
    Global_Addr_SetIp(*to, Dev_Reg_Ip(master));
    return true;
}

void open_keypad()
{
    // Init calls whatever inputCall holds on the way back from menu 19, so old digits must go
    // before the keypad opens.
    memset(inputCall, 0, sizeof inputCall);
    EnterKeypadMenu(KBD_TYPE_NUMERIC, KEYPAD_NUMBERS, inputCall, kInputMax, 0xFFFF, "", 0);
}

void row_action(int row)
{
    Global_Addr to{};
    switch (intercomIconTable[static_cast<size_t>(row)].action) {
    case 12: StartInitOneMenu(14, 0, 1); break;
    case 13:
        WqAddr_Trs2_IpGlobalAddr(&to, myAddr.load());
        API_CallServer_Common(CS_MSG_INVITE, CALL_TYPE_INNER_OUT, &to, nullptr);
        break;
    case 14:
        WqAddr_Trs2_IpGlobalAddr(&to, 60);
        // The guard's address is converted first in both cases; to_master then replaces only the
        // node and the IP. A slave that finds no master beeps instead of calling.
        if (!ip_slave()) {
            API_CallServer_Common(CS_MSG_INVITE, CALL_TYPE_INTERCOM_OUT_BUS, &to, nullptr);
        } else if (to_master(&to)) {
            API_CallServer_Common(CS_MSG_INVITE, CALL_TYPE_INTERCOM_OUT_IP, &to, nullptr);
        } else {
            API_Beep(BEEP_DI3);
        }
        break;
    case 15: open_keypad(); break;
    default: break;
    }
}

void draw_list()
{
    // Five rows are cleared though the table has four, so the last one, at y 365, stays blank.
    for (int i = 0; i < 5; i++) {
        const int y = kRowY + kRowStep * i;
        API_OsdStringClearExt(kRowX, y, kRowW, kRowH);
        if (i < static_cast<int>(intercomIconTable.size()))
            API_OsdUnicodeStringDisplayWithIdAndAsc(kRowX, y, 0x5ACB, intercomIconTable[static_cast<size_t>(i)].message,
                                                    1, nullptr, nullptr, 380);
    }
    DisplaySchedule(770, 84, intercomPageSelect, 1);
    API_MenuIconDisplaySelectOn(204);
    API_OsdUnicodeStringDisplayWithIdAndAsc(273, 20, 0xFFFF, 13, 1, nullptr, nullptr, 300);
}

}  // namespace

int InputNumsCall_Start(const char* text)
{
    if (text == nullptr || *text == '\0') return -1;
    int value = 0;
    for (const char* p = text; *p != '\0'; p++) {
        // Testing value before the next digit keeps it at 329 or less, so text of any length
        // cannot overflow it. "007" gives 7, and "330" is refused at its third digit, when value
        // is 33.
        if (*p < '0' || *p > '9' || value > 32) return -1;
        value = value * 10 + (*p - '0');
    }
    // Catches "0" as well as results such as 33 that the loop lets through on the last digit.
    if (value < 1 || value > 32) return -1;
    Global_Addr to{};
    to.dev_class = 0;
    to.number = static_cast<uint8_t>(value);
    uint8_t type = CALL_TYPE_INTERCOM_OUT_BUS;
    // A unit that is not a slave puts node 0 and its own IP into the target.
    if (!ip_slave()) {
        Global_Addr_SetNode(to, 0);
        Global_Addr_SetIp(to, GetLocalIp());
    } else {
        if (!to_master(&to)) return -1;
        type = CALL_TYPE_INTERCOM_OUT_IP;
    }
    API_CallServer_Common(CS_MSG_INVITE, type, &to, nullptr);
    return 0;
}

int MENU_003_Intercom_Init(int)
{
    const int last = GetLastNMenu();
    if (last == 1) {
        memset(inputCall, 0, sizeof inputCall);
        intercomPageSelect = 0;
        intercomIconSelect = 0;
    } else if (last == 19 && inputCall[0] != '\0') {
        // Once the invite is posted the list is not drawn. A refused text gives a beep and an
        // empty keypad.
        if (InputNumsCall_Start(inputCall) == 0) return 1;
        API_Beep(BEEP_DI3);
        open_keypad();
        return 1;
    }
    draw_list();
    return 1;
}

int MENU_003_Intercom_Process(Menu_Win_Msg* m)
{
    switch (m->msg_class) {
    case MSG_CLASS_TOUCH: {
        if (m->state != INPUT_RELEASE) break;
        const int item = GetCurIcon();
        if (item == ICON_BACK) {
            popDisplayLastMenu();
        } else if (item >= 7 && item <= 11) {
            // Items 7..11 are the five screen rows. Item 11 gives row 4, past the table's end, so
            // it changes the selection but starts nothing.
            const int row = intercomPageSelect * 5 + item - 7;
            intercomIconSelect = item - 7;
            if (row < static_cast<int>(intercomIconTable.size())) row_action(row);
        }
        break;
    }
    case MSG_CLASS_KEY:
        if (m->state == INPUT_RELEASE) DefaultPublicVkeyProcessing(m->key);
        break;
    case MSG_CLASS_INFORM: DefaultPublicInformProcessing(m->state); break;
    case MSG_CLASS_DIP: EnterSettingMenu(8, 1); break;
    default: break;
    }
    return 0;
}

int MENU_003_Intercom_Exit() { return 0; }
