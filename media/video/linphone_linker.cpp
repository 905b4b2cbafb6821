// The unit-to-unit video link requests on UDP port 28002 (instance
// "linphone_linker"): link and unlink requests, their responses and the
// receive handler that starts or stops this unit's side of the external
// video program (media/video/linphone_video.cpp).
#include "media/video/linphone_linker.h"

#include "base/runtime/vdp_task.h"
#include "base/util/tag_log.h"
#include "base/util/util_net.h"
#include "media/video/linphone_video.h"
#include "net/udp/udp_stack.h"
#include "platform/plat_time.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <pthread.h>

// Sends blocking link and unlink requests to a peer and answers the peer's own, with all state in
// one shared record. A request takes an id, joins a response slot, sends its frame, waits for the
// acknowledge and then for the response, and returns the link state it finds. The receive handler
// stores that state and wakes the slot; for an incoming request it starts or stops the local
// program and sends the outcome back under the same id. A detached thread ages the response slots.
// init_one_linphone_linker must have run first, or a request returns at once with its
// no-acknowledge state.
#define VLOG(...) TAG_LOG("V", __VA_ARGS__)

namespace {

constexpr uint32_t kRingSize = 500;
// The slot is joined before the request frame goes out, so its life also has to cover the wait for
// the acknowledge.
constexpr uint32_t kRspLifeMs = 10000;
constexpr int kAckWaitMs = 2000;
constexpr int kRspWaitMs = 12000;

struct Linphone_Linker {
    Udp_Comm_Instance ins;
    std::atomic<int> link_mode{LINPHONE_MODE_NONE};
    // Also the way a result reaches the requester: the receive handler stores it here and
    // request() reads it back after waking.
    std::atomic<int> link_state{LINPHONE_LINKING};
    std::atomic<uint32_t> request_counter{0};
    Udp_Slot_Array rsp_slots;
    // The peer the last request went to: its responses are the only ones taken.
    std::atomic<uint32_t> asked_ip{0};
};
Linphone_Linker one_linphone_linker;

Vdp_Common_Queue linphone_msg_queue;
pthread_t linphone_linker_process_pid;
std::once_flag started_once;
std::atomic<bool> started{false};

uint32_t host(uint32_t ip) { return ntohl(ip); }

// Writes the low byte first whatever the processor's order: 2 becomes 02 00 00 00.
void put32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; i++) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
// Each byte is widened to unsigned before its shift; a top byte of 0x80 or more shifted by 24 as
// an int would not fit.
uint32_t get32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

// Gives the receive handler the signature the instance setup takes; its return code is dropped
// here.
void process_item(uint8_t* item, int length) { linphone_linker_udp_recv_anaylasis(item, length); }

// A reliable frame with one resend; true when its acknowledge came in time.
bool send_acked(uint32_t ip, uint16_t command, uint16_t id, const uint8_t* data, int length)
{
    // The semaphore lives in this stack frame, so nothing may still hold its address when the
    // function returns.
    Udp_Exchange ack;
    Linphone_Linker& l = one_linphone_linker;
    // A frame that could not be sent gives the same false as an acknowledge that never came;
    // callers do not tell the two apart.
    if (one_udp_comm_trs_api(&l.ins, ip, command, id, 1, data, length, &ack.sem) < 0) return false;
    if (ack.wait(kAckWaitMs)) return true;
    // Withdraws the waiter before the frame holding the semaphore goes away.
    release_one_array_waiter(&l.ins.send_slots, &ack.sem);
    // An acknowledge can land between the timeout and the release above; asking once more counts
    // it instead of reporting a false timeout.
    return ack.taken();
}

// What differs between link and unlink: the log name, the command and the four states. request()
// holds the common sequence.
struct Request_Words {
    const char* name;
    uint16_t command;
    int start_state, no_ack, no_rsp, done;
};
constexpr Request_Words kLink = {"api_one_linphone_linker_req", LINPHONE_LINK_REQ, LINPHONE_LINKING,
                                 LINPHONE_LINK_NO_ACK, LINPHONE_LINK_NO_RSP, LINPHONE_LINKED};
constexpr Request_Words kUnlink = {"api_one_linphone_unlink_req", LINPHONE_UNLINK_REQ, LINPHONE_UNLINKING,
                                   LINPHONE_UNLINK_NO_ACK, LINPHONE_UNLINK_NO_RSP, LINPHONE_UNLINKED};

