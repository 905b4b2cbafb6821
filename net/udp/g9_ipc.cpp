// G9 command channel: the framed UDP instance on port 25000 and its command API.
#include "net/udp/g9_ipc.h"

#include "base/util/tag_log.h"
#include "base/runtime/task_control.h"
#include "base/util/util_net.h"
#include "net/udp/udp_cmd_msg.h"
#include "platform/plat_time.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

// Runs two framed UDP command channels through one set of helpers, each driven by its own
// G9_Channel record. Outgoing commands take a packet id and, where confirmation is wanted, block
// on a semaphore held in a send or response slot. Incoming frames reach analyse, which first
// offers a data frame to the response slots and otherwise posts it as a message to the control
// task's queue. A channel must be initialised before it is used, since that sets up its rings,
// socket, response slots and ageing thread.
Udp_Comm_Instance one_g9_ipc_ins;
Udp_Comm_Instance one_g9_ipc2_ins;
G9_Ipc_Hooks g9_ipc_hooks;

namespace {

// Without a hook the node is taken as a host on this unit's own /24 network: the upper 24 bits
// come from the local address and the last byte from the node's low byte, so node 0x0105 becomes
// host 5. The swaps are needed because addresses are kept in network byte order.
uint32_t ip_of_node(uint16_t node_id)
{
    if (g9_ipc_hooks.ip_of_node != nullptr) return g9_ipc_hooks.ip_of_node(node_id);
    return htonl((ntohl(GetLocalIp()) & 0xFFFFFF00u) | (node_id & 0xFFu));
}

// The fallback yields only the last address byte, 0 to 255, so a node id above 255 comes back from
// ip_of_node without its high byte.
uint16_t node_of_ip(uint32_t ip)
{
    if (g9_ipc_hooks.node_of_ip != nullptr) return g9_ipc_hooks.node_of_ip(ip);
    return static_cast<uint16_t>(ntohl(ip) & 0xFF);
}

// Where NetTest sends its line: a fixed address on the installer's LAN.
constexpr const char* kNetTestAddress = "192.168.1.100";
// How long a received command waits for room in the control task's queue
// before it is dropped. Meanwhile the process ring fills and the receive
// thread refuses new frames unacknowledged, so their senders send again.
constexpr int64_t kControlQueueWaitMs = 1000;
// With the 1000 ms limit this allows roughly 200 tries for one message before it is given up.
constexpr int64_t kControlQueueRetryMs = 5;

using Recv_Callback = int (*)(uint32_t ip, uint16_t command, uint16_t packet_id, const uint8_t* data, int length);

// What differs between the two channels, plus each one's own inner queue and thread. The records
// below are filled by position, so a new field must keep their order in step.
struct G9_Channel {
    Udp_Comm_Instance* ins;
    const char* name;
    const char* tag;
    uint16_t port;
    Udp_Item_Callback analyser;
    Recv_Callback callback;
    bool request_waits_for_ack;       // the second channel's request
    Udp_Common_Queue inner;           // g9_ipc_msg_queue: nothing posts there
    pthread_t inner_thread;
    bool started;
};

G9_Channel g9{&one_g9_ipc_ins, "g9_ipc", "G9-IPC", G9_IPC_PORT, g9_ipc_udp_recv_anaylasis,
              api_udp_g9_ipc_recv_callback, false, {}, {}, false};
G9_Channel g9b{&one_g9_ipc2_ins, "g9_ipc2", "G9-IPC2", G9_IPC2_PORT, g9_ipc2_udp_recv_anaylasis,
               api_udp_g9_ipc2_recv_callback, true, {}, {}, false};

using Exchange = Udp_Exchange;

// Returns the caller's buffer so that the call can stand directly among log arguments; the buffer
// must hold NET_IP_STR_SIZE bytes.
const char* ip_text(uint32_t ip, char* buffer)
{
    ConvertIpInt2IpStr(ip, buffer);
    return buffer;
}

void g9_ipc_inner_recv_anaylasis(uint8_t*, int) {}

// Ages the channel's response slots. The pop from the inner queue serves as the loop's pause, and
// udp_age_step turns the time since the mark into the step by which the slots grow older, so
// uneven wake-ups do not distort their life.
void* g9_ipc_msg_process(void* arg)
{
    auto* ch = static_cast<G9_Channel*>(arg);
    int64_t mark = plat_mono_ms();
    for (;;) {
        uint8_t* message = nullptr;
        int length = pop_udp_common_queue(&ch->inner, &message, UDP_POLL_MS);
        if (length > 0) {
            g9_ipc_inner_recv_anaylasis(message, length);
            purge_udp_common_queue(&ch->inner);
        }
        uint32_t step = udp_age_step(&mark);
        if (step > 0) poll_all_business_recv_array(&ch->ins->rsp_slots, step);
    }
    return nullptr;
}

// The started flag is set before any setup, so a second call does nothing and returns 0 whatever
// the first one returned. A failed ring or socket setup still lets the slots, queue and thread be
// created, and the -1 is kept in result until the end.
int init_channel(G9_Channel& ch)
{
    if (ch.started) return 0;
    ch.started = true;
    ch.ins->packet_id.store(0);
    int result = 0;
    if (init_one_udp_comm_rt_buff(ch.ins, G9_IPC_RING_SIZE, ch.analyser, G9_IPC_RING_SIZE, nullptr) < 0) result = -1;
    // The socket is opened only when the rings exist, because received data needs them.
    if (result == 0 && init_one_udp_comm_rt_type(ch.ins, ch.name, UDP_KIND_UNICAST, ch.port, ch.port, nullptr) < 0) {
        TAG_LOG(ch.tag, "%s is not up on %s port %u: the command channel is off", ch.name, util_net_interface(),
                ch.port);
        result = -1;
    }
    init_one_send_array(&ch.ins->rsp_slots);
    init_udp_common_queue(&ch.inner, G9_IPC_INNER_QUEUE_SIZE, g9_ipc_inner_recv_anaylasis);
    int r = pthread_create(&ch.inner_thread, nullptr, g9_ipc_msg_process, &ch);
    if (r != 0) {
        TAG_LOG(ch.tag, "Create task thread Failure,%s", strerror(r));
        return -1;
    }
    pthread_setname_np(ch.inner_thread, ch.port == G9_IPC_PORT ? "g9_ipc-age" : "g9_ipc2-age");
    if (result == 0) TAG_LOG(ch.tag, "init_one_g9_ipc ok!..........");
    return result;
}

// Waits for the acknowledge of a joined send slot.
bool wait_ack(G9_Channel& ch, Exchange& ack, int ms)
{
    if (ack.wait(ms)) return true;
    // From here on no slot posts the semaphore, which ends with this call.
    release_one_array_waiter(&ch.ins->send_slots, &ack.sem);
    // An acknowledge may come between the time-out and the release, so the semaphore is looked at
    // once more; such a late one still counts as success.
    return ack.taken();
}

// Waits for a response slot; on time-out the slot goes, so that a late
// response never writes into the caller's buffer after the call returned.
bool wait_response(G9_Channel& ch, Exchange& rsp, uint16_t packet_id, uint16_t command)
{
    if (rsp.wait(G9_RSP_WAIT_MS)) return true;
    dele_one_business_recv_array(&ch.ins->rsp_slots, packet_id, command);
    // Asked only after the slot is gone: a response that slipped in before the removal has already
    // filled the caller's buffer and is reported as received.
    return rsp.taken();
}

// Returns 0 only once the peer has acknowledged. The packet id comes from the caller because a
// response must carry the id of its request, while a plain command takes a fresh one.
int send_with_ack(G9_Channel& ch, uint32_t ip, uint16_t command, uint16_t packet_id, const void* data, int length)
{
    char text[NET_IP_STR_SIZE];
    Exchange ack;
    // The slot keeps a pointer to the semaphore on this stack frame, so every path that got a slot
    // must go through wait_ack before returning.
    int slot = one_udp_comm_trs_api(ch.ins, ip, command, packet_id, 1, data, length, &ack.sem);
    if (slot == UDP_TRS_NO_SLOT) {
        TAG_LOG(ch.tag, "no send slot free: command 0x%04x id %u to %s went out once, unconfirmed", command,
                packet_id, ip_text(ip, text));
        return -1;
    }
    if (slot < 0) return -1;
    if (wait_ack(ch, ack, G9_ACK_WAIT_MS)) return 0;
    TAG_LOG(ch.tag, "no acknowledge of command 0x%04x id %u from %s", command, packet_id, ip_text(ip, text));
    return -1;
}

// With no semaphore to post, 0 means only that the frame was accepted for sending, not that the
// peer received it.
int send_without_ack(G9_Channel& ch, uint32_t ip, uint16_t command, const void* data, int length)
{
    uint16_t packet_id = udp_comm_next_packet_id(ch.ins);
    return one_udp_comm_trs_api(ch.ins, ip, command, packet_id, 1, data, length, nullptr) >= 0 ? 0 : -1;
}

// Sends a command and waits for its answer, recognised by the same packet id and a command word
// raised by UDP_RSP_OFFSET. A channel either waits for the response alone or first for the
// acknowledge and then for the response.
int send_request(G9_Channel& ch, uint32_t ip, uint16_t command, const void* data, int length, void* response,
                 uint32_t* response_length)
{
    const uint16_t packet_id = udp_comm_next_packet_id(ch.ins);
    const uint16_t rsp_command = static_cast<uint16_t>(command + UDP_RSP_OFFSET);
    Exchange rsp;
    // The response slot is joined before the request is sent; a quick answer would otherwise find
    // no slot and go to the control task as an ordinary command.
    int joined = join_one_business_recv_array(&ch.ins->rsp_slots, packet_id, rsp_command, UDP_RSP_LIFE_MS, response,
                                              response_length, &rsp.sem);
    if (!ch.request_waits_for_ack) {
        int sent = one_udp_comm_trs_api(ch.ins, ip, command, packet_id, 1, data, length, nullptr);
        if (sent < 0) {
            // The slot refers to the local semaphore and the caller's buffer, so it must not
            // outlive this call.
            if (joined >= 0) dele_one_business_recv_array(&ch.ins->rsp_slots, packet_id, rsp_command);
            return -1;
        }
        if (joined < 0) return -1;  // the request went out; its answer reaches the control task
        return wait_response(ch, rsp, packet_id, rsp_command) ? 0 : -1;
    }
    Exchange ack;
    int sent = one_udp_comm_trs_api(ch.ins, ip, command, packet_id, 1, data, length, &ack.sem);
    // Either step may have succeeded without the other, so each is undone on its own: the response
    // slot is removed, and the send slot lets go of the semaphore that is about to leave scope.
    if (joined < 0 || sent < 0) {
        if (joined >= 0) dele_one_business_recv_array(&ch.ins->rsp_slots, packet_id, rsp_command);
        if (sent >= 0) release_one_array_waiter(&ch.ins->send_slots, &ack.sem);
        return -1;
    }
    if (!wait_ack(ch, ack, G9_ACK_WAIT_MS)) {
        // On this channel a missing acknowledge ends the request with -1, without looking at
        // whether a response has come.
        dele_one_business_recv_array(&ch.ins->rsp_slots, packet_id, rsp_command);
        return -1;
    }
    return wait_response(ch, rsp, packet_id, rsp_command) ? 0 : -1;
}

// Only the type byte changes; the rest of the echo goes back as it came, so the sender can match
// it to its request.
void send_echo_reply(G9_Channel& ch, const uint8_t* frame, uint32_t ip)
{
    uint8_t reply[UDP_ECHO_SIZE];
    memcpy(reply, frame, sizeof reply);
    reply[1] = UDP_TYPE_ECHO_RSP;
    create_one_send_pack_ext(ch.ins, ip, reply, sizeof reply);
}

// Sorts a received frame by its type byte. Anything shorter than an echo frame is dropped, so the
// address and type can be read; a data frame must also hold the full frame overhead.
void analyse(G9_Channel& ch, uint8_t* frame, int length)
{
    if (length < UDP_ECHO_SIZE) return;
    const uint32_t ip = udp_get_ip(frame + UDP_FRAME_ADDR);
    switch (frame[1]) {
    case UDP_TYPE_DATA: {
        if (length < UDP_FRAME_OVERHEAD) return;
        // The receive thread left the command in host order (little-endian).
        const uint16_t command = udp_get_le16(frame + UDP_FRAME_CMD);
        const uint16_t packet_id = udp_get_le16(frame + UDP_FRAME_ID);
        const uint8_t* data = frame + UDP_FRAME_HEAD;
        const int data_length = length - UDP_FRAME_HEAD;  // payload and sum byte
        // A waiting request takes its response here and the control task never sees it. A response
        // whose slot has expired or was removed falls through to the callback like any other
        // command.
        if (trig_one_business_recv_array(&ch.ins->rsp_slots, packet_id, command, data, data_length) >= 0) return;
        ch.callback(ip, command, packet_id, data, data_length);
        return;
    }
    case UDP_TYPE_ECHO_REQ: send_echo_reply(ch, frame, ip); return;
    case UDP_TYPE_ECHO_RSP: return;
    // Other types are handed on whole, head included, as a raw datagram.
    default: api_udp_transfer_recv_callback(frame, length); return;
    }
}

// Set after a post gave up: while the control task does not take its
// messages, later posts try once instead of waiting again.
std::atomic<bool> control_stalled{false};

// Posts one message, trying again while the queue answers with a positive value (full) and
// stopping at once on a negative one (no control task). It blocks its caller for up to the wait
// limit. The stalled flag is shared by both channels, so a queue that stayed full for one also
// shortens the other's wait.
int post_to_control(const char* tag, const uint8_t* message, int length)
{
    // When stalled, the limit is the present moment: the first try still happens, and a full queue
    // then ends the loop without a sleep. One successful post restores the full wait.
    const int64_t give_up = plat_mono_ms() + (control_stalled.load() ? 0 : kControlQueueWaitMs);
    for (;;) {
        int r = API_add_message_to_suvey_queue(message, length);
        if (r == 0) {
            control_stalled.store(false);
            return 0;
        }
        if (r < 0) {
            TAG_LOG(tag, "control task not running: command 0x%04x dropped", udp_get_le32(message + 12));
            return -1;
        }
        if (plat_mono_ms() >= give_up) {
            control_stalled.store(true);
            TAG_LOG(tag, "control queue full: command 0x%04x id %u dropped", udp_get_le32(message + 12),
                    udp_get_le32(message + 16));
            return -1;
        }
        plat_sleep_ms(kControlQueueRetryMs);
    }
}

// Wraps a framed command with its sender and ids for the control task. A negative length counts as
// empty.
int post_command(const char* tag, uint32_t ip, uint16_t node_id, uint16_t command, uint16_t packet_id,
                 const uint8_t* data, int length)
{
    char text[NET_IP_STR_SIZE];
    if (length < 0) length = 0;
    // Must come before the build, since the message is assembled in a fixed array on the stack.
    if (length > UDP_CMD_MSG_DATA_MAX) {
        TAG_LOG(tag, "command 0x%04x id %u from %s carries %d bytes, more than %d: dropped", command, packet_id,
                ip_text(ip, text), length, UDP_CMD_MSG_DATA_MAX);
        return -1;
    }
    Udp_Cmd_Msg m;
    m.type = UDP_CMD_MSG_FRAMED;
    m.ip = ip;
    m.node_id = node_id;
    m.command = command;
    m.packet_id = packet_id;
    m.data = data;
    m.length = static_cast<uint32_t>(length);
    uint8_t message[UDP_CMD_MSG_MAX];
    int size = udp_cmd_msg_build(message, m);
    return post_to_control(tag, message, size);
}

}  // namespace

