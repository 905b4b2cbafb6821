// Network-management task (id 100): its rings, the MCU's and the peers'
// requests, the notices to the MCU and the link check.
#include "gateway_bridge/vdp_net_manange.h"

#include "gateway_bridge/bridge_trace.h"
#include "gateway_bridge/vdp_IoServer.h"
#include "gateway_bridge/vdp_call_survey.h"
#include "gateway_bridge/vdp_net_manange_ip_list.h"
#include "gateway_bridge/vdp_net_manange_process.h"
#include "gateway_bridge/vdp_uart.h"
#include "gateway_bridge/vdp_udp_manage.h"

#include "base/util/util_net.h"
#include "platform/plat_time.h"

#include <cstring>
#include <functional>
#include <pthread.h>
#include <string>

// Handles the network work of one task: three rings feed it, for the MCU, for peer gateways and
// for tasks in this program. The loop on its thread serves requests through the two process
// functions, which pick a handler by command byte; a handler sends its result back to the asker,
// over the uart or by udp. Some handlers ask a peer or the MCU themselves and then block for the
// answer, so their requests go out at most twice and each wait is bounded. The API functions at
// the end run in the caller's thread, and a link reply is awaited on the calling task's own udp
// ring. Shared state is the rings, the task record and ipg_list, which peers' answers fill.
Bridge_Queue vdp_net_manange_uart_queue;
Bridge_Queue vdp_net_manange_udp_queue;
Bridge_Queue vdp_net_manange_inner_queue;

