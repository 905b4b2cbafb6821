// Parameter access over UDP on port 25008: the framed instance, the hand-over
// of parameter requests to the parameter server, the replies the server
// sends back and the client side used to reach another unit's parameters.
#include "net/resource/udp_io_server.h"

#include "base/store/io_param.h"
#include "base/store/io_server.h"
#include "base/util/line_limit.h"
#include "base/util/tag_log.h"
#include "base/util/util_net.h"
#include "net/resource/rs_transfer.h"
#include "net/udp/udp_stack.h"
#include "platform/fault_point.h"
#include "platform/plat_time.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <pthread.h>
#include <semaphore.h>

// Serves parameter access and resource transfer on one framed UDP instance. A received frame
// reaches udp_io_server_udp_recv_anaylasis, which first offers it to the response slots of
// requests sent from here and otherwise hands it to api_udp_io_serverc_recv_callback. That one
// refuses senders outside the subnet, passes transfer codes on and turns parameter requests into
// messages for the parameter server, whose answers leave through IoResponseToRemote. In the other
// direction the send functions wait on semaphores tied to the instance's send and response slots.
// init_udp_io_server_instance must run first; its thread ages the response slots.
Udp_Comm_Instance one_udp_io_server_ins;

namespace {

constexpr const char* kTag = "UDP-IO";
constexpr int kAckWaitMs = 2000;
constexpr int kReplyWaitMs = 5100;
constexpr int kInnerQueueSize = 100;
// How long a request waits for room in the parameter server's queue before
// it is dropped; meanwhile the process ring fills and the receive thread
// refuses new frames unacknowledged, so their senders send again.
constexpr int64_t kServerQueueWaitMs = 1000;
constexpr int64_t kServerQueueRetryMs = 5;

struct Io_Udp_State {
    Udp_Common_Queue inner;   // udp_io_server_msg_queue: nothing posts there
    pthread_t inner_thread{};
    bool started = false;
};
Io_Udp_State io_udp;

using Exchange = Udp_Exchange;

// Both command families share the port, and this test tells them apart. Reply codes such as 0x3091
// are absent: a reply that is waited for is matched to its response slot before this is asked.
bool is_transfer_command(uint16_t command)
{
    return (command >= 0x3001 && command <= 0x3004) || command == 0x3011 || command == 0x3012 ||
           (command >= 0x3101 && command <= 0x3105);
}

// Returns the caller's buffer so that the call can stand as a printf argument. The buffer must
// hold NET_IP_STR_SIZE bytes.
const char* ip_text(uint32_t ip, char* buffer)
{
    ConvertIpInt2IpStr(ip, buffer);
    return buffer;
}

void udp_io_server_inner_recv_anaylasis(uint8_t*, int) {}

void* udp_io_server_msg_process(void*)
{
    int64_t mark = plat_mono_ms();
    for (;;) {
        uint8_t* message = nullptr;
        // The bounded wait also paces the ageing below: without a message the loop still comes
        // round after UDP_POLL_MS.
        int length = pop_udp_common_queue(&io_udp.inner, &message, UDP_POLL_MS);
        if (length > 0) {
            udp_io_server_inner_recv_anaylasis(message, length);
            purge_udp_common_queue(&io_udp.inner);
        }
        uint32_t step = udp_age_step(&mark);
        if (step > 0) poll_all_business_recv_array(&one_udp_io_server_ins.rsp_slots, step);
    }
    return nullptr;
}

// Tries at once, then about every 5 ms until one second has passed, roughly 200 tries at most. The
// calling thread is blocked meanwhile.
int post_to_server(const Io_Param_Msg& m, int length)
{
    const int64_t give_up = plat_mono_ms() + kServerQueueWaitMs;
    for (;;) {
        int r = API_io_server_UDP_CMD_process(&m, length);
        if (r == 0) return 0;
        if (plat_mono_ms() >= give_up) {
            char text[NET_IP_STR_SIZE];
            TAG_LOG(kTag, "parameter server's queue full: command 0x%04x id %u from %s dropped", m.command,
                    m.packet_id, ip_text(m.ip, text));
            return -1;
        }
        plat_sleep_ms(kServerQueueRetryMs);
    }
}

bool wait_ack(Exchange& ack)
{
    if (ack.wait(kAckWaitMs)) return true;
    // The semaphore lives on the requester's stack, so the send slot must let go of it before that
    // frame ends. An acknowledge may still slip in between the timeout and this release; taken()
    // catches it, and it counts as success.
    release_one_array_waiter(&one_udp_io_server_ins.send_slots, &ack.sem);
    return ack.taken();
}

// A result of -1 does not prove that the peer got nothing: without a free slot the frame went out
// once, and after a timeout only the acknowledge may be missing. Callers that send again must
// expect the peer to see the data twice.
int send_with_ack(uint32_t ip, uint16_t command, uint16_t packet_id, const void* data, int length)
{
    char text[NET_IP_STR_SIZE];
    Exchange ack;
    int slot = one_udp_comm_trs_api(&one_udp_io_server_ins, ip, command, packet_id, 1, data, length, &ack.sem);
    if (slot == UDP_TRS_NO_SLOT) {
        TAG_LOG(kTag, "no send slot free: command 0x%04x id %u to %s went out once, unconfirmed", command, packet_id,
                ip_text(ip, text));
        return -1;
    }
    if (slot < 0) return -1;
    if (wait_ack(ack)) return 0;
    TAG_LOG(kTag, "no acknowledge of command 0x%04x id %u from %s", command, packet_id, ip_text(ip, text));
    return -1;
}

// The reply dump; a secret parameter's bytes are shown as "**".
void print_reply(const Io_Param_Msg& m, const uint8_t* reply, int length)
{
    // The head bytes stay readable, so the dump still shows which parameter was answered.
    const bool secret = io_param_is_secret(m.index);
    printf("len = %d ", length);
    printf("pbuf = ");
    for (int i = 0; i < length; i++) {
        if (secret && i >= UDP_IO_REPLY_HEAD)
            printf("** ");
        else
            printf("%02x ", reply[i]);
    }
    printf("\n");
}

}  // namespace

