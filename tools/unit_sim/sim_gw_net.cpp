// The gateway MCU's side of network management (with --gateway): it answers
// the gateway's reset notice (0xD0) and online lamp notice (0xE7) unless
// told not to, sends the MCU's network requests to task 100 and logs each
// reply decoded.
#include "sim.h"
#include "sim_gw_mcu.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The task at the gateway's end: requests carry it as target, and on_message accepts only messages
// that have it as source.
constexpr uint8_t kNetTask = 100;
constexpr uint8_t kMcuId = 0;     // the source id of the MCU's requests
// Added to a command number to form its reply: 80 is 0x50 and gives 0xD0, 103 is 0x67 and gives
// 0xE7.
constexpr uint8_t kReply = 0x80;
// One byte of attributes, 16 of address text and 18 of MAC text.
constexpr int kNodeSize = 35;

bool auto_answer = true;

std::string ip_at(const std::vector<uint8_t>& m, size_t at)
{
    // The address takes four bytes from at on; a message that ends earlier shows "?" and is not
    // read past its end.
    if (m.size() < at + 4) return "?";
    char b[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, m.data() + at, b, sizeof b);
    return b;
}

std::string text_at(const std::vector<uint8_t>& m, size_t at, size_t size)
{
    std::string s;
    // Stops at the end of the field, the end of the message or the first zero, whichever comes
    // first, so the field needs no terminator.
    for (size_t i = at; i < at + size && i < m.size() && m[i] != 0; i++)
        s += (m[i] >= 0x20 && m[i] < 0x7f) ? static_cast<char>(m[i]) : '?';
    return s;
}

// Copies the notice, so its flag and body go back unchanged; only the header is turned round. A
// notice from task 100 with command 103 is answered to target 100 from source 0 with command 0xE7.
void answer(const std::vector<uint8_t>& notice, const char* what)
{
    std::vector<uint8_t> a = notice;
    a[0] = notice[1];
    a[1] = kMcuId;
    a[2] = static_cast<uint8_t>(notice[2] | kReply);
    if (auto_answer) sim_gw_mcu_send(a, what);
    else sim_log("gwnet", "%s not sent (gw-auto off)", what);
}

void on_message(const std::vector<uint8_t>& m)
{
    // Four bytes make the header readable. Each case below tests the length again before it reads
    // the body.
    if (m.size() < 4 || m[1] != kNetTask) return;
    const uint8_t cmd = m[2];
    // Numbers without the top bit are the gateway's own notices and get an answer. Those with it
    // are replies to requests made here and are only logged: 0x80 belongs to gw-dip (0), 0xE8 to
    // gw-conflict (104). 103 and 0xE7 occur in both directions.
    switch (cmd) {
    case 80:
        sim_log("gwnet", "gateway -> reset notice");
        answer(m, "reset notice answer (0xD0)");
        return;
    case 103:
        sim_log("gwnet", "gateway -> online lamp: %s asked", ip_at(m, 4).c_str());
        answer(m, "online lamp answer (0xE7)");
        return;
    case 0x80: {
        // -1 marks a reply without a result byte and is logged with "?".
        int r = m.size() > 4 ? m[4] : -1;
        sim_log("gwnet", "gw reply dip: result %d (%s)", r,
                r == 0 ? "done" : r == 1 ? "failed" : r == 2 ? "disabled" : "?");
        return;
    }
    case 0x81: sim_log("gwnet", "gw reply quality: grade %d", m.size() > 4 ? m[4] : -1); return;
    case 0xE5:
        sim_log("gwnet", "gw reply list-update: %s", m.size() > 8 && m[8] == 1 ? "started" : "one runs already");
        return;
    case 0xE6: {
        if (m.size() < 7) break;
        sim_log("gwnet", "gw reply list-read: size %d first %d nodes %d", m[4], m[5], m[6]);
        // The count in byte 6 is not relied on alone: a node is read only if all its 35 bytes have
        // arrived. A reply of 77 bytes holds two nodes (7 + 2 * 35), even if byte 6 says 5.
        for (int i = 0; i < m[6] && 7 + (i + 1) * kNodeSize <= static_cast<int>(m.size()); i++) {
            // The second node starts at 7 + 35 = 42: attributes at 42, address from 43, MAC from
            // 59 to 76.
            size_t at = 7 + static_cast<size_t>(i) * kNodeSize;
            // Numbered from the first index in byte 5, so nodes read in several portions keep
            // their place in the list.
            sim_log("gwnet", "gw node %d: attr %d ip %s mac %s", m[5] + i, m[at], text_at(m, at + 1, 16).c_str(),
                    text_at(m, at + 17, 18).c_str());
        }
        return;
    }
    case 0xE7:
        sim_log("gwnet", "gw reply online %s: %d", ip_at(m, 4).c_str(), m.size() > 8 ? m[8] : -1);
        return;
    case 0xE8:
        sim_log("gwnet", "gw reply conflict %s: %d", ip_at(m, 4).c_str(), m.size() > 8 ? m[8] : -1);
        return;
    default: break;
    }
}

