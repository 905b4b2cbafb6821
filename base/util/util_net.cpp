// Network helpers of all three programs: interface address and MAC, UDP sockets,
// multicast, link state and the ARP probe.
#include "base/util/util_net.h"

#include "base/util/util_wait.h"
#include "platform/cmd_runner.h"
#include "platform/plat_time.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <net/if.h>
#include <netinet/in.h>
#include <netpacket/packet.h>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

// Reads the address, netmask, MAC and index of a network interface through short-lived sockets,
// sets up UDP sockets and multicast membership, and probes by ARP whether an address answers.
// Functions that take no interface name use the one kept in a shared state under a lock. IPv4
// addresses stay in network byte order throughout, while ports are passed in host order. Link
// state is split in two: a poll runs ifconfig and stores the result, and a cheap read returns the
// stored value. The ARP check works from the global below, which check_ip_repeat refreshes before
// each probe.
Server_Config server_config;

namespace {

// The lock guards the interface name only. The status is atomic, so it can be read while a poll is
// still waiting for its command; until the first poll it reads 0, the same as a link that is not
// running.
struct Net_State {
    std::mutex lock;
    char interface[IFNAMSIZ] = "wlan0";
    std::atomic<int> last_status{0};
};
Net_State net;

// Copies an interface name into ifr; false when it does not fit.
bool set_ifr_name(struct ifreq& ifr, const char* interface)
{
    // Clearing the whole request also supplies the terminating zero, since only the characters of
    // the name are copied. That is why a name of IFNAMSIZ characters is refused: with the Linux
    // size of 16, at most 15 fit.
    memset(&ifr, 0, sizeof ifr);
    if (interface == nullptr || interface[0] == '\0' || strlen(interface) >= IFNAMSIZ) return false;
    memcpy(ifr.ifr_name, interface, strlen(interface));
    return true;
}

// SIOCGIFADDR on the named interface: 0 and the address, or -1.
int interface_address(int fd, const char* interface, uint32_t* address)
{
    struct ifreq ifr;
    if (!set_ifr_name(ifr, interface)) {
        // No system call has failed here, so errno is set by hand for callers that print
        // strerror(errno).
        errno = ENODEV;
        return -1;
    }
    ifr.ifr_addr.sa_family = AF_INET;
    if (ioctlex(fd, SIOCGIFADDR, &ifr) < 0) return -1;
    // Copied out instead of read through a cast pointer, which keeps clear of aliasing and
    // alignment trouble. The value stays in network byte order.
    struct sockaddr_in sin;
    memcpy(&sin, &ifr.ifr_addr, sizeof sin);
    *address = sin.sin_addr.s_addr;
    return 0;
}

int interface_netmask(int fd, const char* interface, uint32_t* mask)
{
    struct ifreq ifr;
    if (!set_ifr_name(ifr, interface)) {
        errno = ENODEV;
        return -1;
    }
    ifr.ifr_addr.sa_family = AF_INET;
    if (ioctlex(fd, SIOCGIFNETMASK, &ifr) < 0) return -1;
    struct sockaddr_in sin;
    memcpy(&sin, &ifr.ifr_netmask, sizeof sin);
    *mask = sin.sin_addr.s_addr;
    return 0;
}

// Writes six raw bytes to mac, so the caller's array must hold at least that many; on failure it
// is left untouched.
int interface_mac(int fd, const char* interface, uint8_t* mac)
{
    struct ifreq ifr;
    if (!set_ifr_name(ifr, interface)) {
        errno = ENODEV;
        return -1;
    }
    if (ioctlex(fd, SIOCGIFHWADDR, &ifr) < 0) return -1;
    memcpy(mac, ifr.ifr_hwaddr.sa_data, 6);
    return 0;
}

// Hands out a copy made under the lock, so the caller can go on using the name during slow calls
// while another thread sets a new one.
std::string current_interface()
{
    std::lock_guard<std::mutex> g(net.lock);
    return net.interface;
}

// Joins or leaves a group, depending on option. The kernel is told the interface by its address,
// which is first looked up through a throwaway socket, so an interface without an IPv4 address
// fails before the caller's socket is touched.
int membership(const char* interface, int socket, const char* group, int option)
{
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) {
        printf("ioctl call failure!msg:%s\n", strerror(errno));
        return -1;
    }
    uint32_t local = 0;
    int r = interface_address(fd, interface, &local);
    // close may overwrite errno, so the reason of the lookup is kept for the message.
    int saved = errno;
    close(fd);
    if (r < 0) {
        printf("ioctl call failure!msg:%s\n", strerror(saved));
        return -1;
    }
    struct ip_mreq mreq;
    memset(&mreq, 0, sizeof mreq);
    if (group == nullptr || inet_pton(AF_INET, group, &mreq.imr_multiaddr) != 1) {
        printf("multicast group %s is not an address\n", group != nullptr ? group : "(null)");
        return -1;
    }
    mreq.imr_interface.s_addr = local;
    return setsockopt(socket, IPPROTO_IP, option, &mreq, sizeof mreq);
}

}  // namespace

