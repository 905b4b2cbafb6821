// The host-only input of the simulator's console: the call page's buttons and the pages'
// parameter requests to another unit, until the pages exist.
#include "app/call_test_input.h"

#include "base/store/io_param.h"
#include "base/store/io_server.h"
#include "base/util/util_net.h"
#include "base/runtime/os_queue.h"
#include "base/runtime/os_timer.h"
#include "base/runtime/vdp_task.h"
#include "base/mcu/mcu_uart.h"
#include "call/call_server.h"
#include "call/local_monitor.h"
#include "call/sip_divert.h"
#include "media/video/linphone_linker.h"
#include "media/video/linphone_video.h"
#include "media/audio/talk_audio.h"
#include "media/onvif/onvif.h"
#include "media/record/memo.h"
#include "media/video/video_cs.h"
#include "net/registry/account_server.h"
#include "net/udp/addr_convert.h"
#include "net/registry/device_manage.h"
#include "net/registry/device_register.h"
#include "net/upgrade/ota_client_ifc.h"
#include "net/time/sntp_client.h"
#include "net/wifi/wifi.h"
#include "net/wifi/wifi_scan.h"
#include "base/supervise/device_identity.h"
#include "net/upgrade/fw_remote.h"
#include "net/upgrade/upgrade.h"
#include "base/supervise/health.h"
#include "pages/keypad.h"
#include "pages/sip/sip_tools.h"
#include "ui/page_framework.h"
#include "platform/plat_trace.h"
#include "ui/video_menu.h"
#include "platform/unit_root.h"

#include <cctype>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <atomic>
#include <pthread.h>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace {

// The receive buffer is one byte longer than this, so a datagram of 201 bytes or more arrives with
// a length above the limit and is refused, where it would otherwise be cut and run as a shorter
// command. The count includes a trailing line end.
constexpr int kMaxCommand = 200;
// Longer than a remote request can take (2 s acknowledge, 5.1 s reply).
constexpr int kRemoteReplyWaitMs = 8000;

// Holds -1 while there is no input. init_call_test_input() sets it before it starts the receiving
// thread, which reads it without a lock, and takes a value of 0 or more as the sign that the input
// is already running.
int input_fd = -1;

// The pages' requests come from the video-menu task: this input's page
// commands run on the screen task's thread (host only), as a page's would.
// An SSID word of the Wi-Fi commands: the text, or "hex:" and its bytes
// in pairs of hex digits (up to 32). False for a malformed one.
bool wifi_word(const std::string& word, std::string& out)
{
    // A word without the prefix is taken as it stands. The hex form is needed for a name with a
    // space, since the command is split at spaces: "My Net" is given as hex:4d79204e6574. It is
    // also the way to give a name that itself begins with "hex:".
    if (word.rfind("hex:", 0) != 0) {
        out = word;
        return true;
    }
    const std::string h = word.substr(4);
    // 64 digits make the 32 bytes allowed. A bare "hex:" has zero digits, passes this test and
    // gives an empty name.
    if (h.size() % 2 != 0 || h.size() > 64) return false;
    out.clear();
    for (size_t i = 0; i < h.size(); i += 2) {
        // Both digits are tested before the conversion because std::stoi throws when it finds no
        // digit and stops quietly at the first wrong one: "4g" would otherwise be read as 4. The
        // casts matter since isxdigit() is undefined for negative values.
        if (!isxdigit(static_cast<unsigned char>(h[i])) || !isxdigit(static_cast<unsigned char>(h[i + 1]))) return false;
        const char b = static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16));
        // The name is passed on as a C string, so a zero byte would end it early and a different
        // network would be meant.
        if (b == '\0') return false;
        out += b;
    }
    return true;
}

// Makes an SSID fit for a line of output through wifi_ssid_shown(). The buffer allows four
// characters for each of WIFI_TEXT bytes, and one for the terminator.
std::string wifi_shown(const char* ssid)
{
    char t[4 * WIFI_TEXT + 1];
    wifi_ssid_shown(ssid, t, sizeof t);
    return t;
}

void wifi_state_print()
{
    // Being static, the copy stays off the thread's stack, but it is shared by successive calls.
    // This function must therefore stay on one thread, which holds while it is reached through
    // page_task_handler().
    static WiFi_Run_State w;  // the screen task's copy
    GetWiFiState(&w);
    printf("wifi-state: on %d state %d searching %d internet %d interval %d polled %u auto-probe %d dhcp %d "
           "saved-index %d\n",
           w.on, w.state, w.searching, w.internet_ok, w.polling_interval, w.seconds_polled, w.auto_probe,
           w.dhcp_running, w.saved_index);
    printf("wifi-state current: ssid \"%s\" level %u\n", wifi_shown(w.current.ssid).c_str(), w.current.level);
    // strnlen() stops at the end of the field, so a password that fills it without a terminator is
    // still counted correctly.
    printf("wifi-state target: ssid \"%s\" password <%zu chars> joining \"%s\"\n", wifi_shown(w.target_ssid).c_str(),
           strnlen(w.target_password, sizeof w.target_password), wifi_shown(w.joining_ssid).c_str());
    for (int i = 0; i < WIFI_SAVED; i++)
        printf("wifi-state saved %d: ssid \"%s\" password <%zu chars>\n", i, wifi_shown(w.saved_ssid[i]).c_str(),
               strnlen(w.saved_password[i], sizeof w.saved_password[i]));
    printf("wifi-state scan: %u networks\n", w.scan.count);
    // The count is printed as reported, but the loop also stops at the table's capacity so that a
    // larger count cannot lead past the array. Scan entries are numbered from 1, the saved ones
    // above from 0.
    for (uint32_t i = 0; i < w.scan.count && i < WIFI_SCAN_MAX_AP; i++)
        printf("wifi-state scan %u: ssid \"%s\" level %u\n", i + 1, wifi_shown(w.scan.entry[i].ssid).c_str(),
               w.scan.entry[i].level);
}

