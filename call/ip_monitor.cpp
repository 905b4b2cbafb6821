// Monitoring between units. An IP slave has no bus: it watches a door
// station through its master with the IP monitor commands, and the master
// opens the bus video for it (the monitor task's state 3). The monitor-link
// request tells a unit where the video of a resource is served; the one
// remote video client subscribes to it.
#include "call/ip_monitor.h"

#include "base/util/util_net.h"
#include "call/local_monitor.h"
#include "media/audio/talk_audio.h"
#include "media/video/video_cs.h"
#include "net/udp/g9_ipc.h"
#include "net/registry/ip_directory.h"
#include "ui/video_menu.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstring>

// Carries a monitor request from one unit to another and carries out the requests that arrive.
// Outgoing commands go through request_byte where a result byte is awaited and through
// send_command where it is not; ip_mon_command_process is their counterpart on the receiving unit
// and hands them to the local monitor. The video is arranged separately:
// open_monitor_client_remote first asks by monitor link where a resource is served, follows at
// most one redirect and then starts the video client. The record of that client is shared between
// threads, so it is opened, copied and cleared under this mutex, and after a successful open
// close_monitor_client must run before the next open.
std::mutex MonitorObj_Lock;

namespace {

// The remote video client; MonitorObj_Lock guards it.
Monitor_Client_Obj one_monitor{};

constexpr uint16_t kDoorFirst = 52, kDoorLast = 55;
constexpr uint16_t kQuadFirst = 21, kQuadLast = 24;
constexpr uint8_t kMonitorKind = 64;
constexpr int kVideoKindMulticast = 1;
constexpr uint32_t kBusyCode = 3;
// What this unit puts in a refusal to open or next; the asking side takes anything but 0 as
// refused.
constexpr uint8_t kRefused = 1;
// Room for more than the 19 data bytes and the sum byte that are needed; the parser ignores what
// follows them.
constexpr int kLinkAnswerMax = 200;

// Each temporary holds its own buffer until the end of the full expression, so two can stand in
// one printf. A pointer to text must not be kept beyond that statement.
struct Ip_Text {
    char text[NET_IP_STR_SIZE];
    explicit Ip_Text(uint32_t ip) { ConvertIpInt2IpStr(ip, text); }
};

bool is_door(uint16_t address) { return address >= kDoorFirst && address <= kDoorLast; }

// Writes byte by byte, so neither the host's byte order nor the alignment of p matters: 0x12345678
// becomes 78 56 34 12.
void put_u32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; i++) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t get_u32(const uint8_t* p)
{
    // The casts come before the shifts because a uint8_t would be promoted to a signed int, and a
    // top byte of 128 or more shifted by 24 would run into its sign bit.
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

// A request answered with one result byte: 0 with it, or -1 (no reply, or
// none in it).
int request_byte(uint32_t master, uint16_t command, uint16_t address, uint8_t* byte)
{
    // Only the low byte of the address travels: 52 goes out as 0x34, and anything above 255 would
    // lose its high byte.
    const uint8_t data[1] = {static_cast<uint8_t>(address)};
    uint8_t reply[16];
    // Goes in as the room in reply and comes back as the length received, which the check of the
    // result byte relies on.
    uint32_t n = sizeof reply;
    if (api_udp_g9_ipc_send_req(master, command, data, sizeof data, reply, &n) != 0) {
        printf("ip monitor: no reply to 0x%04X from %s\n", command, Ip_Text(master).text);
        return -1;
    }
    if (ip_mon_reply_byte(reply, n, byte) != 0) {
        printf("ip monitor: reply to 0x%04X from %s without its result byte: failed\n", command,
               Ip_Text(master).text);
        return -1;
    }
    return 0;
}

void send_command(uint32_t master, uint16_t command, const uint8_t* data, int length)
{
    if (api_udp_g9_ipc_send_data(master, command, data, length) != 0)
        printf("ip monitor: 0x%04X to %s not acknowledged\n", command, Ip_Text(master).text);
}

void reply_byte(const Udp_Cmd_Msg& m, uint8_t result)
{
    // The reply's number is derived from the request's, 0xE021 giving 0xE0A1, and the request's
    // packet id goes back with it.
    const uint16_t command = static_cast<uint16_t>(m.command + IP_MON_REPLY);
    if (api_udp_g9_ipc_send_rsp(m.ip, command, static_cast<uint16_t>(m.packet_id), &result, 1) != 0)
        printf("ip monitor: reply 0x%04X to %s not acknowledged\n", command, Ip_Text(m.ip).text);
}

// The payload of a framed command, without its sum byte.
uint32_t payload_length(const Udp_Cmd_Msg& m)
{
    // Without data the length counts as 0 whatever the message states, so callers that check the
    // length first do not read through a null pointer.
    if (m.data == nullptr) return 0;
    if (m.type != UDP_CMD_MSG_FRAMED) return m.length;
    // An empty frame has no sum byte to take off; 0 - 1 would wrap to a huge unsigned length and
    // pass every size check.
    return m.length > 0 ? m.length - 1 : 0;
}

// Close, talk, unlock and the next camera belong to the unit that watches:
// another slave of this master would end or steer its monitor.
bool from_viewer(const Udp_Cmd_Msg& m)
{
    // Both must hold: outside the remote-view state the stored peer does not count, even if its
    // address matches.
    if (Mon_Run.state.load() == MON_STATE_REMOTE_VIEW && Mon_Run.peer.load() == m.ip) return true;
    printf("ip monitor: 0x%04X from %s ignored: it does not watch here\n", m.command, Ip_Text(m.ip).text);
    return false;
}

}  // namespace

