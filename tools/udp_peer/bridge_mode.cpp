// udp_peer's gateway mode: frames of the gateways' UDP link.
#include "tools/udp_peer/bridge_mode.h"

#include "base/util/util_net.h"
#include "tools/udp_peer/peer_text.h"

#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>

namespace {

// Wraps payloads into small checksummed frames and takes such frames apart again. bridge_command
// turns hex words into bytes, frames them for `send` or leaves them alone for `raw`, and passes
// them to the sender. bridge_receive takes one datagram off the socket, tests it with frame_fault
// and prints either its payload or the reason it is no frame. Both directions use the two function
// pointers below, so bridge_mode_init must run before either; bridge_mode_socket must have run on
// the socket for the printed destination to be filled in.
Bridge_Sender sender = nullptr;
Bridge_Out print = nullptr;

constexpr int kPayloadMax = 242;
constexpr unsigned long kPort = 25050;

std::string ip_text(uint32_t ip)
{
    char b[NET_IP_STR_SIZE];
    ConvertIpInt2IpStr(ip, b);
    return b;
}

// Keeps only the low eight bits: a1 a5 01 05 add up to 0x14c, which gives 4c, so the frame of an
// empty payload is a1 a5 01 05 4c.
uint8_t sum_of(const uint8_t* p, int n)
{
    unsigned s = 0;
    for (int i = 0; i < n; i++) s += p[i];
    return static_cast<uint8_t>(s);
}

// Why the bytes are no frame, or nullptr.
const char* frame_fault(const uint8_t* p, int n)
{
    // Five is the smallest frame: three head bytes, the length byte and the sum. This test comes
    // first because the next ones read p[3] and p[n - 1].
    if (n < 5) return "short";
    if (p[3] < 5 || p[3] != n) return "length";
    if (sum_of(p, n - 1) != p[n - 1]) return "sum";
    if (p[0] != 0xA1 || p[1] != 0xA5 || p[2] != 0x01) return "head";
    return nullptr;
}

bool port_option(const std::map<std::string, std::string>& options, unsigned long* port)
{
    *port = kPort;
    auto it = options.find("port");
    return it == options.end() || parse_number(it->second, 65535, port);
}

}  // namespace

const char* kBridgeUsage =
    "--bridge commands (a peer gateway on port 25050):\n"
    "  send IP HEX [port=N]            the payload HEX in a frame (at most 242 bytes), to port 25050 or N\n"
    "  raw IP HEX [port=N]             the bytes as they are, to port 25050 or N\n";

void bridge_mode_init(Bridge_Sender send, Bridge_Out out)
{
    sender = send;
    print = out;
}

void bridge_mode_socket(int fd)
{
    int on = 1;
    setsockopt(fd, IPPROTO_IP, IP_PKTINFO, &on, sizeof on);
}

void bridge_receive(int fd)
{
    uint8_t buffer[2048];
    struct sockaddr_in from;
    memset(&from, 0, sizeof from);
    struct iovec iov = {buffer, sizeof buffer};
    alignas(struct cmsghdr) char control[256];
    struct msghdr msg;
    memset(&msg, 0, sizeof msg);
    msg.msg_name = &from;
    msg.msg_namelen = sizeof from;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    // MSG_DONTWAIT keeps the caller's loop from hanging when nothing is there to read; that case
    // returns without a line.
    ssize_t got = recvmsg(fd, &msg, MSG_DONTWAIT);
    if (got < 0) return;
    const int n = static_cast<int>(got);
    // Stays 0 when the control data holds no packet info.
    uint32_t to = 0;
    for (struct cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
            struct in_pktinfo info;
            memcpy(&info, CMSG_DATA(c), sizeof info);
            to = info.ipi_addr.s_addr;
        }
    }
    const std::string src = ip_text(from.sin_addr.s_addr);
    const unsigned sport = ntohs(from.sin_port);
    if (const char* why = frame_fault(buffer, n)) {
        print("rx-bridge-bad from=%s port=%u reason=%s len=%d bytes=%s", src.c_str(), sport, why, n,
              hex(buffer, n).c_str());
        return;
    }
    print("rx-bridge from=%s port=%u payload=%s to=%s frame=%s", src.c_str(), sport, hex(buffer + 4, n - 5).c_str(),
          ip_text(to).c_str(), hex(buffer, n).c_str());
}

bool bridge_command(const std::vector<std::string>& words, const std::map<std::string, std::string>& options)
{
    const std::string& op = words[0];
    if (op != "send" && op != "raw") return false;
    uint32_t ip = 0;
    unsigned long port = 0;
    std::vector<uint8_t> data;
    if (words.size() < 3 || ConvertIpStr2IpInt(words[1].c_str(), &ip) != 0 || !parse_hex(words[2], &data) ||
        !port_option(options, &port)) {
        print("error: usage: %s IP HEX [port=N]", op.c_str());
        return true;
    }
    std::vector<uint8_t> bytes = data;
    if (op == "send") {
        // The length byte counts the whole frame, so the largest payload gives 242 + 5 = 247,
        // which still fits in it.
        if (data.size() > kPayloadMax) {
            print("error: a payload has at most %d bytes", kPayloadMax);
            return true;
        }
        bytes = {0xA1, 0xA5, 0x01, static_cast<uint8_t>(data.size() + 5)};
        bytes.insert(bytes.end(), data.begin(), data.end());
        // Must come last: the sum covers head, length and payload, the same n - 1 bytes that
        // frame_fault adds up.
        bytes.push_back(sum_of(bytes.data(), static_cast<int>(bytes.size())));
    }
    const int r = sender(ip, static_cast<uint16_t>(port), bytes.data(), static_cast<int>(bytes.size()));
    if (r < 0) print("error: send to %s failed", words[1].c_str());
    else print("bridge-sent to=%s port=%lu len=%zu bytes=%s", words[1].c_str(), port, bytes.size(),
               hex(bytes.data(), static_cast<int>(bytes.size())).c_str());
    return true;
}