// The Wi-Fi pages' requests to the Wi-Fi task until the pages exist:
// "wifi-open", "wifi-close", "wifi-connect SSID [PWD]", "wifi-disconnect",
// "wifi-search", "wifi-save SSID [PWD]", "wifi-forget SSID [PWD]",
// "wifi-reconnect", "wifi-restore" and "wifi-state". Passwords are shown
// only as their length.
void wifi_command(const std::string& text)
{
    std::vector<std::string> words;
    // Runs of spaces give no empty words. For "wifi-save Home pw" the words are found at 0 to 9,
    // 10 to 14 and 15 to 17; at the last one find() gives npos, which min() turns into the text's
    // length, and the next start of 18 ends the loop.
    for (size_t at = 0; at < text.size();) {
        const size_t end = std::min(text.find(' ', at), text.size());
        if (end > at) words.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    // There is at least one word because the dispatcher passes on only texts that begin with
    // "wifi-". A new caller would have to keep to that.
    const std::string& verb = words[0];
    // The verbs that become one API_WifiConnect() call. The flag texts tells whether an SSID and
    // an optional password follow; without it, further words are an error.
    static const struct {
        const char* name;
        int command;
        bool texts;
    } verbs[] = {{"wifi-open", WIFI_CMD_OPEN, false},       {"wifi-close", WIFI_CMD_CLOSE, false},
                 {"wifi-connect", WIFI_CMD_CONNECT, true},  {"wifi-disconnect", WIFI_CMD_DISCONNECT, false},
                 {"wifi-search", WIFI_CMD_SEARCH, false},   {"wifi-save", WIFI_CMD_SAVE, true},
                 {"wifi-forget", WIFI_CMD_FORGET, true}};
    // The three verbs outside the table take no arguments. With extra words they fall through to
    // the table search, match nothing there and end in the usage line.
    if (verb == "wifi-state" && words.size() == 1) {
        wifi_state_print();
    } else if (verb == "wifi-reconnect" && words.size() == 1) {
        printf("page input: wifi-reconnect: %d\n", API_WifiReConnect());
    } else if (verb == "wifi-restore" && words.size() == 1) {
        RestoreWIFIConfigToDefault();
        printf("page input: wifi-restore: 0\n");
    } else {
        bool done = false;
        for (const auto& v : verbs) {
            if (verb != v.name) continue;
            std::string ssid, password;
            // The order of the tests matters: words[1] may be read only once the count is known,
            // and ssid.size() means something only after wifi_word() has filled it, so the limit
            // of 50 applies to the decoded name. The break leaves done false, which prints the
            // usage.
            if (v.texts ? words.size() < 2 || words.size() > 3 || !wifi_word(words[1], ssid) || ssid.size() > 50 ||
                              (words.size() == 3 && words[2].size() > 50)
                        : words.size() != 1)
                break;
            if (words.size() == 3) password = words[2];
            // A verb with texts passes an empty string when no password was given, while a verb
            // without them passes null for both. The two cases stay distinct for the receiver.
            const int r = API_WifiConnect(v.command, v.texts ? ssid.c_str() : nullptr, v.texts ? password.c_str() : nullptr);
            if (v.texts)
                printf("page input: %s \"%s\" <%zu chars>: %d\n", v.name, wifi_shown(ssid.c_str()).c_str(),
                       password.size(), r);
            else printf("page input: %s: %d\n", v.name, r);
            done = true;
            break;
        }
        if (!done)
            printf("page input: usage: wifi-open | wifi-close | wifi-connect SSID [PWD] | wifi-disconnect | "
                   "wifi-search | wifi-save SSID [PWD] | wifi-forget SSID [PWD] | wifi-reconnect | wifi-restore | "
                   "wifi-state (SSID as text or hex:..)\n");
    }
    // stdout is fully buffered when it goes to a file or a pipe, so without the flush a reader
    // waiting for the answer might not see it yet.
    fflush(stdout);
}

void page_task_handler(uint8_t* message, int length);

// "io-remote-read <ip> <index>" and "io-remote-write <ip> <index> <hex>":
// another unit's parameter through this unit's parameter server.
void remote_parameter(const std::string& text)
{
    // The widths in the scan format are written out by hand and must stay below the buffer sizes.
    // For the 130 of the value this means that hex needs at least 131 characters, which has to be
    // checked when IO_VALUE_MAX changes.
    char verb[32] = "", ip_text[32] = "", hex[2 * IO_VALUE_MAX + 4] = "";
    unsigned index = 0;
    int fields = sscanf(text.c_str(), "%31s %31s %u %130s", verb, ip_text, &index, hex);
    const bool write = strcmp(verb, "io-remote-write") == 0;
    uint32_t ip = 0;
    Io_Param_Msg m{};
    // The request is made in the name of the video menu task, and the answer is accordingly
    // awaited on that task's sync queue further down.
    m.head = {TASK_ID_IO_SERVER, TASK_ID_VIDEO_MENU, static_cast<uint8_t>(write ? IO_MSG_WRITE_REMOTE : IO_MSG_READ_REMOTE), 0};
    size_t hex_length = strlen(hex);
    // A write needs the value as its fourth word, a read only three words. The index must fit the
    // 16-bit message field, and the digits must form whole bytes that fit the data array before
    // the loop below fills it.
    if (fields < (write ? 4 : 3) || ConvertIpStr2IpInt(ip_text, &ip) != 0 || index > 0xFFFF ||
        hex_length % 2 != 0 || hex_length / 2 > IO_VALUE_MAX) {
        printf("page input: usage: io-remote-read <ip> <index> | io-remote-write <ip> <index> <hex>\n");
        return;
    }
    // "%2x" takes at most two digits a step, so "0aff" gives the bytes 0x0a and 0xff. The message
    // was zeroed at its definition, so the data after the value stays zero.
    for (size_t i = 0; i < hex_length / 2; i++) {
        unsigned byte = 0;
        if (sscanf(hex + 2 * i, "%2x", &byte) != 1) {
            printf("page input: %s is not hex\n", hex);
            return;
        }
        m.data[i] = static_cast<uint8_t>(byte);
    }
    m.ip = ip;
    m.address = IO_ADDR_THIS_UNIT;
    m.index = static_cast<uint16_t>(index);
    // A write sends the number of bytes given, for example 3 for "0a0b0c". A read asks for the
    // parameter's own width, limited to what the message can hold.
    m.length = static_cast<uint8_t>(write ? hex_length / 2 : std::min(io_param_width(static_cast<int>(index)), IO_VALUE_MAX));
    m.result = IO_RESULT_REQUEST;
    Io_Param_Msg reply{};
    int n = sizeof reply;
    // The 1 ms wait empties the queue of an answer that came after its request had timed out;
    // without it, that answer would be taken for the reply to the new request. Whether anything
    // was there does not matter, so the result is ignored.
    WaitForBusinessACK(&vdp_video_menu_sync_queue, m.head.type, &reply, &n, 1);  // a late answer of an earlier one
    // n is handed over by address and may have been changed by the first wait, so the full size is
    // set again.
    n = sizeof reply;
    // The length posted covers the head and the value for a write, and the head plus two bytes for
    // a read. If the post fails, the wait is skipped; both failures give the same line.
    if (API_io_server_UDP_CMD_process(&m, IO_MSG_HEAD_LEN + (write ? m.length : 2)) != 0 ||
        WaitForBusinessACK(&vdp_video_menu_sync_queue, m.head.type, &reply, &n, kRemoteReplyWaitMs) != 1) {
        printf("page input: %s: no answer from the parameter server\n", text.c_str());
        return;
    }
    std::string value;
    // The length comes from the reply, so it is limited to the array before any data is read by
    // it.
    const int length = std::min<int>(reply.length, IO_VALUE_MAX);
    for (int i = 0; i < length; i++) {
        char b[4];
        snprintf(b, sizeof b, "%02x", reply.data[i]);
        // A secret parameter shows two stars for each byte, so its length can still be read from
        // the line while the value cannot.
        value += io_param_is_secret(static_cast<int>(index)) ? "**" : b;
    }
    printf("page input: %s: result %u, length %d, value %s\n", text.c_str(), reply.result, length,
           value.empty() ? "-" : value.c_str());
}

// ---------------------------------------------------------------------------
// The master and slave pages' registration functions.

void fill(char* field, size_t size, const std::string& text)
{
    // The record fields have a fixed width and are padded with zeros. A text as long as the field
    // leaves no terminator and a longer one is cut, which is why readers such as describe() must
    // bound each field by its size.
    memset(field, 0, size);
    memcpy(field, text.data(), std::min(text.size(), size));
}

Dev_Reg_Record make_record(const std::string& serial, unsigned node, const char* type, const char* name, uint32_t ip)
{
    Dev_Reg_Record r{};
    fill(r.MFG_SN, sizeof r.MFG_SN, serial);
    // The node number is stored low byte first: 300 is 0x012c and becomes 0x2c, 0x01.
    r.NODE_ID[0] = static_cast<uint8_t>(node & 0xFF);
    r.NODE_ID[1] = static_cast<uint8_t>(node >> 8 & 0xFF);
    fill(r.TYPE, sizeof r.TYPE, type);
    fill(r.NAME, sizeof r.NAME, name);
    Dev_Reg_Set_Ip(r, ip);
    return r;
}

// Turns a record into the text of a reg-list line. Each text field is measured with strnlen()
// because it may lack a terminator, and an entry whose address is DEV_REG_IP_GONE shows "gone" in
// place of an address.
std::string describe(const Dev_Reg_Record& r)
{
    char ip[NET_IP_STR_SIZE];
    ConvertIpInt2IpStr(Dev_Reg_Ip(r), ip);
    auto text = [](const char* f, size_t n) { return std::string(f, strnlen(f, n)); };
    return text(r.MFG_SN, sizeof r.MFG_SN) + " node " + std::to_string(Dev_Reg_Node(r)) + " " +
           text(r.TYPE, sizeof r.TYPE) + " " + text(r.NAME, sizeof r.NAME) + " " +
           (Dev_Reg_Ip(r) == DEV_REG_IP_GONE ? std::string("gone") : std::string(ip));
}

// Each branch checks its verb together with the number of words and the form of the arguments, so
// a known verb with bad arguments ends in the usage line like an unknown one. Branches that change
// the table leave their result in r for the common last line; reg-list prints its own lines and
// returns.
void registration(const std::string& text)
{
    char verb[32] = "", a[64] = "", b[64] = "", c[64] = "";
    const int fields = sscanf(text.c_str(), "%31s %63s %63s %63s", verb, a, b, c);
    const std::string v = verb;
    uint32_t ip = 0;
    unsigned node = 0;
    int r = 0;
    if (v == "reg-add-slave" && fields == 4 && strlen(a) == 12 && sscanf(b, "%u", &node) == 1 && node <= 0xFFFF &&
        ConvertIpStr2IpInt(c, &ip) == 0) {
        const Dev_Reg_Record rec = make_record(a, node, "KW208", "Kw-Slave", ip);
        r = Api_Reg_OneKwSlave(&rec);
    } else if (v == "reg-add-phone" && fields == 2 && ConvertIpStr2IpInt(a, &ip) == 0) {
        // A phone gets a fixed serial number and node 0, so its address is what tells it from
        // other phones. The matching reg-del therefore goes by address.
        const Dev_Reg_Record rec = make_record("000000000000", 0, "Phone", "MyPhone", ip);
        r = Api_Reg_OneKwSlave(&rec);
    } else if (v == "reg-del" && fields == 2 && ConvertIpStr2IpInt(a, &ip) == 0) {
        r = Api_Del_OneLocalPhone(ip);
    } else if (v == "reg-del" && fields == 2 && strlen(a) == 12) {
        // Reached only when the 12 characters are no IPv4 address. The address form has to be
        // tried first, because a dotted address with nine digits and three dots is also 12
        // characters long and would otherwise be taken for a serial number.
        const Dev_Reg_Record rec = make_record(a, 0, "KW208", "Kw-Slave", 0);
        r = Api_Del_OneKwSlave(&rec);
    } else if (v == "reg-clear" && fields == 1) {
        r = Api_Clear_AllKwSlave();
    } else if (v == "reg-list" && fields == 1) {
        Dev_Reg_Record m{};
        // 0 means that the master is online. The state is printed only when the master's record
        // can be read; otherwise the list begins with the totals.
        const int online = Api_KwSlave_GetMasterOnline();
        if (Api_KwSlave_Get_MasterInfo(&m) == 0)
            printf("page input: reg-list: master %s %s\n", describe(m).c_str(), online == 0 ? "online" : "offline");
        const int n = Api_Get_RegKwDevNum();
        printf("page input: reg-list: %d entries (%d units, %d phones)\n", n, Api_Get_RegKwSlaveNum(),
               Api_Get_RegLocalPhoneNum());
        // An entry that cannot be read is left out, so the numbers printed may have gaps but
        // remain the indexes of the table.
        for (int i = 0; i < n; i++)
            if (Api_Get_OneRegKwDevItem(i, &m) == 0) printf("page input: reg-list: %d %s\n", i, describe(m).c_str());
        return;
    } else {
        printf("page input: usage: reg-add-slave <serial> <node> <ip> | reg-add-phone <ip> | reg-del <serial>|<ip> | "
               "reg-clear | reg-list\n");
        return;
    }
    printf("page input: %s: %d\n", text.c_str(), r);
}

// The invites the call pages post (page 3 and the home page): an intercom
// call to a room or the guard, an inner call to the own room, a call to an
// IP unit. An IP slave reaches the bus through its master.
void place_call(const std::string& text)
{
    // extra exists to catch a surplus word: it raises the count to 5, which no branch accepts. The
    // other parsers here use their extra in the same way.
    char verb[32] = "", a[64] = "", b[16] = "", c[16] = "", extra[8] = "";
    const int fields = sscanf(text.c_str(), "%31s %63s %15s %15s %7s", verb, a, b, c, extra);
    const std::string v = verb;
    uint8_t role[IO_VALUE_MAX] = {};
    API_Event_IoServer_InnerRead_All(ID_164_MASTER_SLAVE_SET, role);
    // The setting is compared as a raw byte, not as the character '4'. The array starts as zeros,
    // so without a stored role the unit counts as no IP slave.
    const bool ip_slave = role[0] == 4;
    Global_Addr to{};
    uint8_t call_type = 0;
    unsigned room = 0, cls = DEV_CLASS_IP_IM, number = 0;
    uint32_t ip = 0;
    if ((v == "call-intercom" && fields == 2 && sscanf(a, "%u", &room) == 1 && room >= 1 && room <= 32) ||
        (v == "call-guard" && fields == 1)) {
        // The guard has the fixed bus address 60. A room address has bit 7 set and the room number
        // in five bits from bit 2 up: room 1 gives 0x84 and room 31 gives 0xfc. Room 32 does not
        // fit five bits and becomes 0, which gives 0x80.
        if (v == "call-guard") WqAddr_Trs2_IpGlobalAddr(&to, 60);
        else WqAddr_Trs2_IpGlobalAddr(&to, static_cast<uint16_t>(0x80 | (room & 0x1F) << 2));
        call_type = CALL_TYPE_INTERCOM_OUT_BUS;
        Dev_Reg_Record master{};
        if (ip_slave) {
            // Without a registered master an IP slave has no way to the bus, so nothing is posted.
            if (Api_KwSlave_Get_MasterInfo(&master) != 0) {
                printf("page input: %s: no master registered\n", v.c_str());
                return;
            }
            // Address and node are replaced only after the bus address was translated, so the
            // other parts of the target still name the room or the guard while the message travels
            // to the master.
            Global_Addr_SetIp(to, Dev_Reg_Ip(master));
            Global_Addr_SetNode(to, Dev_Reg_Node(master));
            call_type = CALL_TYPE_INTERCOM_OUT_IP;
        }
    } else if (v == "call-inner" && fields == 1) {
        // An inner call targets the unit's own bus address, read at this moment.
        WqAddr_Trs2_IpGlobalAddr(&to, myAddr.load());
        call_type = CALL_TYPE_INNER_OUT;
    } else if (v == "call-ip" && (fields == 2 || fields == 4) && ConvertIpStr2IpInt(a, &ip) == 0 && ip != 0 &&
               (fields == 2 || (sscanf(b, "%u", &cls) == 1 && sscanf(c, "%u", &number) == 1 && cls <= 0xFF &&
                                number <= 0xFF))) {
        // Class and number come as a pair or not at all; three words are refused. Without them the
        // class is DEV_CLASS_IP_IM and the number 0. Both were limited to 255 above because they
        // are stored as single bytes.
        Global_Addr_SetIp(to, ip);
        to.dev_class = static_cast<uint8_t>(cls);
        to.number = static_cast<uint8_t>(number);
        call_type = CALL_TYPE_INTERCOM_OUT_IP;
    } else {
        printf("page input: usage: call-intercom <room 1..32> | call-guard | call-inner | call-ip <ipv4> [class "
               "number]\n");
        return;
    }
    // The result tells only whether the call server's queue took the invite. What becomes of the
    // call is not known here.
    const int r = API_CallServer_Common(CS_MSG_INVITE, call_type, &to, nullptr);
    printf("page input: %s: call type %d%s\n", text.c_str(), call_type, r == 0 ? "" : " lost (queue full)");
}

// "page-open <page> [sub-layout]": a page opened (pushed) as a test task
// would open it, with no event behind it.
void open_page(const std::string& text)
{
    int page = 0, sub = 0;
    char extra[8] = "";
    const int fields = sscanf(text.c_str(), "page-open %d %d %7s", &page, &sub, extra);
    // A third word raises fields to 3 and is refused. A missing sub-layout stays 0, and page 0
    // cannot be opened this way.
    if (fields < 1 || fields > 2 || page < 1 || page >= MENU_PAGE_COUNT || sub < 0 || sub >= MENU_PAGE_COUNT) {
        printf("page input: usage: page-open <page 1..%d> [sub-layout]\n", MENU_PAGE_COUNT - 1);
        return;
    }
    printf("page input: %s: %d\n", text.c_str(), StartInitOneMenu(page, sub, 1));
}

// "inform <code> [hex]": an event code (with its data) posted to the screen
// as another task would. True when the text was one.
bool inform_command(std::string_view s)
{
    // False hands the text back to the input thread for its next test. Unlike the page commands,
    // this one runs on the input thread and reaches the screen through its queue.
    if (s.rfind("inform ", 0) != 0) return false;
    const std::string text(s);
    unsigned code = 0;
    // The 193 in the scan format below is a literal and must stay below the size of hex, so a
    // change of INFORM_DATA_MAX concerns both.
    char hex[2 * INFORM_DATA_MAX + 2] = "", extra[8] = "";
    const int fields = sscanf(text.c_str(), "inform %u %193s %7s", &code, hex, extra);
    uint8_t data[INFORM_DATA_MAX];
    const size_t n = strlen(hex);
    // The length test comes before the loop because data has room for INFORM_DATA_MAX bytes. A bad
    // digit pair clears ok and ends the loop, and nothing is posted.
    bool ok = (fields == 1 || fields == 2) && code <= 0xFF && n % 2 == 0 && n / 2 <= INFORM_DATA_MAX;
    for (size_t i = 0; ok && i < n / 2; i++) {
        unsigned byte = 0;
        ok = sscanf(hex + 2 * i, "%2x", &byte) == 1;
        data[i] = static_cast<uint8_t>(byte);
    }
    if (!ok) {
        printf("page input: usage: inform <code> [hex data, at most %d bytes]\n", INFORM_DATA_MAX);
    } else {
        // Without hex digits the event goes through the call that carries no data. Otherwise
        // exactly the n / 2 bytes filled above are passed; the rest of data is never set.
        const int r = n == 0 ? API_add_Inform_to_VideoMenu_queue(static_cast<uint8_t>(code))
                             : API_add_Inform_with_data_to_VideoMenu_queue(static_cast<uint8_t>(code), data,
                                                                           static_cast<int>(n / 2));
        printf("page input: %s: %d\n", text.c_str(), r);
    }
    fflush(stdout);
    // True also after the usage line: the text was an inform command, if a malformed one, and must
    // not be tried as something else.
    return true;
}

// The monitor page's buttons (page 28, and the start from page 2), posted
// to the monitor task as the page posts them, on the page task's thread.
void monitor_command(const std::string& text)
{
    char verb[32] = "", a[16] = "", extra[8] = "";
    const int fields = sscanf(text.c_str(), "%31s %15s %7s", verb, a, extra);
    const std::string v = verb;
    // Read once, so that the door test, the message and the printed line agree even if the monitor
    // task changes the address meanwhile. Addresses 52 to 55 count as door stations.
    const uint16_t watched = Mon_Run.address.load();
    const bool door = watched >= 52 && watched <= 55;
    unsigned address = 0;
    int r = 0;
    if ((v == "monitor-start" || v == "monitor-next") && fields == 2 && sscanf(a, "%u", &address) == 1 &&
        address <= 0xFFFF) {
        r = API_LocalMonitor_Common(v == "monitor-start" ? MON_MSG_START : MON_MSG_SWITCH,
                                    static_cast<uint16_t>(address), 0, 0);
    } else if (v == "monitor-stop" && fields == 1) {
        // While watching the page only posts the stop; its inform 25 closes the page.
        if (Mon_Run.state.load() == MON_STATE_LOCAL) r = API_LocalMonitor_Common(MON_MSG_FORCE_STOP, watched, 0, 0);
        else r = popDisplayLastMenu();
    } else if (v == "monitor-talk" && fields == 1) {
        // One button for two actions: the first press at a door station starts the talk, and a
        // press while talk is not 0 stops the monitoring. The value -1 leads to the "not a door
        // station" line at the end.
        if (!door) r = -1;
        else if (Mon_Run.talk.load() == 0) r = API_LocalMonitor_Common(MON_MSG_TALK, watched, 0, 0);
        else r = API_LocalMonitor_Common(MON_MSG_FORCE_STOP, watched, 0, 0);
    } else if (v == "monitor-unlock" && (fields == 1 || (fields == 2 && (strcmp(a, "1") == 0 || strcmp(a, "2") == 0)))) {
        if (!door) r = -1;
        else r = API_LocalMonitor_Common(fields == 2 && a[0] == '2' ? MON_MSG_UNLOCK2 : MON_MSG_UNLOCK1, watched, 0, 0);
    } else if (v == "monitor-leave" && fields == 1) {
        // Leaves the page only while it is the current one and the menu is on. In other cases
        // nothing is popped and 0 is reported, so an unrelated page is not closed.
        r = GetCurMenuCnt() == MON_PAGE && GetMenuOnState() != 0 ? popDisplayLastMenu() : 0;
    } else {
        printf("page input: usage: monitor-start <address> | monitor-stop | monitor-talk | monitor-unlock [1|2] | "
               "monitor-next <address> | monitor-leave\n");
        return;
    }
    if (r == -1) printf("page input: %s: not a door station (%u), ignored\n", text.c_str(), watched);
    else printf("page input: %s: %d\n", text.c_str(), r);
}

// "divert-test [retry seconds [video quality]]": the SIP test page's test
// divert (invite 13, no addresses), with the page's retry time (10..20) and
// video quality (0..3) when given, on the page task as the page places it.
void divert_test_command(const std::string& text)
{
    // The stored values serve as defaults because sscanf() leaves what it does not read unchanged:
    // "divert-test 15" sets the retry time and keeps the last quality. For the bare command
    // sscanf() returns EOF, a negative number, which is why only the upper limit of fields is
    // tested.
    int retry = SipTestRetryTime.load(), quality = SipTestVideoQuality.load();
    char extra[8] = "";
    const int fields = sscanf(text.c_str(), "divert-test %d %d %7s", &retry, &quality, extra);
    if (fields > 2 || retry < 10 || retry > 20 || quality < 0 || quality > 3) {
        printf("page input: usage: divert-test [retry 10..20 [video quality 0..3]]\n");
        return;
    }
    // Stored before the invite is posted, so that the new values are in place when the call server
    // takes it from its queue. They also become the defaults of the next test.
    SipTestRetryTime.store(retry);
    SipTestVideoQuality.store(quality);
    const int r = API_CallServer_Common(CS_MSG_INVITE, CALL_TYPE_SIP_DIVERT_TEST, nullptr, nullptr);
    printf("page input: divert-test: retry %d s, video quality %d: invite%s\n", retry, quality,
           r == 0 ? "" : " lost (queue full)");
}

// The SIP tools pages' divert statistics (page 63), their clear (page 61)
// and the SIP log list (page 64), on the page task's thread.
void divert_command(const std::string& text)
{
    if (text == "divert-test" || text.rfind("divert-test ", 0) == 0) {
        divert_test_command(text);
    } else if (text == "divert-stat") {
        const float delay = get_sip_delay_stat();
        // A negative delay means that there is no figure, and the dash stays.
        char delay_text[32] = "-";
        if (delay >= 0) snprintf(delay_text, sizeof delay_text, "%.1f s", static_cast<double>(delay));
        printf("page input: divert-stat: %d diverts, %d rung, %d answered, %d with video; rung %.1f%% (%.1f%% at "
               "once), video %.1f%% (%.1f%% at once); delay %s\n",
               Get_Divert_TotalNum(), Get_Divert_SuccNum(), Get_Divert_HookNum(), Get_Divert_VideoConnectNum(),
               static_cast<double>(Get_Divert_SuccPercent()), static_cast<double>(Get_Divert_OnceSuccPercent()),
               static_cast<double>(Get_Divert_VideoConnectPercent()),
               static_cast<double>(Get_Divert_OnceVideoConnectPercent()), delay_text);
    } else if (text == "divert-stat-clear") {
        Divert_Stat_Clear();
        printf("page input: divert-stat-clear: done\n");
    } else if (text == "divert-log") {
        // The index table has to exist before lines are fetched by number and is freed after the
        // loop, also when it is empty. A single unreadable line is reported and does not end the
        // list.
        const int n = Create_SipLog_Index_Tb();
        printf("page input: divert-log: %d lines\n", n);
        for (int i = 0; i < n; i++) {
            char line[SIP_LOG_TEXT_MAX];
            if (Get_One_SipLog(i, line, sizeof line) == 0) printf("page input: divert-log: %d %s\n", i, line);
            else printf("page input: divert-log: %d unreadable\n", i);
        }
        free_SipLog_Index_Tb();
    } else {
        printf("page input: usage: divert-test [retry [quality]] | divert-stat | divert-stat-clear | divert-log\n");
    }
}

// The upgrade pages' download and its cancel, until the pages exist:
// "fw-download <server> <code> [kind [folder]]" posts the download to task
// 122 with the unit's device type, version and serial number, as page 50
// does; the folder is the SD card's "/mnt/sdcard/qeldownload" when the card
// is present, else "/mnt/nand1-2/download". "fw-download-cancel" posts the
// cancel. The outcome comes as informs 77 to 80.
void firmware_command(const std::string& text)
{
    if (text == "fw-download-cancel") {
        printf("page input: fw-download-cancel: %d\n", api_ota_ifc_cancel());
        return;
    }
    char verb[32] = "", server[32] = "", code[16] = "", folder[80] = "", extra[8] = "";
    unsigned kind = 0;
    const int fields = sscanf(text.c_str(), "%31s %31s %15s %u %79s %7s", verb, server, code, &kind, folder, extra);
    uint32_t ip = 0;
    // The scan reads more than is allowed, for example 31 characters of a server that may have 15
    // and 15 of a code that may have 6. An overlong word is therefore seen and refused instead of
    // being cut to a valid one.
    if (strcmp(verb, "fw-download") != 0 || fields < 3 || fields > 5 || strlen(server) > 15 ||
        ConvertIpStr2IpInt(server, &ip) != 0 || strlen(code) > 6 || kind > 1 ||
        strlen(folder) >= OTA_IFC_DIR_SIZE || (fields == 5 && folder[0] != '/')) {
        printf("page input: usage: fw-download <ipv4> <code of 1..6 characters> [kind 0|1 [folder]] | "
               "fw-download-cancel\n");
        return;
    }
    if (fields < 5) {
        struct stat st;
        // The card counts as present when its mount point is a directory. The test goes through
        // plat_path(), while the folder handed to the download stays the unit's own path.
        const bool card = stat(plat_path("/mnt/sdcard").c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        snprintf(folder, sizeof folder, "%s", card ? "/mnt/sdcard/qeldownload" : "/mnt/nand1-2/download");
    }
    Sys_Ver_Info v;
    GetSysVerInfo(&v);
    // The version fields may fill their arrays without a terminator, so they are copied with a
    // bound into strings, which supply the terminators the call below needs.
    const std::string type(v.type, strnlen(v.type, sizeof v.type)), version(v.sw_ver, strnlen(v.sw_ver, sizeof v.sw_ver)),
        serial(v.sn, strnlen(v.sn, sizeof v.sn));
    const int r = api_ota_ifc_file_download(server, folder, code, kind, type.c_str(), version.c_str(), serial.c_str());
    printf("page input: fw-download %s %s kind %u into %s: %d\n", server, code, kind, folder, r);
}

// "account <command> <host> <account> [password [new password]]": one
// exchange with the account server, as the SIP configuration page makes it;
// the line shows the passwords only as their lengths.
void account_command(const std::string& text)
{
    char host[80] = "", account[40] = "", password[40] = "", fresh[40] = "", extra[8] = "";
    int command = 0;
    const int fields =
        sscanf(text.c_str(), "account %d %79s %39s %39s %39s %7s", &command, host, account, password, fresh, extra);
    // Command, host and account are required. Passwords not given stay empty strings and are
    // passed as such; a sixth word is refused.
    if (fields < 3 || fields > 5) {
        printf("page input: usage: account <command 1..6> <host> <account> [password [new password]]\n");
    } else {
        const int r = remote_account_manage(command, host, account, password, fresh);
        // The line is put together from the parts, not from the text received, because that text
        // contains the passwords.
        std::string shown = "account " + std::to_string(command) + " " + host + " " + account;
        if (fields >= 4) shown += " <" + std::to_string(strlen(password)) + " chars>";
        if (fields >= 5) shown += " <" + std::to_string(strlen(fresh)) + " chars>";
        printf("page input: %s: %d\n", shown.c_str(), r);
    }
    fflush(stdout);
    // Done on both paths, since the usage case may have read passwords too. explicit_bzero() is
    // used because clearing arrays that are not read again with memset() may be optimised away.
    explicit_bzero(password, sizeof password);
    explicit_bzero(fresh, sizeof fresh);
}

// "rtsp://<login>@<rest>" of a stream address, for lines.
std::string onvif_rtsp_shown(const char* rtsp)
{
    std::string where = rtsp;
    // Everything before the first @ is replaced: of user:pw@cam/live the part from @cam on is
    // kept. An address without an @ carries no login and is shown whole.
    const size_t at = where.find('@');
    if (at != std::string::npos) where = "rtsp://<login>" + where.substr(at);
    return where;
}

// The ONVIF exchanges of the IP camera pages, one at a time: "onvif-discover",
// "onvif-name <ip>", "onvif-check <url> <name>", "onvif-login <url> <user>
// <password> <channel>". The password and the RTSP address's login show only
// as lengths.
void onvif_command(const std::string& text)
{
    char a[160] = "", b[120] = "", c[120] = "", extra[8] = "";
    int channel = 0;
    if (text == "onvif-discover") {
        // The discovery has to come first: the total and the entries below are read from the list
        // it leaves. The texts start empty, so a field that is not filled in prints as nothing.
        const int r = onvif_device_discovery();
        const int n = onvif_discovery_device_list_total();
        printf("page input: onvif-discover: %d, %d devices\n", r, n);
        for (int i = 0; i < n; i++) {
            char ip[ONVIF_IP_SIZE] = "", name[ONVIF_NAME_SIZE] = "", url[ONVIF_ADDR_SIZE] = "";
            onvif_discovery_device_list_get_ip(i, ip);
            onvif_discovery_device_list_get_name(i, name);
            onvif_discovery_device_list_get_url(i, url);
            printf("page input: onvif device %d: [%s] %s %s\n", i, ip, name, url);
        }
    } else if (sscanf(text.c_str(), "onvif-name %31s %7s", a, extra) == 1) {
        char name[ONVIF_NAME_SIZE] = "";
        const int r = GetNameByIp(a, name);
        printf("page input: onvif-name %s: %d %s\n", a, r, name);
    } else if (text.rfind("onvif-check ", 0) == 0 && sscanf(text.c_str(), "onvif-check %159s", a) == 1 &&
               text.size() > strlen("onvif-check ") + strlen(a) + 1) {
        // The name is the rest of the line after the URL and one space, so it may contain spaces,
        // as in "Front door". The size test in the condition ensures that at least one character
        // is left for it.
        const std::string name = text.substr(strlen("onvif-check ") + strlen(a) + 1);
        printf("page input: onvif-check %s %s: %d\n", a, name.c_str(), onvif_check_online(a, name.c_str()));
    } else if (sscanf(text.c_str(), "onvif-login %159s %119s %119s %d %7s", a, b, c, &channel, extra) == 4) {
        Onvif_Stream_Info info{};
        // The stream address is printed only after a login with result 0, and then with its login
        // part replaced.
        const int r = onvif_Login(a, b, c, channel, &info);
        printf("page input: onvif-login %s %s <%zu chars> %d: %d channel %d %dx%d %s\n", a, b, strlen(c), channel, r,
               info.channel, info.width, info.height, r == 0 ? onvif_rtsp_shown(info.rtsp).c_str() : "-");
        // The stream address in info can contain the login, so it is cleared like the password,
        // after the line that still needs both.
        explicit_bzero(&info, sizeof info);
        explicit_bzero(c, sizeof c);
    } else {
        printf("page input: usage: onvif-discover | onvif-name <ip> | onvif-check <url> <name> | "
               "onvif-login <url> <user> <password> <channel>\n");
    }
    fflush(stdout);
}

// "playback <clip>", "playback-pause", "playback-continue", "playback-stop":
// a clip of the SD card played back as the record page plays it (the memo's
// functions, on the page task).
void playback_command(const std::string& text)
{
    // The scan below reads up to 99 characters, so MEMO_NAME_SIZE must be at least 100.
    char name[MEMO_NAME_SIZE] = "", extra[8] = "";
    if (text == "playback-pause") {
        printf("page input: %s: %d\n", text.c_str(), memo_video_playback_pause());
    } else if (text == "playback-continue") {
        printf("page input: %s: %d\n", text.c_str(), memo_video_playback_continue());
    } else if (text == "playback-stop") {
        // The stop gives no result, so the line shows a fixed 0.
        memo_vd_playback_stop();
        printf("page input: %s: 0\n", text.c_str());
    } else if (sscanf(text.c_str(), "playback %99s %7s", name, extra) == 1) {
        printf("page input: %s: %d\n", text.c_str(), memo_video_playback_start(name, 0));
    } else {
        printf("page input: usage: playback <clip> | playback-pause | playback-continue | playback-stop\n");
    }
    fflush(stdout);
}

// The SD-card and production-test pages' installs, until those pages exist.
void fw_package_command(const std::string& text)
{
    char verb[32] = "", where[16] = "", name[128] = "", extra[8] = "";
    int fields = sscanf(text.c_str(), "%31s %15s %127s %7s", verb, where, name, extra);
    std::string v = verb;
    int r = 0;
    if (v == "fw-sd" && fields == 1) {
        r = Api_FwUpdate_UseSdCard();
    } else if (v == "fw-sd-install" && fields == 3 && (strcmp(where, "nand") == 0 || strcmp(where, "sd") == 0) &&
               strchr(name, '/') == nullptr && strcmp(name, "..") != 0 && strcmp(name, ".") != 0) {
        // The name was checked to hold no slash and to be neither "." nor "..", so the path names
        // an entry directly in FW_SD_PACKAGE_DIR.
        std::string package = std::string(FW_SD_PACKAGE_DIR) + "/" + name;
        r = start_updatefile_and_reboot_forsdcard(strcmp(where, "nand") == 0 ? 1 : 0, package.c_str());
        // Printed before the restart, which could otherwise come before the result is seen. Result
        // 0 is the success that restarts the unit; a failure leaves it running.
        printf("page input: %s: %d\n", text.c_str(), r);
        if (r == 0) SoftRestar();  // the page restarts the unit
        return;
    } else if (v == "fw-remote-start" && fields == 2) {
        // The upgrade page's start request to another unit.
        in_addr a{};
        if (inet_pton(AF_INET, where, &a) != 1) {
            printf("page input: fw-remote-start: %s is no IPv4 address\n", where);
            return;
        }
        const uint8_t start[2] = {1, 1};
        // inet_pton() leaves the address in network byte order, and it is passed on like that.
        r = api_fireware_upgrade_apply(a.s_addr, start);
    } else if (v == "fw-production" && fields == 1) {
        r = ProductionTestUpdate();
        printf("page input: %s: %d\n", text.c_str(), r);
        // Here the result 1 leads to the restart, unlike the SD-card install above, where it is 0.
        if (r == 1) SoftRestar();
        return;
    } else {
        printf("page input: usage: fw-sd | fw-sd-install nand|sd NAME | fw-production | fw-remote-start IP\n");
        return;
    }
    printf("page input: %s: %d\n", text.c_str(), r);
}

// "video-link client|server <ip> [auto]" and "video-unlink client|server
// <ip>": the unit-to-unit video link, started on first use (nothing in the
// unit starts it), as the video service opens and closes it.
void video_link_command(const std::string& text)
{
    char verb[16] = "", side[16] = "", ip_text[32] = "", flag[16] = "", extra[8] = "";
    const int fields = sscanf(text.c_str(), "%15s %15s %31s %15s %7s", verb, side, ip_text, flag, extra);
    const std::string v = verb, s = side;
    uint32_t ip = 0;
    const bool link = v == "video-link";
    // A link takes three words, or four when the last is "auto"; an unlink takes exactly three.
    if ((s != "client" && s != "server") || fields < 3 || ConvertIpStr2IpInt(ip_text, &ip) != 0 ||
        (link ? fields > 4 || (fields == 4 && strcmp(flag, "auto") != 0) : fields != 3)) {
        printf("page input: usage: video-link client|server <ip> [auto] | video-unlink client|server <ip>\n");
        return;
    }
    // Called after the line has been accepted, so a mistyped command does not start the linker,
    // and before the calls below that use it.
    init_one_linphone_linker();
    // A fourth word was already checked to be "auto", so its presence is enough.
    const int auto_talk = fields == 4 ? 1 : 0;
    int r;
    if (link) r = s == "client" ? api_linphone_client_to_call(ip, auto_talk) : api_linphone_server_to_call(ip, auto_talk);
    else r = s == "client" ? api_linphone_client_to_close(ip) : api_linphone_server_to_close(ip);
    printf("page input: %s: %d, link state %d, mode %d\n", text.c_str(), r, linphone_link_state(),
           linphone_link_mode());
}

// The about page's and the unlock check's link request, and the multiple
// linking's report, until those pages exist: "link-check IP [SUB]" and
// "link-report COUNT HEX" (COUNT entries of 3 bytes).
void link_command(const std::string& text)
{
    char verb[16] = "", first[32] = "", second[256] = "", extra[8] = "";
    const int fields = sscanf(text.c_str(), "%15s %31s %255s %7s", verb, first, second, extra);
    const std::string v = verb;
    if (v == "link-check" && (fields == 2 || fields == 3)) {
        uint32_t ip = 0;
        char* end = nullptr;
        // Base 0 lets the number be given in decimal or with 0x, while a leading zero means octal:
        // 010 is 8. end is set only when the word is present, which is why the test below looks at
        // *end only then.
        const unsigned long sub = fields == 3 ? strtoul(second, &end, 0) : 0;
        if (ConvertIpStr2IpInt(first, &ip) == 0 && (fields == 2 || (*end == '\0' && sub <= 0xFFFF))) {
            const int r = DeviceManageSingleLinkingReq(ip, static_cast<uint16_t>(sub));
            printf("page input: %s: %d\n", text.c_str(), r);
            fflush(stdout);
            return;
        }
    } else if (v == "link-report" && fields == 3) {
        char* end = nullptr;
        const unsigned long count = strtoul(first, &end, 10);
        std::vector<uint8_t> entries;
        const size_t digits = strlen(second);
        // Three bytes at two digits each make six digits an entry, so a count of 2 needs exactly
        // 12. The count is limited before it is multiplied.
        bool ok = *end == '\0' && count <= DEVICE_LINKING_REPORT_MAX && digits == count * 6;
        for (size_t i = 0; ok && i < digits; i += 2) {
            const char pair[3] = {second[i], second[i + 1], 0};
            char* e = nullptr;
            const unsigned long b = strtoul(pair, &e, 16);
            // strtoul() would skip a leading space and accept a sign, so "+5" is refused by the
            // test of the first character. A wrong second character, as in "5g", leaves *e at that
            // character and is refused too.
            ok = isxdigit(static_cast<unsigned char>(pair[0])) && *e == '\0';
            entries.push_back(static_cast<uint8_t>(b));
        }
        if (ok) {
            const int r = DeviceManageMultipleLinkingReport(static_cast<int>(count), entries.data());
            printf("page input: %s: %d\n", text.c_str(), r);
            fflush(stdout);
            return;
        }
    }
    printf("page input: usage: link-check IP [SUB] | link-report COUNT HEX (COUNT entries of 3 bytes)\n");
    fflush(stdout);
}

// A text from outside as one printable line: other bytes as \xNN.
std::string printable(const char* text, size_t length)
{
    // Ends at the first zero byte or at the given length, so fixed-width fields without a
    // terminator can be passed. The backslash is escaped as well, to \x5c, so that one in the text
    // cannot be mistaken for the start of an escape.
    std::string out;
    for (size_t i = 0; i < length && text[i] != '\0'; i++) {
        // Without the unsigned type a byte such as 0xe9 could be negative and would print as
        // ffffffe9.
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            out += static_cast<char>(c);
        } else {
            char hex[8];
            snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        }
    }
    return out;
}

// "sntp <server> <zone>": the internet-time page's update; "wifi-scan": the
// Wi-Fi page's scan of wlan0, one line a network.
void network_service_command(const std::string& text)
{
    if (text == "wifi-scan") {
        static WiFi_Scan_Table table;  // the screen task's, as the Wi-Fi task's is its own
        const int r = iwlist("wlan0", &table);
        printf("page input: wifi-scan: %d, %u networks\n", r, table.count);
        // As with the saved scan, the count is limited to the table's capacity before it is used
        // as an index.
        for (uint32_t i = 0; i < table.count && i < WIFI_SCAN_MAX_AP; i++) {
            const WiFi_Ap_Entry& e = table.entry[i];
            printf("wifi-scan %u: mac %.17s ssid \"%s\" mode %s rate %s security \"%s\" quality %u level %u noise %u\n",
                   i + 1, e.mac, printable(e.ssid, sizeof e.ssid).c_str(), printable(e.mode, sizeof e.mode).c_str(),
                   printable(e.rate, sizeof e.rate).c_str(), printable(e.security, sizeof e.security).c_str(),
                   e.quality, e.level, e.noise);
        }
        fflush(stdout);
        return;
    }
    char server[32] = "", extra[8] = "";
    int zone = 0;
    struct in_addr address {};
    // Both words are required and a third is refused. The server must be a numeric address, as no
    // name is looked up here, and it goes on in network byte order.
    if (sscanf(text.c_str(), "sntp %31s %d %7s", server, &zone, extra) != 2 || inet_pton(AF_INET, server, &address) != 1 ||
        zone < -12 || zone > 14) {
        printf("page input: usage: sntp <server ipv4> <zone -12..14>\n");
        fflush(stdout);
        return;
    }
    const int r = sync_time_from_sntp_server(address.s_addr, zone);
    printf("page input: sntp %s %d: %d\n", server, zone, r);
    fflush(stdout);
}

// Runs on the screen task's thread, to which the input thread hands the page commands. The order
// of the tests counts where prefixes overlap: "wifi-scan" has to come before "wifi-" and
// "fw-download" before "fw-". What is left over goes to remote_parameter(), which works because
// is_page_command() lets no other text through.
void page_task_handler(uint8_t* message, int length)
{
    // The message comes with a length and need not end in a zero byte. The copy gives the handlers
    // the terminated text that their sscanf() calls rely on.
    std::string text(reinterpret_cast<const char*>(message), static_cast<size_t>(length));
    if (text.rfind("account ", 0) == 0) account_command(text);
    else if (text.rfind("onvif-", 0) == 0) onvif_command(text);
    else if (text.rfind("sntp ", 0) == 0 || text == "wifi-scan") network_service_command(text);
    else if (text.rfind("wifi-", 0) == 0) wifi_command(text);
    else if (text.rfind("reg-", 0) == 0) registration(text);
    else if (text.rfind("fw-download", 0) == 0) firmware_command(text);
    else if (text.rfind("divert-", 0) == 0) divert_command(text);
    else if (text.rfind("call-", 0) == 0) place_call(text);
    else if (text.rfind("page-open ", 0) == 0) open_page(text);
    else if (text.rfind("monitor-", 0) == 0) monitor_command(text);
    else if (text.rfind("playback", 0) == 0) playback_command(text);
    else if (text.rfind("fw-", 0) == 0) fw_package_command(text);
    else if (text.rfind("video-link ", 0) == 0 || text.rfind("video-unlink ", 0) == 0) video_link_command(text);
    else if (text.rfind("link-", 0) == 0) link_command(text);
    else if (text.rfind("keypad ", 0) == 0) {
        // A password's keypad: the text typed shown as its length only.
        const bool secret = GetCurMenuCnt() == 19 && kbd_property.masked != 0;
        const char* typed = text.c_str() + strlen("keypad ");
        // Whether the keypad is masked was read before this call, because the input may itself
        // change the page or the keypad.
        const int r = keypad_host_input(typed);
        if (secret) printf("page input: keypad <%zu chars>: %d\n", strlen(typed), r);
        else printf("page input: %s: %d\n", text.c_str(), r);
    } else remote_parameter(text);
}

// Decides on the input thread which texts go to the screen task. It has to agree with
// page_task_handler(): a command added there but not here never reaches it, and one added only
// here ends in remote_parameter(). Prefixes such as "fw-" cover their whole family, whose handler
// then prints the usage for unknown members.
bool is_page_command(std::string_view s)
{
    return s.rfind("io-remote-read ", 0) == 0 || s.rfind("onvif-", 0) == 0 || s.rfind("io-remote-write ", 0) == 0 || s.rfind("reg-", 0) == 0 ||
           s.rfind("call-", 0) == 0 || s.rfind("keypad ", 0) == 0 || s.rfind("page-open ", 0) == 0 ||
           s.rfind("monitor-", 0) == 0 || s.rfind("divert-", 0) == 0 || s.rfind("fw-", 0) == 0 ||
           s.rfind("account ", 0) == 0 || s == "playback-pause" || s == "playback-continue" || s == "playback-stop" ||
           s.rfind("playback ", 0) == 0 || s.rfind("video-link ", 0) == 0 || s.rfind("video-unlink ", 0) == 0 ||
           s.rfind("link-check ", 0) == 0 || s.rfind("link-report ", 0) == 0 || s.rfind("sntp ", 0) == 0 ||
           s == "wifi-scan" || s.rfind("wifi-", 0) == 0;
}

// What a soak watches for growth: timers registered, message rings and
// what they hold.
void print_load()
{
    uint32_t messages = 0, deepest = 0;
    const int rings = os_queue_count(&messages, &deepest);
    printf("unit load: %d timers, %d queues holding %u messages (deepest %u)\n", os_timer_count(), rings,
           messages, deepest);
    fflush(stdout);
}

// "talk-on <ipv4> [local port] [remote port]" (25003 both by default) and
// "talk-off": talk audio with another unit, as the call legs start and stop
// it. True when the text was one of them.
bool talk_command(std::string_view s)
{
    // The view is not terminated, so it is copied for sscanf(). The same holds for the other
    // commands that run on the input thread.
    const std::string text(s);
    if (text == "talk-off") {
        API_talk_off();
        printf("call test input: talk-off done\n");
        fflush(stdout);
        return true;
    }
    if (text.rfind("talk-on ", 0) != 0) return false;
    char ip_text[32] = "", extra[8] = "";
    // Both ports keep this default unless given. A single number sets the local port only.
    unsigned local = TALK_AUDIO_PORT, remote = TALK_AUDIO_PORT;
    uint32_t ip = 0;
    const int fields = sscanf(text.c_str(), "talk-on %31s %u %u %7s", ip_text, &local, &remote, extra);
    // The ports are checked before they are narrowed to 16 bits, where 65537 would turn into 1.
    if (fields < 1 || fields > 3 || ConvertIpStr2IpInt(ip_text, &ip) != 0 || local > 0xFFFF || remote > 0xFFFF) {
        printf("call test input: usage: talk-on <ipv4> [local port] [remote port]\n");
        return true;
    }
    const int r = API_talk_on_by_unicast(ip, static_cast<uint16_t>(local), static_cast<uint16_t>(remote));
    printf("call test input: talk-on %s %u %u: %d\n", ip_text, local, remote, r);
    fflush(stdout);
    return true;
}

// "watch <ipv4> <source id> [lease]" and "unwatch": another unit's camera
// watched through the video service, as the monitor task turns it on (kind
// 1, lease 150) and off. True when the text was one of them.
bool watch_command(std::string_view s)
{
    const std::string text(s);
    if (text == "unwatch") {
        api_video_c_service_turn_off();
        printf("video input: unwatch done, service state %d\n", api_get_video_cs_service_state());
        fflush(stdout);
        return true;
    }
    if (text.rfind("watch ", 0) != 0) return false;
    char ip_text[32] = "", extra[8] = "";
    unsigned long id = 0, lease = VIDEO_DEFAULT_LEASE_S;
    uint32_t ip = 0;
    const int fields = sscanf(text.c_str(), "watch %31s %lu %lu %7s", ip_text, &id, &lease, extra);
    // The address 0 and a lease of 0 are refused, and the id must fit 32 bits. A lease left out is
    // VIDEO_DEFAULT_LEASE_S.
    if (fields < 2 || fields > 3 || ConvertIpStr2IpInt(ip_text, &ip) != 0 || ip == 0 || id > 0xFFFFFFFFul ||
        lease == 0 || lease > 0xFFFFFFFFul) {
        printf("video input: usage: watch <ipv4> <source id> [lease seconds]\n");
        fflush(stdout);
        return true;
    }
    const int r = api_video_c_service_turn_on(1, ip, static_cast<uint32_t>(id), static_cast<int>(lease));
    printf("video input: watch %s %lu %lu: %d (subscription result %d), service state %d\n", ip_text, id, lease, r,
           api_video_client_last_result(), api_get_video_cs_service_state());
    fflush(stdout);
    return true;
}

// The command without one trailing line end.
std::string_view trimmed(const char* text, int length)
{
    // Points into the caller's buffer without copying, so that buffer has to outlive the result.
    // At most one \n and then one \r are removed: "load\r\n" becomes "load", but "load\n\n" keeps
    // a line end and matches nothing. The length must not be negative.
    std::string_view s(text, static_cast<size_t>(length));
    if (!s.empty() && s.back() == '\n') s.remove_suffix(1);
    if (!s.empty() && s.back() == '\r') s.remove_suffix(1);
    return s;
}

// Takes one command from each datagram. Page commands are handed to the screen task; the others
// run here and are offered to one parser after the other, each returning true once the text was
// its own. What none of them takes is looked up as a message to the call server. A long-running
// command here delays those behind it.
void* input_thread(void*)
{
    char buf[kMaxCommand + 1];
    for (;;) {
        ssize_t n = recv(input_fd, buf, sizeof buf, 0);
        // An interrupted receive is simply repeated. Other errors end the thread, and with it the
        // input.
        if (n < 0) {
            if (errno == EINTR) continue;
            printf("call test input: receive failed (%s), input off\n", strerror(errno));
            return nullptr;
        }
        if (n <= kMaxCommand && is_page_command(trimmed(buf, static_cast<int>(n)))) {
            std::string_view command = trimmed(buf, static_cast<int>(n));
            // A result other than 0 means that the command was not taken. It is dropped, not kept
            // for later.
            if (video_menu_host_run(command.data(), static_cast<int>(command.size())) != 0)
                printf("page input: the page task takes no command now\n");
            continue;
        }
        if (n <= kMaxCommand && talk_command(trimmed(buf, static_cast<int>(n)))) continue;
        if (n <= kMaxCommand && watch_command(trimmed(buf, static_cast<int>(n)))) continue;
        if (n <= kMaxCommand && inform_command(trimmed(buf, static_cast<int>(n)))) continue;
        // The length is limited before trimming because this test, unlike those above, is also
        // reached by an overlong datagram. Such a text cannot equal "load".
        if (trimmed(buf, static_cast<int>(std::min<ssize_t>(n, kMaxCommand))) == "load") {
            print_load();
            continue;
        }
        // An overlong datagram gets -1 without being looked at, and an empty one gets it from the
        // function called, so both are reported as unknown.
        int type = n > kMaxCommand ? -1 : call_test_input_message(buf, static_cast<int>(n));
        if (type >= 0) plat_trace("call-input", "message %d", type);
        if (type < 0) {
            printf("call test input: unknown command (%zd bytes) ignored\n", n);
            continue;
        }
        // The SIP test page ends its test with call type 13.
        const uint8_t call_type = trimmed(buf, static_cast<int>(n)) == "test-stop" ? CALL_TYPE_SIP_DIVERT_TEST
                                                                                   : CallServer_Run.call_type.load();
        // A button message carries the type of the call now running, read just before, so it is
        // posted as part of that call. "test-stop" is the exception with its fixed type.
        int r = API_CallServer_Common(static_cast<uint8_t>(type), call_type, nullptr, nullptr);
        printf("call test input: message %d to the call server%s\n", type, r == 0 ? "" : " lost (queue full)");
    }
    return nullptr;
}

}  // namespace

