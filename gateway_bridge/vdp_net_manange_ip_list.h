// The list of the gateways on the LAN (task 100): rebuilt in memory by the
// MCU's update request from the answers of the peers to a broadcast, and
// read by the MCU a few nodes at a time.
//
// Ipg_List: the 9-byte update request head {100, requesting task, 101, 0,
// own IPv4, running flag}, 100 nodes, the node count. Node 0 is this
// gateway; the count wraps from 99 back to 1. An update runs for 2 s
// (ip_list_timer); answers are taken only meanwhile.
//
// Ipg_List_Node (35 bytes, also on the MCU wire): [0] attribute, [1..16]
// IPv4 as text, [17..34] MAC as text ("%02x:%02x:%02x:%02x:%02x:%02x").
// Attributes: 0 new; 1 the same IP as an earlier node, another MAC; 2 the
// same MAC as an earlier node, another IP; 3 the same IP and MAC (not
// added). The earlier node that decides 1 or 2 is marked the same.
//
// Only task 100's thread changes the list; the timer's callback only clears
// the running flag.
#pragma once

#include "gateway_bridge/vdp_timer.h"

#include <atomic>
#include <cstdint>

constexpr int IPG_LIST_NODES = 100;
constexpr int IPG_NODE_SIZE = 35;
constexpr int IPG_NODE_IP = 1;
constexpr int IPG_NODE_IP_SIZE = 16;
constexpr int IPG_NODE_MAC = 17;
constexpr int IPG_NODE_MAC_SIZE = 18;
constexpr int IPG_LIST_HEAD_SIZE = 9;
constexpr int IPG_LIST_UPDATE_MS = 2000;
constexpr int IPG_LIST_READ_MAX = 5;      // nodes in one read reply

enum Ipg_Attr : uint8_t { IPG_ATTR_NEW = 0, IPG_ATTR_SAME_IP = 1, IPG_ATTR_SAME_MAC = 2, IPG_ATTR_SAME_BOTH = 3 };

struct Ipg_List_Node {
    uint8_t attr;
    char ip[IPG_NODE_IP_SIZE];     // zero-padded texts
    char mac[IPG_NODE_MAC_SIZE];
};

struct Ipg_List {
    uint8_t head[IPG_LIST_HEAD_SIZE];
    Ipg_List_Node node[IPG_LIST_NODES];
    uint32_t count;
    std::atomic<int> running{0};   // the head's running flag, cleared by the timer
};

extern Ipg_List ipg_list;
extern Bridge_Timer ip_list_timer;

// A node's 35 wire bytes.
void ipg_node_pack(const Ipg_List_Node& node, uint8_t out[IPG_NODE_SIZE]);

// Starts an update for the requesting task: node 0 is this gateway (ip and
// mac texts), the count 1, the head set, the 2 s timer armed. 1 started,
// 0 when one runs already (nothing changes).
int ipg_list_start_update(uint8_t requester, uint32_t own_ip, const char* ip_text, const char* mac_text);
// True while an update runs.
bool ipg_list_updating();
// Adds an answering gateway by its texts (cut to the node's fields). Its
// attribute (0..3), or -1 when no update runs (nothing added). A node with
// attribute 3 is not added.
int ipg_list_add_one_node(const char* ip_text, const char* mac_text);
// The nodes a read of count nodes from first gives: at most 5, at most the
// nodes from first to the end; 0 for a first at or past the end.
int ipg_list_read_count(int first, int count);
// Empties the list and stops an update (start-up and tests).
void ipg_list_clear();
