// Call relay task (id 106): invites, ring, talk, error and close between the
// own MCU and a peer gateway, the one current call, and the device checks
// the MCU asks for before a call.
#include "gateway_bridge/vdp_call_survey.h"

#include "gateway_bridge/bridge_trace.h"
#include "gateway_bridge/vdp_linphonec_if.h"
#include "gateway_bridge/vdp_namelist_manange.h"
#include "gateway_bridge/vdp_net_manange.h"
#include "gateway_bridge/vdp_uart.h"
#include "gateway_bridge/vdp_udp_manage.h"

#include "base/util/util_net.h"
#include "platform/plat_time.h"

#include <cstring>
#include <string>

// Relays fixed-size call messages between the MCU on the UART and a peer gateway over UDP, and
// starts or ends the SIP call alongside. MCU messages enter at vdp_call_survey_uart_data_process,
// peer messages at vdp_call_survey_udp_data_process, and each is unpacked, checked and usually
// passed on to the other side. Both work on this one object: an invite fills it, an error or close
// clears it, and while it is filled further invites are answered as busy.
// init_vdp_call_survey_task clears it and ties the queues to their handlers before the thread
// starts.
One_Call_Object OneMyCallObject;

Bridge_Queue vdp_call_survey_uart_queue;
Bridge_Queue vdp_call_survey_udp_queue;
Bridge_Queue vdp_call_survey_inner_queue;

