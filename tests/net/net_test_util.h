// Helpers of the net tests: a UDP socket living in another unit's network
// namespace, standard output captured to a file (ut::Stdout_Capture), small
// frame builders.
#pragma once

#include "netns.h"
#include "stdout_capture.h"
#include "net/udp/udp_frame.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace nt {

using Bytes = std::vector<uint8_t>;

inline uint32_t ip(const char* text)
{
    in_addr a;
    inet_pton(AF_INET, text, &a);
    return a.s_addr;
}

inline Bytes frame(uint16_t command, uint16_t id, const Bytes& data, uint8_t type = UDP_TYPE_DATA,
                   uint32_t address = 0)
{
    Bytes out(UDP_FRAME_MAX);
    int n = udp_frame_build(out.data(), type, address, command, id, data.data(), static_cast<int>(data.size()));
    out.resize(static_cast<size_t>(n));
    return out;
}

// A UDP socket bound to port in unit `unit` of the group, usable from any
// thread (a socket keeps the namespace it was made in).
class Ns_Socket {
public:
    Ns_Socket(const ut::Netns_Group& net, int unit, uint16_t port, const char* group = nullptr)
    {
        std::thread t([&] {
            if (!net.enter(unit)) return;
            int s = socket(AF_INET, SOCK_DGRAM, 0);
            int on = 1;
            setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
            sockaddr_in sin{};
            sin.sin_family = AF_INET;
            sin.sin_port = htons(port);
            if (bind(s, reinterpret_cast<sockaddr*>(&sin), sizeof sin) != 0) {
                close(s);
                return;
            }
            if (group != nullptr) {
                ip_mreq m{};
                m.imr_multiaddr.s_addr = ip(group);
                m.imr_interface.s_addr = net.address(unit);
                setsockopt(s, IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof m);
            }
            fd_ = s;
        });
        t.join();
    }
    ~Ns_Socket()
    {
        if (fd_ >= 0) close(fd_);
    }
    Ns_Socket(const Ns_Socket&) = delete;
    Ns_Socket& operator=(const Ns_Socket&) = delete;

    bool ok() const { return fd_ >= 0; }
    int fd() const { return fd_; }

    void send_to(uint32_t address, uint16_t port, const Bytes& bytes) const
    {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = address;
        sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
    // The next datagram, or an empty vector (and *got false) after ms.
    Bytes recv(int ms, bool* got = nullptr) const
    {
        Bytes b(4096);
        pollfd p{fd_, POLLIN, 0};
        bool ready = poll(&p, 1, ms) > 0;
        ssize_t n = ready ? recv_bytes(b) : -1;
        if (got != nullptr) *got = n >= 0;
        b.resize(n > 0 ? static_cast<size_t>(n) : 0);
        return b;
    }

private:
    ssize_t recv_bytes(Bytes& b) const { return ::recv(fd_, b.data(), b.size(), MSG_DONTWAIT); }
    int fd_ = -1;
};

using Stdout_Capture = ut::Stdout_Capture;

}  // namespace nt
