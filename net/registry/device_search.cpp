// Device search on UDP port 25007: the "device_update" instance, its
// "SWITCH" packets, the search read, write and node-id handlers, and the
// identity's presence messages.
#include "net/registry/device_search.h"

#include "base/supervise/device_identity.h"
#include "base/supervise/net_setting.h"
#include "base/util/util_net.h"
#include "net/udp/g9_ipc.h"
#include "platform/plat_time.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstring>

// Runs device search over one multicast UDP instance. Raw items from its receive ring go through
// device_update_udp_recv_anaylasis, which checks the "SWITCH" head, to
// api_uddevice_update_recv_callback, which hands registration commands on and gives the rest to
// the handlers here. A handler reads a fresh copy of the identity, compares the request's filters
// with it and answers the sender through send_packet, or stays silent on a mismatch. Until
// init_device_update_instance has run there is no socket, and a second thread started there ages
// the instance's response slots.
Udp_Comm_Instance one_device_update_ins;

namespace {

constexpr uint8_t kMagic[6] = {'S', 'W', 'I', 'T', 'C', 'H'};
// Each ring holds four of the largest raw items.
constexpr uint32_t kRingSize = 4 * udp_ring_entry(UDP_RAW_ITEM_HEAD + UDP_RAW_RECV_MAX);
constexpr uint32_t kInnerQueueSize = 100;
// Largest payload that still fits one datagram behind the magic and the command.
constexpr int kPayloadMax = UDP_DATA_MAX - DEVICE_UPDATE_HEAD;
// The 9-byte type filter starts at offset 34, so 34 + 9 = 43.
constexpr int kReadRequestMin = 43;    // up to the type filter
// The write request has its type filter at offset 36 and compares 8 bytes, so 36 + 8 = 44.
constexpr int kWriteRequestMin = 44;
// The reply copies the first 50 bytes of the query.
constexpr int kNodeQueryMin = 50;

// The two function pointers are replacements: while they are null, packets go to the real instance
// and identities to SetSysVerInfo.
struct Device_Update_State {
    Udp_Common_Queue inner;
    pthread_t inner_thread;
    bool started = false;
    Device_Search_Send send = nullptr;
    Device_Search_Apply apply = nullptr;
};
Device_Update_State state;

int send_packet(uint32_t ip, uint16_t command, const uint8_t* payload, int length)
{
    if (state.send != nullptr) return state.send(ip, command, payload, length);
    return api_udp_device_update_send_data(ip, command, payload, length);
}

void apply_identity(const Sys_Ver_Info* wanted)
{
    if (state.apply != nullptr) state.apply(wanted);
    else SetSysVerInfo(wanted);
}

uint32_t group_ip()
{
    uint32_t ip = 0;
    ConvertIpStr2IpInt(DEVICE_UPDATE_GROUP, &ip);
    return ip;
}

const char* ip_text(uint32_t ip, char* buffer)
{
    ConvertIpInt2IpStr(ip, buffer);
    return buffer;
}

// Text that cannot be parsed gives 0, which the callers treat or send as "no address".
uint32_t text_ip(const char* text)
{
    uint32_t ip = 0;
    return sys_ver_text_to_ip(text, &ip) == 0 ? ip : 0;
}

// Copied bytewise because packet fields need not be aligned; the address stays in network order,
// so no swap is made.
void put_ip(uint8_t* p, uint32_t ip) { memcpy(p, &ip, 4); }
uint32_t get_ip(const uint8_t* p)
{
    uint32_t ip;
    memcpy(&ip, p, 4);
    return ip;
}

void own_mac(uint8_t mac[6])
{
    // Without a readable MAC the reply still goes out, with six zero bytes in its place.
    if (GetLocalMac(mac) != 0) memset(mac, 0, 6);
}

// The identity block of the replies and the tip (40 bytes): address, mask,
// gateway, MAC of wlan0, serial text, node id, type.
void put_identity(uint8_t* at, const Sys_Ver_Info& r)
{
    put_ip(at, text_ip(r.ip));
    put_ip(at + 4, text_ip(r.mask));
    put_ip(at + 8, text_ip(r.gateway));
    // Taken from the interface and not from r.mac, so after a search write the reply shows the
    // address the interface reports at that moment.
    own_mac(at + 12);
    // The 12 serial bytes fill offsets 18 to 29 without a terminator; the node id follows directly
    // at 30.
    memcpy(at + 18, r.sn, 12);
    udp_put_be16(at + 30, r.node_id);
    memcpy(at + 32, DEVICE_SEARCH_TYPE, 8);
}

// Serial filter: none when the first byte is 0.
bool serial_matches(const uint8_t* filter, const Sys_Ver_Info& r)
{
    return filter[0] == 0 || memcmp(filter, r.sn, 12) == 0;
}

bool node_matches(const uint8_t* filter, const Sys_Ver_Info& r)
{
    // Node ids are big-endian in these packets, unlike NODE_ID in a registration record. 0 matches
    // every unit.
    uint16_t node = udp_get_be16(filter);
    return node == 0 || node == r.node_id;
}

// Type filter of n bytes against "WQ-IPG36" (n 9 takes its NUL too).
bool type_matches(const uint8_t* filter, int n)
{
    // The ninth byte stays 0, so with n 9 a longer type such as "WQ-IPG361" fails, while with n 8
    // whatever follows the eighth character is ignored. n must not exceed 9.
    uint8_t type[9] = {};
    memcpy(type, DEVICE_SEARCH_TYPE, 8);
    return filter[0] == 0 || memcmp(filter, type, static_cast<size_t>(n)) == 0;
}

// An address a unit may take as its own or as its gateway.
bool unicast(uint32_t ip)
{
    // In network order b[0] is the first octet: 0.x, loopback 127.x and everything from 224 up
    // (multicast, reserved, broadcast) are refused.
    const uint8_t* b = reinterpret_cast<const uint8_t*>(&ip);
    return b[0] != 0 && b[0] != 127 && b[0] < 224;
}

bool contiguous(uint32_t mask)
{
    uint32_t m = ntohl(mask);
    return m != 0 && (~m & (~m + 1)) == 0;
}

// Why a search write cannot be taken, or nullptr.
const char* write_refusal(const uint8_t* p, const Sys_Ver_Info& r)
{
    const uint32_t ip = get_ip(p + 4), mask = get_ip(p + 8), gateway = get_ip(p + 12);
    const uint8_t* mac = p + 16;
    if (mask != 0 && !contiguous(mask)) return "the mask is not contiguous";
    // A request without a mask keeps the stored one, so the new address has to be judged against
    // that.
    const uint32_t effective_mask = mask != 0 ? mask : text_ip(r.mask);
    if (ip != 0) {
        if (!unicast(ip)) return "the address is not a unicast address";
        if (contiguous(effective_mask) && ntohl(effective_mask) < 0xFFFFFFFEu &&
            (ip & ~effective_mask) == ~effective_mask)
            return "the address is the subnet's broadcast address";
    }
    if (gateway != 0 && !unicast(gateway)) return "the gateway is not a unicast address";
    // The lowest bit of the first MAC octet marks group addresses; 01:... is refused, 02:...
    // passes.
    if ((mac[0] & 1) != 0) return "the MAC is a group address";
    return nullptr;
}

void inner_recv_anaylasis(uint8_t*, int) {}

void* inner_thread(void*)
{
    int64_t mark = plat_mono_ms();
    for (;;) {
        uint8_t* message = nullptr;
        // The wait is bounded so that the slots below are aged even when no message arrives.
        int length = pop_udp_common_queue(&state.inner, &message, UDP_POLL_MS);
        if (length > 0) {
            inner_recv_anaylasis(message, length);
            purge_udp_common_queue(&state.inner);
        }
        // mark carries the time of the last ageing from one round to the next; a step of 0 means
        // there is nothing to add yet.
        uint32_t step = udp_age_step(&mark);
        if (step > 0) poll_all_business_recv_array(&one_device_update_ins.rsp_slots, step);
    }
    return nullptr;
}

}  // namespace