namespace {

// All bits set, so the value is the same in network and host order.
constexpr uint32_t kBroadcast = 0xFFFFFFFFu;
constexpr int kStartDelayMs = 30;
// Byte offsets in a link request. The reply shares only the call type and result positions: there
// the requester stands at 4, the answering gateway's address at 8, the value at 12 and the device
// id at 14.
constexpr int kLinkIp = 4, kLinkRequester = 8, kLinkDevice = 12, kLinkValue = 14, kLinkCallType = 16,
              kLinkResult = 17;
constexpr uint8_t kCallSurveyDeviceCheck = 100;

// Copies the four bytes unchanged, so an address keeps the byte order it has in the message.
// memcpy is used because the offset in a message need not be aligned for a 32-bit read.
uint32_t get_ip(const uint8_t* p)
{
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}

void put_ip(uint8_t* p, uint32_t v) { memcpy(p, &v, 4); }

// Returns a string of its own, so the local buffer may go; a caller that passes c_str() to a log
// call can rely on it until that call ends.
std::string ip_text(uint32_t ip)
{
    char b[NET_IP_STR_SIZE];
    ConvertIpInt2IpStr(ip, b);
    return b;
}

// A reply to the MCU: {request's source, 100, command OR 0x80, flag, ...}.
void reply_mcu(const uint8_t* request, uint8_t* reply, int length)
{
    // Bytes 0 to 2 are filled in here, so handlers prepare only byte 3 onwards. The length passed
    // covers the head as well.
    reply[BRIDGE_HEAD_TARGET] = request[BRIDGE_HEAD_SOURCE];
    reply[BRIDGE_HEAD_SOURCE] = BRIDGE_TASK_NET_MANAGE;
    reply[BRIDGE_HEAD_CMD] = static_cast<uint8_t>(request[BRIDGE_HEAD_CMD] | BRIDGE_REPLY);
    vdp_uart_send_data(reply, length);
}

// Waits up to ms on the ring for the reply to command that match accepts;
// replies it does not accept are taken and dropped. 1 with the reply in
// buffer, or -1.
int wait_reply(Bridge_Queue* ring, uint8_t command, uint8_t* buffer, int* length, int ms,
               const std::function<bool(const uint8_t*, int)>& match)
{
    // The deadline is fixed once, so dropped replies do not extend the wait: after 200 ms spent on
    // a stranger's reply, only ms - 200 remain for the right one.
    const int64_t end = plat_mono_ms() + ms;
    // The buffer's capacity is kept because *length is both input and output; it is restored
    // before each wait, or a short dropped reply would shrink the room offered to the next.
    const int size = *length;
    for (;;) {
        int64_t left = end - plat_mono_ms();
        if (left <= 0) return -1;
        *length = size;
        if (WaitForBusinessACK(ring, command, buffer, length, static_cast<int>(left)) != 1) return -1;
        if (match(buffer, *length)) return 1;
        bridge_say("[D]-[vdp_net_manange.c]-[%04d]-reply 0x%02x from %s is not the one awaited: dropped\n",
                   __LINE__, buffer[BRIDGE_HEAD_CMD], ip_text(bridge_ack_sender()).c_str());
    }
}

// A reply counts from the peer asked: its datagram's sender (or, for a
// message that did not come over the link, the address in it).
bool from_peer(uint32_t peer, const uint8_t* reply, int length, int ip_at)
{
    // The sender belongs to the reply just taken from the ring, so this has to run before another
    // wait. When a sender is known it alone decides, and the address inside the message is not
    // consulted.
    uint32_t sender = bridge_ack_sender();
    if (sender != 0) return sender == peer;
    return length >= ip_at + 4 && get_ip(reply + ip_at) == peer;
}

// A peer's request names its requester at ip_at; it must be the sender.
bool requester_ok(const uint8_t* data, int ip_at, const char* what)
{
    // Reads four bytes without looking at the length, so callers run long_enough first; their ||
    // keeps that order. A sender of 0 means the message did not come over the link, and the named
    // requester is then accepted.
    uint32_t named = get_ip(data + ip_at);
    uint32_t sender = bridge_msg_sender();
    if (sender == 0 || sender == named) return true;
    bridge_say("[E]-[vdp_net_manange.c]-[%04d]-%s from %s names %s as the requester: dropped\n", __LINE__, what,
               ip_text(sender).c_str(), ip_text(named).c_str());
    return false;
}

// The need is the highest byte the handler reads plus one: the dip set request reads data[4] and
// so needs 5. A message that falls short is logged and gets no reply.
bool long_enough(int length, int need, const char* what)
{
    if (length >= need) return true;
    bridge_say("[E]-[vdp_net_manange.c]-[%04d]-%s of %d bytes (it has %d): dropped\n", __LINE__, what, length, need);
    return false;
}

// A notice to the MCU, up to twice, each time 5 s on the uart ring for its answer.
int notify_mcu(const uint8_t* message, int length, const char* what)
{
    // Blocks the calling thread for up to about 10 s when the MCU stays silent. The content of the
    // answer is not examined: its arrival alone gives 1, and two silent rounds give 0.
    for (int i = 0; i < 2; i++) {
        vdp_uart_send_data(message, length);
        uint8_t reply[BRIDGE_MSG_MAX];
        int got = sizeof reply;
        if (WaitForBusinessACK(&vdp_net_manange_uart_queue, message[BRIDGE_HEAD_CMD], reply, &got,
                               NET_MANAGE_MCU_WAIT_MS) == 1) {
            bridge_say("[D]-[vdp_net_manange.c]-[%04d]-%s answered\n", __LINE__, what);
            return 1;
        }
    }
    bridge_say_log("[E]-[vdp_net_manange.c]-[%04d]-%s: no answer from the MCU\n", __LINE__, what);
    return 0;
}

std::string read_param(int index)
{
    // One zeroed byte beyond the value size keeps the text terminated even when the value fills
    // its whole width. A failed read gives an empty string, which callers pass on like any other
    // value.
    uint8_t value[BRIDGE_IO_VALUE_SIZE + 1] = {};
    if (API_io_server_InnerRead(BRIDGE_TASK_NET_MANAGE, index, value) != 1) return {};
    return reinterpret_cast<const char*>(value);
}

// MCU requests.

void dip_set(const uint8_t* data, int length)
{
    // Byte 4 of the reply tells the outcome: 0 address set, 1 setting failed, 2 switch at 0, where
    // neither the parameter nor the network is touched.
    if (!long_enough(length, 5, "dip set request")) return;
    const int dip = data[4];
    uint8_t reply[NET_MANAGE_DIP_REPLY_SIZE] = {};
    char ip[NET_IP_STR_SIZE] = "";
    if (dip == 0) {
        reply[4] = 2;
        bridge_say("[D]-[vdp_net_manange.c]-[%04d]-dip set ip disable\n", __LINE__);
        reply_mcu(data, reply, sizeof reply);
        return;
    }
    const std::string param20 = read_param(ID_20_IPAddress);
    const bool done = DipSetNetWork(param20.c_str(), dip, ip) == 1;
    if (done) {
        // Parameter 20 follows, or the next start would write the old
        // address back into the script.
        API_io_server_InnerWrite(BRIDGE_TASK_NET_MANAGE, ID_20_IPAddress, reinterpret_cast<const uint8_t*>(ip),
                                 static_cast<int>(strlen(ip)) + 1);
    }
    reply[4] = done ? 0 : 1;
    bridge_say("[D]-[vdp_net_manange.c]-[%04d]-dip set ip %s %s\n", __LINE__, done ? "ok" : "er", ip);
    reply_mcu(data, reply, sizeof reply);
    // Comes last, after the parameter is stored and the MCU has its reply, and only when the
    // address was really changed.
    if (done) ResetNetWork();
}

void quality(const uint8_t* data, int)
{
    const std::string gateway = read_param(ID_22_GWAddress);
    uint8_t reply[5] = {};
    reply[4] = static_cast<uint8_t>(NetworkQualityTest(gateway.c_str()));
    bridge_say("[D]-[vdp_net_manange.c]-[%04d]-network quality grade %d\n", __LINE__, reply[4]);
    reply_mcu(data, reply, sizeof reply);
}

// Starts a search for other gateways and replies at once, without waiting for their answers. Those
// arrive later as separate udp messages that list_node adds to the list. Byte 8 of the reply is 1
// for a started search and 0 when one was already running, in which case nothing is broadcast.
void list_update(const uint8_t* data, int)
{
    uint8_t reply[NET_MANAGE_CHECK_SIZE] = {};
    const uint32_t own = GetLocalIp();
    put_ip(reply + 4, own);
    char ip[NET_IP_STR_SIZE], mac[NET_MAC_STR_SIZE];
    GetLocalIpStr(ip);
    GetLocalMacStr(mac);
    if (ipg_list_start_update(data[BRIDGE_HEAD_SOURCE], own, ip, mac) == 1) {
        vdp_udp_manage_send_cmd(kBroadcast, ipg_list.head, IPG_LIST_HEAD_SIZE);
        reply[8] = 1;
    } else {
        bridge_say("[D]-[vdp_net_manange.c]-[%04d]-ipg list update is running\n", __LINE__);
    }
    reply_mcu(data, reply, sizeof reply);
}

// Returns one page of the list: byte 4 the total, byte 5 the first index, byte 6 the number of
// nodes that follow. A caller can step through the list by adding byte 6 to byte 5 until the total
// is reached.
void list_read(const uint8_t* data, int length)
{
    if (!long_enough(length, 7, "list read request")) return;
    const int first = data[5];
    const int n = ipg_list_read_count(first, data[6]);
    // Sized for the largest page, so the count from ipg_list_read_count must stay within
    // IPG_LIST_READ_MAX and first + n within the list. Only the used part is sent: 7 + n x
    // IPG_NODE_SIZE bytes.
    uint8_t reply[7 + IPG_LIST_READ_MAX * IPG_NODE_SIZE] = {};
    reply[3] = data[3];
    reply[4] = static_cast<uint8_t>(ipg_list.count);
    reply[5] = static_cast<uint8_t>(first);
    reply[6] = static_cast<uint8_t>(n);
    for (int i = 0; i < n; i++) ipg_node_pack(ipg_list.node[first + i], reply + 7 + i * IPG_NODE_SIZE);
    reply_mcu(data, reply, 7 + n * IPG_NODE_SIZE);
}

// Asks the peer whether it is there and tells the MCU in byte 8: 1 online, 0 not. The MCU gets its
// reply only after the peer answered or both tries ran out, and no other request is handled by
// this thread meanwhile.
void online_check(const uint8_t* data, int length)
{
    if (!long_enough(length, 8, "online check request")) return;
    const uint32_t peer = get_ip(data + 4);
    uint8_t reply[NET_MANAGE_CHECK_SIZE] = {};
    put_ip(reply + 4, peer);
    const uint32_t own = GetLocalIp();
    // The own address is answered as online without sending, since list and address handlers
    // likewise treat it as this gateway and no peer would reply for it.
    if (peer == own) {
        bridge_say("[B]-[vdp_net_manange.c]-[%04d]-uart reply ip = %08x on line check err, ip just local!\n",
                   __LINE__, peer);
        reply[8] = 1;
        reply_mcu(data, reply, sizeof reply);
        return;
    }
    uint8_t ask[NET_MANAGE_CHECK_SIZE] = {BRIDGE_TASK_NET_MANAGE, BRIDGE_TASK_NET_MANAGE, NET_MANAGE_ONLINE, 0};
    put_ip(ask + 4, own);
    const char* how = "timeout";
    // Only silence leads to the second try. A peer that answers with anything but 1, or too
    // briefly, ends the loop with byte 8 still 0.
    for (int i = 0; i < 2 && reply[8] == 0; i++) {
        vdp_udp_manage_send_cmd(peer, ask, sizeof ask);
        uint8_t answer[BRIDGE_MSG_MAX];
        int got = sizeof answer;
        if (wait_reply(&vdp_net_manange_udp_queue, NET_MANAGE_ONLINE, answer, &got, NET_MANAGE_PEER_WAIT_MS,
                       [&](const uint8_t* r, int n) { return from_peer(peer, r, n, 4); }) != 1)
            continue;
        if (got >= NET_MANAGE_CHECK_SIZE && answer[8] == 1) {
            reply[8] = 1;
            how = "ok";
        } else {
            how = "er";
            break;
        }
    }
    bridge_say("[D]-[vdp_net_manange.c]-[%04d]-on line check %s %s\n", __LINE__, ip_text(peer).c_str(), how);
    reply_mcu(data, reply, sizeof reply);
}

void conflict(const uint8_t* data, int length)
{
    if (!long_enough(length, 8, "conflict request")) return;
    uint8_t reply[NET_MANAGE_CHECK_SIZE] = {};
    memcpy(reply + 4, data + 4, 4);
    reply[8] = static_cast<uint8_t>(net_manange_check_ip_conflict(GetLocalIp()));
    reply_mcu(data, reply, sizeof reply);
}

// Peer requests.

void link_check(const uint8_t* data, int length)
{
    if (!long_enough(length, NET_MANAGE_LINK_SIZE, "link check") || !requester_ok(data, kLinkRequester, "link check"))
        return;
    // The device id travels low byte first: bytes 0x02, 0x01 give 0x02 + 0x01 x 256 = 258. Both
    // operands widen to int before the shift, so the high byte is not lost.
    const uint16_t device = static_cast<uint16_t>(data[kLinkDevice] | data[kLinkDevice + 1] << 8);
    bridge_say("[D]-[vdp_net_manange.c]-[%04d]-becalled get request link start... device id %d\n", __LINE__, device);
    uint8_t check[CALL_SURVEY_MSG_SIZE] = {};
    check[0] = BRIDGE_TASK_CALL_SURVEY;
    check[1] = BRIDGE_TASK_NET_MANAGE;
    check[2] = kCallSurveyDeviceCheck;
    check[4] = data[kLinkCallType];
    check[5] = 6;  // IPv4 and device id
    memcpy(check + 6, data + kLinkIp, 4);
    memcpy(check + 10, data + kLinkDevice, 2);
    memcpy(check + 27, data + kLinkRequester, 4);
    memcpy(check + 31, data + kLinkDevice, 2);
    uint8_t reply[NET_MANAGE_LINK_SIZE] = {};
    // The reply is addressed to the task that asked, not to task 100, because
    // API_net_manange_Udp_Link_Request waits on that task's own udp ring.
    reply[0] = data[BRIDGE_HEAD_SOURCE];
    reply[1] = BRIDGE_TASK_NET_MANAGE;
    reply[2] = NET_MANAGE_LINK | BRIDGE_REPLY;
    memcpy(reply + 4, data + kLinkRequester, 4);
    put_ip(reply + 8, GetLocalIp());
    memcpy(reply + 12, data + kLinkValue, 2);
    memcpy(reply + 14, data + kLinkDevice, 2);
    reply[16] = data[kLinkCallType];
    Call_Survey_Msg asked{};
    if (call_survey_msg_unpack(check, CALL_SURVEY_MSG_SIZE, &asked) &&
        API_call_survey_device_check_request(&asked) == 1) {
        reply[kLinkResult] = asked.result;
    } else {
        // 2 stands for no usable result, whether the message could not be unpacked or the check
        // request did not return 1. The asking side turns everything but 1 into its own code 2.
        reply[kLinkResult] = 2;
        bridge_say("[D]-[vdp_net_manange.c]-[%04d]-get device check timeout!\n", __LINE__);
    }
    vdp_udp_manage_send_cmd(get_ip(data + kLinkRequester), reply, sizeof reply);
}

void list_answer(const uint8_t* data, int length)
{
    if (!long_enough(length, NET_MANAGE_CHECK_SIZE, "list update") ||
        !requester_ok(data, 4, "list update"))
        return;
    const uint32_t requester = get_ip(data + 4);
    const uint32_t own = GetLocalIp();
    if (requester == own) return;  // the own broadcast, come back
    // Answers spread out by the first octet of the own address.
    uint8_t octets[4];
    put_ip(octets, own);
    plat_sleep_ms(octets[0]);
    uint8_t reply[NET_MANAGE_LIST_ANSWER_SIZE] = {};
    reply[0] = BRIDGE_TASK_NET_MANAGE;
    reply[1] = BRIDGE_TASK_NET_MANAGE;
    reply[2] = NET_MANAGE_LIST_UPDATE | BRIDGE_REPLY;
    put_ip(reply + 4, requester);
    char ip[NET_IP_STR_SIZE], mac[NET_MAC_STR_SIZE];
    GetLocalIpStr(ip);
    GetLocalMacStr(mac);
    // At most 15 and 17 characters are copied into the zeroed reply, so each text field is
    // followed by at least one zero.
    memcpy(reply + 8, ip, strnlen(ip, 15));
    memcpy(reply + 24, mac, strnlen(mac, 17));
    vdp_udp_manage_send_cmd(requester, reply, sizeof reply);
}

void list_node(const uint8_t* data, int length)
{
    if (!long_enough(length, NET_MANAGE_LIST_ANSWER_SIZE, "list answer")) return;
    // One byte longer than the fields and zeroed, so the texts are terminated even if a peer
    // filled a field to its last byte.
    char ip[IPG_NODE_IP_SIZE + 1] = {}, mac[IPG_NODE_MAC_SIZE + 1] = {};
    memcpy(ip, data + 8, IPG_NODE_IP_SIZE);
    memcpy(mac, data + 24, IPG_NODE_MAC_SIZE);
    ipg_list_add_one_node(ip, mac);
}

void online_answer(const uint8_t* data, int length)
{
    if (!long_enough(length, 8, "online check") || !requester_ok(data, 4, "online check")) return;
    const uint32_t requester = get_ip(data + 4);
    uint8_t reply[NET_MANAGE_CHECK_SIZE] = {data[BRIDGE_HEAD_SOURCE], BRIDGE_TASK_NET_MANAGE,
                                            NET_MANAGE_ONLINE | BRIDGE_REPLY, 0};
    put_ip(reply + 4, GetLocalIp());
    reply[8] = 1;
    // The answer leaves before the lamp notice, because the notice may block for about 10 s and
    // the peer's own wait would run out in that time.
    vdp_udp_manage_send_cmd(requester, reply, sizeof reply);
    bridge_say("[D]-[vdp_net_manange.c]-[%04d]-notify stm32l flash on line lamp\n", __LINE__);
    ipg_online_lamp_notify(requester);
}

void address_check(const uint8_t* data, int length)
{
    if (!long_enough(length, 8, "address check")) return;
    const uint32_t own = GetLocalIp();
    // Silence is the answer for an address that is not ours; only the gateway holding the address
    // replies.
    if (get_ip(data + 4) != own) return;
    // The answer goes to the one who asked; the own address has nobody waiting.
    const uint32_t to = bridge_msg_sender();
    if (to == 0) return;
    uint8_t reply[NET_MANAGE_CHECK_SIZE] = {data[BRIDGE_HEAD_SOURCE], BRIDGE_TASK_NET_MANAGE,
                                            NET_MANAGE_CONFLICT | BRIDGE_REPLY, 0};
    put_ip(reply + 4, own);
    reply[8] = 1;
    vdp_udp_manage_send_cmd(to, reply, sizeof reply);
}

void vdp_net_manange_inner_data_process(uint8_t*, int) {}

// Thread body. The network is set from the stored parameters and the MCU told about it before the
// loop starts; with a silent MCU that notice can delay the loop by about 10 s, but its failure
// does not stop the task.
void* vdp_net_manange_task(void*)
{
    bridge_name_thread("vdp_net_manange.c");
    plat_sleep_ms(kStartDelayMs);
    IoParaSetNetWork();
    ipg_reset_ok_notify();
    vdp_task_loop(&task_net_manange);
    return nullptr;
}

}  // namespace