int init_udp_io_server_instance()
{
    if (io_udp.started) return 0;
    // Set before the work starts: the setup is tried once, and later calls return 0 without
    // repeating it.
    io_udp.started = true;
    Udp_Comm_Instance* ins = &one_udp_io_server_ins;
    ins->packet_id.store(0);
    int result = 0;
    if (init_one_udp_comm_rt_buff(ins, UDP_IO_SERVER_BUFFER, udp_io_server_udp_recv_anaylasis, UDP_IO_SERVER_BUFFER,
                                  nullptr) < 0)
        result = -1;
    if (result == 0 && init_one_udp_comm_rt_type(ins, "udp_io_server", UDP_KIND_UNICAST, UDP_IO_SERVER_PORT,
                                                 UDP_IO_SERVER_PORT, nullptr) < 0) {
        TAG_LOG(kTag, "udp_io_server is not up on %s port %u: parameter access over UDP is off",
                util_net_interface(), UDP_IO_SERVER_PORT);
        result = -1;
    }
    // Response slots and the ageing thread are set up even when the sockets failed; result keeps
    // the -1 for the caller.
    init_one_send_array(&ins->rsp_slots);
    init_udp_common_queue(&io_udp.inner, kInnerQueueSize, udp_io_server_inner_recv_anaylasis);
    int r = pthread_create(&io_udp.inner_thread, nullptr, udp_io_server_msg_process, nullptr);
    // pthread_create returns the error number instead of setting errno, hence strerror(r).
    if (r != 0) {
        TAG_LOG(kTag, "Create task thread Failure,%s", strerror(r));
        return -1;
    }
    pthread_setname_np(io_udp.inner_thread, "udp_io-age");
    if (result == 0) TAG_LOG(kTag, "init_udp_io_server ok!..........");
    return result;
}

void udp_io_server_udp_recv_anaylasis(uint8_t* frame, int length)
{
    // Frames that are too short are turned away before the fixed offsets below are read.
    if (frame == nullptr || length < UDP_FRAME_OVERHEAD || frame[1] != UDP_TYPE_DATA) return;
    const uint32_t ip = udp_get_ip(frame + UDP_FRAME_ADDR);
    // The receive thread left the command in host order (little-endian).
    const uint16_t command = udp_get_le16(frame + UDP_FRAME_CMD);
    const uint16_t packet_id = udp_get_le16(frame + UDP_FRAME_ID);
    const uint8_t* data = frame + UDP_FRAME_HEAD;
    const int data_length = length - UDP_FRAME_HEAD;  // still counts the check byte
    // A reply is recognised by packet id and command together. The slot gets the data with its
    // check byte, which is why api_udp_io_server_send_req counts that byte in the reply length.
    if (trig_one_business_recv_array(&one_udp_io_server_ins.rsp_slots, packet_id, command, data, data_length) >= 0)
        return;
    api_udp_io_serverc_recv_callback(ip, command, packet_id, data, data_length);
}