// Runs one request to its end on the caller's thread and returns a link state. Requests share
// link_state and asked_ip, so both describe the latest one.
int request(const Request_Words& w, uint32_t ip, uint32_t direction, uint32_t auto_talk)
{
    Linphone_Linker& l = one_linphone_linker;
    if (!started.load()) {
        VLOG("%s: the link is not started, nothing sent", w.name);
        l.link_state.store(w.no_ack);
        return w.no_ack;
    }
    // fetch_add gives the old value, so the first id is 1. Only 16 bits travel: after 65535 comes
    // 0.
    const uint16_t id = static_cast<uint16_t>(l.request_counter.fetch_add(1) + 1);
    // State and peer are set before anything is sent, because the response can be handled before
    // the acknowledge wait ends. A later store would overwrite its result, and the handler would
    // drop it as coming from a peer not asked.
    l.link_state.store(w.start_state);
    l.asked_ip.store(ip);
    VLOG("%s to 0x%08x,cmd =%d, id =%d, dir = %u, auto = %u ...", w.name, host(ip), w.command, id, direction,
         auto_talk);
    // A response command is its request's plus one: link 1 to 2, unlink 3 to 4.
    const uint16_t rsp_command = static_cast<uint16_t>(w.command + 1);
    uint8_t reply[LINPHONE_LINK_RSP_DATA];
    uint32_t reply_length = sizeof reply;
    Udp_Exchange rsp;
    // Joined ahead of the send so that a very quick response finds its slot. The slot is given
    // pointers to the local buffer, length and semaphore, so the paths that end without a response
    // delete it before returning.
    const bool joined =
        join_one_business_recv_array(&l.rsp_slots, id, rsp_command, kRspLifeMs, reply, &reply_length, &rsp.sem) >= 0;
    uint8_t data[LINPHONE_LINK_REQ_DATA];
    put32(data, direction);
    put32(data + 4, auto_talk);
    if (!send_acked(ip, w.command, id, data, sizeof data)) {
        // The request counts as undelivered, so its response slot goes too.
        if (joined) dele_one_business_recv_array(&l.rsp_slots, id, rsp_command);
        VLOG("%s,wait ack --- timeout ---", w.name);
        l.link_state.store(w.no_ack);
        return w.no_ack;
    }
    // A response slot the engine refused is never waited on: no response.
    bool answered = joined && rsp.wait(kRspWaitMs);
    if (!answered && joined) {
        // Deleting the slot first settles the race with a response arriving at the timeout;
        // taken() then tells whether one got in.
        dele_one_business_recv_array(&l.rsp_slots, id, rsp_command);
        answered = rsp.taken();
    }
    if (!answered) {
        VLOG("%s,wait rsp ---have no rsp---", w.name);
        l.link_state.store(w.no_rsp);
        return w.no_rsp;
    }
    // The outcome comes from link_state, not from the reply buffer. A refusal therefore returns
    // the refused state and logs "er!".
    const int state = l.link_state.load();
    if (state == w.done) VLOG("%s ok!", w.name);
    else VLOG("%s er!", w.name);
    return state;
}

// Sends the answer to a received request and records what became of it. The local program has
// already been started or stopped by the time the receive handler calls this.
int respond(const char* name, uint16_t command, uint32_t ip, const uint8_t* frame, uint32_t result, int done,
            int refused, int no_ack)
{
    Linphone_Linker& l = one_linphone_linker;
    // The peer matches the answer by its own request's id, so the id is copied from that frame and
    // not drawn from request_counter.
    const uint16_t id = static_cast<uint16_t>(frame[UDP_FRAME_ID] | frame[UDP_FRAME_ID + 1] << 8);
    uint8_t data[LINPHONE_LINK_RSP_DATA];
    put32(data, result);
    VLOG("%s...", name);
    if (!send_acked(ip, command, id, data, sizeof data)) {
        VLOG("%s,wait ack --- timeout ---", name);
        // An undelivered answer is recorded as not acknowledged, whether it said accepted or
        // refused.
        l.link_state.store(no_ack);
        return no_ack;
    }
    VLOG("%s ok!", name);
    // The state records the response delivered and what it said.
    const int state = result == LINPHONE_RESULT_ACCEPTED ? done : refused;
    l.link_state.store(state);
    return state;
}