void vdp_net_manange_uart_data_process(uint8_t* data, int length)
{
    if (data == nullptr || length < BRIDGE_HEAD_SIZE) return;
    const uint8_t cmd = data[BRIDGE_HEAD_CMD];
    // Must precede the switch: notify_mcu takes answers in time itself, so one that arrives here
    // belongs to a notice already given up.
    if (cmd & BRIDGE_REPLY) return;  // a late answer to a notice
    switch (cmd) {
    case NET_MANAGE_DIP_SET: dip_set(data, length); break;
    case NET_MANAGE_QUALITY: quality(data, length); break;
    case NET_MANAGE_LIST_UPDATE: list_update(data, length); break;
    case NET_MANAGE_LIST_READ: list_read(data, length); break;
    case NET_MANAGE_ONLINE: online_check(data, length); break;
    case NET_MANAGE_CONFLICT: conflict(data, length); break;
    default:
        bridge_say("[D]-[vdp_net_manange.c]-[%04d]-uart command %d: not a network request\n", __LINE__, cmd);
        break;
    }
}

// Serves both peers' requests and answers nobody waits for. List answers are expected here, as
// list_update does not wait; a link reply is only logged, and a late online or conflict reply
// falls to the default.
void vdp_net_manange_udp_data_process(uint8_t* data, int length)
{
    if (data == nullptr || length < BRIDGE_HEAD_SIZE) return;
    switch (data[BRIDGE_HEAD_CMD]) {
    case NET_MANAGE_LINK: link_check(data, length); break;
    case NET_MANAGE_LINK | BRIDGE_REPLY:
        bridge_say("[D]-[vdp_net_manange.c]-[%04d]-net manange: rec link reply = %d\n", __LINE__,
                   length >= NET_MANAGE_LINK_SIZE ? data[kLinkResult] : -1);
        break;
    case NET_MANAGE_LIST_UPDATE: list_answer(data, length); break;
    case NET_MANAGE_LIST_UPDATE | BRIDGE_REPLY: list_node(data, length); break;
    case NET_MANAGE_ONLINE: online_answer(data, length); break;
    case NET_MANAGE_CONFLICT: address_check(data, length); break;
    default: break;  // late replies and others
    }
}

