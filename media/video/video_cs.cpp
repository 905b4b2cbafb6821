// Video subscription between units: the subscription channel (client and
// server instances), the subscriber list and its leases, and the unit's video
// service state.
#include "media/video/video_cs.h"

#include "base/supervise/debug_sbu.h"
#include "base/supervise/device_identity.h"
#include "base/runtime/task_control.h"
#include "base/util/tag_log.h"
#include "base/util/util_net.h"
#include "media/video/linphone_video.h"
#include "media/audio/talk_audio.h"
#include "media/video/video_capture.h"
#include "media/video/video_display.h"
#include "net/udp/udp_stack.h"
#include "media/audio/system_setting.h"
#include "platform/fault_point.h"
#include "platform/plat_time.h"

#include <arpa/inet.h>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <pthread.h>
#include <sys/time.h>
#include <vector>

#define VLOG(...) TAG_LOG("V", __VA_ARGS__)

// Either hook may be null. Without playback_start, a kind 4 turn-on returns -1. Without
// playback_close, turning playback off clears the link record and nothing more.
Video_Cs_Hooks video_cs_hooks;

namespace {

constexpr uint32_t kRingSize = 500 * 16;
// These bound how long a caller blocks. One subscribe exchange can wait 2000 ms for the
// acknowledge and then 5000 ms for the reply, so 7 s. Following a proxy offer starts a second
// exchange with the same limits.
constexpr int kAckWaitMs = 2000;
constexpr int kReplyWaitMs = 5000;
constexpr int kServerAckWaitMs = 5000;
// Pause after a stream is started or stopped, and between dropping one picture source and opening
// the next.
constexpr int kSettleMs = 100;
constexpr uint8_t kMsgServerStart = 107;
constexpr uint8_t kMsgServerClose = 108;
const char* const kLogTag = "S_VSRV";

// ---- service state ----
std::atomic<int> global_cs_state{VIDEO_CS_IDLE};
std::atomic<int> video_c_type{0};
std::atomic<int> video_s_type{0};
// The source being served. While the unit serves, a request naming another dev_id is turned away.
// Closing the service leaves the old value here, and the next start from idle overwrites it.
std::atomic<uint32_t> video_source_id{0};
std::mutex service_lock;  // the start decisions of the server side
// Held from a subscription's acceptance to its listing and around the stop
// of sending, so that a stop never comes between another's acceptance and
// its listing. The lease thread's cancel exchanges run without it.
std::recursive_mutex serve_lock;

// Guards both link records. They are written and copied out whole, so a reader can't pair the kind
// of one link with the address of another.
std::mutex link_lock;
Video_Link_Record one_ip_video_client{};
Video_Link_Record one_ip_camera_server{};

std::mutex proxy_lock;
Video_Server_Proxy one_video_proxy{};

// Client kinds are 0 none, 1 multicast subscription, 2 linphone, 4 playback. Server kinds are 0
// none, 2 multicast, 3 linphone, so linphone has a different number on each side. Origin is 1 when
// a turn-on call here began the link and 2 when an apply_on call recorded it.
void set_link(Video_Link_Record& r, int kind, int origin, uint32_t ip, uint32_t dev_id)
{
    std::lock_guard<std::mutex> g(link_lock);
    r = Video_Link_Record{kind, origin, ip, dev_id};
}
Video_Link_Record get_link(const Video_Link_Record& r)
{
    std::lock_guard<std::mutex> g(link_lock);
    return r;
}

// ---- client record ----
struct Multicast_Client {
    Udp_Comm_Instance ins;
    // Moves 0 to 1 by compare-exchange when a subscribe starts, 1 to 2 on an accepted reply, and
    // back to 0 on refusal, proxy offer, failure, cancel or desubscribe. State 2 also blocks a new
    // subscribe, so a joined client must desubscribe first.
    std::atomic<int> state{0};    // 0 idle, 1 subscribing, 2 joined
    std::atomic<int> result{0};
    std::atomic<uint32_t> asked_ip{0};  // whom the current exchange asked
    std::atomic<uint16_t> asked_id{0};
    std::mutex lock;              // the fields below
    uint32_t server_ip = 0;
    uint32_t proxy_ip = 0;
    uint32_t group = 0;
    uint16_t port = 0;
    uint32_t lease = 0;
    uint32_t resolution = 0;
    bool joined = false;          // the display holds the group
    bool started = false;
    std::mutex group_lock;        // a join runs whole before a leave starts
};
// Shared between the callers that block in an exchange and the receive handler that completes it.
// The handler stores the outcome here first and then wakes the caller, which reads it from here
// and not from its own reply buffer.
Multicast_Client one_multicast_client;

// ---- server record ----
struct Multicast_Server {
    Udp_Comm_Instance ins;
    std::mutex lock;              // sending flag and its switches
    bool sending = false;
    std::atomic<int> result{0};
    bool started = false;
};
Multicast_Server one_multicast_server;

struct Subscriber_Entry {
    uint32_t ip;
    struct timeval since;
    uint32_t lease_s;
    uint32_t elapsed_ms;
};
// Entries 0 to count-1 are the valid ones, in no fixed order: a removal moves the last entry into
// the hole. An address appears at most once, because activate_subscriber_list turns duplicates
// away.
struct Subscriber_List {
    std::mutex lock;
    std::array<Subscriber_Entry, VIDEO_SUBSCRIBER_MAX> entry{};
    int count = 0;
};
Subscriber_List server_userlist;

uint32_t host(uint32_t ip) { return ntohl(ip); }

// Writes the low byte first whatever the CPU's own order: 0x01020304 goes out as 04 03 02 01.
void put32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; i++) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t get32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}
void put_ip(uint8_t* p, uint32_t ip) { memcpy(p, &ip, 4); }
uint32_t get_ip(const uint8_t* p)
{
    uint32_t ip;
    // Copying avoids an unaligned 32-bit read, since p can point anywhere inside a received frame.
    memcpy(&ip, p, 4);
    return ip;
}

// A received item taken apart: sender, command, packet id, data without the sum.
struct Item {
    uint32_t ip;
    uint16_t command;
    uint16_t packet_id;
    // Points into the received frame and owns nothing, so an Item must not outlive the handler
    // call it was made in.
    const uint8_t* data;
    int length;
};
// The length check comes before any byte is read and also keeps out->length from going negative. A
// frame of exactly UDP_FRAME_OVERHEAD bytes passes with length 0, so each payload parser still has
// to check its own size.
bool parse_item(const uint8_t* item, int length, Item* out)
{
    if (item == nullptr || length < UDP_FRAME_OVERHEAD || item[1] != UDP_TYPE_DATA) return false;
    out->ip = get_ip(item + UDP_FRAME_ADDR);
    out->command = static_cast<uint16_t>(item[UDP_FRAME_CMD] | item[UDP_FRAME_CMD + 1] << 8);
    out->packet_id = static_cast<uint16_t>(item[UDP_FRAME_ID] | item[UDP_FRAME_ID + 1] << 8);
    out->data = item + UDP_FRAME_HEAD;
    out->length = length - UDP_FRAME_OVERHEAD;
    return true;
}