void response_received(uint16_t id, uint16_t request_command, uint32_t result, int accepted, int refused)
{
    Linphone_Linker& l = one_linphone_linker;
    // Stored before the slot is triggered, since the waiting request reads link_state as soon as
    // it wakes. Any result other than 1 counts as refused.
    l.link_state.store(result == LINPHONE_RESULT_ACCEPTED ? accepted : refused);
    uint8_t word[4];
    put32(word, result);
    if (trig_one_business_recv_array(&l.rsp_slots, id, static_cast<uint16_t>(request_command + 1), word,
                                     sizeof word) >= 0)
        VLOG("recv one vd_rsp match command ok,id=%d", id);
    else
        VLOG("recv one vd_rsp none-match command,id=%d", id);
}

}  // namespace

int init_one_linphone_linker()
{
    // Callers arriving during the first setup wait for it to finish; later ones skip it and get 0.
    std::call_once(started_once, [] {
        Linphone_Linker& l = one_linphone_linker;
        l.link_mode.store(LINPHONE_MODE_NONE);
        l.request_counter.store(0);
        l.ins.packet_id.store(0);
        if (init_one_udp_comm_rt_buff(&l.ins, kRingSize, process_item, kRingSize, nullptr) < 0 ||
            init_one_udp_comm_rt_type(&l.ins, "linphone_linker", UDP_KIND_UNICAST, LINPHONE_LINK_PORT,
                                      LINPHONE_LINK_PORT, nullptr) < 0)
            VLOG("init_one_linphone_linker: the instance is not whole");
        init_one_send_array(&l.rsp_slots);
        init_vdp_common_queue(&linphone_msg_queue, 500, nullptr, nullptr);
        if (pthread_create(&linphone_linker_process_pid, nullptr, linphone_linker_msg_process, &linphone_msg_queue) !=
            0) {
            VLOG("Create task thread Failure,%s", strerror(errno));
        } else {
            // The thread loops for the life of the process and nobody joins it.
            pthread_detach(linphone_linker_process_pid);
        }
        // Set last, so a request that sees true also finds the instance and the slots set up.
        started.store(true);
        VLOG("init_one_linphone_linker ok!");
    });
    return 0;
}

bool linphone_linker_started() { return started.load(); }

int api_one_linphone_linker_req(uint32_t ip, uint32_t direction, uint32_t auto_talk)
{
    return request(kLink, ip, direction, auto_talk);
}

// An unlink frame keeps the 8-byte layout of a link request; its automatic-talk word is sent as 0.
int api_one_linphone_unlink_req(uint32_t ip, uint32_t direction) { return request(kUnlink, ip, direction, 0); }

int api_one_linphone_linker_rsp(uint32_t ip, const uint8_t* frame, uint32_t result)
{
    return respond("api_one_linphone_linker_rsp", LINPHONE_LINK_RSP, ip, frame, result, LINPHONE_LINKED,
                   LINPHONE_LINK_REFUSED, LINPHONE_LINK_NO_ACK);
}

int api_one_linphone_unlink_rsp(uint32_t ip, const uint8_t* frame, uint32_t result)
{
    return respond("api_one_linphone_unlink_rsp", LINPHONE_UNLINK_RSP, ip, frame, result, LINPHONE_UNLINKED,
                   LINPHONE_UNLINK_REFUSED, LINPHONE_UNLINK_NO_ACK);
}