// ---------------------------------------------------------------------------
// The monitor link.

void ip_mon_link_rsp_build(uint8_t out[IP_MON_LINK_RSP_SIZE], const Ip_Mon_Link_Msg& m)
{
    // The fields are written one at a time to fixed offsets (0, 1, 2, 6, 10, 14, 18), because the
    // struct's padding would not give the 19 packed bytes.
    out[0] = m.echo[0];
    out[1] = m.echo[1];
    put_u32(out + 2, m.result);
    put_u32(out + 6, m.busy);
    // The address is already in network order, so its bytes are copied as they lie in memory;
    // put_u32 would reverse them on a big-endian host.
    memcpy(out + 10, &m.redirect_ip, 4);
    put_u32(out + 14, m.redirect_octet);
    out[18] = m.resource;
}

int ip_mon_link_rsp_parse(const uint8_t* data, uint32_t length, Ip_Mon_Link_Msg* m)
{
    // Checked before anything is written, so *m stays as it was on failure. A longer answer is
    // accepted and its tail ignored.
    if (data == nullptr || m == nullptr || length < static_cast<uint32_t>(IP_MON_LINK_RSP_SIZE)) return -1;
    m->echo[0] = data[0];
    m->echo[1] = data[1];
    m->result = get_u32(data + 2);
    m->busy = get_u32(data + 6);
    memcpy(&m->redirect_ip, data + 10, 4);
    m->redirect_octet = get_u32(data + 14);
    m->resource = data[18];
    return 0;
}

uint32_t ip_mon_link_redirect_addr(const Ip_Mon_Link_Msg& m, uint32_t own_ip)
{
    if (m.redirect_ip != 0) return m.redirect_ip;
    // The octet names a host of this unit's own network (wlan0's /24).
    if (m.redirect_octet == 0 || m.redirect_octet >= 255 || own_ip == 0 || own_ip == NET_IP_NONE) return 0;
    // The mask must work in host order to hit the last octet: with an own address ending in 20 and
    // octet 7, the first three octets stay and the last becomes 7.
    return htonl((ntohl(own_ip) & 0xFFFFFF00u) | m.redirect_octet);
}

int ip_mon_link_req(uint32_t ip, uint8_t kind, uint16_t resource, Ip_Mon_Link_Msg* answer)
{
    // The resource goes low byte first, so 0x0134 is sent as 34 01.
    const uint8_t request[IP_MON_LINK_REQ_SIZE] = {IP_MON_LINK_MARK, kind, static_cast<uint8_t>(resource),
                                                   static_cast<uint8_t>(resource >> 8)};
    uint8_t reply[kLinkAnswerMax];
    uint32_t n = sizeof reply;
    if (api_udp_g9_ipc_send_req(ip, IP_MON_LINK_REQ, request, sizeof request, reply, &n) != 0) {
        printf("ip monitor: no monitor-link answer from %s\n", Ip_Text(ip).text);
        return -1;
    }
    // The answer's data and its sum byte.
    if (n == 0 || ip_mon_link_rsp_parse(reply, n - 1, answer) != 0) {
        printf("ip monitor: monitor-link answer from %s of %u bytes, short of %d: failed\n", Ip_Text(ip).text,
               n > 0 ? n - 1 : 0, IP_MON_LINK_RSP_SIZE);
        return -1;
    }
    return 0;
}