namespace {

// Six single bytes come first, then the target field at 6 and the source field at 27, 21 bytes
// further on. Another 21 bytes lead to the result at 48. Pack and unpack must agree on these
// offsets.
constexpr int kTargetAddr = 6;
constexpr int kSourceAddr = 27;

// The side of the call, for the trace lines.
const char* side()
{
    // Any state but called reads as "caller", idle included, so a trace line that names the side
    // has to come before clear_call.
    return OneMyCallObject.state == CALL_SURVEY_CALLED ? "becalled" : "caller";
}

std::string ip_text(uint32_t ip)
{
    char b[NET_IP_STR_SIZE];
    ConvertIpInt2IpStr(ip, b);
    return b;
}

void clear_call()
{
    // The stored invite and the peer's address go along with the state, so nothing of an ended
    // call is left for the next one.
    memset(&OneMyCallObject, 0, sizeof OneMyCallObject);
}

int send_to_mcu(const Call_Survey_Msg& msg)
{
    uint8_t b[CALL_SURVEY_MSG_SIZE];
    call_survey_msg_pack(msg, b);
    return vdp_uart_send_data(b, sizeof b);
}

int send_to_peer(const Call_Survey_Msg& msg, uint32_t ip)
{
    uint8_t b[CALL_SURVEY_MSG_SIZE];
    call_survey_msg_pack(msg, b);
    return vdp_udp_manage_send_cmd(ip, b, sizeof b);
}

// The address is taken from the message itself, not from the stored call, so it is still there
// after clear_call.
uint32_t target_ip(const Call_Survey_Msg& msg) { return call_survey_addr_ip(msg.target_addr); }

const char* command_name(uint8_t cmd)
{
    switch (cmd) {
    case CALL_SURVEY_RING: return "ring";
    case CALL_SURVEY_TALK: return "talk";
    case CALL_SURVEY_ERROR: return "err";
    case CALL_SURVEY_CLOSE: return "close";
    default: return "call";
    }
}

// A peer's ring, talk, error or close: only the call's peer may send it.
bool from_call_peer(const Call_Survey_Msg& msg)
{
    const uint32_t from = bridge_msg_sender();
    // Idle is tested first because a cleared call has peer address 0, which a message with sender
    // 0 would otherwise match.
    if (OneMyCallObject.state == CALL_SURVEY_IDLE) {
        bridge_say("[E]-[vdp_call_survey.c]-[%04d]-%s from %s dropped: no call\n", __LINE__, command_name(msg.cmd),
                   ip_text(from).c_str());
        return false;
    }
    if (from != OneMyCallObject.peer_ip) {
        bridge_say_log("[E]-[vdp_call_survey.c]-[%04d]-%s from %s dropped: the call's peer is %s\n", __LINE__,
                       command_name(msg.cmd), ip_text(from).c_str(), ip_text(OneMyCallObject.peer_ip).c_str());
        return false;
    }
    return true;
}

bool unpack_or_drop(const uint8_t* data, int length, const char* from, Call_Survey_Msg* msg)
{
    // Only a message that is too short fails; bytes beyond the fixed size are ignored.
    if (call_survey_msg_unpack(data, length, msg)) return true;
    bridge_say_log("[E]-[vdp_call_survey.c]-[%04d]-%s message of %d bytes (a call message has %d): dropped\n",
                   __LINE__, from, length, CALL_SURVEY_MSG_SIZE);
    return false;
}

// An invite while a call stands, or one whose target is not resolved, is
// answered to the own MCU: target and source swapped, the result, notify.
// Otherwise the target's address is given: true.
bool accept_invite(Call_Survey_Msg& msg, const char* who, const char* unresolved, uint32_t* ip, uint16_t* device)
{
    uint8_t result = 0;
    // The busy test comes first, so no name is looked up for an invite that can't be taken. Any
    // lookup result other than 1 is answered as not found.
    if (OneMyCallObject.state != CALL_SURVEY_IDLE) {
        bridge_say_log("[B]-[vdp_call_survey.c]-[%04d]-%s is busy\n", __LINE__, who);
        result = CALL_SURVEY_BUSY;
    } else if (GetIPDevicePara(&msg, ip, device) != 1) {
        bridge_say_log("[B]-[vdp_call_survey.c]-[%04d]-%s\n", __LINE__, unresolved);
        result = CALL_SURVEY_NOT_FOUND;
    } else {
        return true;
    }
    // The swap has to be done here, since API_call_survey_notify sets only the command and leaves
    // target and source alone.
    exchanged_target_source(&msg);
    msg.result = result;
    API_call_survey_notify(&msg);
    return false;
}

void start_call(const Call_Survey_Msg& msg, int32_t state, uint32_t peer)
{
    OneMyCallObject.state = state;
    OneMyCallObject.last_cmd = CALL_SURVEY_INVITE;
    // The message is copied as it stands now, so address changes meant for the stored invite must
    // be made before this call.
    OneMyCallObject.invite = msg;
    OneMyCallObject.peer_ip = peer;
}

void mcu_invite(Call_Survey_Msg& msg)
{
    bridge_say_log("[B]-[vdp_call_survey.c]-[%04d]-caller request invite start...\n", __LINE__);
    uint32_t ip = 0;
    uint16_t device = 0;
    if (!accept_invite(msg, "caller", "---caller rec para err", &ip, &device)) return;
    // The peer gets an address even if the MCU gave a name: the mode is switched and the resolved
    // IP and device overwrite the first six bytes of the target field.
    msg.mode = CALL_SURVEY_MODE_IP;
    call_survey_addr_set(msg.target_addr, ip, device);
    const uint32_t own = GetLocalIp();
    // Only the four IP bytes are replaced; the source device in the bytes after them stays as the
    // MCU sent it.
    memcpy(msg.source_addr, &own, 4);
    start_call(msg, CALL_SURVEY_CALLER, ip);
    send_to_peer(msg, ip);
    bridge_say_log("[B]-[vdp_call_survey.c]-[%04d]-caller send udp cmd! to %s device %d\n", __LINE__,
                   ip_text(ip).c_str(), device);
    linphonec_if_send_call(ip);
    bridge_say("[D]-[vdp_call_survey.c]-[%04d]-caller start linphonec!\n", __LINE__);
}

void mcu_device_check(Call_Survey_Msg& msg)
{
    bridge_say_log("[B]-[vdp_call_survey.c]-[%04d]-caller request remote device check start...\n", __LINE__);
    if (msg.mode == CALL_SURVEY_MODE_IP) {
        // The check needs an address, so a message in name mode gets the bad-parameter result
        // without a request. The device numbers go out as their low bytes: 0x0102 is asked for as
        // 2.
        const int r = API_net_manange_Udp_Link_Request(BRIDGE_TASK_CALL_SURVEY, msg.call_type, target_ip(msg),
                                                       call_survey_addr_device(msg.target_addr) & 0xFF,
                                                       msg.source_addr[4]);
        // The cast keeps the low byte, so a result of -1 would reach the MCU as 255.
        msg.result = static_cast<uint8_t>(r);
        bridge_say_log("[B]-[vdp_call_survey.c]-[%04d]-reply to caller device check result: %d\n", __LINE__, r);
    } else {
        msg.result = CALL_SURVEY_CHECK_BAD_PARA;
        bridge_say_log("[B]-[vdp_call_survey.c]-[%04d]-reply to caller device check result: para err!\n", __LINE__);
    }
    API_call_survey_device_check_reply(&msg);
}

void peer_invite(Call_Survey_Msg& msg)
{
    bridge_say_log("[B]-[vdp_call_survey.c]-[%04d]-becalled get invite start...\n", __LINE__);
    uint32_t ip = 0;
    uint16_t device = 0;
    if (!accept_invite(msg, "becalled", "becalled rec para err", &ip, &device)) return;
    const uint32_t from = bridge_msg_sender();
    // The actual sender is preferred to the address written in the message, which serves only when
    // no sender is known. Later ring, talk, error and close messages are compared with the address
    // stored here.
    start_call(msg, CALL_SURVEY_CALLED, from != 0 ? from : call_survey_addr_ip(msg.source_addr));
    send_to_mcu(msg);
    bridge_say_log("[B]-[vdp_call_survey.c]-[%04d]-becalled send uart invite cmd from %s\n", __LINE__,
                   ip_text(OneMyCallObject.peer_ip).c_str());
}

}  // namespace

