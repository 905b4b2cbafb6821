// Unicast call commands between IP units: their bytes and send functions, the analyser that
// turns received ones into call-server messages, the fork lists and the IP call link record.
#include "call/unicast_call.h"

#include "base/store/io_param.h"
#include "base/store/io_server.h"
#include "base/util/util_net.h"
#include "call/call_server.h"
#include "net/udp/addr_convert.h"
#include "net/registry/device_register.h"
#include "net/udp/g9_ipc.h"

#include <cstdio>
#include <cstring>
#include <mutex>

// invite() stores the node id here after the sender has passed the master check, so a refused
// invite leaves the earlier value standing.
std::atomic<uint16_t> KwMaster_Addr{0};
std::atomic<uint8_t> CallTargetMask{0};

namespace {

// Goes into byte 0 of an unlock command; the other commands built here leave that byte 0.
constexpr uint8_t kUnlockMark = 0x30;
constexpr uint8_t kDoorCallClass = DEV_CLASS_DOOR_STATION;
// A sender puts this 0 in byte 1 in place of its class when the call came in as a bus intercom,
// and the receiver's invite() picks the call type by it.
constexpr uint8_t kBusIntercomClass = 0;

// The fork lists and the link record.
struct Lists {
    // Guards every member below. It is not recursive, so a function that locks it itself, such as
    // Get_IPCallLink_Bytes(), must not be called while it is held.
    std::mutex lock;
    Global_Addr slaves[FORK_LIST_MAX] = {};
    int slave_count = 0;
    Global_Addr phones[FORK_LIST_MAX] = {};
    int phone_count = 0;
    uint8_t link_status = 0;
    // The index is the kind, but the wire order differs: Get_IPCallLink_Bytes() sends 1, then 0,
    // then 2.
    Global_Addr link[3] = {};   // by kind 0, 1, 2
};
Lists lists;

uint8_t CmdInterface_Run = 0;

// Returns the buffer it fills, so the call can stand as a printf argument; the buffer needs
// NET_IP_STR_SIZE bytes.
const char* ip_text(uint32_t ip, char* buffer)
{
    ConvertIpInt2IpStr(ip, buffer);
    return buffer;
}

// The call server's thread sets the call's parties; a copy of 8 bytes is what the peer gets.
Global_Addr call_source()
{
    Global_Addr a;
    CallServer_GetParties(&a, nullptr);
    return a;
}

Global_Addr call_target()
{
    Global_Addr a;
    CallServer_GetParties(nullptr, &a);
    return a;
}

bool intercom_from_bus() { return CallServer_Run.call_type.load() == CALL_TYPE_INTERCOM_IN_BUS; }

// Builds the six bytes from the call server's parties as they are at this moment, so the parties
// must still be those of the call meant. A null addressee gives -1 with nothing sent; otherwise
// the channel's own result is returned.
int send_acked(uint16_t command, const Global_Addr* to, uint8_t arg)
{
    if (to == nullptr) return -1;
    const Unicast_Call_Cmd c = Unicast_Call_Cmd_Build(command, to, arg);
    const uint32_t ip = Global_Addr_Ip(*to);
    int r = api_udp_g9_ipc_send_data(ip, command, c.byte, UNICAST_CALL_CMD_SIZE);
    if (r != 0) {
        char text[NET_IP_STR_SIZE];
        printf("unicast call command 0x%04X to %s: no acknowledge\n", command, ip_text(ip, text));
    }
    return r;
}

// Builds the same bytes as send_acked() but does not wait, so a peer that never answers neither
// holds up the caller nor leaves a line in the log.
int send_no_wait(uint16_t command, const Global_Addr* to, uint8_t arg)
{
    if (to == nullptr) return -1;
    const Unicast_Call_Cmd c = Unicast_Call_Cmd_Build(command, to, arg);
    return api_udp_g9_ipc_send_data_without_ack(Global_Addr_Ip(*to), command, c.byte, UNICAST_CALL_CMD_SIZE);
}

Global_Addr party(uint16_t node_id, uint32_t ip, uint8_t dev_class, uint8_t number)
{
    Global_Addr a{};
    Global_Addr_SetNode(a, node_id);
    Global_Addr_SetIp(a, ip);
    a.dev_class = dev_class;
    a.number = number;
    return a;
}

// A forwarded door call or the master's bus intercom opens this unit's
// talk to the caller once answered: only the master this slave adopted may
// send one.
bool from_adopted_master(uint32_t ip)
{
    // A zero address is refused before the comparison, so it cannot match a master record whose
    // address is zero. With no master record the answer is false.
    Dev_Reg_Record master{};
    return ip != 0 && Api_KwSlave_Get_MasterInfo(&master) == 0 && Dev_Reg_Ip(master) == ip;
}

// Reads the bytes as UNICAST_CMD_INVITE lays them out: 1 and 2 are the caller's class and number,
// 4 and 5 those of the called party. The caller's address comes from the datagram's sender, not
// from the bytes. A combination without a case below ends without a message to the call server.
void invite(uint16_t node_id, uint32_t ip, const uint8_t* d)
{
    const Global_Addr source = party(node_id, ip, d[1], d[2]);
    Global_Addr target{};
    GetLocal_IpGlobalAddr(&target);
    // The target is this unit's own address with the node id cleared and then the class and number
    // the caller asked for, which need not be this unit's own.
    Global_Addr_SetNode(target, 0);
    target.dev_class = d[4];
    target.number = d[5];
    char text[NET_IP_STR_SIZE];
    switch (d[1]) {
    case kDoorCallClass:
    case kBusIntercomClass:
        if (!from_adopted_master(ip)) {
            printf("unicast invite (caller class %d) from %s refused: not this unit's adopted master\n", d[1],
                   ip_text(ip, text));
            return;
        }
        KwMaster_Addr = node_id;
        API_CallServer_Common(CS_MSG_INVITE, d[1] == kDoorCallClass ? CALL_TYPE_DS_IP : CALL_TYPE_INTERCOM_IN_IP,
                              &source, &target);
        return;
    case DEV_CLASS_IP_IM:
        // The called class decides the relay. The guard is called whatever the intercom setting
        // says, while class 0 needs the setting to be 1: with d[4] = 0 and enable[0] = 0 nothing
        // is sent.
        if (d[4] == DEV_CLASS_GUARD || d[4] == 0) {
            // Zeroed first, so a read that stores nothing counts as intercom not enabled.
            uint8_t enable[IO_VALUE_MAX] = {};
            API_Event_IoServer_InnerRead_All(ID_166_IntercomEnable, enable);
            if (enable[0] == 1 || d[4] == DEV_CLASS_GUARD)
                API_CallServer_Common(CS_MSG_INVITE, CALL_TYPE_INTERCOM_RELAY_BUS, &source, &target);
        } else if (d[4] == DEV_CLASS_IP_IM) {
            API_CallServer_Common(CS_MSG_INVITE, CALL_TYPE_INNER_RELAY_BUS, &source, &target);
        }
        return;
    case 1:
    case 2:
    case 3: API_CallServer_Common(CS_MSG_INVITE, CALL_TYPE_INNER_IN_IP, &source, &target); return;
    default: return;
    }
}

// Takes the type of the call now running, so the message refers to that call, and passes no
// target.
void tell_server(uint8_t type, const Global_Addr& source)
{
    API_CallServer_Common(type, CallServer_Run.call_type.load(), &source, nullptr);
}

}  // namespace