// Passing nullptr restores the real path for that argument.
void device_search_set_seams(Device_Search_Send send, Device_Search_Apply apply)
{
    state.send = send;
    state.apply = apply;
}

int init_device_update_instance()
{
    // Later calls return 0 at once, also when the first one could not bring the instance up.
    if (state.started) return 0;
    state.started = true;
    Udp_Comm_Instance* ins = &one_device_update_ins;
    ins->packet_id.store(0);
    // The rings are set up first, and the socket is opened only if that succeeded.
    bool up = init_one_udp_comm_rt_buff(ins, kRingSize, device_update_udp_recv_anaylasis, kRingSize, nullptr) == 0 &&
              init_one_udp_comm_rt_type_ext(ins, "device_update", UDP_KIND_MULTICAST, DEVICE_UPDATE_PORT,
                                            DEVICE_UPDATE_PORT, DEVICE_UPDATE_GROUP) == 0;
    if (!up)
        printf("device_update is not up on %s port %u: device search is off\n", util_net_interface(),
               DEVICE_UPDATE_PORT);
    // Slots and queue must be ready before the thread below starts, since it uses both right away.
    // This part runs even when the socket is not up.
    init_one_send_array(&ins->rsp_slots);
    init_udp_common_queue(&state.inner, kInnerQueueSize, inner_recv_anaylasis);
    if (pthread_create(&state.inner_thread, nullptr, inner_thread, nullptr) == 0)
        pthread_setname_np(state.inner_thread, "dev_update-age");
    else printf("device_update: inner thread not started\n");
    if (up) printf("device_update up on %s port %u, group %s\n", util_net_interface(), DEVICE_UPDATE_PORT,
                   DEVICE_UPDATE_GROUP);
    return 0;
}