// Reads the request as: byte 0 skipped, address in 1-2 and index in 3-4 (high byte first), value
// length in 5, flags in 6, value from 7. For a write, 00 00 01 00 20 02 00 05 06 gives address 1,
// index 32, length 2 and the value 05 06. When the result is UDP_IO_MSG_DROPPED, neither output
// has been written.
int udp_io_server_param_message(uint32_t ip, uint16_t command, uint16_t packet_id, const uint8_t* data,
                                int length, Io_Param_Msg* message, int* message_length)
{
    if (message == nullptr || message_length == nullptr) return UDP_IO_MSG_DROPPED;
    uint8_t type = 0;
    switch (command) {
    case UDP_IO_CMD_READ: type = IO_MSG_REMOTE_READ; break;
    case UDP_IO_CMD_WRITE: type = IO_MSG_REMOTE_WRITE; break;
    case UDP_IO_CMD_FACTORY: type = IO_MSG_REMOTE_FACTORY; break;
    default: return UDP_IO_MSG_DROPPED;
    }
    uint8_t request[UDP_IO_REQUEST_MAX] = {};
    // Data beyond 36 bytes is cut off; a negative length becomes 0 and fails the head test below.
    const int n = std::clamp(length, 0, UDP_IO_REQUEST_MAX);
    if (data == nullptr || n < UDP_IO_REQUEST_HEAD) return UDP_IO_MSG_DROPPED;
    memcpy(request, data, static_cast<size_t>(n));
    const int value_bytes = n - UDP_IO_REQUEST_HEAD;  // what arrived after the head

    Io_Param_Msg& m = *message;
    m = Io_Param_Msg{};
    m.head = {TASK_ID_IO_SERVER, TASK_ID_IO_SERVER, type, 0};
    m.ip = ip;
    m.command = command;
    m.packet_id = packet_id;
    m.address = udp_get_be16(request + 1);
    m.index = udp_get_be16(request + 3);
    // The cap bounds the copy into m.data; the write case then compares the capped length with
    // what arrived.
    m.length = std::min<uint8_t>(request[5], IO_VALUE_MAX);
    m.flags = request[6];
    m.result = IO_RESULT_REQUEST;
    switch (command) {
    case UDP_IO_CMD_WRITE:
        // The value must have arrived whole: nothing but the received bytes
        // may reach the table.
        if (m.length > value_bytes) {
            // Example: 10 data bytes leave 3 value bytes after the head, so an announced length of
            // 3 is built and 4 ends here. With length 0 and the result set, the message can go
            // back as a refusal without a value.
            m.length = 0;
            m.result = IO_RESULT_BAD_INDEX;
            *message_length = IO_MSG_HEAD_LEN;
            return UDP_IO_MSG_SHORT;
        }
        memcpy(m.data, request + UDP_IO_REQUEST_HEAD, m.length);
        *message_length = IO_MSG_HEAD_LEN + m.length;
        break;
    case UDP_IO_CMD_READ:
        // Two bytes carried along; zeros for what did not arrive.
        memcpy(m.data, request + UDP_IO_REQUEST_HEAD, 2);
        *message_length = IO_MSG_HEAD_LEN + 2;
        break;
    default:
        // A factory request carries no value, so a length byte sent with it is ignored.
        m.length = 0;
        *message_length = IO_MSG_HEAD_LEN;
        break;
    }
    return UDP_IO_MSG_BUILT;
}

int api_udp_io_serverc_recv_callback(uint32_t ip, uint16_t command, uint16_t packet_id, const uint8_t* data,
                                     int length)
{
    char text[NET_IP_STR_SIZE];
    // Tested before the command is looked at, so it covers transfer commands as well as parameter
    // requests.
    if (!IpIsOnLocalSubnet(ip)) {
        static Line_Limit refusals;
        if (line_limit_take(refusals, "udp_io_server: refused commands"))
            printf("command 0x%04X from %s refused: not on this unit's subnet\n", command, ip_text(ip, text));
        return -1;
    }
    // The transfer side gets the length with the check byte; the parameter path below takes it off
    // with length - 1.
    if (is_transfer_command(command)) return RsTrsCmd_Process(ip, command, packet_id, data, length);
    Io_Param_Msg m;
    int message_length = 0;
    switch (udp_io_server_param_message(ip, command, packet_id, data, length - 1, &m, &message_length)) {
    case UDP_IO_MSG_BUILT: return post_to_server(m, message_length);
    case UDP_IO_MSG_SHORT:
        TAG_LOG(kTag, "write of parameter %u from %s announces more value bytes than arrived: refused", m.index,
                ip_text(ip, text));
        // The message was filled in before the length test, so it already holds the peer, command
        // and packet id the refusal needs. A write addressed elsewhere is logged and not answered.
        if (m.address == IO_ADDR_THIS_UNIT) IoResponseToRemote(&m);
        return -1;
    default:
        // Known commands are logged because they were malformed; an unknown command ends in -1
        // without a line.
        if (command == UDP_IO_CMD_READ || command == UDP_IO_CMD_WRITE || command == UDP_IO_CMD_FACTORY)
            TAG_LOG(kTag, "command 0x%04x from %s with %d data bytes, shorter than its head: dropped", command,
                    ip_text(ip, text), length);
        return -1;
    }
}

