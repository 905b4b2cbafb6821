// udp_peer's "SWITCH" mode: builds device-search requests and decodes the
// units' answers (see switch_mode.h).
#include "tools/udp_peer/switch_mode.h"

#include "base/util/util_net.h"
#include "tools/udp_peer/peer_text.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Composes and decodes packets that open with the six letters SWITCH and a two-byte command, high
// byte first. switch_command checks the destination, fills a zeroed payload at fixed offsets and
// hands it to send_switch, which puts the header in front. switch_datagram goes the other way: it
// picks a layout by command and length and prints plain hex when none fits. Nothing ties an answer
// to its request; the two directions share only the pointers below, which switch_mode_init must
// set first.
Switch_Sender sender = nullptr;
Switch_Out print = nullptr;

// Copied with memcpy because the address can lie at any offset in the packet; the bytes keep their
// network order.
std::string ip_at(const uint8_t* p)
{
    uint32_t ip;
    memcpy(&ip, p, 4);
    char b[NET_IP_STR_SIZE];
    ConvertIpInt2IpStr(ip, b);
    return b;
}

std::string mac_at(const uint8_t* p)
{
    char b[NET_MAC_STR_SIZE];
    snprintf(b, sizeof b, "%02x:%02x:%02x:%02x:%02x:%02x", p[0], p[1], p[2], p[3], p[4], p[5]);
    return b;
}

// Stops at the first zero byte or after n, so a field that fills its whole width needs no
// terminator. Bytes outside printable ASCII become '?', which keeps the output on one line.
std::string text_at(const uint8_t* p, int n)
{
    std::string s;
    for (int i = 0; i < n && p[i] != 0; i++) s += (p[i] >= 32 && p[i] < 127) ? static_cast<char>(p[i]) : '?';
    return s.empty() ? "-" : s;
}

unsigned be16(const uint8_t* p) { return static_cast<unsigned>(p[0] << 8 | p[1]); }

void put_be16(uint8_t* p, unsigned v)
{
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

bool get_ip(const std::string& text, uint32_t* ip) { return ConvertIpStr2IpInt(text.c_str(), ip) == 0; }

void send_switch(uint32_t ip, uint16_t command, const std::vector<uint8_t>& payload)
{
    std::vector<uint8_t> packet = {'S', 'W', 'I', 'T', 'C', 'H', static_cast<uint8_t>(command >> 8),
                                   static_cast<uint8_t>(command)};
    // The length printed below leaves out the eight header bytes: a search of 43 bytes is 51 on
    // the wire.
    packet.insert(packet.end(), payload.begin(), payload.end());
    int n = sender(ip, packet.data(), static_cast<int>(packet.size()));
    char to[NET_IP_STR_SIZE];
    ConvertIpInt2IpStr(ip, to);
    if (n < 0) print("error: sendto %s: %s", to, strerror(errno));
    else print("switch-sent to=%s cmd=0x%04x len=%zu", to, command, payload.size());
}

// The filter options of a request: sn= (12 characters), node=, type=.
bool put_filters(const std::map<std::string, std::string>& o, uint8_t* sn, uint8_t* node, uint8_t* type,
                 int type_size)
{
    auto it = o.find("sn");
    if (it != o.end()) {
        // The serial must fill its field exactly; a shorter or longer one is refused rather than
        // padded or cut.
        if (it->second.size() != 12) return false;
        memcpy(sn, it->second.data(), 12);
    }
    unsigned long v = 0;
    if ((it = o.find("node")) != o.end()) {
        if (!parse_number(it->second, 0xFFFF, &v)) return false;
        put_be16(node, static_cast<unsigned>(v));
    }
    if ((it = o.find("type")) != o.end()) {
        // A null type marks a request whose layout has no type field, so type= is refused there.
        if (type == nullptr) return false;
        // A shorter type is accepted, and the rest of its field keeps the zeros the caller put
        // there.
        if (static_cast<int>(it->second.size()) > type_size) return false;
        memcpy(type, it->second.data(), it->second.size());
    }
    return true;
}

// An absent option is success and leaves the field at zero; false means only that the address did
// not parse.
bool put_ip_option(const std::map<std::string, std::string>& o, const char* key, uint8_t* at)
{
    auto it = o.find(key);
    if (it == o.end()) return true;
    uint32_t ip;
    if (!get_ip(it->second, &ip)) return false;
    memcpy(at, &ip, 4);
    return true;
}

}  // namespace

