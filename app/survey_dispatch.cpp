// Command dispatch of the control task: each received command to the module that owns it.
#include "app/survey_dispatch.h"

#include "base/store/io_param.h"
#include "base/store/io_server.h"
#include "base/bus/go_server.h"
#include "base/bus/stack_ai.h"
#include "base/runtime/task_control.h"
#include "base/bus/unit_sr.h"
#include "base/util/line_limit.h"
#include "base/util/util_net.h"
#include "base/runtime/vdp_task.h"
#include "base/bus/wq_old_cmd.h"
#include "call/call_info.h"
#include "call/call_server.h"
#include "call/local_monitor.h"
#include "call/unicast_call.h"
#include "media/video/picture_adjust.h"
#include "net/udp/addr_convert.h"
#include "net/registry/device_manage.h"
#include "net/registry/device_register.h"
#include "net/resource/rs_transfer.h"
#include "net/udp/udp_cmd_msg.h"
#include "net/upgrade/fw_remote.h"
#include "net/upgrade/upgrade.h"
#include "pages/call/call_scene_page.h"
#include "pages/service/service_pages.h"
#include "pages/sip/sip_tools.h"
#include "ui/video_menu.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace {

// The IP call survey state; its changes go together with the link status.
struct Survey_State {
    // Guards state together with the matching Set_IPCallLink_Status call, so that no thread using
    // this lock sees one changed without the other. It is not recursive: code holding it must not
    // call Get_Call_Survey_State or the Interface_ functions that take it again.
    std::mutex lock;
    uint8_t state = CALL_SURVEY_IDLE;
};
Survey_State survey;

// Each link value is set in the same locked step as its survey state: 0 with CALL_SURVEY_IDLE, 2
// with CALL_SURVEY_BECALLED and 3 with CALL_SURVEY_CALLING.
constexpr uint8_t kLinkIdle = 0;
constexpr uint8_t kLinkBeCalled = 2;
constexpr uint8_t kLinkCalling = 3;

constexpr uint8_t kInformSipTestStopped = 71;
constexpr uint8_t kCmdPresenceAnswer = 240;
constexpr uint16_t kGuardBusAddress = 60;
constexpr uint8_t kCobLightControl = 9;
constexpr uint8_t kGoWrite = 5;
// A character in a payload; it has nothing to do with bus address 52, the first door station.
constexpr uint8_t kMonLinkRequestMark = 52;  // '4'

// Relaxed loads give a current value but no ordering, so a state and a type read one after the
// other may belong to different moments. The messages posted from here are only requests.
uint8_t call_state() { return CallServer_Run.state.load(std::memory_order_relaxed); }
uint8_t call_type() { return CallServer_Run.call_type.load(std::memory_order_relaxed); }

// Returns the caller's own buffer so that the call can stand inside a printf argument list. The
// buffer needs NET_IP_STR_SIZE bytes and must outlive the use of the result.
const char* ip_text(uint32_t ip, char* buffer)
{
    ConvertIpInt2IpStr(ip, buffer);
    return buffer;
}

// ---------------------------------------------------------------------------
// Who a command may come from.

enum class Sender : uint8_t {
    any,
    own_subnet,   // destructive: only a sender on this unit's network
    reg_slave,    // a unit registered with this master
    master,       // the master this slave adopted
};

bool on_own_subnet(uint32_t ip) { return IpIsOnLocalSubnet(ip); }

bool is_adopted_master(uint32_t ip)
{
    // The record starts zeroed and counts only when the call returns 0. The test for ip != 0 keeps
    // a record without an address from matching a sender whose address is 0.
    Dev_Reg_Record master{};
    return Api_KwSlave_Get_MasterInfo(&master) == 0 && ip != 0 && Dev_Reg_Ip(master) == ip;
}

bool sender_allowed(Sender rule, uint32_t ip)
{
    // There is no default case, so the compiler can warn when a new Sender value is not handled. A
    // value outside the enum reaches the end and is refused.
    switch (rule) {
    case Sender::any: return true;
    case Sender::own_subnet: return on_own_subnet(ip);
    case Sender::reg_slave: return ip != 0 && Api_JudgeIsRegSlave_ByIp(ip) == 1;
    case Sender::master: return is_adopted_master(ip);
    }
    return false;
}