int send_ip_mon_link_req(uint32_t ip, uint8_t kind, uint16_t resource, uint32_t* out_ip, uint16_t* out_resource)
{
    // The asked unit's answer decides: serve keeps the address and resource asked for, while a
    // redirect replaces both and is confirmed by a second request. Since the second answer must be
    // serve, two units that point at each other cannot cause a loop.
    Ip_Mon_Link_Msg a{};
    if (ip_mon_link_req(ip, kind, resource, &a) != 0) return -1;
    uint32_t from = ip;
    uint16_t served = resource;
    switch (a.result) {
    case IP_MON_LINK_SERVE: break;
    case IP_MON_LINK_BUSY:
        printf("ip monitor: %s is busy\n", Ip_Text(ip).text);
        return 2;
    case IP_MON_LINK_REDIRECT: {
        from = ip_mon_link_redirect_addr(a, GetLocalIp());
        if (from == 0) {
            printf("ip monitor: %s redirects to no address\n", Ip_Text(ip).text);
            return -1;
        }
        served = a.resource;
        printf("ip monitor: %s redirects to %s, resource %u\n", Ip_Text(ip).text, Ip_Text(from).text, served);
        Ip_Mon_Link_Msg b{};
        if (ip_mon_link_req(from, kind, served, &b) != 0) return -1;
        // A busy redirect target ends here as -1, not as the 2 that the first unit's busy gives,
        // so open_monitor_client_remote reports it as a failed link.
        if (b.result != IP_MON_LINK_SERVE) {
            printf("ip monitor: %s answers %u to the redirected request: failed\n", Ip_Text(from).text, b.result);
            return -1;
        }
        break;
    }
    default:
        printf("ip monitor: monitor-link result %u from %s: failed\n", a.result, Ip_Text(ip).text);
        return -1;
    }
    // Written only on success; on the other returns the caller's variables keep their old values.
    if (out_ip != nullptr) *out_ip = from;
    if (out_resource != nullptr) *out_resource = served;
    return 0;
}

int ip_mon_link_rsp(uint32_t ip, uint16_t packet_id, const Ip_Mon_Link_Msg& m)
{
    uint8_t out[IP_MON_LINK_RSP_SIZE];
    ip_mon_link_rsp_build(out, m);
    return api_udp_g9_ipc_send_rsp(ip, IP_MON_LINK_RSP, packet_id, out, sizeof out) == 0 ? 0 : -1;
}

int recv_ip_mon_link_req(const Udp_Cmd_Msg* request)
{
    if (request == nullptr) return -1;
    const uint32_t n = payload_length(*request);
    // Zeroed first, so a request too short to hold both echoed bytes is still answered, with 0 in
    // place of what did not arrive.
    Ip_Mon_Link_Msg a{};
    if (n >= 1) a.echo[0] = request->data[0];
    if (n >= 2) a.echo[1] = request->data[1];
    // The proxy comes first: while it is enabled, requests are redirected even if this unit's own
    // video server is available.
    if (is_video_server_proxy_enable()) {
        a.result = IP_MON_LINK_REDIRECT;
        a.redirect_ip = get_video_server_proxy_ip();
        // The proxy is asked for the same resource.
        if (n >= 3) a.resource = request->data[2];
    } else if (is_video_server_available()) {
        a.result = IP_MON_LINK_SERVE;
    } else {
        a.result = IP_MON_LINK_BUSY;
        a.busy = kBusyCode;
    }
    printf("ip monitor: monitor-link request from %s answered %u\n", Ip_Text(request->ip).text, a.result);
    return ip_mon_link_rsp(request->ip, static_cast<uint16_t>(request->packet_id), a);
}

int get_vres_status() { return 0; }

// ---------------------------------------------------------------------------
// The IP monitor commands.

int ip_mon_reply_byte(const uint8_t* reply, uint32_t length, uint8_t* byte)
{
    // The result and the frame's sum byte.
    if (reply == nullptr || byte == nullptr || length < 2) return -1;
    *byte = reply[0];
    return 0;
}

int Monitor_Camera_Link_Remote(uint32_t master, uint16_t address)
{
    if (!is_door(address)) return 1;
    uint8_t r = 0;
    // The conditional covers the whole && expression, so a missing reply gives 0 just as a reply
    // byte other than 1 does.
    return request_byte(master, IP_MON_CMD_LINK, address, &r) == 0 && r == 1 ? 1 : 0;
}