// Tells the MCU that the network is set up, with 1 in byte 4. Gives 1 when it answered, 0 when
// both tries went unanswered.
int ipg_reset_ok_notify()
{
    const uint8_t notice[5] = {BRIDGE_TASK_NET_MANAGE, BRIDGE_TASK_NET_MANAGE, NET_MANAGE_RESET_OK, 0, 1};
    return notify_mcu(notice, sizeof notice, "reset notice");
}

// Passes the asking peer's address to the MCU in bytes 4 to 7. Blocks like any notice, so callers
// finish urgent work first.
int ipg_online_lamp_notify(uint32_t peer)
{
    uint8_t notice[NET_MANAGE_CHECK_SIZE] = {BRIDGE_TASK_NET_MANAGE, BRIDGE_TASK_NET_MANAGE, NET_MANAGE_ONLINE, 0};
    put_ip(notice + 4, peer);
    return notify_mcu(notice, sizeof notice, "online lamp notice");
}

// Returns 0 when the peer reports result 1, 2 when it answered anything else or too briefly, and 1
// when no answer came or the calling task has no ready udp ring. It blocks the caller for up to
// two peer waits.
int API_net_manange_Udp_Link_Request(int task, uint8_t call_type, uint32_t peer_ip, uint16_t value,
                                     uint16_t device_id)
{
    Bridge_Task* t = GetTaskAccordingMsgID(task);
    if (t == nullptr || t->udp == nullptr || !t->udp->ready.load()) {
        bridge_say("[E]-[vdp_net_manange.c]-[%04d]-task %d has no udp ring for the link reply\n", __LINE__, task);
        return 1;
    }
    // The source byte carries the calling task's number; the peer copies it into the reply's
    // target, which brings the reply to the ring awaited below.
    uint8_t ask[NET_MANAGE_LINK_SIZE] = {BRIDGE_TASK_NET_MANAGE, static_cast<uint8_t>(task), NET_MANAGE_LINK, 0};
    put_ip(ask + kLinkIp, peer_ip);
    put_ip(ask + kLinkRequester, GetLocalIp());
    ask[kLinkDevice] = static_cast<uint8_t>(device_id);
    ask[kLinkDevice + 1] = static_cast<uint8_t>(device_id >> 8);
    ask[kLinkValue] = static_cast<uint8_t>(value);
    ask[kLinkValue + 1] = static_cast<uint8_t>(value >> 8);
    ask[kLinkCallType] = call_type;
    for (int i = 0; i < 2; i++) {
        vdp_udp_manage_send_cmd(peer_ip, ask, sizeof ask);
        uint8_t reply[BRIDGE_MSG_MAX];
        int got = sizeof reply;
        // The answering gateway's address stands at 8 in a link reply, unlike the online reply,
        // where it is at 4.
        if (wait_reply(t->udp, NET_MANAGE_LINK, reply, &got, NET_MANAGE_PEER_WAIT_MS,
                       [&](const uint8_t* r, int n) { return from_peer(peer_ip, r, n, 8); }) != 1)
            continue;
        const int result = got >= NET_MANAGE_LINK_SIZE ? reply[kLinkResult] : -1;
        bridge_say("[D]-[vdp_net_manange.c]-[%04d]-link check %s: result %d\n", __LINE__, ip_text(peer_ip).c_str(),
                   result);
        return result == 1 ? 0 : 2;
    }
    bridge_say("[D]-[vdp_net_manange.c]-[%04d]-link check %s: no answer\n", __LINE__, ip_text(peer_ip).c_str());
    return 1;
}