// Gives the reason for a refusal as it appears in the log, not the name of the rule. The text for
// Sender::any is not reached from udp_filter, since that rule refuses nobody.
const char* sender_name(Sender rule)
{
    switch (rule) {
    case Sender::any: return "any";
    case Sender::own_subnet: return "not on this unit's subnet";
    case Sender::reg_slave: return "not a registered slave";
    case Sender::master: return "not the adopted master";
    }
    return "?";
}

// The unicast call commands after the invite belong to a call in progress:
// its source or target, a slave the master forked it to, or this slave's master.
bool is_call_party(uint32_t ip)
{
    // Address 0 is turned away before the comparison, because a party without an address would
    // also yield 0 and match. With the call server waiting there is no call, and so no party.
    if (ip == 0 || call_state() == CS_STATE_WAIT) return false;
    Global_Addr source, target;
    CallServer_GetParties(&source, &target);
    if (ip == Global_Addr_Ip(source) || ip == Global_Addr_Ip(target)) return true;
    return Api_JudgeIsRegSlave_ByIp(ip) == 1 || is_adopted_master(ip);
}

bool needs_call_party(uint32_t command)
{
    // A command missing from this list skips the party check in udp_command. A new command that
    // acts on a running call has to be added here.
    return command == UNICAST_CMD_TALK_BYE || command == UNICAST_CMD_RING || command == UNICAST_CMD_ACK ||
           command == UNICAST_CMD_UNLOCK;
}

// ---------------------------------------------------------------------------
// G9 code table.

// The payload without the frame's sum byte.
uint32_t payload_length(const Udp_Cmd_Msg& m)
{
    // Only framed messages end in a sum byte: a framed length of 10 gives 9, an unframed one stays
    // 10. Testing for 0 first matters because the subtraction is unsigned and would wrap to
    // 4294967295.
    if (m.type != UDP_CMD_MSG_FRAMED) return m.length;
    return m.length > 0 ? m.length - 1 : 0;
}

int picture_adjust(const Udp_Cmd_Msg& m)
{
    // A request that is too short is dropped without an answer. Otherwise the decoded request
    // itself becomes the reply, with its result filled in and the packet id of the question, so
    // that the sender can pair the two.
    Image_Adjust_Req req{};
    if (image_adjust_req_decode(m.data, static_cast<int>(payload_length(m)), &req) != 0) {
        printf("picture adjust request of %u bytes is too short, dropped\n", payload_length(m));
        return SURVEY_REFUSED;
    }
    printf("picture adjust request: item %u, operation %u\n", req.item, req.operation);
    // Only -1 counts as failure and is sent as 1; every other return value is sent as 0.
    req.result = api_video_s_service_adjust(&req) == -1 ? 1 : 0;
    api_video_s_service_adjust_reply(m.ip, static_cast<uint16_t>(m.packet_id), &req);
    return SURVEY_DONE;
}

int picture_getpara(const Udp_Cmd_Msg& m)
{
    api_video_s_service_getpara_reply(m.ip, static_cast<uint16_t>(m.packet_id));
    return SURVEY_DONE;
}

int call_link_query(const Udp_Cmd_Msg& m)
{
    // One command code carries two questions, told apart by the first payload byte. The length is
    // tested first, so a frame holding nothing but its sum byte goes to the call link answer and
    // its sum is not mistaken for the mark.
    if (payload_length(m) >= 1 && m.data[0] == kMonLinkRequestMark)
        recv_ip_mon_link_req(&m);
    else
        Get_Call_Link_Respones(&m);
    return SURVEY_DONE;
}

int single_linking(const Udp_Cmd_Msg& m)
{
    DeviceManageSingleLinking(&m);
    return SURVEY_DONE;
}

int multiple_linking(const Udp_Cmd_Msg& m)
{
    DeviceManageMultipleLinkingStart(&m);
    return SURVEY_DONE;
}