int Monitor_Camera_Open_Remote(uint32_t master, uint16_t address)
{
    uint8_t r = kRefused;
    return request_byte(master, IP_MON_CMD_OPEN, address, &r) == 0 && r == 0 ? 0 : 1;
}

int Monitor_NextCamera_Open_Remote(uint32_t master, uint16_t address)
{
    uint8_t r = kRefused;
    // The master takes this command only from the unit already watching through it, so without a
    // running view its refusal comes back as 1.
    return request_byte(master, IP_MON_CMD_NEXT, address, &r) == 0 && r == 0 ? 0 : 1;
}

void Monitor_Camera_Close_Remote(uint32_t master, uint16_t address)
{
    const uint8_t data[1] = {static_cast<uint8_t>(address)};
    // A missing acknowledgement is only printed; the caller does not learn of it.
    send_command(master, IP_MON_CMD_CLOSE, data, sizeof data);
}

void Monitor_Camera_Talk_Remote(uint32_t master, uint16_t address)
{
    const uint8_t data[1] = {static_cast<uint8_t>(address)};
    send_command(master, IP_MON_CMD_TALK, data, sizeof data);
}

void Monitor_Camera_Unlock_Remote(uint32_t master, uint16_t address)
{
    const uint8_t data[2] = {static_cast<uint8_t>(address), 0};
    send_command(master, IP_MON_CMD_UNLOCK, data, sizeof data);
}

void Monitor_Camera_Unlock2_Remote(uint32_t master, uint16_t address)
{
    // The master takes exactly 1 as the second lock and any other value as the first.
    const uint8_t data[2] = {static_cast<uint8_t>(address), 1};
    send_command(master, IP_MON_CMD_UNLOCK, data, sizeof data);
}

int ip_mon_command_process(const Udp_Cmd_Msg* message)
{
    // Only framed messages carry the sum byte that payload_length takes off, so other types are
    // turned away before their data is looked at.
    if (message == nullptr || message->type != UDP_CMD_MSG_FRAMED) return -1;
    const Udp_Cmd_Msg& m = *message;
    const uint32_t n = payload_length(m);
    // Counted without the sum byte: an unlock needs 2 data bytes, so its message must be at least
    // 3 long.
    const uint32_t needs = m.command == IP_MON_CMD_QUAD ? 4 : m.command == IP_MON_CMD_UNLOCK ? 2 : 1;
    // The commands are consecutive, so one range covers them; a reply such as 0xE0A1 falls outside
    // it.
    if (m.command < IP_MON_CMD_OPEN || m.command > IP_MON_CMD_NEXT) return -1;
    if (n < needs) {
        printf("ip monitor: 0x%04X from %s with %u data bytes, short of %u: dropped\n", m.command,
               Ip_Text(m.ip).text, n, needs);
        // A request is still answered, so the slave does not wait for nothing.
        if (m.command == IP_MON_CMD_OPEN || m.command == IP_MON_CMD_NEXT) reply_byte(m, kRefused);
        // For the link check 0 is the negative answer, whereas for open and next 0 means success,
        // hence the different byte.
        if (m.command == IP_MON_CMD_LINK) reply_byte(m, 0);
        return -1;
    }
    const uint8_t* d = m.data;
    switch (m.command) {
    case IP_MON_CMD_OPEN: {
        // The sender's address goes along with the view request; from_viewer compares later
        // commands with Mon_Run.peer.
        const int r = API_LocalMonitor_Common(MON_MSG_REMOTE_VIEW, d[0], 0, m.ip);
        reply_byte(m, r == 0 ? 0 : kRefused);
        return 0;
    }
    case IP_MON_CMD_CLOSE:
        // A dropped close, talk or unlock gets no reply, since the slave sends these without
        // waiting for a result byte.
        if (!from_viewer(m)) return -1;
        API_LocalMonitor_Common(MON_MSG_FORCE_STOP, d[0], 0, 0);
        return 0;
    case IP_MON_CMD_TALK:
        if (!from_viewer(m)) return -1;
        API_LocalMonitor_Common(MON_MSG_TALK, d[0], 0, 0);
        return 0;
    case IP_MON_CMD_UNLOCK:
        if (!from_viewer(m)) return -1;
        API_LocalMonitor_Common(d[1] == 1 ? MON_MSG_UNLOCK2 : MON_MSG_UNLOCK1, d[0], 0, 0);
        return 0;
    case IP_MON_CMD_LINK: {
        // Needs no running view, unlike close or talk: any slave may ask whether a source answers.
        const int linked = Monitor_Camera_Link(d[0]);
        printf("ip monitor: link check of %u for %s: %d\n", d[0], Ip_Text(m.ip).text, linked);
        reply_byte(m, static_cast<uint8_t>(linked));
        return 0;
    }
    case IP_MON_CMD_QUAD: API_add_Inform_with_data_to_VideoMenu_queue(INFORM_QUAD_SPLIT, d, 4); return 0;
    case IP_MON_CMD_NEXT: {
        if (!from_viewer(m)) {
            // The sender waits for a result byte here, so even an ignored command has to be
            // answered.
            reply_byte(m, kRefused);
            return -1;
        }
        const int r = API_LocalMonitor_Common(MON_MSG_SWITCH, d[0], 0, 0);
        reply_byte(m, r == 0 ? 0 : kRefused);
        return 0;
    }
    default: return -1;
    }
}