// Waits for a send slot's acknowledge; on time-out no slot posts it any more.
bool wait_ack(Udp_Comm_Instance* ins, Udp_Exchange& ack, int ms)
{
    // The exchange lives on the caller's stack, so after a time-out the slot has to let go of its
    // semaphore before this returns. The final taken() picks up an acknowledge that came between
    // the time-out and the release.
    if (ack.wait(ms)) return true;
    release_one_array_waiter(&ins->send_slots, &ack.sem);
    return ack.taken();
}
bool wait_reply(Udp_Comm_Instance* ins, Udp_Exchange& rsp, uint16_t packet_id, uint16_t command, int ms)
{
    // Works as wait_ack does, but for the reply slot, which is found by packet id and command.
    // Removing the slot matters because it also refers to the reply buffer and length on the
    // caller's stack.
    if (rsp.wait(ms)) return true;
    dele_one_business_recv_array(&ins->rsp_slots, packet_id, command);
    return rsp.taken();
}

// A reliable frame with one resend whose acknowledge is awaited: true when it came.
bool send_acked(Udp_Comm_Instance* ins, uint32_t ip, uint16_t command, uint16_t packet_id, const void* data,
                int length, int ms)
{
    Udp_Exchange ack;
    int slot = one_udp_comm_trs_api(ins, ip, command, packet_id, 1, data, length, &ack.sem);
    // A negative slot means the frame was not queued, so there is no acknowledge to wait for and
    // the call fails at once.
    if (slot < 0) return false;
    return wait_ack(ins, ack, ms);
}

// More than a trace: this is the call that hands the reply to the waiting slot and wakes its
// caller. Whatever the caller reads afterwards must be stored before it. A reply that matches no
// slot is just logged.
void trace_rsp_match(Udp_Comm_Instance* ins, const Item& it)
{
    if (trig_one_business_recv_array(&ins->rsp_slots, it.packet_id, it.command, it.data, it.length) >= 0)
        VLOG("recv one vd_rsp match command ok,id=%d", it.packet_id);
    else
        VLOG("recv one vd_rsp none-match command,id=%d", it.packet_id);
}

// Runs once for each instance and ages its reply slots by the time passed since the last round,
// which mark carries from one round to the next.
void* inner_ageing(void* arg)
{
    auto* ins = static_cast<Udp_Comm_Instance*>(arg);
    int64_t mark = plat_mono_ms();
    for (;;) {
        plat_sleep_ms(UDP_POLL_MS);
        uint32_t step = udp_age_step(&mark);
        if (step > 0) poll_all_business_recv_array(&ins->rsp_slots, step);
    }
    return nullptr;
}

// A failed start is logged and not reported to the caller. The thread is detached, so arg must
// live as long as the program; the callers pass file-level records or null. On Linux the name may
// have at most 15 characters, and "vlink-c-age" has 11.
void start_thread(void* (*entry)(void*), void* arg, const char* name)
{
    pthread_t t;
    if (pthread_create(&t, nullptr, entry, arg) != 0) {
        VLOG("%s thread not started", name);
        return;
    }
    pthread_setname_np(t, name);
    pthread_detach(t);
}

// ---- client ----

void leave_group()
{
    // Takes the joined flag and clears it in one step, so of two leaves just one reaches the
    // display. The field lock is released before the display call, while group_lock stays held so
    // that no join can run during it. Keep the lock order: group_lock first, then lock.
    Multicast_Client& c = one_multicast_client;
    std::lock_guard<std::mutex> j(c.group_lock);
    bool was = false;
    {
        std::lock_guard<std::mutex> g(c.lock);
        was = c.joined;
        c.joined = false;
    }
    if (was) api_leave_video_multicast_group(0, 0);
}

void client_reply_129(const Item& it)
{
    Multicast_Client& c = one_multicast_client;
    char text[NET_IP_STR_SIZE];
    // Only the exchange now in progress may change the state. A repeated acceptance finds state 2
    // and a late one finds a different id, so neither opens the display again; both are just
    // offered to the reply slots.
    if (c.state.load() != 1 || it.packet_id != c.asked_id.load()) {
        trace_rsp_match(&c.ins, it);
        return;
    }
    // The right packet id from the wrong unit is dropped without waking the caller, who keeps
    // waiting for the unit that was asked until the time-out.
    if (it.ip != c.asked_ip.load()) {
        ConvertIpInt2IpStr(it.ip, text);
        VLOG("subscribe reply from %s, which was not asked: dropped", text);
        return;
    }
    Video_Subscribe_Rsp r{};
    if (!video_subscribe_rsp_parse(it.data, it.length, &r)) {
        VLOG("subscribe reply of %d bytes (%d wanted): dropped", it.length, VIDEO_SUBSCRIBE_RSP_SIZE);
        return;
    }
    if (r.result == VIDEO_SUBSCRIBE_ACCEPTED) {
        {
            std::lock_guard<std::mutex> g(c.lock);
            c.server_ip = it.ip;
            c.proxy_ip = 0;
            c.group = r.addr;
            c.port = r.port;
            c.lease = r.lease;
            c.resolution = r.resolution;
            c.joined = true;
        }
        // The result is stored before the wake-up further down, because the woken caller returns
        // c.result straight away.
        c.result.store(VSUB_JOINED);
        c.state.store(2);
        VLOG("recv one multi ip = %0x08x", host(it.ip));
        // Only the accepted server's fragments are shown.
        API_FromMulticastSender(it.ip);
        // The subscriber is woken before the display opens: the reply came
        // in time however long the decoder takes to start. A leave waits for
        // the join to end.
        std::lock_guard<std::mutex> j(c.group_lock);
        trace_rsp_match(&c.ins, it);
        plat_fault_point("video_join_before_open");
        api_join_video_multicast_group(r.addr, r.port, static_cast<int>(r.resolution));
        return;
    } else if (r.result == VIDEO_SUBSCRIBE_PROXY) {
        {
            std::lock_guard<std::mutex> g(c.lock);
            // The proxy address is kept for subscribe_and_record, which reads it through
            // api_cur_video_server_proxy_ip once this exchange has ended.
            c.proxy_ip = r.addr;
            c.group = 0;
            c.port = r.port;
            c.lease = r.lease;
        }
        c.result.store(VSUB_PROXY);
        // Back to idle before the wake-up: the caller at once starts a second exchange with the
        // proxy, and that one is turned away as busy unless the state is 0.
        c.state.store(0);
        VLOG("recv one proxy ip = %0x08x", host(r.addr));
    } else {
        c.result.store(VSUB_REFUSED);
        c.state.store(0);
    }
    // Waking comes last for a refusal and a proxy offer, when result, state and addresses are
    // already in place.
    trace_rsp_match(&c.ins, it);
}

void client_reply_130(const Item& it)
{
    Multicast_Client& c = one_multicast_client;
    if (it.ip != c.asked_ip.load()) {
        char text[NET_IP_STR_SIZE];
        ConvertIpInt2IpStr(it.ip, text);
        VLOG("desubscribe reply from %s, which was not asked: dropped", text);
        return;
    }
    c.result.store(VSUB_JOINED);
    c.state.store(0);
    // The desubscribe call has normally left the group before it sent the request. The second
    // leave then finds joined false and does nothing.
    leave_group();
    trace_rsp_match(&c.ins, it);
}