int reboot(const Udp_Cmd_Msg& m)
{
    DeviceManageReboot(&m);
    return SURVEY_DONE;
}

int recover(const Udp_Cmd_Msg& m)
{
    DeviceManageRecover(&m);
    return SURVEY_DONE;
}

int upgrade(const Udp_Cmd_Msg& m)
{
    api_fireware_upgrade_cmd_process(&m);
    return SURVEY_DONE;
}

int ip_monitor(const Udp_Cmd_Msg& m)
{
    ip_mon_command_process(&m);
    return SURVEY_DONE;
}

int doorbell(const Udp_Cmd_Msg& m)
{
    Api_DoorBell_RemoteTouch(&m);
    return SURVEY_DONE;
}

int resource_transfer(const Udp_Cmd_Msg& m)
{
    // The length passed on is the full m.length, so for these framed commands it still counts the
    // sum byte. registration does the same, while picture_adjust strips it.
    RsTrsCmd_Process(m.ip, static_cast<uint16_t>(m.command), static_cast<uint16_t>(m.packet_id), m.data,
                     static_cast<int>(m.length));
    return SURVEY_DONE;
}

int registration(const Udp_Cmd_Msg& m)
{
    DeviceRegister_Cmd_Process(m.ip, static_cast<uint16_t>(m.command), m.data, static_cast<int>(m.length));
    return SURVEY_DONE;
}

int light_toggle(const Udp_Cmd_Msg&)
{
    // The new value is the opposite of the last known state: 0 sends 1, anything else sends 0.
    // gLightState is only read here, and the request's own data is ignored.
    const uint8_t value[3] = {static_cast<uint8_t>(gLightState.load() == 0 ? 1 : 0), 0, 0};
    API_GoServer_NormalCommon(kGoWrite, kCobLightControl, sizeof value, value);
    return SURVEY_DONE;
}

// Both ends of the command range are inclusive; a single command has first equal to last.
struct G9_Row {
    uint16_t first;
    uint16_t last;
    Sender sender;
    int (*handle)(const Udp_Cmd_Msg&);
};

// The size must equal the number of rows. Too many rows do not compile, but too few leave a zeroed
// row that matches command 0 for any sender and holds a null handler. The ranges do not overlap,
// and codes in the gaps, such as 0x9003, belong to nobody. 0xE026 has a row of its own because it
// comes from the master, while its neighbours come from slaves.
constexpr std::array<G9_Row, 17> kG9Table = {{
    {0x0010, 0x0010, Sender::any, picture_adjust},
    {0x0011, 0x0011, Sender::any, picture_getpara},
    {0x1001, 0x1001, Sender::any, call_link_query},
    {0x2001, 0x2001, Sender::any, single_linking},
    {0x2002, 0x2002, Sender::any, multiple_linking},
    {0x3001, 0x3004, Sender::own_subnet, resource_transfer},
    {0x3101, 0x3104, Sender::own_subnet, resource_transfer},
    {0x9001, 0x9002, Sender::own_subnet, upgrade},
    {0x9004, 0x9005, Sender::own_subnet, upgrade},
    {0x9101, 0x9108, Sender::own_subnet, registration},
    {0xE001, 0xE001, Sender::own_subnet, reboot},
    {0xE002, 0xE002, Sender::own_subnet, recover},
    {0xE021, 0xE025, Sender::reg_slave, ip_monitor},
    {0xE026, 0xE026, Sender::master, ip_monitor},   // the master's quad-split resource to its viewer
    {0xE027, 0xE027, Sender::reg_slave, ip_monitor},
    {0xE031, 0xE031, Sender::master, doorbell},
    {0xE032, 0xE032, Sender::own_subnet, light_toggle},
}};