int api_udp_device_update_send_data(uint32_t ip, uint16_t command, const void* payload, int length)
{
    // Checked before the copy into the fixed stack buffer. A null payload is accepted only with
    // length 0, which sends a bare command.
    if (length < 0 || length > kPayloadMax || (length > 0 && payload == nullptr)) return -1;
    uint8_t packet[UDP_DATA_MAX];
    memcpy(packet, kMagic, 6);
    udp_put_be16(packet + 6, command);
    if (length > 0) memcpy(packet + DEVICE_UPDATE_HEAD, payload, static_cast<size_t>(length));
    return one_udp_comm_trs_api_ext(&one_device_update_ins, ip, packet, DEVICE_UPDATE_HEAD + length) == 0 ? 0 : -1;
}

int api_udp_device_update_send_req() { return 0; }

int api_udp_device_update_send_rsp() { return 0; }

int rejoin_multicast_group()
{
    Udp_Comm_Instance* ins = &one_device_update_ins;
    if (ins->rcv_socket < 0) return -1;
    const char* interface = util_net_interface();
    // The result is not looked at, so the join is tried even if the membership was already gone;
    // only the join decides what is returned.
    leave_multicast_group(interface, ins->rcv_socket, DEVICE_UPDATE_GROUP);
    plat_sleep_ms(10);
    return join_multicast_group(interface, ins->rcv_socket, DEVICE_UPDATE_GROUP);
}

void device_update_udp_recv_anaylasis(uint8_t* item, int length)
{
    if (length < UDP_RAW_ITEM_HEAD) return;
    const uint32_t sender = udp_get_ip(item);
    const int n = static_cast<int>(udp_get_le32(item + 4));
    // The stored datagram length must fit inside the item, and must cover the magic and the
    // command, before any datagram byte is read. A length that turns negative in the cast fails
    // the second test.
    if (n > length - UDP_RAW_ITEM_HEAD || n < DEVICE_UPDATE_HEAD) return;
    const uint8_t* datagram = item + UDP_RAW_ITEM_HEAD;
    if (memcmp(datagram, kMagic, 6) != 0) return;
    api_uddevice_update_recv_callback(sender, udp_get_be16(datagram + 6), datagram + DEVICE_UPDATE_HEAD,
                                      n - DEVICE_UPDATE_HEAD);
}

void api_uddevice_update_recv_callback(uint32_t sender, uint16_t command, const uint8_t* payload, int length)
{
    // The registration range shares this port and magic but is handled elsewhere; its payload is
    // passed on unchanged.
    if (command >= SWITCH_REGISTER_FIRST && command <= SWITCH_REGISTER_LAST) {
        api_udp_g9_ipc2_recv_callback(sender, command, 0, payload, length);
        return;
    }
    switch (command) {
    case SWITCH_RING_REQ: RingRespond(sender, payload, length); return;
    case SWITCH_SEARCH_READ: DeviceSearchReadProcess(sender, payload, length); return;
    case SWITCH_SEARCH_WRITE: DeviceSearchWriteProcess(sender, payload, length); return;
    case SWITCH_NODE_QUERY: DeviceWriteNodeIdProcess(sender, payload, length); return;
    default: return;
    }
}

void device_search_build_reply(const Sys_Ver_Info& r, const uint8_t* echo16, uint8_t out[DEVICE_SEARCH_REPLY_SIZE])
{
    memset(out, 0, DEVICE_SEARCH_REPLY_SIZE);
    // The first 16 request bytes go back unchanged; echo16 must therefore hold at least 16 bytes.
    // The identity then fills offsets 16 to 55, and bytes not set here stay 0.
    memcpy(out, echo16, 16);
    put_identity(out + 16, r);
    out[66] = 1;
    out[67] = 1;
}

void DeviceSearchReadProcess(uint32_t sender, const uint8_t* p, int length)
{
    if (length < kReadRequestMin) return;
    Sys_Ver_Info r;
    GetSysVerInfo(&r);
    if (!serial_matches(p + 20, r) || !node_matches(p + 32, r) || !type_matches(p + 34, 9)) return;
    uint8_t reply[DEVICE_SEARCH_REPLY_SIZE];
    device_search_build_reply(r, p, reply);
    send_packet(sender, SWITCH_SEARCH_REPLY, reply, sizeof reply);
}