int init_g9_ipc_instance() { return init_channel(g9); }

int init_g9_ipc2_instance() { return init_channel(g9b); }

int api_udp_g9_ipc_send_data(uint32_t ip, uint16_t command, const void* data, int length)
{
    return send_with_ack(g9, ip, command, udp_comm_next_packet_id(g9.ins), data, length);
}

int api_udp_g9_ipc_send_data_without_ack(uint32_t ip, uint16_t command, const void* data, int length)
{
    return send_without_ack(g9, ip, command, data, length);
}

// The command word goes out as given: the caller passes the one already raised by UDP_RSP_OFFSET,
// with the request's packet id, or the requester's slot will not match.
int api_udp_g9_ipc_send_rsp(uint32_t ip, uint16_t command, uint16_t packet_id, const void* data, int length)
{
    return send_with_ack(g9, ip, command, packet_id, data, length);
}

int api_udp_g9_ipc_send_req(uint32_t ip, uint16_t command, const void* data, int length, void* response,
                            uint32_t* response_length)
{
    return send_request(g9, ip, command, data, length, response, response_length);
}

int api_udp_transfer_send_data(uint32_t ip, const void* data, int length)
{
    return one_udp_comm_trs_direct(g9.ins, ip, data, length);
}

int api_udp_g9_ipc_send_data_by_nodeid(uint16_t node_id, uint16_t command, const void* data, int length)
{
    return api_udp_g9_ipc_send_data(ip_of_node(node_id), command, data, length);
}