// All six bytes start at 0 and each case fills its own, so an unlisted command yields six zeros. A
// null addressee is replaced by an empty one, which makes the builder usable without a peer.
Unicast_Call_Cmd Unicast_Call_Cmd_Build(uint16_t command, const Global_Addr* to, uint8_t arg)
{
    Unicast_Call_Cmd c{};
    const Global_Addr none{};
    const Global_Addr& addressee = to != nullptr ? *to : none;
    switch (command) {
    case UNICAST_CMD_INVITE: {
        // The caller comes from the call server and the called party from the addressee, so a fork
        // to several units gives each one its own class and number.
        const Global_Addr source = call_source();
        c.byte[1] = source.dev_class;
        c.byte[2] = source.number;
        c.byte[4] = addressee.dev_class;
        c.byte[5] = addressee.number;
        break;
    }
    // One command serves two purposes, told apart by byte 3: 0 is talk, 1 is bye. Bytes 4 and 5
    // carry the call's target rather than the addressee, and the receiving analyser takes them as
    // the class and number of the sender.
    case UNICAST_CMD_TALK_BYE: {
        const Global_Addr source = call_source(), target = call_target();
        c.byte[1] = source.dev_class;
        c.byte[2] = source.number;
        c.byte[3] = arg;
        c.byte[4] = target.dev_class;
        c.byte[5] = target.number;
        break;
    }
    case UNICAST_CMD_RING:
    // The fixed 1 is not read by the analyser here, which judges ring and acknowledge by the call
    // state.
    case UNICAST_CMD_ACK: c.byte[1] = 1; break;
    case UNICAST_CMD_UNLOCK:
        c.byte[0] = kUnlockMark;
        c.byte[3] = arg;
        c.byte[4] = addressee.dev_class;
        c.byte[5] = addressee.number;
        break;
    case UNICAST_CMD_SOURCE_REDIAL: {
        const Global_Addr source = call_source();
        c.byte[1] = intercom_from_bus() ? 0 : source.dev_class;
        c.byte[2] = source.number;
        c.byte[4] = addressee.dev_class;
        c.byte[5] = addressee.number;
        break;
    }
    default: break;
    }
    return c;
}