int API_net_manange_Uart_Dip_Set_IP_Request() { return 0; }
int API_net_manange_Uart_IPG_List_Read_Request() { return 0; }
int API_net_manange_Uart_IPG_Repeat_Request() { return 0; }
int API_net_manange_Uart_Net_Test_Request() { return 0; }

// Puts the same message in the uart ring that the MCU would send, so list_update serves both. 0
// means queued, not finished; -1 means the ring did not take it.
int API_net_manange_Uart_IPG_List_Update_Request()
{
    const uint8_t m[4] = {BRIDGE_TASK_NET_MANAGE, BRIDGE_TASK_NET_MANAGE, NET_MANAGE_LIST_UPDATE, 0};
    return vdp_task_push(&task_net_manange, &vdp_net_manange_uart_queue, m, sizeof m) >= 0 ? 0 : -1;
}

int API_net_manange_Inner_Dip_Set_IP(int requester, int dip)
{
    Bridge_Task* t = GetTaskAccordingMsgID(requester);
    if (t == nullptr || t->inner == nullptr || !t->inner->ready.load()) return -1;
    uint8_t m[NET_MANAGE_DIP_REPLY_SIZE] = {BRIDGE_TASK_NET_MANAGE, static_cast<uint8_t>(requester),
                                            NET_MANAGE_DIP_SET, 0, static_cast<uint8_t>(dip)};
    vdp_task_push(&task_net_manange, &vdp_net_manange_inner_queue, m, sizeof m);
    int result = -1;
    for (int i = 0; i < 2 && result != 1; i++) {
        uint8_t reply[BRIDGE_MSG_MAX];
        int got = sizeof reply;
        result = WaitForBusinessACK(t->inner, NET_MANAGE_DIP_SET, reply, &got, NET_MANAGE_MCU_WAIT_MS);
    }
    return result;
}