int api_udp_g9_ipc_send_data_by_nodeid_without_ack(uint16_t node_id, uint16_t command, const void* data, int length)
{
    return api_udp_g9_ipc_send_data_without_ack(ip_of_node(node_id), command, data, length);
}

int api_udp_g9_ipc_send_rsp_by_nodeid(uint16_t node_id, uint16_t command, uint16_t packet_id, const void* data,
                                      int length)
{
    return api_udp_g9_ipc_send_rsp(ip_of_node(node_id), command, packet_id, data, length);
}

// Resolves the node first and then behaves as the request by address, blocking until the response
// or the time-out.
int api_udp_g9_ipc_send_req_by_nodeid(uint16_t node_id, uint16_t command, const void* data, int length,
                                      void* response, uint32_t* response_length)
{
    return api_udp_g9_ipc_send_req(ip_of_node(node_id), command, data, length, response,
                                   response_length);
}

uint32_t qel_business_udp_stack_nodeid_trs2_ipaddr(uint16_t node_id) { return ip_of_node(node_id); }

uint16_t qel_business_udp_stack_ipaddr_trs2_nodeid(uint32_t ip) { return node_of_ip(ip); }

// For n = 7 the line is "007 12345" and a newline, 10 bytes, sent without the terminating NUL.
// Even the longest int fits the 32-byte buffer. No acknowledge is awaited, so 0 says only that the
// pack was created.
int NetTest(int n)
{
    char line[32];
    int length = snprintf(line, sizeof line, "%03d 12345\n", n);
    printf("%s", line);
    uint32_t ip = 0;
    ConvertIpStr2IpInt(kNetTestAddress, &ip);
    return create_one_send_pack(g9.ins, ip, UDP_TYPE_DATA, G9_NETTEST_COMMAND, udp_comm_next_packet_id(g9.ins),
                                line, length) < 0
               ? -1
               : 0;
}