void call_survey_msg_pack(const Call_Survey_Msg& msg, uint8_t out[CALL_SURVEY_MSG_SIZE])
{
    out[0] = msg.target;
    out[1] = msg.source;
    out[2] = msg.cmd;
    out[3] = msg.flag;
    out[4] = msg.call_type;
    out[5] = msg.mode;
    memcpy(out + kTargetAddr, msg.target_addr, CALL_SURVEY_ADDR_SIZE);
    memcpy(out + kSourceAddr, msg.source_addr, CALL_SURVEY_ADDR_SIZE);
    out[48] = msg.result;
}

bool call_survey_msg_unpack(const uint8_t* data, int length, Call_Survey_Msg* msg)
{
    // Tested before any byte is read, as the last access is at offset 48. On false *msg is left
    // untouched.
    if (data == nullptr || length < CALL_SURVEY_MSG_SIZE) return false;
    msg->target = data[0];
    msg->source = data[1];
    msg->cmd = data[2];
    msg->flag = data[3];
    msg->call_type = data[4];
    msg->mode = data[5];
    memcpy(msg->target_addr, data + kTargetAddr, CALL_SURVEY_ADDR_SIZE);
    memcpy(msg->source_addr, data + kSourceAddr, CALL_SURVEY_ADDR_SIZE);
    msg->result = data[48];
    return true;
}

uint32_t call_survey_addr_ip(const uint8_t* field)
{
    uint32_t ip = 0;
    memcpy(&ip, field, 4);  // network order as it stands
    return ip;
}

uint16_t call_survey_addr_device(const uint8_t* field)
{
    // Low byte first: 0x34 and 0x12 give 0x1234. call_survey_addr_set writes the same order.
    return static_cast<uint16_t>(field[4] | field[5] << 8);
}

void call_survey_addr_set(uint8_t* field, uint32_t ip, uint16_t device_id)
{
    // Six bytes are written in all; the rest of the field keeps what it held.
    memcpy(field, &ip, 4);
    field[4] = static_cast<uint8_t>(device_id);
    field[5] = static_cast<uint8_t>(device_id >> 8);
}

// Swaps the task ids and the whole address fields, so that a message can go back to where it came
// from. Command, mode and result stay.
void exchanged_target_source(Call_Survey_Msg* msg)
{
    const uint8_t t = msg->target;
    msg->target = msg->source;
    msg->source = t;
    uint8_t field[CALL_SURVEY_ADDR_SIZE];
    memcpy(field, msg->target_addr, sizeof field);
    memcpy(msg->target_addr, msg->source_addr, sizeof field);
    memcpy(msg->source_addr, field, sizeof field);
}

int API_call_survey_notify(Call_Survey_Msg* msg)
{
    // Changes the caller's message too, so the original command is lost after this call.
    msg->cmd = CALL_SURVEY_NOTIFY;
    return send_to_mcu(*msg);
}

int API_call_survey_device_check_reply(Call_Survey_Msg* msg)
{
    // The asker's id must be copied before the next line overwrites it. The address fields are not
    // swapped, unlike in the answer to a refused invite.
    msg->target = msg->source;
    msg->source = BRIDGE_TASK_CALL_SURVEY;
    msg->cmd = CALL_SURVEY_DEVICE_CHECK | BRIDGE_REPLY;
    return send_to_mcu(*msg);
}