int Send_InviteCmd_QelUnicast(const Global_Addr* to) { return send_acked(UNICAST_CMD_INVITE, to, 0); }

int Send_InviteCmd_QelUnicast2(const Global_Addr* to)
{
    if (to == nullptr) return -1;
    Unicast_Call_Cmd c = Unicast_Call_Cmd_Build(UNICAST_CMD_INVITE, to, 0);
    // Without this the receiver would see the source's class and choose another case; 0 leads it
    // to CALL_TYPE_INTERCOM_IN_IP.
    if (intercom_from_bus()) c.byte[1] = 0;
    return api_udp_g9_ipc_send_data_without_ack(Global_Addr_Ip(*to), UNICAST_CMD_INVITE, c.byte,
                                                UNICAST_CALL_CMD_SIZE);
}

int Send_TalkCmd_QelUnicast(const Global_Addr* to) { return send_acked(UNICAST_CMD_TALK_BYE, to, 0); }
int Send_ByeCmd_QelUnicast(const Global_Addr* to) { return send_acked(UNICAST_CMD_TALK_BYE, to, 1); }

int Send_ByeCmd_QelUnicast2(const Global_Addr* to)
{
    // Checked here as well as in send_no_wait(), because the line printed next already reads the
    // address.
    if (to == nullptr) return -1;
    printf("Send_ByeCmd_QelUnicast2 =================ip========%08x\n", Global_Addr_Ip(*to));
    return send_no_wait(UNICAST_CMD_TALK_BYE, to, 1);
}

int Send_RingCmd_QelUnicast(const Global_Addr* to) { return send_acked(UNICAST_CMD_RING, to, 0); }
int Send_AckCmd_QelUnicast(const Global_Addr* to) { return send_acked(UNICAST_CMD_ACK, to, 0); }

int Send_UnlockCmd_QelUnicast(const Global_Addr* to, uint8_t lock)
{
    // The receiver acts on 0 and 1 alone, so any other lock number is folded to 1: lock 5 arrives
    // as CS_MSG_REMOTE_UNLOCK2.
    return send_acked(UNICAST_CMD_UNLOCK, to, lock != 0 ? 1 : 0);
}

int Send_QelUnicastCmd_SourceRedailReq(const Global_Addr* to)
{
    return send_no_wait(UNICAST_CMD_SOURCE_REDIAL, to, 0);
}

void Set_CmdInterface_State(uint8_t state) { CmdInterface_Run = state; }
int API_Get_Partner_Calllink_NewCmd() { return 0; }
int Send_UnlinkCmd() { return 0; }