int util_net_set_interface(const char* name)
{
    if (name == nullptr || name[0] == '\0' || strlen(name) >= IFNAMSIZ) return -1;
    std::lock_guard<std::mutex> g(net.lock);
    snprintf(net.interface, sizeof net.interface, "%s", name);
    return 0;
}

const char* util_net_interface()
{
    std::lock_guard<std::mutex> g(net.lock);
    return net.interface;
}

uint32_t GetLocalIp()
{
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) return NET_IP_NONE;
    uint32_t address = NET_IP_NONE;
    if (interface_address(fd, current_interface().c_str(), &address) < 0) address = NET_IP_NONE;
    close(fd);
    return address;
}

int GetLocalNetmask(uint32_t* mask)
{
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) return -1;
    uint32_t value = 0;
    int r = interface_netmask(fd, current_interface().c_str(), &value);
    close(fd);
    if (r < 0) return -1;
    *mask = value;
    return 0;
}

bool IpIsOnLocalSubnet(uint32_t ip)
{
    uint32_t local = GetLocalIp();
    uint32_t mask = 0;
    if (local == NET_IP_NONE || GetLocalNetmask(&mask) != 0 || ip == 0) return false;
    return (ip & mask) == (local & mask);
}

uint32_t GetLocalIpStr(char* buffer)
{
    uint32_t address = GetLocalIp();
    // Emptied first, so that a failed lookup leaves a valid empty string for the print below and
    // for the caller.
    buffer[0] = '\0';
    if (address != NET_IP_NONE) ConvertIpInt2IpStr(address, buffer);
    printf("local ip str:%s \n", buffer);
    return address;
}

int GetLocalMacStr(char* buffer)
{
    buffer[0] = '\0';
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) return -1;
    uint8_t mac[6];
    int r = interface_mac(fd, current_interface().c_str(), mac);
    close(fd);
    if (r < 0) return -1;
    snprintf(buffer, NET_MAC_STR_SIZE, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3],
             mac[4], mac[5]);
    return 0;
}

// The result is 0 even when the conversion fails; a failure shows only as an empty buffer. The
// buffer must hold NET_IP_STR_SIZE bytes.
int ConvertIpInt2IpStr(uint32_t address, char* buffer)
{
    struct in_addr a;
    a.s_addr = address;
    if (inet_ntop(AF_INET, &a, buffer, NET_IP_STR_SIZE) == nullptr) buffer[0] = '\0';
    return 0;
}

// Accepts only the full dotted form with four decimal parts, as inet_pton does; host names and
// short forms such as "10.1" give -1 and leave *address as it was.
int ConvertIpStr2IpInt(const char* text, uint32_t* address)
{
    struct in_addr a;
    if (text == nullptr || inet_pton(AF_INET, text, &a) != 1) return -1;
    *address = a.s_addr;
    return 0;
}