void client_cancel(const Item& it)
{
    Multicast_Client& c = one_multicast_client;
    const Video_Link_Record link = get_link(one_ip_video_client);
    // A cancel counts only if the client is joined and the sender is the unit in the link record.
    // After a proxy took over, that is the proxy's address and not that of the unit first asked.
    if (link.kind != 1 || link.ip != it.ip || c.state.load() != 2) {
        char text[NET_IP_STR_SIZE];
        ConvertIpInt2IpStr(it.ip, text);
        VLOG("cancel from %s, which is not the server watched: ignored", text);
        return;
    }
    // Answers with the server's own packet id, which is what the server's reply slot waits for,
    // and sets the client idle. The display and the service state are cleared afterwards, whether
    // or not the answer was acknowledged.
    api_one_video_client_cancel_rsp(it.ip, it.packet_id, 1);
    leave_group();
    api_video_client_multicast_notify_off(it.ip);
}

// ---- server ----

void stop_sending_when_nobody_left()
{
    // The lock is recursive because server_subscribe calls this while holding it. Checking the
    // list and stopping under one lock keeps a new subscriber from being accepted in between and
    // then left without a stream.
    std::lock_guard<std::recursive_mutex> g(serve_lock);
    if (get_total_subscriber_list() != 0 || global_cs_state.load() != VIDEO_CS_SERVER) return;
    uint32_t group = 0;
    uint16_t port = 0;
    get_server_multicast_addr_port(&group, &port);
    api_disable_video_server_multicast(group, port);
    api_camera_server_multicast_notify_off();
}

// A full list still has room for an address already in it, because that unit needs no new entry.
bool list_has_room_for(uint32_t ip)
{
    std::lock_guard<std::mutex> g(server_userlist.lock);
    if (server_userlist.count < VIDEO_SUBSCRIBER_MAX) return true;
    for (int i = 0; i < server_userlist.count; i++)
        if (server_userlist.entry[i].ip == ip) return true;
    return false;
}

void server_subscribe(const Item& it)
{
    char text[NET_IP_STR_SIZE];
    ConvertIpInt2IpStr(it.ip, text);
    Video_Subscribe_Req req{};
    if (!video_subscribe_req_parse(it.data, it.length, &req)) {
        VLOG("subscription of %d bytes from %s (%d wanted): dropped", it.length, text, VIDEO_SUBSCRIBE_REQ_SIZE);
        return;
    }
    // Read once, so that whichever answer is sent below carries the same resolution, even if the
    // setting changes meanwhile.
    const int resolution = resolution_type.load();
    // Held to the end, including the wait of up to 5 s for the acknowledge of the acceptance. A
    // stop requested meanwhile waits until this subscriber is listed or given up.
    std::lock_guard<std::recursive_mutex> g(serve_lock);
    if (!IpIsOnLocalSubnet(it.ip)) {
        VLOG("subscription from %s, not on this unit's subnet: refused", text);
        api_one_video_server_subscribe_rsp(it.ip, it.packet_id, VIDEO_SUBSCRIBE_REFUSED, 0, 0, resolution, req.lease);
        return;
    }
    // Subnet and room are checked before the service is claimed, so these refusals have no service
    // state or link record to undo.
    if (!list_has_room_for(it.ip)) {
        VLOG("subscription from %s: %d subscribers already, refused", text, VIDEO_SUBSCRIBER_MAX);
        api_one_video_server_subscribe_rsp(it.ip, it.packet_id, VIDEO_SUBSCRIBE_REFUSED, 0, 0, resolution, req.lease);
        return;
    }
    // Claims the service. It fails when the server is not enabled, when this unit is itself
    // watching, or when another dev_id is already being served.
    if (api_camera_server_multicast_apply_on(it.ip, req.dev_id) != 0) {
        api_one_video_server_subscribe_rsp(it.ip, it.packet_id, VIDEO_SUBSCRIBE_REFUSED, 0, 0, resolution, req.lease);
        return;
    }
    uint32_t group = 0;
    uint16_t port = 0;
    get_server_multicast_addr_port(&group, &port);
    // The acceptance must be acknowledged before the stream starts and the list grows, so a unit
    // that never got the answer takes up no entry.
    if (api_one_video_server_subscribe_rsp(it.ip, it.packet_id, VIDEO_SUBSCRIBE_ACCEPTED, group, port, resolution,
                                           req.lease) != 0) {
        // Nobody watches on this unacknowledged reply: unless others do, the
        // service is free again.
        stop_sending_when_nobody_left();
        return;
    }
    api_enable_video_server_multicast(group, port);
    VLOG("activate_subscriber_list,ip=0x%08x,time=%d", host(it.ip), static_cast<int>(req.lease));
    VLOG("activate_subscriber_list,user total = %d", activate_subscriber_list(it.ip, static_cast<int>(req.lease)));
    // An H.264 decoder can't start in the middle of a key interval. Asking for a key frame now
    // gives the new viewer a picture without waiting for the next regular one.
    trigger_send_key_frame(0);
}

void server_common_end(uint32_t ip)
{
    // An address that is no longer listed is fine: nothing is removed, and the check for a last
    // subscriber still runs. This happens when a cancel reply arrives after the lease thread has
    // dropped the entry.
    deactivate_subscriber_list(ip);
    stop_sending_when_nobody_left();
}

// The lease thread: entries whose lease ran out leave the list under its
// lock; their cancels go out after it is released.
void* server_userlist_monitor_process(void*)
{
    int64_t mark = plat_mono_ms();
    for (;;) {
        plat_sleep_ms(100);
        const uint32_t step = udp_age_step(&mark);
        std::vector<uint32_t> expired;
        {
            std::lock_guard<std::mutex> g(server_userlist.lock);
            // There is no increment in the loop head: after a removal the same index holds a
            // different entry, which still has to be aged and checked in this pass.
            for (int i = 0; i < server_userlist.count;) {
                Subscriber_Entry& e = server_userlist.entry[i];
                e.elapsed_ms += step;
                // A lease of 60 ends once 60,000 ms have been counted. A lease of 0 is over on the
                // first pass, because 0 >= 0 holds.
                if (e.elapsed_ms >= e.lease_s * 1000u) {
                    expired.push_back(e.ip);
                    // The last entry fills the hole. With A, B, C listed and A expired, the list
                    // becomes C, B and index 0 is looked at again, now for C. If the expired entry
                    // is itself the last one, the count just drops and the loop ends.
                    e = server_userlist.entry[--server_userlist.count];
                    continue;
                }
                i++;
            }
        }
        // Each cancel can block for up to 7 s, which is why it works from a copy: with the list
        // lock held, subscriptions and list queries would stall for that long.
        for (uint32_t ip : expired) {
            VLOG("server_userlist_monitor_process deactivate one client ip = 0x%08x", host(ip));
            api_one_video_server_cancel_req(ip);
        }
        if (!expired.empty()) stop_sending_when_nobody_left();
    }
    return nullptr;
}