// Rings first, then the task record that points to them, then the thread that uses both. A failure
// at any step gives -1, and the thread is not started unless the earlier steps succeeded.
int init_vdp_net_manage_task()
{
    Bridge_Task* t = &task_net_manange;
    if (init_vdp_common_queue(&vdp_net_manange_uart_queue, nullptr, vdp_net_manange_uart_data_process, t) != 0 ||
        init_vdp_common_queue(&vdp_net_manange_udp_queue, nullptr, vdp_net_manange_udp_data_process, t) != 0 ||
        init_vdp_common_queue(&vdp_net_manange_inner_queue, nullptr, vdp_net_manange_inner_data_process, t) != 0)
        return -1;
    if (vdp_task_setup(t, BRIDGE_TASK_NET_MANAGE, &vdp_net_manange_inner_queue, &vdp_net_manange_uart_queue,
                       &vdp_net_manange_udp_queue, "vdp_net_manange.c") != 0)
        return -1;
    // Set before the thread exists, so the new thread cannot find the flag still 0; it is taken
    // back if creation fails.
    t->run.store(1);
    int e = pthread_create(&t->thread, nullptr, vdp_net_manange_task, nullptr);
    if (e != 0) {
        t->run.store(0);
        // pthread_create returns its error number and does not set errno, hence strerror(e).
        bridge_say_log("[E]-[vdp_net_manange.c]-[%04d]-Create task thread Failure,%s\n", __LINE__, strerror(e));
        return -1;
    }
    bridge_say("[D]-[vdp_net_manange.c]-[%04d]-vdp_net_manange_task starting............\n", __LINE__);
    return 0;
}

int exit_vdp_net_manage_task()
{
    bridge_say("[D]-[vdp_net_manange.c]-[%04d]-vdp_net_manange_task stopping\n", __LINE__);
    vdp_task_stop_thread(&task_net_manange);
    return 0;
}