int API_QelUnicastCmd_Analyzer(uint16_t node_id, uint32_t ip, uint32_t command, uint32_t, const uint8_t* data,
                               uint32_t length)
{
    // Commands of others are handed back before the length is looked at, so a short frame that
    // belongs elsewhere is not reported as dropped here.
    switch (command) {
    case UNICAST_CMD_INVITE:
    case UNICAST_CMD_TALK_BYE:
    case UNICAST_CMD_RING:
    case UNICAST_CMD_ACK:
    case UNICAST_CMD_UNLOCK: break;
    default: return 1;
    }
    // The frame's sum byte follows the command's bytes.
    if (data == nullptr || length < static_cast<uint32_t>(UNICAST_CALL_CMD_SIZE) + 1) {
        char text[NET_IP_STR_SIZE];
        printf("unicast call command 0x%04X from %s with %u data bytes (under %d) dropped\n", command,
               ip_text(ip, text), length > 0 ? length - 1 : 0, UNICAST_CALL_CMD_SIZE);
        return -1;
    }
    const uint8_t* d = data;
    // Read once, so that all the tests on this message see the same state even if the call server
    // moves on meanwhile.
    const uint8_t state = CallServer_Run.state.load();
    const bool in_call = state != CS_STATE_WAIT;
    switch (command) {
    case UNICAST_CMD_INVITE: invite(node_id, ip, d); break;
    case UNICAST_CMD_TALK_BYE: {
        const Global_Addr source = party(node_id, ip, d[4], d[5]);
        // Talk counts while the call is still being set up, bye in every state but waiting.
        // Anything else is ignored, yet the command is still reported as handled.
        if (d[3] == 0 && (state == CS_STATE_INVITE || state == CS_STATE_RING)) tell_server(CS_MSG_REMOTE_ACK, source);
        else if (d[3] == 1 && in_call) tell_server(CS_MSG_REMOTE_BYE, source);
        break;
    }
    case UNICAST_CMD_RING: {
        // A ring counts only from the address being called and only before the call has moved on,
        // so a late or repeated one changes nothing.
        if (state == CS_STATE_INVITE && ip == Global_Addr_Ip(call_target()))
            tell_server(CS_MSG_RINGING, party(node_id, ip, 0, 0));
        break;
    }
    case UNICAST_CMD_ACK:
        // An acknowledge has a meaning only while a bye is under way; in other states it is
        // dropped.
        if (state == CS_STATE_SOURCE_BYE || state == CS_STATE_TARGET_BYE)
            tell_server(CS_MSG_BYE_ACK, party(node_id, ip, 0, 0));
        break;
    case UNICAST_CMD_UNLOCK:
        if (!in_call) break;
        if (d[3] == 0) tell_server(CS_MSG_REMOTE_UNLOCK1, party(node_id, ip, 0, 0));
        else if (d[3] == 1) tell_server(CS_MSG_REMOTE_UNLOCK2, party(node_id, ip, 0, 0));
        break;
    default: break;
    }
    return 0;
}

int Get_Call_Link_Respones(const Udp_Cmd_Msg* request)
{
    if (request == nullptr) return -1;
    uint8_t out[IP_CALL_LINK_SIZE];
    Get_IPCallLink_Bytes(out);
    const uint8_t state = CallServer_Run.state.load();
    const uint8_t type = CallServer_Run.call_type.load();
    // For a call from the bus ringing here, the answer's second address (bytes 9 to 16, kind 0) is
    // replaced by the first slave's entry carrying the address of whoever asks. The stored record
    // is left as it was.
    if (state == CS_STATE_RING && (type == CALL_TYPE_DS_BUS || type == CALL_TYPE_INTERCOM_IN_BUS)) {
        // The first slave's entry with the requester's address, in the answer only.
        Global_Addr first{};
        bool have = false;
        {
            std::lock_guard<std::mutex> g(lists.lock);
            if (lists.slave_count > 0) {
                first = lists.slaves[0];
                have = true;
            }
        }
        if (have) {
            Global_Addr_SetIp(first, request->ip);
            memcpy(out + 1 + sizeof(Global_Addr), &first, sizeof first);
        }
    }
    // The request's packet id goes back with the answer, cut to 16 bits, so the asking unit can
    // pair the two.
    return api_udp_g9_ipc_send_rsp(request->ip, UNICAST_CMD_CALL_LINK_RSP, static_cast<uint16_t>(request->packet_id),
                                   out, sizeof out) == 0
               ? 0
               : -1;
}