// Puts the four header bytes before the body, which therefore starts at byte 4. True means only
// that the request was sent; the reply comes later through on_message and shows in the log.
bool request(std::vector<uint8_t> body, uint8_t cmd, std::string& r)
{
    std::vector<uint8_t> m = {kNetTask, kMcuId, cmd, 0};
    m.insert(m.end(), body.begin(), body.end());
    if (sim_gw_mcu_send(m, "network request")) return true;
    r = "the MCU line is not up";
    return false;
}

bool ip_arg(const std::vector<std::string>& a, std::vector<uint8_t>& out, std::string& r)
{
    uint8_t b[4];
    if (a.size() != 1 || inet_pton(AF_INET, a[0].c_str(), b) != 1) {
        r = "give one IPv4 address (a.b.c.d)";
        return false;
    }
    // Written only after the address has parsed, so out is unchanged on failure.
    out.assign(b, b + 4);
    return true;
}

void register_commands()
{
    sim_command("gw-auto", "gw-auto on|off",
                "answer the gateway's reset and online lamp notices (default on) or stay silent",
                [](const std::vector<std::string>& a, std::string&) {
                    if (a.size() != 1 || (a[0] != "on" && a[0] != "off")) return false;
                    auto_answer = a[0] == "on";
                    sim_log("gwnet", "notice answers %s", auto_answer ? "on" : "off");
                    return true;
                });
    sim_command("gw-dip", "gw-dip <n>", "the DIP switch gives n (0 disables): the gateway takes a.b.c.n",
                [](const std::vector<std::string>& a, std::string& r) {
                    long n = 0;
                    // The range lets the cast to one byte below lose nothing.
                    if (!sim_arg_int(a, 0, 0, 255, "the DIP number", n, r)) return false;
                    return request({static_cast<uint8_t>(n)}, 0, r);
                });
    sim_command("gw-quality", "gw-quality", "ask for the network grade (0 lost .. 3 slow)",
                [](const std::vector<std::string>& a, std::string& r) {
                    if (!a.empty()) return false;
                    return request({}, 1, r);
                });
    sim_command("gw-list-update", "gw-list-update", "rebuild the list of the gateways on the LAN (2 s)",
                [](const std::vector<std::string>& a, std::string& r) {
                    if (!a.empty()) return false;
                    return request({}, 101, r);
                });
    sim_command("gw-list-read", "gw-list-read <first> <count>", "read up to 5 nodes of the gateway list",
                [](const std::vector<std::string>& a, std::string& r) {
                    long first = 0, count = 0;
                    if (!sim_arg_int(a, 0, 0, 255, "first", first, r) ||
                        !sim_arg_int(a, 1, 0, 255, "count", count, r))
                        return false;
                    // First and count land in bytes 5 and 6, where the reply has its first index
                    // and node count. "gw-list-read 5 5" sends 64 00 66 00 00 05 05. The limit of
                    // five nodes is not checked here.
                    return request({0, static_cast<uint8_t>(first), static_cast<uint8_t>(count)}, 102, r);
                });
    sim_command("gw-online", "gw-online <ip>", "is the gateway at ip online (it answers over UDP)?",
                [](const std::vector<std::string>& a, std::string& r) {
                    std::vector<uint8_t> ip;
                    // The && keeps the order: a bad address fills r and nothing is sent.
                    return ip_arg(a, ip, r) && request(ip, 103, r);
                });
    sim_command("gw-conflict", "gw-conflict <ip>", "does another host use the gateway's address (ARP probe)?",
                [](const std::vector<std::string>& a, std::string& r) {
                    std::vector<uint8_t> ip;
                    return ip_arg(a, ip, r) && request(ip, 104, r);
                });
}

}  // namespace

// Call it once, since a second observer would answer each notice twice.
void sim_gw_net_start()
{
    register_commands();
    sim_gw_mcu_observe(on_message);
}
