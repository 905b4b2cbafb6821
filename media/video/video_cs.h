// Video subscription between units: one unit (the video client) asks another
// (the video server) for its camera over the subscription channel, two framed
// reliable UDP instances ("multicast client" 28000 -> 28001, "multicast
// server" 28001 -> 28000). The server sends its camera to the group
// 236.6.8.1, port 28100 + its IP node id, and keeps a list of subscribers
// with leases; the client joins the group and shows the video. On top sits
// the unit's video service state (idle, client, server).
//
// What callers may rely on:
// - IPv4 addresses are network order, ports host order.
// - The service state, the kinds and the link records may be read from any
//   thread (atomics, or copies taken under the module's lock).
// - A subscription is served only to a sender on this unit's own subnet; the
//   client takes replies only from the address it asked and a cancel only
//   from the server it watches.
#pragma once

#include <cstdint>

// ---- wire ----
constexpr uint16_t VIDEO_CLIENT_PORT = 28000;
constexpr uint16_t VIDEO_SERVER_PORT = 28001;
constexpr uint16_t VIDEO_MULTICAST_PORT_BASE = 28100;
constexpr const char* VIDEO_MULTICAST_GROUP = "236.6.8.1";
constexpr uint16_t VIDEO_CMD_SUBSCRIBE = 1;
constexpr uint16_t VIDEO_CMD_DESUBSCRIBE = 2;
constexpr uint16_t VIDEO_CMD_CANCEL = 3;
constexpr uint16_t VIDEO_RSP_SUBSCRIBE = 129;
constexpr uint16_t VIDEO_RSP_DESUBSCRIBE = 130;
constexpr uint16_t VIDEO_RSP_CANCEL = 131;
constexpr int VIDEO_SUBSCRIBE_REQ_SIZE = 12;
constexpr int VIDEO_SUBSCRIBE_RSP_SIZE = 20;
constexpr uint32_t VIDEO_SUBSCRIBE_ACCEPTED = 1;
constexpr uint32_t VIDEO_SUBSCRIBE_REFUSED = 2;
constexpr uint32_t VIDEO_SUBSCRIBE_PROXY = 3;
constexpr int VIDEO_SUBSCRIBER_MAX = 50;
constexpr int VIDEO_DEFAULT_LEASE_S = 150;

// Data of command 1 (little-endian words): reserved 0, lease seconds, device
// id of the source wanted.
struct Video_Subscribe_Req {
    uint32_t reserved;
    uint32_t lease;
    uint32_t dev_id;
};
// Data of reply 129: result, lease, u16 port, 2 ignored bytes, group (result
// 1) or proxy (result 3) IPv4, resolution type.
struct Video_Subscribe_Rsp {
    uint32_t result;
    uint32_t lease;
    uint16_t port;
    uint32_t addr;   // network order
    uint32_t resolution;
};
void video_subscribe_req_build(uint8_t out[VIDEO_SUBSCRIBE_REQ_SIZE], const Video_Subscribe_Req& r);
bool video_subscribe_req_parse(const uint8_t* data, int length, Video_Subscribe_Req* r);
void video_subscribe_rsp_build(uint8_t out[VIDEO_SUBSCRIBE_RSP_SIZE], const Video_Subscribe_Rsp& r);
bool video_subscribe_rsp_parse(const uint8_t* data, int length, Video_Subscribe_Rsp* r);

// ---- service state ----
constexpr int VIDEO_CS_IDLE = 0;
constexpr int VIDEO_CS_CLIENT = 1;
constexpr int VIDEO_CS_SERVER = 2;
// Client kinds: 1 multicast subscription, 2 external video process, 4 local AVI playback.
// Server kinds: 1 multicast started locally, 2 on a peer's subscription, 3 external video process.

// One side's link: kind (0 none), origin (1 asked locally, 2 by the peer),
// the peer's IPv4, the source device id.
struct Video_Link_Record {
    int kind;
    int origin;
    uint32_t ip;
    uint32_t dev_id;
};
// state: 0 the server is unavailable, 1 available, 2 served through a proxy.
struct Video_Server_Proxy {
    int state;
    int type;
    uint32_t ip;
};