// Returns SURVEY_IGNORED for an unframed message or a code without a row, SURVEY_REFUSED for a
// sender the row does not admit, and otherwise whatever the handler returns.
int udp_filter(const Udp_Cmd_Msg& m)
{
    if (m.type != UDP_CMD_MSG_FRAMED) return SURVEY_IGNORED;
    for (const auto& row : kG9Table) {
        // The first row whose range holds the command decides alone; after a refusal no later row
        // is tried.
        if (m.command < row.first || m.command > row.last) continue;
        if (!sender_allowed(row.sender, m.ip)) {
            char text[NET_IP_STR_SIZE];
            // Being static, one limiter is shared by all refused commands. It thins out only the
            // log lines; the refusal itself happens every time.
            static Line_Limit refusals;
            if (line_limit_take(refusals, "control task: refused commands"))
                printf("command 0x%04X from %s refused: %s\n", m.command, ip_text(m.ip, text), sender_name(row.sender));
            return SURVEY_REFUSED;
        }
        return row.handle(m);
    }
    return SURVEY_IGNORED;
}

// A Udp_Cmd_Msg as posted by the UDP channels; false (with a diagnostic)
// for anything else.
bool parse_udp(const uint8_t* message, int length, Udp_Cmd_Msg* m)
{
    if (message == nullptr || udp_cmd_msg_parse(message, length, m) != 0) {
        printf("control task: malformed UDP command message of %d bytes dropped\n", length);
        return false;
    }
    // The comparison is unsigned, so a huge length cannot slip through as a negative number.
    // Handlers cast the length to int and depend on this bound.
    if (m->length > static_cast<uint32_t>(UDP_CMD_MSG_DATA_MAX)) {
        printf("control task: UDP command 0x%04X with %u data bytes (over %d) dropped\n", m->command, m->length,
               UDP_CMD_MSG_DATA_MAX);
        return false;
    }
    return true;
}

void udp_command(const uint8_t* message, int length)
{
    Udp_Cmd_Msg m;
    if (!parse_udp(message, length, &m)) return;
    // The result is not used: the message continues to the unicast analyzer whether or not the
    // table had a row for it. Only the party check below can stop it.
    udp_filter(m);
    if (m.type == UDP_CMD_MSG_FRAMED && needs_call_party(m.command) && !is_call_party(m.ip)) {
        char text[NET_IP_STR_SIZE];
        printf("unicast call command 0x%04X from %s dropped: no party of a call in progress\n", m.command,
               ip_text(m.ip, text));
        return;
    }
    API_QelUnicastCmd_Analyzer(m.node_id, m.ip, m.command, m.packet_id, m.data, m.length);
}

// ---------------------------------------------------------------------------
// Legacy bus commands.

// The door station that sent a door-station command. Any other sender would
// become a door station that does not exist: false, with a diagnostic.
bool door_address(Global_Addr* a, const Wq_Old_Cmd& wq)
{
    // Bus addresses 52 to 55 become door numbers 0 to 3, so source 54 gives number 2. Without this
    // test the subtraction would wrap for smaller addresses.
    if (wq.source < 52 || wq.source > 55) {
        printf("door-station command %d from bus address %d dropped\n", wq.command, wq.source);
        return false;
    }
    // The local address has to be filled in first, because it supplies the remaining fields; the
    // class and number set afterwards would otherwise be overwritten.
    GetLocal_IpGlobalAddr(a);
    a->dev_class = DEV_CLASS_DOOR_STATION;
    a->number = static_cast<uint8_t>(wq.source - 52);
    return true;
}

// A one-byte parameter; -1 when it cannot be read.
int read_param(int index)
{
    // The buffer is zeroed and has one spare byte, so a value that comes back empty reads as 0. A
    // real value lies in 0 to 255 and cannot be confused with the -1 for a failed read.
    uint8_t value[IO_VALUE_MAX + 1] = {};
    if (API_Event_IoServer_InnerRead_All(index, value) != 0) return -1;
    return value[0];
}

// The unit answers a presence query unless no-disturb or the call scene
// refuses calls.
bool presence_answer_allowed()
{
    // The call scene is read only when no-disturb is 0. Values 1 and 2 from either setting
    // suppress the answer. A call scene that cannot be read gives -1, so the unit still answers.
    int v = Get_NoDisturbSetting();
    if (v == 0) v = read_param(ID_165_CallScene_SET);
    return v != 1 && v != 2;
}

