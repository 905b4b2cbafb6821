// Monitoring between units: the IP monitor commands an IP slave sends its
// master on the G9 channel (0xE021..0xE027), the master's side of them, the
// monitor-link request 0x1001 {52, kind, resource} and its 19-byte answer
// 0x1081, and the one remote video client a monitor or an incoming IP call
// watches through.
//
// What callers may rely on:
// - IPv4 addresses are network order; the answer's numbers little-endian.
// - A reply is read only as far as it arrived: a link answer short of its
//   19 bytes, or a command reply without its result byte, is a failed
//   request.
// - one_monitor is read and changed only under MonitorObj_Lock; the open
//   and the close may come from the monitor task and the IP callee leg at
//   once.
#pragma once

#include "net/udp/udp_cmd_msg.h"

#include <cstdint>
#include <mutex>

// Ip_Mon_Cmd: the slave's requests to its master; replies are the command +
// 0x80 with one result byte.
enum Ip_Mon_Cmd : uint16_t {
    IP_MON_CMD_OPEN = 0xE021,       // address: be watched by the sender (type 13)
    IP_MON_CMD_CLOSE = 0xE022,      // address: forced stop
    IP_MON_CMD_TALK = 0xE023,       // address
    IP_MON_CMD_UNLOCK = 0xE024,     // address, lock (0 lock 1, 1 lock 2)
    IP_MON_CMD_LINK = 0xE025,       // address: 1 when the source answers
    IP_MON_CMD_QUAD = 0xE026,       // master to viewer: the quad-split picture's 4 sources
    IP_MON_CMD_NEXT = 0xE027,       // address: switch camera (type 11)
};
constexpr uint16_t IP_MON_REPLY = 0x80;

// ---- the monitor link ----
constexpr uint16_t IP_MON_LINK_REQ = 0x1001;
constexpr uint16_t IP_MON_LINK_RSP = 0x1081;
constexpr uint8_t IP_MON_LINK_MARK = 52;      // first byte of a monitor-link request
constexpr uint8_t IP_MON_KIND_MONITOR = 64;
constexpr uint8_t IP_MON_KIND_CALL = 32;
constexpr int IP_MON_LINK_REQ_SIZE = 4;
constexpr int IP_MON_LINK_RSP_SIZE = 19;
constexpr uint32_t IP_MON_LINK_SERVE = 0, IP_MON_LINK_BUSY = 1, IP_MON_LINK_REDIRECT = 2;

// The answer 0x1081: the request's first two bytes, the result, 3 when busy,
// the redirect IPv4, the redirect's last octet inside this unit's own /24
// (used when the address is 0), the resource to ask there.
struct Ip_Mon_Link_Msg {
    uint8_t echo[2];
    uint32_t result;
    uint32_t busy;
    uint32_t redirect_ip;       // network order
    uint32_t redirect_octet;
    uint8_t resource;
};
void ip_mon_link_rsp_build(uint8_t out[IP_MON_LINK_RSP_SIZE], const Ip_Mon_Link_Msg& m);
// 0, or -1 for fewer than 19 bytes.
int ip_mon_link_rsp_parse(const uint8_t* data, uint32_t length, Ip_Mon_Link_Msg* m);
// Where a redirect points: the address given, else the octet inside
// own_ip's /24; 0 when neither names a host (octet 0 or 255, no own address).
uint32_t ip_mon_link_redirect_addr(const Ip_Mon_Link_Msg& m, uint32_t own_ip);

// One exchange: 0x1001 {52, kind, resource} to ip, its answer read. 0, or -1
// (no answer, or a short one).
int ip_mon_link_req(uint32_t ip, uint8_t kind, uint16_t resource, Ip_Mon_Link_Msg* answer);
// Where the video of a resource comes from: 0 with the serving address and
// resource (the asked unit's, or the redirect's, asked once), 2 the unit is
// busy, -1 a failed request or any other answer.
int send_ip_mon_link_req(uint32_t ip, uint8_t kind, uint16_t resource, uint32_t* out_ip, uint16_t* out_resource);
// The answer 0x1081 with the request's packet id. 0 or -1.
int ip_mon_link_rsp(uint32_t ip, uint16_t packet_id, const Ip_Mon_Link_Msg& m);
// The serving side of 0x1001: through the proxy, here, or busy. 0 or -1.
int recv_ip_mon_link_req(const Udp_Cmd_Msg* request);
int get_vres_status();

// ---- the IP monitor commands ----
// An IP slave's cameras through its master. Link: 1 for addresses outside
// 52..55 without asking, else 1 only for the reply byte 1. Opens: 0 only for
// the reply byte 0 (1 also when no reply came). The others are sent with
// acknowledgement and no reply.
int Monitor_Camera_Link_Remote(uint32_t master, uint16_t address);
int Monitor_Camera_Open_Remote(uint32_t master, uint16_t address);
int Monitor_NextCamera_Open_Remote(uint32_t master, uint16_t address);
void Monitor_Camera_Close_Remote(uint32_t master, uint16_t address);
void Monitor_Camera_Talk_Remote(uint32_t master, uint16_t address);
void Monitor_Camera_Unlock_Remote(uint32_t master, uint16_t address);
void Monitor_Camera_Unlock2_Remote(uint32_t master, uint16_t address);
// The reply byte of a command's reply (data and its sum byte): 0 with it, or
// -1 when the reply has none.
int ip_mon_reply_byte(const uint8_t* reply, uint32_t length, uint8_t* byte);

// The master's side of 0xE021..0xE027 (the control task), and the viewer's
// side of 0xE026. Close, talk, unlock and next camera are taken only from
// the unit that watches. 0, or -1 for a command dropped.
int ip_mon_command_process(const Udp_Cmd_Msg* message);
// The quad-split picture's four sources, sent on to the viewer while it
// watches one of them (21..24). Group-object server's thread.
void SendQswResIdToSlave(const uint8_t* ids);

// ---- the remote video client ----
struct Monitor_Client_Obj {
    uint8_t state;       // 0 idle, 2 open
    uint32_t ip;         // the serving unit
    uint16_t resource;   // device id of the source
    uint16_t lease;      // seconds
    uint8_t kind;        // subscription kind, 64
};
extern std::mutex MonitorObj_Lock;
// A copy taken under the lock.
Monitor_Client_Obj monitor_client_state();
// Opened towards ip (0: the address of node_id) for a subscription kind (64
// a monitor, 32 an incoming IP call), a resource and a lease in seconds; the
// serving address and resource come back. 0 open, -1 already open, 1 the
// link request failed, 2 refused (busy), 3 the video client did not start.
int open_monitor_client_remote(uint32_t ip, uint16_t node_id, uint8_t kind, uint16_t resource, uint16_t lease,
                               uint32_t* out_ip, uint16_t* out_resource);
// Video client off, talk off, the client record cleared.
void close_monitor_client();

// The server's faces: nothing calls them.
void close_monitor_server();
int get_monitor_server_all_link();
int is_monitor_server_busy();