// Gives 1 with both outputs set, 0 for an unknown name, or whatever else the lookup returned. The
// outputs are written only with 1. An address is taken as it stands, without a lookup, and any
// mode other than IP is treated as a name.
int GetIPDevicePara(const Call_Survey_Msg* msg, uint32_t* ip, uint16_t* device_id)
{
    if (msg->mode == CALL_SURVEY_MODE_IP) {
        *ip = call_survey_addr_ip(msg->target_addr);
        *device_id = call_survey_addr_device(msg->target_addr);
        return 1;
    }
    // A name field without its zero ends with the field.
    char name[CALL_SURVEY_ADDR_SIZE + 1];
    // The buffer is one byte longer than the field, so a name that fills it completely still gets
    // its terminating zero.
    memcpy(name, msg->target_addr, CALL_SURVEY_ADDR_SIZE);
    name[CALL_SURVEY_ADDR_SIZE] = '\0';
    uint32_t found = 0;
    uint8_t device = 0;
    const int r = API_inner_Get_ip_devid_from_name_Request(BRIDGE_TASK_CALL_SURVEY, name, &found, &device);
    if (r != 1) return r;
    if (found == 0) return 0;  // the name is not in the lists
    *ip = found;
    *device_id = device;
    return 1;
}

int API_call_survey_device_check_request(Call_Survey_Msg* msg)
{
    // The source must be the id of a task whose UART queue is ready, because the answer is awaited
    // on that queue. The tests run from left to right, so neither pointer is used before it is
    // checked.
    Bridge_Task* caller = GetTaskAccordingMsgID(msg->source);
    if (caller == nullptr || caller->uart == nullptr || !caller->uart->ready.load()) {
        bridge_say("[E]-[vdp_call_survey.c]-[%04d]-device check from %d, which is no task: not asked\n", __LINE__,
                   msg->source);
        return -1;
    }
    msg->target = BRIDGE_TASK_CALL_SURVEY;
    msg->cmd = CALL_SURVEY_DEVICE_CHECK;
    bridge_say_log("[B]-[vdp_call_survey.c]-[%04d]-becalled request device check of device %d\n", __LINE__,
                   call_survey_addr_device(msg->target_addr));
    send_to_mcu(*msg);
    uint8_t reply[BRIDGE_MSG_MAX];
    // Starts as the room in the reply buffer and is read afterwards as the length of the answer.
    int got = sizeof reply;
    const int r = WaitForBusinessACK(caller->uart, CALL_SURVEY_DEVICE_CHECK, reply, &got, CALL_SURVEY_CHECK_WAIT_MS);
    // Any outcome of the wait but 1 goes to the caller as it is, with msg->result unchanged.
    if (r != 1) return r;
    if (got < CALL_SURVEY_MSG_SIZE) {
        bridge_say_log("[E]-[vdp_call_survey.c]-[%04d]-device check answer of %d bytes: no result\n", __LINE__, got);
        return -1;
    }
    // Offset 48 is where call_survey_msg_pack puts the result. Nothing else of the answer is taken
    // over, so the caller's message keeps the request's target and command.
    msg->result = reply[48];
    return 1;
}

// Handles what the MCU sends: an invite opens the call, ring and talk go on to the peer, error and
// close end it, and a device check is answered back to the MCU. Messages for the peer go to the
// target address they carry.
void vdp_call_survey_uart_data_process(uint8_t* data, int length)
{
    Call_Survey_Msg msg;
    if (!unpack_or_drop(data, length, "MCU", &msg)) return;
    switch (msg.cmd) {
    case CALL_SURVEY_INVITE:
        mcu_invite(msg);
        break;
    case CALL_SURVEY_RING:
    case CALL_SURVEY_TALK:
        OneMyCallObject.last_cmd = msg.cmd;
        bridge_say("[D]-[vdp_call_survey.c]-[%04d]-%s uart recv %s cmd\n", __LINE__, side(), command_name(msg.cmd));
        send_to_peer(msg, target_ip(msg));
        bridge_say("[D]-[vdp_call_survey.c]-[%04d]-%s %s send %s cmd!\n", __LINE__, side(),
                   msg.cmd == CALL_SURVEY_TALK ? "vdp" : "udp", command_name(msg.cmd));
        break;
    case CALL_SURVEY_ERROR:
    case CALL_SURVEY_CLOSE:
        // Sent before the idle test, so the SIP side is told to end even when no call is recorded
        // here. Only the message to the peer depends on a call.
        linphonec_if_send_text("terminate");
        bridge_say("[D]-[vdp_call_survey.c]-[%04d]-close linphonec\n", __LINE__);
        bridge_say_log("[B]-[vdp_call_survey.c]-[%04d]-uart recv %s cmd\n", __LINE__, command_name(msg.cmd));
        if (OneMyCallObject.state == CALL_SURVEY_IDLE) {
            bridge_say("[D]-[vdp_call_survey.c]-[%04d]-no call: %s not sent\n", __LINE__, command_name(msg.cmd));
            break;
        }
        clear_call();
        send_to_peer(msg, target_ip(msg));
        bridge_say_log("[B]-[vdp_call_survey.c]-[%04d]-udp send %s cmd!\n", __LINE__, command_name(msg.cmd));
        break;
    case CALL_SURVEY_IGNORED:
        break;
    case CALL_SURVEY_DEVICE_CHECK:
        mcu_device_check(msg);
        break;
    // Commands without a case of their own go to the peer unchanged and leave the call object
    // alone.
    default:
        send_to_peer(msg, target_ip(msg));
        bridge_say("[D]-[vdp_call_survey.c]-[%04d]-uart received then send to udp = %d\n", __LINE__, msg.cmd);
        break;
    }
}