int route_released()
{
    // The stored route is cleared in every case. After that a call takes precedence: the call
    // server is told and the monitor is left alone. Only without a call is the local monitor
    // stopped, unless its state is 0 or 5.
    SR_ClearState_DeLocate();
    if (call_state() != CS_STATE_WAIT) {
        API_CallServer_Common(CS_MSG_ROUTE_RELEASED, call_type(), nullptr, nullptr);
        return SURVEY_DONE;
    }
    uint8_t mon = Mon_Run.state.load();
    if (mon != 0 && mon != 5) API_LocalMonitor_Common(MON_MSG_STOP, 0, 0, 0);
    return SURVEY_DONE;
}

int route_taken(const Wq_Old_Cmd& wq)
{
    // The route is recorded before the test divert is considered, so it is marked as taken even
    // when a running SIP test has to be stopped. The test is stopped first, and then the screen is
    // informed.
    SR_SetState_Locate(API_Take_SrType_FromComd(wq.command), wq.source);
    // The route of a SIP call (87) is the divert test's own.
    if (wq.command != 87 && get_sip_call_test_state() != 0) {
        stop_sip_autotest();
        API_add_Inform_to_VideoMenu_queue(kInformSipTestStopped);
    }
    return SURVEY_DONE;
}

bool is_intercom_active_type(uint8_t type)
{
    return type == CALL_TYPE_INTERCOM_OUT_BUS || type == CALL_TYPE_INTERCOM_RELAY_BUS;
}

int bus_command(const Wq_Old_Cmd& wq)
{
    Global_Addr source;
    WqAddr_Trs2_IpGlobalAddr(&source, wq.source);
    Global_Addr door;
    // Read once, so all checks in this switch judge the same state. The type is read again at the
    // moment of posting. SURVEY_REFUSED means the sender was wrong, SURVEY_IGNORED that the
    // command does not fit the present state or settings, or is unknown.
    const uint8_t state = call_state();

    switch (wq.command) {
    // Even codes from 80 to 92 release a route and odd codes from 81 to 91 take one. There is no
    // 93 in the list, so it ends in the default case.
    case 80: case 82: case 84: case 86: case 88: case 90: case 92:
        return route_released();
    case 81: case 83: case 85: case 87: case 89: case 91:
        return route_taken(wq);
    case 112: case 123: case 125:
        if (!door_address(&door, wq)) return SURVEY_REFUSED;
        API_CallServer_Common(CS_MSG_INVITE, CALL_TYPE_DS_BUS, &door, nullptr);
        return SURVEY_DONE;
    case 113:
        // The address is judged before the state, so a sender that is no door station is refused
        // and logged even when no call is running.
        if (!door_address(&door, wq)) return SURVEY_REFUSED;
        if (state == CS_STATE_WAIT) return SURVEY_IGNORED;
        API_CallServer_Common(CS_MSG_REMOTE_BYE, CALL_TYPE_DS_BUS, &door, nullptr);
        return SURVEY_DONE;
    case 114:
        if (!presence_answer_allowed()) return SURVEY_IGNORED;
        AI_PushOneCmdIntoQueue(AI_KIND_UNICAST, wq.source, kCmdPresenceAnswer, 0, 0, nullptr);
        return SURVEY_DONE;
    case 118:
        // Ringing makes sense only for an intercom call this unit placed and whose invite is still
        // open. Late or stray reports are ignored.
        if (state != CS_STATE_INVITE || !is_intercom_active_type(call_type())) return SURVEY_IGNORED;
        API_CallServer_Common(CS_MSG_RINGING, call_type(), nullptr, nullptr);
        return SURVEY_DONE;
    case 124: case 128: case 145:
        // Another unit's answer matters only while this one is still inviting or ringing; once the
        // state has moved on, the command is ignored.
        if (state != CS_STATE_INVITE && state != CS_STATE_RING) return SURVEY_IGNORED;
        API_CallServer_Common(CS_MSG_OTHER_ACK, call_type(), &source, nullptr);
        return SURVEY_DONE;
    case 144:
        API_CallServer_Common(CS_MSG_INVITE, CALL_TYPE_INNER_IN_BUS, &source, nullptr);
        return SURVEY_DONE;
    // When the intercom setting cannot be read, read_param gives -1, which is not 1, so the call
    // is ignored. For address 60 the setting is not read at all.
    case 152:
        // The guard station always gets through; other units only with intercom on.
        if (wq.source != kGuardBusAddress && read_param(ID_166_IntercomEnable) != 1) return SURVEY_IGNORED;
        API_CallServer_Common(CS_MSG_INVITE, CALL_TYPE_INTERCOM_IN_BUS, &source, nullptr);
        return SURVEY_DONE;
    case 153:
        if (state != CS_STATE_RING || !is_intercom_active_type(call_type())) return SURVEY_IGNORED;
        API_CallServer_Common(CS_MSG_REMOTE_ACK, call_type(), &source, nullptr);
        return SURVEY_DONE;
    case 154:
        // Unlike command 113, which names the door-station type, this one goes out with the type
        // of whatever call is current.
        if (state == CS_STATE_WAIT) return SURVEY_IGNORED;
        API_CallServer_Common(CS_MSG_REMOTE_BYE, call_type(), &source, nullptr);
        return SURVEY_DONE;
    case 168:
        API_CallServer_Common(CS_MSG_RING_AGAIN, CALL_TYPE_DS_BUS, nullptr, nullptr);
        return SURVEY_DONE;
    default:
        return SURVEY_IGNORED;
    }
}