int create_trs_udp_socket()
{
    return socket(AF_INET, SOCK_DGRAM, 0);
}

int set_block_io(int descriptor, int blocking)
{
    // The present flags are read first because F_SETFL replaces the whole set; only O_NONBLOCK may
    // change.
    int flags = fcntl(descriptor, F_GETFL, 0);
    if (flags < 0) {
        printf("Cant Not Get Socket Flags!\n");
        return -1;
    }
    if (blocking != 0) {
        if (fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK) < 0) {
            printf("Cant Not Set Socket Flags Block!\n");
            return -1;
        }
    } else if (fcntl(descriptor, F_SETFL, flags | O_NONBLOCK) < 0) {
        printf("Cant Not Set Socket Flags Non_Block!\n");
        return -1;
    }
    return 0;
}

// Returns the receive buffer size actually in force, which may be below the request, or -1.
// Failing to switch on the drop counter is only reported, since the socket still receives without
// it.
int size_udp_receive_buffer(int fd, int bytes)
{
    int on = 1;
    if (setsockopt(fd, SOL_SOCKET, SO_RXQ_OVFL, &on, sizeof on) < 0)
        printf("Setsockopt SOL_SOCKET::SO_RXQ_OVFL Failure!msg:%s\n", strerror(errno));
    // Linux doubles the requested size for its own bookkeeping and reports the doubled value, so
    // half of it compares with the request: asking for 65536 reads back as 131072 and counts as
    // 65536.
    auto granted = [fd] {
        int got = 0;
        socklen_t len = sizeof got;
        return getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &got, &len) == 0 ? got / 2 : -1;
    };
    if (setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes) < 0) return -1;
    // Capped by net.core.rmem_max: a process with CAP_NET_ADMIN may pass the cap.
    if (granted() < bytes) setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes);
    return granted();
}

ssize_t recv_udp_with_drops(int fd, void* buffer, size_t length, struct sockaddr_in* from, uint32_t* drops)
{
    struct iovec iov = {buffer, length};
    // Room for exactly one 32-bit drop counter, aligned because the CMSG macros read a cmsghdr in
    // place.
    alignas(struct cmsghdr) char control[CMSG_SPACE(sizeof(uint32_t))];
    struct msghdr msg;
    memset(&msg, 0, sizeof msg);
    msg.msg_name = from;
    msg.msg_namelen = from != nullptr ? sizeof *from : 0;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    // Never waits, whatever the blocking mode: an empty queue gives -1 with EAGAIN. MSG_TRUNC
    // makes the result the datagram's real length, so a 1500-byte datagram read into 1000 bytes
    // returns 1500, and the caller must compare the result with length before using the data.
    ssize_t n = recvmsg(fd, &msg, MSG_DONTWAIT | MSG_TRUNC);
    if (n < 0 || drops == nullptr) return n;
    // The kernel attaches its running total of dropped datagrams, not the number since the last
    // read. Without such a message *drops keeps its value, so the caller should initialise it.
    for (struct cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SO_RXQ_OVFL && c->cmsg_len >= CMSG_LEN(sizeof(uint32_t)))
            memcpy(drops, CMSG_DATA(c), sizeof(uint32_t));
    }
    return n;
}