const char* kSwitchUsage =
    "SWITCH mode (--switch, port 25007; DEST is a unit or the group 236.6.6.1):\n"
    "  search DEST [sn=S] [node=N] [type=T] [echo=HEX16]       search read (0x9A01)\n"
    "  search-write DEST [ip=A] [mask=M] [gw=G] [mac=X] [sn=S] [node=N] [type=T] [word=HEX4]\n"
    "                                                           search write (0x9B01)\n"
    "  node-query DEST SN                                      node-id query (0x9C02)\n"
    "  ring DEST [sn=S] [node=N] [ip=A]                        ring request (0x9A00)\n"
    "  switch DEST CMD [HEX]                                   any SWITCH packet\n";

void switch_mode_init(Switch_Sender send, Switch_Out out)
{
    sender = send;
    print = out;
}

void switch_datagram(uint32_t from, const uint8_t* b, int n)
{
    char ip[NET_IP_STR_SIZE];
    ConvertIpInt2IpStr(from, ip);
    // The length test comes first so that neither the comparison nor the command read goes past a
    // short datagram.
    if (n < 8 || memcmp(b, "SWITCH", 6) != 0) {
        print("switch-bad from=%s len=%d bytes=%s", ip, n, hex(b, n).c_str());
        return;
    }
    const unsigned command = be16(b + 6);
    const uint8_t* p = b + 8;
    const int len = n - 8;
    // Each layout asks for the bytes up to its last field, here offset 56 plus 12 = 68. A shorter
    // payload falls through to the plain hex line at the end, and a longer one is decoded with its
    // extra bytes left out.
    if (command == 0x9A02 && len >= 68) {
        print("switch-rx from=%s cmd=0x9a02 len=%d ip=%s mask=%s gw=%s mac=%s sn=%s node=%u type=%s echo=%s "
              "tail=%s",
              ip, len, ip_at(p + 16).c_str(), ip_at(p + 20).c_str(), ip_at(p + 24).c_str(), mac_at(p + 28).c_str(),
              text_at(p + 34, 12).c_str(), be16(p + 46), text_at(p + 48, 18).c_str(), hex(p, 16).c_str(),
              hex(p + 56, 12).c_str());
    } else if (command == 0x9B02 && len >= 54) {
        print("switch-rx from=%s cmd=0x9b02 len=%d word=%s ip=%s mask=%s gw=%s mac=%s sn=%s node=%u type=%s tail=%s",
              ip, len, hex(p, 4).c_str(), ip_at(p + 4).c_str(), ip_at(p + 8).c_str(), ip_at(p + 12).c_str(),
              mac_at(p + 16).c_str(), text_at(p + 22, 12).c_str(), be16(p + 34), text_at(p + 36, 8).c_str(),
              hex(p + 44, 10).c_str());
    } else if (command == 0x9C03 && len >= 51) {
        // The field at offset 50 is what makes 51 the minimum.
        print("switch-rx from=%s cmd=0x9c03 len=%d sn=%s node=%u last=%u head=%s", ip, len,
              text_at(p + 8, 12).c_str(), be16(p + 20), p[50], hex(p, 8).c_str());
    } else {
        print("switch-rx from=%s cmd=0x%04x len=%d data=%s", ip, command, len, hex(p, len).c_str());
    }
}