void DeviceSearchWriteProcess(uint32_t sender, const uint8_t* p, int length)
{
    if (length < kWriteRequestMin) return;
    Sys_Ver_Info r;
    GetSysVerInfo(&r);
    // The filters sit two bytes later than in the read request, because the 6-byte MAC at offset
    // 16 ends at 22.
    if (!serial_matches(p + 22, r) || !node_matches(p + 34, r) || !type_matches(p + 36, 8)) return;
    char from[NET_IP_STR_SIZE];
    // The whole request is checked before any field is changed, so a refused write alters nothing
    // and gets no reply.
    if (const char* why = write_refusal(p, r)) {
        printf("search write from %s refused: %s\n", ip_text(sender, from), why);
        return;
    }
    const uint32_t ip = get_ip(p + 4), mask = get_ip(p + 8), gateway = get_ip(p + 12);
    const uint8_t* mac = p + 16;
    // A zero field means "keep": a request with only an address leaves mask, gateway and MAC as
    // stored.
    if (ip != 0) sys_ver_ip_to_text(ip, r.ip);
    if (gateway != 0) sys_ver_ip_to_text(gateway, r.gateway);
    if (mask != 0) sys_ver_ip_to_text(mask, r.mask);
    if ((mac[0] | mac[1] | mac[2] | mac[3] | mac[4] | mac[5]) != 0)
        snprintf(r.mac, sizeof r.mac, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
    apply_identity(&r);
    // Read again so that the log and the reply show what the identity holds after the change, not
    // what was asked for.
    GetSysVerInfo(&r);
    printf("search write from %s: ip %s mask %s gateway %s mac %s\n", ip_text(sender, from), r.ip, r.mask, r.gateway,
           r.mac);
    uint8_t reply[DEVICE_WRITE_REPLY_SIZE] = {};
    memcpy(reply, p, 4);
    put_identity(reply + 4, r);
    send_packet(sender, SWITCH_WRITE_REPLY, reply, sizeof reply);
}

void DeviceWriteNodeIdProcess(uint32_t sender, const uint8_t* p, int length)
{
    if (length < kNodeQueryMin) return;
    Sys_Ver_Info r;
    GetSysVerInfo(&r);
    // The serial must match exactly; unlike the searches there is no wildcard. The length test
    // keeps a shorter stored serial from being compared.
    if (strlen(r.sn) != 12 || memcmp(p + 8, r.sn, 12) != 0) return;
    uint8_t reply[DEVICE_NODE_REPLY_SIZE];
    // The query is echoed, then the node id is written at 20, right behind the serial at 8 to 19.
    // Nothing is stored in this unit.
    memcpy(reply, p, 50);
    udp_put_be16(reply + 20, r.node_id);
    reply[50] = 1;
    send_packet(sender, SWITCH_NODE_REPLY, reply, sizeof reply);
}

void RingRespond(uint32_t sender, const uint8_t* p, int length)
{
    if (length < RING_REQUEST_SIZE) return;
    Sys_Ver_Info r;
    GetSysVerInfo(&r);
    const uint32_t ip = get_ip(p + 34);
    // An address of 0 in the request means any unit; otherwise only the unit holding that address
    // answers.
    if (!serial_matches(p + 20, r) || !node_matches(p + 32, r) || (ip != 0 && ip != text_ip(r.ip))) return;
    uint8_t reply[DEVICE_SEARCH_REPLY_SIZE];
    device_search_build_reply(r, p, reply);
    send_packet(sender, SWITCH_SEARCH_REPLY, reply, sizeof reply);
}

void RingRequest()
{
    Sys_Ver_Info r;
    GetSysVerInfo(&r);
    // Offsets 20 and 34 stay 0, so RingRespond sees neither a serial nor an address filter and the
    // node id at 32 alone selects. A unit with node id 5 is answered by units that also have 5;
    // with node id 0, by every unit that receives it.
    uint8_t request[RING_REQUEST_SIZE] = {};
    put_ip(request + 6, text_ip(r.ip));
    put_ip(request + 16, text_ip(r.gateway));
    udp_put_be16(request + 32, r.node_id);
    send_packet(group_ip(), SWITCH_RING_REQ, request, sizeof request);
}

void TipRequest()
{
    Sys_Ver_Info r;
    GetSysVerInfo(&r);
    uint8_t tip[TIP_REQUEST_SIZE] = {};
    // The identity block starts at offset 0 here, with no echoed bytes before it, since the tip
    // answers no request.
    put_identity(tip, r);
    send_packet(group_ip(), SWITCH_TIP_REQ, tip, sizeof tip);
}