int create_rcv_udp_socket(const char* interface, uint16_t port, int blocking)
{
    struct ifreq ifr;
    if (!set_ifr_name(ifr, interface)) {
        printf("create_rcv_udp_socket: bad interface name\n");
        return -1;
    }
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) {
        printf("socket call failure!msg:%s\n", strerror(errno));
        return -1;
    }
    // Must be set before bind to have an effect there; it lets several sockets that all set it
    // share the port, as multicast receivers do.
    int on = 1;
    if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) < 0) {
        printf("Setsockopt SOL_SOCKET::SO_REUSEADDR Failure!msg:%s\n", strerror(errno));
        close(fd);
        return -1;
    }
    if (setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, ifr.ifr_name, IFNAMSIZ) < 0) {
        printf("Setsockopt SOL_SOCKET::SO_BINDTODEVICE Failure!msg:%s\n", strerror(errno));
        close(fd);
        return -1;
    }
    struct sockaddr_in sin;
    memset(&sin, 0, sizeof sin);
    sin.sin_family = AF_INET;
    sin.sin_port = htons(port);
    // The wildcard address lets multicast datagrams in, which a socket bound to the interface's
    // own address would not get on Linux. The device binding above still limits reception to the
    // one interface.
    sin.sin_addr.s_addr = htonl(INADDR_ANY);
    if (bind(fd, reinterpret_cast<struct sockaddr*>(&sin), sizeof sin) < 0) {
        printf("bind call failure!msg:%s\n", strerror(errno));
        close(fd);
        return -1;
    }
    if (set_block_io(fd, blocking) < 0) {
        close(fd);
        return -1;
    }
    unsigned char loop = 1;
    if (setsockopt(fd, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof loop) < 0) {
        printf("Setsockopt IPPROTO_IP::IP_MULTICAST_LOOP Failure!\n");
        close(fd);
        return -1;
    }
    return fd;
}

int join_multicast_group(const char* interface, int socket, const char* group)
{
    if (membership(interface, socket, group, IP_ADD_MEMBERSHIP) < 0) {
        printf("=============================Setsockopt IPPROTO_IP::IP_ADD_MEMBERSHIP "
               "Failure!==================================\n");
        return -1;
    }
    printf("============================Setsockopt IPPROTO_IP::IP_ADD_MEMBERSHIP "
           "Successful!====================================\n");
    return 0;
}

int leave_multicast_group(const char* interface, int socket, const char* group)
{
    if (membership(interface, socket, group, IP_DROP_MEMBERSHIP) < 0) {
        printf("Setsockopt IPPROTO_IP::IP_DROP_MEMBERSHIP Failure!\n");
        return -1;
    }
    printf("Setsockopt IPPROTO_IP::IP_DROP_MEMBERSHIP ok!\n");
    return 0;
}

// Variant for a caller that already knows the interface address, so no lookup is made. Both
// addresses are in network byte order; an interface address of 0 leaves the choice of interface to
// the kernel.
int join_multicast_group_ip(int socket, uint32_t group, uint32_t interface_address)
{
    struct ip_mreq mreq;
    memset(&mreq, 0, sizeof mreq);
    mreq.imr_multiaddr.s_addr = group;
    mreq.imr_interface.s_addr = interface_address;
    if (setsockopt(socket, IPPROTO_IP, IP_ADD_MEMBERSHIP, &mreq, sizeof mreq) < 0) {
        printf("Setsockopt IPPROTO_IP::IP_ADD_MEMBERSHIP Failure!\n");
        return -1;
    }
    return 0;
}

int send_comm_udp_data(int socket, const Udp_Send_Data& packet)
{
    struct sockaddr_in to;
    memset(&to, 0, sizeof to);
    to.sin_family = AF_INET;
    to.sin_port = htons(packet.port);
    to.sin_addr.s_addr = packet.ip;
    printf("send one package: sock = %d, ip = 0x%x, port = %d....\n", socket, packet.ip, packet.port);
    // Length 0 is allowed even with null data and sends an empty datagram. A negative length must
    // be stopped here, as the cast to size_t would turn it into a huge one.
    if (packet.length < 0 || (packet.length > 0 && packet.data == nullptr)) return -1;
    return static_cast<int>(sendto(socket, packet.data, static_cast<size_t>(packet.length), 0,
                                   reinterpret_cast<struct sockaddr*>(&to), sizeof to));
}