int init_instance(Udp_Comm_Instance* ins, const char* name, uint16_t local, uint16_t remote,
                  Udp_Item_Callback handler)
{
    ins->packet_id.store(0);
    int r = 0;
    if (init_one_udp_comm_rt_buff(ins, kRingSize, handler, kRingSize, nullptr) < 0) r = -1;
    if (r == 0 && init_one_udp_comm_rt_type(ins, name, UDP_KIND_UNICAST, local, remote, nullptr) < 0) r = -1;
    // Done even if the instance did not come up, because the callers start the ageing thread in
    // either case and that thread walks these slots.
    init_one_send_array(&ins->rsp_slots);
    return r;
}

void init_one_multicast_client()
{
    Multicast_Client& c = one_multicast_client;
    c.state.store(0);
    // A second call resets the state but starts no second instance or thread. The flag is set
    // before the set-up runs, so a set-up that failed isn't tried again.
    if (c.started) return;
    c.started = true;
    const int r = init_instance(&c.ins, "multicast client", VIDEO_CLIENT_PORT, VIDEO_SERVER_PORT,
                                client_recv_busines_anaylasis);
    start_thread(inner_ageing, &c.ins, "vlink-c-age");
    if (r == 0) VLOG("init_one_multicast_client ok!");
    else VLOG("init_one_multicast_client: not up on port %u, no video can be watched", VIDEO_CLIENT_PORT);
}

void init_one_multicast_server()
{
    Multicast_Server& s = one_multicast_server;
    if (s.started) return;
    s.started = true;
    const int r = init_instance(&s.ins, "multicast server", VIDEO_SERVER_PORT, VIDEO_CLIENT_PORT,
                                server_recv_busines_anaylasis);
    start_thread(inner_ageing, &s.ins, "vlink-s-age");
    // The list is emptied before the lease thread starts, and the reply slots were set up before
    // the ageing thread started: each thread walks its data from its first round.
    init_subscriber_list();
    start_thread(server_userlist_monitor_process, nullptr, "vlink-lease");
    if (r == 0) VLOG("init_one_multicast_server ok!");
    else VLOG("init_one_multicast_server: not up on port %u, no video can be served", VIDEO_SERVER_PORT);
}

}  // namespace

// ---- wire ----------------------------------------------------------------

void video_subscribe_req_build(uint8_t out[VIDEO_SUBSCRIBE_REQ_SIZE], const Video_Subscribe_Req& r)
{
    // Twelve bytes: reserved at 0, lease at 4, dev_id at 8, each low byte first. A lease of 60
    // puts 3c 00 00 00 at offset 4.
    put32(out, r.reserved);
    put32(out + 4, r.lease);
    put32(out + 8, r.dev_id);
}

bool video_subscribe_req_parse(const uint8_t* data, int length, Video_Subscribe_Req* r)
{
    // Longer data is accepted and the excess ignored. Short or null data is refused before r is
    // touched.
    if (data == nullptr || length < VIDEO_SUBSCRIBE_REQ_SIZE) return false;
    r->reserved = get32(data);
    r->lease = get32(data + 4);
    r->dev_id = get32(data + 8);
    return true;
}

void video_subscribe_rsp_build(uint8_t out[VIDEO_SUBSCRIBE_RSP_SIZE], const Video_Subscribe_Rsp& r)
{
    // Bytes 10 and 11 lie between the 16-bit port and the address and are not written below.
    // Clearing the buffer keeps stack contents from going out in them.
    memset(out, 0, VIDEO_SUBSCRIBE_RSP_SIZE);
    put32(out, r.result);
    put32(out + 4, r.lease);
    // The port goes low byte first, so 5000 (0x1388) becomes 88 13. The address that follows keeps
    // network order, so the two fields must not be treated alike.
    out[8] = static_cast<uint8_t>(r.port);
    out[9] = static_cast<uint8_t>(r.port >> 8);
    put_ip(out + 12, r.addr);
    put32(out + 16, r.resolution);
}

bool video_subscribe_rsp_parse(const uint8_t* data, int length, Video_Subscribe_Rsp* r)
{
    if (data == nullptr || length < VIDEO_SUBSCRIBE_RSP_SIZE) return false;
    r->result = get32(data);
    r->lease = get32(data + 4);
    r->port = static_cast<uint16_t>(data[8] | data[9] << 8);
    r->addr = get_ip(data + 12);
    r->resolution = get32(data + 16);
    return true;
}

// ---- service state ---------------------------------------------------------

int init_video_cs_service()
{
    // Client side.
    set_link(one_ip_video_client, 0, 0, 0, 0);
    // The link record is cleared before the instance exists, because from then on a cancel can
    // arrive and be checked against that record.
    init_one_multicast_client();
    video_process_state_init();
    // Server side.
    set_link(one_ip_camera_server, 0, 0, 0, 0);
    init_one_multicast_server();
    camera_process_state_init();
    // Talk.
    audio_to_process_state_init();
    audio_fm_process_state_init();
    audio_to_process_state_init_test();
    global_cs_state.store(VIDEO_CS_IDLE);
    video_c_type.store(0);
    video_s_type.store(0);
    // No proxy is configured: its address is 0.
    const Video_Server_Proxy none{0, 2, 0};
    set_video_server_proxy(&none);
    // This must come last. The server instance already receives, but until the state becomes 1
    // api_video_s_service_start_apply returns -1, so earlier subscriptions are refused while the
    // rest is still being set up.
    enable_video_server();
    return 0;
}

int api_get_video_cs_service_state() { return global_cs_state.load(); }

int api_video_c_service_turn_on(int kind, uint32_t ip, uint32_t dev_id, int lease)
{
    // The service state changes only after the client part succeeded. If it fails, state and type
    // stay as they were.
    if (api_video_client_turn_on(kind, ip, dev_id, lease) != 0) return -1;
    video_c_type.store(kind);
    global_cs_state.store(VIDEO_CS_CLIENT);
    return 0;
}

int api_video_c_service_turn_off()
{
    if (global_cs_state.load() != VIDEO_CS_IDLE) api_video_client_turn_off();
    global_cs_state.store(VIDEO_CS_IDLE);
    video_c_type.store(0);
    return 0;
}

int api_video_c_service_start_apply(int kind, uint32_t)
{
    video_c_type.store(kind);
    global_cs_state.store(VIDEO_CS_CLIENT);
    return 0;
}

void api_video_c_service_close_notify()
{
    global_cs_state.store(VIDEO_CS_IDLE);
    video_c_type.store(0);
}

int api_video_s_service_start_apply(int kind, uint32_t, uint32_t dev_id)
{
    // Checking and claiming happen under one lock, so two requests can't both find the service
    // idle. Returns 0 when serving, 1 when this unit is watching, and -1 when the server is not
    // enabled or another source is in use.
    std::lock_guard<std::mutex> g(service_lock);
    if (is_video_server_available() == 0) return -1;
    const int state = global_cs_state.load();
    if (state == VIDEO_CS_CLIENT) return 1;
    // A further request for the same source shares the running service and posts no second start
    // message. If 7 is being served, another request for 7 gets 0 and one for 9 gets -1.
    if (state == VIDEO_CS_SERVER) return dev_id == video_source_id.load() ? 0 : -1;
    video_s_type.store(kind);
    video_source_id.store(dev_id);
    global_cs_state.store(VIDEO_CS_SERVER);
    API_one_message_to_suvey_queue(kMsgServerStart, 0);
    return 0;
}