int linphone_linker_udp_recv_anaylasis(const uint8_t* item, int length)
{
    // The length test comes first, since the header fields are read straight from the item below.
    if (item == nullptr || length < UDP_FRAME_OVERHEAD || item[1] != UDP_TYPE_DATA) return -1;
    // Copied bytewise because the address may be unaligned in the frame; it stays in network
    // order.
    uint32_t sender;
    memcpy(&sender, item + UDP_FRAME_ADDR, 4);
    // The stack rewrote the command of a reliable frame little-endian.
    const uint16_t command = static_cast<uint16_t>(item[UDP_FRAME_CMD] | item[UDP_FRAME_CMD + 1] << 8);
    const uint16_t id = static_cast<uint16_t>(item[UDP_FRAME_ID] | item[UDP_FRAME_ID + 1] << 8);
    const uint8_t* data = item + UDP_FRAME_HEAD;
    const int data_length = length - UDP_FRAME_OVERHEAD;
    const bool request = command == LINPHONE_LINK_REQ || command == LINPHONE_UNLINK_REQ;
    const bool response = command == LINPHONE_LINK_RSP || command == LINPHONE_UNLINK_RSP;
    if (!request && !response) return 0;
    const int need = request ? LINPHONE_LINK_REQ_DATA : LINPHONE_LINK_RSP_DATA;
    // Only a shortage is dropped; extra data bytes are accepted and ignored.
    if (data_length < need) {
        VLOG("linphone link: command %d from 0x%08x with %d data bytes (%d needed): dropped", command, host(sender),
             data_length, need);
        return 0;
    }
    if (request && !IpIsOnLocalSubnet(sender)) {
        VLOG("linphone link: request %d from 0x%08x, not on this unit's subnet: dropped", command, host(sender));
        return 0;
    }
    // asked_ip is 0 until the first request, so without the zero test a sender of 0 would match
    // before anyone was asked.
    if (response && (sender == 0 || sender != one_linphone_linker.asked_ip.load())) {
        VLOG("linphone link: response %d from 0x%08x, which was not asked: dropped", command, host(sender));
        return 0;
    }
    const uint32_t word0 = get32(data);
    switch (command) {
    case LINPHONE_LINK_REQ: {
        const uint32_t auto_talk = get32(data + 4);
        // The direction word is the requester's view: 1 means it watches, so this unit serves. The
        // call blocks while the program starts. Changing from client to server has fixed waits of
        // 100 ms, 1.5 s and 1.2 s, 2.8 s in all, well within the requester's 12 s.
        const int r = word0 != 0 ? api_linphone_server_becalled(sender, static_cast<int>(auto_talk))
                                 : api_linphone_client_becalled(sender, static_cast<int>(auto_talk));
        api_one_linphone_linker_rsp(sender, item, r >= 0 ? LINPHONE_RESULT_ACCEPTED : LINPHONE_RESULT_REFUSED);
        break;
    }
    case LINPHONE_LINK_RSP:
        response_received(id, LINPHONE_LINK_REQ, word0, LINPHONE_LINKED, LINPHONE_LINK_REFUSED);
        break;
    case LINPHONE_UNLINK_REQ: {
        // Both functions return 0 in every case, so an unlink request that gets this far is
        // answered as accepted.
        const int r = word0 != 0 ? api_linphone_server_beclosed(sender) : api_linphone_client_beclosed(sender);
        api_one_linphone_unlink_rsp(sender, item, r >= 0 ? LINPHONE_RESULT_ACCEPTED : LINPHONE_RESULT_REFUSED);
        break;
    }
    case LINPHONE_UNLINK_RSP:
        response_received(id, LINPHONE_UNLINK_REQ, word0, LINPHONE_UNLINKED, LINPHONE_UNLINK_REFUSED);
        break;
    default: break;
    }
    return 0;
}

int linphone_linker_inner_recv_anaylasis(uint8_t*, int) { return 0; }

void* linphone_linker_msg_process(void* arg)
{
    auto* queue = static_cast<Vdp_Common_Queue*>(arg);
    int64_t mark = plat_mono_ms();
    for (;;) {
        uint8_t* message = nullptr;
        // The pop gives up after UDP_POLL_MS, so the slots below are aged even when no message
        // comes.
        const int n = pop_vdp_common_queue(queue, &message, UDP_POLL_MS);
        if (n > 0) {
            linphone_linker_inner_recv_anaylasis(message, n);
            purge_vdp_common_queue(queue);
        }
        // The step is taken from the time mark, not from the number of loops, so a burst of
        // messages does not age the slots faster.
        const uint32_t step = udp_age_step(&mark);
        if (step > 0) poll_all_business_recv_array(&one_linphone_linker.rsp_slots, step);
    }
    return nullptr;
}

int linphone_link_state() { return one_linphone_linker.link_state.load(); }
int linphone_link_mode() { return one_linphone_linker.link_mode.load(); }
// The mode is only kept here; linphone_video.cpp decides it as it starts and stops the program.
void linphone_link_set_mode(int mode) { one_linphone_linker.link_mode.store(mode); }