int GetNetworkStatus()
{
    std::string out;
    if (plat_run({"ifconfig", current_interface()}, &out, 5) < 0) return -1;
    return out.find("RUNNING") != std::string::npos ? 1 : 0;
}

void NetworkStatus_Polling()
{
    // A failed command is stored too, so the last status can be -1 as well as 0 or 1.
    net.last_status.store(GetNetworkStatus());
}

int NetworkStatus_Last()
{
    return net.last_status.load();
}

// Each output pointer may be null to skip that item. Items are read in the order address, index,
// MAC, and the first failure skips the rest; outputs written before it keep their new values
// although the result is -1.
int read_interface(const char* interface, int* index, uint32_t* address, uint8_t* mac)
{
    struct ifreq ifr;
    if (!set_ifr_name(ifr, interface)) {
        printf("read_interface: bad interface name\n");
        return -1;
    }
    // A datagram socket serves these requests; no raw-socket right is needed.
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) {
        printf("socket failed!: %s\n", strerror(errno));
        return -1;
    }
    int result = 0;
    if (address != nullptr) {
        if (interface_address(fd, interface, address) == 0) {
            char text[NET_IP_STR_SIZE];
            ConvertIpInt2IpStr(*address, text);
            printf("%s (our ip) = %s\n", interface, text);
        } else {
            printf("SIOCGIFADDR failed, is the interface up and configured?: %s\n", strerror(errno));
            result = -1;
        }
    }
    if (result == 0 && index != nullptr) {
        set_ifr_name(ifr, interface);
        if (ioctlex(fd, SIOCGIFINDEX, &ifr) == 0) {
            *index = ifr.ifr_ifindex;
            printf("adapter index %d\n", ifr.ifr_ifindex);
        } else {
            printf("SIOCGIFINDEX failed!: %s\n", strerror(errno));
            result = -1;
        }
    }
    if (result == 0 && mac != nullptr) {
        if (interface_mac(fd, interface, mac) == 0) {
            printf("adapter hardware address %02x:%02x:%02x:%02x:%02x:%02x\n", mac[0], mac[1], mac[2],
                   mac[3], mac[4], mac[5]);
        } else {
            printf("SIOCGIFHWADDR failed!: %s\n", strerror(errno));
            result = -1;
        }
    }
    close(fd);
    return result;
}