void DevRegInfo_Trs2_GlobalAddr(int mode)
{
    // The lists are built in local arrays and copied in at the end, so the lock is not held during
    // the registration calls and readers see either the old lists or the new ones.
    Global_Addr slaves[FORK_LIST_MAX] = {};
    Global_Addr phones[FORK_LIST_MAX] = {};
    int ns = 0, np = 0;
    uint32_t own = 0;
    {
        Global_Addr me;
        GetLocal_IpGlobalAddr(&me);
        own = Global_Addr_Ip(me);
    }
    Dev_Reg_Record master{};
    if (mode == 1 && Api_KwSlave_Get_MasterInfo(&master) == 0) {
        Global_Addr a{};
        Global_Addr_SetNode(a, Dev_Reg_Node(master));
        Global_Addr_SetIp(a, Dev_Reg_Ip(master));
        a.dev_class = DEV_CLASS_IP_IM;
        slaves[ns++] = a;
    }
    const int count = Api_Get_RegKwDevNum();
    for (int i = 0; i < count; i++) {
        Dev_Reg_Record r{};
        // The table may shrink after the count was taken; an entry that cannot be read is passed
        // over.
        if (Api_Get_OneRegKwDevItem(i, &r) != 0) continue;
        const uint32_t ip = Dev_Reg_Ip(r);
        // A unit marked gone has no address to call.
        if (ip == DEV_REG_IP_GONE) continue;
        // The extra byte ends the text for strstr() even when the type fills its whole field.
        char type[sizeof r.TYPE + 1] = {};
        memcpy(type, r.TYPE, sizeof r.TYPE);
        Global_Addr a{};
        Global_Addr_SetNode(a, Dev_Reg_Node(r));
        Global_Addr_SetIp(a, ip);
        if (strstr(type, "Phone") != nullptr) {
            // A full list drops further entries but the loop goes on, because the other list may
            // still have room.
            if (np == FORK_LIST_MAX) continue;
            a.dev_class = DEV_CLASS_SIP_PHONE;
            phones[np++] = a;
        } else {
            // In mode 1 this unit may find itself in the table, and it must not be in the list of
            // units it calls.
            if (mode == 1 && ip == own) continue;
            if (ns == FORK_LIST_MAX) continue;
            a.dev_class = DEV_CLASS_IP_IM;
            a.number = 1;
            slaves[ns++] = a;
        }
    }
    std::lock_guard<std::mutex> g(lists.lock);
    // Whole arrays are copied, so entries of a longer earlier list do not survive behind the new
    // count.
    memcpy(lists.slaves, slaves, sizeof slaves);
    memcpy(lists.phones, phones, sizeof phones);
    lists.slave_count = ns;
    lists.phone_count = np;
}

int Register_KwIm_List_Copy(Global_Addr* out, int max)
{
    std::lock_guard<std::mutex> g(lists.lock);
    // The smaller of count and max is copied and returned: of 5 entries with max 3 the caller gets
    // 3 and is not told of the rest. With a null out the number alone is returned.
    const int n = lists.slave_count < max ? lists.slave_count : max;
    if (out != nullptr && n > 0) memcpy(out, lists.slaves, sizeof(Global_Addr) * static_cast<size_t>(n));
    return n;
}

int Register_LocalPhone_List_Copy(Global_Addr* out, int max)
{
    std::lock_guard<std::mutex> g(lists.lock);
    const int n = lists.phone_count < max ? lists.phone_count : max;
    if (out != nullptr && n > 0) memcpy(out, lists.phones, sizeof(Global_Addr) * static_cast<size_t>(n));
    return n;
}

void Set_IPCallLink_Status(uint8_t status)
{
    {
        std::lock_guard<std::mutex> g(lists.lock);
        lists.link_status = status;
    }
    printf("ip call link: status %d\n", status);
}

uint8_t Get_IPCallLink_Status()
{
    std::lock_guard<std::mutex> g(lists.lock);
    return lists.link_status;
}

void Set_IPCallLink_Data(int kind, const Global_Addr* address)
{
    if (address == nullptr || kind < 0 || kind > 2) return;
    std::lock_guard<std::mutex> g(lists.lock);
    lists.link[kind] = *address;
}

// The caller provides IP_CALL_LINK_SIZE bytes: the status at 0, then 8-byte addresses at 1 (kind
// 1), 9 (kind 0) and 17 (kind 2). One lock covers them all, so the status and the addresses belong
// together.
void Get_IPCallLink_Bytes(uint8_t* out)
{
    std::lock_guard<std::mutex> g(lists.lock);
    out[0] = lists.link_status;
    memcpy(out + 1, &lists.link[1], sizeof(Global_Addr));
    memcpy(out + 1 + sizeof(Global_Addr), &lists.link[0], sizeof(Global_Addr));
    memcpy(out + 1 + 2 * sizeof(Global_Addr), &lists.link[2], sizeof(Global_Addr));
}