int call_test_input_message(const char* text, int length)
{
    // Checked first because trimmed() converts the length to an unsigned type, where a negative
    // one would become huge.
    if (text == nullptr || length <= 0) return -1;
    std::string_view s = trimmed(text, length);
    if (s == "answer") return CS_MSG_LOCAL_ACK;
    if (s == "hang-up") return CS_MSG_LOCAL_BYE;
    if (s == "unlock" || s == "unlock 1") return CS_MSG_LOCAL_UNLOCK1;
    if (s == "unlock 2") return CS_MSG_LOCAL_UNLOCK2;
    if (s == "take-back") return CS_MSG_TAKE_BACK;
    // The test is ended with the message for a hang-up from the far side; the input thread adds
    // the test divert's call type to it.
    if (s == "test-stop") return CS_MSG_REMOTE_BYE;
    return -1;
}

int init_call_test_input()
{
#ifdef UNIT_BOARD
    // On the board there is no such input, and reporting success lets the caller treat both builds
    // alike.
    return 0;
#else
    // A repeated call changes nothing, so there is never a second thread on the socket.
    if (input_fd >= 0) return 0;
    const std::string path = plat_path(CALL_TEST_INPUT_SOCKET);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // A path exactly as long as the array is refused too, since the terminator copied below needs
    // one more byte.
    if (path.size() >= sizeof addr.sun_path) {
        printf("call test input: socket path too long, input off\n");
        return -1;
    }
    memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    // A socket file left by an earlier run would make bind() fail because the address is in use. A
    // missing file is no error here.
    unlink(path.c_str());
    // bind() creates the file with rights that depend on the umask, so they are narrowed to the
    // owner afterwards. If either step fails, the socket is closed and input_fd stays -1.
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || chmod(path.c_str(), 0600) != 0) {
        printf("call test input: cannot serve %s, input off\n", CALL_TEST_INPUT_SOCKET);
        close(fd);
        return -1;
    }
    // The descriptor and the handler have to be set before the thread starts: it reads input_fd at
    // once, and its first command may already be one for the screen task.
    input_fd = fd;
    video_menu_set_host_handler(page_task_handler);
    pthread_t thread;
    if (pthread_create(&thread, nullptr, input_thread, nullptr) != 0) {
        close(fd);
        // Back to -1, so that a later call can try again instead of taking the input for running.
        input_fd = -1;
        return -1;
    }
    // Nobody joins the thread, so it is detached and its resources are released when it ends.
    pthread_detach(thread);
    return 0;
#endif
}