void vdp_call_survey_udp_data_process(uint8_t* data, int length)
{
    Call_Survey_Msg msg;
    if (!unpack_or_drop(data, length, "peer", &msg)) return;
    switch (msg.cmd) {
    case CALL_SURVEY_INVITE:
        peer_invite(msg);
        break;
    case CALL_SURVEY_RING:
    case CALL_SURVEY_TALK:
        // Checked before anything changes, so a ring or talk from another address neither alters
        // last_cmd nor reaches the MCU.
        if (!from_call_peer(msg)) break;
        OneMyCallObject.last_cmd = msg.cmd;
        bridge_say("[D]-[vdp_call_survey.c]-[%04d]-%s udp recv %s cmd\n", __LINE__, side(), command_name(msg.cmd));
        send_to_mcu(msg);
        bridge_say("[D]-[vdp_call_survey.c]-[%04d]-%s uart send %s cmd!\n", __LINE__, side(), command_name(msg.cmd));
        break;
    case CALL_SURVEY_ERROR:
    case CALL_SURVEY_CLOSE:
        if (!from_call_peer(msg)) break;
        bridge_say_log("[B]-[vdp_call_survey.c]-[%04d]-%s udp recv %s cmd\n", __LINE__, side(),
                       command_name(msg.cmd));
        // The sender check and the trace line above need the call's state and peer, so clearing
        // comes after them. The MCU is told next, and the SIP call ends last.
        clear_call();
        send_to_mcu(msg);
        // Only a close waits before SIP is ended; an error ends it at once. The sleep holds up
        // this handler, so it returns only after the delay.
        if (msg.cmd == CALL_SURVEY_CLOSE) plat_sleep_ms(CALL_SURVEY_CLOSE_SIP_DELAY_MS);
        linphonec_if_send_text("terminate");
        break;
    case CALL_SURVEY_IGNORED:
        break;
    // A device check has no case on this side, so it is passed to the MCU here instead of being
    // answered by this task.
    default:
        send_to_mcu(msg);
        bridge_say("[D]-[vdp_call_survey.c]-[%04d]-vdp receieved then send to uart = %d\n", __LINE__, msg.cmd);
        break;
    }
}

// The order matters: the queues must exist before the task is set up with them, and the thread
// starts last because it works on both. The first step that fails ends the start with -1. The
// inner queue gets no data handler, unlike the other two.
int init_vdp_call_survey_task()
{
    clear_call();
    Bridge_Task* t = &task_call_survey;
    if (init_vdp_common_queue(&vdp_call_survey_uart_queue, nullptr, vdp_call_survey_uart_data_process, t) != 0 ||
        init_vdp_common_queue(&vdp_call_survey_udp_queue, nullptr, vdp_call_survey_udp_data_process, t) != 0 ||
        init_vdp_common_queue(&vdp_call_survey_inner_queue, nullptr, nullptr, t) != 0)
        return -1;
    if (vdp_task_setup(t, BRIDGE_TASK_CALL_SURVEY, &vdp_call_survey_inner_queue, &vdp_call_survey_uart_queue,
                       &vdp_call_survey_udp_queue, "vdp_call_survey.c") != 0)
        return -1;
    if (vdp_task_start_thread(t) != 0) return -1;
    bridge_say("[D]-[vdp_call_survey.c]-[%04d]-vdp_call_survey_task starting............\n", __LINE__);
    return 0;
}

// Gives the result of stopping the thread. The call object is not cleared here but by the next
// init.
int exit_vdp_call_survey_task() { return vdp_task_stop_thread(&task_call_survey); }