// ---------------------------------------------------------------------------
// The control task's own messages.

void own_message(const uint8_t* message, int length)
{
    // The type sits in byte 2, so at least three bytes are needed. API_Survey_SundryDeal builds
    // these messages: receiver, source, type, a zero byte, then the address from byte 4.
    if (length < 3) return;
    switch (message[2]) {
    case SURVEY_TYPE_UNLINK:
    case SURVEY_TYPE_UNLINK2: {
        // Resets to idle from any state, where Call_Survey_Unlink_Deal insists on a call being
        // there.
        std::lock_guard<std::mutex> g(survey.lock);
        survey.state = CALL_SURVEY_IDLE;
        Set_IPCallLink_Status(kLinkIdle);
        return;
    }
    case SURVEY_TYPE_BECALLED: {
        // The full size is checked before the address is copied out. The copy into a local
        // variable avoids reading a structure at an address in the byte buffer that may not be
        // aligned for it.
        if (length < SURVEY_SUNDRY_MSG_SIZE) {
            printf("control task: be-called message of %d bytes dropped\n", length);
            return;
        }
        Global_Addr a;
        memcpy(&a, message + 4, sizeof a);
        // Takes the survey lock itself, so it must be called without it. Its result is not used: a
        // request that arrives while the survey is busy leaves the state as it was.
        Interface_BeCalled_Start(&a);
        return;
    }
    case SURVEY_TYPE_VIDEO_CLIENT_OFF:
        monitor_video_client_beoff();
        return;
    default:
        return;
    }
}

}  // namespace

void survey_sys_message_processing(uint8_t* message, int length)
{
    if (message == nullptr || length < 2) return;
    // Byte 1 names the source. Any source other than the two listed is treated as one of the
    // control task's own messages, so a new source with a different layout needs its own case
    // here.
    switch (message[1]) {
    case SOURCE_ID_UDP:
        udp_command(message, length);
        return;
    case TASK_ID_STACK_AI:
        WqCommand_Analyzer(message, length);
        return;
    default:
        own_message(message, length);
        return;
    }
}

int UdpSurvey_Filter_Prcessing(const uint8_t* message, int length)
{
    Udp_Cmd_Msg m;
    if (!parse_udp(message, length, &m)) return SURVEY_REFUSED;
    // Runs the table alone: unlike udp_command, it neither checks for a call party nor passes the
    // message to the unicast analyzer.
    return udp_filter(m);
}

int WqCommand_Analyzer(const uint8_t* message, int length)
{
    Wq_Old_Cmd wq;
    if (wq_old_cmd_decode(message, length, &wq) != 0) {
        printf("control task: malformed bus command message of %d bytes dropped\n", length);
        return SURVEY_REFUSED;
    }
    return bus_command(wq);
}