int IoResponseToRemote(const Io_Param_Msg* message)
{
    if (message == nullptr) return -1;
    const Io_Param_Msg& m = *message;
    plat_fault_point("io_reply_to_remote");
    uint8_t reply[UDP_IO_REPLY_HEAD + IO_VALUE_MAX];
    // The low command byte plus the reply offset: 0x1101 gives 0x81 and 0x1103 gives 0x83, the
    // factory reply that is laid out differently below.
    const uint8_t code = static_cast<uint8_t>((m.command & 0xFF) + UDP_RSP_OFFSET);
    const int value_length = std::min<int>(m.length, IO_VALUE_MAX);
    reply[0] = code;
    if (code == 0x83) {
        // The factory-values reply carries address and index low byte first.
        reply[1] = static_cast<uint8_t>(m.address);
        reply[2] = static_cast<uint8_t>(m.address >> 8);
        reply[3] = static_cast<uint8_t>(m.index);
        reply[4] = static_cast<uint8_t>(m.index >> 8);
    } else {
        udp_put_be16(reply + 1, m.address);
        udp_put_be16(reply + 3, m.index);
    }
    // The factory reply announces length 0 and ends after its 8 head bytes; the others append the
    // value.
    reply[5] = static_cast<uint8_t>(code == 0x83 ? 0 : value_length);
    reply[6] = m.flags;
    reply[7] = m.result;
    int n = UDP_IO_REPLY_HEAD;
    if (code != 0x83) {
        memcpy(reply + n, m.data, static_cast<size_t>(value_length));
        n += value_length;
    }
    print_reply(m, reply, n);
    // Queued with one resend, without waiting: the server serves on.
    const uint16_t command = static_cast<uint16_t>(m.command + UDP_RSP_OFFSET);
    int r = one_udp_comm_trs_api(&one_udp_io_server_ins, m.ip, command, static_cast<uint16_t>(m.packet_id), 1, reply,
                                 n, nullptr);
    // A missing send slot is not an error here: the frame has then gone out once, merely without a
    // resend.
    if (r == UDP_TRS_REFUSED) {
        char text[NET_IP_STR_SIZE];
        TAG_LOG(kTag, "reply 0x%04x id %u to %s not sent: no room to queue it", command, m.packet_id,
                ip_text(m.ip, text));
        return -1;
    }
    return 0;
}

int api_udp_io_server_send_rsp(uint32_t ip, uint16_t command, uint16_t packet_id, const void* data, int length)
{
    return send_with_ack(ip, command, packet_id, data, length);
}

int api_udp_io_server_send_data(uint32_t ip, uint16_t command, const void* data, int length)
{
    return send_with_ack(ip, command, udp_comm_next_packet_id(&one_udp_io_server_ins), data, length);
}

// Blocks the caller for up to about 7.1 s: 2000 ms for the acknowledge and 5100 ms for the reply.
// Once the arguments are accepted, *reply_length is 0 on failure.
int api_udp_io_server_send_req(uint32_t ip, uint16_t command, const uint8_t* data, int length, uint8_t* reply,
                               int* reply_length)
{
    Udp_Comm_Instance* ins = &one_udp_io_server_ins;
    if (reply == nullptr || reply_length == nullptr || *reply_length < 0) return -1;
    const uint16_t packet_id = udp_comm_next_packet_id(ins);
    const uint16_t rsp_command = static_cast<uint16_t>(command + UDP_RSP_OFFSET);
    // Goes in as the room in reply and comes back as the number of bytes stored.
    uint32_t capacity = static_cast<uint32_t>(*reply_length);
    *reply_length = 0;
    Exchange rsp;
    // Joined before the request is sent, because the reply can arrive before the send call returns
    // and would find no slot.
    if (join_one_business_recv_array(&ins->rsp_slots, packet_id, rsp_command, UDP_RSP_LIFE_MS, reply, &capacity,
                                     &rsp.sem) < 0)
        return -1;
    Exchange ack;
    int sent = one_udp_comm_trs_api(ins, ip, command, packet_id, 1, data, length, &ack.sem);
    if (sent < 0 || !wait_ack(ack)) {
        if (sent >= 0) release_one_array_waiter(&ins->send_slots, &ack.sem);
        // The slot refers to the caller's buffer and to the semaphore on this stack, so it must be
        // gone before returning.
        dele_one_business_recv_array(&ins->rsp_slots, packet_id, rsp_command);
        return -1;
    }
    if (!rsp.wait(kReplyWaitMs)) {
        // Removing the slot first settles the race with a reply arriving at the deadline: after
        // that nothing more can be stored, and taken() tells whether it came in time.
        dele_one_business_recv_array(&ins->rsp_slots, packet_id, rsp_command);
        if (!rsp.taken()) return -1;
    }
    *reply_length = static_cast<int>(capacity);
    return 0;
}