int api_video_s_service_close_notify()
{
    {
        std::lock_guard<std::mutex> g(service_lock);
        // Only the server state is reset, so a client that is watching is not marked idle by the
        // server side closing. The message below is posted after the lock is released.
        if (global_cs_state.load() == VIDEO_CS_SERVER) global_cs_state.store(VIDEO_CS_IDLE);
        video_s_type.store(0);
    }
    API_one_message_to_suvey_queue(kMsgServerClose, 0);
    return 0;
}

int api_video_s_service_close()
{
    std::lock_guard<std::mutex> g(service_lock);
    if (global_cs_state.load() == VIDEO_CS_SERVER) global_cs_state.store(VIDEO_CS_IDLE);
    video_s_type.store(0);
    return 0;
}

int api_video_s_service_turn_on(int kind, uint32_t ip)
{
    // Runs before the lock is taken, because for kind 3 it can spend up to 7 s in a cancel
    // exchange, and start and close decisions would wait all that time. Its result is not looked
    // at: the service counts as serving afterwards.
    api_camera_server_turn_on(kind, ip);
    std::lock_guard<std::mutex> g(service_lock);
    video_s_type.store(kind);
    global_cs_state.store(VIDEO_CS_SERVER);
    return 0;
}

int api_video_s_service_turn_off() { return 0; }

uint32_t api_get_video_s_service_dev_id() { return video_source_id.load(); }

int is_video_server_available()
{
    std::lock_guard<std::mutex> g(proxy_lock);
    // The state is 1 when this unit serves itself, 2 when a proxy does and 0 when there is no
    // service.
    return one_video_proxy.state == 1 ? 1 : 0;
}
int is_video_server_proxy_enable()
{
    std::lock_guard<std::mutex> g(proxy_lock);
    return one_video_proxy.state == 2 ? 1 : 0;
}
int is_video_server_invailable()
{
    std::lock_guard<std::mutex> g(proxy_lock);
    return one_video_proxy.state == 0 ? 1 : 0;
}
uint32_t get_video_server_proxy_ip()
{
    std::lock_guard<std::mutex> g(proxy_lock);
    return one_video_proxy.ip;
}
int get_video_server_proxy_type()
{
    std::lock_guard<std::mutex> g(proxy_lock);
    return one_video_proxy.type;
}
void get_video_server_proxy(Video_Server_Proxy* out)
{
    std::lock_guard<std::mutex> g(proxy_lock);
    *out = one_video_proxy;
}
void set_video_server_proxy(const Video_Server_Proxy* in)
{
    std::lock_guard<std::mutex> g(proxy_lock);
    one_video_proxy = *in;
}
static int set_proxy_state(int state)
{
    std::lock_guard<std::mutex> g(proxy_lock);
    // Only the state changes. Proxy address and type stay as set_video_server_proxy left them, so
    // the service can be switched off and on again without losing them.
    one_video_proxy.state = state;
    return 0;
}
int enable_video_server() { return set_proxy_state(1); }
int disable_video_server() { return set_proxy_state(0); }
int enable_video_server_proxy() { return set_proxy_state(2); }

Video_Link_Record api_video_client_link() { return get_link(one_ip_video_client); }
Video_Link_Record api_video_server_link() { return get_link(one_ip_camera_server); }

// ---- client side -------------------------------------------------------------

static int subscribe_and_record(uint32_t ip, uint32_t dev_id, int lease)
{
    API_add_log_item(0, kLogTag, "subscribe_req_to_0x%08x,period=%d...", host(ip), lease);
    // At most one proxy is followed: if the proxy answers with another proxy offer, that counts as
    // a failure, so two units naming each other can't cause a loop.
    const int r = api_one_video_client_subscribe_req(ip, dev_id, lease);
    if (r == VSUB_JOINED) {
        set_link(one_ip_video_client, 1, 1, ip, dev_id);
        VLOG("api_one_video_client_subscribe_req over,server_ip=0x%08x!", host(ip));
        API_add_log_item(0, kLogTag, "subscribe_req_to_0x%08x ok!", host(ip));
        return 0;
    }
    if (r == VSUB_PROXY) {
        const uint32_t proxy = api_cur_video_server_proxy_ip();
        if (proxy == 0 || proxy == NET_IP_NONE) {
            VLOG("server 0x%08x offered a proxy without an address: not watching", host(ip));
            API_add_log_item(0, kLogTag, "subscribe_req_to_0x%08x er!", host(ip));
            return -1;
        }
        API_add_log_item(0, kLogTag, "subscribe_req_to_proxy:0x%08x", host(proxy));
        if (api_one_video_client_subscribe_req(proxy, dev_id, lease) == VSUB_JOINED) {
            // Records the proxy, not the unit first asked, because later cancels are checked
            // against this address and the desubscribe is sent to it.
            set_link(one_ip_video_client, 1, 1, proxy, dev_id);
            API_add_log_item(0, kLogTag, "subscribe_req_to_proxy:0x%08x ok", host(proxy));
            return 0;
        }
        API_add_log_item(0, kLogTag, "subscribe_req_to_proxy:0x%08x er", host(proxy));
        return -1;
    }
    API_add_log_item(0, kLogTag, "subscribe_req_to_0x%08x er!", host(ip));
    return -1;
}

static void close_external_link()
{
    const Video_Link_Record link = get_link(one_ip_video_client);
    // Ends a linphone link and nothing else, so callers may use it without knowing what kind of
    // link is open.
    if (link.kind != 2) return;
    api_linphone_client_to_close(link.ip);
    set_link(one_ip_video_client, 0, 0, 0, 0);
}

int api_video_client_turn_on(int kind, uint32_t ip, uint32_t dev_id, int lease)
{
    VLOG("send client request command to ip = 0x%08x, dev_id = %d", host(ip), static_cast<int>(dev_id));
    Video_Link_Record link = get_link(one_ip_video_client);
    switch (kind) {
    case 2:
        if (link.kind == 1) {
            api_one_video_client_desubscribe_req(link.ip);
            set_link(one_ip_video_client, 0, 0, 0, 0);
        }
        close_external_link();
        // The link is recorded only if the call could be placed. Otherwise it stays empty, yet the
        // function still returns 0, so its result doesn't tell whether the call started.
        if (api_linphone_client_to_call(ip, get_g_video_object_auto_talk()) == 0)
            set_link(one_ip_video_client, 2, 1, ip, 0);
        return 0;
    case 4: {
        close_external_link();
        link = get_link(one_ip_video_client);
        if (link.kind == 1) {
            api_one_video_client_desubscribe_req(link.ip);
            set_link(one_ip_video_client, 0, 0, 0, 0);
            plat_sleep_ms(kSettleMs);
        }
        int seconds = 0;
        // By now the previous link has been closed. If playback can't start, the unit is left with
        // no link at all and not with the earlier picture.
        if (video_cs_hooks.playback_start == nullptr ||
            video_cs_hooks.playback_start("Video_InnerPlay.avi", &seconds, nullptr) != 0)
            return -1;
        set_link(one_ip_video_client, 4, 1, ip, dev_id);
        return 0;
    }
    case 1:
        close_external_link();
        link = get_link(one_ip_video_client);
        // The same server is already being watched, so the running stream is kept. State 2 is
        // required too, since a link record alone doesn't prove that the client is still joined.
        if (link.kind == 1 && link.ip == ip && one_multicast_client.state.load() == 2) return 0;
        if (link.kind == 1) {
            // The record is cleared before the desubscribe goes out, so a cancel from the old
            // server arriving meanwhile no longer matches and is ignored.
            set_link(one_ip_video_client, 0, 0, 0, 0);
            api_one_video_client_desubscribe_req(link.ip);
            plat_sleep_ms(kSettleMs);
        }
        return subscribe_and_record(ip, dev_id, lease);
    default:
        return 0;
    }
}