int init_video_cs_service();
int api_get_video_cs_service_state();
int api_video_c_service_turn_on(int kind, uint32_t ip, uint32_t dev_id, int lease);
int api_video_c_service_turn_off();
int api_video_c_service_start_apply(int kind, uint32_t ip);
void api_video_c_service_close_notify();
int api_video_s_service_start_apply(int kind, uint32_t ip, uint32_t dev_id);
int api_video_s_service_close_notify();
int api_video_s_service_close();
int api_video_s_service_turn_on(int kind, uint32_t ip);
// Stops serving video to a peer (the call legs and the monitor call it): nothing to do. 0.
int api_video_s_service_turn_off();
uint32_t api_get_video_s_service_dev_id();
int is_video_server_available();
int is_video_server_proxy_enable();
int is_video_server_invailable();
uint32_t get_video_server_proxy_ip();
int get_video_server_proxy_type();
void get_video_server_proxy(Video_Server_Proxy* out);
void set_video_server_proxy(const Video_Server_Proxy* in);
int enable_video_server();
int disable_video_server();
int enable_video_server_proxy();
// Copies of the two link records.
Video_Link_Record api_video_client_link();
Video_Link_Record api_video_server_link();

// ---- client side ----
// Subscription results.
constexpr int VSUB_BUSY = 1, VSUB_NO_REPLY = 2, VSUB_JOINED = 3, VSUB_REFUSED = 4, VSUB_NO_ACK = 5,
              VSUB_PROXY = 6, VSUB_NO_DESUB_REPLY = 9, VSUB_DONE = 10, VSUB_NO_SLOT = 11;
int api_video_client_turn_on(int kind, uint32_t ip, uint32_t dev_id, int lease);
void api_video_client_turn_off();
int api_one_video_client_subscribe_req(uint32_t ip, uint32_t dev_id, int lease);
int api_one_video_client_desubscribe_req(uint32_t ip);
int api_one_video_client_cancel_rsp(uint32_t ip, uint16_t packet_id, uint32_t value);
int api_join_video_multicast_group(uint32_t group, uint16_t port, int resolution);
void api_leave_video_multicast_group(uint32_t group, uint16_t port);
uint32_t api_cur_video_server_proxy_ip();
int api_video_client_multicast_notify_off(uint32_t ip);
int api_video_client_linphone_apply_on(uint32_t ip);
int api_video_client_linphone_apply_off(uint32_t ip);
// The last subscription result (one_multicast_client's).
int api_video_client_last_result();
// The video object's automatic-talk flag (handed to the external video process).
int get_g_video_object_auto_talk();

// ---- server side ----
int api_camera_server_multicast_apply_on(uint32_t ip, uint32_t dev_id);
int api_camera_server_multicast_notify_off();
int api_camera_server_linphone_apply_on(uint32_t ip);
int api_camera_server_linphone_apply_off(uint32_t ip);
int api_camera_server_turn_on(int kind, uint32_t ip);
int api_camera_server_turn_off(int kind, uint32_t ip);
int api_one_video_server_subscribe_rsp(uint32_t ip, uint16_t packet_id, uint32_t result, uint32_t group,
                                       uint16_t port, int resolution, uint32_t lease);
int api_one_video_server_desubscribe_rsp(uint32_t ip, uint16_t packet_id, uint32_t value);
int api_one_video_server_cancel_req(uint32_t ip);
int api_enable_video_server_multicast(uint32_t group, uint16_t port);
int api_disable_video_server_multicast(uint32_t group, uint16_t port);
int get_server_multicast_addr_port(uint32_t* group, uint16_t* port);
// The subscriber list: the new count, or -1 (full, or listed already).
int activate_subscriber_list(uint32_t ip, int lease);
// The count left.
int deactivate_subscriber_list(uint32_t ip);
int get_total_subscriber_list();
// 1 when ip (network order) is in the subscriber list, else 0.
int is_in_subscriber_list(uint32_t ip);
int delete_all_userlist();
void init_subscriber_list();

// The instances' receive handlers (their process threads; items as the UDP
// stack queues them).
void client_recv_busines_anaylasis(uint8_t* item, int length);
void server_recv_busines_anaylasis(uint8_t* item, int length);

// The clip player above (media/record/avi_play.h), filled in app/hooks.cpp:
// the inner playback link (kind 4) plays "Video_InnerPlay.avi".
struct Video_Cs_Hooks {
    // As API_PlaybackStart: 0 started, -1 not. May be null (a program
    // without the player): the link is refused (-1).
    int (*playback_start)(const char* name, int* seconds, int (*progress)());
    int (*playback_close)();  // may be null: nothing to close
};
extern Video_Cs_Hooks video_cs_hooks;