int api_udp_g9_ipc2_send_data(uint32_t ip, uint16_t command, const void* data, int length)
{
    return send_with_ack(g9b, ip, command, udp_comm_next_packet_id(g9b.ins), data, length);
}

int api_udp_g9_ipc2_send_rsp(uint32_t ip, uint16_t command, uint16_t packet_id, const void* data, int length)
{
    return send_with_ack(g9b, ip, command, packet_id, data, length);
}

// Can block for the acknowledge wait and the response wait one after the other, as this channel's
// record asks for both.
int api_udp_g9_ipc2_send_req(uint32_t ip, uint16_t command, const void* data, int length, void* response,
                             uint32_t* response_length)
{
    return send_request(g9b, ip, command, data, length, response, response_length);
}

int api_udp_transfer2_send_data(uint32_t ip, const void* data, int length)
{
    return one_udp_comm_trs_direct(g9b.ins, ip, data, length);
}

// The item callback receives just the frame and its length, so each channel needs an entry point
// of its own to name its record.
void g9_ipc_udp_recv_anaylasis(uint8_t* frame, int length) { analyse(g9, frame, length); }

void g9_ipc2_udp_recv_anaylasis(uint8_t* frame, int length) { analyse(g9b, frame, length); }

int api_udp_g9_ipc_recv_callback(uint32_t ip, uint16_t command, uint16_t packet_id, const uint8_t* data, int length)
{
    return post_command(g9.tag, ip, node_of_ip(ip), command, packet_id, data, length);
}

// Node id 0 is passed here instead of one derived from the address, so the control task can tell
// the sender only by its IP.
int api_udp_g9_ipc2_recv_callback(uint32_t ip, uint16_t command, uint16_t packet_id, const uint8_t* data,
                                  int length)
{
    return post_command(g9b.tag, ip, 0, command, packet_id, data, length);
}

// Serves both channels, and its lines carry the first one's tag in either case. Only type, data
// and length are set; the sender's address is not passed on separately.
int api_udp_transfer_recv_callback(const uint8_t* datagram, int length)
{
    if (length < 0) length = 0;
    if (length > UDP_CMD_MSG_DATA_MAX) {
        TAG_LOG(g9.tag, "raw datagram of %d bytes, more than %d: dropped", length, UDP_CMD_MSG_DATA_MAX);
        return -1;
    }
    Udp_Cmd_Msg m;
    m.type = UDP_CMD_MSG_RAW;
    m.data = datagram;
    m.length = static_cast<uint32_t>(length);
    uint8_t message[UDP_CMD_MSG_MAX];
    int size = udp_cmd_msg_build(message, m);
    return post_to_control(g9.tag, message, size);
}
