// The gateway list of task 100: the update, the attribute rules, the reads.
#include "gateway_bridge/vdp_net_manange_ip_list.h"

#include "gateway_bridge/bridge_trace.h"
#include "gateway_bridge/vdp_controller.h"

#include "platform/plat_time.h"

#include <cstring>

Ipg_List ipg_list;
Bridge_Timer ip_list_timer;

namespace {

constexpr uint8_t kListUpdate = 101;

// Cuts the text to size - 1 bytes and zeroes the rest. The field therefore ends in a zero, and
// strncmp over the whole field and the packed wire bytes see no old contents. A null text gives an
// empty field.
void copy_text(char* out, size_t size, const char* text)
{
    memset(out, 0, size);
    if (text != nullptr) memcpy(out, text, strnlen(text, size - 1));
}

void update_over(void*)
{
    ipg_list.running.store(0);  // the flag alone: the head is the task thread's
    bridge_say("[D]-[vdp_net_manange_ip_list.c]-[%04d]----ipg list update over-------\n", __LINE__);
}

}  // namespace

void ipg_node_pack(const Ipg_List_Node& node, uint8_t out[IPG_NODE_SIZE])
{
    out[0] = node.attr;
    memcpy(out + IPG_NODE_IP, node.ip, IPG_NODE_IP_SIZE);
    memcpy(out + IPG_NODE_MAC, node.mac, IPG_NODE_MAC_SIZE);
}

int ipg_list_start_update(uint8_t requester, uint32_t own_ip, const char* ip_text, const char* mac_text)
{
    // A running update keeps its nodes and its requester; the second request changes nothing.
    if (ipg_list.running.load() != 0) return 0;
    Ipg_List_Node& self = ipg_list.node[0];
    self.attr = IPG_ATTR_NEW;
    copy_text(self.ip, sizeof self.ip, ip_text);
    copy_text(self.mac, sizeof self.mac, mac_text);
    ipg_list.count = 1;
    uint8_t* h = ipg_list.head;
    h[0] = BRIDGE_TASK_NET_MANAGE;
    h[1] = requester;
    h[2] = kListUpdate;
    h[3] = 0;
    memcpy(h + 4, &own_ip, 4);
    h[8] = 1;
    // Set before the timer is armed: set afterwards, an early expiry could clear the flag first
    // and the update would never end.
    ipg_list.running.store(1);
    // The timer of the last update is free a moment after its callback ran.
    for (int i = 0; StartOneTimer(&ip_list_timer, update_over, nullptr, IPG_LIST_UPDATE_MS, 0) != 0; i++) {
        // Gives up after 100 pauses of 5 ms, about half a second. The flag is taken back because
        // no callback will clear it; the list has already been cut to node 0.
        if (i == 100) {
            ipg_list.running.store(0);
            bridge_say("[E]-[vdp_net_manange_ip_list.c]-[%04d]-ip list timer busy: no update\n", __LINE__);
            return 0;
        }
        plat_sleep_ms(5);
    }
    return 1;
}

bool ipg_list_updating() { return ipg_list.running.load() != 0; }

int ipg_list_add_one_node(const char* ip_text, const char* mac_text)
{
    if (ipg_list.running.load() == 0) {
        bridge_say("[D]-[vdp_net_manange_ip_list.c]-[%04d]---node %s answered after the update: not added\n",
                   __LINE__, ip_text != nullptr ? ip_text : "");
        return -1;
    }
    Ipg_List_Node n{};
    copy_text(n.ip, sizeof n.ip, ip_text);
    copy_text(n.mac, sizeof n.mac, mac_text);
    const uint32_t count = ipg_list.count < IPG_LIST_NODES ? ipg_list.count : IPG_LIST_NODES;
    // The whole list is searched by IP before any MAC is compared, so an equal IP in node 5
    // decides over an equal MAC in node 2. The first match in each pass wins.
    int decider = -1;
    uint8_t attr = IPG_ATTR_NEW;
    for (uint32_t i = 0; i < count && decider < 0; i++) {
        const Ipg_List_Node& e = ipg_list.node[i];
        if (strncmp(e.ip, n.ip, sizeof n.ip) == 0) {
            decider = static_cast<int>(i);
            attr = strncmp(e.mac, n.mac, sizeof n.mac) == 0 ? IPG_ATTR_SAME_BOTH : IPG_ATTR_SAME_IP;
        }
    }
    for (uint32_t i = 0; i < count && decider < 0; i++) {
        // Reached without a decider only when no node has this IP, so a match here means the same
        // MAC under another IP.
        if (strncmp(ipg_list.node[i].mac, n.mac, sizeof n.mac) == 0) {
            decider = static_cast<int>(i);
            attr = IPG_ATTR_SAME_MAC;
        }
    }
    n.attr = attr;
    if (attr == IPG_ATTR_SAME_BOTH) {
        // A repeated answer: the node is there already and stays as it is.
        bridge_say("[D]-[vdp_net_manange_ip_list.c]-[%04d]---one new node er, num=%u,attr=%d,ip=%s,mac=%s \n",
                   __LINE__, ipg_list.count, attr, n.ip, n.mac);
        return attr;
    }
    // Both sides of a clash carry the mark; the earlier node's former attribute is overwritten.
    if (decider >= 0) ipg_list.node[decider].attr = attr;
    ipg_list.node[ipg_list.count % IPG_LIST_NODES] = n;
    ipg_list.count++;
    // With count 99 the node goes into slot 99 and the count becomes 100, then 1. The next one
    // goes into slot 1, so node 0, this gateway, is not overwritten.
    if (ipg_list.count >= IPG_LIST_NODES) ipg_list.count = 1;
    bridge_say("[D]-[vdp_net_manange_ip_list.c]-[%04d]---one new node ok, num=%u,attr=%d,ip=%s,mac=%s \n", __LINE__,
               ipg_list.count, attr, n.ip, n.mac);
    return attr;
}

int ipg_list_read_count(int first, int count)
{
    const int size = static_cast<int>(ipg_list.count);
    if (first < 0 || first >= size || count <= 0) return 0;
    int n = count < IPG_LIST_READ_MAX ? count : IPG_LIST_READ_MAX;
    // With 7 nodes, first 5 and count 10, n is 5 after the read limit and 2 here.
    if (n > size - first) n = size - first;
    return n;
}

void ipg_list_clear()
{
    // Disarmed first; a callback already under way can only clear the flag, which is cleared below
    // anyway.
    DeleteOneTimer(&ip_list_timer);
    ipg_list.running.store(0);
    memset(ipg_list.head, 0, sizeof ipg_list.head);
    memset(ipg_list.node, 0, sizeof ipg_list.node);
    ipg_list.count = 0;
}