void api_video_client_turn_off()
{
    // Works on a copy of the link and clears the record whatever the far side answers. A server
    // that is out of reach can't keep this unit marked as watching.
    const Video_Link_Record link = get_link(one_ip_video_client);
    VLOG("send client close command to ip = 0x%08x", host(link.ip));
    if (link.kind == 2) {
        api_linphone_client_to_close(link.ip);
    } else if (link.kind == 4) {
        if (video_cs_hooks.playback_close != nullptr) video_cs_hooks.playback_close();
    } else if (link.kind == 1) {
        if (api_one_video_client_desubscribe_req(link.ip) == VSUB_DONE)
            API_add_log_item(0, kLogTag, "unsubscribe_req_to_0x%08x ok!", host(link.ip));
        else
            API_add_log_item(0, kLogTag, "unsubscribe_req_to_0x%08x er!", host(link.ip));
        VLOG("api_one_video_client_desubscribe_req over!");
    }
    set_link(one_ip_video_client, 0, 0, 0, 0);
}

int api_one_video_client_subscribe_req(uint32_t ip, uint32_t dev_id, int lease)
{
    Multicast_Client& c = one_multicast_client;
    int idle = 0;
    // Admits one exchange at a time. A second caller, or one made while already joined, gets
    // VSUB_BUSY without anything being sent.
    if (!c.state.compare_exchange_strong(idle, 1)) return VSUB_BUSY;
    const uint16_t id = udp_comm_next_packet_id(&c.ins);
    // The asked address and id must be in place before the request leaves, because the handler
    // compares the reply with them.
    c.asked_ip.store(ip);
    c.asked_id.store(id);
    VLOG("api_one_video_client_subscribe_req to 0x%08x,cmd =%d, id =%d ...", host(ip), VIDEO_CMD_SUBSCRIBE, id);
    uint8_t reply[VIDEO_SUBSCRIBE_RSP_SIZE];
    uint32_t reply_length = sizeof reply;
    Udp_Exchange rsp;
    // The reply slot is registered before sending, so even a reply that arrives at once finds its
    // waiter.
    const int joined = join_one_business_recv_array(&c.ins.rsp_slots, id, VIDEO_RSP_SUBSCRIBE, UDP_RSP_LIFE_MS, reply,
                                                    &reply_length, &rsp.sem);
    uint8_t req[VIDEO_SUBSCRIBE_REQ_SIZE];
    video_subscribe_req_build(req, Video_Subscribe_Req{0, static_cast<uint32_t>(lease), dev_id});
    if (joined < 0 || !send_acked(&c.ins, ip, VIDEO_CMD_SUBSCRIBE, id, req, sizeof req, kAckWaitMs)) {
        // The slot refers to reply, reply_length and rsp on this stack, so it has to go before the
        // return.
        if (joined >= 0) dele_one_business_recv_array(&c.ins.rsp_slots, id, VIDEO_RSP_SUBSCRIBE);
        c.state.store(0);
        c.result.store(VSUB_NO_ACK);
        return VSUB_NO_ACK;
    }
    if (!wait_reply(&c.ins, rsp, id, VIDEO_RSP_SUBSCRIBE, kReplyWaitMs)) {
        int subscribing = 1;
        // Compare-exchange and not a plain store: an acceptance may have set the state to 2 just
        // as the wait ran out, and that state must not be overwritten.
        c.state.compare_exchange_strong(subscribing, 0);
        c.result.store(VSUB_NO_REPLY);
        return VSUB_NO_REPLY;
    }
    uint32_t group = 0;
    uint16_t port = 0;
    {
        std::lock_guard<std::mutex> g(c.lock);
        group = c.group;
        port = c.port;
    }
    VLOG("api_one_video_client_subscribe_req ok!,multi_addr=0x%08x,multi_port=0x%08x", host(group), port);
    return c.result.load();
}

int api_one_video_client_desubscribe_req(uint32_t ip)
{
    Multicast_Client& c = one_multicast_client;
    const int state = c.state.load();
    if (state == 0) return 0;
    // The display leaves the group before the server is asked, so the picture ends at once and not
    // after a wait for the network.
    if (state == 2) leave_group();
    const uint16_t id = udp_comm_next_packet_id(&c.ins);
    c.asked_ip.store(ip);
    // The client counts as idle whatever happens next. The codes returned below tell how the
    // exchange went and not whether the client is still joined.
    c.state.store(0);
    VLOG("api_one_video_client_desubscribe_req to 0x%08x,cmd =%d, id =%d ...", host(ip), VIDEO_CMD_DESUBSCRIBE, id);
    uint8_t reply[4];
    uint32_t reply_length = sizeof reply;
    Udp_Exchange rsp;
    if (join_one_business_recv_array(&c.ins.rsp_slots, id, VIDEO_RSP_DESUBSCRIBE, UDP_RSP_LIFE_MS, reply,
                                     &reply_length, &rsp.sem) < 0) {
        VLOG("api_one_video_client_desubscribe_req,join array error---");
        return VSUB_NO_SLOT;
    }
    // The content doesn't matter: the server's handler goes by the sender's address and the packet
    // id alone.
    const uint8_t zero[12] = {};
    if (!send_acked(&c.ins, ip, VIDEO_CMD_DESUBSCRIBE, id, zero, sizeof zero, kAckWaitMs)) {
        dele_one_business_recv_array(&c.ins.rsp_slots, id, VIDEO_RSP_DESUBSCRIBE);
        VLOG("api_one_video_client_desubscribe_req,wait ack --- timeout ---");
        return VSUB_NO_SLOT;
    }
    if (wait_reply(&c.ins, rsp, id, VIDEO_RSP_DESUBSCRIBE, kReplyWaitMs)) {
        VLOG("api_one_video_client_desubscribe_req ok!");
        return VSUB_DONE;
    }
    VLOG("api_one_video_client_desubscribe_req,wait rsp ---have no rsp---");
    return VSUB_NO_DESUB_REPLY;
}