void SendQswResIdToSlave(const uint8_t* ids)
{
    if (ids == nullptr || Mon_Run.state.load() != MON_STATE_REMOTE_VIEW) return;
    // Read once, so both range comparisons test the same address even if the monitor switches
    // meanwhile.
    const uint16_t address = Mon_Run.address.load();
    if (address < kQuadFirst || address > kQuadLast) return;
    // Sends 4 bytes, so ids must point to at least that many.
    send_command(Mon_Run.peer.load(), IP_MON_CMD_QUAD, ids, 4);
}

// ---------------------------------------------------------------------------
// The remote video client.

Monitor_Client_Obj monitor_client_state()
{
    std::lock_guard<std::mutex> g(MonitorObj_Lock);
    return one_monitor;
}

int open_monitor_client_remote(uint32_t ip, uint16_t node_id, uint8_t kind, uint16_t resource, uint16_t lease,
                               uint32_t* out_ip, uint16_t* out_resource)
{
    // Held across the network exchange, so a close or a state query from another thread waits
    // until the link request is answered or fails. The mutex is not recursive: nothing called
    // below may take it again.
    std::lock_guard<std::mutex> g(MonitorObj_Lock);
    if (one_monitor.state != 0) {
        printf("remote video client: already open\n");
        return -1;
    }
    // An explicit address wins; node_id is looked up only when ip is 0.
    const uint32_t server = ip != 0 ? ip : GatewayId_Trs2_IpAddr(node_id);
    uint32_t from = 0;
    uint16_t served = 0;
    const int link = send_ip_mon_link_req(server, kind, resource, &from, &served);
    // Only the busy result keeps its number; the other link failures become 1, and a video client
    // that does not start gives 3.
    if (link == 2) return 2;
    if (link != 0) return 1;
    if (api_video_c_service_turn_on(kVideoKindMulticast, from, served, lease) != 0) {
        printf("remote video client: the video of %s resource %u did not start\n", Ip_Text(from).text, served);
        return 3;
    }
    // Filled in only once the video has started, so a failed open leaves the record idle and can
    // be tried again. The values follow the field order of Monitor_Client_Obj.
    one_monitor = {2, from, served, lease, kMonitorKind};
    printf("remote video client: open, %s resource %u, lease %u s\n", Ip_Text(from).text, served, lease);
    if (out_ip != nullptr) *out_ip = from;
    if (out_resource != nullptr) *out_resource = served;
    return 0;
}

void close_monitor_client()
{
    std::lock_guard<std::mutex> g(MonitorObj_Lock);
    // Both services are switched off even when the record is idle; only the printed line depends
    // on its state, so a second close does its work silently.
    api_video_c_service_turn_off();
    API_talk_off();
    if (one_monitor.state != 0) printf("remote video client: closed\n");
    one_monitor = {};
}

void close_monitor_server()
{
    std::lock_guard<std::mutex> g(MonitorObj_Lock);
    api_video_s_service_turn_off();
    // Ends talk with the same call as close_monitor_client but leaves one_monitor as it is.
    API_talk_off();
}

int get_monitor_server_all_link() { return get_total_subscriber_list(); }

int is_monitor_server_busy()
{
    std::lock_guard<std::mutex> g(MonitorObj_Lock);
    const int s = api_get_video_cs_service_state();
    // The comparison covers the whole || expression: service states 2 and 3 give 1, the others 0.
    return s == 2 || s == 3 ? 1 : 0;
}