int API_Survey_SundryDeal(uint8_t source, uint8_t type, const Global_Addr* address)
{
    // The remaining bytes are zero, so a null address is sent as an all-zero one.
    // SURVEY_SUNDRY_MSG_SIZE must hold the 4 header bytes plus a whole Global_Addr, or the copy
    // would run past the array.
    uint8_t msg[SURVEY_SUNDRY_MSG_SIZE] = {TASK_ID_CONTROL, source, type, 0};
    if (address != nullptr) memcpy(msg + 4, address, sizeof *address);
    return API_add_message_to_suvey_queue(msg, sizeof msg);
}

uint8_t Get_Call_Survey_State()
{
    std::lock_guard<std::mutex> g(survey.lock);
    return survey.state;
}

int Interface_Caller_Start_Use_GlobalAddr(const Global_Addr*)
{
    std::lock_guard<std::mutex> g(survey.lock);
    // A call already marked as calling or be-called is dropped to idle first, so this start
    // succeeds over it and the link status goes to 0 and then 3. Only a state that is none of the
    // three still gives -1. The address argument is not used.
    if (survey.state == CALL_SURVEY_CALLING || survey.state == CALL_SURVEY_BECALLED) {
        survey.state = CALL_SURVEY_IDLE;
        Set_IPCallLink_Status(kLinkIdle);
    }
    if (survey.state != CALL_SURVEY_IDLE) return -1;
    survey.state = CALL_SURVEY_CALLING;
    Set_IPCallLink_Status(kLinkCalling);
    return 0;
}

int Interface_BeCalled_Start(const Global_Addr* address)
{
    std::lock_guard<std::mutex> g(survey.lock);
    // A busy survey normally refuses with -1. If the link status has already gone back to idle,
    // the busy state is stale and the new call may replace it: CALLING with link 3 refuses,
    // CALLING with link 0 accepts.
    const bool busy = survey.state == CALL_SURVEY_CALLING || survey.state == CALL_SURVEY_BECALLED;
    if (survey.state != CALL_SURVEY_IDLE && !(busy && Get_IPCallLink_Status() == kLinkIdle)) return -1;
    Register_BeCalled_Info(address);
    survey.state = CALL_SURVEY_BECALLED;
    Set_IPCallLink_Status(kLinkBeCalled);
    return 0;
}

int Interface_Caller_Start()
{
    std::lock_guard<std::mutex> g(survey.lock);
    // The strict start: it succeeds from idle only and never displaces a call.
    if (survey.state != CALL_SURVEY_IDLE) return -1;
    survey.state = CALL_SURVEY_CALLING;
    Set_IPCallLink_Status(kLinkCalling);
    return 0;
}

int Call_Survey_Unlink_Deal()
{
    std::lock_guard<std::mutex> g(survey.lock);
    // Returns -1 and changes nothing when there is no call to end, so a second unlink does no
    // harm.
    if (survey.state != CALL_SURVEY_CALLING && survey.state != CALL_SURVEY_BECALLED) return -1;
    survey.state = CALL_SURVEY_IDLE;
    Set_IPCallLink_Status(kLinkIdle);
    return 0;
}

// This and the next function take the lock through Get_Call_Survey_State, so they must not be
// called while it is held. The answer may be out of date as soon as it is returned.
int Interface_Just_Caller_State() { return Get_Call_Survey_State() == CALL_SURVEY_CALLING ? 1 : 0; }
int Interface_Just_BeCalled_State() { return Get_Call_Survey_State() == CALL_SURVEY_BECALLED ? 1 : 0; }
int Interface_Call_Cancel() { return 0; }
int Interface_BeCalled_Hook() { return 0; }
int Interface_monitor_local_video() { return -1; }
int Interface_monitor_remote_video() { return -1; }
int Interface_monitor_video_close() { return -1; }
int API_VIDEO_C_SERVICE_TURN_ON_MULTICAST() { return -1; }
int UdpSurvey_idle_Prcessing() { return 0; }