int api_one_video_client_cancel_rsp(uint32_t ip, uint16_t packet_id, uint32_t value)
{
    Multicast_Client& c = one_multicast_client;
    c.state.store(0);
    uint8_t data[4];
    put32(data, value);
    VLOG("api_one_video_client_cancel_rsp...");
    if (send_acked(&c.ins, ip, VIDEO_RSP_CANCEL, packet_id, data, sizeof data, kReplyWaitMs)) {
        VLOG("api_one_video_client_cancel_rsp ok!");
        return VSUB_DONE;
    }
    return VSUB_NO_SLOT;
}

int api_join_video_multicast_group(uint32_t group, uint16_t port, int resolution)
{
    VLOG("join_video_multicast_group addr = 0x%08x, port = %d, reso = %d", host(group), port, resolution);
    API_FromMulticastJoin(port, group, resolution);
    return 0;
}

void api_leave_video_multicast_group(uint32_t, uint16_t)
{
    API_FromMulticastLeave();
}

uint32_t api_cur_video_server_proxy_ip()
{
    // Holds the address from the latest proxy offer. An accepted reply sets it to 0; a refusal
    // leaves it alone.
    std::lock_guard<std::mutex> g(one_multicast_client.lock);
    return one_multicast_client.proxy_ip;
}

int api_video_client_multicast_notify_off(uint32_t ip)
{
    VLOG("one multicast apply off, ip = 0x%08x", host(ip));
    API_add_log_item(0, kLogTag, "multicast_off_from_0x%08x", host(ip));
    // Clears this unit's own records and sends nothing: the answer to the server has already gone
    // out in client_cancel.
    set_link(one_ip_video_client, 0, 0, 0, 0);
    api_video_c_service_close_notify();
    return 0;
}

int api_video_client_linphone_apply_on(uint32_t ip)
{
    VLOG("one linphone apply on, ip = 0x%08x", host(ip));
    api_video_c_service_start_apply(2, ip);
    set_link(one_ip_video_client, 2, 2, ip, 0);
    return 0;
}

int api_video_client_linphone_apply_off(uint32_t ip)
{
    VLOG("one linphone apply off, ip = 0x%08x", host(ip));
    set_link(one_ip_video_client, 0, 0, 0, 0);
    api_video_c_service_close_notify();
    return 0;
}

int api_video_client_last_result() { return one_multicast_client.result.load(); }

// The video object: nothing sets it, so every field is zero.
int get_g_video_object_auto_talk() { return 0; }

// ---- server side ---------------------------------------------------------------

int api_camera_server_multicast_apply_on(uint32_t ip, uint32_t dev_id)
{
    if (api_video_s_service_start_apply(2, ip, dev_id) != 0) return -1;
    // One record serves all subscribers, so it names the one accepted last. Who is watching in
    // total is known only from server_userlist.
    set_link(one_ip_camera_server, 2, 2, ip, dev_id);
    return 0;
}

int api_camera_server_multicast_notify_off()
{
    set_link(one_ip_camera_server, 0, 0, 0, 0);
    api_video_s_service_close_notify();
    return 0;
}

int api_camera_server_linphone_apply_on(uint32_t ip)
{
    VLOG("one linphone apply on, ip = 0x%08x", host(ip));
    // An external link serves whatever source the unit has: it names none.
    if (api_video_s_service_start_apply(3, ip, video_source_id.load()) != 0) return -1;
    set_link(one_ip_camera_server, 3, 2, ip, 0);
    return 0;
}

int api_camera_server_linphone_apply_off(uint32_t)
{
    set_link(one_ip_camera_server, 0, 0, 0, 0);
    api_video_s_service_close_notify();
    return 0;
}

int api_camera_server_turn_on(int kind, uint32_t ip)
{
    VLOG("send server request command to ip = 0x%08x", host(ip));
    uint32_t group = 0;
    uint16_t port = 0;
    if (kind == 1) {
        // Starts the stream without adding a subscriber, so no lease runs for it.
        get_server_multicast_addr_port(&group, &port);
        api_enable_video_server_multicast(group, port);
    } else if (kind == 3) {
        const Video_Link_Record link = get_link(one_ip_camera_server);
        // The present link is ended before the new call is placed. The record takes the new
        // address only if that call succeeds.
        if (link.kind == 2) api_one_video_server_cancel_req(link.ip);
        else if (link.kind == 3) api_linphone_server_to_close(link.ip);
        if (api_linphone_server_to_call(ip, get_g_video_object_auto_talk()) == 0)
            set_link(one_ip_camera_server, 3, 1, ip, 0);
    }
    return 0;
}

int api_camera_server_turn_off(int kind, uint32_t ip)
{
    VLOG("send server close command to ip = 0x%08x", host(ip));
    if (kind == 2) api_one_video_server_cancel_req(ip);
    else if (kind == 3) api_linphone_server_to_close(ip);
    set_link(one_ip_camera_server, 0, 0, 0, 0);
    return 0;
}

int api_one_video_server_subscribe_rsp(uint32_t ip, uint16_t packet_id, uint32_t result, uint32_t group,
                                       uint16_t port, int resolution, uint32_t lease)
{
    Multicast_Server& s = one_multicast_server;
    uint8_t data[VIDEO_SUBSCRIBE_RSP_SIZE];
    const bool accepted = result == VIDEO_SUBSCRIBE_ACCEPTED;
    // The packet id is the one from the request, so the client can match the answer. A refusal
    // carries group 0 and port 0, which keeps a refused unit from learning where the stream is
    // from this frame.
    video_subscribe_rsp_build(data, Video_Subscribe_Rsp{result, lease, accepted ? port : uint16_t{0},
                                                        accepted ? group : 0u, static_cast<uint32_t>(resolution)});
    if (!accepted) {
        // No wait for a refusal, as nothing here depends on its arrival; it reports 0 once handed
        // over. An acceptance is waited for, because the caller lists the subscriber on the
        // strength of it.
        one_udp_comm_trs_api(&s.ins, ip, VIDEO_RSP_SUBSCRIBE, packet_id, 1, data, sizeof data, nullptr);
        return 0;
    }
    if (send_acked(&s.ins, ip, VIDEO_RSP_SUBSCRIBE, packet_id, data, sizeof data, kServerAckWaitMs)) {
        VLOG("api_one_video_server_subscribe_rsp ok!");
        return 0;
    }
    VLOG("api_one_video_server_subscribe_rsp,wait ack --- timeout ---");
    return 3;
}

int api_one_video_server_desubscribe_rsp(uint32_t ip, uint16_t packet_id, uint32_t value)
{
    uint8_t data[4];
    put32(data, value);
    if (send_acked(&one_multicast_server.ins, ip, VIDEO_RSP_DESUBSCRIBE, packet_id, data, sizeof data,
                   kServerAckWaitMs))
        return 0;
    VLOG("api_one_video_server_desubscribe_rsp,wait ack --- timeout ---");
    return 3;
}