bool switch_command(const std::vector<std::string>& w, const std::map<std::string, std::string>& o)
{
    const std::string& op = w[0];
    // False lets the caller try the word as another command. From here on every path returns true,
    // refused input included.
    if (op != "search" && op != "search-write" && op != "node-query" && op != "ring" && op != "switch") return false;
    uint32_t dest = 0;
    if (w.size() < 2 || !get_ip(w[1], &dest)) {
        print("error: %s needs a destination address", op.c_str());
        return true;
    }
    auto bad = [&](const char* why) {
        print("error: %s: %s", op.c_str(), why);
        return true;
    };
    std::vector<uint8_t> p;
    if (op == "search") {
        p.assign(43, 0);
        // Without echo= the first sixteen bytes count up from 00 to 0f; the 0x9A02 decoder prints
        // the same sixteen positions as echo=, so a returned pattern is easy to spot.
        for (int i = 0; i < 16; i++) p[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
        auto it = o.find("echo");
        std::vector<uint8_t> echo;
        if (it != o.end()) {
            if (!parse_hex(it->second, &echo) || echo.size() != 16) return bad("echo= takes 16 bytes");
            memcpy(p.data(), echo.data(), 16);
        }
        // Serial at 20 to 31, node at 32 and 33, type at 34 to 41; the last of the 43 bytes stays
        // zero.
        if (!put_filters(o, &p[20], &p[32], &p[34], 8)) return bad("bad filter");
        send_switch(dest, 0x9A01, p);
    } else if (op == "search-write") {
        // The 44 bytes are word (4), address, mask and gateway (4 each), MAC (6), serial (12),
        // node (2) and type (8), without gaps.
        p.assign(44, 0);
        p[0] = 0xA5;
        p[1] = 0x5A;
        auto it = o.find("word");
        std::vector<uint8_t> word;
        if (it != o.end()) {
            if (!parse_hex(it->second, &word) || word.size() != 4) return bad("word= takes 4 bytes");
            memcpy(p.data(), word.data(), 4);
        }
        if (!put_ip_option(o, "ip", &p[4]) || !put_ip_option(o, "mask", &p[8]) || !put_ip_option(o, "gw", &p[12]))
            return bad("bad address");
        if ((it = o.find("mac")) != o.end()) {
            unsigned m[6];
            char tail;
            // The extra %c catches text after the address: six conversions mean exactly six parts,
            // a trailing character makes it seven, and a missing part makes it fewer.
            if (sscanf(it->second.c_str(), "%2x:%2x:%2x:%2x:%2x:%2x%c", &m[0], &m[1], &m[2], &m[3], &m[4], &m[5],
                       &tail) != 6)
                return bad("bad MAC");
            for (int i = 0; i < 6; i++) p[static_cast<size_t>(16 + i)] = static_cast<uint8_t>(m[i]);
        }
        if (!put_filters(o, &p[22], &p[34], &p[36], 8)) return bad("bad filter");
        send_switch(dest, 0x9B01, p);
    } else if (op == "node-query") {
        if (w.size() < 3 || w[2].size() != 12) return bad("usage: node-query DEST SN (12 characters)");
        p.assign(50, 0);
        // The first eight bytes count from 10 to 17, the serial follows at offset 8, and the rest
        // of the 50 stays zero.
        for (int i = 0; i < 8; i++) p[static_cast<size_t>(i)] = static_cast<uint8_t>(0x10 + i);
        memcpy(&p[8], w[2].data(), 12);
        send_switch(dest, 0x9C02, p);
    } else if (op == "ring") {
        p.assign(38, 0);
        if (!put_filters(o, &p[20], &p[32], nullptr, 0) || !put_ip_option(o, "ip", &p[34])) return bad("bad filter");
        send_switch(dest, 0x9A00, p);
    } else {
        unsigned long command = 0;
        if (w.size() < 3 || !parse_number(w[2], 0xFFFF, &command)) return bad("usage: switch DEST CMD [HEX]");
        // Without a HEX word p is still empty, so the packet is only the eight header bytes.
        if (w.size() > 3 && !parse_hex(w[3], &p)) return bad("bad HEX");
        send_switch(dest, static_cast<uint16_t>(command), p);
    }
    return true;
}