namespace {

// The shortest Ethernet frame without its checksum. The header takes 14 bytes and the ARP body 28,
// so the last 18 bytes stay zero as padding.
constexpr int kArpFrameSize = 60;
constexpr int kArpWaitMs = 2000;
constexpr uint16_t kEtherTypeArp = 0x0806;

void put_be16(uint8_t* p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

uint16_t get_be16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

}  // namespace

// Broadcasts one ARP request and waits for the owner of the address to reply: 1 when it does, 0
// when the wait ends without a reply, -1 when the probe could not be set up or sent.
int arpping(uint32_t address, uint32_t own_address, const uint8_t* own_mac, const char* interface)
{
    struct ifreq ifr;
    if (own_mac == nullptr || !set_ifr_name(ifr, interface)) return -1;
    int fd = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(kEtherTypeArp));
    if (fd < 0) {
        printf("arpping: packet socket failure!msg:%s\n", strerror(errno));
        return -1;
    }
    int on = 1;
    if (setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) < 0 || ioctlex(fd, SIOCGIFINDEX, &ifr) < 0) {
        printf("arpping: socket set-up failure!msg:%s\n", strerror(errno));
        close(fd);
        return -1;
    }
    // Serves twice: bind uses the protocol and interface index, and sendto also uses the hardware
    // address, here the broadcast one.
    struct sockaddr_ll ll;
    memset(&ll, 0, sizeof ll);
    ll.sll_family = AF_PACKET;
    ll.sll_protocol = htons(kEtherTypeArp);
    ll.sll_ifindex = ifr.ifr_ifindex;
    ll.sll_halen = 6;
    memset(ll.sll_addr, 0xFF, 6);
    // Bound to the interface, so only its frames are read.
    if (bind(fd, reinterpret_cast<struct sockaddr*>(&ll), sizeof ll) < 0) {
        printf("arpping: bind failure!msg:%s\n", strerror(errno));
        close(fd);
        return -1;
    }

    uint8_t frame[kArpFrameSize] = {};
    memset(frame, 0xFF, 6);                // to everyone
    memcpy(frame + 6, own_mac, 6);
    put_be16(frame + 12, kEtherTypeArp);
    // Body offsets used below: sender MAC at 8, sender IP at 14, target MAC at 18, target IP at
    // 24. The IP addresses are copied as they are because they are already in network byte order.
    uint8_t* arp = frame + 14;
    put_be16(arp + 0, 1);                  // Ethernet
    put_be16(arp + 2, 0x0800);             // IPv4
    arp[4] = 6;
    arp[5] = 4;
    put_be16(arp + 6, 1);                  // request
    memcpy(arp + 8, own_mac, 6);
    memcpy(arp + 14, &own_address, 4);
    memcpy(arp + 24, &address, 4);         // target MAC stays zero
    if (sendto(fd, frame, sizeof frame, 0, reinterpret_cast<struct sockaddr*>(&ll), sizeof ll) < 0) {
        printf("arpping: send failure!msg:%s\n", strerror(errno));
        close(fd);
        return -1;
    }

    int result = 0;
    // A fixed end on the monotonic clock, so that unrelated ARP frames and interrupted polls use
    // up the wait instead of restarting it.
    const int64_t end = plat_mono_ms() + kArpWaitMs;
    for (;;) {
        int64_t left = end - plat_mono_ms();
        if (left <= 0) break;
        struct pollfd p = {fd, POLLIN, 0};
        // Rounded up to whole milliseconds: 1500 us becomes 2 ms. Rounding down would turn the
        // last fraction into 0 and make the loop spin until the end time.
        int wait_ms = static_cast<int>((plat_host_us(left * 1000) + 999) / 1000);
        int r = poll(&p, 1, wait_ms);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        uint8_t in[1514];
        ssize_t n = recv(fd, in, sizeof in, 0);
        // Anything shorter than an Ethernet header plus an IPv4 ARP body is passed over, so the
        // fixed offsets below stay within the received bytes.
        if (n < 14 + 28) continue;
        const uint8_t* a = in + 14;
        // Counts only a reply (operation 2) sent to our MAC whose sender IP is the probed address.
        // Other hosts' requests and replies arrive on this socket too and just lead to another
        // wait.
        if (get_be16(in + 12) == kEtherTypeArp && get_be16(a + 6) == 2 && memcmp(a + 18, own_mac, 6) == 0 &&
            memcmp(a + 14, &address, 4) == 0) {
            result = 1;
            break;
        }
    }
    close(fd);
    return result;
}

// Folds a probe that could not be made (-1) into 0, so 1 means an answer was received and 0 only
// that none was.
int check_ip(uint32_t address)
{
    return arpping(address, server_config.server, server_config.arp, server_config.interface) == 1 ? 1 : 0;
}

int check_ip_repeat(uint32_t address)
{
    // Interface name, index, own address and MAC are read afresh on each call, so the probe
    // follows a changed interface or address.
    std::string interface = current_interface();
    snprintf(server_config.interface, sizeof server_config.interface, "%s", interface.c_str());
    if (read_interface(server_config.interface, &server_config.ifindex, &server_config.server,
                       server_config.arp) < 0) {
        // Without the interface nothing can be checked; a supervisor must see
        // this as a failure, not as a normal end.
        printf("check_ip_repeat: interface %s cannot be read, exiting\n", server_config.interface);
        fflush(stdout);
        exit(1);
    }
    return check_ip(address);
}