int api_one_video_server_cancel_req(uint32_t ip)
{
    Multicast_Server& s = one_multicast_server;
    // The server begins this exchange, so it draws an id of its own, and its slot is registered
    // before the request is sent. The caller may block for up to 7 s and should hold no lock that
    // the receive handler needs.
    const uint16_t id = udp_comm_next_packet_id(&s.ins);
    uint8_t reply[16];
    uint32_t reply_length = sizeof reply;
    Udp_Exchange rsp;
    const int joined = join_one_business_recv_array(&s.ins.rsp_slots, id, VIDEO_RSP_CANCEL, UDP_RSP_LIFE_MS, reply,
                                                    &reply_length, &rsp.sem);
    VLOG("api_one_video_server_cancel_req...");
    if (joined < 0) {
        VLOG("api_one_video_client_desubscribe_req,join array error---");
        return 3;
    }
    const uint8_t zero[4] = {};
    if (!send_acked(&s.ins, ip, VIDEO_CMD_CANCEL, id, zero, sizeof zero, kAckWaitMs)) {
        dele_one_business_recv_array(&s.ins.rsp_slots, id, VIDEO_RSP_CANCEL);
        VLOG("api_one_video_server_cancel_req,wait ack --- timeout ---");
        return 3;
    }
    if (wait_reply(&s.ins, rsp, id, VIDEO_RSP_CANCEL, kReplyWaitMs)) {
        VLOG("api_one_video_server_cancel_req ok!");
        return s.result.load();
    }
    VLOG("api_one_video_server_cancel_req,wait rsp ---have no rsp---");
    return 6;
}

int api_enable_video_server_multicast(uint32_t group, uint16_t port)
{
    Multicast_Server& s = one_multicast_server;
    std::lock_guard<std::mutex> g(s.lock);
    if (s.sending) return 0;  // a later subscriber watches the same stream
    // The lock is kept through the pause, so a stop arriving right now waits until the start has
    // finished and sees sending as true.
    API_ToMulticastJoin(port, group);
    plat_sleep_ms(kSettleMs);
    s.sending = true;
    return 0;
}

int api_disable_video_server_multicast(uint32_t, uint16_t)
{
    Multicast_Server& s = one_multicast_server;
    std::lock_guard<std::mutex> g(s.lock);
    // A second stop does nothing, which lets the last-subscriber check run more than once without
    // leaving the sender twice.
    if (!s.sending) return 0;
    API_ToMulticastLeave();
    plat_sleep_ms(kSettleMs);
    s.sending = false;
    return 0;
}

int get_server_multicast_addr_port(uint32_t* group, uint16_t* port)
{
    // The units share one group address and are told apart by port: node 5 sends on the base port
    // plus 5. The same unit gets the same pair each time, so nothing has to be stored between
    // start and stop.
    ConvertIpStr2IpInt(VIDEO_MULTICAST_GROUP, group);
    *port = static_cast<uint16_t>(VIDEO_MULTICAST_PORT_BASE + GetSysVerInfo_IP_NODE_ID());
    VLOG("get server multicast addr = %s, port = %d", VIDEO_MULTICAST_GROUP, *port);
    return 0;
}

int activate_subscriber_list(uint32_t ip, int lease)
{
    std::lock_guard<std::mutex> g(server_userlist.lock);
    // A full list or an address already in it gives -1 and leaves the list as it is, including the
    // elapsed time of the existing entry.
    if (server_userlist.count >= VIDEO_SUBSCRIBER_MAX) return -1;
    for (int i = 0; i < server_userlist.count; i++)
        if (server_userlist.entry[i].ip == ip) return -1;
    Subscriber_Entry& e = server_userlist.entry[server_userlist.count];
    e.ip = ip;
    plat_gettimeofday(&e.since);
    // A negative lease becomes 0, which the lease thread treats as expired on its next pass.
    e.lease_s = lease > 0 ? static_cast<uint32_t>(lease) : 0;
    e.elapsed_ms = 0;
    // Returns the new total, so the first subscriber yields 1.
    return ++server_userlist.count;
}

int deactivate_subscriber_list(uint32_t ip)
{
    std::lock_guard<std::mutex> g(server_userlist.lock);
    for (int i = 0; i < server_userlist.count; i++) {
        if (server_userlist.entry[i].ip != ip) continue;
        // The last entry takes the freed place: removing index 0 of 3 copies entry 2 there and
        // leaves a count of 2. An unknown address changes nothing, and the returned count is then
        // the same as before.
        server_userlist.entry[i] = server_userlist.entry[--server_userlist.count];
        break;
    }
    return server_userlist.count;
}

int get_total_subscriber_list()
{
    std::lock_guard<std::mutex> g(server_userlist.lock);
    return server_userlist.count;
}

int is_in_subscriber_list(uint32_t ip)
{
    std::lock_guard<std::mutex> g(server_userlist.lock);
    for (int i = 0; i < server_userlist.count; i++)
        if (server_userlist.entry[i].ip == ip) return 1;
    return 0;
}

int delete_all_userlist()
{
    std::vector<uint32_t> all;
    {
        // Copies and empties the list in one step, then sends the cancels without the lock. A unit
        // that subscribes meanwhile goes into the emptied list and is not cancelled by this call.
        std::lock_guard<std::mutex> g(server_userlist.lock);
        for (int i = 0; i < server_userlist.count; i++) all.push_back(server_userlist.entry[i].ip);
        server_userlist.count = 0;
    }
    for (uint32_t ip : all) api_one_video_server_cancel_req(ip);
    // Needed when no cancel was answered. If one was, its handler has already found the list empty
    // and stopped the stream, and this call finds nothing left to do.
    stop_sending_when_nobody_left();
    return 0;
}

void init_subscriber_list()
{
    std::lock_guard<std::mutex> g(server_userlist.lock);
    server_userlist.count = 0;
}

// ---- receive handlers --------------------------------------------------------------

void client_recv_busines_anaylasis(uint8_t* item, int length)
{
    Item it{};
    if (!parse_item(item, length, &it)) return;
    switch (it.command) {
    // One handler serves both directions: replies to this client's own requests, and cancels that
    // a server sends unasked. A short frame or an unknown command is dropped without an answer.
    case VIDEO_RSP_SUBSCRIBE: client_reply_129(it); return;
    case VIDEO_RSP_DESUBSCRIBE: client_reply_130(it); return;
    case VIDEO_CMD_CANCEL: client_cancel(it); return;
    default: return;
    }
}

void server_recv_busines_anaylasis(uint8_t* item, int length)
{
    Item it{};
    if (!parse_item(item, length, &it)) return;
    VLOG("get_one_client_request,ip=0x%08x,cmd=%d", host(it.ip), it.command);
    switch (it.command) {
    case VIDEO_CMD_SUBSCRIBE:
        server_subscribe(it);
        return;
    case VIDEO_CMD_DESUBSCRIBE: {
        // Answered before the entry is removed. The outcome is ignored on purpose: the unit wants
        // to leave, so it is dropped even if the answer was not acknowledged.
        const int r = api_one_video_server_desubscribe_rsp(it.ip, it.packet_id, 1);
        (void)r;
        VLOG("deactivate_subscriber_list,ip=0x%08x", host(it.ip));
        server_common_end(it.ip);
        return;
    }
    case VIDEO_RSP_CANCEL:
        // Wakes the thread waiting in api_one_video_server_cancel_req first, so it isn't held up
        // by the stop of the stream that may follow.
        trace_rsp_match(&one_multicast_server.ins, it);
        server_common_end(it.ip);
        return;
    default:
        return;
    }
}
