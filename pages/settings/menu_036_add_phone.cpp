// A smartphone added (page 36): its address, prefilled from the phone page
// with this unit's network and host 199 and typed on the numeric keypad,
// and "Add smart phone", which registers a phone record at it.
#include "pages/settings/master_slave_pages.h"

#include "base/supervise/device_identity.h"
#include "base/util/util_net.h"
#include "pages/keypad.h"
#include "pages/menu_pages.h"
#include "pages/page_conventions.h"
#include "ui/video_menu.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstring>

// Keeps one address text that is at once what the row shows, what the keypad edits and what gets
// registered. Arriving from the phone list resets the text and the cursor; arriving from anywhere
// else, such as the keypad, keeps both. Touch and OK meet in one action function, which opens the
// keypad or validates the text and registers a phone. Success returns to the previous page, and
// failure leaves the text in place for another try.
char slaveIpAddr[SLAVE_IP_ADDR_MAX + 1] = "";
int AddSlaveIconSelect = 0;

namespace {

constexpr int kTitle = 92;         // "Add slave"
constexpr int kPhoneAddr = 94;     // "Phone addr:"
constexpr int kAddPhone = 113;     // "Add smart phone"
constexpr int kWirelessTab = 27;
constexpr int kAddressItem = 7, kAddItem = 8;
constexpr int kPhonePage = 47;
constexpr int kLineW = 497;

// strncpy fills the rest of the field with zeros but writes no terminator when the text is as long
// as the field, so readers must bound their length.
void fill(char* field, size_t size, const char* text) { strncpy(field, text, size); }

// This unit's address with everything after its third "." replaced by 199.
void prefill()
{
    char own[NET_IP_STR_SIZE] = "";
    GetLocalIpStr(own);
    // With no live address, the one in the version information is converted instead; if that fails
    // too, the text stays empty.
    if (own[0] == '\0') {
        Sys_Ver_Info id;
        GetSysVerInfo(&id);
        uint32_t ip = 0;
        if (sys_ver_text_to_ip(id.ip, &ip) == 0) ConvertIpInt2IpStr(ip, own);
    }
    const char* dot = own;
    for (int i = 0; i < 3 && dot != nullptr; i++) dot = strchr(i == 0 ? dot : dot + 1, '.');
    // Emptied before the early return, so an address without three dots yields a blank field and
    // not an old entry.
    slaveIpAddr[0] = '\0';
    if (dot == nullptr) return;
    snprintf(slaveIpAddr, sizeof slaveIpAddr, "%.*s199", static_cast<int>(dot - own + 1), own);
}

void draw()
{
    list_row_clear(0);
    API_OsdUnicodeStringDisplayWithIdAndAsc(LIST_ROW_X, list_row_y(0), LIST_ROW_COLOUR, kPhoneAddr, 1, nullptr,
                                            slaveIpAddr, kLineW);
    list_row_display(1, kAddPhone);
}

void add_phone()
{
    uint32_t ip = 0;
    if (!phone_address_valid(slaveIpAddr, &ip)) {
        printf("add phone: \"%s\" is no address of a phone\n", slaveIpAddr);
        page_refuse_beep();
        return;
    }
    Dev_Reg_Record r{};
    // The whole serial field becomes the character '0' with no terminator, so phones added here
    // all carry the same serial and differ by address.
    memset(r.MFG_SN, '0', sizeof r.MFG_SN);
    fill(r.TYPE, sizeof r.TYPE, "Phone");
    fill(r.NAME, sizeof r.NAME, "MyPhone");
    Dev_Reg_Set_Ip(r, ip);
    if (Api_Reg_OneKwSlave(&r) != 0) {
        page_refuse_beep();
        return;
    }
    UpdateOkSpriteNotify();
    popDisplayLastMenu();
}

void act(int item)
{
    if (item == kAddressItem)
        EnterKeypadMenu(KBD_TYPE_NUMERIC, KEYPAD_PHONE_ADDRESS, slaveIpAddr, SLAVE_IP_ADDR_MAX, 0xFFFF, slaveIpAddr, 1);
    else if (item == kAddItem)
        add_phone();
}

}  // namespace

// Accepts a null text as invalid and a null output pointer when only the verdict matters. The
// output is written on success alone, in network byte order.
bool phone_address_valid(const char* text, uint32_t* ip)
{
    uint32_t a = 0;
    if (text == nullptr || ConvertIpStr2IpInt(text, &a) != 0) return false;
    const uint32_t h = ntohl(a);
    const uint32_t first = h >> 24;
    if (first == 0 || first == 127 || first >= 224) return false;
    // The broadcast address of this unit's own subnet is no host either.
    uint32_t mask = 0;
    const uint32_t own = GetLocalIp();
    if (own != NET_IP_NONE && GetLocalNetmask(&mask) == 0 && mask != 0xFFFFFFFFu && (a & mask) == (own & mask) &&
        (a | mask) == 0xFFFFFFFFu)
        return false;
    if (ip != nullptr) *ip = a;
    return true;
}

int MENU_036_AddPhone_Init(int)
{
    if (GetLastNMenu() == kPhonePage) {
        AddSlaveIconSelect = 0;
        prefill();
    }
    API_FixedCurIconCursor(AddSlaveIconSelect);
    list_title_display(kTitle);
    API_MenuIconDisplaySelectOn(kWirelessTab);
    draw();
    return 1;
}

int MENU_036_AddPhone_Process(Menu_Win_Msg* m)
{
    switch (m->msg_class) {
    case MSG_CLASS_TOUCH: {
        if (m->state != INPUT_RELEASE) return 0;
        const int item = GetCurIcon();
        if (item == kAddressItem || item == kAddItem) {
            // Items 7 and 8 become cursor rows 0 and 1; the OK key does the reverse sum. Storing
            // the row also puts the cursor on it when the keypad returns here.
            AddSlaveIconSelect = item - kAddressItem;
            act(item);
        } else if (item == ICON_LIST_BACK) {
            popDisplayLastMenu();
        }
        return 0;
    }
    case MSG_CLASS_KEY:
        if (m->state != INPUT_RELEASE) return 0;
        if (m->key == KEY_UP || m->key == KEY_DOWN) {
            if (m->key == KEY_UP) PublicUpProcess(&AddSlaveIconSelect, 2);
            else PublicDownProcess(&AddSlaveIconSelect, 2);
            API_FixedCurIconCursor(AddSlaveIconSelect);
        } else if (m->key == KEY_OK) {
            act(kAddressItem + AddSlaveIconSelect);
        } else {
            page_common_process(m);
        }
        return 0;
    default: return page_common_process(m);
    }
}

int MENU_036_AddPhone_Exit() { return 0; }
